// AppState: the watch for AJA desktop tools that compete for the card.
#include "app/app_state.h"

#include "app/aja_conflict_watch.h"
#include "base/print.h"

namespace ox {

namespace {
constexpr int kWatchIntervalMs = 2000;  // no launch notifications on Linux: poll
}

void AppState::startWatchingForAJAConflicts() {
  if (ajaWatchTimer_) return;
  ajaWatchTimer_ = new QTimer(this);
  ajaWatchTimer_->setInterval(kWatchIntervalMs);
  connect(ajaWatchTimer_, &QTimer::timeout, this, &AppState::checkAJAConflicts);
  ajaWatchTimer_->start();
  checkAJAConflicts();
}

void AppState::checkAJAConflicts() {
  const bool ajaInUse = (input1CaptureDeviceID_ && input1CaptureDeviceID_->startsWith("aja:")) ||
                        (input2CaptureDeviceID_ && input2CaptureDeviceID_->startsWith("aja:"));
  const QStringList names = ajaInUse ? runningAJATools(procRoot) : QStringList{};
  if (names == conflictingAJAApps_) return;
  setConflictingAJAApps(names);
  if (names.isEmpty()) return;
  printLine("[AJA] conflicting app running: " + names.join(", ").toStdString());
  logNotice(ajaConflictLogText(names), Notice::Level::warning);
}

QString AppState::ajaConflictText() const { return ajaConflictBannerText(conflictingAJAApps_); }

}  // namespace ox
