// What copies, hands over or leaves the open project asks first whether its
// latest state is on disk: with every write failing (a full drive, a folder
// that can't be written), each is refused or asks, naming the reason and its
// remedy, or its result holds the edit; none reports success without it. A
// refused save stands until a save lands. The recent-projects list is
// read to its bound and written back cut.
#include "app/app_state.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/notices_state.h"
#include "base/file_sync.h"
#include "app/project_files.h"
#include "app/project_operations.h"
#include "app/project_saver.h"
#include "app/library_state.h"
#include "app/players_state.h"
#include "app/project_state.h"
#include "app/recording_control.h"
#include "app/slate_state.h"
#include "base/main_thread.h"
#include "base/serial_queue.h"
#include "library/project_store.h"
#include "model/json.h"
#include "model/project_snapshot.h"
#include "project_file_support.h"
#include "test_app.h"

namespace ox {
namespace {

// The writer of the saves: once armed, every later write fails with
// `reason`, as on a full drive (or a folder made read-only), the temporary
// file's and the rename's alike.
struct FailingDrive {
  std::atomic<bool> armed{false};
  std::string reason;
  std::string under;  // only writes in this folder fail (empty: all of them)
  bool fails(const std::string& path) const { return armed && path.starts_with(under); }
};

// A run killed at one moment of its saves: before or after each write a
// save makes (its note, the project file, the last session, the recent
// list) and each rename or link its writes ask of the drive. Once killed,
// nothing of the run writes again, as after kill -9. With `foreign` set,
// another program's write lands at the project file right before the
// drive's exchange takes it out, and the run is killed right after.
struct KilledRun {
  struct Killed {};
  std::atomic<int> moments{0};
  std::atomic<int> killAt{-1};
  std::atomic<bool> dead{false};
  std::string foreign;
  void moment() {
    if (dead) throw Killed{};
    if (moments++ == killAt) {
      dead = true;
      throw Killed{};
    }
  }
};

ProjectFileGuard::Writer killableWriter(std::shared_ptr<KilledRun> run) {
  return [run](const std::string& path, std::string_view bytes,
               const ProjectStore::RenameCheck& rename) -> std::optional<std::string> {
    try {
      run->moment();
      const ProjectStore::DriveCalls& system = ProjectStore::systemDriveCalls();
      ProjectStore::DriveCalls drive;
      drive.renameat2 = [run, &system](const char* from, const char* to, unsigned int flags) {
        run->moment();
        const bool foreign = flags == RENAME_EXCHANGE && !run->foreign.empty();
        if (foreign) test::writeFile(QString::fromStdString(to), QByteArray::fromStdString(std::exchange(run->foreign, {})));
        const int result = system.renameat2(from, to, flags);
        if (foreign) run->dead = true;
        run->moment();
        return result;
      };
      drive.link = [run, &system](const char* from, const char* to) {
        run->moment();
        const int result = system.link(from, to);
        run->moment();
        return result;
      };
      auto result = ProjectStore::writeFileAtomically(path, bytes, rename, drive);
      run->moment();
      return result;
    } catch (const KilledRun::Killed&) {
      return std::string("killed");
    }
  };
}

class SaveGuardTest;
std::optional<QString> editAndQuitFor(SaveGuardTest& t, const QString& edit);

class SaveGuardTest : public ::testing::Test {
 public:  // the table's steps reach in through a reference
  void SetUp() override {
    test::ensureApp();
    ASSERT_TRUE(test::kUnderTestHost);
    oldData_ = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", (dir_.path() + "/data").toUtf8());
    root_ = dir_.path() + "/Projects";
    first_ = root_ + "/Day 1";
    makeState();
  }
  void TearDown() override {
    state_.reset();
    qputenv("XDG_DATA_HOME", oldData_);
  }
  // A run that starts on a folder it finds empty (a run starts on a file
  // that is there by reading it: loadLastSession).
  void makeState() {
    state_.reset();
    QDir(root_).removeRecursively();
    state_ = test::runOn(dir_.path() + "/support", root_, "Day 1",
                         [drive = drive_](const std::string& path, std::string_view bytes,
                                          const ProjectStore::RenameCheck& rename) -> std::optional<std::string> {
                           if (drive->fails(path)) return drive->reason;
                           return ProjectStore::writeFileAtomically(path, bytes, rename);
                         });
    state_->saveProject();
    ASSERT_TRUE(state_->waitForSaves());
  }
  // A project beside the open one.
  QString otherProject() {
    const QString folder = root_ + "/Other";
    ProjectSnapshot record = state_->makeSnapshot();
    record.projectName = "Other";
    record.slateComment = "";
    test::writeFile(folder + "/project.oxproj.json", QByteArray::fromStdString(encodeJSON(record).value()));
    return folder;
  }
  QString recentFile() const { return dir_.path() + "/support/recentProjects.json"; }
  // A run on "Day 1" whose saves go through `write`, from nothing on disk.
  void makeRunWriting(ProjectFileGuard::Writer write) {
    state_.reset();
    QDir(root_).removeRecursively();
    QDir(dir_.path() + "/support").removeRecursively();
    state_ = test::runOn(dir_.path() + "/support", root_, "Day 1", std::move(write));
  }
  // The next run's start on what the last one left.
  void startAgain() {
    state_.reset();
    state_ = test::runOn(dir_.path() + "/support", root_, "Day 1");
    state_->loadLastSession();
    ASSERT_TRUE(state_->waitForSaves());
  }
  QStringList projectFolders() const {
    return QDir(root_).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
  }

