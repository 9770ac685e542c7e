// AppState: new and opened projects, project archives, and renaming,
// duplicating and trashing project folders.
#include <sys/stat.h>

#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>
#include <QUuid>
#include <algorithm>
#include <climits>

#include "app/app_state.h"
#include "app/edit_room_operations.h"
#include "base/main_thread.h"
#include "library/path_relocation.h"
#include "library/project_archive.h"
#include "library/project_folders.h"
#include "library/project_store.h"
#include "model/project_snapshot.h"

namespace ox {

namespace {

namespace PF = ProjectFolders;

// Wraps a name in curly quotes for the user-facing messages below.
QString quoted(const QString& name) { return QStringLiteral("“") + name + QStringLiteral("”"); }

QString fileName(const QString& path) { return QFileInfo(path).fileName(); }
QString parentOf(const QString& path) { return QFileInfo(path).path(); }

// Two paths are the same file when both stat to the same device and inode. If either stat fails
// the answer is false, so a missing path never matches.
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
    // work runs on a pool thread and returns the closure to run afterwards on the main thread.
    auto deliver = work();
    postToMain([self, deliver = std::move(deliver)] {
      if (self) deliver();
    });
  });
}

}  // namespace

// --- names and places --------------------------------------------------------

QString AppState::projectsRootPath() const { return PF::projectsRoot(projectFolderPath()); }

std::optional<QString> AppState::enclosingProjectFolder(const QString& folder) {
  return PF::enclosingProjectFolder(folder);
}

std::optional<QString> AppState::projectNameProblem(const QString& name) { return PF::projectNameProblem(name); }

QList<Clip> AppState::relocatedClips(const QList<Clip>& clips, const std::optional<QString>& from,
                                     const QString& to) {
  return PathRelocation::relocatedClips(clips, from, to);
}

bool AppState::rewriteProjectDatabase(const QString& folder, const std::optional<QString>& movedFrom) {
  return PathRelocation::rewriteProjectDatabase(folder, movedFrom);
}

QString AppState::uniqueFolder(const QString& name, const QString& parent) { return PF::uniqueFolder(name, parent); }

std::optional<std::string> AppState::relocatedPath(const std::optional<std::string>& path, const QString& from,
                                                   const QString& to) {
  return PathRelocation::relocatedPath(path, from, to);
}

std::int64_t AppState::folderSize(const QString& folder) { return PF::folderSize(folder); }

// Points new projects at the chosen folder. If a project folder encloses it, the destination moves
// up beside that project and the user is warned.
void AppState::setRecordingDestination(const QString& folder) {
  waitForSaves();  // the project files on disk are looked at
  QString use = PF::standardized(folder);
  if (auto enclosing = PF::enclosingProjectFolder(use)) {
    use = parentOf(*enclosing);
    notices().postNotice(
        quoted(fileName(*enclosing)) +
            " is already a project, so no project folder is made inside it. Projects are kept next to it, in " + use +
            ".",
        NoticesState::Notice::Level::warning);
  }
  // The stored path may start with a tilde, so it is expanded and standardized before comparing;
  // an unchanged destination is not set again.
  const QString current = PF::standardized(QString::fromStdString(
      ProjectStore::expandTilde(project_->recordingDestinationPath().toStdString())));
  if (use != current) project_->setRecordingDestinationPath(use);
}

// --- new and opened projects -------------------------------------------------

