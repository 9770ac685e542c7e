// Takes recorded through the recorder, in random order with conflicts
// answered both ways, R pressed during every operation that switches the
// project, the program killed, new destinations followed by a Trash of any
// project listed, drives without links (for copies the program makes and
// for Duplicate, with a Trash of the source right after it), Duplicates with
// takes recorded and deleted while they copy or the run killed meanwhile,
// takes deleted
// during a conflict or not, another program writing the project file while a
// save is on its way, starts that can't keep the operator's version (no link
// and no place, a full or read-only drive), and finished takes' records forged
// or copied in naming files anywhere, judged against the files on disk: every
// take recorded is listed, with its file, by a project file after the next
// start; no file a project file on disk lists is removed; a duplicate lists
// only files of its own and holds no file it does not list; a copy cut off
// is gone after the next start; no finished take is told as cut off; no file outside
// the project's own takes is added to it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <random>

#include "app/clip_library_operations.h"
#include "base/main_thread.h"
#include "library/path_relocation.h"
#include "project_file_support.h"
#include "library/partial_copies.h"
#include "library/removals_under_way.h"
#include "take_ownership_support.h"

namespace ox {
namespace {

class TakeOwnershipRandom : public test::TakeOwnershipFixture {
 protected:
  // What another program writes: the file as it is with a note changed, or
  // another project altogether.
  QByteArray theirs(std::mt19937& random, int n) {
    auto record = test::projectFileRecord(projectFile());
    if (!record || random() % 2) {
      ProjectSnapshot other;
      other.projectName = state_->project().projectName().toStdString();
      other.recordingDestinationPath = "/elsewhere";
      return QByteArray::fromStdString(encodeJSON(other).value());
    }
    record->slateComment = "written elsewhere " + std::to_string(n);
    return QByteArray::fromStdString(encodeJSON(*record).value());
  }

