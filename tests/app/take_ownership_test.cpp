// Which project holds a take: the project files that list its movie file.
// Whichever way the operator leaves a conflict, whatever operation a start
// waits for, whatever drive the projects live on, every take recorded stays
// listed by a project file, no file a project lists is removed, and a take
// that was finished is never told as cut off.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <future>

#include "app/clip_library_operations.h"
#include "take_ownership_support.h"

namespace ox {
namespace {

using test::TakeOwnershipFixture;

class TakeOwnership : public TakeOwnershipFixture {
 public:
  // From an empty folder: a take, another program's write of the project
  // file, and a take recorded during that conflict (its name).
  std::string freshTakeDuringAConflict() {
    QDir(dir_.path()).removeRecursively();
    QDir().mkpath(dir_.path());
    start();
    recordTake();
    conflict();
    return recordTake();
  }
};

nlink_t linksOf(const QString& file) {
  struct stat st {};
  return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? st.st_nlink : 0;
}

TEST_F(TakeOwnership, OpenFileOnDiskKeepsTheTakesRecordedSinceTheFileWasWritten) {
  start();
  const std::string before = recordTake();
  conflict();
  const std::string first = recordTake();
  const std::string second = recordTake();
  // The question names them.
  EXPECT_EQ(state_->projects().takesRecordedSinceFileWritten(),
            QStringList({QString::fromStdString(second), QString::fromStdString(first)}));
  EXPECT_EQ(state_->projects().openFileOnDisk(), std::nullopt);
  ASSERT_TRUE(state_->waitForSaves());
  EXPECT_FALSE(state_->files().conflict());
  const auto listed = listedTakes();
  for (const auto& take : {before, first, second}) EXPECT_TRUE(listed.count(take)) << take << " is listed nowhere";
  EXPECT_EQ(test::readProjectFileComment(projectFile()), "written elsewhere 1") << "the file's version is open";
  EXPECT_TRUE(test::waitUntil([&] { return recordsIn(state_->projectFolderPath()).isEmpty(); }));
  // After a restart too, and nothing told as cut off.
  start();
  for (const auto& take : {before, first, second}) EXPECT_TRUE(listedTakes().count(take)) << take;
  EXPECT_TRUE(toldAsCutOff().isEmpty()) << toldAsCutOff().join("\n").toStdString();
}

// The file's slate never counted the takes recorded during the conflict:
// once they are added, the next take's number follows the highest of them,
// unless the file's slate holds what the operator typed past it.
TEST_F(TakeOwnership, OpenFileOnDiskNumbersTheNextTakePastTheTakesItAdds) {
  struct Case {
    const char* name;
    const char* fileScene;  // the slate the file keeps
    const char* fileTake;
    const char* next;  // the next take's number after Open File on Disk
  };
  const std::vector<Case> cases = {
      {"the file's take, below those added", "", "2", "4"},
      {"a number typed past them", "", "9", "9"},
      {"a take that is no number", "", "12A", "12A"},
      {"another scene, with no take of its own", "7", "2", "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(dir_.path()).removeRecursively();
    QDir().mkpath(dir_.path());
    start();
    recordTake();  // Tk 1
    state_->slate().setSlateScene(c.fileScene);
    state_->slate().setSlateTake(c.fileTake);
    state_->saveProject();
    conflict();  // the file keeps the slate as it is now
    state_->slate().setSlateScene("");
    state_->slate().setSlateTake("2");
    recordTake();  // Tk 2
    recordTake();  // Tk 3
    ASSERT_EQ(state_->projects().openFileOnDisk(), std::nullopt);
    EXPECT_EQ(state_->projects().takesAddedFromDisk().size(), 2);
    EXPECT_EQ(state_->slate().slateScene(), c.fileScene);
    EXPECT_EQ(state_->slate().slateTake(), c.next);
    recordTake();
    ASSERT_FALSE(state_->library().clips().isEmpty());
    EXPECT_EQ(state_->library().clips().front().take, c.next);
    ASSERT_TRUE(state_->waitForSaves());
    state_.reset();
  }
}

TEST_F(TakeOwnership, AStartDuringAnOperationThatSwitchesTheProjectRecordsIntoTheProjectOpenAfterIt) {
  struct Case {
    const char* name;
    bool needsConflict;
    std::function<void(AppState&, const QString& dir, ProjectOperations::ProjectCompletion)> run;
  };
  const std::vector<Case> cases = {
      {"Keep My Version", true, [](AppState& s, const QString&, auto done) { s.projects().keepAsNewProject(done); }},
      {"Open File on Disk", true, [](AppState& s, const QString&, auto done) { s.projects().openFileOnDisk(done); }},
      {"New Project", false, [](AppState& s, const QString&, auto done) { s.projects().createNewProject("Day 2", done); }},
      {"Open", false,
       [](AppState& s, const QString& dir, auto done) { s.projects().openProject(dir + "/Projects/Other", done); }},
      {"a new destination", false,
       [](AppState& s, const QString& dir, auto done) { s.projects().setRecordingDestination(dir + "/Card", done); }},
      {"a rename", false,
       [](AppState& s, const QString&, auto done) {
         s.projects().renameProject(s.projectFolderPath(), "Renamed", done);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(dir_.path()).removeRecursively();
    QDir().mkpath(dir_.path());
    start();
    // Another project to open.
    {
      ProjectSnapshot other = state_->makeSnapshot();
      other.projectName = "Other";
      other.clips.clear();
      test::writeFile(root_ + "/Other/project.oxproj.json", QByteArray::fromStdString(encodeJSON(other).value()));
    }
    recordTake();
    if (c.needsConflict) conflict();
    const QString before = QDir::cleanPath(state_->projectFolderPath());
    std::optional<std::optional<QString>> result;
    c.run(*state_, dir_.path(), [&](const std::optional<QString>& r) { result = r; });
    // Its worker may have been quick enough for it to be done already.
    const bool underWay = !result.has_value();
    state_->recording().startRecording();
    if (underWay) {
      EXPECT_FALSE(state_->take().isRecording());
      EXPECT_TRUE(state_->recording().startIsWaiting()) << "the window has no waiting start to show";
    }
    ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }));
    ASSERT_EQ(*result, std::nullopt) << result->value_or("").toStdString();
    const QString after = QDir::cleanPath(state_->projectFolderPath());
    if (std::string(c.name) != "Open File on Disk") {
      EXPECT_NE(after, before);
    }
    EXPECT_FALSE(state_->recording().startIsWaiting());
    ASSERT_TRUE(state_->take().isRecording()) << "the waiting start did not record";
    const std::string take = recordRunningTake();
    ASSERT_TRUE(state_->waitForSaves());
    const auto listed = listedTakes();
    ASSERT_TRUE(listed.count(take)) << take << " is listed nowhere";
    for (const QString& file : listed.at(take))
      EXPECT_TRUE(file.startsWith(after + "/Videos/")) << file.toStdString() << " is not in " << after.toStdString();
    EXPECT_TRUE(test::readProjectFileNames(after + "/project.oxproj.json").contains(QString::fromStdString(take)));
    state_.reset();
  }
}

TEST_F(TakeOwnership, AFinishedTakeIsNeverRecoveredAsCutOff) {
  struct Case {
    const char* name;
    std::function<void(TakeOwnership&)> leave;  // after a take finished during a conflict
  };
  const std::vector<Case> cases = {
      {"Keep My Version, then the original opened",
       [](TakeOwnership& t) {
         const QString original = t.state_->projectFolderPath();
         ASSERT_EQ(t.state_->projects().keepAsNewProject(), std::nullopt);
         ASSERT_TRUE(t.state_->waitForSaves());
         EXPECT_TRUE(test::waitUntil([&] { return recordsIn(original).isEmpty(); }))
             << "records stayed behind: " << recordsIn(original).join(", ").toStdString();
         EXPECT_EQ(t.state_->projects().openProject(original), std::nullopt);
       }},
      {"the program killed", [](TakeOwnership& t) { t.state_.reset(); }},
      {"Keep My Version, then killed", [](TakeOwnership& t) {
         ASSERT_EQ(t.state_->projects().keepAsNewProject(), std::nullopt);
         t.state_.reset();
       }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string during = freshTakeDuringAConflict();
    c.leave(*this);
    start();
    ASSERT_TRUE(state_->waitForSaves());
    EXPECT_TRUE(toldAsCutOff().isEmpty()) << toldAsCutOff().join("\n").toStdString();
    EXPECT_TRUE(listedTakes().count(during)) << during << " is listed nowhere";
    state_.reset();
  }
}

// A copy the program makes on its own refers to the original's files and
// says so; a Duplicate the operator asks for copies them.
TEST_F(TakeOwnership, OnADriveWithoutLinksAKeptVersionRefersToTheTakesFilesAndADuplicateCopiesThem) {
  for (const int error : {EPERM, ENOSYS, EXDEV}) {
    SCOPED_TRACE(std::strerror(error));
    QDir(dir_.path()).removeRecursively();
    QDir().mkpath(dir_.path());
    HardLinks::setLinkForTests({});
    start();
    const std::string take = recordTake();
    const QString original = QDir::cleanPath(state_->projectFolderPath());
    const QString file = original + "/Videos/" + QString::fromStdString(take) + ".mov";
    ASSERT_TRUE(QFileInfo(file).isFile());
    HardLinks::setLinkForTests(test::linkFailingWith(error));
    conflict();
    ASSERT_EQ(state_->projects().keepAsNewProject(), std::nullopt);
    ASSERT_TRUE(state_->waitForSaves());
    const QString kept = QDir::cleanPath(state_->projectFolderPath());
    ASSERT_NE(kept, original);
    EXPECT_FALSE(QFileInfo(kept + "/Videos/" + QString::fromStdString(take) + ".mov").exists()) << "copied";
    EXPECT_EQ(linksOf(file), 1u);
    EXPECT_EQ(listedTakes().at(take), std::set<QString>({file}));
    EXPECT_EQ(state_->projects().keptVersionTakesText(), "its takes stay in " + original + ": keep that folder");
    // A Duplicate holds its own media.
    EXPECT_EQ([&] {
      std::optional<std::optional<QString>> r;
      state_->projects().duplicateProject(kept, [&](const std::optional<QString>& e) { r = e; });
      test::waitUntil([&] { return r.has_value(); });
      return r.value_or(QString("never done"));
    }(),
              std::nullopt);
    ASSERT_TRUE(QFileInfo(kept + " copy/project.oxproj.json").isFile());
    const QString own = kept + " copy/Videos/" + QString::fromStdString(take) + ".mov";
    EXPECT_EQ(test::readProjectFileFiles(kept + " copy/project.oxproj.json"), QStringList({own}));
    EXPECT_EQ(test::readAll(own), test::readAll(file));
    EXPECT_EQ(linksOf(file), 1u) << "linked on a drive without links";
    const auto told = state_->notices().noticeLog();
    EXPECT_TRUE(std::any_of(told.begin(), told.end(), [](const auto& n) {
      return n.text.contains("the drive makes no links") && n.text.contains("copy");
    })) << "the copying is not told in the status log";
    // Export with media holds the take's bytes: imported, the project has its file.
    {
      std::optional<std::optional<QString>> exported;
      const QString zip = dir_.path() + "/kept.zip";
      state_->projects().exportProject(kept, zip, true, [&](const std::optional<QString>& e) { exported = e; });
      ASSERT_TRUE(test::waitUntil([&] { return exported.has_value(); }));
      EXPECT_EQ(*exported, std::nullopt) << exported->value_or("").toStdString();
      std::optional<QString> imported;
      bool importDone = false;
      state_->projects().importProject(zip, [&](const std::optional<QString>& name, const std::optional<QString>&) {
        imported = name;
        importDone = true;
      });
      ASSERT_TRUE(test::waitUntil([&] { return importDone; }));
      ASSERT_TRUE(imported);
      const QString folder = QDir::cleanPath(state_->projects().projectsRootPath() + "/" + *imported);
      const QString inside = folder + "/Videos/" + QString::fromStdString(take) + ".mov";
      EXPECT_TRUE(test::readProjectFileFiles(folder + "/project.oxproj.json").contains(inside));
      EXPECT_EQ(test::readAll(inside), test::readAll(file));
    }
    // Its delete in the original leaves the file the kept project lists, and says so.
    ASSERT_EQ(state_->projects().openProject(original), std::nullopt);
    for (const Clip& c : state_->library().clips())
      if (c.name == take) state_->library().setSelectedClipIDs({c.id});
    state_->clipLibrary().deleteSelectedClips();
    ASSERT_TRUE(test::waitUntil([&] {
      return state_->notices().notice() && state_->notices().notice()->text.contains(QString::fromStdString(take));
    })) << "not told why the file stayed";
    EXPECT_TRUE(QFileInfo(file).isFile()) << "a file the kept project lists was deleted";
    ASSERT_EQ(state_->projects().openProject(kept), std::nullopt);
    // The original goes to the Trash; the file the kept project lists stays, and the operator hears it.
    EXPECT_EQ(state_->projects().trashProject(original), std::nullopt);
    EXPECT_FALSE(QFileInfo(original + "/project.oxproj.json").exists());
    EXPECT_TRUE(QFileInfo(file).isFile()) << "a file the kept project lists was trashed";
    ASSERT_TRUE(state_->notices().notice());
    EXPECT_TRUE(state_->notices().notice()->text.contains(QString::fromStdString(take)))
        << state_->notices().notice()->text.toStdString();
    state_.reset();
  }
}

TEST_F(TakeOwnership, TheStartsKeptCopyOnADriveWithoutLinksSaysWhereItsTakesStay) {
  start();
  recordTake();
  conflict();
  const QString folder = QDir::cleanPath(state_->projectFolderPath());
  state_.reset();
  HardLinks::setLinkForTests(test::linkFailingWith(EPERM));
  start();
  HardLinks::setLinkForTests({});
  const auto told = state_->notices().noticeLog();
  EXPECT_TRUE(std::any_of(told.begin(), told.end(), [&](const auto& n) {
    return n.text.contains("is kept as the project") && n.text.contains("its takes stay in " + folder + ": keep that folder");
  })) << "the kept copy's notice does not say where its takes are";
}

// A take's delete while another program's version is the project file on
// disk: that file lists it, so it stays until no project file does.
TEST_F(TakeOwnership, ADeleteDuringAConflictKeepsTheFileTheProjectFileOnDiskLists) {
  start();
  const std::string take = recordTake();
  const QString file = QDir::cleanPath(state_->projectFolderPath()) + "/Videos/" + QString::fromStdString(take) + ".mov";
  const auto remove = [&] {
    for (const Clip& c : state_->library().clips())
      if (c.name == take) state_->library().setSelectedClipIDs({c.id});
    state_->clipLibrary().deleteSelectedClips();
  };
  conflict();
  remove();
  ASSERT_TRUE(test::waitUntil([&] {
    return state_->notices().notice() && state_->notices().notice()->text.contains(QString::fromStdString(take));
  })) << "not told why the file stayed";
  EXPECT_TRUE(QFileInfo(file).isFile()) << "a file the project file on disk lists was removed";
  // The file's version taken: the take is there, with its file; deleted
  // now, nothing lists it and it goes.
  ASSERT_EQ(state_->projects().openFileOnDisk(), std::nullopt);
  ASSERT_TRUE(listedTakes().count(take));
  remove();
  EXPECT_TRUE(test::waitUntil([&] { return !QFileInfo::exists(file); })) << "the delete left the file";
}

// A Duplicate held midway on a drive without links: its source's files are
// the copy's from its start. A Trash or rename of the source is refused, a
// take's delete waits; the copy ends with every file it lists.
TEST_F(TakeOwnership, ADuplicateUnderWayKeepsItsSourcesFilesFromTrashRenameAndDelete) {
  start();
  const std::string take = recordTake();
  const QString original = QDir::cleanPath(state_->projectFolderPath());
  const QString file = original + "/Videos/" + QString::fromStdString(take) + ".mov";
  std::atomic<bool> held{false};
  // No links; a link into `copy` waits for `released`.
  const auto holdCopyInto = [&held](const QString& copy, std::shared_future<void> released) {
    held = false;
    HardLinks::setLinkForTests([&held, prefix = (copy + "/").toStdString(), released](const char*, const char* to) {
      if (std::string(to).rfind(prefix, 0) == 0) {
        held = true;
        released.wait();
      }
      errno = EPERM;
      return -1;
    });
  };
  std::promise<void> go;
  holdCopyInto(original + " copy", go.get_future().share());
  const auto duplicate = [&](const QString& folder, std::optional<std::optional<QString>>& result) {
    state_->projects().duplicateProject(folder, [&result](const std::optional<QString>& e) { result = e; });
    ASSERT_TRUE(test::waitUntil([&] { return held.load(); }));
  };
  // Not the open one: the Trash and the rename are refused until it is done.
  ASSERT_EQ(state_->projects().createNewProject("Day 2"), std::nullopt);
  std::optional<std::optional<QString>> copied;
  duplicate(original, copied);
  const auto trashed = state_->projects().trashProject(original);
  ASSERT_TRUE(trashed.has_value()) << "moved to the Trash while a copy reads it";
  EXPECT_TRUE(trashed->contains("is being made")) << trashed->toStdString();
  const auto renamed = state_->projects().renameProject(original, "Elsewhere");
  ASSERT_TRUE(renamed.has_value()) << "renamed while a copy reads it";
  EXPECT_TRUE(renamed->contains("is being made")) << renamed->toStdString();
  go.set_value();
  ASSERT_TRUE(test::waitUntil([&] { return copied.has_value(); }));
  ASSERT_EQ(*copied, std::nullopt) << copied->value_or("").toStdString();
  const QString own = original + " copy/Videos/" + QString::fromStdString(take) + ".mov";
  EXPECT_EQ(test::readProjectFileFiles(original + " copy/project.oxproj.json"), QStringList({own}));
  EXPECT_EQ(test::readAll(own), test::readAll(file));
  EXPECT_EQ(state_->projects().trashProject(original), std::nullopt);
  EXPECT_TRUE(QFileInfo(own).isFile());

  // The open one: its take deleted meanwhile goes only once the copy has it.
  ASSERT_EQ(state_->projects().openProject(original + " copy"), std::nullopt);
  const QString open = QDir::cleanPath(state_->projectFolderPath());
  std::promise<void> again;
  holdCopyInto(open + " copy", again.get_future().share());
  std::optional<std::optional<QString>> second;
  duplicate(open, second);
  for (const Clip& c : state_->library().clips())
    if (c.name == take) state_->library().setSelectedClipIDs({c.id});
  state_->clipLibrary().deleteSelectedClips();
  ASSERT_TRUE(state_->waitForSaves());
  again.set_value();
  ASSERT_TRUE(test::waitUntil([&] { return second.has_value(); }));
  ASSERT_EQ(*second, std::nullopt) << second->value_or("").toStdString();
  const QString copyFolder = open + " copy";
  for (const QString& listed : test::readProjectFileFiles(copyFolder + "/project.oxproj.json"))
    EXPECT_TRUE(QFileInfo(listed).isFile() && listed.startsWith(copyFolder + "/"))
        << listed.toStdString() << " is listed by the copy but not its own file";
  EXPECT_TRUE(test::waitUntil([&] { return !QFileInfo::exists(open + "/Videos/" + QString::fromStdString(take) + ".mov"); }))
      << "the delete never removed the file";
  HardLinks::setLinkForTests({});
}

TEST_F(TakeOwnership, ARenameTakesAlongTheOtherProjectsThatReferToItsTakes) {
  start();
  const std::string take = recordTake();
  const QString original = QDir::cleanPath(state_->projectFolderPath());
  HardLinks::setLinkForTests(test::linkFailingWith(ENOSYS));
  conflict();
  ASSERT_EQ(state_->projects().keepAsNewProject(), std::nullopt);
  HardLinks::setLinkForTests({});
  const QString kept = QDir::cleanPath(state_->projectFolderPath());
  // Renamed while the kept project is open: its own list follows.
  ASSERT_EQ(state_->projects().renameProject(original, "Moved"), std::nullopt);
  const QString moved = QDir::cleanPath(root_ + "/Moved/Videos/" + QString::fromStdString(take) + ".mov");
  ASSERT_TRUE(QFileInfo(moved).isFile());
  ASSERT_TRUE(state_->waitForSaves());
  EXPECT_TRUE(test::readProjectFileFiles(kept + "/project.oxproj.json").contains(moved));
  // Renamed while it is open: the kept project's file follows.
  ASSERT_EQ(state_->projects().openProject(root_ + "/Moved"), std::nullopt);
  ASSERT_EQ(state_->projects().renameProject(root_ + "/Moved", "Moved Again"), std::nullopt);
  state_->projects().waitForProjectFiles();
  EXPECT_TRUE(test::readProjectFileFiles(kept + "/project.oxproj.json")
                  .contains(QDir::cleanPath(root_ + "/Moved Again/Videos/" + QString::fromStdString(take) + ".mov")));
  EXPECT_EQ(listedTakes().at(take).size(), 1u);
}

// A start that can't keep the operator's version beside the file another
// program wrote (no link and no place, a full drive, a read-only one) stays
// on that version, and the takes recorded during the conflict keep their
// records until a project file lists them: whichever way out the operator
// takes afterwards, they stay listed.
TEST_F(TakeOwnership, AStartWhoseKeptCopyCantBeMadeStaysOnTheOperatorsVersion) {
  struct Case {
    const char* name;
    int linkError;   // link() fails so: the copy can't be given its takes
    int driveError;  // every write on the projects' drive fails so
    const char* wayOut;
  };
  const Case cases[] = {
      {"no link, Open File on Disk", EEXIST, 0, "open"}, {"no link, Keep My Version", EEXIST, 0, "keep"},
      {"full, Open File on Disk", 0, ENOSPC, "open"},     {"full, Keep My Version", 0, ENOSPC, "keep"},
      {"full, started again", 0, ENOSPC, "start"},        {"read-only, Open File on Disk", 0, EROFS, "open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string during = freshTakeDuringAConflict();
    const QString folder = QDir::cleanPath(state_->projectFolderPath());
    state_.reset();
    HardLinks::setLinkForTests(c.linkError ? test::linkFailingWith(c.linkError) : nullptr);
    {
      std::optional<test::FailingDrive> drive;
      if (c.driveError) drive.emplace(root_, c.driveError);
      start();
      HardLinks::setLinkForTests({});
      EXPECT_EQ(QDir::cleanPath(state_->projectFolderPath()), folder);
      const auto clips = state_->library().clips();
      EXPECT_TRUE(std::any_of(clips.begin(), clips.end(), [&](const Clip& c) { return c.name == during; }))
          << "the operator's version is not open";
      EXPECT_TRUE(QDir(support_).entryList({"lastSession.json.older-*"}).isEmpty());
      ASSERT_TRUE(state_->waitForSaves());
      EXPECT_EQ(recordsIn(folder).size(), 1) << "the record of a take no project file lists is gone";
    }
    // A read-only drive tells its own condition first; once mended, the conflict stands.
    state_->saveProject();
    ASSERT_TRUE(state_->waitForSaves());
    EXPECT_TRUE(state_->files().conflict().has_value()) << "the two ways out are not offered";
    const std::string way = c.wayOut;
    if (way == "open") {
      EXPECT_EQ(state_->projects().takesRecordedSinceFileWritten(), QStringList{QString::fromStdString(during)});
      EXPECT_EQ(state_->projects().openFileOnDisk(), std::nullopt);
      EXPECT_EQ(state_->projects().takesAddedFromDisk(), QStringList{QString::fromStdString(during)});
    } else if (way == "keep") {
      EXPECT_EQ(state_->projects().keepAsNewProject(), std::nullopt);
    } else {
      state_->saveProject();
      ASSERT_TRUE(state_->waitForSaves());
    }
    start();
    EXPECT_TRUE(listedTakes().count(during)) << during << " is listed by no project file";
    EXPECT_TRUE(toldAsCutOff().isEmpty()) << toldAsCutOff().join("\n").toStdString();
    ASSERT_TRUE(state_->waitForSaves());
    if (way == "open") {
      EXPECT_TRUE(test::waitUntil([&] { return recordsIn(folder).isEmpty(); }));
    }
    state_.reset();
  }
}

TEST_F(TakeOwnership, AfterANewDestinationTheOldFolderIsNoOtherProjectAndItsTrashKeepsTheTakes) {
  start();
  const std::string take = recordTake();
  const QString old = QDir::cleanPath(state_->projectFolderPath());
  const QString file = old + "/Videos/" + QString::fromStdString(take) + ".mov";
  ASSERT_EQ(state_->projects().setRecordingDestination(dir_.path() + "/Card"), std::nullopt);
  ASSERT_TRUE(state_->waitForSaves());
  for (const auto& row : state_->projects().knownProjectsNow())
    EXPECT_NE(QDir::cleanPath(row.folderURL.toLocalFile()), old) << "the old folder is listed";
  EXPECT_EQ(state_->projects().trashProject(old), std::nullopt);
  EXPECT_TRUE(QFileInfo(file).isFile()) << "the open project's take was trashed";
  EXPECT_TRUE(listedTakes().count(take));
}

// The file a project left at a place it moved away from lists the takes of
// then, even once the recent list names only the newest place.
TEST_F(TakeOwnership, TheFileLeftAtAnEarlierPlaceKeepsTheTakesItLists) {
  start();
  const std::string take = recordTake();
  const QString first = QDir::cleanPath(state_->projectFolderPath());
  const QString file = first + "/Videos/" + QString::fromStdString(take) + ".mov";
  ASSERT_EQ(state_->projects().setRecordingDestination(dir_.path() + "/Card"), std::nullopt);
  ASSERT_TRUE(state_->waitForSaves());
  const QString left = QDir::cleanPath(state_->projectFolderPath());
  ASSERT_EQ(state_->projects().setRecordingDestination(dir_.path() + "/Drive"), std::nullopt);
  ASSERT_TRUE(state_->waitForSaves());
  ASSERT_TRUE(test::readProjectFileFiles(left + "/project.oxproj.json").contains(file));
  for (const Clip& c : state_->library().clips())
    if (c.name == take) state_->library().setSelectedClipIDs({c.id});
  state_->clipLibrary().deleteSelectedClips();
  ASSERT_TRUE(state_->waitForSaves());
  EXPECT_EQ(state_->projects().trashProject(first), std::nullopt);
  EXPECT_TRUE(QFileInfo(file).isFile()) << "a file the earlier place's project file lists was removed";
}

}  // namespace
}  // namespace ox
