// The players of the input views and of the Edit room on movie files made by
// the test, driven through the state object on a fake clock.
#include <gtest/gtest.h>

#include <QApplication>
#include <QUrl>
#include <cmath>
#include <memory>

#include "../playback/media_fixtures.h"
#include "app/app_state.h"
#include "app/appearance_state.h"
#include "app/capture_management.h"
#include "app/edit_room_operations.h"
#include "app/edit_state.h"
#include "app/inputs_state.h"
#include "app/library_state.h"
#include "app/playback_control.h"
#include "app/players_state.h"
#include "app/tools_state.h"
#include "ui/playback/edit_take_player_view.h"
#include "ui/playback/real_clip_player_view.h"
#include "take_file_support.h"

namespace ox {
namespace {

using testing::ClipKind;
using testing::ClipRecipe;
using testing::frameIndex;
using testing::indexedClip;
using testing::waitUntil;

const ClipRecipe kIntra25{ClipKind::proResIntra, 25, 100};   // 4 s
const ClipRecipe kLongGop50{ClipKind::h264LongGop, 50, 200};  // 4 s

// Each test gets a fresh AppState whose playback clock is the fake clock, so media time moves only
// when a test calls run or advances the clock itself. The library starts empty, so a test's first
// added take is the only clip.
class ClipPlayerViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("XCTestConfigurationFilePath", "");
    testing::ensureApp();
    AppEnvironment env;
    // The clock must be handed over before AppState is built, because the environment is moved
    // into it. The clock is declared before state, so state is destroyed first and never outlives
    // the clock it points to.
    env.playbackClock = &clock;
    state = std::make_unique<AppState>(std::move(env));
  }

  // Registers the file as a take in the library and returns its clip record, whose id the player
  // states refer to.
  Clip addTake(const std::filesystem::path& file) { return test::addTakeFile(*state, file); }

  // Writes a disk-mode state with a 10 s duration. A view that opens the file replaces it with the
  // real length; the missing-file test shows the 10 s surviving when nothing is read. Progress is
  // a fraction of the length: 0.5 of a 4 s take is 2 s.
  void load(InputSource input, const Clip& c, double progress = 0) {
    PlayerState p;
    p.mode = ViewSourceMode::disk;
    p.loadedClipID = c.id;
    p.durationSeconds = 10;
    p.playbackProgress = progress;
    state->players().setPlayerState(p, input);
  }

  // A read, change and write-back, so fields the lambda leaves alone keep their values. Each write
  // goes through setPlayerState, the same path the views react to.
  template <class F>
  void edit(InputSource input, F&& change) {
    PlayerState p = state->players().playerState(input);
    change(p);
    state->players().setPlayerState(p, input);
  }

  // Moves the clock in small steps, serving the players' completions between.
  void run(double seconds) {
    // Steps of 0.02 s with events served after each. The 1e-9 keeps rounding in the running sum
    // from adding a step: run(1.1) makes about 55 steps, not 56.
    for (double t = 0; t < seconds - 1e-9; t += 0.02) {
      clock.advance(0.02);
      QCoreApplication::processEvents();
    }
  }

  // Waits for the view to show the frame with that index.
  template <class View>
  bool shows(View& view, int index) {
    // frameIndex reads the index drawn into the test clip's picture. waitUntil is given 5000, so a
    // slow decode fails the check rather than hanging.
    return waitUntil([&] { return frameIndex(view.shownPicture()) == index; }, 5000);
  }

  FakePlaybackClock clock;
  std::unique_ptr<AppState> state;
};

