// The export scenario, end to end: the real program exports takes of a test
// session twice and prints the clip library's status line after each.
#include <gtest/gtest.h>

#include <QDir>

#include "program_run.h"
#include "scenario_fixtures.h"

namespace ox {
namespace {

using test::ProgramRun;
using test::take;

// The item names of `dir`, sorted, as one text for readable failures.
std::string entries(const QString& dir) {
  // Lists files, folders and hidden items alike, leaving out . and .., sorted by name, so that a
  // stray extra item in an export folder also shows up as a difference.
  const auto names = QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
  return names.join(" | ").toStdString();
}
// Takes the list by value so it can sort its own copy; this lets a case give its expected names in
// any order and still match the name-sorted text of entries().
std::string joined(QStringList names) {
  names.sort();
  return names.join(" | ").toStdString();
}

// The four report files every successful export folder holds; a second export that copies media
// adds a Media folder beside them.
const QStringList kReports = {"Export Day Shot Log.csv", "Export Day Shot Log.pdf", "Export Day.edl", "Export Day.xml"};

// The folder named at the end of "Exported … to <folder>".
QString exportedFolder(const QString& line) { return line.section(" to ", -1); }

// One case per home: the session it starts with, the destination handed to the program, and what
// both exports must print and leave on disk.
struct Case {
  const char* what;
  std::vector<Clip> clips;  // newest first, as stored
  QString destination;      // relative to the home folder
  // Expected status texts; an "Exported" text ends with its folder, checked
  // on disk below.
  QString first, second;
  QStringList firstTakes, secondTakes;  // names in each export's shot log
  QStringList copiedMedia;              // the second export's Media folder
};

class ExportScenario : public ::testing::Test {
 protected:
  // Each stub only exits 0, so any reveal the program tries succeeds without opening anything.
  void SetUp() override {
    // A file manager must never open from a test: the reveal goes here.
    fakeBin_ = root_.path() + "/bin";
    QDir().mkpath(fakeBin_);
    for (const char* tool : {"xdg-open", "gio", "kde-open", "gnome-open"})
      test::writeAll(fakeBin_ + "/" + tool, "#!/bin/sh\nexit 0\n");
    // Marks each stub readable and executable by its owner, so it can run when found on PATH.
    for (const QString& f : QDir(fakeBin_).entryList(QDir::Files))
      QFile::setPermissions(fakeBin_ + "/" + f, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  }

  // Writes the session the program reads through OXBRILL_TEST_SESSION and names the export
  // destination under home. Both capture simulations are set to "none", and the stub folder goes
  // first on PATH so the stubs are found before any real openers.
  std::unique_ptr<ProgramRun> start(const QString& home, const std::vector<Clip>& clips, const QString& destination) {
    ProjectSnapshot s;
    s.projectName = "Export Day";
    s.recordingDestinationPath = (home + "/projects").toStdString();
    s.clips = clips;
    test::writeSnapshot(home + "/session.json", s);
    auto run = std::make_unique<ProgramRun>(
        home, std::map<QString, QString>{{"OXBRILL_TEST_SESSION", home + "/session.json"},
                                         {"OXBRILL_SELFTEST_EXPORT", home + "/" + destination},
                                         {"OXBRILL_SIM_AJA", "none"},
                                         {"OXBRILL_SIM_DECKLINK", "none"},
                                         {"PATH", fakeBin_ + ":" + qEnvironmentVariable("PATH")}});
    // EXPECT rather than ASSERT because gtest's fatal assertions only work in functions returning
    // void; the run is returned either way and its exit is checked later.
    EXPECT_TRUE(run->start());
    return run;
  }

  // Holds the stubs and every case's home, and is removed together with the fixture.
  QTemporaryDir root_;
  QString fakeBin_;
};

TEST_F(ExportScenario, PrintsBothStatusLinesAndLeavesTheExports) {
  std::vector<Case> cases;
  std::vector<QString> homes;
  // home(i) is <root>/home<i>; each case gets its own, so runs never share a session, media or
  // destination.
  auto home = [&](int i) { return root_.path() + QString("/home%1").arg(i); };
  // Five homes, one per case below; cases[i] runs in homes[i], so the two counts must stay equal.
  for (int i = 0; i < 5; ++i) homes.push_back(home(i)), QDir().mkpath(homes.back());

  {
    // Seven takes: the first five go out the first time; the second time the
    // smallest file, the earlier of two the same size.
    const QString m = homes[0] + "/media/";
    // Clips are stored newest first (G to A), and the first export logs G to C. That takes in Take
    // F with no file and Take E with a missing one, so neither blocks an export.
    test::makeMovie(m + "g.mov", 3);
    test::makeMovie(m + "d.mov", 1);
    test::makeMovie(m + "c.mov", 2);
    test::makeMovie(m + "a.mov", 2);
    // b.mov is a byte copy of d.mov, so Takes B and D tie on size; copiedMedia expects only d.mov.
    QFile::copy(m + "d.mov", m + "b.mov");
    // These asserts guard the case's premise: if makeMovie stopped producing these relative sizes,
    // d.mov would no longer be the expected pick.
    ASSERT_LT(QFileInfo(m + "d.mov").size(), QFileInfo(m + "c.mov").size());
    ASSERT_LT(QFileInfo(m + "d.mov").size(), QFileInfo(m + "a.mov").size());
    ASSERT_LT(QFileInfo(m + "d.mov").size(), QFileInfo(m + "g.mov").size());
    cases.push_back({"seven takes",
                     {take("Take G", m + "g.mov"), take("Take F", std::nullopt), take("Take E", m + "missing.mov"),
                      take("Take D", m + "d.mov"), take("Take C", m + "c.mov"), take("Take B", m + "b.mov"),
                      take("Take A", m + "a.mov")},
                     "out/not/yet/made",
                     "Exported 5 clips to ",
                     "Exported 1 clip to ",
                     {"Take C", "Take D", "Take E", "Take F", "Take G"},
                     {"Take D"},
                     {"d.mov"}});
  }
  {
    // Take 1 has no file; the first export logs all three takes, and the second copies y.mov, the
    // movie made with the smaller argument.
    const QString m = homes[1] + "/media/";
    test::makeMovie(m + "x.mov", 2);
    test::makeMovie(m + "y.mov", 1);
    cases.push_back({"three takes",
                     {take("Take 3", m + "x.mov"), take("Take 2", m + "y.mov"), take("Take 1", std::nullopt)},
                     "out",
                     "Exported 3 clips to ",
                     "Exported 1 clip to ",
                     {"Take 1", "Take 2", "Take 3"},
                     {"Take 2"},
                     {"y.mov"}});
  }
  // With no clips both status texts are exactly "-" and the destination is never created (checked
  // below).
  cases.push_back({"no takes", {}, "out", "-", "-", {}, {}, {}});
  // Nothing has media here, so both second-export lists are empty. The check below then requires
  // the second line to repeat the first one, folder included.
  cases.push_back({"no media",
                   {take("Take 2", std::nullopt), take("Take 1", std::nullopt)},
                   "out",
                   "Exported 2 clips to ",
                   "Exported 2 clips to ",
                   {"Take 1", "Take 2"},
                   {},
                   {}});
  // A regular file where a folder has to be made.
  test::writeAll(homes[4] + "/blocker", "x");
  // The destination runs through the regular file "blocker", so its folder can't be created and
  // both exports must report a failure.
  cases.push_back(
      {"unwritable", {take("Take 1", std::nullopt)}, "blocker/out", "Export failed: ", "Export failed: ", {}, {}, {}});

  // All programs are started before any is waited for, so the five runs overlap.
  std::vector<std::unique_ptr<ProgramRun>> runs;
  for (std::size_t i = 0; i < cases.size(); ++i) runs.push_back(start(homes[i], cases[i].clips, cases[i].destination));

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    ProgramRun& run = *runs[i];
    SCOPED_TRACE(c.what);
    // On a failed or non-zero exit, the whole output is printed with the failure.
    ASSERT_EQ(run.waitForExit(), 0) << run.lines().join('\n').toStdString();
    // Only [SELFTEST] lines count, and there must be exactly one per export.
    const QStringList lines = run.lines().filter("[SELFTEST]");
    ASSERT_EQ(lines.size(), 2) << run.lines().join('\n').toStdString();
    // startsWith, because an "Exported" text goes on with its folder name and a failure goes on
    // with its reason.
    ASSERT_TRUE(lines[0].startsWith("[SELFTEST] export 1: " + c.first)) << lines[0].toStdString();
    ASSERT_TRUE(lines[1].startsWith("[SELFTEST] export 2: " + c.second)) << lines[1].toStdString();
    const QString destination = run.home() + "/" + c.destination;

    if (c.first == "-") {
      EXPECT_EQ(lines[0].toStdString(), "[SELFTEST] export 1: -");
      EXPECT_EQ(lines[1].toStdString(), "[SELFTEST] export 2: -");
      EXPECT_FALSE(QFileInfo::exists(destination)) << "no export started";
      continue;
    }
    if (c.first.startsWith("Export failed")) {
      // The line must be longer than the bare prefix, that is, carry some reason after "Export
      // failed: ".
      EXPECT_GT(lines[0].size(), QString("[SELFTEST] export 1: Export failed: ").size()) << "with the reason";
      continue;
    }

    // The folder is read from the status line itself, so the test doesn't rely on how the program
    // names it.
    const QString first = exportedFolder(lines[0]);
    QStringList expectedFolders{first};
    EXPECT_EQ(entries(destination + "/" + first), joined(kReports));
    const QString firstLog = QString::fromUtf8(test::readAll(destination + "/" + first + "/Export Day Shot Log.csv"));
    // Checks every clip both ways: it must appear in the CSV when expected and be absent
    // otherwise.
    for (const Clip& clip : c.clips) {
      const QString name = QString::fromStdString(clip.name);
      EXPECT_EQ(firstLog.contains(name), c.firstTakes.contains(name)) << name.toStdString();
    }

    // With nothing new to export, the second line must name the first export's folder again, and
    // no second folder is expected.
    if (c.secondTakes.isEmpty()) {
      EXPECT_EQ(lines[1].toStdString(), ("[SELFTEST] export 2: " + c.first + first).toStdString())
          << "nothing new was exported";
    } else {
      const QString second = exportedFolder(lines[1]);
      expectedFolders << second;
      // A second export with takes holds the reports plus Media. Media holds exactly the expected
      // files, each byte-equal to its original under <home>/media.
      EXPECT_EQ(entries(destination + "/" + second), joined(QStringList(kReports) << "Media"));
      EXPECT_EQ(entries(destination + "/" + second + "/Media"), joined(c.copiedMedia));
      for (const QString& file : c.copiedMedia)
        EXPECT_EQ(test::readAll(destination + "/" + second + "/Media/" + file),
                  test::readAll(run.home() + "/media/" + file));
      const QString secondLog =
          QString::fromUtf8(test::readAll(destination + "/" + second + "/Export Day Shot Log.csv"));
      for (const Clip& clip : c.clips) {
        const QString name = QString::fromStdString(clip.name);
        EXPECT_EQ(secondLog.contains(name), c.secondTakes.contains(name)) << name.toStdString();
      }
    }
    // The destination holds nothing but the folders named by the status lines: one, or two when
    // the second export made its own.
    EXPECT_EQ(entries(destination), joined(expectedFolders));
  }
}

}  // namespace
}  // namespace ox