void AppState::resetProjectContent() {
  for (InputSource input : {InputSource::input1, InputSource::input2}) {
    PlayerState fresh;
    fresh.loopEnabled = players().playerState(input).loopEnabled;
    players().setPlayerState(fresh, input);
    // The playback timer is updated after each player reset so that it follows the reset state.
    playback().updatePlaybackTimer(input);
  }
  // The old project's takes must not keep playing on their timers.
  editRoom().stopEditPlayback();
  library().setClips({});
  edit_->setSequences({});
  edit_->setSelectedSequenceID(std::nullopt);
  edit_->setEditLoadedClipIDs({});
  edit_->setEditFocusedClipID(std::nullopt);
  library().setSelectedClipIDs({});
  library().setIsClipSelectModeActive(false);
  slate_->setSlateEpisode(QString());
  slate_->setSlateScene(QString());
  slate_->setSlateShot(QString());
  slate_->setSlateTake(QStringLiteral("1"));
  slate_->setSlateRating(0);
  slate_->setSlateComment(QString());
  take().setNextClipNumber(1);
}

// Checks run in order (name, recording, then a clash with an existing folder), and each returns
// its message without touching state.
std::optional<QString> AppState::createNewProject(const QString& rawName) {
  const QString name = PF::trimmedName(rawName);
  if (auto problem = PF::projectNameProblem(name)) return problem;
  if (take().isRecording()) return QStringLiteral("Stop recording before starting a new project.");
  waitForSaves();
  const QString root = projectsRootPath();
  if (PF::existsAt(root + '/' + name))
    return "A folder named " + quoted(name) + " already exists in " + root +
           ". Pick another name, or open it from the list.";

  // The old project is saved before its content is cleared. The new one is saved once its name,
  // destination and folders are in place.
  saveProject();
  resetProjectContent();
  project_->setRecordingDestinationPath(root);
  project_->setProjectName(name);
  appearance_->setShowStatusPanel(true);
  ProjectStore::createProjectFolderStructure(projectFolderPath().toStdString());
  saveProject();
  return std::nullopt;
}

// The project file is read and decoded before anything changes, so a missing or unreadable file
// leaves the open project as it was.
std::optional<QString> AppState::openProject(const QString& folderPath) {
  if (take().isRecording()) return QStringLiteral("Stop recording before switching projects.");
  waitForSaves();
  const QString folder = PF::standardized(folderPath);
  const auto bytes = ProjectStore::readWholeFile((folder + '/' + PF::kProjectFileName).toStdString());
  auto decoded = bytes ? decodeJSON<ProjectSnapshot>(*bytes) : JsonResult<ProjectSnapshot>::failure("unreadable");
  if (!decoded) return "No readable project.oxproj.json in " + folder + ".";
  const bool reopening = folder == PF::standardized(projectFolderPath());

  saveProject();
  waitForSaves();
  // Reopening the open project reloads what was just saved, so edits made
  // since its last save are not thrown away.
  if (reopening)
    if (auto saved = ProjectStore::readWholeFile((folder + '/' + PF::kProjectFileName).toStdString()))
      if (auto again = decodeJSON<ProjectSnapshot>(*saved)) decoded = std::move(again);
  // Only content comes from the record here (clips, sequences, edit selection and slate); other
  // settings stay as they are.
  const ProjectSnapshot& record = decoded.value();
  resetProjectContent();
  // Destination and name follow the folder actually opened, not the record's saved values.
  project_->setRecordingDestinationPath(parentOf(folder));
  project_->setProjectName(fileName(folder));

  // Clip paths are relocated from the folder the record names as its save location to the folder
  // that was opened.
  const auto clips = PathRelocation::relocatedClips(record.clips, PathRelocation::savedInFolder(record), folder);
  library().setClips(QList<Clip>(clips.begin(), clips.end()));
  const auto sequences = record.sequencesOrFallback();
  edit_->setSequences(QList<EditSequence>(sequences.begin(), sequences.end()));
  edit_->setSelectedSequenceID(record.selectedSequenceID);
  const auto loaded = record.editLoadedClipIDsOrFallback();
  edit_->setEditLoadedClipIDs(QList<Uuid>(loaded.begin(), loaded.end()));
  edit_->setEditFocusedClipID(loaded.empty() ? std::nullopt : std::optional<Uuid>(loaded.back()));

  slate_->setSlateEpisode(QString::fromStdString(record.slateEpisode));
  slate_->setSlateScene(QString::fromStdString(record.slateScene));
  slate_->setSlateShot(QString::fromStdString(record.slateShot));
  slate_->setSlateTake(QString::fromStdString(record.slateTake));
  slate_->setSlateRating(static_cast<int>(std::clamp<std::int64_t>(record.slateRating, INT_MIN, INT_MAX)));
  slate_->setSlateComment(QString::fromStdString(record.slateCommentOrFallback()));
  // The next clip number follows the clip count: 4 clips give 5.
  take().setNextClipNumber(static_cast<int>(clips.size()) + 1);

  // Follow-up work runs only after the new content is in place: leftovers are removed, the project
  // is saved, cut-off takes are recovered, then clip times are filled with nothing forced to
  // remeasure.
  removeLeftoverTemporaryFiles();
  saveProject();
  recording_->recoverCutOffTakes();
  backfillClipTimes({});
  return std::nullopt;
}

