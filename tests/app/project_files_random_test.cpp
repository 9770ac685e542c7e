// Operations, saves, quits and starts with damaged or replaced files, in
// random order, judged against the files on disk: no project file is written
// over with content this run did not read or make, every take recorded is
// listed in a project file after the next start, and the quit never asks
// while the project file holds the latest state.
#include "app/app_state.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>

#include "app/library_state.h"
#include "app/project_operations.h"
#include "app/project_state.h"
#include "app/recording_control.h"
#include "library/project_store.h"
#include "model/json.h"
#include "model/project_snapshot.h"
#include "test_app.h"

namespace ox {
namespace {

class ProjectFilesRandom : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ensureApp();
    ASSERT_TRUE(test::kUnderTestHost);
    root_ = dir_.path() + "/Projects";
    support_ = dir_.path() + "/support";
  }
  void TearDown() override { state_.reset(); }

  // A start as the program makes it: the last session, then the first save.
  void start() {
    state_.reset();
    AppEnvironment env;
    env.sessionFolder = support_;
    state_ = std::make_unique<AppState>(std::move(env));
    state_->project().setRecordingDestinationPath(root_);
    state_->project().setProjectName("Day 1");
    state_->loadLastSession();
    ASSERT_TRUE(test::waitUntil([&] { return !state_->recording().isRecovering(); }));
    state_->saveProject();
    ASSERT_TRUE(state_->waitForSaves());
  }

  QString projectFile() const { return state_->projectFolderPath() + "/project.oxproj.json"; }

  QByteArray foreignProject(const QString& name, int n) {
    ProjectSnapshot record;
    record.projectName = name.toStdString();
    record.recordingDestinationPath = "/elsewhere";
    Clip take;
    take.name = "F" + std::to_string(n);
    take.comment = "OTHER DAY " + std::to_string(n);
    take.rating = 5;
    record.clips = {take};
    return QByteArray::fromStdString(encodeJSON(record).value());
  }

  static void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
  }

  // Every take listed in a project file on disk.
  std::set<std::string> listedTakes() const {
    std::set<std::string> names;
    QDirIterator it(dir_.path(), {"project.oxproj.json"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const auto bytes = ProjectStore::readWholeFile(it.next().toStdString());
      if (!bytes) continue;
      const auto record = decodeJSON<ProjectSnapshot>(*bytes);
      if (!record) continue;
      for (const Clip& c : record->clips) names.insert(c.name);
    }
    return names;
  }

  // A planted file keeps its bytes: where it was, or kept aside beside it.
  bool keptAsPlanted(const QString& path, const QByteArray& bytes) const {
    if (QFileInfo(path).isFile() && test::readAll(path) == bytes) return true;
    for (const QString& kept : QDir(QFileInfo(path).path()).entryList({QFileInfo(path).fileName() + ".damaged-*"}))
      if (test::readAll(QFileInfo(path).path() + "/" + kept) == bytes) return true;
    return false;
  }

  QTemporaryDir dir_;
  QString root_, support_;
  std::unique_ptr<AppState> state_;
};

