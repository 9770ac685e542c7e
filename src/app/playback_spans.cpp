// Marked spans of a player, span selection, range play at span boundaries and
// the jumps to the previous and next span.
#include "app/inputs_state.h"
#include "app/playback_control.h"

#include "app/app_state.h"
#include "app/players_state.h"
#include "app/take_marks.h"
#include "playback/marked_spans.h"
#include "playback/timecode.h"

namespace ox {

// Built fresh from the player state on each call; nothing is cached.
std::vector<PlaybackControl::MarkedSpan> PlaybackControl::markedSpans(InputSource input) const {
  return buildMarkedSpans(app_.players().playerState(input));
}

// Does nothing when playerWithSpanSelected gives no state. Marks are saved to the loaded take only
// for the active input.
void PlaybackControl::selectSpan(std::size_t index, InputSource input) {
  const auto next = playerWithSpanSelected(app_.players().playerState(input), index);
  if (!next) return;
  app_.players().setPlayerState(*next, input);
  if (input == app_.inputs().activeInput()) app_.marks().saveMarksToLoadedClip();
}

void PlaybackControl::selectSpanContaining(double position, InputSource input) {
  if (auto index = spanIndexContaining(markedSpans(input), position)) selectSpan(*index, input);
}

// Applies the range-play rule at a span boundary. It may select another span as a side effect, and
// it returns where to continue, or nullopt to stop.
std::optional<double> PlaybackControl::nextPlaybackStep(InputSource input, bool atEnd) {
  const auto spans = markedSpans(input);
  const auto step = spanBoundaryStep(spans, app_.players().rangePlayMode(), app_.players().playerState(input).loopEnabled, atEnd);
  if (step.selectIndex) selectSpan(*step.selectIndex, input);
  return step.position;
}

// Selects the previous span when there is one, otherwise stays in the current span, then plays
// from its IN either way.
void PlaybackControl::jumpToPreviousSpan() {
  const InputSource input = app_.inputs().activeInput();
  if (app_.players().playerState(input).mode != ViewSourceMode::disk || !app_.players().playerState(input).loadedClipID) return;
  const auto spans = markedSpans(input);
  if (auto k = currentSpanIndex(spans); k && *k > 0) selectSpan(*k - 1, input);
  PlayerState p = app_.players().playerState(input);
  p.playbackProgress = inFraction(p);
  p.playbackState = PlaybackState::playing;
  app_.players().setPlayerState(p, input);
  updatePlaybackTimer(input);
}

// Moves to the next span's IN and plays. From the last span, or with no current span, it parks at
// OUT and pauses.
void PlaybackControl::jumpToNextSpan() {
  const InputSource input = app_.inputs().activeInput();
  if (app_.players().playerState(input).mode != ViewSourceMode::disk || !app_.players().playerState(input).loadedClipID) return;
  const auto spans = markedSpans(input);
  const auto k = currentSpanIndex(spans);
  // Both branches read the state after any selectSpan, so IN and OUT fractions come from the
  // selected span.
  PlayerState p;
  if (k && *k + 1 < spans.size()) {
    selectSpan(*k + 1, input);
    p = app_.players().playerState(input);
    p.playbackProgress = inFraction(p);
    p.playbackState = PlaybackState::playing;
  } else {
    p = app_.players().playerState(input);
    p.playbackProgress = outFraction(p);
    p.playbackState = PlaybackState::paused;
  }
  app_.players().setPlayerState(p, input);
  updatePlaybackTimer(input);
}

}  // namespace ox
