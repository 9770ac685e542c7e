// The players' observed members.
#include "app/players_state.h"

#include "app/observed.h"

namespace ox {

// Each setter hands assignObserved the member, the new value and a callback emitting the matching
// change signal.
void PlayersState::setClipSyncEnabled(bool value) {
  assignObserved(clipSyncEnabled_, value, [this] { emit clipSyncEnabledChanged(); });
}

void PlayersState::setPlaySyncEnabled(bool value) {
  assignObserved(playSyncEnabled_, value, [this] { emit playSyncEnabledChanged(); });
}

// The signal carries the input, so listeners can tell which player changed.
void PlayersState::setPlayerState(const PlayerState& value, InputSource input) {
  assignObserved(playerState_[input], value, [this, input] { emit playerStateChanged(input); });
}

void PlayersState::setRangePlayMode(RangePlayMode value) {
  assignObserved(rangePlayMode_, value, [this] { emit rangePlayModeChanged(); });
}

void PlayersState::setSyncedStart(const std::optional<SyncedStart>& value) {
  assignObserved(syncedStart_, value, [this] { emit syncedStartChanged(); });
}

void PlayersState::setClipFrameRates(const InputMap<double>& value) {
  assignObserved(clipFrameRates_, value, [this] { emit clipFrameRatesChanged(); });
}

// The map of live timer handles is replaced whole, as setPlaybackTimer does after editing a copy.
void PlayersState::setPlaybackTimers(const InputMap<PlaybackClock::TimerPtr>& value) {
  assignObserved(playbackTimers_, value, [this] { emit playbackTimersChanged(); });
}

void PlayersState::setFrameStepRequests(const InputMap<FrameStepRequest>& value) {
  assignObserved(frameStepRequests_, value, [this] { emit frameStepRequestsChanged(); });
}

}  // namespace ox
