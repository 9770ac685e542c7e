/*
 * Builds the timeline's spans from a player's readable marked ranges and its open IN/OUT pair,
 * with each end as a fraction of the take, sorted by lower end. The other functions work on that
 * list by index: they find the open span, turn another span into the open pair, and decide where
 * range play goes at a span boundary. Each call rebuilds or reads the list, so an index is only
 * valid for spans built from the same player.
 */
#include "playback/marked_spans.h"

#include <algorithm>

#include "playback/timecode.h"

namespace ox {

std::vector<MarkedSpan> buildMarkedSpans(const PlayerState& player) {
  std::vector<MarkedSpan> spans;
  const double frames = player.durationSeconds * kPlaybackFPS;
  for (const MarkerPair& pair : player.markedRanges) {
    const auto in = frameCountFromTimecode(pair.inPoint);
    // `!(frames > 0)` also rejects a NaN duration, so a take without a usable length yields only
    // the open pair.
    if (!in || !(frames > 0)) continue;
    const auto out = frameCountFromTimecode(pair.outPoint);
    if (!out) continue;
    // For example, IN frame 50 of 200 frames gives lower 0.25.
    spans.push_back({pair.inPoint, pair.outPoint, clampFraction(static_cast<double>(*in) / frames),
                     clampFraction(static_cast<double>(*out) / frames), false});
  }
  if (player.inPoint || player.outPoint) {
    spans.push_back({player.inPoint, player.outPoint, inFraction(player), outFraction(player), true});
  }
  // The stable sort keeps ties in push order, so ranges stay in list order before the open pair.
  std::stable_sort(spans.begin(), spans.end(),
                   [](const MarkedSpan& a, const MarkedSpan& b) { return a.lower < b.lower; });
  return spans;
}

std::optional<std::size_t> currentSpanIndex(const std::vector<MarkedSpan>& spans) {
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (spans[i].isCurrent) return i;
  }
  return std::nullopt;
}

std::optional<PlayerState> playerWithSpanSelected(const PlayerState& player, std::size_t index) {
  const auto spans = buildMarkedSpans(player);
  if (index >= spans.size() || spans[index].isCurrent) return std::nullopt;
  // A range written back without an IN starts at zero, and one without an OUT runs to the take's
  // rounded frame count.
  const std::string fullLength = timecodeFromFrames(roundHalfAway(player.durationSeconds * kPlaybackFPS));
  std::vector<MarkerPair> ranges;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (i == index) continue;
    ranges.push_back({spans[i].inPoint.value_or("00:00:00:00"), spans[i].outPoint.value_or(fullLength)});
  }
  PlayerState next = player;
  next.markedRanges = std::move(ranges);
  next.inPoint = spans[index].inPoint;
  next.outPoint = spans[index].outPoint;
  return next;
}

std::optional<std::size_t> spanIndexContaining(const std::vector<MarkedSpan>& spans, double position) {
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (spans[i].lower <= position && position <= spans[i].upper) return i;
  }
  return std::nullopt;
}

SpanBoundaryStep spanBoundaryStep(const std::vector<MarkedSpan>& spans, RangePlayMode mode, bool loop, bool atEnd) {
  const auto k = currentSpanIndex(spans);
  // Stepping to another span needs at least two spans and an open pair; otherwise play can only
  // loop the open span or the whole take.
  if (mode == RangePlayMode::all && spans.size() >= 2 && k) {
    std::ptrdiff_t target = static_cast<std::ptrdiff_t>(*k) + 1;
    if (!atEnd) {
      // A range with the same IN sorts before the open pair, and once chosen
      // the old pair sorts before it again: reverse would trade the two
      // forever. Go back to a span that starts earlier.
      target = static_cast<std::ptrdiff_t>(*k) - 1;
      while (target >= 0 && !(spans[static_cast<std::size_t>(target)].lower < spans[*k].lower)) --target;
    }
    if (target < 0 || target >= static_cast<std::ptrdiff_t>(spans.size())) {
      if (!loop) return {};
      // When looping, forward play wraps to the first span and reverse play wraps to the last.
      target = atEnd ? 0 : static_cast<std::ptrdiff_t>(spans.size()) - 1;
    }
    const MarkedSpan& span = spans[static_cast<std::size_t>(target)];
    return {static_cast<std::size_t>(target), atEnd ? span.lower : span.upper};
  }
  if (!loop) return {};
  if (k) return {std::nullopt, atEnd ? spans[*k].lower : spans[*k].upper};
  return {std::nullopt, atEnd ? 0.0 : 1.0};
}

double inFraction(const PlayerState& player) {
  return markerFraction(player.inPoint, player.durationSeconds).value_or(0.0);
}

double outFraction(const PlayerState& player) {
  return markerFraction(player.outPoint, player.durationSeconds).value_or(1.0);
}

std::size_t spanToPlayFrom(const std::vector<MarkedSpan>& spans, double position) {
  for (std::size_t i = 0; i < spans.size(); ++i) {
    // The 0.0001 margin skips a span whose upper end lies within it: with upper 0.5, a position of
    // 0.49995 moves on to the next span.
    if (spans[i].upper > position + 0.0001) return i;
  }
  return 0;
}

}  // namespace ox