// --- archives ----------------------------------------------------------------

void AppState::exportProject(const QString& folderPath, const QString& zipPath, bool includeMedia,
                             ProjectCompletion completion) {
  if (take().isRecording()) {
    completion(QStringLiteral("Stop recording before exporting a project."));
    return;
  }
  const QString folder = PF::standardized(folderPath);
  // Only the open project can have unsaved state to write first.
  if (folder == PF::standardized(projectFolderPath())) saveProject();
  waitForSaves();
  runInBackground(this, [folder, zipPath, includeMedia, completion = std::move(completion)] {
    const auto error = ProjectArchive::exportProject(folder, zipPath, includeMedia);
    return std::function<void()>([completion, error] { completion(error); });
  });
}

void AppState::importProject(const QString& source, ImportCompletion completion) {
  if (take().isRecording()) {
    completion(std::nullopt, QStringLiteral("Stop recording before importing a project."));
    return;
  }
  const QString root = projectsRootPath();
  QPointer<AppState> self(this);
  runInBackground(this, [self, source, root, completion = std::move(completion)] {
    // The archive unpacks into the projects root on a pool thread; the database rewrite and the
    // recents update wait for the main thread.
    const auto result = ProjectArchive::importProject(source, root);
    return std::function<void()>([self, result, completion] {
      if (!result.destination) {
        completion(std::nullopt, result.error);
        return;
      }
      PathRelocation::rewriteProjectDatabase(*result.destination, result.movedFrom);
      // self is live here, since runInBackground runs the delivered closure only while the state
      // exists.
      self->replaceRecentProject(*result.destination, *result.destination);
      // Success reports the folder name, not the full path.
      completion(fileName(*result.destination), std::nullopt);
    });
  });
}

// --- rename, duplicate, Trash ------------------------------------------------

