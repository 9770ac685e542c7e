// The running take's observed members.
#include "app/take_state.h"

#include "app/observed.h"
#include "base/host_clock.h"

namespace ox {

// Every setter here follows one pattern: it hands its member, the new value and a lambda to
// assignObserved, and the member's matching ...Changed signal is emitted only from inside that
// lambda.
void TakeState::setIsRecording(bool value) {
  assignObserved(isRecording_, value, [this] { emit isRecordingChanged(); });
}

void TakeState::setRecordingTick(int value) {
  assignObserved(recordingTick_, value, [this] { emit recordingTickChanged(); });
}

void TakeState::setPendingRecordingClipName(const std::optional<QString>& value) {
  assignObserved(pendingRecordingClipName_, value, [this] { emit pendingRecordingClipNameChanged(); });
}

void TakeState::setPendingRecordingURL(const std::optional<QString>& value) {
  assignObserved(pendingRecordingURL_, value, [this] { emit pendingRecordingURLChanged(); });
}

void TakeState::setNextClipNumber(int value) {
  assignObserved(nextClipNumber_, value, [this] { emit nextClipNumberChanged(); });
}

void TakeState::setRecordingStartedAt(const std::optional<QDateTime>& value) {
  // Elapsed take time runs on the monotonic clock from here on; the date is
  // only turned into a host time once, when it is set.
  if (value) {
    const double now = takeClock_.now();
    // msecsTo is positive when the date lies in the past: a start 3 s ago gives 3000, so the host
    // start becomes now − 3.0 and secondsSinceStart reads 3 at once. This runs before
    // assignObserved, so listeners of the signal already see the new start. An empty value leaves
    // the old host start in place.
    recordingStartedHostTime_ = now - static_cast<double>(value->msecsTo(QDateTime::currentDateTimeUtc())) / 1000.0;
  }
  assignObserved(recordingStartedAt_, value, [this] { emit recordingStartedAtChanged(); });
}

void TakeState::setRecordingDrops(const DropCount& value) {
  assignObserved(recordingDrops_, value, [this] { emit recordingDropsChanged(); });
}

void TakeState::setRecordTimer(QTimer* value) {
  assignObserved(recordTimer_, value, [this] { emit recordTimerChanged(); });
}

void TakeState::setTakeMarks(const MarkSet& value) {
  assignObserved(takeMarks_, value, [this] { emit takeMarksChanged(); });
}

// Before any start has been set the base is 0, so this returns the take clock's raw reading.
double TakeState::secondsSinceStart() const { return takeClock_.now() - recordingStartedHostTime_; }

}  // namespace ox
