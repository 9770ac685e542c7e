// The playback and probe scenarios, end to end: the real program with
// simulated DeckLink inputs runs each scenario and its printed lines are
// checked.
#include <gtest/gtest.h>

#include <QImage>
#include <QRegularExpression>

#include "program_run.h"
#include "scenario_fixtures.h"

namespace ox {
namespace {

using test::ProgramRun;

using test::selftestLines;

// Writes a session snapshot named "Scenario" holding `clips` to home/session.json and points
// OXBRILL_TEST_SESSION at it, so the program opens that session instead of one from its data
// folder. An empty `destination` means home/projects. A start failure is only recorded with
// EXPECT, because ASSERT cannot return from a function with a value, so the caller still gets the
// run back.
std::unique_ptr<ProgramRun> startPlayback(const QString& home, const std::vector<Clip>& clips,
                                      std::map<QString, QString> env, QString destination = {}) {
  ProjectSnapshot s;
  s.projectName = "Scenario";
  s.recordingDestinationPath = (destination.isEmpty() ? home + "/projects" : destination).toStdString();
  s.clips = clips;
  test::writeSnapshot(home + "/session.json", s);
  env["OXBRILL_TEST_SESSION"] = home + "/session.json";
  auto run = std::make_unique<ProgramRun>(home, std::move(env));
  EXPECT_TRUE(run->start());
  return run;
}

TEST(PlaybackScenarios, TakeMarksReachTheNewTakeAndItsPlayer) {
  QTemporaryDir home;
  auto run = startPlayback(home.path(), {test::take("Old", std::nullopt)},
                       {{"OXBRILL_SELFTEST_MARKS", ""}, {"OXBRILL_SELFTEST_PACE", test::kStretchedPace}});
  ASSERT_EQ(run->waitForExit(), 0) << run->lines().join("\n").toStdString();
  const QStringList lines = selftestLines(*run);
  const QStringList labels = {"startRecording", "markIn @1.0s", "markOut @2.0s", "markIn @3.0s (open)",
                              "REC bar ranges", "0 \u2192 Disk", "9 \u2192 Live", "2 \u2192 Input 2",
                              "1 \u2192 Input 1", "stopRecording @5.0s"};
  qsizetype at = -1;
  for (const QString& label : labels) {
    // indexOf returns -1 for a missing label, and -1 is never greater than `at` (at least -1), so
    // a missing label and a label found before its predecessor fail the same assertion.
    const qsizetype found = lines.indexOf("[SELFTEST] " + label, at + 1);
    ASSERT_GT(found, at) << "missing or out of order: " << label.toStdString() << "\n"
                         << lines.join("\n").toStdString();
    at = found;
  }
  // One closed span and the open one up to now.
  const QRegularExpression bar(R"(^\[SELFTEST\] REC bar ranges \[(0\.\d+)\.\.\.(0\.\d+), (0\.\d+)\.\.\.1\.0\]$)");
  // With no matching line, value(0) gives an empty string, so the match fails and the assertion
  // prints every line.
  const auto m = bar.match(lines.filter("REC bar ranges [").value(0));
  ASSERT_TRUE(m.hasMatch()) << lines.join("\n").toStdString();
  // Marks as far apart as their steps ran (a second each, stretched, unless a
  // busy machine held a step up), whenever the take really began.
  const double in1 = m.captured(1).toDouble(), out1 = m.captured(2).toDouble(), in2 = m.captured(3).toDouble();
  EXPECT_LT(in1, out1);
  EXPECT_LT(out1, in2);
  const auto markIn = run->loggedAt("[SELFTEST] markIn @1.0s"), markOut = run->loggedAt("[SELFTEST] markOut @2.0s"),
             openIn = run->loggedAt("[SELFTEST] markIn @3.0s (open)");
  ASSERT_TRUE(markIn && markOut && openIn);
  // Ratios cancel both the bar's scale and when the take began. For example, log gaps of 3.1 s and
  // 2.9 s give about 1.07, and bar marks 0.20, 0.40 and 0.59 give 0.20 / 0.19, about 1.05, well
  // inside 0.15.
  EXPECT_NEAR((out1 - in1) / (in2 - out1), (*markOut - *markIn) / (*openIn - *markOut), 0.15)
      << "steps " << *markOut - *markIn << " s and " << *openIn - *markOut << " s apart by the log";

  // Either string stays empty when its line is absent. Only `onClip` is asserted non-empty, so a
  // missing `afterLoad` line fails the comparison below.
  const QString onClip = lines.filter("marks on clip ").value(0);
  const QString afterLoad = lines.filter("marks after load: ").value(0);
  ASSERT_FALSE(onClip.isEmpty());
  EXPECT_FALSE(onClip.contains("marks on clip Old")) << "the newest take comes first";
  EXPECT_FALSE(onClip.contains("IN=-")) << onClip.toStdString();
  // The player shows the marks the take was given.
  EXPECT_EQ(onClip.section(": ", 1), afterLoad.section(": ", 1));
  EXPECT_TRUE(afterLoad.contains("MarkerPair(inPoint: \"")) << afterLoad.toStdString();
  // Exactly one line reports the player's duration with IN and OUT fractions, so the take is
  // loaded and reported once.
  EXPECT_EQ(lines.filter(QRegularExpression(R"(duration=\d+\.\d+ IN fraction=0\.\d+ OUT fraction=)")).size(), 1)
      << lines.join("\n").toStdString();
}

TEST(PlaybackScenarios, TakeMarksWithoutAnyTakeFail) {
  QTemporaryDir home;
  // A destination that cannot be a folder: the recording is refused, so no take appears.
  test::writeAll(home.path() + "/file", "x");
  // There are no clips, and the destination lies under a regular file, so the scenario finds no
  // clip at all. The program still exits with 0, and the failure is reported as a printed line.
  auto run = startPlayback(home.path(), {}, {{"OXBRILL_SELFTEST_MARKS", ""}}, home.path() + "/file/projects");
  ASSERT_EQ(run->waitForExit(), 0) << run->lines().join("\n").toStdString();
  EXPECT_TRUE(selftestLines(*run).contains("[SELFTEST] FAILED: no clip")) << selftestLines(*run).join("\n").toStdString();
}

// A take that never starts (its "Videos" folder is a file) fails the scenario,
// and no mark lands on the older take the view shows.
TEST(PlaybackScenarios, TakeMarksWhoseTakeIsRefusedFailAndChangeNoTake) {
  // The project is written both to its folder and as lastSession.json under home/data
  // (XDG_DATA_HOME). No OXBRILL_TEST_SESSION is set, so the program opens the session it saved
  // last.
  QTemporaryDir home;
  const QString folder = home.path() + "/projects/Scenario";
  test::makeMovie(home.path() + "/old.mov", 2);
  ProjectSnapshot s;
  s.projectName = "Scenario";
  s.recordingDestinationPath = (home.path() + "/projects").toStdString();
  s.clips = {test::take("Old", home.path() + "/old.mov")};
  s.activeInput = InputSource::input1;
  // Input 1 shows the old take from disk, so a mark sent to the wrong take would land on "Old".
  s.input1PlayerState.mode = ViewSourceMode::disk;
  s.input1PlayerState.loadedClipID = s.clips[0].id;
  test::writeSnapshot(folder + "/project.oxproj.json", s);
  test::writeSnapshot(home.path() + "/data/Oxbrill/lastSession.json", s);
  // A file where the take's Videos folder should be makes the recording refuse to start.
  test::writeAll(folder + "/Videos", "not a folder");

  ProgramRun run(home.path(), {{"OXBRILL_SELFTEST_MARKS", ""}});
  ASSERT_TRUE(run.start());
  ASSERT_EQ(run.waitForExit(), 0) << run.lines().join("\n").toStdString();
  const QStringList lines = selftestLines(run);
  // This searches every printed line, not only the [SELFTEST] ones, because the refusal is logged
  // under [REC].
  EXPECT_TRUE(run.lines().filter("[REC] refused to start").size() == 1) << run.lines().join("\n").toStdString();
  const QStringList failures = lines.filter("[SELFTEST] FAILED: ");
  ASSERT_EQ(failures.size(), 1) << lines.join("\n").toStdString();
  EXPECT_TRUE(failures[0].startsWith("[SELFTEST] FAILED: marks: its take never started, recording was refused"))
      << failures[0].toStdString();
  EXPECT_TRUE(lines.filter("marks on clip").isEmpty()) << lines.join("\n").toStdString();
  EXPECT_TRUE(lines.filter("duration=").isEmpty()) << lines.join("\n").toStdString();
  // The saved project must still hold only "Old", with no IN, no OUT and no marked ranges (an
  // absent list counts as empty).
  const auto saved = test::readSnapshot(folder + "/project.oxproj.json");
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->clips.size(), 1u);
  EXPECT_EQ(saved->clips[0].name, "Old");
  EXPECT_EQ(saved->clips[0].inPoint, std::nullopt);
  EXPECT_EQ(saved->clips[0].outPoint, std::nullopt);
  EXPECT_TRUE(saved->clips[0].markedRanges.value_or(std::vector<MarkerPair>{}).empty());
}

TEST(PlaybackScenarios, ColourDragReportsThreeWindows) {
  QTemporaryDir home;
  auto run = startPlayback(home.path(), {}, {{"OXBRILL_SELFTEST_COLORDRAG", ""}});
  ASSERT_EQ(run->waitForExit(), 0) << run->lines().join("\n").toStdString();
  const QStringList lines = selftestLines(*run);
  const QRegularExpression report(R"(^\[SELFTEST\] colordrag (.+): max stall \d+ ms, p99 \d+ ms, stalls >40ms: \d+$)");
  QStringList labels;
  for (const QString& l : lines)
    if (auto m = report.match(l); m.hasMatch()) labels << m.captured(1);
  // The three stall windows must be reported in this order, and only these three.
  EXPECT_EQ(labels, (QStringList{"off", "on, still", "on, dragging"})) << lines.join("\n").toStdString();
}

TEST(PlaybackScenarios, LongTakeRecordsOneTakeAndReportsAroundIt) {
  QTemporaryDir home;
  // The value "2" is passed to the scenario as it stands. The session has one placeholder take
  // without a file.
  auto run = startPlayback(home.path(), {test::take("Old", std::nullopt)}, {{"OXBRILL_SELFTEST_LONGTAKE", "2"}});
  ASSERT_EQ(run->waitForExit(), 0) << run->lines().join("\n").toStdString();
  const QStringList lines = selftestLines(*run);
  const QRegularExpression report(
      R"(^\[SELFTEST\] longtake (.+): max stall \d+ ms, p99 \d+ ms, stalls>100ms \d+, footprint (\d+) MB, app CPU \d+%, clips (\d+)$)");
  QStringList labels, clips;
  for (const QString& l : lines) {
    if (auto m = report.match(l); m.hasMatch()) {
      labels << m.captured(1);
      // Group 3 is the clip count at each report and group 2 is the footprint in MB. A zero
      // footprint means it could not be read.
      clips << m.captured(3);
      EXPECT_GT(m.captured(2).toInt(), 0) << "footprint read";
    }
  }
  EXPECT_EQ(labels, (QStringList{"before REC", "end of take", "20 s after STOP"})) << lines.join("\n").toStdString();
  // The new take is counted only in the report 20 s after STOP: one clip before REC and at the end
  // of the take, two afterwards.
  EXPECT_EQ(clips, (QStringList{"1", "1", "2"}));
  // The take it recorded (a placeholder: the session names no device), once listed.
  EXPECT_TRUE(QRegularExpression(R"(^\[SELFTEST\] longtake: recorded Clip \d{3} \(no file\)$)").match(lines.last()).hasMatch())
      << lines.join("\n").toStdString();
}

TEST(PlaybackScenarios, StallsReportEachWindowAndTheQuitQuestionAfterTheTakeChanges) {
  QTemporaryDir home;
  // Five takes, each with a one-second movie under home/takes, give the take changes real files to
  // load.
  const std::vector<Clip> takes = test::takesWithMovies(home.path() + "/takes", {"A", "B", "C", "D", "E"}, 1);
  ProjectSnapshot other;
  other.projectName = "Imported";
  test::writeSnapshot(home.path() + "/Imported/project.oxproj.json", other);
  // The scenario's value is the folder of the project it imports, written just above under the
  // name "Imported".
  auto run = startPlayback(home.path(), takes, {{"OXBRILL_SELFTEST_STALLS", home.path() + "/Imported"}});
  ASSERT_EQ(run->waitForExit(), 0) << run->lines().join("\n").toStdString();
  const QStringList lines = selftestLines(*run);
  // No scenario step may report a failure, whatever the timings.
  EXPECT_TRUE(lines.filter("FAILED").isEmpty()) << lines.join("\n").toStdString();
  const QRegularExpression report(R"(^\[SELFTEST\] stalls ([^:]+): max stall \d+ ms, p99 \d+ ms, stalls>100ms \d+$)");
  QStringList labels;
  for (const QString& l : lines)
    if (auto m = report.match(l); m.hasMatch()) labels << m.captured(1);
  // The stall windows must come in this order, and only these four.
  EXPECT_EQ(labels, (QStringList{"import", "six Project-room visits", "take from R to listed", "ten take changes and Q"}))
      << lines.join("\n").toStdString();
  EXPECT_EQ(lines.filter(QRegularExpression(R"(^\[SELFTEST\] stalls: Q's question shown \d+ ms after Q$)")).size(), 1)
      << lines.join("\n").toStdString();
  // Down, Down, Down, Up, 9 (live), 0 (the newest take), Down, Space, Down,
  // Down: the fourth take listed, under the one just recorded.
  EXPECT_TRUE(lines.contains("[SELFTEST] stalls: the take changes end on C (C.mov)")) << lines.join("\n").toStdString();
}

TEST(PlaybackScenarios, TransformMarkersComeWithPicturesOfTheWindow) {
  QTemporaryDir home;
  QImage logo(64, 64, QImage::Format_ARGB32);
  logo.fill(Qt::red);
  ASSERT_TRUE(logo.save(home.path() + "/logo.png"));
  // The logo path is the second of the |-separated fields. The other fields are empty.
  auto run = startPlayback(home.path(), {}, {{"OXBRILL_SELFTEST_TRANSFORM", "|" + home.path() + "/logo.png||"}});
  // The scenario does not end by itself. The test waits for its last picture, then stops it with
  // SIGTERM and expects exit code 0.
  ASSERT_TRUE(run->waitForLine("[SHOT] mix-video-stretched")) << run->lines().join("\n").toStdString();
  run->terminate();
  EXPECT_EQ(run->waitForExit(), 0);
  const QStringList shots = run->lines().filter("[SHOT] ");
  // The pictures must be announced in exactly this order.
  EXPECT_EQ(shots, (QStringList{"[SHOT] transform-locked", "[SHOT] transform-stretched", "[SHOT] mix-png",
                                "[SHOT] mix-gif", "[SHOT] mix-video-stretched"}));
  const QDir logs(home.path() + "/state/Oxbrill/logs");
  // Pictures are listed by name from the log folder. One PNG per announced picture gives five.
  // Each is found by the suffix of its file name.
  QStringList pictures = logs.entryList({"*.png"}, QDir::Files, QDir::Name);
  ASSERT_EQ(pictures.size(), 5) << pictures.join(", ").toStdString();
  const QImage locked(logs.filePath(pictures.filter("-transform-locked.png").value(0)));
  const QImage stretched(logs.filePath(pictures.filter("-transform-stretched.png").value(0)));
  ASSERT_FALSE(locked.isNull());
  EXPECT_GE(locked.width(), 400);
  // The locked and stretched placements must render differently, compared pixel by pixel through
  // QImage equality.
  EXPECT_NE(locked, stretched) << "the placements differ on screen";
}

TEST(PlaybackScenarios, StreamPlaySaysBothViewsPlay) {
  QTemporaryDir home;
  auto run = startPlayback(home.path(), {}, {{"OXBRILL_SELFTEST_STREAM_PLAY", ""}});
  // The scenario keeps running after its report, so the test waits for the line rather than for
  // the exit.
  ASSERT_TRUE(run->waitForLine("[SELFTEST] stream play: both views playing"));
  EXPECT_TRUE(run->isRunning()) << "the scenario leaves the program running";
  run->terminate();
  EXPECT_EQ(run->waitForExit(), 0);
}

}  // namespace
}  // namespace ox