  QTemporaryDir dir_;
  QByteArray oldData_;
  QString root_, first_;
  std::shared_ptr<FailingDrive> drive_ = std::make_shared<FailingDrive>();
  std::unique_ptr<AppState> state_;
};

// The open project owns one file: the one it was opened from or made at,
// holding its last landed save. Any other file at a target is never written
// over, whatever this run did with it before: a destination there is refused
// with the remedy that holds for what is there. The project's own file, once
// another program changed its content (also during a save's fsync), is not
// saved over either, and the quit tells why; a touch or a copy of the same
// bytes is still its own, and saves go on.
std::optional<QString> editAndQuitFor(SaveGuardTest& t, const QString& edit) {
  t.state_->slate().setSlateComment(edit);
  return t.state_->recording().quitProblem();
}

TEST_F(SaveGuardTest, NoSaveGoesOverAProjectFileThatIsNotTheOpenProjectsOwn) {
  const auto otherDay = [](const std::string& name) {
    ProjectSnapshot record;
    record.projectName = name;
    Clip take;
    take.name = "Clip 009";
    take.comment = "OTHER DAY";
    take.rating = 5;
    record.clips = {take};
    return QByteArray::fromStdString(encodeJSON(record).value());
  };
  // Changes the saved project file behind the program's back.
  const auto changeOnDisk = [](const QString& file, const std::function<void(QByteArray&)>& change,
                               bool keepTime) {
    struct stat before {};
    ::stat(QFile::encodeName(file).constData(), &before);
    QByteArray bytes = test::readAll(file);
    change(bytes);
    QFile f(file);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    if (keepTime) {
      const timespec times[2] = {before.st_atim, before.st_mtim};
      ::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0);
    }
  };
  enum class Then { refused, savesStop, savesGoOn };
  struct Planted {
    QString path;  // empty: nothing to keep
    QByteArray bytes;
  };
  struct Case {
    const char* what;
    // Plants the file that must keep its bytes (what it must hold after).
    std::function<Planted(SaveGuardTest&)> plant;
    // The operation; its refusal or question, none when done.
    std::function<std::optional<QString>(SaveGuardTest&)> act;
    Then then;
    std::function<QString(SaveGuardTest&)> refusal = {};
  };
  const QString edit = QStringLiteral("typed after the change");
  const auto editAndQuit = [edit](SaveGuardTest& t) -> std::optional<QString> {
    t.state_->slate().setSlateComment(edit);
    return t.state_->recording().quitProblem();
  };
  const auto keptAs = [](const QString& path) { return Planted{path, test::readAll(path)}; };
  const auto toDrive = [](const QString& drive) {
    return [drive](SaveGuardTest& t) { return t.state_->projects().setRecordingDestination(t.dir_.path() + drive); };
  };
  const auto holdsProject = [](const QString& drive) {
    return [drive](SaveGuardTest& t) {
      return t.dir_.path() + drive + " already holds a project named “Day 1”; open it, or rename this project first.";
    };
  };
  const auto cantRead = [](const QString& drive) {
    return [drive](SaveGuardTest& t) {
      return t.dir_.path() + drive +
             " already holds “Day 1”, whose project.oxproj.json Oxbrill can't read; choose another folder, or "
             "rename this project first.";
    };
  };
  const Case cases[] = {
      {"destination holding a project of the same name",
       [&](SaveGuardTest& t) {
         const QString file = t.dir_.path() + "/Drive B/Day 1/project.oxproj.json";
         test::writeFile(file, otherDay("Day 1"));
         return keptAs(file);
       },
       toDrive("/Drive B"), Then::refused, holdsProject("/Drive B")},
      {"destination holding a same-name project opened earlier in this run",
       [&](SaveGuardTest& t) {
         const QString folder = t.dir_.path() + "/Drive B/Day 1";
         test::writeFile(folder + "/project.oxproj.json", otherDay("Day 1"));
         EXPECT_EQ(t.state_->projects().openProject(folder), std::nullopt);
         EXPECT_EQ(t.state_->projects().openProject(t.first_), std::nullopt);
         return keptAs(folder + "/project.oxproj.json");
       },
       toDrive("/Drive B"), Then::refused, holdsProject("/Drive B")},
      {"destination holding an older save of this project, written earlier in this run",
       [keptAs](SaveGuardTest& t) {
         EXPECT_EQ(t.state_->projects().setRecordingDestination(t.dir_.path() + "/Drive B"), std::nullopt);
         t.state_->slate().setSlateComment("on drive B");
         EXPECT_EQ(t.state_->saveProjectAndWait(), std::nullopt);
         return keptAs(t.first_ + "/project.oxproj.json");
       },
       [](SaveGuardTest& t) { return t.state_->projects().setRecordingDestination(t.root_); },
       Then::refused,
       [](SaveGuardTest& t) {
         return t.root_ + " already holds a project named “Day 1”; open it, or rename this project first.";
       }},
      {"destination holding a FIFO as the project file",
       [](SaveGuardTest& t) {
         const QString folder = t.dir_.path() + "/Drive C/Day 1";
         QDir().mkpath(folder);
         EXPECT_EQ(::mkfifo(QFile::encodeName(folder + "/project.oxproj.json").constData(), 0600), 0);
         return Planted{};
       },
       toDrive("/Drive C"), Then::refused,
       [](SaveGuardTest& t) {
         return t.dir_.path() + "/Drive C already holds “Day 1”, whose project.oxproj.json is not a project file "
                                "Oxbrill can use; choose another folder, or rename this project first.";
       }},
      {"destination holding junk as the project file",
       [keptAs](SaveGuardTest& t) {
         const QString file = t.dir_.path() + "/Drive C/Day 1/project.oxproj.json";
         test::writeFile(file, "{\"projectName\": tru");
         return keptAs(file);
       },
       toDrive("/Drive C"), Then::refused, cantRead("/Drive C")},
      {"destination holding an empty project file",
       [keptAs](SaveGuardTest& t) {
         const QString file = t.dir_.path() + "/Drive C/Day 1/project.oxproj.json";
         test::writeFile(file, "");
         return keptAs(file);
       },
       toDrive("/Drive C"), Then::refused, cantRead("/Drive C")},
      {"destination: the project's own folder through a link",
       [](SaveGuardTest& t) {
         EXPECT_TRUE(QFile::link(t.root_, t.dir_.path() + "/Linked"));
         return Planted{};
       },
       [edit](SaveGuardTest& t) -> std::optional<QString> {
         if (auto refused = t.state_->projects().setRecordingDestination(t.dir_.path() + "/Linked")) return refused;
         return editAndQuitFor(t, edit);
       },
       Then::savesGoOn},
      {"project file changed on disk: content, same size and time",
       [&](SaveGuardTest& t) {
         const QString file = t.first_ + "/project.oxproj.json";
         changeOnDisk(file, [](QByteArray& b) { b.replace("Day 1", "Day X"); }, true);
         return keptAs(file);
       },
       editAndQuit, Then::savesStop},
      {"project file changed on disk: size",
       [&](SaveGuardTest& t) {
         const QString file = t.first_ + "/project.oxproj.json";
         changeOnDisk(file, [](QByteArray& b) { b.append(' '); }, false);
         return keptAs(file);
       },
       editAndQuit, Then::savesStop},
      {"project file replaced by another project's",
       [&](SaveGuardTest& t) {
         const QString file = t.first_ + "/project.oxproj.json";
         QFile::remove(file);
         test::writeFile(file, otherDay("Day 1"));
         return keptAs(file);
       },
       editAndQuit, Then::savesStop},
      {"project file changed by another program while a save is on its way to the drive",
       [&](SaveGuardTest& t) {
         const QString file = t.first_ + "/project.oxproj.json";
         const QByteArray theirs = otherDay("Day 1");
         // The first flush after this is the save's own: the edit lands
         // after its temporary file was written, before the rename.
         auto armed = std::make_shared<std::atomic<bool>>(true);
         setFileSyncWaitForTests([file, theirs, armed] {
           if (!armed->exchange(false)) return;
           QFile f(file);
           if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(theirs);
         });
         (void)t;
         return Planted{file, theirs};
       },
       editAndQuit, Then::savesStop},
      {"project file touched: time only",
       [](SaveGuardTest& t) {
         const QString file = t.first_ + "/project.oxproj.json";
         const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
         ::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0);
         return Planted{};
       },
       editAndQuit, Then::savesGoOn},
      {"project file replaced by a copy of its own bytes",
       [](SaveGuardTest& t) {
         const QString file = t.first_ + "/project.oxproj.json";
         const QByteArray same = test::readAll(file);
         QFile::remove(file);
         test::writeFile(file, same);
         return Planted{};
       },
       editAndQuit, Then::savesGoOn},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    makeState();
    for (const char* drive : {"/Drive B", "/Drive C"}) QDir(dir_.path() + drive).removeRecursively();
    QFile::remove(dir_.path() + "/Linked");
    const Planted planted = c.plant(*this);
    const QByteArray ownBefore = test::readAll(state_->projectFolderPath() + "/project.oxproj.json");
    const QString folderBefore = QDir::cleanPath(state_->projectFolderPath());
    const auto outcome = c.act(*this);
    setFileSyncWaitForTests({});
    switch (c.then) {
      case Then::refused:
        ASSERT_TRUE(outcome) << "done, over a file that is not the project's own";
        EXPECT_EQ(*outcome, c.refusal(*this));
        EXPECT_EQ(QDir::cleanPath(state_->projectFolderPath()), folderBefore) << "the project stays where it was";
        EXPECT_EQ(test::readAll(folderBefore + "/project.oxproj.json"), ownBefore);
        break;
      case Then::savesStop:
        ASSERT_TRUE(outcome) << "quits without the latest state on disk";
        EXPECT_TRUE(outcome->contains("another program changed its project file since Oxbrill saved it"))
            << outcome->toStdString();
        EXPECT_TRUE(outcome->contains("Oxbrill's last session, which the next start keeps. To keep them in a "
                                      "project now, choose “Keep My Version” in the Project room"))
            << outcome->toStdString();
        ASSERT_TRUE(state_->files().conflict());
        EXPECT_TRUE(state_->files().conflict()->ownFile);
        break;
      case Then::savesGoOn:
        EXPECT_EQ(outcome, std::nullopt);
        EXPECT_FALSE(state_->files().conflict());
        EXPECT_EQ(test::readProjectFile(state_->projectFolderPath()).slateComment,
                  std::optional<std::string>(edit.toStdString()))
            << "saved";
        break;
    }
    state_->saveProject();
    ASSERT_TRUE(state_->waitForSaves());
    if (!planted.path.isEmpty()) {
      EXPECT_EQ(test::readAll(planted.path), planted.bytes) << "kept its bytes";
    }
    // The edit is kept: in the session copy, which the next start keeps aside.
    EXPECT_EQ(test::readAll(dir_.path() + "/support/lastSession.json"),
              QByteArray::fromStdString(encodeJSON(state_->makeSnapshot()).value()));
  }
}

