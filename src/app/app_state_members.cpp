// Observed members of AppState: the assignment rule with each member's side effect.
#include "app/app_state.h"

namespace ox {

void AppState::setIsRecording(bool value) {
  assignObserved(isRecording_, value, [this] { emit isRecordingChanged(); });
}

void AppState::setRecordingTick(int value) {
  assignObserved(recordingTick_, value, [this] { emit recordingTickChanged(); });
}

void AppState::setPendingRecordingClipName(const std::optional<QString>& value) {
  assignObserved(pendingRecordingClipName_, value, [this] { emit pendingRecordingClipNameChanged(); });
}

void AppState::setPendingRecordingURL(const std::optional<QString>& value) {
  assignObserved(pendingRecordingURL_, value, [this] { emit pendingRecordingURLChanged(); });
}

void AppState::setNextClipNumber(int value) {
  assignObserved(nextClipNumber_, value, [this] { emit nextClipNumberChanged(); });
}

void AppState::setRecordingStartedAt(const std::optional<QDateTime>& value) {
  // Elapsed take time runs on the monotonic clock from here on; the date is
  // only turned into a host time once, when it is set.
  if (value) {
    const double now = takeClock_.now();
    recordingStartedHostTime_ = now - static_cast<double>(value->msecsTo(QDateTime::currentDateTimeUtc())) / 1000.0;
  }
  assignObserved(recordingStartedAt_, value, [this] { emit recordingStartedAtChanged(); });
}

void AppState::setRecordingDrops(const DropCount& value) {
  assignObserved(recordingDrops_, value, [this] { emit recordingDropsChanged(); });
}

void AppState::setClipSyncEnabled(bool value) {
  assignObserved(clipSyncEnabled_, value, [this] { emit clipSyncEnabledChanged(); });
}

void AppState::setPlaySyncEnabled(bool value) {
  assignObserved(playSyncEnabled_, value, [this] { emit playSyncEnabledChanged(); });
}

void AppState::setRecordTimer(QTimer* value) {
  assignObserved(recordTimer_, value, [this] { emit recordTimerChanged(); });
}

void AppState::setTakeMarks(const MarkSet& value) {
  assignObserved(takeMarks_, value, [this] { emit takeMarksChanged(); });
}

void AppState::setPlayerState(const PlayerState& value, InputSource input) {
  assignObserved(playerState_[input], value, [this, input] { emit playerStateChanged(input); });
}

void AppState::setRangePlayMode(RangePlayMode value) {
  assignObserved(rangePlayMode_, value, [this] { emit rangePlayModeChanged(); });
}

void AppState::setSyncedStart(const std::optional<SyncedStart>& value) {
  assignObserved(syncedStart_, value, [this] { emit syncedStartChanged(); });
}

void AppState::setClipFrameRates(const InputMap<double>& value) {
  assignObserved(clipFrameRates_, value, [this] { emit clipFrameRatesChanged(); });
}

void AppState::setPlaybackTimers(const InputMap<PlaybackClock::TimerPtr>& value) {
  assignObserved(playbackTimers_, value, [this] { emit playbackTimersChanged(); });
}

void AppState::setFrameStepRequests(const InputMap<FrameStepRequest>& value) {
  assignObserved(frameStepRequests_, value, [this] { emit frameStepRequestsChanged(); });
}

}  // namespace ox
