// The take players at the edges of a take: reverse play reaching the start
// of the file, frame steps across frames the take missed, an Edit-room
// sequence handing over at a take's OUT, and a hidden input view. Movie files
// made by the test, the state object on a fake clock.
#include <gtest/gtest.h>

#include <QApplication>
#include <QUrl>
#include <cmath>
#include <memory>

#include "../playback/media_fixtures.h"
#include "app/app_state.h"
#include "app/edit_room_operations.h"
#include "app/edit_state.h"
#include "app/inputs_state.h"
#include "app/library_state.h"
#include "app/playback_control.h"
#include "app/players_state.h"
#include "ui/playback/edit_take_player_view.h"
#include "ui/playback/real_clip_player_view.h"
#include "take_file_support.h"

namespace ox {
namespace {

using testing::ClipKind;
using testing::ClipRecipe;
using testing::frameIndex;
using testing::waitUntil;

const ClipRecipe kEdgeIntra25{ClipKind::proResIntra, 25, 100};    // 4 s
const ClipRecipe kEdgeLongGop25{ClipKind::h264LongGop, 25, 100};  // 4 s, a key frame each second

class PlaybackEdgesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("XCTestConfigurationFilePath", "");
    testing::ensureApp();
    AppEnvironment env;
    env.playbackClock = &clock;
    state = std::make_unique<AppState>(std::move(env));
    state->inputs().setActiveInput(InputSource::input1);
  }

  Clip addTake(const std::filesystem::path& file) { return test::addTakeFile(*state, file); }

  void load(const Clip& c, double progress, std::optional<std::string> in, std::optional<std::string> out) {
    PlayerState p;
    p.mode = ViewSourceMode::disk;
    p.loadedClipID = c.id;
    p.durationSeconds = 10;
    p.playbackProgress = progress;
    p.inPoint = std::move(in);
    p.outPoint = std::move(out);
    state->players().setPlayerState(p, InputSource::input1);
  }

  PlayerState player() const { return state->players().playerState(InputSource::input1); }

  void setProgress(double progress) {
    PlayerState p = player();
    p.playbackProgress = progress;
    state->players().setPlayerState(p, InputSource::input1);
  }

  // Moves the clock in small steps, serving the players' completions between.
  void run(double seconds) {
    for (double t = 0; t < seconds - 1e-9; t += 0.02) {
      clock.advance(0.02);
      QCoreApplication::processEvents();
    }
  }

  template <class View>
  bool settles(View& view) {
    return waitUntil([&] { return view.pendingSeeks() == 0; }, 5000);
  }

  template <class View>
  bool shows(View& view, int index) {
    return waitUntil([&] { return frameIndex(view.shownPicture()) == index; }, 5000);
  }

  // Paused on the first frame, the transport saying so.
  void expectParkedAtTheStart(RealClipPlayerView& view, const std::string& what) {
    ASSERT_TRUE(settles(view)) << what;
    const PlayerState p = player();
    EXPECT_EQ(p.playbackState, PlaybackState::paused) << what;
    EXPECT_EQ(p.playbackProgress, 0.0) << what;
    EXPECT_EQ(view.player().rate(), 0.0) << what;
    EXPECT_EQ(view.player().currentTime(), 0.0) << what;
    EXPECT_TRUE(shows(view, 0)) << what;
  }

  // B again: reverse from the OUT (the end without one) until the start.
  void expectReverseAgain(RealClipPlayerView& view, const std::string& what) {
    state->playback().setPlayback(PlaybackState::reverse, InputSource::input1, true);
    EXPECT_EQ(player().playbackState, PlaybackState::reverse) << what;
    EXPECT_LT(view.player().rate(), 0.0) << what;
    EXPECT_NEAR(view.player().currentTime(), player().playbackProgress * view.duration(), 1e-9) << what;
    run(view.player().currentTime() + 0.1);
    EXPECT_EQ(player().playbackState, PlaybackState::paused) << what;
    EXPECT_EQ(view.player().currentTime(), 0.0) << what;
  }

  FakePlaybackClock clock;
  std::unique_ptr<AppState> state;
};

// B with an OUT three frames in: reverse from the OUT reaches the start,
// with the seek to the OUT still decoding or done, with no IN or an IN at 0.
TEST_F(PlaybackEdgesTest, ReverseReachingTheStartParksOnTheFirstFrame) {
  const auto file = testing::indexedClip(kEdgeLongGop25);
  for (const bool seekInFlight : {true, false}) {
    using OptionalMark = std::optional<std::string>;
    for (const OptionalMark& in : {OptionalMark(), OptionalMark("00:00:00:00")}) {
      const std::string what =
          std::string(seekInFlight ? "seek in flight" : "seek done") + ", IN " + in.value_or("none");
      const Clip take = addTake(file);
      load(take, 0.5, in, "00:00:00:03");
      RealClipPlayerView view(file, InputSource::input1, *state);
      ASSERT_TRUE(shows(view, 50)) << what;
      ASSERT_TRUE(settles(view)) << what;
      state->playback().setPlayback(PlaybackState::reverse, InputSource::input1, true);
      ASSERT_NEAR(view.player().currentTime(), 0.12, 1e-9) << what;
      if (seekInFlight) {
        ASSERT_GT(view.pendingSeeks(), 0) << what;
        clock.advance(0.5);  // the start is reached before the seek's completion is served
      } else {
        ASSERT_TRUE(settles(view)) << what;
        run(0.5);
      }
      expectParkedAtTheStart(view, what);
      expectReverseAgain(view, what);
    }
  }
}