// Progress 0.5 of the 4 s, 25 fps clip is 2 s, which is frame 50.
TEST_F(ClipPlayerViewsTest, SetUpReadsTheFileShowsItsFrameAndRegistersTheTap) {
  const Clip take = addTake(indexedClip(kIntra25));
  load(InputSource::input2, take, 0.5);
  auto view = std::make_unique<RealClipPlayerView>(indexedClip(kIntra25), InputSource::input2, *state);
  // The 10 s written by load has been replaced by the length read from the file.
  EXPECT_DOUBLE_EQ(state->players().playerState(InputSource::input2).durationSeconds, 4.0);
  EXPECT_NEAR(state->players().clipFrameRates().at(InputSource::input2), 25.0, 1e-6);
  // The state's disk-output map holds this view's tap under its input, so other readers see the
  // same player.
  EXPECT_EQ(state->playback().diskVideoOutputs().at(InputSource::input2), view->player().tap());
  EXPECT_TRUE(shows(*view, 50));

  // A new player for a new file registers first; the old one's tear down leaves it.
  auto next = std::make_unique<RealClipPlayerView>(indexedClip(kIntra25), InputSource::input2, *state);
  // Destroying the old view after the new one registered must leave the new tap in place. Only the
  // last view's teardown clears the entry.
  view.reset();
  EXPECT_EQ(state->playback().diskVideoOutputs().at(InputSource::input2), next->player().tap());
  next.reset();
  EXPECT_FALSE(state->playback().diskVideoOutputs().count(InputSource::input2));
}

// A shown view gets its take's pictures at the size it shows them; the
// output reading the same player gets full ones.
TEST_F(ClipPlayerViewsTest, AShownViewGetsPicturesAtItsSizeAndTheOutputFullOnes) {
  // 1280x720 and the 320x180 view are both 16:9, so the view needs no letterbox and its size is
  // exactly what the panel asks for.
  const auto file = indexedClip(kIntra25, 1280, 720);
  const Clip take = addTake(file);
  load(InputSource::input1, take);
  RealClipPlayerView view(file, InputSource::input1, *state);
  view.resize(320, 180);
  view.show();
  // Frames decoded once the panel has asked for its size come at that size
  // (a seek or two, in case the first came before the panel's first ask).
  int small = -1;
  // Progress frame/100 on a 100-frame clip lands on that frame: 0.2 is frame 20. The loop stops at
  // the first frame that arrives at the panel's size.
  for (int frame : {20, 40, 60}) {
    edit(InputSource::input1, [&](PlayerState& p) { p.playbackProgress = frame / 100.0; });
    ASSERT_TRUE(shows(view, frame));
    if (view.shownPicture()->image().size() == QSize(320, 180)) {
      small = frame;
      break;
    }
  }
  ASSERT_NE(small, -1);
  // Reads the same player's output tap on the fake clock's time.
  FrameTapReader output(state->playback().diskVideoOutputs().at(InputSource::input1));
  bool full = false;
  // Passes only once a full-size picture of the very frame the panel got small is seen. The flag
  // is sticky, so a later frame cannot undo an earlier match.
  EXPECT_TRUE(waitUntil([&] {
    if (auto f = output.newFrame(clock.now()); f && f->picture->image().size() == QSize(1280, 720))
      full = frameIndex(f->picture) == small || full;
    return full;
  }));
}

// IN 1 s is progress 0.25, OUT 2 s is 0.5. Without loop the player parks at the OUT; with loop it
// goes back to the IN and keeps playing.
TEST_F(ClipPlayerViewsTest, TheOutBoundaryParksOrLoopsToTheIn) {
  struct Case {
    bool loop;
    PlaybackState after;
    double progress;
  };
  for (const Case& c : {Case{false, PlaybackState::paused, 0.5}, Case{true, PlaybackState::playing, 0.25}}) {
    // Each case adds its own take and builds its own view, so the cases share nothing but the
    // state object.
    const Clip take = addTake(indexedClip(kIntra25));
    load(InputSource::input1, take);
    edit(InputSource::input1, [&](PlayerState& p) {
      p.inPoint = "00:00:01:00";
      p.outPoint = "00:00:02:00";
      p.loopEnabled = c.loop;
    });
    RealClipPlayerView view(indexedClip(kIntra25), InputSource::input1, *state);
    state->playback().setPlayback(PlaybackState::playing, InputSource::input1, true);
    // Starting play from progress 0, outside the marks, first moves the head to the IN at 0.25.
    EXPECT_DOUBLE_EQ(state->players().playerState(InputSource::input1).playbackProgress, 0.25);
    // 1 s reaches the OUT at 2 s, and the extra 0.1 s shows what follows it.
    run(1.1);
    const PlayerState p = state->players().playerState(InputSource::input1);
    EXPECT_EQ(p.playbackState, c.after) << c.loop;
    if (c.loop) {
      // Back at the IN and playing on: 0.1 s past it.
      EXPECT_NEAR(view.player().currentTime(), 1.1, 0.05);
      EXPECT_GT(view.player().rate(), 0);
    } else {
      EXPECT_DOUBLE_EQ(p.playbackProgress, c.progress);
      EXPECT_EQ(view.player().rate(), 0.0);
      // The parked position of 2 s is frame 50 at 25 fps.
      EXPECT_TRUE(shows(view, 50));
    }
  }
}

