/*
 * Tests the edit room's playback of takes on a timeline, driven by the fixture's clock, which
 * fires pending timers as it advances. Takes without a media file play on a timer kept in the edit
 * state; in a 10 s take, each 0.04 s tick moves progress by 1/250. Takes with a file never get
 * such a timer. Further cases check what each loop mode does at a take's start or end, how
 * sequence playback passes over fileless takes, and how trim fractions and marks are clamped and
 * stored without a save.
 */
#include <cmath>

#include "app/edit_room_operations.h"
#include "app/edit_state.h"
#include "app/library_state.h"
#include "playback_fixture.h"

namespace ox::test {
namespace {

// ids holds the timeline's take IDs in the order they were loaded, so each test names a take by
// its index.
class EditPlayback : public PlaybackFixture {
 protected:
  // Timeline of the given takes (true: with a media file), the first focused.
  void timeline(std::vector<bool> files) {
    // Each take is named "e0", "e1", … and loaded onto the timeline in turn, so ids[i] is the take
    // at timeline index i.
    for (std::size_t i = 0; i < files.size(); ++i) {
      ids.push_back(addTake(files[i], "e" + std::to_string(i)).id);
      s().editRoom().loadTakeOntoTimeline(ids.back());
    }
    // The list must not be empty, since the first ID is taken for focus.
    s().edit().setEditFocusedClipID(ids.front());
  }
  EditPlaybackState at(std::size_t i) { return s().editRoom().editPlaybackState(ids[i]); }
  // True while the edit state keeps a playback timer for that take.
  bool timer(std::size_t i) { return s().edit().editPlaybackTimers().contains(ids[i]); }
  std::vector<Uuid> ids;
};

TEST_F(EditPlayback, PlaceholderTakeRunsOnItsTimer) {
  timeline({false});
  s().editRoom().setEditPlayback(PlaybackState::playing);
  ASSERT_TRUE(timer(0));
  clock.advance(0.04);
  EXPECT_NEAR(at(0).playbackProgress, 0.004, 1e-12);  // 1/250 of a 10 s take
  clock.advance(9.92);                                  // 249 ticks in all
  EXPECT_EQ(at(0).playbackState, PlaybackState::playing);
  clock.advance(0.04);  // the 250th tick reaches the end
  // At the end the take pauses at exactly 1.0 and its timer is dropped.
  EXPECT_EQ(at(0).playbackState, PlaybackState::paused);
  EXPECT_EQ(at(0).playbackProgress, 1.0);
  EXPECT_FALSE(timer(0));
}

TEST_F(EditPlayback, APauseStoredWithoutRearmingStopsTheTimer) {
  timeline({false});
  s().editRoom().setEditPlayback(PlaybackState::playing);
  clock.advance(0.4);
  s().editRoom().setEditPlaybackState({PlaybackState::paused, 0.5, 10}, ids[0]);  // a scrub
  clock.advance(0.4);
  // The second 0.4 s moves nothing: the stored pause removed the timer and left no call pending on
  // the clock.
  EXPECT_EQ(at(0).playbackProgress, 0.5);
  EXPECT_FALSE(timer(0));
  EXPECT_EQ(clock.pendingCount(), 0);
}

TEST_F(EditPlayback, TakesWithAFileNeverGetATimer) {
  timeline({true});
  // Neither forward nor reverse play arms a timer for a take with a file.
  for (auto st : {PlaybackState::playing, PlaybackState::reverse}) {
    s().editRoom().setEditPlayback(st);
    EXPECT_FALSE(timer(0));
  }
}

TEST_F(EditPlayback, ZeroDurationReachesItsBoundaryOnTheFirstTick) {
  timeline({false});
  // A stored duration of 0; the first tick must land on 1.0, and the isfinite check catches a NaN
  // or infinite progress.
  s().editRoom().setEditPlaybackState({PlaybackState::paused, 0, 0}, ids[0]);
  s().editRoom().setEditPlayback(PlaybackState::playing);
  clock.advance(0.04);
  EXPECT_EQ(at(0).playbackState, PlaybackState::paused);
  EXPECT_EQ(at(0).playbackProgress, 1.0);
  EXPECT_TRUE(std::isfinite(at(0).playbackProgress));
}

TEST_F(EditPlayback, BoundariesByLoopMode) {
  struct Case {
    EditLoopMode mode;
    bool atEnd;
    PlaybackState state;
    double position;
    bool nextStarts;
  } cases[] = {
      {EditLoopMode::off, true, PlaybackState::paused, 0.8, true},
      {EditLoopMode::oneTake, true, PlaybackState::playing, 0.2, false},
      {EditLoopMode::sequence, true, PlaybackState::paused, 0.8, true},
      {EditLoopMode::off, false, PlaybackState::paused, 0.2, false},
      {EditLoopMode::oneTake, false, PlaybackState::paused, 0.2, false},
      {EditLoopMode::sequence, false, PlaybackState::paused, 0.2, false},
  };
  // Take 0 is trimmed to 0.2–0.8 and take 1 has IN 0.3. With loop off or sequence, take 0 pauses
  // at its OUT 0.8 at the end, and take 1 starts at 0.3 with focus moved to it. With oneTake, it
  // plays on from its IN 0.2. At the start, every mode pauses at IN 0.2.
  timeline({true, true});
  s().editRoom().setEditInFraction(0.2, ids[0]);
  s().editRoom().setEditOutFraction(0.8, ids[0]);
  s().editRoom().setEditInFraction(0.3, ids[1]);
  // Focus and both takes' states are reset so that no case carries over into the next.
  for (const auto& c : cases) {
    s().edit().setEditLoopMode(c.mode);
    s().edit().setEditFocusedClipID(ids[0]);
    s().editRoom().setEditPlaybackState({PlaybackState::playing, 0.5, 10}, ids[0]);
    s().editRoom().setEditPlaybackState({PlaybackState::paused, 0, 10}, ids[1]);
    s().editRoom().handleEditPlaybackBoundary(ids[0], c.atEnd);
    EXPECT_EQ(at(0).playbackState, c.state) << int(c.mode) << c.atEnd;
    EXPECT_EQ(at(0).playbackProgress, c.position) << int(c.mode) << c.atEnd;
    EXPECT_EQ(at(1).playbackState == PlaybackState::playing, c.nextStarts) << int(c.mode) << c.atEnd;
    EXPECT_EQ(s().edit().editFocusedClipID(), c.nextStarts ? ids[1] : ids[0]) << int(c.mode) << c.atEnd;
    if (c.nextStarts) {
      EXPECT_EQ(at(1).playbackProgress, 0.3);
    }
  }
}

TEST_F(EditPlayback, SequencePlaybackPassesOverPlaceholders) {
  timeline({false, true, false});
  // The placeholder at index 0 is passed over, so the next playable take after index 0 is index 1.
  ASSERT_EQ(s().editRoom().nextPlayableTakeIndex(0), 1u);
  s().editRoom().startSequencePlayback(1);
  EXPECT_EQ(s().edit().editFocusedClipID(), ids[1]);
  EXPECT_EQ(at(1).playbackState, PlaybackState::playing);

  s().editRoom().handleEditPlaybackBoundary(ids[1], true);  // loop off: nothing follows
  EXPECT_EQ(at(1).playbackState, PlaybackState::paused);
  EXPECT_EQ(at(1).playbackProgress, 1.0);
  EXPECT_EQ(s().edit().editFocusedClipID(), ids[1]);
  EXPECT_EQ(at(2).playbackState, PlaybackState::paused);

  s().edit().setEditLoopMode(EditLoopMode::sequence);  // the only playable take again
  s().editRoom().handleEditPlaybackBoundary(ids[1], true);
  EXPECT_EQ(at(1).playbackState, PlaybackState::playing);
  EXPECT_EQ(at(1).playbackProgress, 0.0);
}

TEST_F(EditPlayback, SequenceLoopWrapsToTheFirstPlayableTake) {
  timeline({true, true, true});
  s().edit().setEditLoopMode(EditLoopMode::sequence);
  // Playback starts on the last take; at its end, sequence loop wraps to index 0 and pauses take
  // 2.
  s().editRoom().startSequencePlayback(2);
  s().editRoom().handleEditPlaybackBoundary(ids[2], true);
  EXPECT_EQ(s().edit().editFocusedClipID(), ids[0]);
  EXPECT_EQ(at(0).playbackState, PlaybackState::playing);
  EXPECT_EQ(at(2).playbackState, PlaybackState::paused);
}

TEST_F(EditPlayback, OnlyPlaceholdersMeansNothingToPlay) {
  timeline({false, false});
  EXPECT_EQ(s().editRoom().nextPlayableTakeIndex(0), std::nullopt);
}

TEST_F(EditPlayback, TrimHandlesAndMarks) {
  timeline({false});
  const Uuid id = ids[0];
  struct Case {
    // A member pointer lets one table drive both setters.
    void (EditRoomOperations::*set)(double, const Uuid&);
    double x;
    std::optional<double> in, out;  // before
    std::optional<double> in2, out2;  // after
  } cases[] = {
      {&EditRoomOperations::setEditInFraction, 1.5, std::nullopt, std::nullopt, 0.98, std::nullopt},
      {&EditRoomOperations::setEditInFraction, 1.5, std::nullopt, 0.5, 0.48, 0.5},
      {&EditRoomOperations::setEditInFraction, -1, std::nullopt, std::nullopt, 0.0, std::nullopt},
      {&EditRoomOperations::setEditOutFraction, 0, std::nullopt, std::nullopt, std::nullopt, 0.02},
      {&EditRoomOperations::setEditOutFraction, 0.3, 0.6, std::nullopt, 0.6, 0.62},
      {&EditRoomOperations::setEditOutFraction, 2, std::nullopt, std::nullopt, std::nullopt, 1.0},
  };
  // Before each call, the stored fractions are reset to the case's values. IN 1.5 with no OUT is
  // clamped to 0.98, and with OUT 0.5 it becomes 0.48. OUT 0.3 with IN 0.6 becomes 0.62, and OUT 0
  // becomes 0.02.
  for (const auto& c : cases) {
    auto list = s().library().clips();
    list[0].editInFraction = c.in;
    list[0].editOutFraction = c.out;
    s().library().setClips(list);
    (s().editRoom().*c.set)(c.x, id);
    EXPECT_EQ(stored(id)->editInFraction, c.in2) << c.x;
    EXPECT_EQ(stored(id)->editOutFraction, c.out2) << c.x;
  }

  // Marks at the current position, unchecked against each other.
  s().editRoom().editClearIn();
  s().editRoom().editClearOut();
  s().editRoom().setEditPlaybackState({PlaybackState::paused, 0.3, 10}, id);
  // OUT is marked at 0.3 and then IN at 0.5, which leaves IN after OUT.
  s().editRoom().editMarkOut();
  s().editRoom().setEditPlaybackState({PlaybackState::paused, 0.5, 10}, id);
  s().editRoom().editMarkIn();
  EXPECT_EQ(stored(id)->editInFraction, 0.5);
  EXPECT_EQ(stored(id)->editOutFraction, 0.3);
  // IN after OUT: the OUT test comes first, so play ends at once.
  s().editRoom().setEditPlayback(PlaybackState::playing);
  clock.advance(0.04);
  EXPECT_EQ(s().editRoom().editPlaybackState(id).playbackState, PlaybackState::paused);
  EXPECT_EQ(s().editRoom().editPlaybackState(id).playbackProgress, 0.3);
  EXPECT_EQ(saves, 0);  // none of these save

  // With no focused take, marking IN changes nothing stored.
  s().edit().setEditFocusedClipID(std::nullopt);
  s().editRoom().editMarkIn();
  EXPECT_EQ(stored(id)->editInFraction, 0.5);
  s().edit().setEditLoopMode(EditLoopMode::off);
  // Three cycles starting from off bring the mode back to off.
  for (int i = 0; i < 3; ++i) s().editRoom().cycleEditLoopMode();
  EXPECT_EQ(s().edit().editLoopMode(), EditLoopMode::off);
}

}  // namespace
}  // namespace ox::test
