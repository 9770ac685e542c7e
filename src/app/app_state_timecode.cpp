// Timecode arithmetic of AppState: positions, lengths and marks at 25 fps.
#include <QDateTime>

#include <algorithm>
#include <climits>
#include <cmath>

#include "app/app_state.h"
#include "playback/timecode.h"

namespace ox {

std::string AppState::timecode(std::int64_t frames) { return timecodeFromFrames(frames); }

std::string AppState::currentTimecode() const { return timecodeFromFrames(frameCount); }

// Example: 10.5 s at 25 fps is 262.5, truncated to 262. The INT_MAX cap keeps the result within
// the int that stopRecording casts it to.
std::int64_t AppState::currentTakeFrames() const {
  // Elapsed time of the running take comes from the monotonic take clock.
  if (!take().recordingStartedAt()) return 0;
  const double seconds = take().secondsSinceStart();
  // Also catches NaN and negative readings.
  if (!(seconds > 0)) return 0;
  return static_cast<std::int64_t>(std::min(seconds * playbackFPS, static_cast<double>(INT_MAX)));
}

std::int64_t AppState::takeDurationFrames(InputSource input) const {
  const PlayerState p = players().playerState(input);
  // Rounds half away from zero, for example 2.02 s × 25 = 50.5 gives 51; the result is clamped at
  // 0.
  if (p.mode == ViewSourceMode::disk) return std::max<std::int64_t>(0, roundHalfAway(p.durationSeconds * playbackFPS));
  return take().isRecording() ? currentTakeFrames() : 0;
}

std::string AppState::playbackTimecodeText(InputSource input) const {
  const PlayerState p = players().playerState(input);
  return positionText(p.playbackProgress, p.durationSeconds);
}

std::optional<double> AppState::markerFraction(const std::optional<std::string>& tc, InputSource input) const {
  return ox::markerFraction(tc, players().playerState(input).durationSeconds);
}

std::optional<std::int64_t> AppState::inOutDurationFrames(InputSource input) const {
  std::optional<std::string> in, out;
  // The active input reads currentMarks; other inputs read their player's own IN and OUT.
  if (input == inputs_->activeInput()) {
    const MarkSet marks = currentMarks();
    in = marks.inPoint;
    out = marks.outPoint;
  } else {
    const PlayerState p = players().playerState(input);
    in = p.inPoint;
    out = p.outPoint;
  }
  if (!in && !out) return std::nullopt;
  // A missing or unreadable IN counts as frame 0. A missing or unreadable OUT uses the take
  // length. Example: IN at frame 100, no OUT, 250-frame take gives 150.
  const std::int64_t inFrames = (in ? frameCountFromTimecode(*in) : std::nullopt).value_or(0);
  const auto outRead = out ? frameCountFromTimecode(*out) : std::nullopt;
  const std::int64_t outFrames = outRead ? *outRead : takeDurationFrames(input);
  // Both counts are readable and non-negative, so the difference cannot overflow.
  return std::max<std::int64_t>(0, outFrames - inFrames);
}

// Unlike inOutDurationFrames, this needs both marks set and readable, and it always reads the
// player's marks.
std::string AppState::inOutDurationText(InputSource input) const {
  const PlayerState p = players().playerState(input);
  if (!p.inPoint || !p.outPoint) return "--";
  const auto in = frameCountFromTimecode(*p.inPoint);
  const auto out = frameCountFromTimecode(*p.outPoint);
  if (!in || !out) return "--";
  return lengthText(std::max<std::int64_t>(0, *out - *in));
}

}  // namespace ox
