/*
 * Asks the system for two D-Bus inhibits in a fixed chain: first a logind sleep inhibitor on the
 * system bus, then, once that has answered or failed, a screen saver inhibit on the session bus.
 * Both requests are asynchronous, so preventSleep returns at once and the replies arrive in
 * lambdas run on this object. What each successful request returns is kept in a member, and its
 * type name is added to taken_. finished is emitted only after the second request resolves,
 * whatever happened to the first.
 */
#include "app/power_inhibit.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include "base/print.h"

namespace ox {

namespace {
constexpr const char* kSleepType = "sleep:idle";
constexpr const char* kScreenType = "screensaver";
constexpr int kCallTimeoutMs = 5000;
}  // namespace

void PowerInhibitor::preventSleep() { inhibitSleep(); }

void PowerInhibitor::failed(const char* type) {
  ox::printLine(std::string("[Oxbrill] failed to create power assertion ") + type);
}

void PowerInhibitor::inhibitSleep() {
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) {
    failed(kSleepType);
    inhibitScreenSaver();
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                     "org.freedesktop.login1.Manager", "Inhibit");
  call << QString(kSleepType) << QString("Oxbrill") << QString(kReason) << QString("block");
  // The watcher is parented to this object and removed with deleteLater in its handler. A reply
  // that takes longer than 5 s comes back as an error and is reported as a failure.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kCallTimeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
    // logind holds the inhibit only while the returned descriptor stays open. That is why a valid
    // descriptor is kept in sleepInhibitor_.
    if (reply.isError() || !reply.value().isValid()) {
      failed(kSleepType);
    } else {
      sleepInhibitor_ = reply.value();
      taken_ << kSleepType;
    }
    w->deleteLater();
    // Runs on both success and failure, so the screen saver request always follows.
    inhibitScreenSaver();
  });
}

void PowerInhibitor::inhibitScreenSaver() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    failed(kScreenType);
    // With no session bus, finished is still emitted, so waiters are never left hanging.
    emit finished();
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                                     "org.freedesktop.ScreenSaver", "Inhibit");
  call << QString("Oxbrill") << QString(kReason);
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kCallTimeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    QDBusPendingReply<uint> reply = *w;
    if (reply.isError()) {
      failed(kScreenType);
    } else {
      screenSaverCookies_.push_back(reply.value());
      taken_ << kScreenType;
    }
    w->deleteLater();
    emit finished();
  });
}

}  // namespace ox
