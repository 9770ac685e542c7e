/*
 * Checks the playback timer that moves a disk view whose take has no media file. Each tick is one
 * frame interval, 0.04 s at 25 fps, and advances the position by the view's speed in frames, with
 * the speed clamped to between 0.05 and 4. Views with a media file, live views and paused views
 * have no timer. The tests run on the fixture's fake clock, except for the last fixture, which
 * turns that clock off so real timers tick on the Qt event loop. They also cover stopping and
 * continuing at span boundaries, looping, frame steps and the transport key.
 */
#include <QElapsedTimer>

#include <cmath>

#include "app/inputs_state.h"
#include "app/library_state.h"
#include "app/playback_control.h"
#include "app/players_state.h"
#include "app/tools_state.h"
#include "playback/playback_clock.h"
#include "playback_fixture.h"

namespace ox::test {
namespace {

using I = InputSource;

// Input 1 holds a 10 s placeholder take without a media file; withFile is a take with one, which
// individual tests load.
class PlaybackTimer : public PlaybackFixture {
 protected:
  void SetUp() override {
    PlaybackFixture::SetUp();
    placeholder = addTake(false, "placeholder");
    withFile = addTake(true, "file");
    load(I::input1, placeholder, 10);
  }
  PlayerState p(I input = I::input1) { return s().players().playerState(input); }
  bool hasTimer(I input = I::input1) { return s().players().playbackTimers().contains(input); }
  Clip placeholder, withFile;
};

TEST_F(PlaybackTimer, AdvancesOneFramePerTickAtItsSpeed) {
  // Over one second, 25 ticks at rate r move a 10 s take by 0.1 × r. So 50 % gives +0.05, 1000 %
  // clamps to 4 and gives +0.4, and 1 % clamps to 0.05 and gives +0.005. A 50 fps setting on a 25
  // fps take gives rate 2.
  struct Case {
    const char* name;
    SpeedSettings speed;
    PlaybackState state;
    double from;
    double afterOneSecond;
  } cases[] = {
      {"rate 1", {}, PlaybackState::playing, 0.2, 0.3},
      {"50 %", {true, SpeedUnit::percent, 50, 25}, PlaybackState::playing, 0.2, 0.25},
      {"400 %", {true, SpeedUnit::percent, 400, 25}, PlaybackState::playing, 0.2, 0.6},
      {"1000 % clamps to 4", {true, SpeedUnit::percent, 1000, 25}, PlaybackState::playing, 0.1, 0.5},
      {"1 % clamps to 0.05", {true, SpeedUnit::percent, 1, 25}, PlaybackState::playing, 0.2, 0.205},
      {"50 fps on a 25 fps take", {true, SpeedUnit::fps, 100, 50}, PlaybackState::playing, 0.2, 0.4},
      {"reverse", {}, PlaybackState::reverse, 0.5, 0.4},
  };
  for (const auto& c : cases) {
    s().tools().setSpeedSettings(c.speed, InputSource::input1);
    edit(I::input1, [&](PlayerState& q) {
      q.playbackProgress = c.from;
      q.playbackState = c.state;
    });
    s().playback().updatePlaybackTimer(I::input1);
    ASSERT_TRUE(hasTimer()) << c.name;
    // The interval stays at one frame for every speed; only the step taken per tick changes.
    EXPECT_DOUBLE_EQ(s().players().playbackTimers().at(I::input1)->interval(), 0.04);
    clock.advance(1.0);
    EXPECT_NEAR(p().playbackProgress, c.afterOneSecond, 1e-9) << c.name;
    // Pausing and updating again removes the timer, so each case starts with none.
    edit(I::input1, [](PlayerState& q) { q.playbackState = PlaybackState::paused; });
    s().playback().updatePlaybackTimer(I::input1);
    EXPECT_FALSE(hasTimer()) << c.name;
  }
}

TEST_F(PlaybackTimer, SpeedChangeRearmsWithTheNewStep) {
  s().playback().setPlayback(PlaybackState::playing);
  // Ten ticks of one frame each are 10 of 250 frames, which is 0.04.
  clock.advance(0.4);  // 10 frames
  EXPECT_NEAR(p().playbackProgress, 0.04, 1e-9);
  s().playback().setActiveSpeedSettings({true, SpeedUnit::percent, 200, 25});
  clock.advance(0.4);
  // After the change, 10 ticks of two frames each add 0.08, and only one timer remains scheduled.
  EXPECT_NEAR(p().playbackProgress, 0.12, 1e-9);
  EXPECT_EQ(clock.pendingCount(), 1);  // the old timer is gone
}

TEST_F(PlaybackTimer, CopiedSpeedRearmsTheOtherView) {
  const Clip second = addTake(false, "second");
  load(I::input2, second, 10);
  s().inputs().setActiveInput(I::input2);
  s().playback().setPlayback(PlaybackState::playing);
  s().inputs().setActiveInput(I::input1);
  s().playback().setActiveSpeedSettings({true, SpeedUnit::percent, 200, 25});
  // Copying the speed to input 2 also rearms its running timer at the new rate.
  s().playback().copySpeedSettingsToOtherView();
  EXPECT_EQ(s().tools().speedSettings(InputSource::input2), s().tools().speedSettings(InputSource::input1));
  clock.advance(0.4);
  EXPECT_NEAR(p(I::input2).playbackProgress, 0.08, 1e-9);  // 10 ticks at twice the speed
  EXPECT_EQ(p(I::input1).playbackProgress, 0);              // paused, no timer
  EXPECT_FALSE(hasTimer(I::input1));
}

TEST_F(PlaybackTimer, OnlyDiskTakesWithoutAFileGetATimer) {
  s().playback().setPlayback(PlaybackState::playing);
  EXPECT_TRUE(hasTimer());
  load(I::input1, withFile);
  s().playback().setPlayback(PlaybackState::playing);
  // A take with a media file is moved by its file player, so it gets no timer.
  EXPECT_FALSE(hasTimer());
  edit(I::input1, [](PlayerState& q) { q.mode = ViewSourceMode::live; });
  s().playback().updatePlaybackTimer(I::input1);
  EXPECT_FALSE(hasTimer());
  // A loaded identity that names no take counts as no media file.
  edit(I::input1, [](PlayerState& q) {
    q.mode = ViewSourceMode::disk;
    // The random id matches no take in the library, so the view is treated like a placeholder.
    q.loadedClipID = Uuid::random();
  });
  s().playback().updatePlaybackTimer(I::input1);
  EXPECT_TRUE(hasTimer());
}

TEST_F(PlaybackTimer, StopsExactlyAtItsMarksWithoutLoop) {
  edit(I::input1, [](PlayerState& q) {
    q.inPoint = "00:00:01:00";
    q.outPoint = "00:00:02:00";
  });
  // Play starts from the IN at 0.1 and, after 25 ticks, stops exactly on the OUT at 0.2. It pauses
  // there and leaves no clock events scheduled.
  s().playback().setPlayback(PlaybackState::playing);
  clock.advance(5);
  EXPECT_DOUBLE_EQ(p().playbackProgress, 0.2);
  EXPECT_EQ(p().playbackState, PlaybackState::paused);
  EXPECT_FALSE(hasTimer());
  EXPECT_EQ(clock.pendingCount(), 0);

  // Reverse starts from the OUT and stops exactly on the IN.
  s().playback().setPlayback(PlaybackState::reverse);
  clock.advance(5);
  EXPECT_DOUBLE_EQ(p().playbackProgress, 0.1);
  EXPECT_EQ(p().playbackState, PlaybackState::paused);
  EXPECT_FALSE(hasTimer());
}

TEST_F(PlaybackTimer, LoopsAndPlaysOnIntoTheNextSpan) {
  edit(I::input1, [](PlayerState& q) {
    q.inPoint = "00:00:01:00";
    q.outPoint = "00:00:02:00";
    q.markedRanges = {{"00:00:05:00", "00:00:06:00"}};
  });
  s().playback().setPlayback(PlaybackState::playing);
  clock.advance(1.0 + 0.02);  // 25 ticks reach the OUT, continuing at 5 s
  EXPECT_EQ(p().inPoint, "00:00:05:00");
  EXPECT_DOUBLE_EQ(p().playbackProgress, 0.5);
  EXPECT_EQ(p().playbackState, PlaybackState::playing);
  clock.advance(1.0);  // last span, no loop
  EXPECT_EQ(p().playbackState, PlaybackState::paused);
  EXPECT_DOUBLE_EQ(p().playbackProgress, 0.6);

  edit(I::input1, [](PlayerState& q) { q.loopEnabled = true; });
  // With loop on and range play one, the open 5–6 s pair repeats, so after 3 s it is still playing
  // inside it.
  s().players().setRangePlayMode(RangePlayMode::one);
  s().playback().setPlayback(PlaybackState::playing);
  clock.advance(3.0);
  EXPECT_EQ(p().playbackState, PlaybackState::playing);  // wraps inside the pair
  EXPECT_EQ(p().inPoint, "00:00:05:00");
  EXPECT_GE(p().playbackProgress, 0.5);
  EXPECT_LE(p().playbackProgress, 0.6);
}

TEST_F(PlaybackTimer, ATakeWithoutLengthNeverGoesNonFinite) {
  // This uses a take of length 0 with loop on: every tick must leave the position finite and
  // between 0 and 1.
  load(I::input1, placeholder, 0);
  edit(I::input1, [](PlayerState& q) { q.loopEnabled = true; });
  s().playback().setPlayback(PlaybackState::playing);
  for (int i = 0; i < 5; ++i) {
    clock.advance(0.04);
    EXPECT_TRUE(std::isfinite(p().playbackProgress));
    EXPECT_GE(p().playbackProgress, 0);
    EXPECT_LE(p().playbackProgress, 1);
  }
}

TEST_F(PlaybackTimer, ReverseAcrossEmptySpansTakesOneBoundaryPerTick) {
  // Zero-length spans: every continuation lands on a boundary again. Each
  // tick must take exactly one step and end, never chase boundaries.
  edit(I::input1, [](PlayerState& q) {
    q.loopEnabled = true;
    q.inPoint = "00:00:05:00";
    q.outPoint = "00:00:05:00";
    q.markedRanges = {{"00:00:02:00", "00:00:02:00"}};
  });
  s().playback().setPlayback(PlaybackState::reverse);
  std::vector<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    clock.advance(0.04);
    seen.push_back(p().inPoint.value_or("nil"));
    EXPECT_EQ(p().playbackState, PlaybackState::reverse);
  }
  // Each tick makes exactly one step between the two empty spans, alternating between 2 s and 5 s
  // while reverse continues, and the run ends on 5 s, which is 0.5.
  EXPECT_EQ(seen, (std::vector<std::string>{"00:00:02:00", "00:00:05:00", "00:00:02:00", "00:00:05:00"}));
  EXPECT_DOUBLE_EQ(p().playbackProgress, 0.5);
}

TEST_F(PlaybackTimer, ReverseThroughSpansWithTheSameInEnds) {
  edit(I::input1, [](PlayerState& q) {
    q.inPoint = "00:00:05:00";
    q.outPoint = "00:00:05:12";
    q.markedRanges = {{"00:00:01:00", "00:00:02:00"}, {"00:00:05:00", "00:00:06:00"}};
  });
  s().playback().setPlayback(PlaybackState::reverse);
  // The 5–6 s range shares its IN with the open pair. Reverse must still move on to the 1–2 s span
  // and end there, paused at its IN.
  clock.advance(30);
  EXPECT_EQ(p().playbackState, PlaybackState::paused);
  EXPECT_EQ(p().inPoint, "00:00:01:00");
  EXPECT_DOUBLE_EQ(p().playbackProgress, 0.1);
}

TEST_F(PlaybackTimer, FrameSteps) {
  s().inputs().setActiveInput(I::input2);  // live: nothing happens
  s().playback().stepActiveViewFrame(5);
  EXPECT_TRUE(s().players().frameStepRequests().empty());
  EXPECT_EQ(p(I::input2).playbackProgress, 0);

  s().inputs().setActiveInput(I::input1);
  edit(I::input1, [](PlayerState& q) { q.playbackProgress = 0.5; });
  s().playback().setPlayback(PlaybackState::playing);  // no IN: stays at 0.5
  s().playback().stepActiveViewFrame(0);  // a step of 0 still pauses
  EXPECT_EQ(p().playbackState, PlaybackState::paused);
  EXPECT_FALSE(hasTimer());
  s().playback().stepActiveViewFrame(-5);
  // Five frames back from 0.5 on a 250-frame take give 0.48, and a large step clamps to the end,
  // 1. Steps on a placeholder move the position directly and queue no request.
  EXPECT_NEAR(p().playbackProgress, 0.48, 1e-12);
  s().playback().stepActiveViewFrame(1000);
  EXPECT_EQ(p().playbackProgress, 1);
  EXPECT_TRUE(s().players().frameStepRequests().empty());

  // A take with a media file: requests for its view's player.
  FakeFilePlayer player;
  player.stepResult = 0.25;
  s().playback().attachFilePlayer(I::input1, &player);
  load(I::input1, withFile, 10, 0.1);
  // With a media file, each step becomes a request for the view's player. The serial counts up
  // with every request, delta holds the latest step, and the position comes from the player's
  // reported result, 0.25.
  s().playback().stepActiveViewFrame(1);
  s().playback().stepActiveViewFrame(1);
  const auto request = s().players().frameStepRequests().at(I::input1);
  EXPECT_EQ(request.delta, 1);
  EXPECT_EQ(request.serial, 2);
  EXPECT_EQ(player.steps, (std::vector<int>{1, 1}));
  EXPECT_EQ(p().playbackProgress, 0.25);
  s().playback().attachFilePlayer(I::input1, nullptr);

  // No loaded take: nothing.
  edit(I::input1, [](PlayerState& q) { q.loadedClipID.reset(); });
  // Without a loaded take the step is ignored, and the serial stays at 2.
  s().playback().stepActiveViewFrame(3);
  EXPECT_EQ(s().players().frameStepRequests().at(I::input1).serial, 2);
}

TEST_F(PlaybackTimer, TransportKeyPlaysTheNewestTakeOrToggles) {
  const Clip newest = addTake(false, "newest");
  s().inputs().setActiveInput(I::input2);  // live, nothing loaded
  // On a live view with nothing loaded, the key loads the newest take, switches the view to disk
  // and plays it with a timer.
  s().playback().playLastRecordingOrTogglePlayback();
  EXPECT_EQ(p(I::input2).loadedClipID, newest.id);
  EXPECT_EQ(p(I::input2).mode, ViewSourceMode::disk);
  EXPECT_EQ(p(I::input2).playbackState, PlaybackState::playing);
  EXPECT_TRUE(hasTimer(I::input2));
  // Further presses toggle: playing pauses, while reverse switches to playing.
  s().playback().playLastRecordingOrTogglePlayback();
  EXPECT_EQ(p(I::input2).playbackState, PlaybackState::paused);
  EXPECT_FALSE(hasTimer(I::input2));
  edit(I::input2, [](PlayerState& q) { q.playbackState = PlaybackState::reverse; });
  s().playback().playLastRecordingOrTogglePlayback();
  EXPECT_EQ(p(I::input2).playbackState, PlaybackState::playing);

  // Nothing loaded and no takes: it only toggles the view's state.
  s().library().setClips({});
  edit(I::input2, [](PlayerState& q) {
    q = PlayerState{};
  });
  s().playback().playLastRecordingOrTogglePlayback();
  EXPECT_EQ(p(I::input2).playbackState, PlaybackState::playing);
  EXPECT_FALSE(p(I::input2).loadedClipID);
  EXPECT_FALSE(hasTimer(I::input2));  // a live view has no timer
}

// The state on the main playback clock.
class PlaybackTimerOnEventLoop : public PlaybackTimer {
 protected:
  // Without a playback clock, the timers are real and run on the Qt event loop.
  void configure(AppEnvironment& env) override { env.playbackClock = nullptr; }
};

TEST_F(PlaybackTimerOnEventLoop, RealTimersTickOnTheEventLoop) {
  s().playback().setPlayback(PlaybackState::playing);
  QElapsedTimer waited;
  waited.start();
  // Waits up to 10 s, handling events, until the position reaches 0.012, which is 3 of 250 frames.
  while (p().playbackProgress < 0.012 && waited.elapsed() < 10000) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  EXPECT_GE(p().playbackProgress, 0.012);  // at least three ticks
  s().playback().setPlayback(PlaybackState::paused);
  EXPECT_FALSE(hasTimer());
}

}  // namespace
}  // namespace ox::test
