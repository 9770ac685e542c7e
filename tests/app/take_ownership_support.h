#pragma once
// A program recording real takes (the simulated DeckLink card, writers that
// make each take's file) on projects under one folder, started and dropped
// as a run is, and judged against the project files on disk.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <utility>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "app/app_state.h"
#include "app/inputs_state.h"
#include "app/library_state.h"
#include "app/notices_state.h"
#include "app/project_files.h"
#include "app/project_operations.h"
#include "app/project_state.h"
#include "app/recording_control.h"
#include "app/slate_state.h"
#include "app/take_state.h"
#include "base/file_sync.h"
#include "bridges/sim/sim_hardware.h"
#include "capture/system/fake_movie_writer.h"
#include "library/hard_links.h"
#include "library/project_folders.h"
#include "library/project_store.h"
#include "model/json.h"
#include "model/project_snapshot.h"
#include "recording/blackmagic_file_recorder.h"
#include "test_app.h"

namespace ox::test {

inline std::optional<ProjectSnapshot> projectFileRecord(const QString& file) {
  const auto bytes = ProjectStore::readWholeFile(file.toStdString());
  if (!bytes) return std::nullopt;
  auto record = decodeJSON<ProjectSnapshot>(*bytes);
  if (!record) return std::nullopt;
  return record.value();
}
inline std::string readProjectFileComment(const QString& file) {
  const auto record = projectFileRecord(file);
  return record ? record->slateComment.value_or("") : std::string("(no file)");
}
inline QStringList readProjectFileNames(const QString& file) {
  QStringList names;
  if (const auto record = projectFileRecord(file))
    for (const Clip& c : record->clips) names << QString::fromStdString(c.name);
  return names;
}
inline QStringList readProjectFileFiles(const QString& file) {
  QStringList files;
  if (const auto record = projectFileRecord(file))
    for (const Clip& c : record->clips)
      if (c.fileURL) files << QDir::cleanPath(c.fileURL->toLocalFile());
  return files;
}

inline std::set<std::string> readProjectFileIds(const QString& file) {
  std::set<std::string> ids;
  if (const auto record = projectFileRecord(file))
    for (const Clip& c : record->clips) ids.insert(c.id.toString());
  return ids;
}

class TakeOwnershipFixture : public ::testing::Test {
 public:  // a table's steps reach in through a reference
  void SetUp() override {
    ensureApp();
    ASSERT_TRUE(kUnderTestHost);
    sim::setDeckLinkDevices(sim::defaultDeckLinkDevices());
    oldData_ = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", (dir_.path() + "/data").toUtf8());
    root_ = dir_.path() + "/Projects";
    support_ = dir_.path() + "/support";
  }
  void TearDown() override {
    if (state_) {
      if (state_->take().isRecording()) state_->recording().stopRecording();
      waitUntil([&] { return state_->recording().takesFinishing() == 0; });
    }
    state_.reset();
    HardLinks::setLinkForTests({});
    qputenv("XDG_DATA_HOME", oldData_);
  }

  // A start as the program makes it: the last session, recovery, the first save.
  void start() {
    state_.reset();
    AppEnvironment env;
    env.sessionFolder = support_;
    env.freeSpaceReader = [this](const QString& path) {
      return freeSpaceAt_ ? freeSpaceAt_(path) : std::optional<int64_t>(freeBytes_.load());
    };
    // Each take's file is there from its start, as a real writer's is.
    env.recorderWriters = [](const std::string& path, MovieFileType type, std::string*) {
      QDir().mkpath(QFileInfo(QString::fromStdString(path)).path());
      QFile file(QString::fromStdString(path));
      if (file.open(QIODevice::WriteOnly)) file.write(QByteArray::fromStdString("take " + path));
      auto s = std::make_shared<FakeMovieWriter::State>();
      s->path = path;
      s->type = type;
      return std::make_unique<FakeMovieWriter>(s);
    };
    state_ = std::make_unique<AppState>(std::move(env));
    state_->project().setRecordingDestinationPath(root_);
    state_->project().setProjectName("Day 1");
    state_->loadLastSession();
    ASSERT_TRUE(waitUntil([&] { return !state_->recording().isRecovering(); }));
    state_->saveProject();
    ASSERT_TRUE(state_->waitForSaves());
    state_->inputs().setInput1CaptureDeviceID(QString("bmd:0"));
  }

  // Waits for a take started (or waiting) to record a few frames, stops it
  // and waits for its file; returns its name.
  std::string recordRunningTake() {
    EXPECT_TRUE(state_->take().isRecording());
    const auto name = state_->take().pendingRecordingClipName().value_or(QString()).toStdString();
    EXPECT_TRUE(waitUntil([&] { return state_->recording().blackmagicFileRecorder().appendedFrameCount() >= 2; }));
    state_->recording().stopRecording();
    EXPECT_TRUE(waitUntil([&] { return state_->recording().takesFinishing() == 0; }));
    return name;
  }
  std::string recordTake() {
    state_->recording().startRecording();
    return recordRunningTake();
  }

  QString projectFile() const { return QDir::cleanPath(state_->projectFolderPath() + "/project.oxproj.json"); }

