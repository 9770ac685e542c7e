// Timecode arithmetic of the marks: positions, lengths and marks at 25 fps.
#include "app/inputs_state.h"
#include "app/playback_control.h"
#include "app/players_state.h"
#include "app/take_marks.h"

#include <QDateTime>

#include <algorithm>
#include <climits>
#include <cmath>

#include "app/app_state.h"
#include "app/take_state.h"
#include "playback/timecode.h"

namespace ox {

std::string TakeMarks::timecode(std::int64_t frames) { return timecodeFromFrames(frames); }

std::string TakeMarks::currentTimecode() const { return timecodeFromFrames(app_.frameCount); }

std::int64_t TakeMarks::currentTakeFrames() const {
  // Elapsed time of the running take comes from the monotonic take clock.
  if (!app_.take().recordingStartedAt()) return 0;
  const double seconds = app_.take().secondsSinceStart();
  // The negated test also turns a NaN into 0, along with a clock that has not yet passed the
  // start.
  if (!(seconds > 0)) return 0;
  // Truncates toward zero and caps at INT_MAX: 2.5 s at 25 fps is 62.5, which gives 62.
  return static_cast<std::int64_t>(std::min(seconds * PlaybackControl::playbackFPS, static_cast<double>(INT_MAX)));
}

std::int64_t TakeMarks::takeDurationFrames(InputSource input) const {
  const PlayerState p = app_.players().playerState(input);
  // A disk view's length comes from its player's duration and is never below 0. A live view has a
  // length only while a take is recording.
  if (p.mode == ViewSourceMode::disk) return std::max<std::int64_t>(0, roundHalfAway(p.durationSeconds * PlaybackControl::playbackFPS));
  return app_.take().isRecording() ? currentTakeFrames() : 0;
}

std::string TakeMarks::playbackTimecodeText(InputSource input) const {
  const PlayerState p = app_.players().playerState(input);
  return positionText(p.playbackProgress, p.durationSeconds);
}

std::optional<double> TakeMarks::markerFraction(const std::optional<std::string>& tc, InputSource input) const {
  return ox::markerFraction(tc, app_.players().playerState(input).durationSeconds);
}

std::optional<std::int64_t> TakeMarks::inOutDurationFrames(InputSource input) const {
  std::optional<std::string> in, out;
  // The active view reads the marks being edited, through currentMarks. The other view reads the
  // marks stored in its player.
  if (input == app_.inputs().activeInput()) {
    const MarkSet marks = currentMarks();
    in = marks.inPoint;
    out = marks.outPoint;
  } else {
    const PlayerState p = app_.players().playerState(input);
    in = p.inPoint;
    out = p.outPoint;
  }
  if (!in && !out) return std::nullopt;
  // A missing or unreadable IN counts as frame 0, and a missing or unreadable OUT as the take's
  // end. For example, IN at frame 10 with no OUT on a 250-frame take gives 240.
  const std::int64_t inFrames = (in ? frameCountFromTimecode(*in) : std::nullopt).value_or(0);
  const auto outRead = out ? frameCountFromTimecode(*out) : std::nullopt;
  const std::int64_t outFrames = outRead ? *outRead : takeDurationFrames(input);
  // Both counts are readable and non-negative, so the difference cannot overflow.
  return std::max<std::int64_t>(0, outFrames - inFrames);
}

std::string TakeMarks::inOutDurationText(InputSource input) const {
  const PlayerState p = app_.players().playerState(input);
  // Stricter than inOutDurationFrames: both of the player's marks must be present and readable, or
  // the placeholder is returned.
  if (!p.inPoint || !p.outPoint) return "--";
  const auto in = frameCountFromTimecode(*p.inPoint);
  const auto out = frameCountFromTimecode(*p.outPoint);
  if (!in || !out) return "--";
  return lengthText(std::max<std::int64_t>(0, *out - *in));
}

}  // namespace ox
