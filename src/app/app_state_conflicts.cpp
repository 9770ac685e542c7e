// AppState: the watch for AJA desktop tools that compete for the card.
#include "app/app_state.h"

#include <QPointer>

#include "app/aja_conflict_watch.h"
#include "base/main_thread.h"
#include "base/print.h"
#include "base/serial_queue.h"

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

bool AppState::ajaDeviceInUse() const {
  return (inputs_->input1CaptureDeviceID() && inputs_->input1CaptureDeviceID()->startsWith("aja:")) ||
         (inputs_->input2CaptureDeviceID() && inputs_->input2CaptureDeviceID()->startsWith("aja:"));
}

void AppState::checkAJAConflicts() {
  if (!ajaDeviceInUse()) {
    applyAJAConflicts({});
    return;
  }
  // Reading every process's name can take a while on a busy machine: the
  // scan runs on a worker, the answer comes back to the main thread.
  if (!ajaWatchQueue_) ajaWatchQueue_ = std::make_shared<SerialQueue>("com.oxbrill.AppState.ajaWatch");
  QPointer<AppState> self(this);
  ajaWatchQueue_->async([self, root = env_.procRoot] {
    const QStringList names = runningAJATools(root);
    postToMain([self, names] {
      if (self) self->applyAJAConflicts(names);
    });
  });
}

void AppState::applyAJAConflicts(const QStringList& running) {
  // The devices may have changed while the scan ran.
  const QStringList names = ajaDeviceInUse() ? running : QStringList{};
  if (names == inputs_->conflictingAJAApps()) return;
  inputs_->setConflictingAJAApps(names);
  if (names.isEmpty()) return;
  printLine("[AJA] conflicting app running: " + names.join(", ").toStdString());
  logNotice(ajaConflictLogText(names), Notice::Level::warning);
}

QString AppState::ajaConflictText() const { return ajaConflictBannerText(inputs_->conflictingAJAApps()); }

}  // namespace ox
