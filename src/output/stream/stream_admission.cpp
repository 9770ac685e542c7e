#include "output/stream/stream_admission.h"

#include <QHostAddress>

#include <tuple>

namespace ox {

PeerAddress PeerAddress::of(const QHostAddress& address) {
  PeerAddress out;
  bool isV4 = false;
  const quint32 v4 = address.toIPv4Address(&isV4);  // also unwraps ::ffff:a.b.c.d
  if (isV4) {
    out.bytes[10] = out.bytes[11] = 0xFF;
    for (int i = 0; i < 4; ++i) out.bytes[size_t(12 + i)] = uint8_t(v4 >> (24 - 8 * i));
    return out;
  }
  const Q_IPV6ADDR v6 = address.toIPv6Address();
  for (size_t i = 0; i < 16; ++i) out.bytes[i] = v6[int(i)];
  return out;
}

std::map<PeerAddress, StreamAdmission::Held> StreamAdmission::heldByAddress() const {
  std::map<PeerAddress, Held> held;
  for (const auto& [id, e] : entries_) {
    Held& h = held[e.address];
    (e.viewer ? h.viewers : h.waiting)++;
  }
  return held;
}

std::optional<uint64_t> StreamAdmission::firstToGo(const PeerAddress& address, bool viewer) const {
  std::optional<uint64_t> found;
  std::tuple<bool, bool, uint64_t> best{false, false, 0};  // lowest goes
  for (const auto& [id, e] : entries_) {
    if (e.viewer != viewer || e.address != address) continue;
    const std::tuple<bool, bool, uint64_t> key{!e.midMessage, e.sentWholeMessage, e.order};
    if (!found || key < best) {
      found = id;
      best = key;
    }
  }
  return found;
}

std::optional<uint64_t> StreamAdmission::firstToGoOfLargest(bool viewers) const {
  const auto held = heldByAddress();
  std::optional<PeerAddress> largest;
  std::tuple<int, uint64_t> best{0, 0};  // (count, ~order) compared: more, then older
  for (const auto& [id, e] : entries_) {
    if (e.viewer != viewers) continue;
    const Held& h = held.at(e.address);
    const std::tuple<int, uint64_t> key{viewers ? h.viewers : h.waiting, ~e.order};
    if (!largest || key > best) {
      largest = e.address;
      best = key;
    }
  }
  if (!largest) return std::nullopt;
  return firstToGo(*largest, viewers);
}

void StreamAdmission::setMidMessage(uint64_t id, bool midMessage) {
  const auto it = entries_.find(id);
  if (it != entries_.end()) it->second.midMessage = midMessage;
}

void StreamAdmission::setSentWholeMessage(uint64_t id) {
  const auto it = entries_.find(id);
  if (it != entries_.end()) it->second.sentWholeMessage = true;
}

std::optional<uint64_t> StreamAdmission::nextToPromote() const {
  const auto held = heldByAddress();
  std::optional<uint64_t> found;
  // Fewest viewers at its address, then one not stuck mid-message, then
  // one that has sent a whole message, then the oldest.
  std::tuple<int, bool, bool, uint64_t> best{0, false, false, 0};
  for (const auto& [id, e] : entries_) {
    if (e.viewer) continue;
    const int viewers = held.at(e.address).viewers;
    if (viewers >= limits_.viewersPerAddress) continue;
    const std::tuple<int, bool, bool, uint64_t> key{viewers, e.midMessage, !e.sentWholeMessage, e.order};
    if (!found || key < best) {
      found = id;
      best = key;
    }
  }
  return found;
}

StreamAdmission::Arrival StreamAdmission::arrive(uint64_t id, const PeerAddress& address) {
  Arrival a;
  const auto held = heldByAddress();
  const auto it = held.find(address);
  const Held own = it == held.end() ? Held{} : it->second;
  if (own.viewers < limits_.viewersPerAddress) {
    if (viewerCount() < limits_.viewers) {
      a.admitted = true;
    } else if (const auto victim = firstToGoOfLargest(true)) {
      // Slots split evenly differ by at most one between addresses: an
      // address two or more below the largest is below its share.
      if (held.at(entries_.at(*victim).address).viewers >= own.viewers + 2) {
        a.admitted = true;
        a.evicted = victim;
        entries_.erase(*victim);
      }
    }
  }
  if (!a.admitted) {
    if (own.waiting >= limits_.waitingPerAddress) {
      a.dropped = firstToGo(address, false);
    } else if (waitingCount() >= limits_.waiting) {
      a.dropped = firstToGoOfLargest(false);
    }
    if (a.dropped) {
      entries_.erase(*a.dropped);
    } else if (own.waiting >= limits_.waitingPerAddress || waitingCount() >= limits_.waiting) {
      a.dropped = id;  // limits of 0: nothing may wait
      return a;
    }
  }
  entries_[id] = Entry{address, nextOrder_++, a.admitted};
  return a;
}

std::vector<uint64_t> StreamAdmission::leave(uint64_t id) {
  std::vector<uint64_t> promoted;
  if (entries_.erase(id) == 0) return promoted;
  while (viewerCount() < limits_.viewers) {
    const auto next = nextToPromote();
    if (!next) break;
    entries_.at(*next).viewer = true;
    promoted.push_back(*next);
  }
  return promoted;
}

bool StreamAdmission::holdsSlot(uint64_t id) const {
  const auto it = entries_.find(id);
  return it != entries_.end() && it->second.viewer;
}

bool StreamAdmission::isWaiting(uint64_t id) const {
  const auto it = entries_.find(id);
  return it != entries_.end() && !it->second.viewer;
}

int StreamAdmission::viewerCount() const {
  int n = 0;
  for (const auto& [id, e] : entries_) n += e.viewer ? 1 : 0;
  return n;
}

int StreamAdmission::waitingCount() const { return int(entries_.size()) - viewerCount(); }

}  // namespace ox
