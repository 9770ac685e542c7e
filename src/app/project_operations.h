#pragma once
// Projects: new and opened projects, project archives, and renaming,
// duplicating and trashing project folders. Writing the project file, the
// last session and the recent list stays with AppState.
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/project_file_guard.h"
#include "library/take_file_owners.h"
#include "model/clip.h"
#include "model/project_snapshot.h"

namespace ox {

class AppState;
class SerialQueue;
struct ProjectRead;

class ProjectOperations : public QObject {
  Q_OBJECT
 public:
  explicit ProjectOperations(AppState& app);
  ~ProjectOperations() override;

  // Operations hand the text the project settings window shows to their
  // completion; none means done. What an operation waits for (a take's
  // file, a save, another project's file) it continues from once it is
  // there, never in a nested event loop: the window's input stays alive and
  // the controls that would clash are disabled (operationInProgress()).
  // A completion runs once, on the main thread: at once for a refusal that
  // needs no wait, else later (dropped once the state is gone). Folder work
  // runs on a worker thread and completes on the main thread.
  using ProjectCompletion = std::function<void(const std::optional<QString>& error)>;
  using ImportCompletion =
      std::function<void(const std::optional<QString>& importedName, const std::optional<QString>& error)>;
  // The folder that receives new and imported projects.
  QString projectsRootPath() const;
  // Where projects that may list the files of `folder` are looked for (the
  // recent ones, the folder's neighbours, the projects root) and the open
  // project as it is now: what every removal and rename of take files asks.
  // The recent list is read by then.
  TakeFileOwners::Owners takeOwners(const QString& folder) const;
  static std::optional<QString> enclosingProjectFolder(const QString& folder);
  // On the trimmed name: "Enter a project name." and the other name rules.
  static std::optional<QString> projectNameProblem(const QString& name);
  // What an operation asked for while another one is under way is told.
  static QString anotherOperationUnderWay();
  // Stores the chosen folder (or, inside a project, the folder next to that
  // project, with a warning notice); the caller saves. Refused as every
  // operation on the project's files is (projectFilesSettled()), and where
  // the project's file there is not its own (another project of its name,
  // or a file that is no project's), with the remedy that holds for it.
  void setRecordingDestination(const QString& folder, ProjectCompletion done);
  // Both leave the open project: refused, with the open project kept as it
  // is, when it can't be saved first.
  void createNewProject(const QString& name, ProjectCompletion done);
  void openProject(const QString& folder, ProjectCompletion done);
  // Empties takes, sequences, edit timeline, selection and slate; both
  // players go live keeping their loop switches; the banner goes when it
  // told of the project's own work (NoticesState::closeLeftProjectBanner).
  void resetProjectContent();
  static QList<Clip> relocatedClips(const QList<Clip>& clips, const std::optional<QString>& from, const QString& to);
  void exportProject(const QString& folder, const QString& zipPath, bool includeMedia, ProjectCompletion completion);
  // From a zip, a project folder or a project file into the projects root.
  void importProject(const QString& source, ImportCompletion completion);
  void renameProject(const QString& folder, const QString& newName, ProjectCompletion done);
  // The two ways out when the project's file holds another content than the
  // project (ProjectFiles::conflict): the project as it is now becomes a new
  // project beside it, with files of its own (its takes linked, else
  // copied), and stays open under that name; or the file as it is on disk
  // is opened, dropping the changes it lacks.
  void keepAsNewProject(ProjectCompletion done);
  // After Keep My Version: where the kept project's takes stay when the
  // drive could not link them ("its takes stay in …: keep that folder"),
  // empty when they are its own.
  const QString& keptVersionTakesText() const { return keptTakesText_; }
  void openFileOnDisk(ProjectCompletion done);
  // The takes "Open File on Disk" adds to the file's version: those recorded
  // since this run last wrote the file (their records wait beside it), by name.
  QStringList takesRecordedSinceFileWritten() const;
  // The takes the last "Open File on Disk" added to the file's version, by name.
  const QStringList& takesAddedFromDisk() const { return takesAddedFromDisk_; }
  // The copy is the project as it stood when asked: its file lists the
  // takes listed then, and it holds their files (a take recorded meanwhile
  // stays the source's). Copying (no links) is refused when it would leave
  // the drive less than a take's reserve. Known from its start to its end
  // (copying()).
  void duplicateProject(const QString& folder, ProjectCompletion completion);
  // Duplicates still copying: the quit question names them (quitProblem)
  // and the run's end stops them, their partial copies removed.
  bool copying() const;
  void stopCopies();
  // The start: copies a run cut off (its partial folders, known from the
  // program's own notes) are removed and told. File work: the start's.
  void removeCopiesCutOff();
  // The program's own folder, where what a run leaves under way is noted;
  // empty when this run writes nothing.
  QString notesFolder() const;
  void trashProject(const QString& folder, ProjectCompletion done);

