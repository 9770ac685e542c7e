/*
 * Publishes the stream server as a DNS-SD service through Avahi, and serves without it whenever
 * the poll, client or entry group cannot be made or fails. advertise creates a threaded poll and a
 * client. Once the client is running, publish adds one service under name_ and commits it. The
 * group's state then either reports availability or, on a name collision, takes an alternative
 * name and publishes again. Instance names are also cut to 63 bytes, and a display name for the
 * host is read from a machine-info file.
 */
#include "output/stream/service_advertiser.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

#include <QFile>
#include <QSysInfo>

#include "base/print.h"

namespace ox {

namespace {

// All callbacks run on the threaded poll's thread, or under its lock.
class AvahiAdvertiser final : public ServiceAdvertiser {
 public:
  ~AvahiAdvertiser() override {
    // The poll thread is stopped before the client is freed, so no callback runs while the client
    // and group are being freed.
    if (poll_) avahi_threaded_poll_stop(poll_);
    if (client_) avahi_client_free(client_);  // frees the entry group too
    if (poll_) avahi_threaded_poll_free(poll_);
  }

  void advertise(const std::string& name, uint16_t port) override {
    // While a poll exists, later calls return here; a failed setup leaves poll_ null again, so a
    // later call tries anew.
    if (poll_) return;
    name_ = serviceInstanceName(name);
    port_ = port;
    poll_ = avahi_threaded_poll_new();
    if (!poll_) {
      ox::printLine("[STREAM] DNS-SD advertisement unavailable; serving without it");
      reportAvailability(false);
      return;
    }
    int error = 0;
    client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AvahiClientFlags(0), &AvahiAdvertiser::clientChanged,
                               this, &error);
    if (!client_) {
      ox::printf("[STREAM] DNS-SD advertisement unavailable (%s); serving without it", avahi_strerror(error));
      avahi_threaded_poll_free(poll_);
      poll_ = nullptr;
      reportAvailability(false);
      return;
    }
    avahi_threaded_poll_start(poll_);
  }

 private:
  static void clientChanged(AvahiClient* c, AvahiClientState state, void* self) {
    auto* a = static_cast<AvahiAdvertiser*>(self);
    a->client_ = c;  // called once from inside avahi_client_new
    switch (state) {
      case AVAHI_CLIENT_S_RUNNING: a->publish(); break;
      case AVAHI_CLIENT_S_COLLISION:
      case AVAHI_CLIENT_S_REGISTERING:
        // Resetting empties the group, so publish adds the service afresh once the client is
        // running again.
        if (a->group_) avahi_entry_group_reset(a->group_);
        break;
      case AVAHI_CLIENT_FAILURE:
        ox::printf("[STREAM] DNS-SD advertisement stopped (%s); serving without it",
                   avahi_strerror(avahi_client_errno(c)));
        a->reportAvailability(false);
        break;
      default: break;
    }
  }

  static void groupChanged(AvahiEntryGroup*, AvahiEntryGroupState state, void* self) {
    auto* a = static_cast<AvahiAdvertiser*>(self);
    if (state == AVAHI_ENTRY_GROUP_COLLISION) {
      // On collision the name becomes Avahi's alternative, is logged, and the emptied group is
      // filled again under it.
      char* next = avahi_alternative_service_name(a->name_.c_str());
      a->name_ = next;
      avahi_free(next);
      ox::printf("[STREAM] service name taken; advertising as \"%s\"", a->name_.c_str());
      avahi_entry_group_reset(a->group_);
      a->publish();
    } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
      ox::printf("[STREAM] DNS-SD advertisement failed (%s)",
                 avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(a->group_))));
      a->reportAvailability(false);
    } else if (state == AVAHI_ENTRY_GROUP_ESTABLISHED) {
      a->reportAvailability(true);
    }
  }

  void publish() {
    if (!group_) group_ = avahi_entry_group_new(client_, &AvahiAdvertiser::groupChanged, this);
    if (!group_) return;
    // A group that already holds the service is left as is, so a repeated running state does not
    // add it twice.
    if (!avahi_entry_group_is_empty(group_)) return;
    // Each collision takes the next alternative name and retries. If all ten attempts collide, the
    // loop ends with nothing committed and nothing reported.
    for (int attempt = 0; attempt < 10; ++attempt) {
      const int r = avahi_entry_group_add_service(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                  name_.c_str(), kStreamServiceType, nullptr, nullptr, port_,
                                                  nullptr);
      if (r == AVAHI_ERR_COLLISION) {
        char* next = avahi_alternative_service_name(name_.c_str());
        name_ = next;
        avahi_free(next);
        ox::printf("[STREAM] service name taken; advertising as \"%s\"", name_.c_str());
        continue;
      }
      if (r < 0) {
        ox::printf("[STREAM] DNS-SD advertisement failed (%s)", avahi_strerror(r));
        reportAvailability(false);
        return;
      }
      // The commit starts registration; its outcome arrives later in groupChanged as established,
      // collision or failure.
      avahi_entry_group_commit(group_);
      return;
    }
  }

  std::string name_;
  uint16_t port_ = 0;
  AvahiThreadedPoll* poll_ = nullptr;
  AvahiClient* client_ = nullptr;
  AvahiEntryGroup* group_ = nullptr;
};

}  // namespace

std::unique_ptr<ServiceAdvertiser> makeAvahiAdvertiser() { return std::make_unique<AvahiAdvertiser>(); }

std::string serviceInstanceName(const std::string& name) {
  // Longer names are cut at byte 63, stepping back over UTF-8 continuation bytes (10xxxxxx) so
  // that no character is split. For example, if a two-byte character starts at byte 62, the result
  // is 62 bytes.
  if (name.size() <= 63) return name;
  size_t cut = 63;
  while (cut > 0 && (uint8_t(name[cut]) & 0xC0) == 0x80) --cut;  // not inside a UTF-8 sequence
  return name.substr(0, cut);
}

std::string hostDisplayName(const std::string& machineInfoPath) {
  QFile file(QString::fromStdString(machineInfoPath));
  if (file.open(QIODevice::ReadOnly)) {
    while (!file.atEnd()) {
      QString line = QString::fromUtf8(file.readLine()).trimmed();
      if (!line.startsWith(QStringLiteral("PRETTY_HOSTNAME="))) continue;
      // 16 is the length of "PRETTY_HOSTNAME=". One pair of matching single or double quotes
      // around the value is removed, and escaped double quotes are unescaped.
      QString value = line.mid(16).trimmed();
      if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
        value = value.mid(1, value.size() - 2);
      value.replace(QStringLiteral("\\\""), QStringLiteral("\""));
      if (!value.isEmpty()) return value.toStdString();
    }
  }
  const QString host = QSysInfo::machineHostName();
  return host.isEmpty() ? std::string("Oxbrill") : host.toStdString();
}

}  // namespace ox
