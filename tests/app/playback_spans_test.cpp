/*
 * Checks how playback control treats the spans of a disk view: the open IN/OUT pair together with
 * the player's marked ranges, taken in time order. The fixture loads a 10 s take into input 1 at
 * 45 % and sets three spans. Each test drives playback control and reads the player state back
 * through small accessors that fetch a fresh copy on every call. The tests cover selecting a span,
 * which swaps it with the open pair and saves the take, stepping and jumping to neighbouring
 * spans, and where play or reverse places the position.
 */
#include "app/inputs_state.h"
#include "app/playback_control.h"
#include "app/players_state.h"
#include "playback_fixture.h"

namespace ox::test {
namespace {

using I = InputSource;

class PlaybackSpans : public PlaybackFixture {
 protected:
  // Input 1 shows a 10 s take: ranges 1-2 s and 7-8 s, open pair 4-5 s.
  void SetUp() override {
    PlaybackFixture::SetUp();
    take = addTake(false);
    // The take is 10 s long and sits at progress 0.45, so a fraction f stands for f × 10 s; for
    // example 0.7 is the 7 s IN below.
    load(I::input1, take, 10, 0.45);
    edit(I::input1, [](PlayerState& p) {
      p.inPoint = "00:00:04:00";
      p.outPoint = "00:00:05:00";
      // The ranges are given out of time order; after a selection they come back sorted, as the
      // first test checks.
      p.markedRanges = {{"00:00:07:00", "00:00:08:00"}, {"00:00:01:00", "00:00:02:00"}};
    });
  }
  std::optional<std::string> in(I input = I::input1) { return s().players().playerState(input).inPoint; }
  double position(I input = I::input1) { return s().players().playerState(input).playbackProgress; }
  PlaybackState playback(I input = I::input1) { return s().players().playerState(input).playbackState; }
  Clip take;
};

TEST_F(PlaybackSpans, SelectSpanWritesBackAndSavesForTheActiveInput) {
  saves = 0;
  // Spans are indexed in time order: 0 is 1–2 s, 1 is the open 4–5 s pair and 2 is 7–8 s.
  // Selecting the open pair, or an index past the end, changes nothing and saves nothing.
  s().playback().selectSpan(1, I::input1);  // the open pair itself
  s().playback().selectSpan(3, I::input1);  // outside
  EXPECT_EQ(saves, 0);
  // Index 2 makes 7–8 s the open pair and puts 4–5 s back into the ranges. The position stays at
  // 0.45, and the take store receives the new marks in a single save.
  s().playback().selectSpan(2, I::input1);
  const PlayerState p = s().players().playerState(I::input1);
  EXPECT_EQ(p.inPoint, "00:00:07:00");
  EXPECT_EQ(p.outPoint, "00:00:08:00");
  EXPECT_EQ(p.markedRanges, (std::vector<MarkerPair>{{"00:00:01:00", "00:00:02:00"}, {"00:00:04:00", "00:00:05:00"}}));
  EXPECT_EQ(p.playbackProgress, 0.45);
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(stored(take.id)->inPoint, "00:00:07:00");
  EXPECT_EQ(stored(take.id)->markedRanges, p.markedRanges);

  // The other input's player changes; its take and the project do not.
  s().inputs().setActiveInput(I::input2);
  // 0.15 of 10 s is 1.5 s, which lies inside the 1–2 s span, so that span becomes the open pair.
  // Input 1 is no longer active, so the stored take and the save count stay as they were.
  s().playback().selectSpanContaining(0.15, I::input1);
  EXPECT_EQ(in(), "00:00:01:00");
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(stored(take.id)->inPoint, "00:00:07:00");
  s().playback().selectSpanContaining(0.95, I::input1);  // in no span
  EXPECT_EQ(in(), "00:00:01:00");
}

TEST_F(PlaybackSpans, NextPlaybackStepSelectsTheNeighbour) {
  // Going forward from the open 4–5 s pair, the neighbour is 7–8 s; the returned value is its IN
  // as a fraction, 0.7.
  EXPECT_EQ(s().playback().nextPlaybackStep(I::input1, true), 0.7);
  EXPECT_EQ(in(), "00:00:07:00");
  EXPECT_EQ(s().playback().nextPlaybackStep(I::input1, true), std::nullopt);  // last span, no loop
  EXPECT_EQ(in(), "00:00:07:00");
  edit(I::input1, [](PlayerState& p) { p.loopEnabled = true; });
  EXPECT_EQ(s().playback().nextPlaybackStep(I::input1, true), 0.1);  // wraps to the first
  EXPECT_EQ(in(), "00:00:01:00");
  // Reverse returns the fraction of the span's OUT, 8 s, because reverse play starts from there.
  EXPECT_EQ(s().playback().nextPlaybackStep(I::input1, false), 0.8);  // reverse wraps to the last
  EXPECT_EQ(in(), "00:00:07:00");
  s().players().setRangePlayMode(RangePlayMode::one);
  // With range play one, only the open pair is played, so stepping forward wraps back to its own
  // IN.
  EXPECT_EQ(s().playback().nextPlaybackStep(I::input1, true), 0.7);  // wraps inside the pair
  EXPECT_EQ(in(), "00:00:07:00");
}

TEST_F(PlaybackSpans, Jumps) {
  // From the open 4–5 s pair, the previous span is 1–2 s, and the jump starts playing from its IN.
  s().playback().jumpToPreviousSpan();
  EXPECT_EQ(in(), "00:00:01:00");
  EXPECT_DOUBLE_EQ(position(), 0.1);
  EXPECT_EQ(playback(), PlaybackState::playing);
  s().playback().jumpToPreviousSpan();  // first span: restarts it
  EXPECT_EQ(in(), "00:00:01:00");
  EXPECT_DOUBLE_EQ(position(), 0.1);
  s().playback().jumpToNextSpan();
  EXPECT_EQ(in(), "00:00:04:00");
  EXPECT_DOUBLE_EQ(position(), 0.4);
  EXPECT_EQ(playback(), PlaybackState::playing);
  s().playback().jumpToNextSpan();
  s().playback().jumpToNextSpan();  // last span: park at its OUT and pause
  EXPECT_EQ(in(), "00:00:07:00");
  EXPECT_DOUBLE_EQ(position(), 0.8);
  EXPECT_EQ(playback(), PlaybackState::paused);
  EXPECT_TRUE(s().players().playbackTimers().empty());

  // Nothing on a live view or a disk view without a take.
  s().inputs().setActiveInput(I::input2);
  s().playback().jumpToNextSpan();
  EXPECT_EQ(playback(I::input2), PlaybackState::paused);
  // Switching to disk mode without loading a take still leaves nothing to jump to.
  edit(I::input2, [](PlayerState& p) { p.mode = ViewSourceMode::disk; });
  s().playback().jumpToPreviousSpan();
  EXPECT_EQ(playback(I::input2), PlaybackState::paused);
}

TEST_F(PlaybackSpans, PlayAndReverseJumpToMarks) {
  // Each case resets input 1 to paused at from with the given marks, sets the range play mode,
  // then applies state and checks the resulting position and IN.
  struct Case {
    const char* name;
    PlaybackState state;
    std::optional<std::string> in, out;
    std::vector<MarkerPair> ranges;
    double from;
    RangePlayMode mode;
    double position;
    std::optional<std::string> inAfter;
  } cases[] = {
      {"play jumps back to IN", PlaybackState::playing, "00:00:02:00", std::nullopt, {}, 0.5, RangePlayMode::all, 0.2,
       "00:00:02:00"},
      {"play without IN continues", PlaybackState::playing, std::nullopt, "00:00:08:00", {}, 0.5, RangePlayMode::all,
       0.5, std::nullopt},
      {"reverse from OUT", PlaybackState::reverse, std::nullopt, "00:00:08:00", {}, 0.5, RangePlayMode::all, 0.8,
       std::nullopt},
      {"reverse without OUT from the end", PlaybackState::reverse, "00:00:02:00", std::nullopt, {}, 0.5,
       RangePlayMode::all, 1.0, "00:00:02:00"},
      {"pause stays", PlaybackState::paused, "00:00:02:00", "00:00:08:00", {}, 0.5, RangePlayMode::all, 0.5,
       "00:00:02:00"},
      {"at the upper end of the first span starts the second", PlaybackState::playing, "00:00:04:00", "00:00:05:00",
       {{"00:00:01:00", "00:00:02:00"}, {"00:00:07:00", "00:00:08:00"}}, 0.2 - 0.00005, RangePlayMode::all, 0.4,
       "00:00:04:00"},
      {"inside the first span plays it", PlaybackState::playing, "00:00:04:00", "00:00:05:00",
       {{"00:00:01:00", "00:00:02:00"}, {"00:00:07:00", "00:00:08:00"}}, 0.15, RangePlayMode::all, 0.1,
       "00:00:01:00"},
      {"past all spans starts the first", PlaybackState::playing, "00:00:04:00", "00:00:05:00",
       {{"00:00:01:00", "00:00:02:00"}, {"00:00:07:00", "00:00:08:00"}}, 0.9, RangePlayMode::all, 0.1, "00:00:01:00"},
      {"range play One keeps the pair", PlaybackState::playing, "00:00:04:00", "00:00:05:00",
       {{"00:00:01:00", "00:00:02:00"}}, 0.9, RangePlayMode::one, 0.4, "00:00:04:00"},
      {"one span: play from its IN", PlaybackState::playing, "00:00:04:00", "00:00:05:00", {}, 0.9, RangePlayMode::all,
       0.4, "00:00:04:00"},
  };
  // In the upper-end case, 0.2 - 0.00005 is 1.9995 s, less than a frame before the 2 s OUT. It
  // therefore counts as the end of the first span, and play starts the next one, the open pair at
  // 4 s.
  for (const auto& c : cases) {
    s().players().setRangePlayMode(c.mode);
    edit(I::input1, [&](PlayerState& p) {
      p.inPoint = c.in;
      p.outPoint = c.out;
      p.markedRanges = c.ranges;
      p.playbackProgress = c.from;
      p.playbackState = PlaybackState::paused;
    });
    s().playback().setPlayback(c.state);
    EXPECT_DOUBLE_EQ(position(), c.position) << c.name;
    EXPECT_EQ(in(), c.inAfter) << c.name;
    EXPECT_EQ(playback(), c.state) << c.name;
    EXPECT_EQ(playback(I::input2), PlaybackState::paused) << c.name;  // not linked
  }
}

TEST_F(PlaybackSpans, WithoutJumpToMarksOnlyTheStateChanges) {
  for (auto state : {PlaybackState::playing, PlaybackState::reverse}) {
    // The third argument turns off jumping to marks, so play and reverse keep the 0.45 position
    // even though the IN sits at 4 s.
    s().playback().setPlayback(state, I::input1, false);
    EXPECT_EQ(position(), 0.45);
    EXPECT_EQ(in(), "00:00:04:00");
    EXPECT_EQ(playback(), state);
  }
}

}  // namespace
}  // namespace ox::test
