// Marked spans of a player, span selection, range play at span boundaries and
// the jumps to the previous and next span.
#include "app/app_state.h"
#include "playback/marked_spans.h"
#include "playback/timecode.h"

namespace ox {

// Spans are rebuilt from the player state on every call; nothing is cached.
std::vector<AppState::MarkedSpan> AppState::markedSpans(InputSource input) const {
  return buildMarkedSpans(players().playerState(input));
}

// A result of none leaves the player unchanged.
void AppState::selectSpan(std::size_t index, InputSource input) {
  const auto next = playerWithSpanSelected(players().playerState(input), index);
  if (!next) return;
  players().setPlayerState(*next, input);
  // Only the active input's marks are written back to its loaded clip.
  if (input == inputs_->activeInput()) marks().saveMarksToLoadedClip();
}

// A position outside every span changes nothing.
void AppState::selectSpanContaining(double position, InputSource input) {
  if (auto index = spanIndexContaining(markedSpans(input), position)) selectSpan(*index, input);
}

// Returns where playback should go, or none. It may also select a new span as a side effect.
std::optional<double> AppState::nextPlaybackStep(InputSource input, bool atEnd) {
  const auto spans = markedSpans(input);
  const auto step = spanBoundaryStep(spans, players().rangePlayMode(), players().playerState(input).loopEnabled, atEnd);
  if (step.selectIndex) selectSpan(*step.selectIndex, input);
  return step.position;
}

void AppState::jumpToPreviousSpan() {
  const InputSource input = inputs_->activeInput();
  if (players().playerState(input).mode != ViewSourceMode::disk || !players().playerState(input).loadedClipID) return;
  const auto spans = markedSpans(input);
  // At the first span, or with no current span, the selection stays, but playback still restarts
  // from its In.
  if (auto k = currentSpanIndex(spans); k && *k > 0) selectSpan(*k - 1, input);
  PlayerState p = players().playerState(input);
  p.playbackProgress = inFraction(p);
  p.playbackState = PlaybackState::playing;
  players().setPlayerState(p, input);
  updatePlaybackTimer(input);
}

void AppState::jumpToNextSpan() {
  const InputSource input = inputs_->activeInput();
  if (players().playerState(input).mode != ViewSourceMode::disk || !players().playerState(input).loadedClipID) return;
  const auto spans = markedSpans(input);
  const auto k = currentSpanIndex(spans);
  PlayerState p;
  // With a next span, playback starts at its In; at the last span, it parks at the Out, paused.
  if (k && *k + 1 < spans.size()) {
    selectSpan(*k + 1, input);
    p = players().playerState(input);
    p.playbackProgress = inFraction(p);
    p.playbackState = PlaybackState::playing;
  } else {
    p = players().playerState(input);
    p.playbackProgress = outFraction(p);
    p.playbackState = PlaybackState::paused;
  }
  players().setPlayerState(p, input);
  updatePlaybackTimer(input);
}

}  // namespace ox