// A project file another program changed is told once, in the banner and the
// status log, with its two ways out: the project as it is now kept as a new
// project beside it, with takes of its own (the other file untouched), or
// the file's content taken. Either way saves land again.
TEST_F(SaveGuardTest, AProjectFileChangedByAnotherProgramOffersBothWaysOut) {
  const QString take = first_ + "/Videos/Clip 001.mov";
  test::writeFile(take, "a take's bytes");
  Clip recorded;
  recorded.name = "Clip 001";
  recorded.fileURL = QUrl::fromLocalFile(take);
  state_->library().setClips({recorded});
  ASSERT_EQ(state_->saveProjectAndWait(), std::nullopt);

  const QString file = first_ + "/project.oxproj.json";
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "Keep My Version" : "Open File on Disk");
    const std::string theirs = keep ? "written by the other program" : "written by the other program again";
    auto record = test::readProjectFile(first_);
    record.slateComment = theirs;
    const QByteArray other = QByteArray::fromStdString(encodeJSON(record).value());
    const auto toldBefore = state_->notices().noticeLog().size();
    test::writeFile(file, other);
    state_->slate().setSlateComment("mine");
    state_->saveProject();
    state_->saveProject();
    ASSERT_TRUE(state_->waitForSaves());
    ASSERT_TRUE(state_->files().conflict());
    int told = 0;
    const auto& log = state_->notices().noticeLog();
    for (qsizetype i = 0; i < log.size() - toldBefore; ++i) told += log[i].text.contains("Keep My Version") ? 1 : 0;
    EXPECT_EQ(told, 1) << "told once, not once per save";
    EXPECT_EQ(test::readAll(file), other);
    if (keep) {
      EXPECT_EQ(state_->projects().keepAsNewProject(), std::nullopt);
      ASSERT_TRUE(state_->waitForSaves());
      EXPECT_EQ(QDir::cleanPath(state_->projectFolderPath()), first_ + " 2");
      const auto mine = test::readProjectFile(first_ + " 2");
      EXPECT_EQ(mine.slateComment, std::optional<std::string>("mine"));
      ASSERT_EQ(mine.clips.size(), 1u);
      const QString own = mine.clips[0].fileURL->toLocalFile();
      EXPECT_EQ(own, first_ + " 2/Videos/Clip 001.mov");
      EXPECT_EQ(test::readAll(own), "a take's bytes");
      // Its own file: the original's Trash or rename leaves it be.
      QFile::remove(take);
      EXPECT_EQ(test::readAll(own), "a take's bytes");
      EXPECT_EQ(test::readAll(file), other) << "the other program's file is left as it is";
      EXPECT_EQ(state_->recentProjectPaths().value(0), first_ + " 2");
      test::writeFile(take, "a take's bytes");
      ASSERT_EQ(state_->projects().openProject(first_), std::nullopt);
    } else {
      EXPECT_EQ(state_->projects().openFileOnDisk(), std::nullopt);
      ASSERT_TRUE(state_->waitForSaves());
      EXPECT_EQ(QDir::cleanPath(state_->projectFolderPath()), first_);
      EXPECT_EQ(state_->slate().slateComment(), QString::fromStdString(theirs));
      EXPECT_EQ(test::readProjectFile(first_).slateComment, std::optional<std::string>(theirs));
    }
    EXPECT_FALSE(state_->files().conflict());
    state_->slate().setSlateComment("after");
    EXPECT_EQ(state_->recording().quitProblem(), std::nullopt) << "saves land again";
  }
}