  // The same operations waited for, serving events: for tests and scripted
  // checks outside the event loop only (serveEventsUntil); the window uses
  // the forms above.
  std::optional<QString> setRecordingDestination(const QString& folder);
  std::optional<QString> createNewProject(const QString& name);
  std::optional<QString> openProject(const QString& folder);
  std::optional<QString> renameProject(const QString& folder, const QString& newName);
  std::optional<QString> trashProject(const QString& folder);

  // The project operation under way (one at a time) while it waits, as
  // "switching projects"; none when there is none. The operations that
  // would clash with it are refused meanwhile and their controls disabled.
  const std::optional<QString>& operationInProgress() const { return operation_; }
  // A project folder is being renamed on a worker: a quit waits for it, so
  // the state it saves names the folder where it is.
  bool movingFolders() const { return foldersMoving_ > 0; }
  // Runs `fn` once no operation is under way: now, or right after the one
  // under way has ended and reported (the operator's quit asked meanwhile
  // is answered then, never inside the operation).
  void afterOperation(std::function<void()> fn);
  // The run ends: the operation under way is dropped where it waits, its
  // continuation and what waited for it never run.
  void abandonOperation();
  // Reads the file held to the restored fields' bounds and writes back what
  // they keep; on the calling thread (never the window's: the file is
  // another project's).
  static bool rewriteProjectDatabase(const QString& folder, const std::optional<QString>& movedFrom);
  static QString uniqueFolder(const QString& name, const QString& parent);
  static std::optional<std::string> relocatedPath(const std::optional<std::string>& path, const QString& from,
                                                  const QString& to);
  static std::int64_t folderSize(const QString& folder);
  // How long a project switch waits for stopped takes still being finished
  // before it refuses.
  void setTakeFinishWait(double seconds) { takeFinishWaitSeconds_ = seconds; }
  // Runs on the worker right before a project folder is renamed (tests: a
  // slow drive's rename).
  void setBeforeFolderMove(std::function<void()> hook) { beforeFolderMove_ = std::move(hook); }
  // Runs on the list's worker after each project file of the list is
  // counted, with the rows counted so far (tests: a slow drive's list).
  void setAfterProjectCounted(std::function<void(std::size_t rows)> hook) { afterProjectCounted_ = std::move(hook); }

  // The project browser's rows (AppState::knownProjects()), handed to `done`
  // on the main thread with the takes counted from the project files, after
  // every rewrite asked for before: a folder whose file does not read or
  // decode is never shown. A long list comes as it is read, each time the
  // rows before and more (`whole` false), then once whole (`whole` true).
  // Read on a worker of their own, so an Open never waits behind them;
  // dropped, read or not, once `receiver` is gone.
  using ProjectRows = std::vector<ProjectSummary>;
  void loadKnownProjects(QObject* receiver, std::function<void(ProjectRows, bool whole)> done);
  // The counted rows, waited for serving events: for tests only
  // (serveEventsUntil).
  ProjectRows knownProjectsNow();
  // Serves events until the reads and rewrites of other projects' files
  // asked for so far are done (tests only, as above).
  void waitForProjectFiles();
  // Saves the open project and, once the save has landed, hands on none, or
  // the question's text for a quit that would lose the changes since its
  // last save, naming the reason and its remedy. `saveFirst` false: the
  // saves already asked for are judged (the caller saved just before). An
  // operation of its own while it waits.
  void quitProblem(bool saveFirst, ProjectCompletion done);
  // Waited for, serving events (tests only, as above).
  std::optional<QString> quitProblem(bool saveFirst = true);
  std::optional<QString> keepAsNewProject();
  std::optional<QString> openFileOnDisk();

 signals:
  void operationInProgressChanged();

