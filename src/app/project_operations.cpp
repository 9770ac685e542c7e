// New and opened projects, project archives, and renaming, duplicating and
// trashing project folders.
#include "app/project_operations.h"

#include <sys/stat.h>

#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>
#include <QUuid>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <set>

#include "app/app_state.h"
#include "app/appearance_state.h"
#include "app/edit_room_operations.h"
#include "app/edit_state.h"
#include "app/input_held_wait.h"
#include "app/library_state.h"
#include "app/notices_state.h"
#include "app/playback_control.h"
#include "app/players_state.h"
#include "app/project_state.h"
#include "app/recording_control.h"
#include "app/slate_state.h"
#include "app/take_state.h"
#include "app/tools_state.h"
#include "base/main_thread.h"
#include "base/print.h"
#include "base/serial_queue.h"
#include "library/path_relocation.h"
#include "library/project_archive.h"
#include "library/project_folders.h"
#include "library/project_store.h"
#include "library/restored_fields.h"
#include "model/json.h"
#include "model/project_snapshot.h"
#include "playback/timecode.h"

namespace ox {

namespace {

namespace PF = ProjectFolders;

QString quoted(const QString& name) { return QStringLiteral("“") + name + QStringLiteral("”"); }

QString fileName(const QString& path) { return QFileInfo(path).fileName(); }
QString parentOf(const QString& path) { return QFileInfo(path).path(); }

bool sameFile(const QString& a, const QString& b) {
  struct stat sa, sb;
  if (::stat(QFile::encodeName(a).constData(), &sa) != 0 || ::stat(QFile::encodeName(b).constData(), &sb) != 0)
    return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Folder work runs off the main thread; results come back through `deliver`
// on the state's thread and are dropped once the state is gone.
void runInBackground(AppState* state, std::function<std::function<void()>()> work) {
  QPointer<AppState> self(state);
  QThreadPool::globalInstance()->start([self, work = std::move(work)] {
    auto deliver = work();
    postToMain([self, deliver = std::move(deliver)] {
      if (self) deliver();
    });
  });
}

// Holds saves back while the state is part old project, part new.
class ProjectSwitchScope {
 public:
  explicit ProjectSwitchScope(AppState& app) : app_(app) { app_.beginProjectSwitch(); }
  ~ProjectSwitchScope() { app_.endProjectSwitch(); }
  ProjectSwitchScope(const ProjectSwitchScope&) = delete;
  ProjectSwitchScope& operator=(const ProjectSwitchScope&) = delete;

 private:
  AppState& app_;
};

// How long a switch waits for another project's file to be read.
constexpr double kProjectReadWaitSeconds = 60.0;

// A project file read and held to the restored fields' bounds on the other
// projects' worker; `done` once `record` (none: unreadable) and `cleaned`
// are set.
struct ProjectRead {
  std::atomic<bool> wanted{true};  // false once Open stopped waiting for it
  std::atomic<bool> done{false};
  std::optional<ProjectSnapshot> record;
  std::vector<std::string> cleaned;
};

void readProjectFile(const QString& folder, ProjectRead& read) {
  if (const auto bytes = ProjectStore::readWholeFile((folder + '/' + PF::kProjectFileName).toStdString()))
    if (auto decoded = RestoredFields::decode<ProjectSnapshot>(*bytes, frameCountFromTimecode, read.cleaned))
      read.record = std::move(decoded).value();
}

// The project browser's count of a project file's takes.
std::optional<std::int64_t> countedTakes(std::string_view bytes) {
  std::vector<std::string> cleaned;
  const auto decoded = RestoredFields::decode<ProjectSnapshot>(bytes, frameCountFromTimecode, cleaned);
  if (!decoded) return std::nullopt;
  return static_cast<std::int64_t>(decoded->clips.size());
}

// The list is rebuilt often: one line per folder and run (read on one worker).
void logSkippedProject(const std::string& folder, const std::string& why) {
  static std::set<std::string> logged;
  if (logged.insert(folder).second) printLine("[PROJECTS] " + folder + " is left out of the project list: " + why);
}

}  // namespace

ProjectOperations::ProjectOperations(AppState& app)
    : app_(app),
      otherProjects_(std::make_unique<SerialQueue>("com.oxbrill.ProjectOperations.otherProjects")),
      browserReads_(std::make_unique<SerialQueue>("com.oxbrill.ProjectOperations.projectList")) {}

ProjectOperations::~ProjectOperations() = default;

std::optional<QString> ProjectOperations::projectFilesSettled(const QString& operation,
                                                              const std::optional<QString>& whileRecording) {
  const QString recording = whileRecording.value_or("Stop recording before " + operation + ".");
  if (app_.take().isRecording()) return recording;
  RecordingControl& takes = app_.recording();
  if (takes.takesFinishing() > 0)
    printLine("[REC] waiting for " + std::to_string(takes.takesFinishing()) + " stopped take(s) to be finished");
  if (!waitDroppingInput([&takes] { return takes.takesFinishing() == 0; }, takeFinishWaitSeconds_)) {
    printLine("[PROJECT] a stopped take is still being finished; not " + operation.toStdString());
    return "Wait until the stopped take is written to disk before " + operation + ".";
  }
  // A camera's REC flag may have started a take meanwhile.
  if (app_.take().isRecording()) return recording;
  return std::nullopt;
}

QString ProjectOperations::remedyFor(const QString& reason) {
  // A full drive (or the user's quota) is mended by room, not by rights.
  for (const int full : {ENOSPC, EDQUOT})
    if (reason.contains(QString::fromLocal8Bit(std::strerror(full)))) return QStringLiteral("free some space on the drive");
  return QStringLiteral("make the folder writable");
}

std::optional<QString> ProjectOperations::unsavedProblem(bool saveFirst) {
  const auto problem = saveFirst ? app_.saveProjectAndWait() : app_.savedProblem();
  if (!problem) return std::nullopt;
  const QString folder = app_.projectFolderPath();
  printLine("[PROJECT] " + folder.toStdString() + " couldn't be saved (" + problem->toStdString() + ")");
  return "Couldn't save the open project to " + folder + ": " + *problem;
}

std::optional<QString> ProjectOperations::savedBeforeLeaving() {
  const auto problem = unsavedProblem(true);
  if (!problem) return std::nullopt;
  return *problem + ". It stays open with your changes; " + remedyFor(*problem) + ", then try again.";
}

std::optional<QString> ProjectOperations::quitProblem(bool saveFirst) {
  const auto problem = unsavedProblem(saveFirst);
  if (!problem) return std::nullopt;
  return *problem + ". Quitting now loses the changes since its last save; " + remedyFor(*problem) +
         " and keep Oxbrill open until it saves.";
}

// --- names and places --------------------------------------------------------

QString ProjectOperations::projectsRootPath() const { return PF::projectsRoot(app_.projectFolderPath()); }

std::optional<QString> ProjectOperations::enclosingProjectFolder(const QString& folder) {
  return PF::enclosingProjectFolder(folder);
}

std::optional<QString> ProjectOperations::projectNameProblem(const QString& name) {
  return PF::projectNameProblem(name);
}

QList<Clip> ProjectOperations::relocatedClips(const QList<Clip>& clips, const std::optional<QString>& from,
                                              const QString& to) {
  return PathRelocation::relocatedClips(clips, from, to);
}

bool ProjectOperations::rewriteProjectDatabase(const QString& folder, const std::optional<QString>& movedFrom) {
  return PathRelocation::rewriteProjectDatabase(folder, movedFrom, frameCountFromTimecode);
}

QString ProjectOperations::uniqueFolder(const QString& name, const QString& parent) {
  return PF::uniqueFolder(name, parent);
}

std::optional<std::string> ProjectOperations::relocatedPath(const std::optional<std::string>& path,
                                                            const QString& from, const QString& to) {
  return PathRelocation::relocatedPath(path, from, to);
}

std::int64_t ProjectOperations::folderSize(const QString& folder) { return PF::folderSize(folder); }

std::optional<QString> ProjectOperations::setRecordingDestination(const QString& folder) {
  // The project file would move to the new place while a take's file and
  // record stay in the old one.
  if (auto refusal = projectFilesSettled(QStringLiteral("changing the recording destination"))) return refusal;
  app_.waitForSaves();  // the project files on disk are looked at
  QString use = PF::standardized(folder);
  if (auto enclosing = PF::enclosingProjectFolder(use)) {
    use = parentOf(*enclosing);
    app_.notices().postNotice(
        quoted(fileName(*enclosing)) +
            " is already a project, so no project folder is made inside it. Projects are kept next to it, in " + use +
            ".",
        NoticesState::Notice::Level::warning);
  }
  const QString current = PF::standardized(QString::fromStdString(
      ProjectStore::expandTilde(app_.project().recordingDestinationPath().toStdString())));
  if (use == current) return std::nullopt;
  // Not refused when the old place can't be saved: another drive or folder
  // is how the work gets onto a disk. Done once it is saved in the new place.
  app_.project().setRecordingDestinationPath(use);
  app_.createProjectFolderStructure();
  return savedBeforeLeaving();
}

// --- new and opened projects -------------------------------------------------

void ProjectOperations::resetProjectContent() { resetProjectContent(app_.notices().bannerNow()); }

void ProjectOperations::resetProjectContent(const std::optional<QUuid>& bannerWhenAsked) {
  app_.notices().closeLeftProjectBanner(app_.projectFolderPath(), bannerWhenAsked);
  for (InputSource input : {InputSource::input1, InputSource::input2}) {
    PlayerState fresh;
    fresh.loopEnabled = app_.players().playerState(input).loopEnabled;
    app_.players().setPlayerState(fresh, input);
    app_.playback().updatePlaybackTimer(input);
  }
  // The old project's takes must not keep playing on their timers.
  app_.editRoom().stopEditPlayback();
  app_.library().setClips({});
  app_.edit().setSequences({});
  app_.edit().setSelectedSequenceID(std::nullopt);
  app_.edit().setEditLoadedClipIDs({});
  app_.edit().setEditFocusedClipID(std::nullopt);
  app_.library().setSelectedClipIDs({});
  app_.library().setIsClipSelectModeActive(false);
  app_.slate().setSlateEpisode(QString());
  app_.slate().setSlateScene(QString());
  app_.slate().setSlateShot(QString());
  app_.slate().setSlateTake(QStringLiteral("1"));
  app_.slate().setSlateRating(0);
  app_.slate().setSlateComment(QString());
  app_.take().setNextClipNumber(1);
}

std::optional<QString> ProjectOperations::createNewProject(const QString& rawName) {
  const auto bannerWhenAsked = app_.notices().bannerNow();
  const QString name = PF::trimmedName(rawName);
  if (auto problem = PF::projectNameProblem(name)) return problem;
  if (auto refusal = projectFilesSettled(QStringLiteral("starting a new project"))) return refusal;
  app_.waitForSaves();
  const QString root = projectsRootPath();
  if (PF::existsAt(root + '/' + name))
    return "A folder named " + quoted(name) + " already exists in " + root +
           ". Pick another name, or open it from the list.";

  if (auto unsaved = savedBeforeLeaving()) return unsaved;
  {
    ProjectSwitchScope switching(app_);
    resetProjectContent(bannerWhenAsked);
    app_.project().setRecordingDestinationPath(root);
    app_.project().setProjectName(name);
    app_.appearance().setShowStatusPanel(true);
    ProjectStore::createProjectFolderStructure(app_.projectFolderPath().toStdString());
  }
  app_.endSavingHold();  // a project made in this run
  app_.saveProject();
  return std::nullopt;
}

std::optional<QString> ProjectOperations::openProject(const QString& folderPath) {
  const auto bannerWhenAsked = app_.notices().bannerNow();
  const QString folder = PF::standardized(folderPath);
  const QString refused = "No readable project.oxproj.json in " + folder + ".";
  if (auto refusal = projectFilesSettled(QStringLiteral("switching projects"))) return refusal;
  app_.waitForSaves();  // the file may be one this run writes
  // Another project's file is read on its worker, after any rewrite of it
  // asked for before but never behind the project list's reads; the window
  // draws on meanwhile.
  auto read = std::make_shared<ProjectRead>();
  otherProjects_->async([read, folder] {
    if (read->wanted.load(std::memory_order_acquire)) readProjectFile(folder, *read);
    read->done.store(true, std::memory_order_release);
  });
  if (!waitDroppingInput([&read] { return read->done.load(std::memory_order_acquire); }, kProjectReadWaitSeconds)) {
    read->wanted.store(false, std::memory_order_release);
    printLine("[PROJECT] reading " + folder.toStdString() + "/" + PF::kProjectFileName + " took longer than " +
              std::to_string(int(kProjectReadWaitSeconds)) + " s; not switching");
    // Slow is not unreadable: the drive may be busy or asleep.
    return "Reading " + folder + "/" + PF::kProjectFileName + " is taking longer than " +
           QString::number(int(kProjectReadWaitSeconds)) +
           " seconds, so the open project stays open. Try again in a moment.";
  }
  // A camera's REC flag may have started a take meanwhile.
  if (app_.take().isRecording()) return QStringLiteral("Stop recording before switching projects.");
  if (!read->record) return refused;
  const bool reopening = folder == PF::standardized(app_.projectFolderPath());

  if (auto unsaved = savedBeforeLeaving()) return unsaved;
  // Reopening the open project reloads what was just saved, so edits made
  // since its last save are not thrown away.
  if (reopening) {
    ProjectRead again;
    readProjectFile(folder, again);
    if (again.record) {
      read->record = std::move(again.record);
      read->cleaned = std::move(again.cleaned);
    }
  }
  const ProjectSnapshot& record = *read->record;
  if (!read->cleaned.empty())
    printLine("[PROJECT] " + (folder + '/' + PF::kProjectFileName).toStdString() + ": " +
              RestoredNames::kCleanedLogText + RestoredNames::listForLog(read->cleaned));
  {
    ProjectSwitchScope switching(app_);
    resetProjectContent(bannerWhenAsked);
    app_.project().setRecordingDestinationPath(parentOf(folder));
    app_.project().setProjectName(fileName(folder));

    const auto clips = PathRelocation::relocatedClips(record.clips, PathRelocation::savedInFolder(record), folder);
    app_.library().setClips(QList<Clip>(clips.begin(), clips.end()));
    const auto sequences = record.sequencesOrFallback();
    app_.edit().setSequences(QList<EditSequence>(sequences.begin(), sequences.end()));
    app_.edit().setSelectedSequenceID(record.selectedSequenceID);
    const auto loaded = record.editLoadedClipIDsOrFallback();
    app_.edit().setEditLoadedClipIDs(QList<Uuid>(loaded.begin(), loaded.end()));
    app_.edit().setEditFocusedClipID(loaded.empty() ? std::nullopt : std::optional<Uuid>(loaded.back()));

    app_.slate().setSlateEpisode(QString::fromStdString(record.slateEpisode));
    app_.slate().setSlateScene(QString::fromStdString(record.slateScene));
    app_.slate().setSlateShot(QString::fromStdString(record.slateShot));
    app_.slate().setSlateTake(QString::fromStdString(record.slateTake));
    app_.slate().setSlateRating(static_cast<int>(std::clamp<std::int64_t>(record.slateRating, INT_MIN, INT_MAX)));
    app_.slate().setSlateComment(QString::fromStdString(record.slateCommentOrFallback()));
    app_.take().setNextClipNumber(static_cast<int>(clips.size()) + 1);

    app_.removeLeftoverTemporaryFiles();
  }
  app_.endSavingHold();  // a project file read in this run
  app_.saveProject();
  app_.recording().recoverCutOffTakes(PathRelocation::savedInFolder(record));
  app_.backfillClipTimes({});
  return std::nullopt;
}

// --- archives ----------------------------------------------------------------

void ProjectOperations::exportProject(const QString& folderPath, const QString& zipPath, bool includeMedia,
                             ProjectCompletion completion) {
  if (auto refusal = projectFilesSettled(QStringLiteral("exporting a project"))) {
    completion(refusal);
    return;
  }
  const QString folder = PF::standardized(folderPath);
  // The archive holds the project file as it is now, or there is none.
  if (folder == PF::standardized(app_.projectFolderPath())) {
    if (auto unsaved = savedBeforeLeaving()) {
      completion(unsaved);
      return;
    }
  } else {
    app_.waitForSaves();  // it may be a project this run wrote last
  }
  runInBackground(&app_, [folder, zipPath, includeMedia, completion = std::move(completion)] {
    const auto error = ProjectArchive::exportProject(folder, zipPath, includeMedia);
    return std::function<void()>([completion, error] { completion(error); });
  });
}

void ProjectOperations::importProject(const QString& source, ImportCompletion completion) {
  if (auto refusal = projectFilesSettled(QStringLiteral("importing a project"))) {
    completion(std::nullopt, refusal);
    return;
  }
  const QString root = projectsRootPath();
  QPointer<AppState> self(&app_);
  runInBackground(&app_, [self, source, root, completion = std::move(completion)] {
    const auto result = ProjectArchive::importProject(source, root);
    if (result.destination) rewriteProjectDatabase(*result.destination, result.movedFrom);
    return std::function<void()>([self, result, completion] {
      if (!result.destination) {
        completion(std::nullopt, result.error);
        return;
      }
      self->replaceRecentProject(*result.destination, *result.destination);
      completion(fileName(*result.destination), std::nullopt);
    });
  });
}

// --- rename, duplicate, Trash ------------------------------------------------

std::optional<QString> ProjectOperations::renameProject(const QString& folderPath, const QString& rawName) {
  const QString name = PF::trimmedName(rawName);
  if (auto problem = PF::projectNameProblem(name)) return problem;
  // A stopped take's record would point into the folder that is gone.
  if (auto refusal = projectFilesSettled(QStringLiteral("renaming a project"))) return refusal;
  const QString oldFolder = PF::standardized(folderPath);
  const QString parent = parentOf(oldFolder);
  const QString newFolder = parent + '/' + name;
  if (newFolder == oldFolder) return std::nullopt;

  const bool caseOnly = newFolder.toLower() == oldFolder.toLower();
  // On a case-insensitive volume the new name finds the folder itself.
  if (PF::existsAt(newFolder) && !(caseOnly && sameFile(newFolder, oldFolder)))
    return "A folder named " + quoted(name) + " already exists in " + parent + ".";
  const QString openFolder = PF::standardized(app_.projectFolderPath());
  const bool isOpen = oldFolder == openFolder;
  // Moving a folder that holds the open project would pull it from under us.
  if (!isOpen && PF::isSameOrInside(openFolder, oldFolder))
    return QStringLiteral("Open another project before renaming the folder that holds it.");
  if (isOpen) {
    if (auto unsaved = savedBeforeLeaving()) return unsaved;
  } else {
    app_.waitForSaves();
  }

  std::optional<QString> error;
  if (caseOnly) {
    const QString step = parent + "/." + name + "-renaming-" +
                         QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    error = PF::renameNoReplace(oldFolder, step);
    if (!error) error = PF::renameNoReplace(step, newFolder);
  } else {
    error = PF::renameNoReplace(oldFolder, newFolder);
  }
  if (error) return "Couldn't rename " + quoted(fileName(oldFolder)) + ": " + *error;

  if (isOpen) {
    {
      // Until the paths have moved too, the record points into the old folder.
      ProjectSwitchScope switching(app_);
      app_.project().setProjectName(name);
      app_.notices().projectRenamed(oldFolder, newFolder);
      app_.recording().projectFolderRenamed(oldFolder, newFolder);
      app_.library().setClips(PathRelocation::relocatedClips(app_.library().clips(), oldFolder, newFolder));
      MixSettings mix1 = app_.tools().mixSettings(InputSource::input1);
      mix1.mediaPath = PathRelocation::relocatedPath(mix1.mediaPath, oldFolder, newFolder);
      app_.tools().setMixSettings(mix1, InputSource::input1);
      MixSettings mix2 = app_.tools().mixSettings(InputSource::input2);
      mix2.mediaPath = PathRelocation::relocatedPath(mix2.mediaPath, oldFolder, newFolder);
      app_.tools().setMixSettings(mix2, InputSource::input2);
    }
    app_.saveProject();
  } else {
    otherProjects_->async([newFolder, oldFolder] { rewriteProjectDatabase(newFolder, oldFolder); });
  }
  app_.replaceRecentProject(oldFolder, newFolder);
  return std::nullopt;
}

void ProjectOperations::duplicateProject(const QString& folderPath, ProjectCompletion completion) {
  if (auto refusal = projectFilesSettled(
          QStringLiteral("duplicating a project"),
          QStringLiteral("Stop recording before duplicating a project — copying takes would slow the recording drive."))) {
    completion(refusal);
    return;
  }
  const QString source = PF::standardized(folderPath);
  // The copy holds the project file as it is now, or there is none.
  if (source == PF::standardized(app_.projectFolderPath())) {
    if (auto unsaved = savedBeforeLeaving()) {
      completion(unsaved);
      return;
    }
  } else {
    app_.waitForSaves();
  }
  runInBackground(&app_, [source, completion = std::move(completion)] {
    QString error;
    std::optional<QString> copy = PF::claimUniqueFolder(fileName(source) + " copy", parentOf(source), &error);
    if (copy) {
      if (auto failed = PF::copyFolderContents(source, *copy)) {
        error = *failed;
        PF::removeFolder(*copy);
        copy.reset();
      } else {
        // A running take's record (and its side files) names the original's
        // take: the copy would recover a file it does not own.
        std::error_code ec;
        std::vector<std::filesystem::path> records;
        for (const auto& entry : std::filesystem::directory_iterator(copy->toStdString(), ec))
          if (ProjectStore::isRunningTakeFileName(entry.path().filename().string())) records.push_back(entry.path());
        for (const auto& record : records) std::filesystem::remove(record, ec);
        rewriteProjectDatabase(*copy, source);
      }
    }
    return std::function<void()>([source, copy, error, completion] {
      if (!copy) {
        completion("Couldn't duplicate " + quoted(fileName(source)) + ": " + error);
        return;
      }
      completion(std::nullopt);
    });
  });
}

std::optional<QString> ProjectOperations::trashProject(const QString& folderPath) {
  const QString folder = PF::standardized(folderPath);
  if (PF::isSameOrInside(app_.projectFolderPath(), folder))
    return QStringLiteral("Open another project before deleting this one.");
  app_.waitForSaves();
  if (auto error = PF::moveToTrash(folder))
    return "Couldn't move " + quoted(fileName(folder)) + " to the Trash: " + *error;
  QStringList kept;
  const QStringList recent = app_.recentProjectPaths();
  for (const QString& path : recent)
    if (PF::standardized(path) != folder) kept << path;
  if (kept.size() != recent.size()) app_.setRecentProjectPaths(kept);
  return std::nullopt;
}

// --- the project browser ---------------------------------------------------------

void ProjectOperations::readKnownProjects(std::shared_ptr<std::atomic<bool>> wanted,
                                          std::function<void(ProjectRows, bool counted)> done) {
  std::vector<std::string> recent;
  for (const QString& p : app_.recentProjectPaths()) recent.push_back(p.toStdString());
  const std::filesystem::path parent = std::filesystem::path(app_.projectFolderPath().toStdString()).parent_path();
  SerialQueue* rewrites = otherProjects_.get();
  browserReads_->async([recent = std::move(recent), parent, wanted, rewrites, done = std::move(done)] {
    // A page that is gone waits for nothing: its reads are dropped.
    const auto stillWanted = [wanted] { return wanted->load(std::memory_order_acquire); };
    if (!stillWanted()) return;
    // What is known without reading a project file comes first.
    auto listed = ProjectStore::listedProjects(recent, parent);
    ProjectRows rows;
    for (const auto& l : listed) rows.push_back(l.row);
    postToMain([done, rows = std::move(rows), wanted] {
      if (wanted->load(std::memory_order_acquire)) done(rows, false);
    });
    // Counts from the files as renames have left them.
    rewrites->sync([] {});
    auto counted = ProjectStore::countedProjects(std::move(listed), countedTakes, logSkippedProject, stillWanted);
    if (!counted) return;
    postToMain([done, counted = std::move(*counted), wanted] {
      if (wanted->load(std::memory_order_acquire)) done(counted, true);
    });
  });
}

void ProjectOperations::loadKnownProjects(QObject* receiver, std::function<void(ProjectRows, bool counted)> done) {
  auto wanted = std::make_shared<std::atomic<bool>>(true);
  QObject::connect(receiver, &QObject::destroyed, [wanted] { wanted->store(false, std::memory_order_release); });
  readKnownProjects(wanted, std::move(done));
}

ProjectOperations::ProjectRows ProjectOperations::knownProjectsNow() {
  app_.waitForSaves();  // the open project's own file as it is now
  auto wanted = std::make_shared<std::atomic<bool>>(true);
  auto rows = std::make_shared<std::optional<ProjectRows>>();
  readKnownProjects(wanted, [rows](ProjectRows r, bool counted) {
    if (counted) *rows = std::move(r);
  });
  waitDroppingInput([rows] { return rows->has_value(); }, kProjectReadWaitSeconds);
  wanted->store(false, std::memory_order_release);
  return rows->value_or(ProjectRows{});
}

void ProjectOperations::waitForProjectFiles() {
  auto done = std::make_shared<std::atomic<bool>>(false);
  otherProjects_->async([done] { done->store(true, std::memory_order_release); });
  waitDroppingInput([done] { return done->load(std::memory_order_acquire); }, kProjectReadWaitSeconds);
}

}  // namespace ox
