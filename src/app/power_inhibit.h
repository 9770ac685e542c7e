#pragma once
// Keeps the machine and the display awake for the whole run: a logind
// "sleep:idle" inhibitor on the system bus, then a screen saver inhibit on
// the session bus. Neither is ever released; both end with the process.
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QStringList>
#include <vector>

namespace ox {

class PowerInhibitor : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  static constexpr const char* kReason = "Oxbrill live video capture/playback";

  // Asks for both inhibits, one after the other; a failure prints
  // "[Oxbrill] failed to create power assertion <type>" and goes on.
  void preventSleep();

  // Types that were taken, in order.
  const QStringList& taken() const { return taken_; }

 signals:
  // Both requests have been answered (taken or failed).
  void finished();

 private:
  void inhibitSleep();
  void inhibitScreenSaver();
  void failed(const char* type);

  QStringList taken_;
  QDBusUnixFileDescriptor sleepInhibitor_;
  std::vector<uint32_t> screenSaverCookies_;
};

}  // namespace ox
