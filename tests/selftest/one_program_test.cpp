// One program per user data folder: a second start while the first runs, or
// while the first, quit, still finishes a take's file, says so and exits
// without reading or writing the user's files.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>

#include <map>

#include "program_run.h"
#include "scenario_fixtures.h"

namespace ox {
namespace {

using test::ProgramRun;

// Every file under `home` with its size and modification time; log files
// (the first program's grows while it runs) by name alone.
std::map<QString, QString> filesUnder(const QString& home) {
  std::map<QString, QString> out;
  QDirIterator it(home, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QFileInfo f(it.next());
    out[f.filePath()] = f.suffix() == "log" ? QString()
                                            : QString::number(f.size()) + " " +
                                                  QString::number(f.lastModified().toMSecsSinceEpoch());
  }
  return out;
}

// Starts a second program on `home` and returns its lines once it ended.
QStringList secondStart(const QString& home, int* exitCode) {
  ProgramRun second(home);
  EXPECT_TRUE(second.start());
  const auto code = second.waitForExit();
  EXPECT_TRUE(code.has_value()) << "the second start ends by itself";
  if (exitCode) *exitCode = code.value_or(-2);
  return second.lines();
}

TEST(OneProgram, ASecondStartWhileOneRunsChangesNothing) {
  QTemporaryDir home;
  ProjectSnapshot s;
  s.projectName = "Day 1";
  s.recordingDestinationPath = (home.path() + "/dest").toStdString();
  Clip take = test::take("Clip 001", std::nullopt);
  take.comment = "kept note";
  // Nothing left to measure: the first program saves once, at its start.
  take.recordedAt = Date::fromUnixSeconds(1.7e9);
  take.durationFrames = 50;
  s.clips = {take};
  test::writeSnapshot(home.path() + "/data/Oxbrill/lastSession.json", s);
  test::writeSnapshot(home.path() + "/dest/Day 1/project.oxproj.json", s);

  ProgramRun first(home.path());
  ASSERT_TRUE(first.start());
  // Its start-up save has landed once the recent list, written last, is there.
  ASSERT_TRUE(test::waitForFile(home.path() + "/data/Oxbrill/recentProjects.json")) << first.lines().join('\n').toStdString();
  const auto before = filesUnder(home.path());

  int code = 0;
  const QStringList lines = secondStart(home.path(), &code);
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(lines.contains("[APP] Oxbrill is already running with the user data in " + home.path() +
                             "/data/Oxbrill; this start changes nothing and exits"))
      << lines.join('\n').toStdString();
  EXPECT_EQ(lines.filter("[SESSION]").size(), 0) << lines.join('\n').toStdString();
  EXPECT_EQ(filesUnder(home.path()), before) << "no file written, removed or added (a log file included)";
  EXPECT_TRUE(first.isRunning());

  first.terminate();
  ASSERT_EQ(first.waitForExit(), 0) << first.lines().join('\n').toStdString();
  const auto saved = test::readSnapshot(home.path() + "/dest/Day 1/project.oxproj.json");
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->clips.size(), 1u);
  EXPECT_EQ(saved->clips[0].comment, "kept note");
}

// Quit while a take records: the take's file is finished after the window
// has gone (held here for 10 s); a start meanwhile is told so.
TEST(OneProgram, ASecondStartWhileAQuitFinishesATakeSaysSo) {
  QTemporaryDir home;
  const QString devices = home.path() + "/decklink.json";
  test::writeAll(devices, R"({"devices": [{"displayName": "Cam A", "recordTrigger": true, "recording": true},
                                          {"displayName": "Cam B"}]})");
  ProjectSnapshot s;
  s.projectName = "Quit";
  s.recordingDestinationPath = (home.path() + "/dest").toStdString();
  s.captureSourceSystem = CaptureSourceSystem::blackmagic;
  s.input1CaptureDeviceID = "bmd:0";
  s.autoRecUsesRecordFlag = true;
  test::writeSnapshot(home.path() + "/data/Oxbrill/lastSession.json", s);

  ProgramRun first(home.path(), {{"OXBRILL_SIM_DECKLINK", devices}, {"OXBRILL_TEST_HOLD_TAKE_FINISH_MS", "10000"}});
  ASSERT_TRUE(first.start());
  ASSERT_TRUE(first.waitForLine("[BMD-REC] startWriting()=true")) << first.lines().join('\n').toStdString();
  first.terminate();
  ASSERT_TRUE(first.waitForLine("[APP] finishing the take's file before quitting"))
      << first.lines().join('\n').toStdString();

  int code = 0;
  const QStringList lines = secondStart(home.path(), &code);
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(lines.contains("[APP] Oxbrill is still finishing a take after a quit with the user data in " +
                             home.path() + "/data/Oxbrill; this start changes nothing and exits"))
      << lines.join('\n').toStdString();
  EXPECT_TRUE(first.isRunning()) << "the first was still finishing its take when the second looked";
  // The first writes on meanwhile; of the second's there is no trace.
  EXPECT_EQ(lines.filter("[SESSION]").size() + lines.filter("[REC]").size(), 0) << lines.join('\n').toStdString();
  EXPECT_EQ(QDir(home.path() + "/state/Oxbrill/logs").entryList({"*.log"}, QDir::Files).size(), 1) << "one run's log";

  ASSERT_EQ(first.waitForExit(), 0) << first.lines().join('\n').toStdString();
  const auto saved = test::readSnapshot(home.path() + "/dest/Quit/project.oxproj.json");
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->clips.size(), 1u) << first.lines().join('\n').toStdString();
  ASSERT_TRUE(saved->clips[0].fileURL);
  const QString file = saved->clips[0].fileURL->toLocalFile();
  QProcess probe;
  probe.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name", "-of",
                          "csv=p=0", file});
  ASSERT_TRUE(probe.waitForFinished(60000));
  EXPECT_EQ(QString::fromUtf8(probe.readAllStandardOutput()).trimmed(), "prores") << "a finished, readable movie";
  EXPECT_EQ(QString::fromUtf8(probe.readAllStandardError()).trimmed(), "");
}

}  // namespace
}  // namespace ox
