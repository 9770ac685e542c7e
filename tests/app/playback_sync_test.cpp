/*
 * Checks how the transports of the two inputs work together. This covers when they count as
 * linked, and how play sync shortens the OUT of the input with the longer play time and later
 * restores it. It also covers the synced start of two media-file players, driven through
 * FakeFilePlayer and the fixture clock. A synced start asks each attached player to prepare at its
 * own position and rate, then collects their ready reports. Once all have reported, or 1.5 s have
 * passed, it starts every player at one shared host time 0.05 s later, and reports that belong to
 * a replaced start are ignored.
 */
#include "app/capture_management.h"
#include "app/inputs_state.h"
#include "app/playback_control.h"
#include "app/players_state.h"
#include "playback_fixture.h"

namespace ox::test {
namespace {

using I = InputSource;

class PlaybackSync : public PlaybackFixture {
 protected:
  // Returns a copy of the input's player state, so each call sees the latest edits.
  PlayerState p(I input) { return s().players().playerState(input); }
};

TEST_F(PlaybackSync, TransportLinking) {
  // The transport counts as linked when clip sync or play sync is on and there are two inputs;
  // with one input, neither sync links anything.
  struct Case {
    bool clipSync, playSync;
    int inputs;
    bool linked;
  } cases[] = {
      {false, false, 2, false}, {true, false, 2, true}, {false, true, 2, true},
      {true, true, 1, false},   {true, true, 2, true},
  };
  for (const auto& c : cases) {
    s().players().setClipSyncEnabled(c.clipSync);
    s().players().setPlaySyncEnabled(c.playSync);
    s().capture().setInputCount(c.inputs);
    EXPECT_EQ(s().playback().isTransportLinked(), c.linked) << c.clipSync << c.playSync << c.inputs;
  }
}

TEST_F(PlaybackSync, PlaySyncShortensTheLongerTakesOutAndPutsItBack) {
  const Clip a = addTake(false, "a");
  const Clip b = addTake(false, "b");
  s().players().setPlaySyncEnabled(true);
  load(I::input1, a, 10);
  // Input 1's 10 s take with its OUT at 4 s plays 4 s; input 2's 20 s take with its IN at 2 s
  // plays 18 s.
  edit(I::input1, [](PlayerState& q) { q.outPoint = "00:00:04:00"; });  // plays 4 s
  load(I::input2, b, 20);
  edit(I::input2, [](PlayerState& q) { q.inPoint = "00:00:02:00"; });  // plays 18 s
  EXPECT_EQ(s().playback().playTime(I::input1), 4.0);
  EXPECT_EQ(s().playback().playTime(I::input2), 18.0);

  // Play sync leaves the shorter input as it is and sets the longer input's OUT so that it plays
  // just as long: IN 2 s plus 4 s gives 6 s.
  auto result = s().playback().applyPlaySync();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (PlaySyncResult{I::input1, I::input2, "00:00:06:00"}));
  EXPECT_EQ(p(I::input2).outPoint, "00:00:06:00");
  // The OUT that was replaced, here none, is recorded per input, and ownOut reports that value
  // rather than the OUT play sync wrote.
  ASSERT_TRUE(s().playback().playSyncOriginalOuts.contains(I::input2));
  EXPECT_EQ(s().playback().playSyncOriginalOuts.at(I::input2).originalOut, std::nullopt);
  EXPECT_EQ(s().playback().ownOut(I::input2), std::nullopt);
  EXPECT_EQ(s().playback().playTime(I::input2), 18.0);  // measured to its own OUT

  // At 50 % input 2 plays 36 s and ends at 4 s.
  s().inputs().setActiveInput(I::input2);
  // At 50 %, the 4 s that input 1 plays cover only 2 s of input 2's material, so input 2's OUT
  // becomes 2 s + 2 s = 4 s. Its own play time doubles to 36 s.
  s().playback().setActiveSpeedSettings({true, SpeedUnit::percent, 50, 25});  // re-runs play sync
  EXPECT_EQ(p(I::input2).outPoint, "00:00:04:00");
  EXPECT_EQ(s().playback().playTime(I::input2), 36.0);

