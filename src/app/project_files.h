#pragma once
// The open project's files: the saves of its project file, its last-session
// copy and the recent-projects list (written on the saver's worker), the one
// project file the open project owns and what became of each save, and the
// start's choice between the last session and the project's own file.
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "library/own_saves.h"
#include "library/project_file_guard.h"

namespace ox {

class AppState;
class ProjectSaver;
struct ProjectSnapshot;

class ProjectFiles : public QObject {
  Q_OBJECT
 public:
  explicit ProjectFiles(AppState& app);
  ~ProjectFiles() override;

  // Why the open project's latest state is not on disk, with what mends it.
  struct SaveProblem {
    QString reason;
    QString remedy;
    // Another content is at the project file: the latest state is in the
    // last session, which the next start keeps as a project of its own.
    bool keptInSession = false;
  };
  // The project's file holds another content than the project's last save
  // (another program wrote it), or a save found another project's file
  // where the project now goes: nothing is written over it until a save
  // finds the project's own content or nothing there, or the operator
  // chooses (open that file, or keep this version as a new project).
  struct Conflict {
    QString projectFile;
    bool ownFile = false;
    std::uint64_t found = 0;  // the content found there
  };
  const std::optional<Conflict>& conflict() const { return conflict_; }
  // What the banner and the status log say of it.
  QString conflictText(const Conflict& conflict) const;
  // The drive refused the newest save's project file (an unwritable folder,
  // a full or read-only drive): it stands until a save lands.
  struct RefusedSave {
    QString projectFile;
    QString error;  // the system's reason
    bool operator==(const RefusedSave&) const = default;
  };
  const std::optional<RefusedSave>& refusedSave() const { return refusedSave_; }
  // What it says, with its remedy.
  static QString refusedSaveText(const RefusedSave& refused);

  // --- saves ---
  void save();
  // `work` on the saves' worker, done before every save asked for from now
  // on is written (nothing when this run writes nothing).
  void beforeLaterSaves(std::function<void()> work);
  bool savesSettled() const;
  void whenSavesSettled(QObject* context, std::function<void(bool settled)> then, double maxSeconds);
  bool waitForSaves(double maxSeconds);
  // Once every save asked for so far has landed or failed: none when the
  // project file holds the project's latest settled state (or this run
  // writes nothing), else why not and its remedy.
  void whenSaved(QObject* context, std::function<void(const std::optional<SaveProblem>&)> then);
  std::optional<SaveProblem> savedProblem();  // waited for (tests)
  const std::optional<QString>& lastSaveError() const { return lastSaveError_; }
  // Runs the end of the run's saves (the state's end).
  void flushAtTheEnd();
  // The worker the saves are written on: what waits for a save to land
  // (a take's running record) listens to it.
  ProjectSaver& saver();

  // --- the file the open project owns ---
  // From the next save on, the open project owns `projectFile`, holding
  // what `basis` says (a project opened, the start's project).
  void own(const QString& projectFile, ProjectFileGuard::Basis basis);
  // The content the open project owns (read once the saves asked for so
  // far are settled): what another place must hold, or nothing, for the
  // project to be saved there.
  ProjectFileGuard::Basis ownedBasis();

  // --- the last session and the start ---
  bool loadLastSession();
  bool isSessionWriteHeld() const { return sessionWriteHeld_; }
  void endSavingHold() { sessionWriteHeld_ = false; }
  void removeLeftoverTemporaryFiles();
  bool savingAllowed() const;
  QString appSessionPath() const;
  static bool usesScratchState();

  // --- the recent-projects list ---
  QStringList recentProjectPaths();
  void whenRecentListRead(QObject* context, std::function<void(bool read)> then);
  void setRecentProjectPaths(const QStringList& paths);
  void rememberCurrentProject();
  void replaceRecentProject(const QString& oldPath, const QString& newPath);
  void startRecentListRead();
  bool readsRecentList() const;
  // `folder` goes first in the list (once it is read).
  void rememberProject(const QString& folder);

 signals:
  void conflictChanged();
  void refusedSaveChanged();

 private:
  void noteWrite(const std::string& path, const std::string& error, bool refusedProjectFile);
  void finishSaveReport();
  void setConflict(std::optional<Conflict> conflict);
  void setRefusedSave(const std::optional<RefusedSave>& refused);
  bool noSaveToJudge() const;
  std::optional<std::uint64_t> latestSettledHash(std::optional<QString>& problem) const;
  std::optional<SaveProblem> savedProblem(bool settled) const;
  std::optional<QString> testSessionPath() const;
  std::optional<QStringList> listRememberingCurrentProject();
  std::string recentListPath() const;
  std::pair<std::string, std::string> recentListWrite(const QStringList& paths) const;
  void recentListRead(const std::vector<std::string>& list, bool cut);
  // The start's choices; see loadLastSession.
  bool startWithoutSession(const std::vector<QString>& folders, const QString& sessionProblem);
  bool startCheckingProjectFile(ProjectSnapshot record, const std::string& sessionBytes);
  void startOnRecord(const ProjectSnapshot& record, const std::optional<QString>& recoverFrom);
  void openFromOwnFile(const QString& folder, ProjectSnapshot record, const std::string& bytes);
  QString startInFreeFolder(const QString& folder, bool keepContent);
  std::optional<QString> keepSessionAside(const char* kind);
  // The copy's folder ("<name> from <source>"), or none with why not (in
  // the operator's words) in `why`; `takes`: where its takes stay when the
  // drive could not link them. `ownSave`: the record is one of this
  // program's saves (the last session), whose files are listed as it saved
  // them; else it came with the folder and keeps only the project's media.
  std::optional<QString> keepSessionAsProject(const QString& folder, ProjectSnapshot record, QString& why,
                                              QString* takes = nullptr,
                                              const QString& source = QStringLiteral("the last session"),
                                              bool ownSave = true);
  void keepWritesOfAnotherProgram();
  // The one rule of a leftover temporary file of `projectFile` that holds
  // another program's version: what this program's own save took out
  // (OwnSaves, as noted before the start), and a version of its own.
  bool holdsAnotherProgramsWrite(const std::filesystem::path& leftover, const std::filesystem::path& projectFile) const;
  std::string ownSavesNotePath() const;
  bool sessionCanBeWritten() const;

  AppState& app_;
  std::optional<QStringList> recentPaths_;  // read once, then the run's list
  bool sessionWriteHeld_ = false;
  bool saveFailing_ = false;
  // The first failed write of this save: its file and the system's reason.
  std::optional<std::pair<QString, QString>> failedWrite_;
  std::optional<QString> lastSaveError_;
  bool sessionWritten_ = true;        // the newest save's session copy was written
  bool recentListCut_ = false;        // the file held more entries than were read
  bool recentListReadStarted_ = false;
  std::vector<std::string> rememberAfterRead_;  // projects saved before the list was read
  // The project file the newest landed save wrote, and its settled content's hash.
  std::optional<std::pair<std::string, std::uint64_t>> landedContent_;
  // Why the newest save's project file was not written, since the last that landed.
  std::optional<SaveProblem> projectFileFailure_;
  std::optional<Conflict> conflict_;
  std::optional<RefusedSave> refusedSave_;
  std::optional<RefusedSave> refusedThisSave_;  // the report being read
  // What the last run noted of its saves, read before this run saves (the
  // saver's worker reads it: it outlives the saver).
  std::optional<OwnSaves::Note> startNote_;
  std::unique_ptr<ProjectSaver> saver_;
};

}  // namespace ox
