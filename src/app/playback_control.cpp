// The transport of the two input views: play, pause and reverse (linked
// across both inputs when clip sync or play sync is on), frame steps, and the
// 0.04 s timer that moves takes without a media file.
#include "app/playback_control.h"

#include <QPointer>

#include <cmath>

#include "app/app_state.h"
#include "app/clip_library_operations.h"
#include "app/inputs_state.h"
#include "app/library_state.h"
#include "app/players_state.h"
#include "app/take_marks.h"
#include "app/timer_map.h"
#include "playback/file_player.h"
#include "playback/marked_spans.h"
#include "playback/playback_clock.h"
#include "playback/timecode.h"

namespace ox {

namespace {

// Period in seconds of the repeating timer that moves takes without a media file; each tick adds
// one signed step to the progress fraction.
constexpr double kPlaybackTickSeconds = 0.04;

}  // namespace

// Acts on the active input alone unless the transport is linked and the other input shows a disk
// take that is found in the library; then both inputs change together.
void PlaybackControl::setPlayback(PlaybackState state) {
  const InputSource a = app_.inputs().activeInput();
  const InputSource b = otherInput(a);
  const bool linked = isTransportLinked() && app_.players().playerState(b).mode == ViewSourceMode::disk && loadedClip(b).has_value();
  if (!linked) {
    setPlayback(state, a, true);
    return;
  }
  // Pausing needs no synced start; playing or reverse first opens one for the inputs whose take
  // has a media file, and beginSyncedStart clears it again when fewer than two have one.
  if (state != PlaybackState::paused) {
    std::set<InputSource> withFiles;
    for (InputSource input : {a, b}) {
      const auto c = loadedClip(input);
      if (c && c->fileURL) withFiles.insert(input);
    }
    beginSyncedStart(withFiles);
    if (app_.players().playSyncEnabled()) {
      applyPlaySync();
      // When both players are already mid-span, this is skipped and the plain per-input path below
      // is used instead.
      if (state == PlaybackState::playing && !(isMidSpan(a) && isMidSpan(b))) {
        // Both restart from their IN so they end together.
        for (InputSource input : {a, b}) {
          // The IN marker's fraction, or 0.0, the start of the take, when the input has no IN.
          PlayerState p = app_.players().playerState(input);
          p.playbackProgress = app_.marks().markerFraction(p.inPoint, input).value_or(0.0);
          app_.players().setPlayerState(p, input);
        }
        // Progress is set for both inputs before either starts playing, and the media players are
        // prepared last, once each state holds its start position.
        for (InputSource input : {a, b}) {
          PlayerState p = app_.players().playerState(input);
          p.playbackState = PlaybackState::playing;
          app_.players().setPlayerState(p, input);
          updatePlaybackTimer(input);
        }
        prepareSyncedFilePlayers();
        return;
      }
    }
  }
  // Each input takes its own marks; the media players of a synced start are then prepared from the
  // positions just set.
  setPlayback(state, a, true);
  setPlayback(state, b, true);
  if (state != PlaybackState::paused) prepareSyncedFilePlayers();
}

// With jumpToMarks, reverse starts from OUT (1.0 when there is none) and play starts from IN. In
// range play of all spans with more than one span, the span to play from is selected first, so the
// IN read afterwards is that span's.
void PlaybackControl::setPlayback(PlaybackState state, InputSource input, bool jumpToMarks) {
  PlayerState p = app_.players().playerState(input);
  if (state == PlaybackState::reverse && jumpToMarks) {
    p.playbackProgress = app_.marks().markerFraction(p.outPoint, input).value_or(1.0);
  } else if (state == PlaybackState::playing && jumpToMarks) {
    if (app_.players().rangePlayMode() == RangePlayMode::all && p.mode == ViewSourceMode::disk) {
      const auto spans = markedSpans(input);
      if (spans.size() > 1) selectSpan(spanToPlayFrom(spans, p.playbackProgress), input);
    }
    // Read again because selectSpan may have written a new player state with the selected span's
    // marks.
    p = app_.players().playerState(input);
    if (auto in = app_.marks().markerFraction(p.inPoint, input)) p.playbackProgress = *in;
  }
  p.playbackState = state;
  app_.players().setPlayerState(p, input);
  // Restarts or stops the placeholder timer to match the new state.
  updatePlaybackTimer(input);
}

// The old timer is always dropped first, so a change of speed or direction never leaves a stale
// timer running. A new one is made only for a playing disk take without a media file.
void PlaybackControl::updatePlaybackTimer(InputSource input) {
  setPlaybackTimer(input, nullptr);
  const PlayerState p = app_.players().playerState(input);
  if (p.mode != ViewSourceMode::disk || p.playbackState == PlaybackState::paused) return;
  const auto loaded = loadedClip(input);
  if (loaded && loaded->fileURL) return;  // its player view moves it
  // The step per tick is the rate divided by frameDivisor of the take's duration, negated for
  // reverse.
  double step = playbackRate(input) / frameDivisor(p.durationSeconds);
  if (p.playbackState == PlaybackState::reverse) step = -step;
  // The timer holds a QPointer, so a tick after AppState is gone does nothing.
  QPointer<AppState> self(&app_);
  setPlaybackTimer(input, app_.playbackClock().scheduleRepeating(kPlaybackTickSeconds, [self, input, step] {
    if (self) self->playback().playbackTimerTick(input, step);
  }));
}

// Advances progress by one step. Crossing IN or OUT asks nextPlaybackStep for a continuation;
// without one, progress stops on that boundary and the player pauses.
void PlaybackControl::playbackTimerTick(InputSource input, double step) {
  PlayerState p = app_.players().playerState(input);
  const double lo = inFraction(p);
  const double hi = outFraction(p);
  // A non-finite progress restarts from IN.
  const double from = std::isfinite(p.playbackProgress) ? p.playbackProgress : lo;
  const double x = from + step;
  // One boundary per tick: the continuation is taken as it comes, even when
  // it lies on a boundary again, so a tick always ends.
  if (x >= hi || x <= lo) {
    // Example: IN at 0.2, OUT at 0.8, progress 0.78 and step 0.04 give x = 0.82, so atEnd is true.
    const bool atEnd = x >= hi;
    if (auto next = nextPlaybackStep(input, atEnd)) {
      // Read again because nextPlaybackStep may have selected a span and rewritten the state.
      p = app_.players().playerState(input);
      p.playbackProgress = clampFraction(*next);
    } else {
      p.playbackProgress = atEnd ? hi : lo;
      p.playbackState = PlaybackState::paused;
    }
  } else {
    p.playbackProgress = x;
  }
  app_.players().setPlayerState(p, input);
  // Pausing here removes the timer, which ends its repeats.
  if (p.playbackState == PlaybackState::paused) setPlaybackTimer(input, nullptr);
}

// Steps the active view by `frames`, pausing any running playback and removing its timer first.
// Without a media file the fraction moves by frames over frameDivisor; with one, a numbered
// request is published and the attached player steps directly.
void PlaybackControl::stepActiveViewFrame(int frames) {
  const InputSource input = app_.inputs().activeInput();
  PlayerState p = app_.players().playerState(input);
  if (p.mode != ViewSourceMode::disk || !p.loadedClipID) return;
  if (p.playbackState != PlaybackState::paused) {
    p.playbackState = PlaybackState::paused;
    app_.players().setPlayerState(p, input);
    updatePlaybackTimer(input);
  }
  const auto loaded = loadedClip(input);
  if (!loaded || !loaded->fileURL) {
    p = app_.players().playerState(input);
    p.playbackProgress = clampFraction(p.playbackProgress + frames / frameDivisor(p.durationSeconds));
    app_.players().setPlayerState(p, input);
    return;
  }
  auto requests = app_.players().frameStepRequests();
  const auto previous = requests.find(input);
  // A previous serial of 3 gives 4; an input with no entry gets 1.
  const int serial = previous == requests.end() ? 1 : previous->second.serial + 1;
  requests[input] = FrameStepRequest{frames, serial};
  app_.players().setFrameStepRequests(requests);
  // The view's media player carries the step out and gives the position back.
  if (auto it = filePlayers_.find(input); it != filePlayers_.end()) {
    // Progress follows the position the player returns; without one it is left unchanged.
    if (auto position = it->second->stepFrames(frames)) {
      PlayerState q = app_.players().playerState(input);
      q.playbackProgress = clampFraction(*position);
      app_.players().setPlayerState(q, input);
    }
  }
}

void PlaybackControl::playLastRecordingOrTogglePlayback() {
  const PlayerState p = activePlayerState();
  // Only when nothing is loaded and the library has a take is the front clip loaded and played
  // through the linked setPlayback.
  if (!p.loadedClipID && !app_.library().clips().isEmpty()) {
    app_.clipLibrary().loadClipIntoActiveView(app_.library().clips().front());  // the newest take
    setPlayback(PlaybackState::playing);
    return;
  }
  // Reverse counts as not playing, so it switches to playing.
  setPlayback(p.playbackState == PlaybackState::playing ? PlaybackState::paused : PlaybackState::playing);
}

// The map is copied, edited and stored back only when replaceTimer returns true.
void PlaybackControl::setPlaybackTimer(InputSource input, PlaybackClock::TimerPtr timer) {
  auto timers = app_.players().playbackTimers();
  if (replaceTimer(timers, input, std::move(timer))) app_.players().setPlaybackTimers(timers);
}

}  // namespace ox