// At the start, a project file that changed while the program was closed (a
// restored backup, say) is opened from that file, the session's copy kept
// aside unless the file holds all of it (the session's own save failed); with
// no project file that reads, a new project starts in a folder whose name is
// not in use. None writes over the file found.
TEST_F(SaveGuardTest, AStartNeverWritesOverTheProjectFileItFinds) {
  const QString file = first_ + "/project.oxproj.json";
  const QString session = dir_.path() + "/support/lastSession.json";
  struct Case {
    const char* what;
    QByteArray project;  // the file found in the session's project folder
    bool sessionReads;
    QString opens;       // the folder the start opens
    std::string take;    // the newest take it lists
    int takes = 1;
    bool moreThanSession = false;  // the file: the session's project and a take more
    bool olderSlate = false;       // ... but a slate the session has since changed
  };
  ProjectSnapshot restored = state_->makeSnapshot();
  Clip older;
  older.name = "Clip 001";
  older.comment = "from the backup";
  restored.clips = {older};
  const QByteArray restoredBytes = QByteArray::fromStdString(encodeJSON(restored).value());
  const Case cases[] = {
      {"a restored older project file", restoredBytes, true, first_, "Clip 001"},
      {"no readable project and a damaged session", "{\"projectName\":", false, first_ + " 2", ""},
      {"a project file holding all the session does", {}, true, first_, "Clip 004", 2, true},
      {"a project file with every take but an older slate", {}, true, first_, "Clip 004", 2, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    makeState();
    Clip newer;
    newer.name = "Clip 002";
    newer.comment = "in the session";
    test::writeFile(first_ + "/Videos/Clip 002.mov", "the take's bytes");
    newer.fileURL = QUrl::fromLocalFile(first_ + "/Videos/Clip 002.mov");
    state_->library().setClips({newer});
    state_->saveProject();
    ASSERT_TRUE(state_->waitForSaves());
    const QByteArray sessionBytes = test::readAll(session);
    if (!c.sessionReads) test::writeFile(session, sessionBytes.left(sessionBytes.size() / 2));
    QByteArray project = c.project;
    if (c.moreThanSession) {
      auto more = decodeJSON<ProjectSnapshot>(sessionBytes.toStdString()).value();
      Clip later;
      later.name = "Clip 004";
      more.clips.insert(more.clips.begin(), later);
      if (c.olderSlate) more.slateScene = "12";
      project = QByteArray::fromStdString(encodeJSON(more).value());
    }
    test::writeFile(file, project);
    state_.reset();
    state_ = test::runOn(dir_.path() + "/support", root_, "Day 1");
    EXPECT_EQ(state_->loadLastSession(), c.sessionReads);
    EXPECT_EQ(QDir::cleanPath(state_->projectFolderPath()), c.opens);
    if (!c.take.empty()) {
      ASSERT_EQ(state_->library().clips().size(), c.takes);
      EXPECT_EQ(state_->library().clips()[0].name, c.take);
    } else {
      EXPECT_TRUE(state_->library().clips().isEmpty());
    }
    ASSERT_TRUE(state_->notices().notice());
    const QString notice = state_->notices().notice()->text;
    if (c.moreThanSession && !c.olderSlate) {
      EXPECT_FALSE(QFileInfo::exists(root_ + "/Day 1 from the last session")) << "nothing of its own to keep";
      EXPECT_TRUE(notice.contains("It holds every take and note of that copy.")) << notice.toStdString();
    } else if (c.sessionReads) {
      // The session's copy is a project of its own, in the list, its take included.
      const QString copy = root_ + "/Day 1 from the last session";
      EXPECT_TRUE(notice.contains("“Day 1 from the last session”")) << notice.toStdString();
      const auto kept = test::readProjectFile(copy);
      ASSERT_EQ(kept.clips.size(), 1u);
      EXPECT_EQ(kept.clips[0].comment, "in the session");
      EXPECT_EQ(kept.projectName, "Day 1 from the last session");
      // Its take is its own file: the original's rename or Trash leaves it be.
      ASSERT_TRUE(kept.clips[0].fileURL);
      EXPECT_EQ(kept.clips[0].fileURL->toLocalFile(), copy + "/Videos/Clip 002.mov");
      QFile::remove(first_ + "/Videos/Clip 002.mov");
      EXPECT_EQ(test::readAll(copy + "/Videos/Clip 002.mov"), "the take's bytes");
      EXPECT_EQ(state_->recentProjectPaths().count(copy), 1) << "in the project list";
    } else {
      const QStringList kept = QDir(dir_.path() + "/support").entryList({"lastSession.json.*"}, QDir::Files);
      ASSERT_EQ(kept.size(), 1);
      EXPECT_TRUE(notice.contains(kept[0])) << notice.toStdString();
    }
    // A take and a save: the file found keeps its bytes where it was not read.
    Clip take;
    take.name = "Clip 003";
    QList<Clip> clips = state_->library().clips();
    clips.prepend(take);
    state_->library().setClips(clips);
    EXPECT_EQ(state_->saveProjectAndWait(), std::nullopt);
    if (!c.sessionReads) {
      EXPECT_EQ(test::readAll(file), project);
    }
    EXPECT_EQ(test::readProjectFile(c.opens).clips.front().name, "Clip 003");
    QDir(dir_.path() + "/support").removeRecursively();
    QDir(first_ + " 2").removeRecursively();
    QDir(root_ + "/Day 1 from the last session").removeRecursively();
  }
}

// A save killed between the exchange that took the project file out and the
// swap back leaves at its temporary name what was there: another program's
// write is kept as a project of its own at the next start, told, never
// removed unread; the save's own basis, or a save cut off midway, goes.
TEST_F(SaveGuardTest, AStartKeepsAnotherProgramsWriteThatAKilledSaveTookOut) {
  const QString file = first_ + "/project.oxproj.json";
  const QString session = dir_.path() + "/support/lastSession.json";
  const QString copy = root_ + "/Day 1 from another program";
  enum class Left { anotherProgramsWrite, theBasis, aCutOffSave };
  struct Case {
    const char* what;
    Left left;
  } cases[] = {{"another program's write", Left::anotherProgramsWrite},
               {"the save's own basis", Left::theBasis},
               {"a save cut off midway", Left::aCutOffSave}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    makeState();
    Clip take;
    take.name = "Clip 001";
    state_->library().setClips({take});
    state_->saveProject();
    ASSERT_TRUE(state_->waitForSaves());
    const std::string basis = test::readAll(file).toStdString();
    ASSERT_EQ(test::readAll(session).toStdString(), basis);
    state_.reset();
    // The killed run's next save (a take more), and the other program's
    // version (a note of its own).
    auto record = decodeJSON<ProjectSnapshot>(basis).value();
    ProjectSnapshot next = record;
    Clip later;
    later.name = "Clip 002";
    next.clips.insert(next.clips.begin(), later);
    const std::string mine = encodeJSON(next).value();
    ProjectSnapshot theirs = record;
    theirs.clips[0].comment = "written by another program";
    const std::string foreign = encodeJSON(theirs).value();
    if (c.left == Left::aCutOffSave) {
      test::writeFile(first_ + "/.project.oxproj.json.oxbrill-tmp-Ab12Cd", QByteArray::fromStdString(mine.substr(0, 40)));
    } else {
      ASSERT_TRUE(test::leaveASaveKilledAfterTheExchange(
          file.toStdString(), mine, basis,
          c.left == Left::anotherProgramsWrite ? std::optional<std::string>(foreign) : std::nullopt,
          (dir_.path() + "/support/ownSaves.json").toStdString()));
      ASSERT_EQ(test::readAll(file).toStdString(), mine);
    }
    const auto leftovers = ProjectStore::leftoverTemporaryFilesOf(file.toStdString());
    ASSERT_EQ(leftovers.size(), 1u);
    EXPECT_EQ(test::readAll(QString::fromStdString(leftovers[0].string())).toStdString(),
              c.left == Left::anotherProgramsWrite ? foreign
              : c.left == Left::theBasis           ? basis
                                                   : mine.substr(0, 40));

    startAgain();
    EXPECT_EQ(QDir::cleanPath(state_->projectFolderPath()), first_);
    EXPECT_EQ(state_->library().clips().size(), c.left == Left::aCutOffSave ? 1 : 2)
        << "the killed run's save is the project's";
    EXPECT_TRUE(ProjectStore::leftoverTemporaryFilesOf(file.toStdString()).empty());
    if (c.left == Left::anotherProgramsWrite) {
      const auto kept = test::readProjectFile(copy);
      ASSERT_EQ(kept.clips.size(), 1u);
      EXPECT_EQ(kept.clips[0].comment, "written by another program");
      EXPECT_EQ(kept.projectName, "Day 1 from another program");
      EXPECT_EQ(state_->recentProjectPaths().count(copy), 1) << "in the project list";
      bool told = false;
      for (const auto& notice : state_->notices().noticeLog())
        told = told || (notice.text.contains("Another program wrote") &&
                        notice.text.contains("“Day 1 from another program”"));
      EXPECT_TRUE(told);
    } else {
      EXPECT_FALSE(QFileInfo::exists(copy)) << "nothing of another program's to keep";
    }
    QDir(dir_.path() + "/support").removeRecursively();
    QDir(copy).removeRecursively();
  }
  // Opened later rather than started on, a project's leftovers are swept:
  // no save of this program noted them, so none is a version of its own.
  const QString other = otherProject();
  const QString theirs = other + "/.project.oxproj.json.oxbrill-tmp-Zz9Yy8";
  const QString cut = other + "/.project.oxproj.json.oxbrill-tmp-Xx7Ww6";
  test::writeFile(theirs, "{\"projectName\":\"written by another program\"}");
  test::writeFile(cut, "{\"projectName\":\"Oth");
  ASSERT_EQ(state_->projects().openProject(other), std::nullopt);
  ASSERT_TRUE(state_->waitForSaves());
  EXPECT_FALSE(QFileInfo::exists(theirs));
  EXPECT_FALSE(QFileInfo::exists(cut));
}

// What moves on its own while a take records or a take plays (the record
// timer's count, a playing player's place) is no reason to ask at the quit:
// the file holds the project as it stands. A paused player's place is the
// operator's, and is judged.
TEST_F(SaveGuardTest, TheQuitJudgesTheProjectWithoutWhatMovesOnItsOwn) {
  ASSERT_EQ(state_->saveProjectAndWait(), std::nullopt);
  state_->frameCount += 37;
  PlayerState playing = state_->players().playerState(InputSource::input1);
  playing.playbackState = PlaybackState::playing;
  playing.playbackProgress = 0.25;
  state_->players().setPlayerState(playing, InputSource::input1);
  EXPECT_EQ(state_->recording().quitProblem(), std::nullopt);
  state_->frameCount += 12;
  playing.playbackProgress = 0.5;
  state_->players().setPlayerState(playing, InputSource::input1);
  EXPECT_EQ(state_->recording().quitProblem(false), std::nullopt) << "moved since the save";
  playing.playbackState = PlaybackState::paused;
  playing.playbackProgress = 0.75;
  state_->players().setPlayerState(playing, InputSource::input1);
  EXPECT_TRUE(state_->recording().quitProblem(false).has_value()) << "a place the operator paused at, not saved";
  EXPECT_EQ(state_->recording().quitProblem(), std::nullopt);
}

// A project file the drive refuses is one standing condition, not a notice
// that can be closed: it holds through the failing saves and goes, with its
// line in the status log, once a save lands; a new run of failures raises it
// again. Only the last session failing (the project file written) is a
// notice. The program's log keeps what happened.
TEST_F(SaveGuardTest, ARefusedSaveStandsUntilASaveLands) {
  const auto saveLines = [&] {
    int n = 0;
    for (const auto& e : state_->notices().noticeLog()) n += e.text.contains("Couldn't save ") ? 1 : 0;
    return n;
  };
  const auto conditions = [&] { return standingConditions(*state_); };
  struct Case {
    const char* what;
    int error;
    QString under;  // where writes fail
    QString remedy;
  } cases[] = {
      {"a folder that can't be written", EACCES, first_, "make the folder writable"},
      {"a full drive", ENOSPC, QString(), "free some space on the drive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    drive_->reason = std::strerror(c.error);
    drive_->under = c.under.toStdString();
    drive_->armed = true;
    int changes = 0;
    QObject::connect(&state_->files(), &ProjectFiles::refusedSaveChanged, state_.get(), [&] { ++changes; });
    for (const char* comment : {"first", "second"}) {
      state_->slate().setSlateComment(comment);
      state_->saveProject();
      ASSERT_TRUE(state_->waitForSaves());
      ASSERT_EQ(conditions().size(), 1u);
      EXPECT_EQ(conditions()[0].kind, Condition::Kind::saveRefused);
      // The cause and its remedy first, the file last.
      QString reason = QString::fromLocal8Bit(std::strerror(c.error));
      reason[0] = reason[0].toLower();
      EXPECT_EQ(conditions()[0].text, "Not saved to the project file: " + reason + "; " + c.remedy +
                                          ", then change anything to save again. Your changes are kept while "
                                          "Oxbrill runs. Couldn't save " + first_ + "/project.oxproj.json.");
      EXPECT_FALSE(state_->notices().notice()) << "nothing to close: it stands";
      EXPECT_EQ(saveLines(), 1) << "one line for the run of failures";
    }
    EXPECT_EQ(changes, 1);
    // Another notice, posted meanwhile, stays.
    state_->notices().logNotice("a take was saved", NoticesState::Notice::Level::info);

    drive_->armed = false;
    state_->saveProject();
    ASSERT_TRUE(state_->waitForSaves());
    EXPECT_TRUE(conditions().empty());
    EXPECT_EQ(changes, 2);
    EXPECT_FALSE(state_->notices().notice());
    EXPECT_EQ(saveLines(), 0);
    ASSERT_FALSE(state_->notices().noticeLog().isEmpty());
    EXPECT_EQ(state_->notices().noticeLog().front().text, "a take was saved");
    EXPECT_EQ(test::readProjectFile(first_).slateComment, "second");

    drive_->armed = true;
    state_->slate().setSlateComment("third");
    state_->saveProject();
    ASSERT_TRUE(state_->waitForSaves());
    EXPECT_EQ(conditions().size(), 1u) << "a new run of failures";
    drive_->armed = false;
    state_->saveProject();
    ASSERT_TRUE(state_->waitForSaves());
    ASSERT_TRUE(conditions().empty());
    QObject::disconnect(&state_->files(), &ProjectFiles::refusedSaveChanged, state_.get(), nullptr);
  }

  // The project file written, the last session refused: a notice.
  drive_->reason = std::strerror(EACCES);
  drive_->under = (dir_.path() + "/support").toStdString();
  drive_->armed = true;
  state_->slate().setSlateComment("fourth");
  state_->saveProject();
  ASSERT_TRUE(state_->waitForSaves());
  EXPECT_TRUE(conditions().empty());
  ASSERT_TRUE(state_->notices().notice());
  EXPECT_TRUE(state_->notices().notice()->text.contains(". Couldn't save " + dir_.path() + "/support/"));
  EXPECT_EQ(test::readProjectFile(first_).slateComment, "fourth");
}

// A recent-projects file far past its bound, with the open project already
// first, is written back cut by the first save.
TEST_F(SaveGuardTest, TheFirstSaveCutsAnOverlongRecentListEvenWithTheOpenProjectFirst) {
  struct Case {
    const char* what;
    int entries;
    bool openFirst;
  };
  for (const Case& c : {Case{"open first", 1000, true}, Case{"open elsewhere", 1000, false},
                        Case{"at the bound", int(ProjectStore::kRecentProjectsLimit), true}}) {
    SCOPED_TRACE(c.what);
    state_.reset();
    std::vector<std::string> paths;
    for (int i = 0; i < c.entries; ++i) paths.push_back((root_ + "/Old " + QString::number(i)).toStdString());
    if (c.openFirst) paths.front() = first_.toStdString();
    test::writeFile(recentFile(), QByteArray::fromStdString(ProjectStore::encodeRecentList(paths)));
    const QByteArray before = test::readAll(recentFile());
    makeState();
    const auto written = ProjectStore::decodeRecentList(test::readAll(recentFile()).toStdString());
    ASSERT_EQ(written.size(), ProjectStore::kRecentProjectsLimit);
    EXPECT_EQ(written.front(), first_.toStdString());
    // The newest entries are the ones kept, in their order.
    EXPECT_EQ(written[1], paths[c.openFirst ? 1 : 0]);
    EXPECT_EQ(written.back(), paths[ProjectStore::kRecentProjectsLimit - (c.openFirst ? 1 : 2)]);
    if (c.entries == int(ProjectStore::kRecentProjectsLimit) && c.openFirst) {
      EXPECT_EQ(test::readAll(recentFile()), before) << "a list within its bound is left as it is";
    }
    // Read once: a file changed behind the program's back is not read again.
    test::writeFile(recentFile(), "[\"/elsewhere\"]");
    state_->project().setProjectName("Day 3");
    state_->saveProject();
    ASSERT_TRUE(state_->waitForSaves());
    const auto again = ProjectStore::decodeRecentList(test::readAll(recentFile()).toStdString());
    ASSERT_EQ(again.size(), ProjectStore::kRecentProjectsLimit);
    EXPECT_EQ(again[1], first_.toStdString());
  }
}

// The project list comes once its rows are decided: a folder whose project
// file is a FIFO or does not decode is never shown. A list whose page is
// gone is never read.
TEST_F(SaveGuardTest, TheProjectListShowsOnlyProjectsThatReadAndIsDroppedOnceItsPageIsGone) {
  ProjectSnapshot record = state_->makeSnapshot();
  record.projectName = "Other";
  Clip a, b;
  a.name = "A001";
  b.name = "A002";
  Clip c;
  c.name = "A003";
  record.clips = {a, b, c};
  test::writeFile(root_ + "/Other/project.oxproj.json", QByteArray::fromStdString(encodeJSON(record).value()));
  test::writeFile(root_ + "/Broken/project.oxproj.json", "{\"projectName\":");
  QDir().mkpath(root_ + "/Pipe");
  ASSERT_EQ(::mkfifo(QFile::encodeName(root_ + "/Pipe/project.oxproj.json").constData(), 0600), 0);
  QDir().mkpath(root_ + "/Folder/project.oxproj.json");
  struct Delivery {
    std::vector<ProjectSummary> rows;
    bool counted;
  };
  std::vector<Delivery> seen;
  QObject page;
  const auto listen = [&] {
    state_->projects().loadKnownProjects(&page, [&](std::vector<ProjectSummary> rows, bool counted) {
      seen.push_back({std::move(rows), counted});
    });
  };
  listen();
  ASSERT_TRUE(test::waitUntil([&] { return !seen.empty(); }));
  const auto names = [](const std::vector<ProjectSummary>& rows) {
    std::vector<std::string> n;
    for (const auto& r : rows) n.push_back(r.name);
    std::sort(n.begin(), n.end());
    return n;
  };
  EXPECT_TRUE(seen[0].counted);
  EXPECT_EQ(names(seen[0].rows), (std::vector<std::string>{"Day 1", "Other"}));
  for (const auto& r : seen[0].rows)
    EXPECT_EQ(r.clipCount, r.name == "Other" ? 3 : state_->library().clips().size()) << r.name;

  int heardByGone = 0;
  auto gone = std::make_unique<QObject>();
  state_->projects().loadKnownProjects(gone.get(), [&](std::vector<ProjectSummary>, bool) { ++heardByGone; });
  gone.reset();
  // The lane is serial: once a later list is in, the earlier was passed.
  seen.clear();
  listen();
  ASSERT_TRUE(test::waitUntil([&] { return !seen.empty(); }));
  EXPECT_EQ(seen.size(), 1u) << "one delivery, nothing shown then taken back";
  EXPECT_EQ(heardByGone, 0);
}

TEST(RecentListReader, ReadsToItsBoundAndTellsWhatWasCut) {
  struct Case {
    std::string bytes;
    std::vector<std::string> read;
    bool cut;
  };
  std::string many = "[";
  for (int i = 0; i < 60; ++i) many += std::string(i ? "," : "") + "\"/p" + std::to_string(i) + "\"";
  many += "]";
  std::vector<std::string> first50;
  for (int i = 0; i < 50; ++i) first50.push_back("/p" + std::to_string(i));
  // Past the bound, even a value of the wrong kind is never looked at.
  std::string junkPast = many.substr(0, many.size() - 1) + ",{\"a\":[1,2]},7]";
  const Case cases[] = {
      {"[\"/a\",\"/b\"]", {"/a", "/b"}, false},
      {many, first50, true},
      {junkPast, first50, true},
      {"{\"a\":\"/b\"}", {}, false},
      {"[\"/a\",{\"x\":1}]", {}, false},
      {"[\"/a\",[\"/b\"]]", {}, false},
      {"\"/a\"", {}, false},
      {"[\"/a\"", {}, false},
      {"", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 40));
    bool cut = !c.cut;
    EXPECT_EQ(ProjectStore::decodeRecentList(c.bytes, &cut), c.read);
    EXPECT_EQ(cut, c.cut);
  }
}

}  // namespace
}  // namespace ox

