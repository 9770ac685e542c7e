// The footer's transport, record control and status slot: which tiles are
// lit and usable while live, recording and showing a take, what clicks and
// holds do to the state, the meter, the REC indicator and drop warning.
#include "app/appearance_state.h"
#include "app/inputs_state.h"
#include "app/library_state.h"
#include "app/players_state.h"
#include "app/project_state.h"
#include "app/recording_control.h"
#include "app/take_state.h"
#include "ui/footer/footer_view.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTemporaryDir>

#include "app/app_state.h"
#include "base/host_clock.h"
#include "footer_test_support.h"
#include "tools/audio_meter_view.h"

namespace ox {
namespace {

// Built like the row fixture, but it makes the whole footer at 1100×160 and gives it an after()
// that queues delayed calls on FakeTimers. Holds and other timed behaviour therefore move only
// when the test advances the timers.
struct FooterFixture : footer_test::AppFirst {
  QTemporaryDir dir;
  FakeClock clock;
  footer_test::FakeTimers timers;
  std::unique_ptr<AppState> state;
  std::unique_ptr<FooterView> footer;

  FooterFixture() {
    AppEnvironment env;
    env.takeClock = &clock;
    env.freeSpaceReader = [](const QString&) { return std::optional<std::int64_t>(500'000'000'000); };
    env.sessionFolder = dir.path() + "/session";
    state = std::make_unique<AppState>(std::move(env));
    state->project().setRecordingDestinationPath(dir.path() + "/dest");
    state->library().setClips({});
    FooterEnvironment fenv;
    fenv.after = [this](int ms, std::function<void()> fn) { timers.after(ms, std::move(fn)); };
    footer = std::make_unique<FooterView>(*state, fenv);
    footer->resize(1100, 160);
    footer->show();
  }
  // Stops a take that is still running before the footer and the state are destroyed.
  ~FooterFixture() {
    if (state->take().isRecording()) state->recording().stopRecording();
  }
  // The player state of whichever input is active at the moment of the call.
  const PlayerState& active() const { return state->players().playerState(state->inputs().activeInput()); }
  // A take without a media file, paused at the start of the active view.
  void loadTake() {
    Clip c;
    c.name = "Clip 001";
    // Sets the library to this single clip, dropping any clips added before.
    state->library().setClips({c});
    PlayerState p;
    p.mode = ViewSourceMode::disk;
    p.loadedClipID = c.id;
    p.durationSeconds = 10;
    state->players().setPlayerState(p, state->inputs().activeInput());
  }
  std::vector<bool> lit() const {
    // One flag per tile, in the order reverse, pause, play, IN, OUT, loop; the expected vectors in
    // the tests follow that order.
    std::vector<bool> out;
    for (ControlTile* t : {footer->reverseTile(), footer->pauseTile(), footer->playTile(), footer->inTile(),
                           footer->outTile(), footer->loopTile()})
      out.push_back(t->face().active);
    return out;
  }
};

TEST(FooterView, LiveViewAtRestDimsTheTransportButRecordWorks) {
  FooterFixture f;
  for (ControlTile* t : {f.footer->reverseTile(), f.footer->playTile(), f.footer->inTile(), f.footer->loopTile()}) {
    EXPECT_TRUE(t->isDimmed());
    EXPECT_FALSE(t->isEnabled());
  }
  // Clicks on disabled tiles must change neither the playback state, the marks nor the loop
  // switch.
  footer_test::click(f.footer->playTile());
  footer_test::click(f.footer->inTile());
  footer_test::click(f.footer->loopTile());
  EXPECT_EQ(f.active().playbackState, PlaybackState::paused);
  EXPECT_FALSE(f.active().inPoint);
  EXPECT_FALSE(f.active().loopEnabled);
  // isVisibleTo judges visibility relative to the footer, so the check does not depend on the
  // top-level window being on screen.
  EXPECT_FALSE(f.footer->recIndicator()->isVisibleTo(f.footer.get()));
  EXPECT_EQ(f.footer->recordTile()->face().symbol, "record.circle.fill");
  EXPECT_EQ(f.footer->recordTile()->toolTip(), "Start recording");

  // Record works on a live view: the tile changes to the stop symbol and tooltip, and the REC
  // indicator appears. A second click stops the take.
  footer_test::click(f.footer->recordTile());
  ASSERT_TRUE(f.state->take().isRecording());
  EXPECT_EQ(f.footer->recordTile()->face().symbol, "stop.circle.fill");
  EXPECT_TRUE(f.footer->recordTile()->face().active);
  EXPECT_EQ(f.footer->recordTile()->toolTip(), "Stop recording");
  EXPECT_TRUE(f.footer->recIndicator()->isVisibleTo(f.footer.get()));
  footer_test::click(f.footer->recordTile());
  EXPECT_FALSE(f.state->take().isRecording());
}

TEST(FooterView, ARecordStartWaitingForAProjectSwitchIsShownUntilItRecords) {
  FooterFixture f;
  f.state->recording().holdStarts();  // as a project operation that switches the project does
  // While starts are held, the click leaves the take unstarted and the tile shows that it is
  // waiting. releaseStarts then starts the take.
  footer_test::click(f.footer->recordTile());
  ASSERT_FALSE(f.state->take().isRecording());
  EXPECT_EQ(f.footer->recordTile()->face().caption, "Waits…");
  EXPECT_TRUE(f.footer->recordTile()->face().active);
  EXPECT_EQ(f.footer->recordTile()->toolTip(),
            "The take starts once the project operation under way is done; click to call it off");
  f.state->recording().releaseStarts();
  ASSERT_TRUE(f.state->take().isRecording());
  EXPECT_EQ(f.footer->recordTile()->face().symbol, "stop.circle.fill");
  EXPECT_EQ(f.footer->recordTile()->toolTip(), "Stop recording");
  footer_test::click(f.footer->recordTile());
  // A waiting start called off by the button records nothing once the switch is done.
  f.state->recording().holdStarts();
  footer_test::click(f.footer->recordTile());
  // The second click calls off the waiting start, so the tile returns to Start recording and the
  // release records nothing.
  footer_test::click(f.footer->recordTile());
  EXPECT_EQ(f.footer->recordTile()->toolTip(), "Start recording");
  f.state->recording().releaseStarts();
  EXPECT_FALSE(f.state->take().isRecording());
}

TEST(FooterView, WhileRecordingTheMarksGoToTheTake) {
  FooterFixture f;
  f.state->recording().startRecording();
  // Three seconds into the take, a click on IN sets the take's IN to 00:00:03:00.
  f.clock.advance(3);
  EXPECT_FALSE(f.footer->inTile()->isDimmed());
  footer_test::click(f.footer->inTile());
  EXPECT_EQ(f.state->take().takeMarks().inPoint, "00:00:03:00");
  EXPECT_FALSE(f.active().inPoint) << "the live view's own marks stay empty";
  EXPECT_EQ(f.lit(), (std::vector<bool>{false, true, false, true, false, false}));
}

TEST(FooterView, TransportTilesDriveTheActivePlayer) {
  FooterFixture f;
  f.loadTake();
  // Right after loading, the player is paused, so pause is the only tile lit.
  EXPECT_EQ(f.lit(), (std::vector<bool>{false, true, false, false, false, false}));
  struct Case {
    ControlTile* tile;
    PlaybackState state;
    std::vector<bool> lit;
  } cases[] = {
      {f.footer->playTile(), PlaybackState::playing, {false, false, true, false, false, false}},
      {f.footer->reverseTile(), PlaybackState::reverse, {true, false, false, false, false, false}},
      {f.footer->pauseTile(), PlaybackState::paused, {false, true, false, false, false, false}},
  };
  // The cases run in order, each starting from the state the previous one left. Each click changes
  // the active player's state and lights only the matching tile.
  for (const auto& c : cases) {
    footer_test::click(c.tile);
    EXPECT_EQ(f.active().playbackState, c.state);
    EXPECT_EQ(f.lit(), c.lit);
  }
}

TEST(FooterView, ShortClickMarksAndAOneSecondHoldClears) {
  FooterFixture f;
  f.loadTake();
  PlayerState p = f.active();
  // Half way through a 10 s take, a short click on IN marks 00:00:05:00. OUT is set so the test
  // can show that a hold on IN leaves it alone.
  p.playbackProgress = 0.5;
  p.outPoint = "00:00:09:00";
  f.state->players().setPlayerState(p, f.state->inputs().activeInput());

  ControlTile* in = f.footer->inTile();
  footer_test::click(in);
  f.timers.advance(2000);  // a finished click leaves nothing pending
  EXPECT_EQ(f.active().inPoint, "00:00:05:00");
  EXPECT_TRUE(in->face().active);

  footer_test::press(in, QPointF(20, 20));
  // The hold threshold is 1000 ms. At 999 ms the mark still stands, and one more millisecond
  // clears it while the button is still down.
  f.timers.advance(999);
  EXPECT_EQ(f.active().inPoint, "00:00:05:00");
  f.timers.advance(1);
  EXPECT_FALSE(f.active().inPoint) << "cleared while still held";
  footer_test::release(in, QPointF(20, 20));
  EXPECT_FALSE(f.active().inPoint) << "the release after a hold marks nothing";
  EXPECT_EQ(f.active().outPoint, "00:00:09:00");
  EXPECT_FALSE(in->face().active);

  // A press that wanders more than 10 points neither clears nor marks.
  footer_test::press(f.footer->outTile(), QPointF(10, 10));
  // The move from y 10 to y 24 covers 14 points, past the 10-point limit, so neither the 1500 ms
  // hold nor the release acts.
  footer_test::moveTo(f.footer->outTile(), QPointF(10, 24));
  f.timers.advance(1500);
  footer_test::release(f.footer->outTile(), QPointF(10, 24));
  EXPECT_EQ(f.active().outPoint, "00:00:09:00");
}

TEST(FooterView, LoopTogglesThePlayersSwitch) {
  FooterFixture f;
  f.loadTake();
  ControlTile* loop = f.footer->loopTile();
  EXPECT_EQ(loop->toolTip(), "Not looping — plays once and stops");
  footer_test::click(loop);
  EXPECT_TRUE(f.active().loopEnabled);
  EXPECT_EQ(loop->face().symbol, "repeat.circle.fill");
  EXPECT_EQ(loop->toolTip(), "Looping — plays continuously");
  footer_test::click(loop);
  EXPECT_FALSE(f.active().loopEnabled);
  EXPECT_EQ(loop->face().symbol, "repeat.circle");
  EXPECT_EQ(loop->toolTip(), "Not looping — plays once and stops");
}

TEST(FooterView, MeterAndDropWarningFollowTheTake) {
  FooterFixture f;
  EXPECT_FALSE(f.footer->meter()->isVisibleTo(f.footer.get()));
  f.state->project().setRecordAudio(true);
  EXPECT_TRUE(f.footer->meter()->isVisibleTo(f.footer.get()));
  EXPECT_EQ(f.footer->meter()->toolTip(), "SDI audio, channels 1-2");

  f.state->recording().startRecording();
  struct Case {
    int dropped, missed;
    const char* text;
    const char* tip;
  } cases[] = {
      {0, 0, nullptr, nullptr},
      {1, 0, "⚠ 1 dropped", "1 dropped by the encoder, 0 missing from the input"},
      {2, 5, "⚠ 7 dropped", "2 dropped by the encoder, 5 missing from the input"},
  };
  // The warning text sums drops from the encoder and frames missing from the input, so 2 + 5 gives
  // 7. The tooltip reports the two counts separately. With no drops the warning is hidden.
  for (const auto& c : cases) {
    f.state->take().setRecordingDrops({c.dropped, c.missed});
    QLabel* drop = f.footer->dropWarning();
    EXPECT_EQ(drop->isVisibleTo(f.footer.get()), c.text != nullptr) << c.dropped << "/" << c.missed;
    if (c.text) {
      EXPECT_EQ(drop->text(), QString::fromUtf8(c.text));
      EXPECT_EQ(drop->toolTip(), QString::fromUtf8(c.tip));
    }
  }
}

TEST(FooterView, RecordCaptionNamesTheActiveInputAndLongNamesShrink) {
  FooterFixture f;
  f.state->project().setInputName("B cam", InputSource::input2);
  // Renaming input 2 does not change the caption while input 1 is active.
  EXPECT_EQ(f.footer->recordTile()->face().caption, "Input 1");
  const int normal = f.footer->recordTile()->captionFont().pixelSize();
  f.state->inputs().setActiveInput(InputSource::input2);
  EXPECT_EQ(f.footer->recordTile()->face().caption, "B cam");
  f.state->project().setInputName("Steadicam second unit long name", InputSource::input2);
  const int shrunk = f.footer->recordTile()->captionFont().pixelSize();
  EXPECT_LT(shrunk, normal);
  EXPECT_GE(shrunk, 5) << "never below 60 %";
}

TEST(FooterView, StatusSlotFollowsTheSwitch) {
  FooterFixture f;
  EXPECT_TRUE(f.footer->statusSlot()->isVisibleTo(f.footer.get()));
  // processEvents lets the layout triggered by the resize run before the width is read.
  f.footer->resize(1400, 160);
  QApplication::processEvents();
  EXPECT_EQ(f.footer->statusSlot()->width(), 500) << "full width where the clip info has its own";
  // Turning the status panel off in the appearance state hides the slot.
  f.state->appearance().setShowStatusPanel(false);
  EXPECT_FALSE(f.footer->statusSlot()->isVisibleTo(f.footer.get()));
}

}  // namespace
}  // namespace ox