 private:
  // The one guard of every operation that copies, moves or switches a
  // project's files. Refused while a take records (`whileRecording`, or
  // "Stop recording before <operation>."); a stopped take still being
  // finished is waited for: its file is not whole yet and its record must
  // land in the project it was recorded into. Refused when it is still
  // being finished after the wait.
  void projectFilesSettled(const QString& operation, const std::optional<QString>& whileRecording,
                           ProjectCompletion then);
  // Asked again after each wait, right before the operation acts: a take
  // started (a key, a camera's REC flag) or stopped meanwhile refuses it.
  std::optional<QString> filesStillSettled(const QString& operation,
                                           const std::optional<QString>& whileRecording = std::nullopt) const;
  // The one check that the open project's latest state is on disk, asked
  // by every operation that copies, hands over or leaves it (Export,
  // Duplicate, New, Open, Rename, a new destination; Quit through
  // quitProblem): saves and, once the save has landed or failed, hands on a
  // refusal naming its folder, the reason and the remedy when it did not
  // reach the disk.
  void savedBeforeLeaving(ProjectCompletion then);
  // The save's problem in the words of leaving (`quitting` false) or of the
  // quit question.
  void unsavedProblem(bool saveFirst, bool quitting, ProjectCompletion then);
  // Why the open project `name` may not be saved into `destination` (its
  // project file there is not its own: ProjectFileGuard, judged by the
  // content the project owns), none when it may. File work: on a worker.
  static std::optional<QString> destinationRefusal(const QString& destination, const QString& name,
                                                   const ProjectFileGuard::Basis& owned);
  // The operation under way: `begin` refuses (calling `done`) while another
  // is; `finish` ends it, reports through `done`, then runs what waited
  // for it. A continuation runs only while its operation is still the one
  // under way (`liveStep`, `liveDone`).
  // `switching`: the operation may leave the open project for another (or
  // move it): a take's start waits from its begin to its end and records
  // into the project open then.
  bool begin(const QString& what, const ProjectCompletion& done, bool switching = false);
  void end();
  void finish(const ProjectCompletion& done, const std::optional<QString>& result);
  std::function<void(bool)> liveStep(std::function<void(bool)> step);
  ProjectCompletion liveDone(ProjectCompletion step);
  void waitFor(std::function<bool()> done, double maxSeconds, std::function<void(bool done)> then);
  void whenSavesSettled(std::function<void(bool settled)> then);
  // Runs `work` (file work: a folder moved, renamed) on the worker of other
  // projects' files, then what it returns on the main thread, unless the
  // operation was dropped meanwhile.
  void onProjectFilesWorker(std::function<std::function<void()>()> work);
  std::optional<QString> waited(const std::function<void(ProjectCompletion)>& start);
  // Open's last step, with the other project's file read and the open one
  // saved: nothing waits from here on.
  void switchTo(const QString& folder, ProjectRead& read, const std::optional<QUuid>& bannerWhenAsked, bool fromDisk);
  // Open's steps: the file in `folder` read, then the switch; `fromDisk`:
  // the open project's own file, taken as it is (no save asked first).
  void openFrom(const QString& folder, const QString& operation, bool fromDisk, ProjectCompletion done);
  // Open's reading of another project's file, then `then` with what was read.
  void readOtherProject(const QString& folder, std::function<void(std::shared_ptr<ProjectRead>)> then,
                        ProjectCompletion done);
  // Renames the folder on a worker, then what follows on the main thread.
  void moveFolder(const QString& oldFolder, const QString& newFolder, const QString& name, bool caseOnly,
                  bool isOpen, ProjectCompletion done);
  // The folder's rename alone (file work, refused where the name is taken).
  static std::optional<QString> renameFolder(const QString& oldFolder, const QString& newFolder, const QString& name,
                                             bool caseOnly);
  std::optional<QString> renamed(const QString& oldFolder, const QString& newFolder, const QString& name, bool isOpen);
  void copyInBackground(const QString& source, std::optional<ProjectSnapshot> record, ProjectCompletion completion);
  // Where the places a project moved away from are noted; empty: nowhere.
  QString earlierPlacesNote() const;
  void readKnownProjects(std::shared_ptr<std::atomic<bool>> wanted,
                         std::function<void(ProjectRows, bool whole)> done);
  void resetProjectContent(const std::optional<QUuid>& bannerWhenAsked);

  AppState& app_;
  double takeFinishWaitSeconds_ = 10.0;
  std::optional<QString> operation_;
  QStringList takesAddedFromDisk_;
  std::uint64_t operationId_ = 0;  // counts the operations begun
  bool holdsStarts_ = false;       // the operation under way switches the project
  std::vector<std::function<void()>> afterOperation_;
  int foldersMoving_ = 0;
  std::function<void()> beforeFolderMove_;
  std::function<void(std::size_t)> afterProjectCounted_;
  // Reads (for Open) and rewrites of project files other than the open
  // one's, in the order they are asked for.
  std::unique_ptr<SerialQueue> otherProjects_;
  // Duplicates under way, known from the copy's start: what a removal or a
  // rename of their files asks, and a quit.
  std::shared_ptr<TakeFileOwners::CopiesUnderWay> copies_ = std::make_shared<TakeFileOwners::CopiesUnderWay>();
  // What the project files on disk listed when last read: a search for a
  // take's owners reads only those changed since.
  std::shared_ptr<TakeFileOwners::Listings> listings_ = std::make_shared<TakeFileOwners::Listings>();
  QString keptTakesText_;
  // The project list's reads; they wait for the rewrites before them, so
  // this goes first. Last two: drained first.
  std::unique_ptr<SerialQueue> browserReads_;
};

}  // namespace ox
