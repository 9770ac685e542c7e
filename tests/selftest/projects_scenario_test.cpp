// The projects scenario, end to end: the real program lists, creates and
// opens projects in a projects folder the test makes, records a take from
// the simulated hardware and prints every result on one line.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>

#include "model/json.h"
#include "program_run.h"
#include "scenario_fixtures.h"

namespace ox {
namespace {

using test::ProgramRun;
using test::take;

ProjectSnapshot project(const QString& name, const QString& destination, int takes) {
  ProjectSnapshot s;
  s.projectName = name.toStdString();
  s.recordingDestinationPath = destination.toStdString();
  s.captureSourceSystem = CaptureSourceSystem::blackmagic;
  for (int i = 1; i <= takes; ++i)
    s.clips.insert(s.clips.begin(), take(QString::asprintf("Clip %03d", i).toStdString(), std::nullopt));
  return s;
}

void setModified(const QString& file, const QDateTime& when) {
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
}

std::optional<ProjectSnapshot> readProject(const QString& folder) {
  const QByteArray bytes = test::readAll(folder + "/project.oxproj.json");
  auto decoded = decodeJSON<ProjectSnapshot>(std::string_view(bytes.constData(), bytes.size()));
  if (!decoded) return std::nullopt;
  return decoded.value();
}

std::unique_ptr<ProgramRun> runScenario(const QString& home, const QString& folderToOpen) {
  auto run = std::make_unique<ProgramRun>(
      home, std::map<QString, QString>{{"OXBRILL_SELFTEST_PROJECTS", folderToOpen}, {"OXBRILL_SIM_AJA", "none"}});
  EXPECT_TRUE(run->start());
  return run;
}

// The scenario's lines, in order, checked one by one. The take line waits
// for the take the scenario recorded to be listed with its file, however
// busy the machine, and describes it.
void expectLines(ProgramRun& run, const QStringList& expected, const QString& newTake) {
  ASSERT_EQ(run.waitForExit(), 0) << run.lines().join('\n').toStdString();
  const QStringList lines = run.lines().filter("[SELFTEST]");
  ASSERT_EQ(lines.size(), expected.size() + 1) << run.lines().join('\n').toStdString();
  for (qsizetype i = 0; i < expected.size(); ++i)
    EXPECT_EQ(lines[i].toStdString(), ("[SELFTEST] " + expected[i]).toStdString());
  EXPECT_EQ(lines.last().toStdString(), ("[SELFTEST] " + newTake).toStdString());
}

TEST(ProjectsScenario, FirstRunCreatesOpensAndRecordsThenASecondRunIsRefused) {
  QTemporaryDir dir;
  const QString home = QDir(dir.path()).canonicalPath();
  const QString projects = home + "/projects";
  const QString elsewhere = home + "/elsewhere";

  // The program starts on "Start"; "Day 2" is the newest project, "Remote"
  // is known only from the recent list; two items in the folder are no
  // projects at all.
  const ProjectSnapshot start = project("Start", projects, 1);
  test::writeSnapshot(home + "/data/Oxbrill/lastSession.json", start);
  test::writeSnapshot(projects + "/Start/project.oxproj.json", start);
  test::writeSnapshot(projects + "/Day 2/project.oxproj.json", project("Day 2", projects, 2));
  test::writeSnapshot(elsewhere + "/Remote/project.oxproj.json", project("Remote", elsewhere, 3));
  test::writeAll(projects + "/Broken/project.oxproj.json", "{ not a project");
  QDir().mkpath(projects + "/Loose");
  test::writeAll(home + "/data/Oxbrill/recentProjects.json",
                 ("[\"" + elsewhere + "/Remote\", \"" + projects + "/Day 2/\"]").toUtf8());
  setModified(projects + "/Start/project.oxproj.json", QDateTime::currentDateTime().addYears(-5));
  setModified(projects + "/Day 2/project.oxproj.json", QDateTime::currentDateTime().addDays(1));
  setModified(elsewhere + "/Remote/project.oxproj.json", QDateTime::currentDateTime().addYears(-6));

  const QString refused =
      "A folder named “SelfTest New” already exists in " + projects + ". Pick another name, or open it from the list.";
  {
    auto run = runScenario(home, projects + "/Day 2");
    expectLines(*run,
                {
                    R"x(known projects: ["Day 2(2)", "Start(1)", "Remote(3)"])x",
                    "create -> ok name=SelfTest New clips=0 folderExists=true",
                    "duplicate -> " + refused,
                    "open -> ok name=Day 2 dest=" + projects + " clips=2",
                    "live comment field reads: selftest note",
                },
                R"(new take Clip 003 comment=selftest note slateComment after="" clips=3)");
    EXPECT_FALSE(run->lines().contains("[REC] quitting before the take's file was finished"));
  }
  EXPECT_TRUE(QFileInfo(projects + "/SelfTest New/Videos").isDir());
  auto created = readProject(projects + "/SelfTest New");
  ASSERT_TRUE(created);
  EXPECT_EQ(created->projectName, "SelfTest New");
  EXPECT_TRUE(created->clips.empty());
  auto day2 = readProject(projects + "/Day 2");
  ASSERT_TRUE(day2) << "the opened project is saved with the new take";
  ASSERT_EQ(day2->clips.size(), 3u);
  EXPECT_EQ(day2->clips[0].name, "Clip 003");
  EXPECT_EQ(day2->clips[0].comment, "selftest note");
  ASSERT_TRUE(day2->clips[0].fileURL);
  const QFileInfo media(QString::fromStdString(pathFromFileUrl(*day2->clips[0].fileURL).string()));
  EXPECT_EQ(media.absolutePath(), projects + "/Day 2/Videos");
  EXPECT_GT(media.size(), 0) << "the take was recorded from the simulated input";

  // Again, with the folder left from the first run and a folder that holds
  // no project: both creations and the opening are refused, so the project
  // of the last session stays open. Its view shows the oldest take from
  // disk: the comment goes into that take, and the recording (back on the
  // live picture) takes the slate comment set before.
  const QString sessionFile = home + "/data/Oxbrill/lastSession.json";
  const QByteArray sessionBytes = test::readAll(sessionFile);
  auto decoded = decodeJSON<ProjectSnapshot>(std::string_view(sessionBytes.constData(), sessionBytes.size()));
  ASSERT_TRUE(decoded) << decoded.error();
  ProjectSnapshot* session = &decoded.value();
  ASSERT_EQ(session->projectName, "Day 2");
  ASSERT_EQ(session->clips.size(), 3u);
  session->activeInput = InputSource::input1;
  session->input1PlayerState.mode = ViewSourceMode::disk;
  session->input1PlayerState.loadedClipID = session->clips.back().id;
  session->slateComment = "earlier note";
  // As a run's save leaves them: the project file holds what the session does.
  test::writeSnapshot(sessionFile, *session);
  test::writeSnapshot(projects + "/Day 2/project.oxproj.json", *session);
  {
    auto run = runScenario(home, projects + "/Loose");
    expectLines(*run,
                {
                    R"x(known projects: ["Day 2(3)", "SelfTest New(0)", "Start(1)", "Remote(3)"])x",
                    "create -> " + refused + " name=Day 2 clips=3 folderExists=true",
                    "duplicate -> " + refused,
                    "open -> No readable project.oxproj.json in " + projects + "/Loose. name=Day 2 dest=" + projects +
                        " clips=3",
                    "live comment field reads: selftest note",
                },
                R"(new take Clip 004 comment=earlier note slateComment after="" clips=4)");
  }
  day2 = readProject(projects + "/Day 2");
  ASSERT_TRUE(day2);
  ASSERT_EQ(day2->clips.size(), 4u);
  EXPECT_EQ(day2->clips[0].name, "Clip 004");
  EXPECT_EQ(day2->clips[0].comment, "earlier note");
  EXPECT_EQ(day2->clips[3].name, "Clip 001");
  EXPECT_EQ(day2->clips[3].comment, "selftest note");
  EXPECT_FALSE(QFileInfo::exists(projects + "/Loose/project.oxproj.json"));
}

}  // namespace
}  // namespace ox