std::optional<QString> AppState::renameProject(const QString& folderPath, const QString& rawName) {
  const QString name = PF::trimmedName(rawName);
  if (auto problem = PF::projectNameProblem(name)) return problem;
  if (take().isRecording()) return QStringLiteral("Stop recording before renaming a project.");
  const QString oldFolder = PF::standardized(folderPath);
  const QString parent = parentOf(oldFolder);
  const QString newFolder = parent + '/' + name;
  if (newFolder == oldFolder) return std::nullopt;

  // A change of letter case only, such as Take to take, needs the two-step rename below.
  const bool caseOnly = newFolder.toLower() == oldFolder.toLower();
  // On a case-insensitive volume the new name finds the folder itself.
  if (PF::existsAt(newFolder) && !(caseOnly && sameFile(newFolder, oldFolder)))
    return "A folder named " + quoted(name) + " already exists in " + parent + ".";
  const QString openFolder = PF::standardized(projectFolderPath());
  const bool isOpen = oldFolder == openFolder;
  // Moving a folder that holds the open project would pull it from under us.
  if (!isOpen && PF::isSameOrInside(openFolder, oldFolder))
    return QStringLiteral("Open another project before renaming the folder that holds it.");
  // The open project is saved first so that its file on disk is current before the folder moves.
  if (isOpen) saveProject();
  waitForSaves();

  std::optional<QString> error;
  // Case-only renames go through a hidden step name made unique by a fresh UUID.
  if (caseOnly) {
    const QString step = parent + "/." + name + "-renaming-" +
                         QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    error = PF::renameNoReplace(oldFolder, step);
    if (!error) error = PF::renameNoReplace(step, newFolder);
  } else {
    error = PF::renameNoReplace(oldFolder, newFolder);
  }
  if (error) return "Couldn't rename " + quoted(fileName(oldFolder)) + ": " + *error;

  // For the open project, paths are relocated in memory (including each input's mix media path)
  // and saved; for a closed project, its database is rewritten on disk instead.
  if (isOpen) {
    project_->setProjectName(name);
    library().setClips(PathRelocation::relocatedClips(library().clips(), oldFolder, newFolder));
    MixSettings mix1 = tools_->mixSettings(InputSource::input1);
    mix1.mediaPath = PathRelocation::relocatedPath(mix1.mediaPath, oldFolder, newFolder);
    tools_->setMixSettings(mix1, InputSource::input1);
    MixSettings mix2 = tools_->mixSettings(InputSource::input2);
    mix2.mediaPath = PathRelocation::relocatedPath(mix2.mediaPath, oldFolder, newFolder);
    tools_->setMixSettings(mix2, InputSource::input2);
    saveProject();
  } else {
    PathRelocation::rewriteProjectDatabase(newFolder, oldFolder);
  }
  // Recents follow the move in both cases.
  replaceRecentProject(oldFolder, newFolder);
  return std::nullopt;
}

// On a pool thread, copies the folder to a unique name ending in " copy" beside it, then rewrites
// the copy's database on the main thread.
void AppState::duplicateProject(const QString& folderPath, ProjectCompletion completion) {
  if (take().isRecording()) {
    completion(QStringLiteral(
        "Stop recording before duplicating a project — copying takes would slow the recording drive."));
    return;
  }
  const QString source = PF::standardized(folderPath);
  if (source == PF::standardized(projectFolderPath())) saveProject();
  waitForSaves();
  runInBackground(this, [source, completion = std::move(completion)] {
    QString error;
    // claimUniqueFolder reports its failure through error. A failed content copy replaces that
    // message and removes the partial copy.
    std::optional<QString> copy = PF::claimUniqueFolder(fileName(source) + " copy", parentOf(source), &error);
    if (copy) {
      if (auto failed = PF::copyFolderContents(source, *copy)) {
        error = *failed;
        PF::removeFolder(*copy);
        copy.reset();
      }
    }
    return std::function<void()>([source, copy, error, completion] {
      if (!copy) {
        completion("Couldn't duplicate " + quoted(fileName(source)) + ": " + error);
        return;
      }
      PathRelocation::rewriteProjectDatabase(*copy, source);
      completion(std::nullopt);
    });
  });
}

// Refuses when the open project is this folder or lies inside it; otherwise moves the folder to
// the Trash and drops it from recents.
std::optional<QString> AppState::trashProject(const QString& folderPath) {
  const QString folder = PF::standardized(folderPath);
  if (PF::isSameOrInside(projectFolderPath(), folder))
    return QStringLiteral("Open another project before deleting this one.");
  waitForSaves();
  if (auto error = PF::moveToTrash(folder))
    return "Couldn't move " + quoted(fileName(folder)) + " to the Trash: " + *error;
  QStringList kept;
  const QStringList recent = recentProjectPaths();
  // Each recent path is standardized before comparing, and the list is written only when an entry
  // was removed.
  for (const QString& path : recent)
    if (PF::standardized(path) != folder) kept << path;
  if (kept.size() != recent.size()) setRecentProjectPaths(kept);
  return std::nullopt;
}

}  // namespace ox