// The marked span, frames 10 to 20, runs from 0.4 s to 0.8 s. The current IN/OUT pair, 2 s to 3 s,
// is the later span.
TEST_F(ClipPlayerViewsTest, RangePlayMovesOnToTheNextMarkedSpan) {
  const Clip take = addTake(indexedClip(kIntra25));
  load(InputSource::input1, take);
  state->players().setRangePlayMode(RangePlayMode::all);
  edit(InputSource::input1, [](PlayerState& p) {
    p.markedRanges = {MarkerPair{"00:00:00:10", "00:00:00:20"}};
    p.inPoint = "00:00:02:00";
    p.outPoint = "00:00:03:00";
  });
  RealClipPlayerView view(indexedClip(kIntra25), InputSource::input1, *state);
  state->playback().setPlayback(PlaybackState::playing, InputSource::input1, true);
  // Play in "all" mode begins at the earliest span's IN: 0.4 s of 4 s is 0.1, not the current IN's
  // 0.5.
  EXPECT_DOUBLE_EQ(state->players().playerState(InputSource::input1).playbackProgress, 0.1);
  run(0.5);  // past the first span's OUT at 0.8 s
  PlayerState p = state->players().playerState(InputSource::input1);
  EXPECT_EQ(p.playbackState, PlaybackState::playing);
  // After the step the later span is current, so inPoint still reads 2 s and the player is 0.1 s
  // past it.
  EXPECT_EQ(p.inPoint, std::optional<std::string>("00:00:02:00"));
  EXPECT_NEAR(view.player().currentTime(), 2.0 + 0.1, 0.1);
  run(1.2);  // past the last span's OUT
  p = state->players().playerState(InputSource::input1);
  EXPECT_EQ(p.playbackState, PlaybackState::paused);
  // 0.9 s more carries the head from 2.1 s past 3 s, the last OUT; it parks there, at 3/4 = 0.75.
  EXPECT_DOUBLE_EQ(p.playbackProgress, 0.75);
}

TEST_F(ClipPlayerViewsTest, AReverseStepOntoTheSameInParksPaused) {
  const Clip take = addTake(indexedClip(kIntra25));
  load(InputSource::input1, take, 0.6);
  edit(InputSource::input1, [](PlayerState& p) {
    p.inPoint = "00:00:02:00";   // 0.5
    p.outPoint = "00:00:01:00";  // 0.25, before the IN
    p.loopEnabled = true;
  });
  RealClipPlayerView view(indexedClip(kIntra25), InputSource::input1, *state);
  // From 2.4 s (0.6 of 4 s), reverse meets the IN at 2 s after 0.4 s. With the OUT before the IN
  // and loop on, the player must still stop there paused.
  state->playback().setPlayback(PlaybackState::reverse, InputSource::input1, false);
  run(1.0);
  const PlayerState p = state->players().playerState(InputSource::input1);
  EXPECT_EQ(p.playbackState, PlaybackState::paused);
  EXPECT_EQ(view.player().rate(), 0.0);
}

TEST_F(ClipPlayerViewsTest, FrameStepsFromTheStateObjectMoveOneFrame) {
  const Clip take = addTake(indexedClip(kLongGop50));
  // Frame steps go to the active view, so input1 must be the active input.
  state->inputs().setActiveInput(InputSource::input1);
  load(InputSource::input1, take, 0.25);
  RealClipPlayerView view(indexedClip(kLongGop50), InputSource::input1, *state);
  // The long-GOP clip runs 50 fps over 200 frames, so progress 0.25 is frame 50, and each step
  // moves progress by 1/200.
  EXPECT_TRUE(shows(view, 50));
  state->playback().stepActiveViewFrame(1);
  EXPECT_TRUE(shows(view, 51));
  EXPECT_NEAR(state->players().playerState(InputSource::input1).playbackProgress, 51.0 / 200, 1e-9);
  state->playback().stepActiveViewFrame(-1);
  state->playback().stepActiveViewFrame(-1);
  EXPECT_TRUE(shows(view, 49));
  EXPECT_NEAR(state->players().playerState(InputSource::input1).playbackProgress, 49.0 / 200, 1e-9);
}

