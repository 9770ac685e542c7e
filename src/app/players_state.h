#pragma once
// The two players: each input's player state, the links between them (clip
// sync, play sync), range play, the synchronised start and what the player
// views are asked to do.
#include <QObject>

#include <optional>
#include <set>
#include <string>

#include "app/per_input.h"
#include "model/enums.h"
#include "model/player_state.h"
#include "model/uuid.h"
#include "playback/playback_clock.h"

namespace ox {

// A frame step for an input's player view; `serial` grows with each
// request so two equal steps in a row are still two changes.
struct FrameStepRequest {
  int delta = 0;
  int serial = 0;
  bool operator==(const FrameStepRequest&) const = default;
};

// One synchronised start of both players.
struct SyncedStart {
  Uuid id;
  std::set<InputSource> inputs;
  std::set<InputSource> ready;
  std::set<Uuid> preparing;
  std::optional<double> hostTime;
  bool operator==(const SyncedStart&) const = default;
};

// What play sync did: the shorter input, the aligned one and its OUT.
struct PlaySyncResult {
  InputSource shorterInput = InputSource::input1;
  InputSource alignedInput = InputSource::input2;
  std::optional<std::string> alignedOutPoint;
  bool operator==(const PlaySyncResult&) const = default;
};

class PlayersState : public QObject {
  Q_OBJECT
 public:
  explicit PlayersState(QObject* parent = nullptr) : QObject(parent) {}

  bool clipSyncEnabled() const { return clipSyncEnabled_; }
  void setClipSyncEnabled(bool value);
  bool playSyncEnabled() const { return playSyncEnabled_; }
  void setPlaySyncEnabled(bool value);
  const PlayerState& playerState(InputSource input) const { return playerState_[input]; }
  void setPlayerState(const PlayerState& value, InputSource input);
  RangePlayMode rangePlayMode() const { return rangePlayMode_; }
  void setRangePlayMode(RangePlayMode value);
  const std::optional<SyncedStart>& syncedStart() const { return syncedStart_; }
  void setSyncedStart(const std::optional<SyncedStart>& value);
  const InputMap<double>& clipFrameRates() const { return clipFrameRates_; }
  void setClipFrameRates(const InputMap<double>& value);
  const InputMap<PlaybackClock::TimerPtr>& playbackTimers() const { return playbackTimers_; }
  void setPlaybackTimers(const InputMap<PlaybackClock::TimerPtr>& value);
  const InputMap<FrameStepRequest>& frameStepRequests() const { return frameStepRequests_; }
  void setFrameStepRequests(const InputMap<FrameStepRequest>& value);

 signals:
  void clipSyncEnabledChanged();
  void playSyncEnabledChanged();
  void playerStateChanged(InputSource input);
  void rangePlayModeChanged();
  void syncedStartChanged();
  void clipFrameRatesChanged();
  void playbackTimersChanged();
  void frameStepRequestsChanged();

 private:
  bool clipSyncEnabled_{false};
  bool playSyncEnabled_{false};
  PerInput<PlayerState> playerState_{};
  RangePlayMode rangePlayMode_{RangePlayMode::all};
  std::optional<SyncedStart> syncedStart_{};
  InputMap<double> clipFrameRates_{};
  InputMap<PlaybackClock::TimerPtr> playbackTimers_{};
  InputMap<FrameStepRequest> frameStepRequests_{};
};

}  // namespace ox