  // Turning play sync off puts back the OUT it replaced: none.
  s().players().setPlaySyncEnabled(false);
  s().playback().restorePlaySyncOuts();
  EXPECT_EQ(p(I::input2).outPoint, std::nullopt);
  EXPECT_TRUE(s().playback().playSyncOriginalOuts.empty());
  // With play sync off, applyPlaySync does nothing and returns no result.
  EXPECT_EQ(s().playback().applyPlaySync(), std::nullopt);
}

TEST_F(PlaybackSync, RestoreLeavesAMovedOutAlone) {
  const Clip a = addTake(false, "a");
  const Clip b = addTake(false, "b");
  const Clip other = addTake(false, "other");
  s().players().setPlaySyncEnabled(true);
  load(I::input1, a, 4);
  load(I::input2, b, 10);
  // Input 1 plays 4 s and input 2 plays 8 s up to its OUT, so play sync moves input 2's OUT to 4
  // s.
  edit(I::input2, [](PlayerState& q) { q.outPoint = "00:00:08:00"; });
  s().playback().applyPlaySync();
  EXPECT_EQ(p(I::input2).outPoint, "00:00:04:00");
  edit(I::input2, [](PlayerState& q) { q.outPoint = "00:00:05:00"; });  // the operator moved it
  // The OUT no longer holds the value play sync wrote, so restore keeps the operator's 5 s, but it
  // still drops the record.
  s().playback().restorePlaySyncOuts();
  EXPECT_EQ(p(I::input2).outPoint, "00:00:05:00");
  EXPECT_TRUE(s().playback().playSyncOriginalOuts.empty());

  s().playback().applyPlaySync();
  // Here the new take's OUT equals the 4 s that play sync wrote, yet restore leaves it alone,
  // because the record was made while take b was loaded.
  load(I::input2, other, 10);  // another take loaded
  edit(I::input2, [](PlayerState& q) { q.outPoint = "00:00:04:00"; });
  s().playback().restorePlaySyncOuts();
  EXPECT_EQ(p(I::input2).outPoint, "00:00:04:00");
}

TEST_F(PlaybackSync, EqualPlayTimesAlignInputTwoWithoutChange) {
  const Clip a = addTake(false, "a");
  const Clip b = addTake(false, "b");
  s().players().setPlaySyncEnabled(true);
  load(I::input1, a, 10);
  load(I::input2, b, 10);
  const auto result = s().playback().applyPlaySync();
  ASSERT_TRUE(result);
  // With equal play times, input 2 is reported as the aligned input, its OUT stays unset, and
  // nothing is recorded for restore.
  EXPECT_EQ(result->alignedInput, I::input2);
  EXPECT_EQ(result->alignedOutPoint, std::nullopt);
  EXPECT_TRUE(s().playback().playSyncOriginalOuts.empty());
  // A live view has no play time: nothing to align.
  edit(I::input1, [](PlayerState& q) { q.mode = ViewSourceMode::live; });
  EXPECT_EQ(s().playback().applyPlaySync(), std::nullopt);
}

// Both takes have media files and are loaded at 30 % and 60 %, with a fake player attached to each
// input and clip sync on, so starting playback links the two.
class SyncedStart : public PlaybackSync {
 protected:
  void SetUp() override {
    PlaybackSync::SetUp();
    a = addTake(true, "a");
    b = addTake(true, "b");
    load(I::input1, a, 10, 0.3);
    load(I::input2, b, 10, 0.6);
    s().playback().attachFilePlayer(I::input1, &player1);
    s().playback().attachFilePlayer(I::input2, &player2);
    s().players().setClipSyncEnabled(true);
  }
  Clip a, b;
  FakeFilePlayer player1, player2;
};

TEST_F(SyncedStart, StartsTogetherWhenEveryPlayerIsReady) {
  // The start records both inputs and the ids of the players still preparing. Each player prepares
  // at its own position, with rate 1 for forward play.
  s().playback().setPlayback(PlaybackState::playing);
  ASSERT_TRUE(s().players().syncedStart());
  const auto start = *s().players().syncedStart();
  EXPECT_EQ(start.inputs, (std::set<I>{I::input1, I::input2}));
  EXPECT_EQ(start.preparing, (std::set<Uuid>{player1.id, player2.id}));
  EXPECT_EQ(player1.preparedAt, 0.3);
  EXPECT_EQ(player2.preparedAt, 0.6);
  EXPECT_EQ(player1.preparedRate, 1.0);
  EXPECT_EQ(p(I::input1).playbackState, PlaybackState::playing);
  EXPECT_EQ(p(I::input2).playbackState, PlaybackState::playing);
  EXPECT_TRUE(s().players().playbackTimers().empty());  // their players move them

  clock.advance(0.3);
  // A single ready report is not enough: the host time is decided only once every preparing player
  // has reported.
  player2.reportReady();
  EXPECT_FALSE(s().players().syncedStart()->hostTime);
  EXPECT_TRUE(s().playback().isInSyncedStart(I::input1));
  player1.reportReady();
  // The host time is 0.05 s after the last ready report, and both players are started at that same
  // time.
  const double expected = clock.now() + 0.05;
  ASSERT_TRUE(s().players().syncedStart()->hostTime);
  EXPECT_DOUBLE_EQ(*s().players().syncedStart()->hostTime, expected);
  EXPECT_EQ(player1.startedAt, expected);
  EXPECT_EQ(player2.startedAt, expected);
  EXPECT_TRUE(s().playback().isInSyncedStart(I::input2));
  // isInSyncedStart stays true until the decided host time has passed.
  clock.advance(0.06);
  EXPECT_FALSE(s().playback().isInSyncedStart(I::input2));

  // The 1.5 s check of a decided start does nothing.
  ::testing::internal::CaptureStdout();
  clock.advance(2);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_DOUBLE_EQ(*s().players().syncedStart()->hostTime, expected);
}

TEST_F(SyncedStart, StartsAnywayAfterOneAndAHalfSeconds) {
  const double begun = clock.now();
  // Reverse play prepares the players with rate -1.
  s().playback().setPlayback(PlaybackState::reverse);
  EXPECT_EQ(player1.preparedRate, -1.0);
  player1.reportReady();
  ::testing::internal::CaptureStdout();
  // Only player 1 has reported, so 1.49 s after the start no host time is set yet.
  clock.advance(1.49);
  EXPECT_FALSE(s().players().syncedStart()->hostTime);
  // Crossing 1.5 s triggers the fallback, which logs a message and decides a host time 1.5 s +
  // 0.05 s after the start. Both players are then started with the reverse rate.
  clock.advance(0.02);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[SYNC] start: not every player was ready after 1.5 s — starting anyway\n");
  ASSERT_TRUE(s().players().syncedStart()->hostTime);
  EXPECT_DOUBLE_EQ(*s().players().syncedStart()->hostTime, begun + 1.5 + 0.05);
  EXPECT_EQ(player1.startedAt, s().players().syncedStart()->hostTime);
  EXPECT_EQ(player2.startedAt, s().players().syncedStart()->hostTime);
  EXPECT_EQ(player2.startedRate, -1.0);

  // A late report changes nothing.
  const auto decided = *s().players().syncedStart();
  player2.reportReady();
  // The decided start, compared as a whole, stays equal after player 2's late report.
  EXPECT_EQ(*s().players().syncedStart(), decided);
}

TEST_F(SyncedStart, StaleReportsAreIgnored) {
  s().playback().setPlayback(PlaybackState::playing);
  const Uuid first = s().players().syncedStart()->id;
  // Keeps player 1's ready callback from the first start so that it can be called after that start
  // has been replaced.
  auto staleReady = std::move(player1.readyCallback);
  s().playback().setPlayback(PlaybackState::playing);  // a new start replaces it
  ASSERT_NE(s().players().syncedStart()->id, first);
  // Neither the old callback nor a preparing report tagged with the first start's id touches the
  // new start: nothing is ready, and both players still count as preparing.
  staleReady();
  s().playback().syncedStartPreparing(Uuid::random(), first);
  EXPECT_TRUE(s().players().syncedStart()->ready.empty());
  EXPECT_EQ(s().players().syncedStart()->preparing.size(), 2u);

  // The first start's 1.5 s check does not decide the second.
  clock.advance(1.0);
  player1.reportReady();
  player2.reportReady();
  // Both players reported 1 s into the second start, so its host time is decided.
  EXPECT_TRUE(s().players().syncedStart()->hostTime);
  const double decided = *s().players().syncedStart()->hostTime;
  ::testing::internal::CaptureStdout();
  // At 2 s in total, the clock is past the first start's 1.5 s mark but not yet at the second
  // start's, so only the stale check could fire here.
  clock.advance(1.0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(*s().players().syncedStart()->hostTime, decided);
}

TEST_F(SyncedStart, FewerThanTwoFilesOrPauseBeginNoStart) {
  // After both calls no synced start exists; a single input has fewer than two files to start
  // together.
  s().playback().beginSyncedStart({I::input1, I::input2});
  s().playback().beginSyncedStart({I::input1});
  EXPECT_FALSE(s().players().syncedStart());

  // Pause: both pause where they are, no start.
  s().playback().setPlayback(PlaybackState::paused);
  EXPECT_FALSE(s().players().syncedStart());
  EXPECT_EQ(p(I::input1).playbackProgress, 0.3);
  EXPECT_EQ(p(I::input2).playbackProgress, 0.6);

  // One placeholder take: the other input plays on its own, no start.
  const Clip placeholder = addTake(false, "placeholder");
  // A placeholder take has no media file, so input 2 is moved by its own playback timer rather
  // than by a file player.
  load(I::input2, placeholder, 10, 0.6);
  s().playback().setPlayback(PlaybackState::playing);
  EXPECT_FALSE(s().players().syncedStart());
  EXPECT_EQ(p(I::input2).playbackState, PlaybackState::playing);
  EXPECT_TRUE(s().players().playbackTimers().contains(I::input2));

  // Not linked when the other view is live.
  edit(I::input2, [](PlayerState& q) {
    q.mode = ViewSourceMode::live;
    q.playbackState = PlaybackState::paused;
  });
  s().playback().setPlayback(PlaybackState::playing);
  EXPECT_EQ(p(I::input2).playbackState, PlaybackState::paused);
}

TEST_F(SyncedStart, PlaySyncRestartsBothFromTheirInUnlessBothAreMidSpan) {
  // With play sync on, both inputs restart from their INs, or from 0 when they have none. The
  // exception is when both are mid-span: each then follows the ordinary rule, which without an IN
  // keeps the current place.
  s().players().setPlaySyncEnabled(true);
  struct Case {
    const char* name;
    double from1, from2;
    double to1, to2;
  } cases[] = {
      {"both mid-span: ordinary rule, no IN keeps the place", 0.3, 0.6, 0.3, 0.6},
      {"one at its start: both restart from 0", 0.3, 0.0, 0.0, 0.0},
      {"one at its end: both restart", 1.0, 0.5, 0.0, 0.0},
  };
  for (const auto& c : cases) {
    edit(I::input1, [&](PlayerState& q) { q.playbackProgress = c.from1; });
    edit(I::input2, [&](PlayerState& q) { q.playbackProgress = c.from2; });
    s().playback().setPlayback(PlaybackState::playing);
    EXPECT_DOUBLE_EQ(p(I::input1).playbackProgress, c.to1) << c.name;
    EXPECT_DOUBLE_EQ(p(I::input2).playbackProgress, c.to2) << c.name;
    EXPECT_EQ(p(I::input1).playbackState, PlaybackState::playing) << c.name;
    EXPECT_EQ(p(I::input2).playbackState, PlaybackState::playing) << c.name;
  }
  // With INs, both restart from them.
  edit(I::input1, [](PlayerState& q) { q.inPoint = "00:00:01:00"; q.playbackProgress = 0.9; });
  edit(I::input2, [](PlayerState& q) { q.inPoint = "00:00:02:00"; q.playbackProgress = 0.0; });
  s().playback().setPlayback(PlaybackState::playing);
  EXPECT_DOUBLE_EQ(p(I::input1).playbackProgress, 0.1);
  EXPECT_DOUBLE_EQ(p(I::input2).playbackProgress, 0.2);
}

}  // namespace
}  // namespace ox::test
