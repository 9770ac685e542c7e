// Observed members of AppState: the assignment rule with each member's side effect.
#include "app/app_state.h"

namespace ox {

void AppState::setClipSyncEnabled(bool value) {
  assignObserved(clipSyncEnabled_, value, [this] { emit clipSyncEnabledChanged(); });
}

void AppState::setPlaySyncEnabled(bool value) {
  assignObserved(playSyncEnabled_, value, [this] { emit playSyncEnabledChanged(); });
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