TEST_F(ClipPlayerViewsTest, LinkedPlayersStartTogetherAtTheCommonHostTime) {
  const Clip a = addTake(indexedClip(kIntra25));
  const Clip b = addTake(indexedClip(kLongGop50));
  // Both inputs must exist and clip sync must be on, so play is linked across them.
  state->capture().setInputCount(2);
  state->players().setClipSyncEnabled(true);
  state->inputs().setActiveInput(InputSource::input1);
  load(InputSource::input1, a, 0.25);
  load(InputSource::input2, b, 0.25);
  RealClipPlayerView one(indexedClip(kIntra25), InputSource::input1, *state);
  RealClipPlayerView two(indexedClip(kLongGop50), InputSource::input2, *state);
  state->playback().setPlayback(PlaybackState::playing);
  // The players wait for a shared host start time to be set before either moves.
  ASSERT_TRUE(waitUntil([&] { return state->players().syncedStart() && state->players().syncedStart()->hostTime; }));
  const double start = *state->players().syncedStart()->hostTime;
  // Until the clock reaches that start, both hold exactly at 1 s, the 0.25 point of their 4 s
  // clips.
  EXPECT_EQ(one.player().currentTime(), 1.0);
  EXPECT_EQ(two.player().currentTime(), 1.0);
  // Moves the clock to 0.4 s after the shared start. 1.4 s is frame 35 at 25 fps and frame 70 at
  // 50 fps.
  clock.advance(start - clock.now() + 0.4);
  EXPECT_NEAR(one.player().currentTime(), 1.4, 1e-9);
  EXPECT_NEAR(two.player().currentTime(), 1.4, 1e-9);
  EXPECT_TRUE(shows(one, 35));
  EXPECT_TRUE(shows(two, 70));
}

TEST_F(ClipPlayerViewsTest, AMissingFileShowsThePlaceholderAndWritesNothing) {
  const auto missing = testing::fixtureDir() / "gone.mov";
  const Clip take = addTake(missing);
  state->inputs().setActiveInput(InputSource::input1);
  // With no file read, the values from load (10 s, 0.3) are the only ones in the state.
  load(InputSource::input1, take, 0.3);
  RealClipPlayerView view(missing, InputSource::input1, *state);
  view.resize(320, 180);
  EXPECT_FALSE(view.player().isOpen());
  state->playback().setPlayback(PlaybackState::playing, InputSource::input1, false);
  state->playback().stepActiveViewFrame(1);
  // Neither play nor the frame step may change duration or progress when no file is open.
  run(0.5);
  const PlayerState p = state->players().playerState(InputSource::input1);
  EXPECT_DOUBLE_EQ(p.durationSeconds, 10.0);
  EXPECT_DOUBLE_EQ(p.playbackProgress, 0.3);
  // An output is still registered for the input, but it returns no frame.
  EXPECT_FALSE(state->playback().diskVideoOutputs().at(InputSource::input1)->frameAt(clock.now()));
  // The placeholder's texts are drawn in the middle.
  const QImage image = view.grab().toImage();
  // Scans the middle band of the 180-pixel-high grab, rows 60 to 119. Any pixel brighter than grey
  // 60 counts as drawn text.
  bool drawn = false;
  for (int x = 0; x < image.width() && !drawn; ++x)
    for (int y = 60; y < 120 && !drawn; ++y) drawn = qGray(image.pixel(x, y)) > 60;
  EXPECT_TRUE(drawn);
}

