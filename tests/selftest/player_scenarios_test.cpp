// Scenarios that play takes in the input views, end to end: frame steps,
// marked-span play and speed changes with play sync, on test movies.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

#include "program_run.h"
#include "scenario_fixtures.h"

namespace ox {
namespace {

using test::ProgramRun;

// Unlike selftestLines, this leaves out [SHOT] lines, so every line here is a [SELFTEST] report.
QStringList selftestOnlyLines(ProgramRun& run) { return run.lines({"[SELFTEST]"}); }
// Joins lines for assertion messages.
std::string text(const QStringList& lines) { return lines.join("\n").toStdString(); }

// Sets the scenario's variable to an empty value and turns off both simulated capture devices.
// std::map::merge keeps keys already in `env`, so `more` can add variables but cannot override
// these four. For example, an OXBRILL_SIM_AJA entry in `more` stays behind in `more`.
std::unique_ptr<ProgramRun> startPlayer(const QString& home, const ProjectSnapshot& s, const char* variable,
                                      std::map<QString, QString> more = {}) {
  test::writeSnapshot(home + "/session.json", s);
  std::map<QString, QString> env = {{"OXBRILL_TEST_SESSION", home + "/session.json"},
                                    {variable, ""},
                                    {"OXBRILL_SIM_AJA", "none"},
                                    {"OXBRILL_SIM_DECKLINK", "none"}};
  env.merge(more);
  auto run = std::make_unique<ProgramRun>(home, std::move(env));
  EXPECT_TRUE(run->start());
  return run;
}

ProjectSnapshot session(const QString& home, std::vector<Clip> clips) {
  ProjectSnapshot s;
  s.projectName = "Players";
  s.recordingDestinationPath = (home + "/projects").toStdString();
  s.clips = std::move(clips);
  return s;
}

TEST(PlayerScenarios, FrameStepsMoveOneFrameAndPause) {
  QTemporaryDir home;
  // Long enough that the stretched two seconds of play stop well before the
  // end, even when a busy machine opens the file late (its play runs on the
  // clock from the play on).
  test::makeMovie(home.path() + "/m.mov", 60);
  // The first take has no file, so the scenario must skip it and play "Movie".
  auto run = startPlayer(home.path(),
                       session(home.path(), {test::take("No file", std::nullopt), test::take("Movie", home.path() + "/m.mov")}),
                       "OXBRILL_SELFTEST_STEP", {{"OXBRILL_SELFTEST_PACE", test::kStretchedPace}});
  ASSERT_EQ(run->waitForExit(), 0) << text(run->lines());
  const QStringList lines = selftestOnlyLines(*run);
  EXPECT_EQ(lines.value(0), "[SELFTEST] step: playing Movie") << "the first take with a file";
  const QRegularExpression before(R"(^\[SELFTEST\] before stepping frame=(\d+\.\d\d) state=playing$)");
  ASSERT_TRUE(before.match(lines.value(1)).hasMatch()) << text(lines);
  // The frame before stepping must be beyond 10, proof that the movie actually played.
  EXPECT_GT(before.match(lines.value(1)).captured(1).toDouble(), 10) << "it played before the steps";
  const QRegularExpression step(R"(^\[SELFTEST\] step (→|←) frame=(\d+\.\d\d) state=paused$)");
  std::vector<double> frames;
  QString arrows;
  // Every line after the first two must be a step report. A stray line fails the match.
  for (const QString& l : lines.mid(2)) {
    const auto m = step.match(l);
    ASSERT_TRUE(m.hasMatch()) << text(lines);
    arrows += m.captured(1);
    frames.push_back(m.captured(2).toDouble());
  }
  EXPECT_EQ(arrows, "→→→→→←←");
  ASSERT_EQ(frames.size(), 7u);
  // Steps land on whole frames and move one frame each: each report comes
  // after its own step and before the next, however busy the machine.
  for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i], std::round(frames[i])) << text(lines);
  // Four +1 moves connect the five → steps, and two −1 moves follow the ← steps. The first step is
  // not compared with the frame before stepping.
  for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_EQ(frames[i] - frames[i - 1], i < 5 ? 1 : -1) << text(lines);
}

