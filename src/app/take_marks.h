#pragma once
// IN/OUT marks and the timecode they are written in: the running take's
// clock, the players' positions and lengths at 25 frames per second, and the
// marks, which go to the running take while recording on a live view and to
// the active player (and its loaded take) otherwise.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/take_state.h"
#include "model/enums.h"

namespace ox {

class AppState;

class TakeMarks {
 public:
  explicit TakeMarks(AppState& app) : app_(app) {}

  // --- Timecode arithmetic (25 frames per second) ---
  static std::string timecode(std::int64_t frames);
  std::string currentTimecode() const;
  std::int64_t currentTakeFrames() const;
  std::int64_t takeDurationFrames(InputSource input) const;
  std::string playbackTimecodeText(InputSource input) const;
  std::optional<double> markerFraction(const std::optional<std::string>& timecode, InputSource input) const;
  std::optional<std::int64_t> inOutDurationFrames(InputSource input) const;
  std::string inOutDurationText(InputSource input) const;

  // --- Take marks (IN/OUT) ---
  bool marksGoToTake() const;
  MarkSet currentMarks() const;
  std::string markerTimecode() const;
  void markIn();
  void markOut();
  void clearInOnly();
  void clearOutOnly();
  void clearInOut();
  void saveMarksToLoadedClip();
  // The running take's ranges and open pair as fractions of the take so far.
  std::vector<std::pair<double, double>> currentTakeMarkedRanges() const;
  // A player's marked ranges as fractions of its take.
  std::vector<std::pair<double, double>> archivedMarkedRanges(InputSource input) const;

 private:
  static constexpr int minInOutGapFrames = 3;
  void editMarks(const std::function<void(MarkSet&)>& change);

  AppState& app_;
};

}  // namespace ox