TEST_F(ClipPlayerViewsTest, APlayedFrameIsDrawnByThePanelWithItsCropBars) {
  // The picture fills the 16:9 view; its eight bars are 40 pixels wide.
  for (const bool crop : {false, true}) {
    CropSettings settings;
    settings.isEnabled = crop;
    // On the 320-pixel width, two 40-pixel bars make 80 pixels, a quarter of it.
    settings.left = 25;  // the first two bars
    state->tools().setCropSettings(settings, InputSource::input1);
    const Clip take = addTake(indexedClip(kIntra25));
    // 0.13 of 4 s is 0.52 s, frame 13. After 0.4 s of play the head is about 0.92 s, near frame
    // 23.
    load(InputSource::input1, take, 0.13);
    RealClipPlayerView view(indexedClip(kIntra25), InputSource::input1, *state);
    view.resize(320, 180);
    state->playback().setPlayback(PlaybackState::playing, InputSource::input1, false);
    run(0.4);
    state->playback().setPlayback(PlaybackState::paused, InputSource::input1, false);
    // The paused time times 25 fps, rounded, is the frame the panel should show.
    const int index = static_cast<int>(std::lround(view.player().currentTime() * 25));
    ASSERT_TRUE(shows(view, index));
    // One of the two bars under the crop must be white, or a black result there would prove
    // nothing. For example, 23 has both of its low two bits set.
    ASSERT_NE(index & 3, 0) << "a white bar under the crop";
    const QImage image = view.grab().toImage();
    for (int bit = 0; bit < 8; ++bit) {
      const bool white = (index >> bit) & 1;
      const bool cropped = crop && bit < 2;
      // Samples the middle of each bar on the middle row. Grey under 40 counts as black and over
      // 200 as white; a cropped bar must read black even when its bit is set.
      const int grey = qGray(image.pixel(bit * 40 + 20, 90));
      if (cropped || !white) {
        EXPECT_LT(grey, 40) << "crop " << crop << " bar " << bit;
      } else {
        EXPECT_GT(grey, 200) << "crop " << crop << " bar " << bit;
      }
    }
  }
}

TEST_F(ClipPlayerViewsTest, EditTakePlayerFollowsItsRecordAndReportsItsBoundaries) {
  // A take player keeps its position in the Edit room's per-clip record, not in an input's player
  // state.
  const Clip take = addTake(indexedClip(kIntra25));
  {
    // No record yet: one is written with the real length, paused at 0.
    EditTakePlayerView view(indexedClip(kIntra25), take.id, *state);
    const auto s = state->edit().editPlaybackStatesByClip().at(take.id);
    EXPECT_EQ(s.playbackState, PlaybackState::paused);
    EXPECT_EQ(s.playbackProgress, 0.0);
    EXPECT_DOUBLE_EQ(s.durationSeconds, 4.0);
    EXPECT_TRUE(shows(view, 0));
  }
  // The clip list holds only this take, so front() is it. The edit fractions 0.1 and 0.8 are 0.4 s
  // and 3.2 s.
  auto list = state->library().clips();
  list.front().editOutFraction = 0.8;
  list.front().editInFraction = 0.1;
  state->library().setClips(list);
  state->editRoom().setEditPlaybackState(EditPlaybackState{PlaybackState::playing, 0.5, 4.0}, take.id);
  EditTakePlayerView view(indexedClip(kIntra25), take.id, *state);
  // The record's progress 0.5 of 4 s sets the player to 2 s, and playing gives rate 1.
  EXPECT_DOUBLE_EQ(view.player().currentTime(), 2.0);
  EXPECT_EQ(view.player().rate(), 1.0);
  // The player starts at 2 s, so after 1.2 s it meets the OUT at 3.2 s and parks there at the
  // OUT's fraction.
  run(1.3);  // across the edit OUT at 3.2 s
  auto s = state->edit().editPlaybackStatesByClip().at(take.id);
  EXPECT_EQ(s.playbackState, PlaybackState::paused);
  EXPECT_DOUBLE_EQ(s.playbackProgress, 0.8);

  // Small moves of the record are the player's own; larger ones seek.
  const double before = view.player().currentTime();
  // 0.805 differs from 0.8 by 0.02 s, which the view treats as the player's own drift and does not
  // seek. The move to 0.5 is 1.2 s and seeks to 2 s.
  state->editRoom().setEditPlaybackState(EditPlaybackState{PlaybackState::paused, 0.805, 4.0}, take.id);
  EXPECT_EQ(view.player().currentTime(), before);
  state->editRoom().setEditPlaybackState(EditPlaybackState{PlaybackState::paused, 0.5, 4.0}, take.id);
  EXPECT_DOUBLE_EQ(view.player().currentTime(), 2.0);

  // Reverse to the edit IN.
  state->editRoom().setEditPlaybackState(EditPlaybackState{PlaybackState::reverse, 0.5, 4.0}, take.id);
  EXPECT_EQ(view.player().rate(), -1.0);
  // Reverse from 2 s needs 1.6 s to reach the edit IN at 0.4 s, so 2 s of clock is enough.
  run(2.0);
  s = state->edit().editPlaybackStatesByClip().at(take.id);
  EXPECT_EQ(s.playbackState, PlaybackState::paused);
  EXPECT_DOUBLE_EQ(s.playbackProgress, 0.1);
}