TEST_F(ProjectFilesRandom, FilesOnDiskHoldWhatTheOperatorDid) {
  unsigned seed = std::random_device{}();
  if (qEnvironmentVariableIsSet("OXBRILL_RANDOM_SEED")) seed = qEnvironmentVariableIntValue("OXBRILL_RANDOM_SEED");
  std::printf("seed %u (OXBRILL_RANDOM_SEED repeats it)\n", seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::map<QString, QByteArray> planted;  // files the run has not read, with their bytes
  std::set<std::string> recorded;
  int n = 0;
  start();
  const auto adoptOpened = [&] {
    // A file the program opened is one it read: from then on its own.
    planted.erase(QDir::cleanPath(projectFile()));
  };
  const auto checkQuit = [&] {
    const bool onDisk = QFileInfo(projectFile()).isFile() &&
                        test::readAll(projectFile()) ==
                            QByteArray::fromStdString(encodeJSON(state_->makeSnapshot()).value());
    const auto asks = state_->recording().quitProblem(false);
    if (onDisk) {
      EXPECT_EQ(asks, std::nullopt) << "asks although the file holds the latest state";
    } else {
      EXPECT_TRUE(asks.has_value()) << "quits without the latest state on disk";
    }
  };
  for (int step = 0; step < 60; ++step) {
    const int op = std::uniform_int_distribution<int>(0, 8)(random);
    ++n;
    SCOPED_TRACE("step " + std::to_string(step) + " op " + std::to_string(op));
    switch (op) {
      case 0:
      case 1: {  // a take with its note, saved as a stop saves it
        Clip take;
        take.name = "T" + std::to_string(n);
        take.comment = "note " + std::to_string(n);
        QList<Clip> clips = state_->library().clips();
        clips.prepend(take);
        state_->library().setClips(clips);
        state_->saveProject();
        recorded.insert(take.name);
        break;
      }
      case 2:  // quit and start again
        state_->saveProject();
        ASSERT_TRUE(state_->waitForSaves());
        checkQuit();
        start();
        break;
      case 3: {  // the session damaged while the program was closed
        state_->saveProject();
        ASSERT_TRUE(state_->waitForSaves());
        state_.reset();
        const QByteArray session = test::readAll(support_ + "/lastSession.json");
        write(support_ + "/lastSession.json", session.left(session.size() / 2));
        start();
        adoptOpened();
        break;
      }
      case 4: {  // the project file replaced while closed (a backup restored)
        state_->saveProject();
        ASSERT_TRUE(state_->waitForSaves());
        const QString file = QDir::cleanPath(projectFile());
        const QString name = state_->project().projectName();
        state_.reset();
        const QByteArray foreign = foreignProject(name, n);
        QFile::remove(file);
        write(file, foreign);
        planted[file] = foreign;
        start();
        adoptOpened();
        break;
      }
      case 5: {  // the project file cut while closed
        state_->saveProject();
        ASSERT_TRUE(state_->waitForSaves());
        const QString file = QDir::cleanPath(projectFile());
        state_.reset();
        const QByteArray cut = test::readAll(file).left(20);
        QFile::remove(file);
        write(file, cut);
        planted[file] = cut;
        start();
        break;
      }
      case 6: {  // a destination holding a project of the same name
        const QString drive = dir_.path() + "/Drive " + QString::number(n);
        const QString file = drive + "/" + state_->project().projectName() + "/project.oxproj.json";
        write(file, foreignProject(state_->project().projectName(), n));
        planted[file] = test::readAll(file);
        state_->projects().setRecordingDestination(drive);
        break;
      }
      case 7:  // a destination with nothing there
        EXPECT_EQ(state_->projects().setRecordingDestination(dir_.path() + "/Empty " + QString::number(n)),
                  std::nullopt);
        break;
      case 8: {  // another project opened
        const QString folder = root_ + "/Other " + QString::number(n);
        write(folder + "/project.oxproj.json", foreignProject("Other", n));
        planted[folder + "/project.oxproj.json"] = test::readAll(folder + "/project.oxproj.json");
        EXPECT_EQ(state_->projects().openProject(folder), std::nullopt);
        adoptOpened();
        break;
      }
    }
    ASSERT_TRUE(state_->waitForSaves());
    for (const auto& [path, bytes] : planted)
      EXPECT_TRUE(keptAsPlanted(path, bytes)) << path.toStdString() << " was written over";
    if (op >= 2 && op <= 5) {
      const auto listed = listedTakes();
      for (const auto& take : recorded) EXPECT_TRUE(listed.count(take)) << take << " is in no project file";
    }
  }
  state_->saveProject();
  ASSERT_TRUE(state_->waitForSaves());
  checkQuit();
}

}  // namespace
}  // namespace ox
