/*
 * Tests for marked spans: buildMarkedSpans merges a PlayerState's open IN/OUT pair and its stored
 * ranges into one list sorted by IN, with each end as a fraction of the take's length. The other
 * functions read that list to find the span to play from or the one holding a position, to pick
 * the step at a span boundary, and to make the state after another span is selected. The player
 * helper gives a disk-mode state whose timecodes the expected numbers read at 25 frames per
 * second.
 */
#include "playback/marked_spans.h"

#include <gtest/gtest.h>

namespace ox {
namespace {

PlayerState player(std::optional<std::string> in, std::optional<std::string> out, std::vector<MarkerPair> ranges,
                   double duration = 10) {
  PlayerState p;
  p.mode = ViewSourceMode::disk;
  p.durationSeconds = duration;
  p.inPoint = std::move(in);
  p.outPoint = std::move(out);
  p.markedRanges = std::move(ranges);
  return p;
}

TEST(MarkedSpans, BuildsSortedListWithOpenPair) {
  // 10 s take = 250 frames.
  const auto p = player("00:00:05:00", "00:00:07:00",
                        {{"00:00:08:00", "00:00:09:00"}, {"00:00:01:00", "00:00:02:00"}, {"bad", "00:00:03:00"},
                         {"00:00:05:00", "00:00:06:00"}, {"00:00:09:00", "00:00:20:00"}});
  // The range with the unreadable IN "bad" is left out; the 9-20 s range runs past the 10 s take,
  // so its end fraction is clamped to 1.0 while its OUT text stays as given.
  const auto spans = buildMarkedSpans(p);
  const std::vector<MarkedSpan> expected = {
      {"00:00:01:00", "00:00:02:00", 0.1, 0.2, false},
      {"00:00:05:00", "00:00:06:00", 0.5, 0.6, false},  // same IN as the open pair: listed first
      {"00:00:05:00", "00:00:07:00", 0.5, 0.7, true},
      {"00:00:08:00", "00:00:09:00", 0.8, 0.9, false},
      {"00:00:09:00", "00:00:20:00", 0.9, 1.0, false},  // clamped
  };
  EXPECT_EQ(spans, expected);
}

TEST(MarkedSpans, OpenPairDefaultsAndNoLength) {
  // A missing IN stands for 0.0 and a missing OUT for 1.0, with their text left empty; with
  // neither there is no open pair, so no ranges means an empty list.
  EXPECT_EQ(buildMarkedSpans(player(std::nullopt, "00:00:04:00", {})),
            (std::vector<MarkedSpan>{{std::nullopt, "00:00:04:00", 0.0, 0.4, true}}));
  EXPECT_EQ(buildMarkedSpans(player("00:00:04:00", std::nullopt, {})),
            (std::vector<MarkedSpan>{{"00:00:04:00", std::nullopt, 0.4, 1.0, true}}));
  EXPECT_TRUE(buildMarkedSpans(player(std::nullopt, std::nullopt, {})).empty());
  // Length 0: ranges left out, the open pair spans everything.
  EXPECT_EQ(buildMarkedSpans(player("00:00:04:00", "00:00:05:00", {{"00:00:01:00", "00:00:02:00"}}, 0)),
            (std::vector<MarkedSpan>{{"00:00:04:00", "00:00:05:00", 0.0, 1.0, true}}));
}

TEST(MarkedSpans, SelectTradesPlacesWithOpenPair) {
  auto p = player("00:00:05:00", std::nullopt, {{"00:00:01:00", "00:00:02:00"}, {"00:00:08:00", "00:00:09:00"}});
  p.playbackProgress = 0.33;
  p.playbackState = PlaybackState::reverse;
  // Spans: [1-2], [5-end] current, [8-9].
  const auto next = playerWithSpanSelected(p, 2);
  ASSERT_TRUE(next);
  // The chosen range becomes the open pair and leaves markedRanges; the old open pair is stored as
  // a range, its missing OUT written as the full length, 250 frames or 00:00:10:00.
  EXPECT_EQ(next->inPoint, "00:00:08:00");
  EXPECT_EQ(next->outPoint, "00:00:09:00");
  EXPECT_EQ(next->markedRanges,
            (std::vector<MarkerPair>{{"00:00:01:00", "00:00:02:00"}, {"00:00:05:00", "00:00:10:00"}}));
  // Only the marks change: play progress and the reverse state carry over.
  EXPECT_EQ(next->playbackProgress, 0.33);
  EXPECT_EQ(next->playbackState, PlaybackState::reverse);

  EXPECT_FALSE(playerWithSpanSelected(p, 1));  // already current
  EXPECT_FALSE(playerWithSpanSelected(p, 3));  // outside

  // An open pair with only an OUT goes back with IN 00:00:00:00; the full
  // length rounds halves away from zero (10.02 s = 250.5 frames -> 251).
  auto q = player(std::nullopt, "00:00:04:00", {{"00:00:06:00", "00:00:07:00"}}, 10.02);
  // q's spans are the open pair 0-4 s at index 0 and the 6-7 s range at index 1.
  const auto r = playerWithSpanSelected(q, 1);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->markedRanges, (std::vector<MarkerPair>{{"00:00:00:00", "00:00:04:00"}}));
  auto s = player("00:00:01:00", std::nullopt, {{"00:00:06:00", "00:00:07:00"}}, 10.02);
  // 251 frames at 25 per second are 10 s and 1 frame, hence 00:00:10:01.
  EXPECT_EQ(playerWithSpanSelected(s, 1)->markedRanges, (std::vector<MarkerPair>{{"00:00:01:00", "00:00:10:01"}}));
}

TEST(MarkedSpans, BoundaryStep) {
  // Three spans, the middle one current.
  const auto three = buildMarkedSpans(
      player("00:00:04:00", "00:00:05:00", {{"00:00:01:00", "00:00:02:00"}, {"00:00:07:00", "00:00:08:00"}}));
  // In first the open pair is the earliest span, in last the latest; onlyRanges has no current
  // span and single has only the open pair.
  const auto first = buildMarkedSpans(player("00:00:01:00", "00:00:02:00", {{"00:00:07:00", "00:00:08:00"}}));
  const auto last = buildMarkedSpans(player("00:00:07:00", "00:00:08:00", {{"00:00:01:00", "00:00:02:00"}}));
  const auto onlyRanges = buildMarkedSpans(player(std::nullopt, std::nullopt, {{"00:00:01:00", "00:00:02:00"},
                                                                                {"00:00:07:00", "00:00:08:00"}}));
  const auto single = buildMarkedSpans(player("00:00:04:00", "00:00:05:00", {}));
  using M = RangePlayMode;
  struct Case {
    const char* name;
    const std::vector<MarkedSpan>& spans;
    M mode;
    bool loop, atEnd;
    // select is the span to make current and position the fraction to jump to; forward steps land
    // on an IN and reverse ones on an OUT, as all forward from the 4-5 s pair lands on 0.7, the
    // 7-8 s range's IN.
    std::optional<std::size_t> select;
    std::optional<double> position;
  } cases[] = {
      {"all forward to next", three, M::all, false, true, 2, 0.7},
      {"all reverse to previous", three, M::all, false, false, 0, 0.2},
      {"all forward past last, no loop", last, M::all, false, true, std::nullopt, std::nullopt},
      {"all forward past last, loop", last, M::all, true, true, 0, 0.1},
      {"all reverse past first, no loop", first, M::all, false, false, std::nullopt, std::nullopt},
      {"all reverse past first, loop", first, M::all, true, false, 1, 0.8},
      {"one, loop wraps in pair", three, M::one, true, true, std::nullopt, 0.4},
      {"one, loop wraps in pair reverse", three, M::one, true, false, std::nullopt, 0.5},
      {"one, no loop stops", three, M::one, false, true, std::nullopt, std::nullopt},
      {"no current span, loop", onlyRanges, M::all, true, true, std::nullopt, 0.0},
      {"no current span, loop reverse", onlyRanges, M::all, true, false, std::nullopt, 1.0},
      {"single span, loop", single, M::all, true, true, std::nullopt, 0.4},
      {"single span, no loop", single, M::all, false, false, std::nullopt, std::nullopt},
  };
  // With no current span a loop goes to the take's own ends, 0.0 forward and 1.0 in reverse,
  // selecting nothing.
  for (const auto& c : cases) {
    const auto step = spanBoundaryStep(c.spans, c.mode, c.loop, c.atEnd);
    EXPECT_EQ(step.selectIndex, c.select) << c.name;
    EXPECT_EQ(step.position, c.position) << c.name;
  }
}

TEST(MarkedSpans, ReverseNeverTradesPlacesWithASpanOfTheSameIn) {
  // Ranges 1-2 s and 5-6 s; open pair 5-5.5 s sorts after the 5-6 s range.
  auto p = player("00:00:05:00", "00:00:05:12", {{"00:00:01:00", "00:00:02:00"}, {"00:00:05:00", "00:00:06:00"}});
  // The step lands on 0.2, the OUT of the 1-2 s range, passing over the range that shares the
  // pair's IN.
  auto step = spanBoundaryStep(buildMarkedSpans(p), RangePlayMode::all, false, false);
  EXPECT_EQ(step.selectIndex, 0u);  // the 1-2 s range, not the 5-6 s one
  EXPECT_EQ(step.position, 0.2);
  // Only spans with the same IN before it: like the first span.
  auto q = player("00:00:05:00", "00:00:05:12", {{"00:00:05:00", "00:00:06:00"}});
  EXPECT_EQ(spanBoundaryStep(buildMarkedSpans(q), RangePlayMode::all, false, false).position, std::nullopt);
  const auto wrap = spanBoundaryStep(buildMarkedSpans(q), RangePlayMode::all, true, false);
  EXPECT_EQ(wrap.selectIndex, 1u);  // the last span is the open pair itself: it wraps inside it
  // 12 frames at 25 per second is 0.048, so the wrap lands on the open pair's own OUT, 0.548.
  EXPECT_EQ(wrap.position, 0.5 + 12.0 / 250);
  // Forward is unchanged: from the open pair on to the next span.
  auto r = player("00:00:05:00", "00:00:05:12", {{"00:00:05:00", "00:00:06:00"}, {"00:00:08:00", "00:00:09:00"}});
  EXPECT_EQ(spanBoundaryStep(buildMarkedSpans(r), RangePlayMode::all, false, true).selectIndex, 2u);
}

TEST(MarkedSpans, SpanToPlayFromAndContaining) {
  const auto spans = buildMarkedSpans(
      player("00:00:04:00", "00:00:05:00", {{"00:00:01:00", "00:00:02:00"}, {"00:00:07:00", "00:00:08:00"}}));
  // spanToPlayFrom picks the span holding or after a position: at a span's OUT, or less than
  // 0.0001 before it, the next one counts, so 0.2 gives 1 while 0.19 gives 0; past the last span
  // it wraps to 0.
  EXPECT_EQ(spanToPlayFrom(spans, 0.0), 0u);
  EXPECT_EQ(spanToPlayFrom(spans, 0.2), 1u);          // at the upper end of the first
  EXPECT_EQ(spanToPlayFrom(spans, 0.2 - 0.00005), 1u);  // less than 0.0001 before it
  EXPECT_EQ(spanToPlayFrom(spans, 0.19), 0u);
  EXPECT_EQ(spanToPlayFrom(spans, 0.95), 0u);  // past all spans
  // Both ends count as inside: 0.4 is the middle span's IN and 0.8 the last span's OUT, while 0.3
  // falls between spans.
  EXPECT_EQ(spanIndexContaining(spans, 0.4), 1u);
  EXPECT_EQ(spanIndexContaining(spans, 0.8), 2u);
  EXPECT_EQ(spanIndexContaining(spans, 0.3), std::nullopt);
}

}  // namespace
}  // namespace ox