TEST_F(ClipPlayerViewsTest, TheEndOfTheFileIsOneRangePlayStep) {
  // The current span runs from 3 s to the end of the file. With loop on the
  // step goes back to the first span; with loop off on to the span after.
  struct Case {
    bool loop;
    MarkerPair range;
    double spanStart;
  };
  // Loop on: the marked span from frame 10 (0.4 s) is the first. Loop off: the marked span from 3
  // s plus 10 frames (3.4 s) starts after the current span's start at 3 s.
  for (const Case& c : {Case{true, {"00:00:00:10", "00:00:00:20"}, 0.4}, Case{false, {"00:00:03:10", "00:00:03:20"}, 3.4}}) {
    const Clip take = addTake(indexedClip(kIntra25));
    load(InputSource::input1, take, 0.76);  // the end between two position ticks
    state->players().setRangePlayMode(RangePlayMode::all);
    edit(InputSource::input1, [&](PlayerState& p) {
      p.markedRanges = {c.range};
      p.inPoint = "00:00:03:00";
      p.outPoint.reset();
      p.loopEnabled = c.loop;
    });
    RealClipPlayerView view(indexedClip(kIntra25), InputSource::input1, *state);
    state->playback().setPlayback(PlaybackState::playing, InputSource::input1, false);
    ASSERT_DOUBLE_EQ(state->players().playerState(InputSource::input1).playbackProgress, 0.76);
    // From 3.04 s the file ends after 0.96 s; the last 0.1 s runs in the span chosen next.
    run(1.06);  // the end of the file at 0.96 s
    const PlayerState p = state->players().playerState(InputSource::input1);
    EXPECT_EQ(p.playbackState, PlaybackState::playing) << c.loop;
    EXPECT_EQ(p.inPoint, std::optional<std::string>(c.range.inPoint)) << c.loop;
    // The jump has already happened, so the player is 0.1 s past the chosen span's start and still
    // moving forward.
    EXPECT_NEAR(view.player().currentTime(), c.spanStart + 0.1, 0.05) << c.loop;
    EXPECT_GT(view.player().rate(), 0) << c.loop;
  }
}

TEST_F(ClipPlayerViewsTest, AClipPlayerRemovedAtTheEndOfItsFileIsNotTouchedAgain) {
  // What the end of the file does may remove the view (the take unloaded).
  const Clip take = addTake(indexedClip(kIntra25));
  // 0.925 of 4 s is 3.7 s, so the file ends 0.3 s into the run.
  load(InputSource::input1, take, 0.925);  // the end between two position ticks
  auto view = std::make_unique<RealClipPlayerView>(indexedClip(kIntra25), InputSource::input1, *state);
  // The connection lives as long as context, so it ends with the test. The view is destroyed
  // inside the change signal, while the end-of-file handling that sent it is still running.
  QObject context;
  QObject::connect(&state->players(), &PlayersState::playerStateChanged, &context, [&](InputSource) {
    const PlayerState p = state->players().playerState(InputSource::input1);
    if (p.playbackState == PlaybackState::paused && p.playbackProgress > 0.95) view.reset();
  });
  state->playback().setPlayback(PlaybackState::playing, InputSource::input1, false);
  ASSERT_TRUE(view);
  run(0.6);
  EXPECT_FALSE(view);
  // After the view is gone, the state still reads the end of the file: progress 1.0.
  EXPECT_DOUBLE_EQ(state->players().playerState(InputSource::input1).playbackProgress, 1.0);
}

