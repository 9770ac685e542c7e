/*
 * Clamps trim handles so that IN and OUT stay within the take and at least kEditMinGap apart,
 * finds the next take with a media file, cycles the loop mode, and advances a placeholder take by
 * one step, reporting when it reaches OUT or IN.
 */
#include "playback/edit_rules.h"

#include <algorithm>
#include <cmath>

namespace ox {

double clampedEditIn(double x, std::optional<double> editOut) {
  if (std::isnan(x)) x = 0;
  if (!editOut) return x <= 0 ? 0.0 : std::min(x, 1.0 - kEditMinGap);
  // Example: x 0.7 with OUT 0.5 gives 0.48; with OUT 0.01 the result is negative and becomes 0 on
  // the next line.
  const double v = std::min(std::max(x, 0.0), *editOut - kEditMinGap);
  return v < 0 ? 0.0 : v;
}

double clampedEditOut(double x, std::optional<double> editIn) {
  if (std::isnan(x)) x = 1;
  if (!editIn) {
    if (x > 1) return 1;
    if (x <= kEditMinGap) return kEditMinGap;
    return x;
  }
  // Example: IN 0.5 and x 0.3 give 0.52.
  return std::max(std::min(x, 1.0), *editIn + kEditMinGap);
}

std::optional<std::size_t> nextPlayableIndex(std::size_t count, std::size_t from,
                                             const std::function<bool(std::size_t)>& hasMediaFile) {
  for (std::size_t i = from; i < count; ++i) {
    if (hasMediaFile(i)) return i;
  }
  return std::nullopt;
}

EditLoopMode nextLoopMode(EditLoopMode mode) {
  switch (mode) {
    case EditLoopMode::off: return EditLoopMode::oneTake;
    case EditLoopMode::oneTake: return EditLoopMode::sequence;
    case EditLoopMode::sequence: return EditLoopMode::off;
  }
  return EditLoopMode::off;
}

EditTick editTick(double progress, double step, std::optional<double> editIn, std::optional<double> editOut) {
  const double x = progress + step;
  // A step that lands exactly on OUT or IN counts as reaching it, whichever way the step goes.
  if (x >= editOut.value_or(1.0)) return {true, x};
  if (x <= editIn.value_or(0.0)) return {false, x};
  return {std::nullopt, x};
}

}  // namespace ox
