// The range loop and Edit-room sequence scenarios end to end, and the
// scenarios' silence under a test host: the real program with simulated
// DeckLink inputs, its printed lines checked.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "program_run.h"
#include "scenario_fixtures.h"

namespace ox {
namespace {

using test::ProgramRun;
using test::selftestLines;

std::unique_ptr<ProgramRun> startSequenceScenario(const QString& home, std::map<QString, QString> env) {
  ProjectSnapshot s;
  s.projectName = "Scenario";
  s.recordingDestinationPath = (home + "/projects").toStdString();
  test::writeSnapshot(home + "/session.json", s);
  env["OXBRILL_TEST_SESSION"] = home + "/session.json";
  auto run = std::make_unique<ProgramRun>(home, std::move(env));
  EXPECT_TRUE(run->start());
  return run;
}

// The lines of `expected` appear in this order among `lines`, each matched
// as a whole.
void expectInOrder(const QStringList& lines, const QStringList& expected) {
  qsizetype at = -1;
  for (const QString& pattern : expected) {
    const QRegularExpression re("^" + pattern + "$");
    qsizetype found = -1;
    for (qsizetype i = at + 1; i < lines.size() && found < 0; ++i)
      if (re.match(lines[i]).hasMatch()) found = i;
    ASSERT_GE(found, 0) << "missing or out of order: " << pattern.toStdString() << "\n"
                        << lines.join("\n").toStdString();
    at = found;
  }
}

TEST(SequenceScenarios, RangeLoopPlaysTheThreeSpansInTurn) {
  QTemporaryDir home;
  auto run = startSequenceScenario(
      home.path(), {{"OXBRILL_SELFTEST_RANGELOOP", "5"}, {"OXBRILL_SELFTEST_PACE", test::kStretchedPace}});
  ASSERT_EQ(run->waitForExit(), 0) << run->lines().join("\n").toStdString();
  const QStringList lines = selftestLines(*run);
  // The take it plays is the one it recorded; the loop plays for at least
  // its (stretched) length and a whole round of the spans, however busy the
  // machine, and says which take it recorded beside it.
  expectInOrder(lines, {R"(\[SELFTEST\] range loop: recording the take to play)",
                        R"(\[SELFTEST\] range loop: recorded Clip 001 \(Clip 001\.mov\))",
                        R"(\[SELFTEST\] range loop: duration=\d+\.\d+ recording=yes stream=on)",
                        R"(\[SELFTEST\] range loop: \d+\.\d s, spans visited (123)+1?2?)",
                        R"(\[SELFTEST\] range loop: \d+ plays, the position moved at most \d+\.\d+ s after each)",
                        R"(\[SELFTEST\] range loop: still recording=yes)",
                        R"(\[SELFTEST\] range loop: recorded Clip 002 \(Clip 002\.mov\) beside it)"});
  const QRegularExpression played(R"(range loop: (\d+\.\d) s, spans visited)");
  EXPECT_GE(played.match(lines.filter(played).value(0)).captured(1).toDouble(), 5 * test::kStretchedPace.toDouble() - 0.1);
  EXPECT_TRUE(lines.filter("FAILED").isEmpty()) << lines.join("\n").toStdString();
}

TEST(SequenceScenarios, RangeLoopRefusesALengthThatIsNoNumber) {
  QTemporaryDir home;
  auto run = startSequenceScenario(home.path(), {{"OXBRILL_SELFTEST_RANGELOOP", "60s"}});
  ASSERT_EQ(run->waitForExit(), 0) << run->lines().join("\n").toStdString();
  EXPECT_EQ(selftestLines(*run), QStringList{"[SELFTEST] FAILED: bad OXBRILL_SELFTEST_RANGELOOP 60s"});
}

TEST(SequenceScenarios, EditSequencePlaysItsTakesInOrderTwiceRound) {
  QTemporaryDir home;
  auto run = startSequenceScenario(
      home.path(), {{"OXBRILL_SELFTEST_EDITSEQUENCE", ""}, {"OXBRILL_SELFTEST_PACE", test::kStretchedPace}});
  ASSERT_EQ(run->waitForExit(), 0) << run->lines().join("\n").toStdString();
  const QStringList lines = selftestLines(*run);
  expectInOrder(lines, {R"(\[SELFTEST\] edit sequence: recorded Clip 001 \(Clip 001\.mov\), Clip 002 \(Clip 002\.mov\), )"
                        R"(Clip 003 \(Clip 003\.mov\))",
                        R"(\[SELFTEST\] edit sequence: playing three takes)",
                        R"(\[SELFTEST\] edit sequence: takes played 1231231)"});
  // On failure, what the recording and the clip list said along the way.
  static const QRegularExpression story(R"(^\[(REC|BMD-REC|SESSION|CLIPS|SELFTEST)\])");
  EXPECT_TRUE(lines.filter("FAILED").isEmpty()) << run->lines().filter(story).join("\n").toStdString();
}

// Under a test host the application object starts no scenario: the direct
// recorder test (which runs there too) ends the run a second after the
// others' first lines were due, and none of them printed.
TEST(SequenceScenarios, ScenariosStayOffUnderATestHost) {
  QTemporaryDir home;
  auto run = startSequenceScenario(home.path(), {{"XCTestConfigurationFilePath", "1"},
                                                 {"OXBRILL_SELFTEST_STREAM_PLAY", ""},
                                                 {"OXBRILL_SELFTEST_RANGELOOP", "5"},
                                                 {"OXBRILL_SELFTEST_EDITSEQUENCE", ""},
                                                 {"OXBRILL_SELFTEST_STATUS", ""},
                                                 {"OXBRILL_SELFTEST_RECORD", "none:0|1|" + home.path() + "/t.mov"}});
  ASSERT_EQ(run->waitForExit(), 0) << run->lines().join("\n").toStdString();
  EXPECT_EQ(selftestLines(*run),
            (QStringList{"[SELFTEST] record start device=none:0 seconds=1.0 url=" + home.path() + "/t.mov",
                         "[SELFTEST] FAILED: unsupported device id none:0", "[SELFTEST] record finished url=nil"}));
}

}  // namespace
}  // namespace ox
