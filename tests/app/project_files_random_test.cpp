// Operations, saves, quits and starts in random order, with other programs
// writing project files at any moment (while the program is closed, between
// saves, while a save is on its way to the drive, and just before a save's
// exchange whose process is then killed), judged against the files on disk:
// no project file is written over content this run did not write or open,
// nor removed unread; every take recorded is listed, with its file, in a project
// that reads after the next start; the quit asks exactly when the project
// file lacks the latest state; and an export with media reported done holds
// every take's file.
#include "app/app_state.h"

#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>

#include "app/library_state.h"
#include "app/project_files.h"
#include "app/project_operations.h"
#include "app/project_state.h"
#include "app/recording_control.h"
#include "app/slate_state.h"
#include "library/project_store.h"
#include "model/json.h"
#include "model/project_snapshot.h"
#include "project_file_support.h"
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

  QString projectFile() const { return QDir::cleanPath(state_->projectFolderPath() + "/project.oxproj.json"); }

  static QByteArray encoded(const ProjectSnapshot& record) {
    return QByteArray::fromStdString(encodeJSON(record).value());
  }

  QByteArray foreignProject(const QString& name, int n) {
    ProjectSnapshot record;
    record.projectName = name.toStdString();
    record.recordingDestinationPath = "/elsewhere";
    Clip take;
    take.name = "F" + std::to_string(n);
    take.comment = "OTHER DAY " + std::to_string(n);
    take.rating = 5;
    record.clips = {take};
    return encoded(record);
  }

  // What another program writes into the open project's file: another
  // project altogether, or the file as it is with one note changed.
  QByteArray otherWriters(std::mt19937& random, int n) {
    const auto bytes = ProjectStore::readWholeFile(projectFile().toStdString());
    std::optional<ProjectSnapshot> record;
    if (bytes)
      if (auto decoded = decodeJSON<ProjectSnapshot>(*bytes)) record = decoded.value();
    if (!record || record->clips.empty() || random() % 2)
      return foreignProject(state_->project().projectName(), n);
    ProjectSnapshot edited = *record;
    edited.clips[random() % edited.clips.size()].comment = "edited elsewhere " + std::to_string(n);
    return encoded(edited);
  }

  static void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
  }

  // Every take listed, with its file there, in a project file on disk that reads.
  std::set<std::string> listedTakes() const {
    std::set<std::string> names;
    QDirIterator it(dir_.path(), {"project.oxproj.json"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const auto bytes = ProjectStore::readWholeFile(it.next().toStdString());
      if (!bytes) continue;
      const auto record = decodeJSON<ProjectSnapshot>(*bytes);
      if (!record) continue;
      for (const Clip& c : record->clips)
        if (!c.fileURL || QFileInfo(c.fileURL->toLocalFile()).isFile()) names.insert(c.name);
    }
    return names;
  }

  // Another program's version that a killed save took out is kept: as a
  // project of its own with its takes and notes, or by name with its bytes.
  bool keptFromAnotherProgram(const QByteArray& theirs) const {
    const auto record = decodeJSON<ProjectSnapshot>(theirs.toStdString());
    if (!record) return false;
    const auto notes = [](const ProjectSnapshot& r) {
      std::vector<std::pair<std::string, std::string>> n;
      for (const Clip& c : r.clips) n.emplace_back(c.name, c.comment);
      return n;
    };
    QDirIterator it(dir_.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      if (path.contains(".from-another-program-") && test::readAll(path) == theirs) return true;
      if (!path.endsWith(" from another program/project.oxproj.json") &&
          !(path.contains(" from another program ") && path.endsWith("/project.oxproj.json")))
        continue;
      const auto bytes = ProjectStore::readWholeFile(path.toStdString());
      if (!bytes) continue;
      const auto kept = decodeJSON<ProjectSnapshot>(*bytes);
      if (kept && notes(kept.value()) == notes(record.value())) return true;
    }
    return false;
  }

  // A planted file keeps its bytes: where it was, or kept aside beside it.
  bool keptAsPlanted(const QString& path, const QByteArray& bytes) const {
    if (QFileInfo(path).isFile() && test::readAll(path) == bytes) return true;
    for (const QString& kept : QDir(QFileInfo(path).path()).entryList({QFileInfo(path).fileName() + ".damaged-*"}))
      if (test::readAll(QFileInfo(path).path() + "/" + kept) == bytes) return true;
    return false;
  }

  static std::set<std::string> zipEntries(const QString& zip) {
    std::set<std::string> names;
    archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    if (archive_read_open_filename(a, QFile::encodeName(zip).constData(), 16384) == ARCHIVE_OK) {
      archive_entry* e;
      while (archive_read_next_header(a, &e) == ARCHIVE_OK) names.insert(archive_entry_pathname(e));
    }
    archive_read_free(a);
    return names;
  }

  QTemporaryDir dir_;
  QString root_, support_;
  test::ForeignWriteDuringFlush flush_;
  std::unique_ptr<AppState> state_;
};