namespace ox {
namespace {

// The guard of the rule that the main thread never waits on another: a
// blocking wait there while the program runs stops the program, naming the
// wait; outside a run, at the run's end and off the main thread it waits.
TEST(MainThreadWaitDeathTest, ABlockingWaitOnTheMainThreadStopsTheProgramOnlyWithinARun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::ensureApp();
  QObject context;
  ProjectSaver saver(&context, [](const std::string&, std::string_view, const ProjectStore::RenameCheck&) { return std::optional<std::string>(); },
                     [](const std::vector<ProjectSaver::Failure>&) {});
  SerialQueue queue("oxbrill.test.sync");
  QCoreApplication::sendPostedEvents();  // an earlier run's end, held until the loop turns, is over
  struct Wait {
    const char* named;
    std::function<void()> wait;
  };
  const Wait waits[] = {
      {"a synchronous call into a serial queue", [&] { queue.sync([] {}); }},
      {"the project saver's flush", [&] { saver.flush(); }},
  };
  for (const Wait& w : waits) {
    SCOPED_TRACE(w.named);
    w.wait();  // outside a run
    {
      const ProgramRunScope run;
      ASSERT_TRUE(waitsHereAreFaults());
      EXPECT_DEATH(w.wait(), std::string("blocking wait on the main thread while the program runs: ") + w.named);
      {
        const EndOfRunScope ending;
        w.wait();
      }
      std::thread worker(w.wait);  // a worker may wait
      worker.join();
    }
    w.wait();  // the run is over
  }
}

// What ends by waiting for its thread, ended on the main thread within a
// run, ends on a worker and the main thread goes on; outside a run it ends
// at once.
TEST(MainThreadWait, AnEndThatWaitsIsHandedOffTheMainThreadWithinARun) {
  test::ensureApp();
  auto endedOn = std::make_shared<std::thread::id>();
  auto endOn = [endedOn] { *endedOn = std::this_thread::get_id(); };
  QCoreApplication::sendPostedEvents();  // an earlier run's end, held until the loop turns, is over
  endOffTheMainThread(endOn);
  EXPECT_EQ(*endedOn, std::this_thread::get_id());
  {
    const ProgramRunScope run;
    ASSERT_TRUE(waitsHereAreFaults());
    auto queue = std::make_shared<SerialQueue>("oxbrill.test.ended");
    endOffTheMainThread([queue = std::move(queue), endOn]() mutable {
      queue.reset();  // its join, off the main thread
      endOn();
    });
  }
  waitForEndsHandedOver();
  EXPECT_NE(*endedOn, std::this_thread::get_id());
}

}  // namespace
}  // namespace ox