  // Every file a project under the recording roots lists now (the projects
  // beside `except`, beside the open one, the recent ones) and the open
  // project as it is. A project file left in an earlier destination of a
  // project is under another root.
  std::set<QString> listedFiles(const QString& except) const {
    std::set<QString> files;
    QStringList places = state_->recentProjectPaths();
    places << QFileInfo(except).path() << state_->projects().projectsRootPath();
    std::set<QString> projects;
    for (const QString& place : places) {
      projects.insert(QDir::cleanPath(place));
      for (const QString& entry : QDir(place).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        projects.insert(QDir::cleanPath(place + "/" + entry));
    }
    for (const QString& project : projects) {
      if (project == except || !QFileInfo(project + "/project.oxproj.json").isFile()) continue;
      for (const QString& f : test::readProjectFileFiles(project + "/project.oxproj.json")) files.insert(f);
    }
    for (const Clip& c : state_->library().clips())
      if (c.fileURL) files.insert(QDir::cleanPath(c.fileURL->toLocalFile()));
    return files;
  }

  // Every file a project file on disk lists (the Trash aside), as the
  // program reads the file where its folder now is.
  std::map<QString, QString> listedOnDisk() const {
    std::map<QString, QString> files;  // file, the project file listing it
    QDirIterator it(dir_.path(), {"project.oxproj.json"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString file = it.next();
      if (file.startsWith(dir_.path() + "/data/")) continue;
      if (const auto record = test::projectFileRecord(file))
        for (const Clip& c : PathRelocation::relocatedClips(record->clips, PathRelocation::savedInFolder(*record),
                                                             QFileInfo(file).path()))
          if (c.fileURL) files[QDir::cleanPath(c.fileURL->toLocalFile())] = file;
    }
    return files;
  }

  test::ForeignWriteDuringFlush flush_;
};

TEST_F(TakeOwnershipRandom, EveryTakeRecordedStaysListedWhateverTheOperatorAndTheDrivesDo) {
  unsigned seed = std::random_device{}();
  if (qEnvironmentVariableIsSet("OXBRILL_RANDOM_SEED")) seed = qEnvironmentVariableIntValue("OXBRILL_RANDOM_SEED");
  const int steps =
      qEnvironmentVariableIsSet("OXBRILL_RANDOM_STEPS") ? qEnvironmentVariableIntValue("OXBRILL_RANDOM_STEPS") : 40;
  std::printf("seed %u (OXBRILL_RANDOM_SEED repeats it)\n", seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::set<std::string> recorded;
  // Takes another program's file dropped (they were in the project before it
  // wrote): "Open File on Disk" may drop them, by the operator's choice.
  std::set<std::string> droppedByTheirFile;
  // Takes the operator deleted that another program's version of the file
  // still listed (a conflict): once that program writes its file without
  // them, neither version lists them, and no project owes them a listing.
  std::set<std::string> deletedByOperator;
  int n = 0;
  start();
  const auto checkListed = [&] {
    const auto listed = listedIds();
    for (const auto& take : recorded) EXPECT_TRUE(listed.count(take)) << take << " is listed by no project file";
  };
  const auto foreignWrite = [&](const QByteArray& bytes) {
    const auto now = test::readProjectFileIds(projectFile());
    std::set<std::string> theirs;
    if (auto record = decodeJSON<ProjectSnapshot>(bytes.toStdString()))
      for (const Clip& c : record.value().clips) theirs.insert(c.id.toString());
    for (const auto& id : now) {
      if (theirs.count(id)) continue;
      droppedByTheirFile.insert(id);
      if (deletedByOperator.count(id)) recorded.erase(id);
    }
  };
  const auto answerOpenFileOnDisk = [&](std::optional<QString> result) {
    if (result) return;
    std::set<std::string> kept;
    for (const Clip& c : state_->library().clips()) kept.insert(c.id.toString());
    for (auto it = recorded.begin(); it != recorded.end();)
      it = !kept.count(*it) && droppedByTheirFile.count(*it) ? recorded.erase(it) : std::next(it);
    const auto listed = listedIds();
    for (const auto& take : recorded)
      EXPECT_TRUE(kept.count(take) || listed.count(take)) << take << " dropped by Open File on Disk";
  };
  // No project ever lists a file from elsewhere.
  const auto checkNothingForeignAdded = [&] {
    for (const QString& file : listedFiles(QDir::cleanPath(state_->projectFolderPath())))
      EXPECT_FALSE(file.startsWith(dir_.path() + "/elsewhere/")) << file.toStdString() << " is listed";
  };
  int linkError = 0;  // how the drive answers link(): 0 makes links
  // A take of the open project deleted; its file goes once nothing needs it.
  const auto deleteTake = [&](const Clip& take) {
    deletedByOperator.insert(take.id.toString());
    state_->library().setSelectedClipIDs({take.id});
    state_->clipLibrary().deleteSelectedClips();
    ASSERT_TRUE(state_->waitForSaves());
  };
  for (int step = 0; step < steps; ++step) {
    const int op = std::uniform_int_distribution<int>(0, 14)(random);
    std::set<QString> there;  // what project files on disk list, and is there
    for (const auto& [f, lister] : listedOnDisk())
      if (QFileInfo(f).isFile()) there.insert(f);
    ++n;
    SCOPED_TRACE("step " + std::to_string(step) + " op " + std::to_string(op));
    switch (op) {
      case 0:
      case 1:
        recorded.insert(idOf(recordTake()));
        break;
      case 2: {  // quit and start again
        state_->saveProject();
        ASSERT_TRUE(state_->waitForSaves());
        start();
        checkListed();
        break;
      }
      case 3: {  // killed: at once, or while an operation that switches the project waits
        const auto ignore = [](const std::optional<QString>&) {};
        // "Open File on Disk" may finish before the kill: the operator's
        // choice then stands, as when it is answered without a kill.
        std::optional<std::optional<QString>> opened;
        const auto open = [&opened](const std::optional<QString>& r) { opened = r; };
        const bool conflict = state_->files().conflict().has_value();
        switch (random() % 5) {
          case 0: state_->projects().createNewProject("Killed " + QString::number(n), ignore); break;
          case 1: if (conflict) state_->projects().keepAsNewProject(ignore); break;
          case 2: if (conflict) state_->projects().openFileOnDisk(open); break;
          case 3: state_->projects().setRecordingDestination(dir_.path() + "/Killed " + QString::number(n), ignore); break;
          default: break;
        }
        for (unsigned i = random() % 6; i > 0; --i) QCoreApplication::processEvents();
        if (opened) answerOpenFileOnDisk(*opened);
        state_.reset();
        start();
        checkListed();
        break;
      }
      case 4: {  // another program writes the open project's file now
        const QByteArray bytes = theirs(random, n);
        ASSERT_TRUE(state_->waitForSaves());
        foreignWrite(bytes);
        test::writeFile(projectFile(), bytes);
        break;
      }
      case 5: {  // another program writes it while the next save is on its way
        const QByteArray bytes = theirs(random, n);
        ASSERT_TRUE(state_->waitForSaves());
        foreignWrite(bytes);
        flush_.arm(projectFile(), bytes);
        state_->slate().setSlateComment("saved while another program writes " + QString::number(n));
        state_->saveProject();
        ASSERT_TRUE(state_->waitForSaves());
        flush_.disarm();
        break;
      }
      case 6: {  // the conflict answered, either way
        state_->saveProject();
        ASSERT_TRUE(state_->waitForSaves());
        if (!state_->files().conflict()) break;
        if (random() % 2) {
          EXPECT_EQ(state_->projects().keepAsNewProject(), std::nullopt);
        } else {
          answerOpenFileOnDisk(state_->projects().openFileOnDisk());
        }
        break;
      }
      case 7: {  // R during an operation that switches the project
        ASSERT_TRUE(state_->waitForSaves());
        const bool conflict = state_->files().conflict().has_value();
        const int which = static_cast<int>(random() % 6);
        if (which <= 1 && !conflict) break;
        const QString other = root_ + "/Other " + QString::number(n);
        std::optional<std::optional<QString>> result;
        auto done = [&](const std::optional<QString>& r) { result = r; };
        switch (which) {
          case 0: state_->projects().keepAsNewProject(done); break;
          case 1: state_->projects().openFileOnDisk(done); break;
          case 2: state_->projects().createNewProject("New " + QString::number(n), done); break;
          case 3: {
            ProjectSnapshot record;
            record.projectName = QFileInfo(other).fileName().toStdString();
            record.recordingDestinationPath = root_.toStdString();
            test::writeFile(other + "/project.oxproj.json", QByteArray::fromStdString(encodeJSON(record).value()));
            state_->projects().openProject(other, done);
            break;
          }
          case 4: state_->projects().setRecordingDestination(dir_.path() + "/Card " + QString::number(n), done); break;
          case 5: state_->projects().renameProject(state_->projectFolderPath(), "Renamed " + QString::number(n), done); break;
        }
        state_->recording().startRecording();
        ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }));
        if (which == 1) answerOpenFileOnDisk(*result);
        // Refused (the project could not be saved first): the take records where the project is.
        ASSERT_TRUE(state_->take().isRecording()) << "the start waiting for the operation was lost";
        const QString into = QDir::cleanPath(state_->projectFolderPath());
        const std::string take = recordRunningTake();
        recorded.insert(idOf(take));
        const auto clips = state_->library().clips();
        for (const Clip& c : clips)
          if (c.name == take && c.fileURL)
            EXPECT_TRUE(QDir::cleanPath(c.fileURL->toLocalFile()).startsWith(into + "/Videos/"))
                << take << " lies outside the project open after the operation";
        break;
      }
      case 8: {  // a new destination, then any project listed moved to the Trash
        if (random() % 2) {
          const auto refused = state_->projects().setRecordingDestination(dir_.path() + "/Drive " + QString::number(n));
          if (refused) break;
        }
        ASSERT_TRUE(state_->waitForSaves());
        const auto rows = state_->projects().knownProjectsNow();
        const QString open = QDir::cleanPath(state_->projectFolderPath());
        std::vector<QString> others;
        for (const auto& row : rows)
          if (QDir::cleanPath(row.folderURL.toLocalFile()) != open) others.push_back(QDir::cleanPath(row.folderURL.toLocalFile()));
        // And the folders the project was recorded in before.
        QDirIterator it(dir_.path(), {"project.oxproj.json"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
          const QString folder = QFileInfo(it.next()).path();
          if (folder != open && !folder.startsWith(dir_.path() + "/data/")) others.push_back(folder);
        }
        if (others.empty()) break;
        const QString doomed = others[random() % others.size()];
        const auto stay = listedFiles(doomed);
        // Takes only that project listed go with it.
        const auto before = listedIds();
        EXPECT_EQ(state_->projects().trashProject(doomed), std::nullopt);
        for (const QString& file : stay)
          if (file.startsWith(doomed + "/")) EXPECT_TRUE(QFileInfo(file).isFile()) << file.toStdString() << " was trashed";
        const auto after = listedIds();
        for (auto it = recorded.begin(); it != recorded.end();)
          it = before.count(*it) && !after.count(*it) ? recorded.erase(it) : std::next(it);
        break;
      }
      case 9: {  // the drive's links: there, or failing as drives without them fail
        const int errors[] = {0, EPERM, ENOSYS, EXDEV};
        const int error = errors[random() % 4];
        linkError = error;
        HardLinks::setLinkForTests(error ? test::linkFailingWith(error) : nullptr);
        break;
      }
      case 10: {  // a start that can't keep the operator's version: no link and no place, a full or read-only drive
        if (random() % 2) {  // after a take recorded while another program's version stands
          const QByteArray bytes = theirs(random, n);
          ASSERT_TRUE(state_->waitForSaves());
          foreignWrite(bytes);
          test::writeFile(projectFile(), bytes);
          recorded.insert(idOf(recordTake()));
        }
        state_->saveProject();
        ASSERT_TRUE(state_->waitForSaves());
        const QString drive = state_->projects().projectsRootPath();
        state_.reset();
        {
          std::optional<test::FailingDrive> failing;
          const unsigned how = random() % 3;
          if (how == 0) HardLinks::setLinkForTests(test::linkFailingWith(EEXIST));
          else failing.emplace(drive, how == 1 ? ENOSPC : EROFS);
          start();
          HardLinks::setLinkForTests({});
          linkError = 0;
        }
        // The drive mended, the operator answers what the start left.
        if (state_->files().conflict()) {
          switch (random() % 4) {
            case 0:
            case 1: answerOpenFileOnDisk(state_->projects().openFileOnDisk()); break;
            case 2: EXPECT_EQ(state_->projects().keepAsNewProject(), std::nullopt); break;
            default: break;
          }
        }
        state_->saveProject();
        ASSERT_TRUE(state_->waitForSaves());
        start();
        checkListed();
        break;
      }
      case 11: {  // a finished take's record forged or copied into the open project, naming a file anywhere
        const QString folder = QDir::cleanPath(state_->projectFolderPath());
        std::vector<QString> files;
        for (const QString& f : listedFiles(folder))
          if (!f.startsWith(folder + "/")) files.push_back(f);
        const QString secret = dir_.path() + "/elsewhere/Secret " + QString::number(n) + ".mov";
        test::writeFile(secret, "secret");
        files.push_back(secret);
        const QString named = files[random() % files.size()];
        Clip take;
        // Named as the file (a copied record) or not (a forged one).
        take.name = random() % 2 ? QFileInfo(named).completeBaseName().toStdString() : "Forged " + std::to_string(n);
        take.fileURL = QUrl::fromLocalFile(named);
        std::optional<ProjectStore::KeptRecord> kept;
        const QString holder = QFileInfo(named).path().section('/', 0, -2);
        if (random() % 2) {  // copied from a project kept from the one that holds the file, with any key
          const auto holders = ProjectStore::projectIDIn(holder.toStdString());
          const std::string keys[] = {holders ? holders->toString() : std::string(),
                                      state_->project().projectID().toString(), Uuid::random().toString(),
                                      "2049:" + std::to_string(random())};
          kept = ProjectStore::KeptRecord{holder.toStdString(), keys[random() % 4]};
        }
        // Only a project kept from the file's holds the identity its file holds.
        const bool keptFromHolder = kept && ProjectStore::projectIDIn(holder.toStdString()) ==
                                                state_->project().projectID();
        {
          const EndOfRunScope outsideTheRun;
          ASSERT_FALSE(ProjectStore::writeRunningTake(folder.toStdString(), take, std::nullopt, true, kept));
        }
        state_->saveProject();
        ASSERT_TRUE(state_->waitForSaves());
        start();
        // Its take is added by the start that finds it only with a file in
        // the project's own "Videos", or in the project's it was kept from.
        for (const Clip& c : state_->library().clips())
          if (c.id == take.id && c.fileURL) {
            const QString file = QDir::cleanPath(c.fileURL->toLocalFile());
            EXPECT_TRUE(file.startsWith(folder + "/Videos/") || (keptFromHolder && file == QDir::cleanPath(named)))
                << c.fileURL->toLocalFile().toStdString() << " added from a record naming it";
          }
        checkListed();
        break;
      }
      case 12: {  // a Duplicate (on the drive's links or none), its source's Trash asked as soon as it may be
        ASSERT_TRUE(state_->waitForSaves());
        const auto rows = state_->projects().knownProjectsNow();
        if (rows.empty()) break;
        const QString source = QDir::cleanPath(rows[random() % rows.size()].folderURL.toLocalFile());
        const QString open = QDir::cleanPath(state_->projectFolderPath());
        const auto before = listedIds();
        const QString copy = ProjectOperations::uniqueFolder(QFileInfo(source).fileName() + " copy", QFileInfo(source).path());
        std::optional<std::optional<QString>> copied;
        state_->projects().duplicateProject(source, [&](const std::optional<QString>& e) { copied = e; });
        ASSERT_TRUE(test::waitUntil([&] { return !state_->projects().operationInProgress(); }));
        if (source != open && random() % 2 && !state_->projects().trashProject(source)) {
          const auto after = listedIds();
          for (auto it = recorded.begin(); it != recorded.end();)
            it = before.count(*it) && !after.count(*it) ? recorded.erase(it) : std::next(it);
        }
        ASSERT_TRUE(test::waitUntil([&] { return copied.has_value(); }));
        if (*copied) break;
        for (const QString& f : test::readProjectFileFiles(copy + "/project.oxproj.json"))
          if (!f.startsWith(copy + "/")) {
            EXPECT_FALSE(f.startsWith(source + "/")) << copy.toStdString() << " lists " << f.toStdString() << ", not its own";
          } else {
            EXPECT_TRUE(QFileInfo(f).isFile()) << copy.toStdString() << " lists " << f.toStdString() << ", which is not there";
          }
        break;
      }
      case 13: {  // a take deleted, during a conflict or not
        const auto clips = state_->library().clips();
        if (clips.isEmpty()) break;
        const Clip take = clips[random() % clips.size()];
        const QString file = take.fileURL ? QDir::cleanPath(take.fileURL->toLocalFile()) : QString();
        const int told = state_->notices().noticeLog().size();
        deleteTake(take);
        // Its removal is done, or it stayed and said so.
        const auto settled = [&] {
          const auto log = state_->notices().noticeLog();
          for (int i = 0; i < log.size() - told; ++i)
            if (log[i].text.contains(QString::fromStdString(take.name))) return true;
          return !file.startsWith(QDir::cleanPath(state_->projectFolderPath()) + "/") || !QFileInfo::exists(file);
        };
        ASSERT_TRUE(test::waitUntil(settled));
        const auto listed = listedIds();
        if (!listed.count(take.id.toString())) recorded.erase(take.id.toString());
        break;
      }
      case 14: {  // a Duplicate with takes recorded and deleted while it copies, or the run killed meanwhile
        ASSERT_TRUE(state_->waitForSaves());
        const auto rows = state_->projects().knownProjectsNow();
        if (rows.empty()) break;
        const QString source = QDir::cleanPath(rows[random() % rows.size()].folderURL.toLocalFile());
        const QString copy = ProjectOperations::uniqueFolder(QFileInfo(source).fileName() + " copy", QFileInfo(source).path());
        bool killed = random() % 3 == 0;
        const std::filesystem::path atTheKill = (dir_.path() + "/killed " + QString::number(n)).toStdString();
        std::vector<std::string> deleted;
        std::vector<QString> deletedFiles;
        const QString removals = support_ + "/" + RemovalsUnderWay::kNotesFolderName;
        std::optional<std::optional<QString>> copied;
        {
          test::HeldCopy hold(copy, linkError);
          state_->projects().duplicateProject(source, [&](const std::optional<QString>& e) { copied = e; });
          // A copy with no file to copy or link is never held: it may be done.
          ASSERT_TRUE(test::waitUntil([&] { return hold.held() || copied.has_value(); }));
          killed = killed && hold.held();
          for (unsigned i = random() % 4; i > 0; --i) {
            const auto clips = state_->library().clips();
            if (random() % 2 || clips.isEmpty()) {
              recorded.insert(idOf(recordTake()));
            } else {
              const Clip take = clips[random() % clips.size()];
              deleted.push_back(take.id.toString());
              if (take.fileURL) deletedFiles.push_back(QDir::cleanPath(take.fileURL->toLocalFile()));
              deleteTake(take);
            }
          }
          if (killed) {  // what the disk holds when the process is killed now
            ASSERT_TRUE(state_->waitForSaves());
            std::filesystem::create_directories(atTheKill);
            std::filesystem::copy(copy.toStdString(), atTheKill / "copy", std::filesystem::copy_options::recursive);
            std::filesystem::copy((support_ + "/" + PartialCopies::kNotesFolderName).toStdString(), atTheKill / "notes",
                                  std::filesystem::copy_options::recursive);
            // The files of takes deleted meanwhile, still there while the copy reads them, and their notes.
            QDir().mkpath(removals);
            std::filesystem::copy(removals.toStdString(), atTheKill / "removals", std::filesystem::copy_options::recursive);
            for (std::size_t i = 0; i < deletedFiles.size(); ++i)
              if (QFileInfo(deletedFiles[i]).isFile())
                std::filesystem::copy_file(deletedFiles[i].toStdString(), atTheKill / ("file " + std::to_string(i)));
          }
          hold.release();
          ASSERT_TRUE(test::waitUntil([&] { return copied.has_value(); }));
        }
        // A take deleted meanwhile stays recorded only where a project lists it.
        const auto forgetDeleted = [&] {
          const auto listed = listedIds();
          for (const auto& id : deleted)
            if (!listed.count(id)) recorded.erase(id);
        };
        if (killed) {
          state_.reset();
          ProjectFolders::removeFolder(copy);
          std::filesystem::copy(atTheKill / "copy", copy.toStdString(), std::filesystem::copy_options::recursive);
          std::filesystem::copy(atTheKill / "notes", (support_ + "/" + PartialCopies::kNotesFolderName).toStdString(),
                                std::filesystem::copy_options::recursive);
          std::filesystem::copy(atTheKill / "removals", removals.toStdString(),
                                std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
          std::vector<QString> atKill;
          for (std::size_t i = 0; i < deletedFiles.size(); ++i)
            if (std::filesystem::exists(atTheKill / ("file " + std::to_string(i))) && !QFileInfo::exists(deletedFiles[i])) {
              std::filesystem::copy_file(atTheKill / ("file " + std::to_string(i)), deletedFiles[i].toStdString());
              atKill.push_back(deletedFiles[i]);
            }
          // What was kept of the kill is no project on the disk.
          std::filesystem::remove_all(atTheKill);
          start();
          EXPECT_FALSE(ProjectFolders::existsAt(copy)) << copy.toStdString() << ", cut off, stayed";
          // A deleted take's file there at the kill goes, unless a project lists it.
          for (const QString& file : atKill)
            EXPECT_TRUE(test::waitUntil([&] { return !QFileInfo::exists(file) || listedOnDisk().count(file); }))
                << file.toStdString() << " is on the disk, listed by no project";
          forgetDeleted();
          checkListed();
          break;
        }
        forgetDeleted();
        if (*copied) break;
        QStringList inVideos;
        for (const QString& f : test::readProjectFileFiles(copy + "/project.oxproj.json")) {
          if (!f.startsWith(copy + "/")) continue;
          EXPECT_TRUE(QFileInfo(f).isFile()) << copy.toStdString() << " lists " << f.toStdString() << ", which it does not hold";
          if (f.startsWith(copy + "/Videos/")) inVideos << f;
        }
        for (const QString& name : QDir(copy + "/Videos").entryList(QDir::Files | QDir::Hidden))
          EXPECT_TRUE(inVideos.contains(copy + "/Videos/" + name))
              << copy.toStdString() << " holds Videos/" << name.toStdString() << ", which it does not list";
        break;
      }
    }
    ASSERT_TRUE(state_->waitForSaves());
    state_->projects().waitForProjectFiles();
    for (const auto& [f, lister] : listedOnDisk())
      EXPECT_TRUE(!there.count(f) || QFileInfo(f).isFile())
          << f.toStdString() << " is gone; " << lister.toStdString() << " lists it";
    EXPECT_TRUE(toldAsCutOff().isEmpty()) << toldAsCutOff().join("\n").toStdString();
    checkNothingForeignAdded();
    if (::testing::Test::HasFailure()) break;
  }
  state_->saveProject();
  ASSERT_TRUE(state_->waitForSaves());
  start();
  checkListed();
  EXPECT_TRUE(toldAsCutOff().isEmpty()) << toldAsCutOff().join("\n").toStdString();
}

// Leftovers and take records that come with the project folder, written by
// someone else (saying they were saved anywhere, listing anything, with any
// key), beside takes recorded and starts: no project file on disk ever
// lists a file from outside the project folders, none is linked or copied
// in, and every take recorded stays listed.
TEST_F(TakeOwnershipRandom, ForgedLeftoversAndRecordsNeverBringInAFileFromOutside) {
  unsigned seed = std::random_device{}();
  if (qEnvironmentVariableIsSet("OXBRILL_RANDOM_SEED")) seed = qEnvironmentVariableIntValue("OXBRILL_RANDOM_SEED");
  std::printf("seed %u (OXBRILL_RANDOM_SEED repeats it)\n", seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const QString home = dir_.path() + "/home";
  const QStringList secrets = {home + "/.ssh/id_ed25519", home + "/notes.txt", dir_.path() + "/elsewhere/Clip 001.mov",
                               dir_.path() + "/elsewhere/Videos/Clip 002.mov"};
  for (const QString& secret : secrets) test::writeFile(secret, "secret " + secret.toUtf8());
  // Another user's project, whose file holds an identity of its own.
  ProjectSnapshot elsewhere;
  elsewhere.projectName = "elsewhere";
  elsewhere.recordingDestinationPath = dir_.path().toStdString();
  elsewhere.projectID = Uuid::random();
  test::writeFile(dir_.path() + "/elsewhere/project.oxproj.json", QByteArray::fromStdString(encodeJSON(elsewhere).value()));
  std::set<std::string> recorded;
  start();
  for (int step = 0; step < 12; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    if (random() % 2) recorded.insert(idOf(recordTake()));
    state_->saveProject();
    ASSERT_TRUE(state_->waitForSaves());
    const QString folder = QDir::cleanPath(state_->projectFolderPath());
    const QString named = secrets[random() % secrets.size()];
    const QString savedIn[] = {home, QStringLiteral("/"), dir_.path() + "/elsewhere", folder, dir_.path()};
    const std::string keys[] = {state_->project().projectID().toString(), elsewhere.projectID->toString(),
                                Uuid::random().toString(), "2049:" + std::to_string(random())};
    if (random() % 2) {  // a leftover of the project file, saying it was saved anywhere
      const QString in = savedIn[random() % 5];
      ProjectSnapshot record = state_->makeSnapshot();
      record.projectName = QFileInfo(in).fileName().toStdString();
      record.recordingDestinationPath = QFileInfo(in).path().toStdString();
      Clip take;
      take.name = QFileInfo(named).completeBaseName().toStdString();
      take.fileURL = QUrl::fromLocalFile(named);
      record.clips.insert(record.clips.begin(), take);
      if (random() % 2) record.input1MixSettings.mediaPath = named.toStdString();
      static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
      std::string name;
      for (int i = 0; i < 6; ++i) name += kChars[random() % 36];
      test::writeFile(folder + "/.project.oxproj.json.oxbrill-tmp-" + QString::fromStdString(name),
                      QByteArray::fromStdString(encodeJSON(record).value()));
    } else {  // a finished take's record naming a file anywhere, with any key
      Clip take;
      take.name = QFileInfo(named).completeBaseName().toStdString();
      take.fileURL = QUrl::fromLocalFile(named);
      const ProjectStore::KeptRecord kept{savedIn[random() % 5].toStdString(), keys[random() % 4]};
      const EndOfRunScope outsideTheRun;
      ASSERT_FALSE(ProjectStore::writeRunningTake(folder.toStdString(), take, std::nullopt, true, kept));
    }
    start();
    ASSERT_TRUE(state_->waitForSaves());
    QDirIterator it(dir_.path(), {"project.oxproj.json"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString file = it.next();
      if (file.startsWith(dir_.path() + "/elsewhere/") || file.startsWith(dir_.path() + "/data/")) continue;
      const auto record = test::projectFileRecord(file);
      if (!record) continue;
      for (const Clip& c : record->clips) {
        if (!c.fileURL) continue;
        EXPECT_FALSE(secrets.contains(QDir::cleanPath(c.fileURL->toLocalFile())))
            << file.toStdString() << " lists " << c.fileURL->toLocalFile().toStdString();
      }
      for (const auto& media : {record->input1MixSettings.mediaPath, record->input2MixSettings.mediaPath}) {
        if (!media) continue;
        EXPECT_FALSE(secrets.contains(QDir::cleanPath(QString::fromStdString(*media)))) << file.toStdString();
      }
    }
    for (const QString& secret : secrets) {
      struct stat st {};
      ASSERT_EQ(::stat(secret.toUtf8().constData(), &st), 0);
      EXPECT_EQ(st.st_nlink, 1u) << secret.toStdString() << " was linked into a project";
    }
    const auto listed = listedIds();
    for (const auto& take : recorded) EXPECT_TRUE(listed.count(take)) << take << " is listed by no project file";
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace ox
