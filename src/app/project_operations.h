#pragma once
// Projects: new and opened projects, project archives, and renaming,
// duplicating and trashing project folders. Writing the project file, the
// last session and the recent list stays with AppState.
#include <QList>
#include <QString>
#include <QUuid>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/clip.h"

class QObject;

namespace ox {

class AppState;
class ProjectFileGuard;
class SerialQueue;

class ProjectOperations {
 public:
  explicit ProjectOperations(AppState& app);
  ~ProjectOperations();

  // Operations that can be refused return the text the project settings
  // window shows; none means done. Folder work runs on a worker thread and
  // completes on the main thread (dropped once the state is gone).
  using ProjectCompletion = std::function<void(const std::optional<QString>& error)>;
  using ImportCompletion =
      std::function<void(const std::optional<QString>& importedName, const std::optional<QString>& error)>;
  // The folder that receives new and imported projects.
  QString projectsRootPath() const;
  static std::optional<QString> enclosingProjectFolder(const QString& folder);
  // On the trimmed name: "Enter a project name." and the other name rules.
  static std::optional<QString> projectNameProblem(const QString& name);
  // Stores the chosen folder (or, inside a project, the folder next to that
  // project, with a warning notice); the caller saves. Refused as every
  // operation on the project's files is (projectFilesSettled()), and where
  // the project's file there may not be written (another project of its name).
  std::optional<QString> setRecordingDestination(const QString& folder);
  // Both leave the open project: refused, with the open project kept as it
  // is, when it can't be saved first.
  std::optional<QString> createNewProject(const QString& name);
  std::optional<QString> openProject(const QString& folder);
  // Empties takes, sequences, edit timeline, selection and slate; both
  // players go live keeping their loop switches; the banner goes when it
  // told of the project's own work (NoticesState::closeLeftProjectBanner).
  void resetProjectContent();
  static QList<Clip> relocatedClips(const QList<Clip>& clips, const std::optional<QString>& from, const QString& to);
  void exportProject(const QString& folder, const QString& zipPath, bool includeMedia, ProjectCompletion completion);
  // From a zip, a project folder or a project file into the projects root.
  void importProject(const QString& source, ImportCompletion completion);
  std::optional<QString> renameProject(const QString& folder, const QString& newName);
  void duplicateProject(const QString& folder, ProjectCompletion completion);
  std::optional<QString> trashProject(const QString& folder);
  // Reads the file held to the restored fields' bounds and writes back what
  // they keep; on the calling thread (never the window's: the file is
  // another project's).
  static bool rewriteProjectDatabase(const QString& folder, const std::optional<QString>& movedFrom,
                                     ProjectFileGuard* guard = nullptr);
  static QString uniqueFolder(const QString& name, const QString& parent);
  static std::optional<std::string> relocatedPath(const std::optional<std::string>& path, const QString& from,
                                                  const QString& to);
  static std::int64_t folderSize(const QString& folder);
  // How long a project switch waits for stopped takes still being finished
  // before it refuses.
  void setTakeFinishWait(double seconds) { takeFinishWaitSeconds_ = seconds; }

  // The project browser's rows (AppState::knownProjects()), handed to `done`
  // on the main thread once, with the takes counted from the project files
  // (`counted` true), after every rewrite asked for before: a folder whose
  // file does not read or decode is never shown. Read on a worker of their
  // own, so an Open never waits behind them; dropped, read or not, once
  // `receiver` is gone.
  using ProjectRows = std::vector<ProjectSummary>;
  void loadKnownProjects(QObject* receiver, std::function<void(ProjectRows, bool counted)> done);
  // The counted rows, waited for serving events: for tests and scripted checks.
  ProjectRows knownProjectsNow();
  // Serves events until the reads and rewrites of other projects' files
  // asked for so far are done.
  void waitForProjectFiles();
  // Saves the open project and waits for it (serving events): none once its
  // file is on the disk, else the question's text for a quit that would
  // lose the changes since its last save, naming the reason and its remedy.
  // `saveFirst` false: the saves already asked for are judged (the caller
  // saved just before).
  std::optional<QString> quitProblem(bool saveFirst = true);
  // What mends a failed write: "free some space on the drive" for a full
  // drive or quota, else "make the folder writable".
  static QString remedyFor(const QString& reason);

 private:
  // The one guard of every operation that copies, moves or switches a
  // project's files. Refused while a take records (`whileRecording`, or
  // "Stop recording before <operation>."); a stopped take still being
  // finished is waited for (waitDroppingInput): its file is not whole yet
  // and its record must land in the project it was recorded into. Refused
  // when it is still being finished after the wait.
  std::optional<QString> projectFilesSettled(const QString& operation,
                                             const std::optional<QString>& whileRecording = std::nullopt);
  // The one check that the open project's latest state is on disk, asked
  // by every operation that copies, hands over or leaves it (Export,
  // Duplicate, New, Open, Rename, a new destination; Quit through
  // quitProblem): saves and waits, serving events; a refusal naming its
  // folder, the reason and the remedy when the save did not reach the disk.
  std::optional<QString> savedBeforeLeaving();
  // Why the open project may not be saved into `destination` (its project
  // file there is not one this run may write), none when it may.
  std::optional<QString> destinationRefusal(const QString& destination) const;
  std::optional<QString> unsavedProblem(bool saveFirst);
  void readKnownProjects(std::shared_ptr<std::atomic<bool>> wanted,
                         std::function<void(ProjectRows, bool counted)> done);
  void resetProjectContent(const std::optional<QUuid>& bannerWhenAsked);

  AppState& app_;
  double takeFinishWaitSeconds_ = 10.0;
  // Reads (for Open) and rewrites of project files other than the open
  // one's, in the order they are asked for.
  std::unique_ptr<SerialQueue> otherProjects_;
  // The project list's reads; they wait for the rewrites before them, so
  // this goes first. Last two: drained first.
  std::unique_ptr<SerialQueue> browserReads_;
};

}  // namespace ox