  // Another program writes the open project's file (the file as it is, one
  // note changed) and the next save finds it: the conflict stands.
  void conflict(int n = 1) {
    ASSERT_TRUE(state_->waitForSaves());
    auto bytes = ProjectStore::readWholeFile(projectFile().toStdString());
    ASSERT_TRUE(bytes);
    auto record = decodeJSON<ProjectSnapshot>(*bytes);
    ASSERT_TRUE(record);
    ProjectSnapshot theirs = record.value();
    theirs.slateComment = "written elsewhere " + std::to_string(n);
    writeFile(projectFile(), QByteArray::fromStdString(encodeJSON(theirs).value()));
    state_->slate().setSlateComment("mine " + QString::number(n));
    state_->saveProject();
    ASSERT_TRUE(state_->waitForSaves());
    ASSERT_TRUE(state_->files().conflict().has_value());
  }

  // Every take's name listed, with its file there, by a project file on disk
  // that reads, with the files they list.
  std::map<std::string, std::set<QString>> listedTakes() const {
    std::map<std::string, std::set<QString>> names;
    QDirIterator it(dir_.path(), {"project.oxproj.json"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString file = it.next();
      if (file.startsWith(dir_.path() + "/data/")) continue;  // the Trash
      const auto bytes = ProjectStore::readWholeFile(file.toStdString());
      if (!bytes) continue;
      const auto record = decodeJSON<ProjectSnapshot>(*bytes);
      if (!record) continue;
      for (const Clip& c : record->clips)
        if (c.fileURL && QFileInfo(c.fileURL->toLocalFile()).isFile())
          names[c.name].insert(QDir::cleanPath(c.fileURL->toLocalFile()));
    }
    return names;
  }

  // The same, by the takes' identities (names repeat across projects).
  std::set<std::string> listedIds() const {
    std::set<std::string> ids;
    QDirIterator it(dir_.path(), {"project.oxproj.json"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString file = it.next();
      if (file.startsWith(dir_.path() + "/data/")) continue;
      if (const auto record = projectFileRecord(file))
        for (const Clip& c : record->clips)
          if (c.fileURL && QFileInfo(c.fileURL->toLocalFile()).isFile()) ids.insert(c.id.toString());
    }
    return ids;
  }
  // The identity of the open project's take `name`.
  std::string idOf(const std::string& name) const {
    for (const Clip& c : state_->library().clips())
      if (c.name == name) return c.id.toString();
    ADD_FAILURE() << name << " is not in the open project";
    return name;
  }

  // The records of running takes left beside a project's file.
  static QStringList recordsIn(const QString& folder) {
    QStringList found;
    for (const auto& record : ProjectStore::runningTakeRecords(folder.toStdString()))
      found << QString::fromStdString(record.filename().string());
    return found;
  }

  // Every notice of this run telling a take as cut off.
  QStringList toldAsCutOff() const {
    QStringList told;
    for (const auto& n : state_->notices().noticeLog())
      if (n.text.contains("stopped while recording it")) told << n.text;
    return told;
  }

  QTemporaryDir dir_;
  std::atomic<int64_t> freeBytes_{500'000'000'000};  // what every drive has free
  // Set before start(): the drive's free space as it answers each path.
  std::function<std::optional<int64_t>(const QString&)> freeSpaceAt_;
  QByteArray oldData_;
  QString root_, support_;
  std::unique_ptr<AppState> state_;
};

// The drive of every folder under `folder` full (ENOSPC) or read-only
// (EROFS) while it lives: every flush of a file there fails, and with it
// every write made since (a project file, a take's record, a kept copy).
class FailingDrive {
 public:
  FailingDrive(const QString& folder, int error) {
    const std::string under = QDir::cleanPath(folder).toStdString() + "/";
    setFileSyncFailureForTests([under, error](int fd) {
      char target[4096];
      const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
      if (n <= 0) return 0;
      return std::string(target, static_cast<std::size_t>(n)).rfind(under, 0) == 0 ? error : 0;
    });
  }
  ~FailingDrive() { setFileSyncFailureForTests({}); }
  FailingDrive(const FailingDrive&) = delete;
  FailingDrive& operator=(const FailingDrive&) = delete;
};

// link(2) on a drive without links: fails as such a drive does.
inline std::function<int(const char*, const char*)> linkFailingWith(int error) {
  return [error](const char*, const char*) {
    errno = error;
    return -1;
  };
}

// A Duplicate into `copy` held at its first link there (the test of the
// drive's links) until released; the drive then answers as it does: links
// made, or failing with `error` as a drive without them fails. The drive
// stays so once the hold is gone.
class HeldCopy {
 public:
  HeldCopy(const QString& copy, int error) : error_(error), released_(go_.get_future().share()) {
    HardLinks::setLinkForTests([this, prefix = (QDir::cleanPath(copy) + "/").toStdString(), error,
                                released = released_](const char* from, const char* to) {
      if (std::string(to).rfind(prefix, 0) == 0) {
        held_ = true;
        released.wait();
      }
      if (error) {
        errno = error;
        return -1;
      }
      return ::link(from, to);
    });
  }
  ~HeldCopy() {
    release();
    HardLinks::setLinkForTests(error_ ? linkFailingWith(error_) : nullptr);
  }
  HeldCopy(const HeldCopy&) = delete;
  HeldCopy& operator=(const HeldCopy&) = delete;
  bool waitHeld() { return waitUntil([this] { return held_.load(); }); }
  bool held() const { return held_.load(); }
  void release() {
    if (!std::exchange(released, true)) go_.set_value();
  }

 private:
  int error_;
  std::promise<void> go_;
  std::shared_future<void> released_;
  std::atomic<bool> held_{false};
  bool released = false;
};

}  // namespace ox::test