// A click on the range bar near the start while reversing: the seek there is
// still decoding when the head reaches the start.
TEST_F(PlaybackEdgesTest, ReverseAfterAClickNearTheStartParksOnTheFirstFrame) {
  const auto file = testing::indexedClip(kEdgeLongGop25);
  const Clip take = addTake(file);
  load(take, 0.5, std::nullopt, std::nullopt);
  RealClipPlayerView view(file, InputSource::input1, *state);
  ASSERT_TRUE(settles(view));
  state->playback().setPlayback(PlaybackState::reverse, InputSource::input1, false);
  run(0.3);
  setProgress(0.01);
  ASSERT_GT(view.pendingSeeks(), 0);
  clock.advance(0.2);
  expectParkedAtTheStart(view, "click");
  expectReverseAgain(view, "click");
}

// Right and Left on a take that missed frames 5-8: each key moves to the next
// frame the file has, and the position (the frame counter) is that frame's.
TEST_F(PlaybackEdgesTest, FrameStepsCrossAGapOneExistingFrameEach) {
  for (const ClipRecipe& recipe : {kEdgeIntra25, kEdgeLongGop25}) {
    const auto file = testing::gappedClip(recipe, 5, 4);
    const Clip take = addTake(file);
    load(take, 2 / 104.0, std::nullopt, std::nullopt);
    RealClipPlayerView view(file, InputSource::input1, *state);
    ASSERT_NEAR(view.duration(), 104 / 25.0, 1e-6);
    ASSERT_TRUE(shows(view, 2));
    struct Step {
      int delta;
      int expected;
    };
    for (Step s : {Step{1, 3}, Step{1, 4}, Step{1, 9}, Step{1, 10}, Step{1, 11}, Step{-1, 10}, Step{-1, 9},
                   Step{-1, 4}, Step{-1, 3}, Step{1, 4}, Step{1, 9}}) {
      state->playback().stepActiveViewFrame(s.delta);
      const std::string what = "kind " + std::to_string(int(recipe.kind)) + " to " + std::to_string(s.expected);
      ASSERT_TRUE(shows(view, s.expected)) << what << ", shows " << frameIndex(view.shownPicture());
      ASSERT_TRUE(settles(view)) << what;
      const PlayerState p = player();
      EXPECT_EQ(std::lround(p.playbackProgress * p.durationSeconds * 25), s.expected) << what;
    }
  }
}

// A sequence hands over at the first take's OUT: the take never plays past
// it, and stands on the OUT frame when the next take takes over.
TEST_F(PlaybackEdgesTest, AnEditSequenceStopsOnATakesOutFrame) {
  const auto file = testing::indexedClip(kEdgeIntra25);
  const Clip first = addTake(file);
  const Clip second = addTake(file);
  auto list = state->library().clips();
  for (Clip& c : list)
    if (c.id == first.id) c.editOutFraction = 0.51;  // 2.04 s, frame 51; between two position ticks
  state->library().setClips(list);
  state->editRoom().loadTakeOntoTimeline(first.id);
  state->editRoom().loadTakeOntoTimeline(second.id);
  state->edit().setEditLoopMode(EditLoopMode::sequence);
  state->edit().setEditFocusedClipID(first.id);
  EditTakePlayerView view(file, first.id, *state);
  run(0.1);  // the position ticks run off the sequence's start
  state->editRoom().startSequencePlayback(0);
  ASSERT_EQ(state->edit().editFocusedClipID(), std::optional<Uuid>(first.id));
  const double outTime = 0.51 * view.duration();
  double furthest = 0;
  for (int i = 0; i < 200 && state->edit().editFocusedClipID() == std::optional<Uuid>(first.id); ++i) {
    clock.advance(0.02);
    QCoreApplication::processEvents();
    furthest = std::max(furthest, view.player().currentTime());
  }
  ASSERT_EQ(state->edit().editFocusedClipID(), std::optional<Uuid>(second.id));
  EXPECT_LE(furthest, outTime + 1e-9);
  const auto s = state->edit().editPlaybackStatesByClip().at(first.id);
  EXPECT_EQ(s.playbackState, PlaybackState::paused);
  EXPECT_DOUBLE_EQ(s.playbackProgress, 0.51);
  EXPECT_NEAR(view.player().currentTime(), outTime, 1e-9);
  EXPECT_EQ(view.player().rate(), 0.0);
  EXPECT_TRUE(shows(view, 51));
}

// Hidden (another room shown), an input view's playing take goes on at the
// size the view was shown at, never at the file's full size.
TEST_F(PlaybackEdgesTest, AHiddenViewsPlayerKeepsThePanelSize) {
  const auto file = testing::indexedClip(kEdgeIntra25, 1280, 720);
  const Clip take = addTake(file);
  load(take, 0, std::nullopt, std::nullopt);
  RealClipPlayerView view(file, InputSource::input1, *state);
  view.resize(320, 180);
  view.show();
  bool small = false;
  for (int frame : {20, 40, 60}) {
    setProgress(frame / 100.0);
    ASSERT_TRUE(shows(view, frame));
    small = view.shownPicture()->image().size() == QSize(320, 180);
    if (small) break;
  }
  ASSERT_TRUE(small);
  view.hide();
  state->playback().setPlayback(PlaybackState::playing, InputSource::input1, false);
  for (int i = 0; i < 5; ++i) {
    run(0.2);
    std::optional<TapFrame> frame;
    ASSERT_TRUE(waitUntil([&] { return (frame = view.player().currentFrame()).has_value(); }));
    EXPECT_EQ(frame->picture->image().size(), QSize(320, 180)) << "frame " << frameIndex(frame->picture);
  }
}

}  // namespace
}  // namespace ox
