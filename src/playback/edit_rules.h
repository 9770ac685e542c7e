#pragma once
// Rules of the Edit room's playback: trim clamps, the next playable take of
// the timeline, the loop-mode cycle and one tick of a placeholder take.
#include <cstddef>
#include <functional>
#include <optional>

#include "model/enums.h"

namespace ox {

inline constexpr double kEditTickSeconds = 0.04;
inline constexpr double kEditDefaultDuration = 10.0;
inline constexpr double kEditMinGap = 0.02;

// The edit IN a trim handle at `x` gives, with the take's edit OUT.
double clampedEditIn(double x, std::optional<double> editOut);
// The edit OUT a trim handle at `x` gives, with the take's edit IN.
double clampedEditOut(double x, std::optional<double> editIn);

// First position at or after `from` whose take has a media file.
std::optional<std::size_t> nextPlayableIndex(std::size_t count, std::size_t from,
                                             const std::function<bool(std::size_t)>& hasMediaFile);

EditLoopMode nextLoopMode(EditLoopMode mode);

// One tick of a placeholder take: either a new position or a boundary. The
// OUT test comes first in both directions.
struct EditTick {
  std::optional<bool> boundaryAtEnd;  // set: the take reached its OUT (true) or IN (false)
  double position = 0;
};
EditTick editTick(double progress, double step, std::optional<double> editIn, std::optional<double> editOut);

}  // namespace ox
