#pragma once
// The two input views' players: what each has loaded, the attached media
// players and their picture taps, the transport (play, pause, reverse, frame
// steps, linked across both inputs when clip sync or play sync is on), the
// 0.04 s timer that moves takes without a media file, marked spans and range
// play, speed, play sync and the synchronised start of both media players.
// The observed members they change live in PlayersState.
#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/per_input.h"
#include "app/players_state.h"
#include "model/clip.h"
#include "model/enums.h"
#include "model/player_state.h"
#include "model/tool_settings.h"
#include "model/uuid.h"
#include "playback/marked_spans.h"
#include "playback/playback_clock.h"

namespace ox {

class AppState;
class FilePlayer;
class FrameTap;

class PlaybackControl {
 public:
  explicit PlaybackControl(AppState& app) : app_(app) {}

  using MarkedSpan = ox::MarkedSpan;

  static constexpr double playbackFPS = 25.0;
  // OUT points that a play sync shortened, to be put back later.
  struct PlaySyncOriginalOut {
    Uuid clipID;
    std::optional<std::string> originalOut;
    std::string syncedOut;
  };
  InputMap<PlaySyncOriginalOut> playSyncOriginalOuts;

  // --- Per-input player state and loaded take ---
  PlayerState activePlayerState() const;
  std::optional<Clip> loadedClip(InputSource input) const;
  std::string loadedClipComment(InputSource input) const;
  void setLoadedClipComment(const std::string& comment, InputSource input);
  void setLoadedClipRating(int rating, InputSource input);
  // The first take with that identity.
  std::optional<Clip> clip(const Uuid& id) const;
  // The media player of an input's view; the view detaches (nullptr) before
  // its player goes away.
  void attachFilePlayer(InputSource input, FilePlayer* player);
  // Detaches `player` only when it is the one attached (a newer view's
  // player stays).
  void detachFilePlayer(InputSource input, const FilePlayer* player);
  // The frame tap of each input's disk player, from which the SDI output and
  // the stream take the disk picture; not observed, not saved.
  const InputMap<std::shared_ptr<const FrameTap>>& diskVideoOutputs() const { return diskVideoOutputs_; }
  void setDiskVideoOutput(InputSource input, std::shared_ptr<const FrameTap> tap);
  // Removes the entry only when it still holds `tap`.
  void clearDiskVideoOutput(InputSource input, const std::shared_ptr<const FrameTap>& tap);

  // --- Clip playback control and playback timer ---
  void setPlayback(PlaybackState state);
  void setPlayback(PlaybackState state, InputSource input, bool jumpToMarks);
  void updatePlaybackTimer(InputSource input);
  void stepActiveViewFrame(int frames);
  // Loads and plays the newest take when the active view has none loaded;
  // otherwise toggles play and pause.
  void playLastRecordingOrTogglePlayback();
  // One tick of an input's placeholder timer, `step` a signed fraction.
  void playbackTimerTick(InputSource input, double step);

  // --- Marked spans and range play ---
  std::vector<MarkedSpan> markedSpans(InputSource input) const;
  void selectSpan(std::size_t index, InputSource input);
  void selectSpanContaining(double position, InputSource input);
  std::optional<double> nextPlaybackStep(InputSource input, bool atEnd);
  void jumpToPreviousSpan();
  void jumpToNextSpan();

  // --- Speed, play sync and synchronised start ---
  SpeedSettings activeSpeedSettings() const;
  void setActiveSpeedSettings(const SpeedSettings& value);
  void copySpeedSettingsToOtherView();
  // Rate of an input's take at its speed settings and native frame rate.
  double playbackRate(InputSource input) const;
  bool isTransportLinked() const;
  bool isMidSpan(InputSource input) const;
  std::optional<PlaySyncResult> applyPlaySync();
  void restorePlaySyncOuts();
  std::optional<double> playTime(InputSource input) const;
  std::optional<std::string> ownOut(InputSource input) const;
  void beginSyncedStart(const std::set<InputSource>& inputs);
  void syncedStartPreparing(const Uuid& player, const Uuid& id);
  void syncedStartReady(InputSource input, const Uuid& player, const Uuid& id);
  bool isInSyncedStart(InputSource input) const;

 private:
  void setPlaybackTimer(InputSource input, PlaybackClock::TimerPtr timer);
  void startSyncedFilePlayers();
  void prepareSyncedFilePlayers();

  AppState& app_;
  InputMap<FilePlayer*> filePlayers_;
  InputMap<std::shared_ptr<const FrameTap>> diskVideoOutputs_;
};

}  // namespace ox