TEST_F(ClipPlayerViewsTest, ThePositionFollowsThePlayerWhenTheHeadOutrunsASeek) {
  // The clock moves past a seek's target before the decoder gets there.
  const Clip take = addTake(indexedClip(kLongGop50));
  load(InputSource::input1, take, 0.1);
  RealClipPlayerView view(indexedClip(kLongGop50), InputSource::input1, *state);
  // From 0.4 s, 0.2 s of play puts the long-GOP player at about 0.6 s before the seek.
  state->playback().setPlayback(PlaybackState::playing, InputSource::input1, false);
  run(0.2);
  // The seek asks for 2 s. The clock then moves 0.3 s with no events served, so the head is past
  // the target before the decoder reaches it.
  edit(InputSource::input1, [](PlayerState& p) { p.playbackProgress = 0.5; });
  clock.advance(0.3);
  ASSERT_TRUE(waitUntil([&] { return view.pendingSeeks() == 0; }, 5000));
  for (int i = 0; i < 3; ++i) {
    run(0.4);
    EXPECT_NEAR(state->players().playerState(InputSource::input1).playbackProgress,
                view.player().currentTime() / 4.0, 0.2 / 4.0 + 0.003);
  }
  // 2 s + 0.3 s plus 1.1 s, a little under the 1.2 s played, shows the player kept going from
  // where the head had run.
  EXPECT_GT(view.player().currentTime(), 2.0 + 0.3 + 1.1);
}

TEST_F(ClipPlayerViewsTest, TheSoundOfAnInputsTakeIsMutedOutsideLiveShoot) {
  const Clip take = addTake(indexedClip(kIntra25));
  load(InputSource::input1, take);
  RealClipPlayerView view(indexedClip(kIntra25), InputSource::input1, *state);
  state->appearance().setSelectedRoom(AppRoom::liveShoot);
  // A take with sound gives the view an audio object; its mute follows the selected room.
  ASSERT_TRUE(view.audio());
  EXPECT_FALSE(view.audio()->isMuted());
  // Each room other than Live Shoot mutes the take, and going back unmutes it, so mute tracks the
  // room in both directions.
  for (const AppRoom room : {AppRoom::edit, AppRoom::project}) {
    state->appearance().setSelectedRoom(room);
    EXPECT_TRUE(view.audio()->isMuted());
    state->appearance().setSelectedRoom(AppRoom::liveShoot);
    EXPECT_FALSE(view.audio()->isMuted());
  }
}

TEST_F(ClipPlayerViewsTest, EditLoopThisTakeKeepsPlayingPastTheEndOfTheFile) {
  const Clip take = addTake(indexedClip(kIntra25));
  // In one-take loop mode, reaching the file's end restarts the same take instead of parking.
  state->edit().setEditLoopMode(EditLoopMode::oneTake);
  // 0.9 of 4 s is 3.6 s, so the end comes 0.4 s in; 0.6 s of play wraps the player to about 0.2 s.
  state->editRoom().setEditPlaybackState(EditPlaybackState{PlaybackState::playing, 0.9, 4.0}, take.id);
  EditTakePlayerView view(indexedClip(kIntra25), take.id, *state);
  run(0.6);  // the end of the file at 0.4 s
  EXPECT_GT(view.player().rate(), 0);
  EXPECT_NEAR(view.player().currentTime(), 0.2, 0.05);
  run(1.0);
  const auto s = state->edit().editPlaybackStatesByClip().at(take.id);
  EXPECT_EQ(s.playbackState, PlaybackState::playing);
  // The record still reads playing, and its progress follows the player within one 0.2 s run step;
  // 1 s more carries it from 0.2 s to 1.2 s.
  EXPECT_NEAR(s.playbackProgress, view.player().currentTime() / 4.0, 0.2 / 4.0 + 0.003);
  EXPECT_NEAR(view.player().currentTime(), 1.2, 0.05);
}

}  // namespace
}  // namespace ox