namespace ox {
namespace {

// A run killed at any moment of a save (waiting on its flush, right after
// the exchange, before the last session is written ...), or one whose drive
// refused its project file while the last session was written, leaves at
// the file, in the last session and in any leftover only saves of its own:
// the next start tells nothing, makes no other project and goes on with the
// newest of them.
TEST_F(SaveGuardTest, AStartAfterARunCutOffAtAnyMomentOfItsSaveTellsNothing) {
  const QString file = first_ + "/project.oxproj.json";
  Clip first;
  first.name = "Clip 001";
  first.comment = "before";
  Clip second;
  second.name = "Clip 002";
  const auto checkNothingTold = [&] {
    for (const auto& notice : state_->notices().noticeLog()) ADD_FAILURE() << notice.text.toStdString();
    EXPECT_EQ(projectFolders(), QStringList{"Day 1"});
    EXPECT_TRUE(ProjectStore::leftoverTemporaryFilesOf(file.toStdString()).empty());
    const QList<Clip> clips = state_->library().clips();
    const bool before = clips.size() == 1 && clips[0].comment == "before";
    const bool after = clips.size() == 2 && clips[1].comment == "after";
    EXPECT_TRUE(before || after) << clips.size();
    return after;
  };
  int moment = 0;
  for (;; ++moment) {
    SCOPED_TRACE("killed at moment " + std::to_string(moment));
    auto run = std::make_shared<KilledRun>();
    makeRunWriting(killableWriter(run));
    state_->library().setClips({first});
    state_->saveProject();
    ASSERT_TRUE(state_->waitForSaves());
    // The save cut off: a take more, and the first take's note changed.
    run->killAt = run->moments + moment;
    Clip edited = first;
    edited.comment = "after";
    state_->library().setClips({second, edited});
    state_->saveProject();
    ASSERT_TRUE(state_->waitForSaves());
    const bool killed = run->dead;
    startAgain();
    checkNothingTold();
    if (!killed) break;  // the save ran whole: every moment of it was tried
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GE(moment, 10) << "a save's moments";

  // The drive refused the project file; the last session holds the edit.
  makeRunWriting([file = file.toStdString(), projectFiles = std::make_shared<std::atomic<int>>(0)](
                     const std::string& path, std::string_view bytes,
                     const ProjectStore::RenameCheck& rename) -> std::optional<std::string> {
    if (path == file && (*projectFiles)++ > 0) return std::string(std::strerror(ENOSPC));
    return ProjectStore::writeFileAtomically(path, bytes, rename);
  });
  state_->library().setClips({first});
  state_->saveProject();
  ASSERT_TRUE(state_->waitForSaves());
  Clip edited = first;
  edited.comment = "after";
  state_->library().setClips({second, edited});
  state_->saveProject();
  ASSERT_TRUE(state_->waitForSaves());
  ASSERT_TRUE(state_->files().refusedSave().has_value());
  startAgain();
  EXPECT_TRUE(checkNothingTold()) << "the last session's newer save is the project";
}

// Files that arrive with a project folder are outside input. A leftover
// temporary file of the project file that no save of this program noted
// (a card's, a copied folder's) is no version of the project, wherever it
// says it was saved and whatever it lists: it goes unread. The one a save
// of this program took out of the file (another program's write) is kept
// as a project, listing no file from outside its folder. No file from
// outside is ever linked or copied into a project.
TEST_F(SaveGuardTest, ALeftoverIsAVersionOnlyWhenThisProgramsOwnSaveTookItOut) {
  const QString home = dir_.path() + "/home";
  const QString key = home + "/.ssh/id_ed25519";
  const QString notes = home + "/notes.txt";
  test::writeFile(key, "PRIVATE KEY");
  test::writeFile(notes, "private notes");
  // A record that says it was saved in `savedIn` and lists `takes` as takes
  // and `medium` as an overlay medium.
  const auto claiming = [](const QString& savedIn, const QStringList& takes, const QString& medium = {}) {
    ProjectSnapshot record;
    record.projectName = QFileInfo(savedIn).fileName().toStdString();
    record.recordingDestinationPath = QFileInfo(savedIn).path().toStdString();
    for (const QString& f : takes) {
      Clip take;
      take.name = QFileInfo(f).completeBaseName().toStdString();
      take.fileURL = QUrl::fromLocalFile(f);
      record.clips.push_back(take);
    }
    if (!medium.isEmpty()) record.input1MixSettings.mediaPath = medium.toStdString();
    return encodeJSON(record).value();
  };
  struct Case {
    const char* what;
    std::string leftover;
    bool takenOutByOwnSave;
  } cases[] = {
      {"planted, saved in the home folder", claiming(home, {key}, notes), false},
      {"planted, saved in /etc", claiming("/etc", {"/etc/hostname"}), false},
      {"taken out by a save of ours, saved in the home folder", claiming(home, {key}, notes), true},
      {"taken out by a save of ours, saved in /etc", claiming("/etc", {"/etc/hostname"}), true},
  };
  const QString copy = root_ + "/Day 1 from another program";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto run = std::make_shared<KilledRun>();
    makeRunWriting(killableWriter(run));
    Clip take;
    take.name = "Clip 001";
    state_->library().setClips({take});
    state_->saveProject();
    ASSERT_TRUE(state_->waitForSaves());
    if (c.takenOutByOwnSave) {
      // Another program writes the file as the next save exchanges it; the run is killed right after.
      run->foreign = c.leftover;
      state_->slate().setSlateComment("next");
      state_->saveProject();
      ASSERT_TRUE(state_->waitForSaves());
    } else {
      test::writeFile(first_ + "/.project.oxproj.json.oxbrill-tmp-Ab12Cd", QByteArray::fromStdString(c.leftover));
    }
    startAgain();
    EXPECT_TRUE(ProjectStore::leftoverTemporaryFilesOf((first_ + "/project.oxproj.json").toStdString()).empty());
    bool toldAnotherProgram = false;
    for (const auto& notice : state_->notices().noticeLog())
      toldAnotherProgram = toldAnotherProgram || notice.text.contains("Another program wrote");
    EXPECT_EQ(toldAnotherProgram, c.takenOutByOwnSave);
    EXPECT_EQ(QFileInfo::exists(copy), c.takenOutByOwnSave);
    if (QFileInfo::exists(copy)) {
      const auto kept = test::readProjectFile(copy);
      for (const Clip& t : kept.clips) {
        if (!t.fileURL) continue;
        EXPECT_TRUE(QDir::cleanPath(t.fileURL->toLocalFile()).startsWith(copy + "/"))
            << t.fileURL->toLocalFile().toStdString() << " listed by the kept version";
      }
      if (const auto& media = kept.input1MixSettings.mediaPath) {
        EXPECT_TRUE(QDir::cleanPath(QString::fromStdString(*media)).startsWith(copy + "/")) << *media;
      }
    }
    for (const QString& outside : {key, notes, QStringLiteral("/etc/hostname")}) {
      struct stat st {};
      ASSERT_EQ(::stat(outside.toUtf8().constData(), &st), 0);
      EXPECT_EQ(st.st_nlink, 1u) << outside.toStdString() << " linked into a project";
    }
    for (QDirIterator it(root_, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories); it.hasNext();) {
      const QString found = it.next();
      EXPECT_NE(test::readAll(found), "PRIVATE KEY") << found.toStdString();
      EXPECT_NE(test::readAll(found), "private notes") << found.toStdString();
    }
    QDir(copy).removeRecursively();
  }
}

}  // namespace
}  // namespace ox
