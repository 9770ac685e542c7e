// The footer's timeline row in its four states (disk, live take without and
// with marks, live view at rest): the bar's values, the switch and the
// TAKE, IN-OUT and FRAMES readouts; presses and drags on the bar.
#include "app/appearance_state.h"
#include "app/inputs_state.h"
#include "app/library_state.h"
#include "app/players_state.h"
#include "app/project_state.h"
#include "app/recording_control.h"
#include "app/take_marks.h"
#include "app/take_state.h"
#include "ui/footer/footer_timeline_row.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/app_state.h"
#include "base/host_clock.h"
#include "footer_test_support.h"
#include "playback/range_progress_bar_view.h"
#include "tools/look.h"

namespace ox {
namespace {

using Shown = LiveTextLabel::Shown;

// Builds an AppState on a fake take clock, with its session folder and recording destination
// inside a temporary directory, an empty library and a free-space reader that gives the same large
// figure for every path. It then shows a 700×44 row over that state. Deriving from AppFirst makes
// the application exist before dir and the row are built.
struct RowFixture : footer_test::AppFirst {
  QTemporaryDir dir;
  FakeClock clock;
  std::unique_ptr<AppState> state;
  std::unique_ptr<FooterTimelineRow> row;

  RowFixture() {
    AppEnvironment env;
    env.takeClock = &clock;
    env.freeSpaceReader = [](const QString&) { return std::optional<std::int64_t>(500'000'000'000); };
    env.sessionFolder = dir.path() + "/session";
    state = std::make_unique<AppState>(std::move(env));
    state->project().setRecordingDestinationPath(dir.path() + "/dest");
    state->library().setClips({});
    row = std::make_unique<FooterTimelineRow>(*state);
    row->resize(700, 44);
    row->show();
  }
  // Stops a take that is still running while the row still exists, then drops the row ahead of the
  // state it was built on.
  ~RowFixture() {
    if (state->take().isRecording()) state->recording().stopRecording();
    row.reset();
  }
  // A take of `seconds` shown from disk in `input`, with marks.
  Clip load(InputSource input, double seconds, std::optional<std::string> in, std::optional<std::string> out,
            std::vector<MarkerPair> ranges = {}) {
    Clip c;
    c.name = "Clip 001";
    // Prepending keeps any clips added earlier, so two loads leave two clips, the newest first.
    auto clips = state->library().clips();
    clips.prepend(c);
    state->library().setClips(clips);
    PlayerState p;
    p.mode = ViewSourceMode::disk;
    p.loadedClipID = c.id;
    p.durationSeconds = seconds;
    p.inPoint = std::move(in);
    p.outPoint = std::move(out);
    p.markedRanges = std::move(ranges);
    state->players().setPlayerState(p, input);
    return c;
  }
  std::vector<Shown> readouts() {
    // Each label is refreshed first, so the text read reflects the state as it is now rather than
    // what the label last drew.
    for (LiveTextLabel* l : {row->takeValue(), row->inOutValue(), row->framesValue()}) l->refresh();
    return {row->takeValue()->shown(), row->inOutValue()->shown(), row->framesValue()->shown()};
  }
  QColor accent() const { return look::accent(state->appearance().accentColorChoice()); }
};

TEST(FooterTimelineRow, LiveViewAtRestShowsNothingAndTakesNoPresses) {
  RowFixture f;
  const TimelineBarModel& m = f.row->barModel();
  EXPECT_EQ(m.state, TimelineState::liveIdle);
  EXPECT_FALSE(m.showFill);
  EXPECT_FALSE(m.showThumb);
  EXPECT_FALSE(f.row->bar()->isInteractive());
  EXPECT_TRUE(m.highlightRanges.empty());
  EXPECT_FALSE(f.row->rangeSwitch()->isEnabled());
  // With no take and no disk view, TAKE reads zero while IN-OUT and FRAMES read dashes, each with
  // the flag false.
  EXPECT_EQ(f.readouts(), (std::vector<Shown>{{"00:00:00:00", false}, {"--:--:--:--", false}, {"--", false}}));
  // The bar is not interactive here, so a click at 70 % of its width must leave the play head
  // where it was.
  const double before = f.state->players().playerState(InputSource::input1).playbackProgress;
  footer_test::click(f.row->bar(), QPointF(f.row->bar()->width() * 0.7, 6));
  EXPECT_EQ(f.state->players().playerState(InputSource::input1).playbackProgress, before);
}

TEST(FooterTimelineRow, LiveTakeFillsRedUntilMarkedThenShowsItsSpanInRed) {
  RowFixture f;
  f.state->recording().startRecording();
  ASSERT_TRUE(f.state->take().isRecording());
  // Two seconds on the fake take clock make TAKE read 00:00:02:00 with the flag true.
  f.clock.advance(2.0);
  f.row->refresh();
  {
    const TimelineBarModel& m = f.row->barModel();
    EXPECT_EQ(m.state, TimelineState::liveTakeUnmarked);
    EXPECT_TRUE(m.showFill);
    EXPECT_FALSE(m.showThumb);
    EXPECT_EQ(m.fillColor, look::red());
    EXPECT_EQ(m.inFraction, 0.0);
    EXPECT_EQ(m.outFraction, 1.0);
    EXPECT_FALSE(f.row->bar()->isInteractive());
  }
  EXPECT_EQ(f.readouts()[0], (Shown{"00:00:02:00", true}));

  f.state->marks().markIn();  // at 2 s
  f.clock.advance(2.0);
  f.state->take().setRecordingTick(f.state->take().recordingTick() + 1);  // what the take's tick does every 12 frames
  const TimelineBarModel& m = f.row->barModel();
  // The take is now 4 s long with IN at 2 s, so the span runs from 2 / 4 = 0.5 to the end, 1.0.
  // IN-OUT reads 2 s and FRAMES reads 50, which is 2 s at 25 frames a second.
  EXPECT_EQ(m.state, TimelineState::liveTakeMarked);
  EXPECT_FALSE(m.showFill);
  ASSERT_EQ(m.highlightRanges.size(), 1u);
  EXPECT_DOUBLE_EQ(m.highlightRanges[0].first, 0.5);
  EXPECT_DOUBLE_EQ(m.highlightRanges[0].second, 1.0);
  EXPECT_EQ(m.highlightColor, look::red());
  EXPECT_EQ(f.readouts(), (std::vector<Shown>{{"00:00:04:00", true}, {"00:00:02:00", true}, {"50", true}}));
  EXPECT_FALSE(f.row->rangeSwitch()->isEnabled());
}

TEST(FooterTimelineRow, DiskReadoutsFollowTheMarks) {
  RowFixture f;
  struct Case {
    std::optional<std::string> in, out;
    std::vector<Shown> shown;
  } cases[] = {
      {"00:00:02:00", std::nullopt, {{"00:00:10:00", true}, {"00:00:08:00", true}, {"200", true}}},
      {std::nullopt, "00:00:03:00", {{"00:00:10:00", true}, {"00:00:03:00", true}, {"75", true}}},
      {"00:00:06:00", "00:00:04:00", {{"00:00:10:00", true}, {"00:00:00:00", true}, {"0", true}}},
      {std::nullopt, std::nullopt, {{"00:00:10:00", true}, {"--:--:--:--", false}, {"--", false}}},
  };
  // Each case loads a fresh 10 s take into input 1 over the last one, so TAKE reads 10 s every
  // time. IN at 2 s alone leaves 8 s, or 200 frames at 25 a second. OUT at 3 s alone counts from
  // 0, giving 75 frames. An IN after the OUT gives zero, and no marks gives dashes with the flag
  // false.
  for (const auto& c : cases) {
    f.load(InputSource::input1, 10, c.in, c.out);
    EXPECT_EQ(f.readouts(), c.shown) << c.in.value_or("-") << " " << c.out.value_or("-");
  }
  // The model checked here comes from the last case, a disk view with no marks.
  const TimelineBarModel& m = f.row->barModel();
  EXPECT_EQ(m.state, TimelineState::disk);
  EXPECT_TRUE(m.showFill && m.showThumb && f.row->bar()->isInteractive());
  EXPECT_TRUE(f.row->rangeSwitch()->isEnabled());
}

TEST(FooterTimelineRow, DiskRangesHighlightAndAPressPicksTheSpanUnderIt) {
  RowFixture f;
  f.load(InputSource::input1, 10, "00:00:01:00", "00:00:02:00", {{"00:00:05:00", "00:00:06:00"}});
  const TimelineBarModel& m = f.row->barModel();
  // On a 10 s take, IN at 1 s and OUT at 2 s give 0.1 and 0.2, and the stored 5–6 s span starts at
  // 0.5. The checks expect these fractions exactly.
  EXPECT_EQ(m.inFraction, 0.1);
  EXPECT_EQ(m.outFraction, 0.2);
  ASSERT_EQ(m.highlightRanges.size(), 1u);
  EXPECT_DOUBLE_EQ(m.highlightRanges[0].first, 0.5);
  // On disk the highlight is the accent colour at 45 % opacity, not the red used for a live take.
  EXPECT_EQ(m.highlightColor, look::withOpacity(f.accent(), 0.45));

  RangeProgressBarView* bar = f.row->bar();
  // Outside every span: the marks stay, the play head moves.
  footer_test::click(bar, QPointF(bar->width() * 0.8, 6));
  EXPECT_EQ(f.state->players().playerState(InputSource::input1).inPoint, "00:00:01:00");
  EXPECT_NEAR(f.state->players().playerState(InputSource::input1).playbackProgress, 0.8, 0.01);
  // Inside the archived span: it becomes the open pair.
  footer_test::click(bar, QPointF(bar->width() * 0.55, 6));
  // 0.55 lies inside the 0.5–0.6 span, so that span's marks replace IN 1 s and OUT 2 s.
  const PlayerState& p = f.state->players().playerState(InputSource::input1);
  EXPECT_EQ(p.inPoint, "00:00:05:00");
  EXPECT_EQ(p.outPoint, "00:00:06:00");
}

TEST(FooterTimelineRow, SwitchingTheActiveInputFollowsTheOtherPlayer) {
  RowFixture f;
  f.load(InputSource::input1, 10, "00:00:02:00", std::nullopt);
  f.load(InputSource::input2, 4, std::nullopt, std::nullopt);
  // Input 1 is active at first, so TAKE shows its 10 s. After the switch, the row shows input 2's
  // 4 s take, which has no marks and no IN fraction on the bar.
  EXPECT_EQ(f.readouts()[0].text, "00:00:10:00");
  f.state->inputs().setActiveInput(InputSource::input2);
  EXPECT_EQ(f.readouts(), (std::vector<Shown>{{"00:00:04:00", true}, {"--:--:--:--", false}, {"--", false}}));
  EXPECT_EQ(f.row->barModel().inFraction, std::nullopt);
}

TEST(FooterTimelineRow, SwitchSetsRangePlayOnlyForADiskView) {
  RowFixture f;
  RangePlaySwitch* sw = f.row->rangeSwitch();
  // As the checks below show, segment 1 selects one range and segment 0 selects all. With the live
  // view at rest the switch is disabled, so this first click changes nothing.
  footer_test::click(sw, sw->segmentRect(1).center());
  EXPECT_EQ(f.state->players().rangePlayMode(), RangePlayMode::all) << "disabled on a live view";
  f.load(InputSource::input1, 10, std::nullopt, std::nullopt);
  footer_test::click(sw, sw->segmentRect(1).center());
  EXPECT_EQ(f.state->players().rangePlayMode(), RangePlayMode::one);
  footer_test::click(sw, sw->segmentRect(0).center());
  EXPECT_EQ(f.state->players().rangePlayMode(), RangePlayMode::all);
}

}  // namespace
}  // namespace ox