TEST_F(ProjectFilesRandom, FilesOnDiskHoldWhatTheOperatorDid) {
  unsigned seed = std::random_device{}();
  if (qEnvironmentVariableIsSet("OXBRILL_RANDOM_SEED")) seed = qEnvironmentVariableIntValue("OXBRILL_RANDOM_SEED");
  const int steps = qEnvironmentVariableIsSet("OXBRILL_RANDOM_STEPS") ? qEnvironmentVariableIntValue("OXBRILL_RANDOM_STEPS")
                                                                       : 60;
  std::printf("seed %u (OXBRILL_RANDOM_SEED repeats it)\n", seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::map<QString, QByteArray> planted;  // files the run has not opened, with their bytes
  std::set<std::string> recorded;
  std::vector<QString> opened;  // folders this run opened or wrote
  std::vector<QByteArray> takenOut;  // other programs' versions a killed save took out
  int n = 0;
  start();
  // A file the program opened is one it read: from then on its own. It
  // holds every take and note of the planted content only when it was opened.
  const auto adoptIfOpened = [&] {
    const QString file = projectFile();
    const auto it = planted.find(file);
    if (it == planted.end()) return;
    const auto record = decodeJSON<ProjectSnapshot>(it->second.toStdString());
    if (!record) return;
    const auto clips = state_->library().clips();
    for (const Clip& c : record->clips)
      if (std::none_of(clips.begin(), clips.end(),
                       [&](const Clip& o) { return o.name == c.name && o.comment == c.comment; }))
        return;
    planted.erase(it);
  };
  // A take named for `number`, with its file in the open project's Videos and a note.
  const auto takeWithFile = [&](int number) {
    Clip take;
    take.name = "T" + std::to_string(number);
    take.comment = "note " + std::to_string(number);
    const QString file = state_->projectFolderPath() + "/Videos/" + QString::fromStdString(take.name) + ".mov";
    write(file, QByteArray::fromStdString(take.name));
    take.fileURL = QUrl::fromLocalFile(file);
    return take;
  };
  const auto checkQuit = [&] {
    const bool onDisk =
        QFileInfo(projectFile()).isFile() && test::readAll(projectFile()) == encoded(state_->makeSnapshot());
    const auto asks = state_->recording().quitProblem(false);
    if (onDisk) {
      EXPECT_EQ(asks, std::nullopt) << "asks although the file holds the latest state";
    } else {
      EXPECT_TRUE(asks.has_value()) << "quits without the latest state on disk";
    }
  };
  const auto restart = [&] {
    state_->saveProject();
    ASSERT_TRUE(state_->waitForSaves());
    checkQuit();
    start();
    adoptIfOpened();
    opened.push_back(QDir::cleanPath(state_->projectFolderPath()));
  };
  for (int step = 0; step < steps; ++step) {
    const int op = std::uniform_int_distribution<int>(0, 16)(random);
    bool started = op >= 2 && op <= 5;  // this step started the program again
    ++n;
    SCOPED_TRACE("step " + std::to_string(step) + " op " + std::to_string(op));
    switch (op) {
      case 0:
      case 1: {  // a take with its file and note, saved as a stop saves it
        const Clip take = takeWithFile(n);
        QList<Clip> clips = state_->library().clips();
        clips.prepend(take);
        state_->library().setClips(clips);
        state_->saveProject();
        recorded.insert(take.name);
        break;
      }
      case 2:  // quit and start again
        restart();
        break;
      case 3: {  // the session damaged while the program was closed
        state_->saveProject();
        ASSERT_TRUE(state_->waitForSaves());
        state_.reset();
        // Takes only the session held (another program's file stood where
        // they would have been saved) go with it: no project lists them.
        const auto listed = listedTakes();
        for (auto it = recorded.begin(); it != recorded.end();) it = listed.count(*it) ? std::next(it) : recorded.erase(it);
        const QByteArray session = test::readAll(support_ + "/lastSession.json");
        write(support_ + "/lastSession.json", session.left(session.size() / 2));
        start();
        adoptIfOpened();
        break;
      }
      case 4: {  // the project file replaced while closed (a backup restored)
        state_->saveProject();
        ASSERT_TRUE(state_->waitForSaves());
        const QString file = projectFile();
        const QByteArray theirs = otherWriters(random, n);
        state_.reset();
        QFile::remove(file);
        write(file, theirs);
        planted[file] = theirs;
        start();
        adoptIfOpened();
        break;
      }
      case 5: {  // the project file cut while closed
        state_->saveProject();
        ASSERT_TRUE(state_->waitForSaves());
        const QString file = projectFile();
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
        EXPECT_TRUE(state_->projects().setRecordingDestination(drive).has_value());
        break;
      }
      case 7: {  // a destination with nothing there
        const auto refused = state_->projects().setRecordingDestination(dir_.path() + "/Empty " + QString::number(n));
        // Not refused; its save may not land while another program's file
        // is where the project was (the banner tells that).
        EXPECT_EQ(refused, std::nullopt);
        break;
      }
      case 8: {  // another project opened, here or on another drive under the same name
        const QString folder = random() % 2 ? root_ + "/Other " + QString::number(n)
                                            : dir_.path() + "/Drive " + QString::number(n) + "/" +
                                                  state_->project().projectName();
        write(folder + "/project.oxproj.json", foreignProject(QFileInfo(folder).fileName(), n));
        planted[folder + "/project.oxproj.json"] = test::readAll(folder + "/project.oxproj.json");
        const auto refused = state_->projects().openProject(folder);
        if (!refused) {
          adoptIfOpened();
          opened.push_back(QDir::cleanPath(folder));
        } else {
          EXPECT_TRUE(refused->startsWith("Couldn't save the open project")) << refused->toStdString();
        }
        break;
      }
      case 9: {  // another program writes the open project's file now
        const QByteArray theirs = otherWriters(random, n);
        write(projectFile(), theirs);
        planted[projectFile()] = theirs;
        break;
      }
      case 10: {  // another program writes it while the next save is on its way to the drive
        const QByteArray theirs = otherWriters(random, n);
        const QString file = projectFile();
        flush_.arm(file, theirs);
        state_->slate().setSlateComment("saved while another program writes " + QString::number(n));
        state_->saveProject();
        ASSERT_TRUE(state_->waitForSaves());
        if (flush_.disarm()) planted[file] = theirs;
        break;
      }
      case 11: {  // the open project's file touched (a backup tool, `touch`)
        const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
        ::utimensat(AT_FDCWD, QFile::encodeName(projectFile()).constData(), times, 0);
        break;
      }
      case 12: {  // the operator keeps their version as a new project
        if (!state_->files().conflict()) break;
        EXPECT_EQ(state_->projects().keepAsNewProject(), std::nullopt);
        opened.push_back(QDir::cleanPath(state_->projectFolderPath()));
        break;
      }
      case 13: {  // the operator takes the file on disk, or exports with media
        if (state_->files().conflict()) {
          const QString file = projectFile();
          if (state_->projects().openFileOnDisk()) break;  // a file that does not read
          planted.erase(file);
          // What the file lacks was dropped by the operator's choice.
          std::set<std::string> kept;
          for (const Clip& c : state_->library().clips()) kept.insert(c.name);
          for (auto it = recorded.begin(); it != recorded.end();)
            it = kept.count(*it) ? std::next(it) : recorded.erase(it);
          break;
        }
        const QString zip = dir_.path() + "/export " + QString::number(n) + ".zip";
        const QString folder = QDir::cleanPath(state_->projectFolderPath());
        std::optional<std::optional<QString>> result;
        state_->projects().exportProject(folder, zip, true, [&](const std::optional<QString>& r) { result = r; });
        ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }));
        if (*result) break;
        const auto entries = zipEntries(zip);
        const QString top = QFileInfo(folder).fileName() + "/";
        for (const Clip& c : state_->library().clips()) {
          if (!c.fileURL || !QFileInfo(c.fileURL->toLocalFile()).isFile()) continue;
          const QString file = QDir::cleanPath(c.fileURL->toLocalFile());
          // A take in another project's Videos (the folder of an earlier
          // destination, a copy's original) goes into the archive's Videos.
          const QString inside = file.startsWith(folder + "/") ? top + file.mid(folder.size() + 1)
                                                               : top + "Videos/" + QFileInfo(file).fileName();
          EXPECT_TRUE(!inside.isEmpty() && entries.count(inside.toStdString()))
              << "export reported done without " << file.toStdString();
        }
        break;
      }
      case 14: {  // a destination onto a same-name project this run opened or wrote
        const QString name = state_->project().projectName();
        const QString here = QDir::cleanPath(state_->projectFolderPath());
        for (const QString& folder : opened) {
          if (folder == here || QFileInfo(folder).fileName() != name) continue;
          const QString file = folder + "/project.oxproj.json";
          if (!QFileInfo(file).isFile()) continue;
          const QByteArray before = test::readAll(file);
          EXPECT_TRUE(state_->projects().setRecordingDestination(QFileInfo(folder).path()).has_value())
              << "moved onto " << folder.toStdString();
          ASSERT_TRUE(state_->waitForSaves());
          EXPECT_EQ(test::readAll(file), before) << folder.toStdString() << " was written over";
          break;
        }
        break;
      }
      case 15: {  // an earlier project opened again
        if (opened.empty()) break;
        const QString folder = opened[random() % opened.size()];
        if (!QFileInfo(folder + "/project.oxproj.json").isFile()) break;
        const auto refused = state_->projects().openProject(folder);
        if (!refused) adoptIfOpened();
        break;
      }
      case 16: {  // killed between a save's exchange and its swap back, another program's write taken out
        state_->saveProject();
        ASSERT_TRUE(state_->waitForSaves());
        const QString file = projectFile();
        // Only a save over the project's own latest file goes that far.
        if (!QFileInfo(file).isFile() || test::readAll(file) != encoded(state_->makeSnapshot())) break;
        const std::string basis = test::readAll(file).toStdString();
        const Clip take = takeWithFile(n);
        ProjectSnapshot next = state_->makeSnapshot();
        next.clips.insert(next.clips.begin(), take);
        const QByteArray theirs = otherWriters(random, n);
        state_.reset();
        ASSERT_TRUE(test::leaveASaveKilledAfterTheExchange(file.toStdString(), encoded(next).toStdString(), basis,
                                                           theirs.toStdString(),
                                                           (support_ + "/ownSaves.json").toStdString()));
        recorded.insert(take.name);
        takenOut.push_back(theirs);
        started = true;
        start();
        adoptIfOpened();
        opened.push_back(QDir::cleanPath(state_->projectFolderPath()));
        break;
      }
    }
    ASSERT_TRUE(state_->waitForSaves());
    for (const QByteArray& theirs : takenOut)
      EXPECT_TRUE(keptFromAnotherProgram(theirs)) << "another program's write was removed unread";
    for (const auto& [path, bytes] : planted)
      EXPECT_TRUE(keptAsPlanted(path, bytes)) << path.toStdString() << " was written over";
    if (started) {
      const auto listed = listedTakes();
      for (const auto& take : recorded) EXPECT_TRUE(listed.count(take)) << take << " is in no project that reads";
    }
    if (::testing::Test::HasFailure()) break;
  }
  restart();
  const auto listed = listedTakes();
  for (const auto& take : recorded) EXPECT_TRUE(listed.count(take)) << take << " is in no project that reads";
}

}  // namespace
}  // namespace ox