TEST(PlayerScenarios, RangesPlayOnlyTheMarkedSpans) {
  QTemporaryDir home;
  test::makeMovie(home.path() + "/m.mov", 8);
  Clip clip = test::take("Spans", home.path() + "/m.mov");
  // Two one-second spans, 1–2 s and 4–5 s, leave a gap from 2 s to 4 s.
  clip.markedRanges = std::vector<MarkerPair>{{"00:00:01:00", "00:00:02:00"}, {"00:00:04:00", "00:00:05:00"}};
  ProjectSnapshot s = session(home.path(), {clip});
  s.input1PlayerState.mode = ViewSourceMode::disk;
  s.input1PlayerState.loadedClipID = clip.id;
  s.input1PlayerState.durationSeconds = 8;
  // Input 1 starts with the take already loaded from disk with its spans, so the scenario needs no
  // load step.
  s.input1PlayerState.markedRanges = *clip.markedRanges;
  auto run = startPlayer(home.path(), s, "OXBRILL_SELFTEST_RANGES");
  ASSERT_EQ(run->waitForExit(), 0) << text(run->lines());
  const QStringList lines = selftestOnlyLines(*run);
  const QRegularExpression state(
      R"(^\[SELFTEST\] ranges (.+): pos=(\d+)\.(\d\d) state=(playing|paused|reverse) IN=(\S+) OUT=(\S+) mode=(all|one)$)");
  int ticks = 0, playingTicks = 0;
  QStringList labels;
  for (const QString& l : lines) {
    const auto m = state.match(l);
    ASSERT_TRUE(m.hasMatch()) << l.toStdString();
    // Non-tick reports are collected as label/mode, so the order check also covers the play mode.
    if (m.captured(1) != "tick") labels << m.captured(1) + "/" + m.captured(7);
    if (m.captured(1) != "tick") continue;
    ++ticks;
    // Positions are printed as seconds.frames at 25 frames a second. For example, pos=3.12 is 3 +
    // 12/25 = 3.48 s.
    const double seconds = m.captured(2).toInt() + m.captured(3).toInt() / 25.0;
    // While it plays, the position never stands in the gap between the spans.
    if (m.captured(4) == "playing") {
      ++playingTicks;
      // The 0.2 s margins at both gap ends allow for a tick taken just as play leaves one span or
      // enters the next.
      EXPECT_FALSE(seconds > 2.2 && seconds < 3.8) << l.toStdString();
    }
  }
  EXPECT_EQ(labels, (QStringList{"All: play/all", "One: select 2nd pair + play/one", "] next/one", "] next/one",
                                 "[ previous/one", "done/one"}))
      << text(lines);
  EXPECT_GT(ticks, 40) << "a tick every quarter second from 3 s to 17 s";
  // Some ticks must be taken while playing, or the gap check above proves nothing.
  EXPECT_GT(playingTicks, 4);
}

TEST(PlayerScenarios, SpeedChangesNeverRunBackAndPlaySyncStopsBothViews) {
  QTemporaryDir home;
  std::vector<Clip> clips;
  for (int i = 0; i < 4; ++i) {
    const QString file = home.path() + QString("/m%1.mov").arg(i);
    test::makeMovie(file, 8);
    Clip c = test::take("Take " + std::to_string(i), file);
    // Each take is 8 s long with OUT at 3 s, so play reaches OUT and stops during the scenario.
    c.outPoint = "00:00:03:00";
    clips.push_back(c);
  }
  auto run = startPlayer(home.path(), session(home.path(), clips), "OXBRILL_SELFTEST_SPEED");
  // The scenario keeps running after its last report, so the test waits for this line instead of
  // for the exit.
  ASSERT_TRUE(run->waitForLine("[SELFTEST] speed sync done")) << text(run->lines());
  const QStringList lines = selftestOnlyLines(*run);
  // Exactly eight quoted positions are printed during the speed drag, with no backward jump among
  // them.
  EXPECT_EQ(lines.filter(QRegularExpression(R"(speed drag: positions \[("\d+\.\d\d"(, )?){8}\] backward jumps=0$)")).size(),
            1)
      << text(lines);
  EXPECT_EQ(lines.filter(QRegularExpression(R"(normal speed: playing, OUTs \S+ / \S+, rates 1\.0 / 1\.0$)")).size(), 1)
      << text(lines);
  EXPECT_EQ(lines.filter(QRegularExpression(R"(View 2 at 50%: playing, OUTs \S+ / \S+, rates 1\.0 / 0\.5$)")).size(), 1)
      << text(lines);
  // Each pass sees both views stop.
  EXPECT_EQ(lines.filter(QRegularExpression(R"(normal speed: Input [12] stopped after)")).size(), 2) << text(lines);
  EXPECT_EQ(lines.filter(QRegularExpression(R"(View 2 at 50%: Input [12] stopped after)")).size(), 2) << text(lines);
  EXPECT_TRUE(run->isRunning()) << "the scenario leaves the program running";
  run->terminate();
  EXPECT_EQ(run->waitForExit(), 0);
}

}  // namespace
}  // namespace ox
