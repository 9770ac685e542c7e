#pragma once
// The spans of a player's timeline (its marked ranges plus its open IN/OUT
// pair) and what range play does when the playhead reaches a span's end.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "model/enums.h"
#include "model/player_state.h"

namespace ox {

struct MarkedSpan {
  std::optional<std::string> inPoint;
  std::optional<std::string> outPoint;
  double lower = 0;  // fractions 0...1 of the take; lower <= upper is not enforced
  double upper = 1;
  bool isCurrent = false;
  bool operator==(const MarkedSpan&) const = default;
};

// Readable marked ranges and the open pair (when it has an IN or an OUT),
// sorted by lower end; ties keep ranges in list order before the open pair.
std::vector<MarkedSpan> buildMarkedSpans(const PlayerState& player);

std::optional<std::size_t> currentSpanIndex(const std::vector<MarkedSpan>& spans);

// The player with span `index` made its open pair and every other span
// written back as ranges in timeline order; none when the index is outside
// the list or names the span that is already current.
std::optional<PlayerState> playerWithSpanSelected(const PlayerState& player, std::size_t index);

// Index of the first span whose ends include the position.
std::optional<std::size_t> spanIndexContaining(const std::vector<MarkedSpan>& spans, double position);

// What happens at a span boundary: the span to make the open pair (if any)
// and the position to continue from (none: park and pause). In reverse the
// previous span is the nearest one that starts earlier than the open pair.
struct SpanBoundaryStep {
  std::optional<std::size_t> selectIndex;
  std::optional<double> position;
};
SpanBoundaryStep spanBoundaryStep(const std::vector<MarkedSpan>& spans, RangePlayMode mode, bool loop, bool atEnd);

// IN position (0 without IN) and OUT position (1 without OUT) of the open
// pair of a player.
double inFraction(const PlayerState& player);
double outFraction(const PlayerState& player);

// The span to play from when play starts at `position` in range play All:
// the first whose upper end lies beyond it, else the first span.
std::size_t spanToPlayFrom(const std::vector<MarkedSpan>& spans, double position);

}  // namespace ox
