// The open project's files: saves, the file the project owns, the last
// session, the recent-projects list and the start's choices.
#include "app/project_files.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <filesystem>
#include <utility>

#include "app/app_state.h"
#include "app/notices_state.h"
#include "app/project_operations.h"
#include "app/project_saver.h"
#include "app/project_state.h"
#include "app/recording_control.h"
#include "app/when_done.h"
#include "base/main_thread.h"
#include "base/print.h"
#include "base/quoted_text.h"
#include "library/damaged_session.h"
#include "library/path_relocation.h"
#include "library/project_folders.h"
#include "library/project_store.h"
#include "library/restored_fields.h"
#include "library/restored_names.h"
#include "model/json.h"
#include "model/project_snapshot.h"
#include "playback/timecode.h"

namespace ox {

namespace fs = std::filesystem;

namespace {

std::string toStd(const QString& s) { return s.toStdString(); }
QString fromStd(const std::string& s) { return QString::fromStdString(s); }

QString sentence(QString text) {
  if (!text.isEmpty()) text[0] = text[0].toUpper();
  return text;
}

std::string projectFileIn(const QString& folder) { return toStd(folder) + "/" + ProjectStore::kProjectFileName; }

std::vector<std::string> toStdList(const QStringList& paths) {
  std::vector<std::string> list;
  for (const auto& p : paths) list.push_back(toStd(p));
  return list;
}

QStringList fromStdList(const std::vector<std::string>& list) {
  QStringList paths;
  for (const auto& p : list) paths << fromStd(p);
  return paths;
}

// Whether `file` holds the session's project as it is: every take and
// sequence of it, and every other field the same (where the project is
// aside). Then keeping the session's copy aside would keep nothing more.
bool holdsAllOf(const ProjectSnapshot& file, const ProjectSnapshot& session) {
  const auto within = [](const auto& part, const auto& whole) {
    return std::all_of(part.begin(), part.end(),
                       [&](const auto& x) { return std::find(whole.begin(), whole.end(), x) != whole.end(); });
  };
  if (!within(session.clips, file.clips) ||
      !within(session.sequencesOrFallback(), file.sequencesOrFallback()))
    return false;
  ProjectSnapshot a = file.settled();
  ProjectSnapshot b = session.settled();
  for (ProjectSnapshot* s : {&a, &b}) {
    s->clips.clear();
    s->sequences.reset();
    s->projectName.clear();
    s->recordingDestinationPath.clear();
    s->slateComment = s->slateCommentOrFallback();
  }
  const auto ea = encodeJSON(a);
  const auto eb = encodeJSON(b);
  return ea && eb && ea.value() == eb.value();
}

// What the operator reads of a file that did not read; the parser's own
// words go to the log.
QString plainReadProblem(bool hadBytes, bool refused, const std::string& error) {
  if (hadBytes) return QStringLiteral("its content is damaged");
  if (refused) return fromStd(error);
  return "it can't be read: " + fromStd(error);
}

// The one rule of what mends a failed save, by the system's reason: room
// for a full drive or quota, rights for a refused folder, a writable mount
// for a read-only drive, else the drive itself.
QString remedyForWrite(const std::string& reason) {
  const auto says = [&](int error) { return reason.find(std::strerror(error)) != std::string::npos; };
  if (says(ENOSPC) || says(EDQUOT)) return QStringLiteral("free some space on the drive");
  if (says(EROFS)) return QStringLiteral("mount the drive so it can be written, or choose another recording destination");
  if (says(EACCES) || says(EPERM)) return QStringLiteral("make the folder writable");
  return QStringLiteral("check the drive");
}
QString remedyForWrite(const QString& reason) { return remedyForWrite(reason.toStdString()); }

// A write that failed: why and what mends it first, then what holds
// meanwhile, the file last. A status row shows two lines of it; a long path
// first would fill them.
QString failedWriteText(const QString& file, const QString& reason) {
  return reason + "; " + remedyForWrite(reason) +
         ", then change anything to save again. Your changes are kept while Oxbrill runs. Couldn't save " + file + ".";
}

// The only way to keep the changes in a project of their own now: taking
// the file's version drops them.
const QString kConflictRemedy = QStringLiteral(
    "choose “Keep My Version” in the Project room, which keeps your version as a new project with its takes");

// A project file as the start finds it.
struct OwnFile {
  bool exists = false;
  std::string bytes;
  std::optional<ProjectSnapshot> record;
  std::vector<std::string> cleaned;
  QString why;  // in plain words, when there is no record
};

OwnFile readOwnFile(const QString& folder) {
  OwnFile own;
  const std::string file = projectFileIn(folder);
  std::error_code ec;
  own.exists = fs::exists(fs::symlink_status(file, ec));
  if (!own.exists) return own;
  std::string error;
  bool refused = false;
  auto bytes = ProjectStore::readWholeFile(file, &error, &refused);
  if (bytes) {
    auto decoded = RestoredFields::decode<ProjectSnapshot>(*bytes, frameCountFromTimecode, own.cleaned);
    if (decoded) {
      own.record = std::move(decoded).value();
      own.bytes = std::move(*bytes);
      return own;
    }
    error = decoded.error();
  }
  printLine("[SESSION] couldn't read " + file + ": " + error);
  own.why = plainReadProblem(bytes.has_value(), refused, error);
  return own;
}

}  // namespace

ProjectFiles::ProjectFiles(AppState& app) : QObject(nullptr), app_(app) {}

ProjectFiles::~ProjectFiles() = default;

bool ProjectFiles::usesScratchState() {
  return AppState::isUnderTest() || qEnvironmentVariableIsSet("OXBRILL_TEST_SESSION");
}

std::optional<QString> ProjectFiles::testSessionPath() const {
  if (!qEnvironmentVariableIsSet("OXBRILL_TEST_SESSION")) return std::nullopt;
  return QFileInfo(qEnvironmentVariable("OXBRILL_TEST_SESSION")).absoluteFilePath();
}

std::string ProjectFiles::recentListPath() const {
  return toStd(QFileInfo(appSessionPath()).dir().filePath(ProjectStore::kRecentProjectsFileName));
}

QString ProjectFiles::appSessionPath() const {
  const QString folder = app_.environment().sessionFolder.isEmpty()
                             ? fromStd(ProjectStore::appSupportFolder().string())
                             : app_.environment().sessionFolder;
  return folder + "/" + ProjectStore::kLastSessionFileName;
}

bool ProjectFiles::savingAllowed() const {
  if (qEnvironmentVariableIsSet("OXBRILL_TEST_SESSION")) return false;
  return !AppState::isUnderTest() || !app_.environment().sessionFolder.isEmpty();
}

// --- saves ---------------------------------------------------------------------

ProjectSaver& ProjectFiles::saver() {
  if (!saver_) {
    ProjectSaver::Writer write = app_.environment().projectFileWriter;
    if (!write) write = ProjectFileGuard::atomicWriter();
    saver_ = std::make_unique<ProjectSaver>(this, write, [this](const std::vector<ProjectSaver::Failure>& failures) {
      sessionWritten_ = true;
      for (const auto& f : failures) {
        if (f.path == toStd(appSessionPath())) sessionWritten_ = false;
        if (f.refused) {
          setConflict(Conflict{fromStd(ProjectStore::standardizedPath(f.path)), f.ownFile, f.refused->found.value_or(0)});
          continue;
        }
        noteWrite(f.path, f.error, QFileInfo(fromStd(f.path)).fileName() == QLatin1String(ProjectStore::kProjectFileName));
      }
      finishSaveReport();
    });
    saver_->onLanded([this](const ProjectSaver::LandedSave& landed) {
      landedContent_ = std::make_pair(ProjectStore::standardizedPath(landed.projectFile), landed.settledHash);
      projectFileFailure_.reset();
      setConflict(std::nullopt);
      setRefusedSave(std::nullopt);
      // Its report came first: every file of this save was written.
      if (saveFailing_ && !lastSaveError_) {
        saveFailing_ = false;
        printLine("[SESSION] saved " + landed.projectFolder + " again");
        app_.notices().withdraw(NoticesState::About::save);
      }
    });
  }
  return *saver_;
}

void ProjectFiles::save() {
  if (!savingAllowed()) return;
  // The record is taken here; encoding and the writes (each with its fsync)
  // happen on the saver's worker, often on the drive that is recording.
  ProjectSaver::Job job;
  job.snapshot = app_.makeSnapshot();
  job.projectFolder = toStd(app_.projectFolderPath());
  job.projectFile = job.projectFolder + "/" + ProjectStore::kProjectFileName;
  // A last session that could be neither read nor kept aside is not written over.
  if (!sessionWriteHeld_) job.sessionFile = toStd(appSessionPath());
  job.noteFile = ownSavesNotePath();
  if (!recentPaths_ && readsRecentList()) {
    // The list is still being read: this project goes first once it is in.
    startRecentListRead();
    const std::string path = ProjectStore::standardizedPath(job.projectFolder);
    if (rememberAfterRead_.empty() || rememberAfterRead_.back() != path) rememberAfterRead_.push_back(path);
  } else if (auto recent = listRememberingCurrentProject()) {
    recentPaths_ = *recent;
    recentListCut_ = false;
    job.recent = recentListWrite(*recent);
  }
  saver().enqueue(std::move(job));
}

void ProjectFiles::beforeLaterSaves(std::function<void()> work) {
  if (!savingAllowed()) return;
  ProjectSaver::Job job;
  job.first = std::move(work);
  saver().enqueue(std::move(job));
}

void ProjectFiles::own(const QString& projectFile, ProjectFileGuard::Basis basis) {
  if (!savingAllowed()) return;
  saver().own(toStd(projectFile), basis);
}

ProjectFileGuard::Basis ProjectFiles::ownedBasis() { return saver().owned().basis; }

void ProjectFiles::noteWrite(const std::string& path, const std::string& error, bool projectFile) {
  if (projectFile) {
    projectFileFailure_ = SaveProblem{fromStd(error), remedyForWrite(error), false};
    refusedThisSave_ = RefusedSave{fromStd(path), fromStd(error)};
  }
  printLine("[SESSION] couldn't save " + path + ": " + error);
  if (!failedWrite_) failedWrite_ = std::make_pair(fromStd(path), fromStd(error));
}

void ProjectFiles::finishSaveReport() {
  const bool failed = failedWrite_.has_value();
  // A project file the drive refused stands as a condition until a save
  // lands (saver()); a report without the project file (the recent list
  // alone) says nothing of it.
  if (auto refused = std::exchange(refusedThisSave_, std::nullopt)) setRefusedSave(refused);
  // Another file failing (the last session, the recent list) is one banner
  // per run of failed saves, not one per save; it goes once a save lands whole.
  if (failed && !saveFailing_ && !refusedSave_)
    app_.notices().postNotice(failedWriteText(failedWrite_->first, failedWrite_->second),
                              NoticesState::Notice::Level::warning,
                              NoticesState::About::save);
  if (failed) saveFailing_ = true;
  lastSaveError_.reset();
  if (failed) lastSaveError_ = "Couldn't save " + failedWrite_->first + ": " + failedWrite_->second;
  failedWrite_.reset();
  // The project file failed but the last session was written: the next
  // start keeps the changes from it.
  if (projectFileFailure_ && !conflict_) projectFileFailure_->keptInSession = sessionWritten_;
  if (conflict_) {
    // Another content at the file: the work is in the last session while that was written.
    projectFileFailure_ = SaveProblem{
        conflict_->ownFile ? QStringLiteral("another program changed its project file since Oxbrill saved it")
                           : QStringLiteral("a project file Oxbrill didn't write is already there"),
        kConflictRemedy, sessionWritten_};
    if (!lastSaveError_) lastSaveError_ = "Couldn't save " + conflict_->projectFile + ": " + projectFileFailure_->reason;
  }
}

void ProjectFiles::setConflict(std::optional<Conflict> conflict) {
  const bool same = conflict_.has_value() == conflict.has_value() &&
                    (!conflict || (conflict_->projectFile == conflict->projectFile && conflict_->found == conflict->found &&
                                   conflict_->ownFile == conflict->ownFile));
  if (same) return;
  conflict_ = std::move(conflict);
  if (conflict_) {
    printLine("[SESSION] " + toStd(conflict_->projectFile) +
              (conflict_->ownFile ? " was changed by another program; the project is no longer saved over it"
                                  : " is another project's file; the project is not saved over it"));
    app_.notices().logNotice(conflictText(*conflict_), NoticesState::Notice::Level::warning);
  }
  emit conflictChanged();
}

void ProjectFiles::setRefusedSave(const std::optional<RefusedSave>& refused) {
  if (refusedSave_ == refused) return;
  const bool begins = !refusedSave_ && refused;
  refusedSave_ = refused;
  // The status log keeps when it began; it goes from there once a save lands.
  if (begins)
    app_.notices().logNotice(refusedSaveText(*refused), NoticesState::Notice::Level::warning,
                             NoticesState::About::save);
  emit refusedSaveChanged();
}

QString ProjectFiles::refusedSaveText(const RefusedSave& refused) {
  return failedWriteText(refused.projectFile, refused.error);
}

QString ProjectFiles::conflictText(const Conflict& conflict) const {
  // What happened and the ways out first, a path last: a status row shows two lines.
  const QString name = quoted(QFileInfo(QFileInfo(conflict.projectFile).path()).fileName());
  if (conflict.ownFile)
    return "Another program changed the project file of " + name +
           " since Oxbrill saved it, so Oxbrill doesn't save over it; “Keep My Version” saves your changes as a new "
           "project with its takes; “Open File on Disk” takes the file's version instead. Your changes are kept in "
           "Oxbrill's last session.";
  return "A project file Oxbrill didn't write is already there, so Oxbrill doesn't save over it; “Keep My Version” "
         "saves your changes as a new project with its takes; “Open File on Disk” opens the project that is there "
         "instead. Your changes are kept in Oxbrill's last session. It is at " + conflict.projectFile + ".";
}

bool ProjectFiles::savesSettled() const {
  // A recent list still being read has a write of its own to come.
  return (!saver_ || saver_->idle()) && (!recentListReadStarted_ || recentPaths_.has_value());
}

bool ProjectFiles::waitForSaves(double maxSeconds) {
  return serveEventsUntil([this] { return savesSettled(); }, maxSeconds);
}

void ProjectFiles::whenSavesSettled(QObject* context, std::function<void(bool settled)> then, double maxSeconds) {
  whenDone(context, [this] { return savesSettled(); }, maxSeconds, std::move(then));
}

void ProjectFiles::flushAtTheEnd() {
  if (!saver_) return;
  // The run's end: what is left to write is waited for.
  const EndOfRunScope ending;
  saver_->flush();
}

bool ProjectFiles::noSaveToJudge() const { return !savingAllowed() || app_.isSwitchingProject() || !saver_; }

std::optional<std::uint64_t> ProjectFiles::latestSettledHash(std::optional<QString>& problem) const {
  // The project's own content now, against what the newest landed save put
  // in its file: no count of jobs can say that (a job may have no project
  // file, or be merged into another). What moves on its own is left out.
  const auto encoded = encodeJSON(app_.makeSnapshot().settled());
  if (!encoded) {
    problem = fromStd("the project can't be encoded: " + encoded.error());
    return std::nullopt;
  }
  return ProjectFileGuard::contentHash(encoded.value());
}

std::optional<ProjectFiles::SaveProblem> ProjectFiles::savedProblem(bool settled) const {
  // Judged once the saves settled, against the content as it is then: an
  // edit that came meanwhile (a take's times filled in) saved it anew.
  std::optional<QString> problem;
  const auto latest = latestSettledHash(problem);
  if (!latest) return SaveProblem{*problem, remedyForWrite(*problem)};
  const std::string file = ProjectStore::standardizedPath(toStd(app_.projectFolderPath()) + "/" +
                                                          ProjectStore::kProjectFileName);
  // Another content at the file: whatever landed before is not there now.
  if (conflict_ && projectFileFailure_) return projectFileFailure_;
  if (landedContent_ == std::make_pair(file, *latest)) return std::nullopt;
  if (projectFileFailure_) return projectFileFailure_;
  if (!settled)
    return SaveProblem{"the save is still being written after " + QString::number(int(AppState::kSaveWaitSeconds)) +
                           " seconds",
                       QStringLiteral("wait until the drive answers")};
  return SaveProblem{QStringLiteral("the file didn't reach the disk"), remedyForWrite(std::string())};
}

std::optional<ProjectFiles::SaveProblem> ProjectFiles::savedProblem() {
  if (noSaveToJudge()) return std::nullopt;
  const bool settled = serveEventsUntil([this] { return saver_->idle(); }, AppState::kSaveWaitSeconds);
  return savedProblem(settled);
}

void ProjectFiles::whenSaved(QObject* context, std::function<void(const std::optional<SaveProblem>&)> then) {
  if (noSaveToJudge()) return then(std::nullopt);
  // Every save asked for has landed or failed: one that landed the latest
  // content may still have others behind it, and what leaves the folder
  // (a rename, a switch) must not have a write land there after it.
  whenDone(context, [this] { return saver_->idle(); }, AppState::kSaveWaitSeconds,
           [this, then = std::move(then)](bool settled) { then(savedProblem(settled)); });
}

void ProjectFiles::removeLeftoverTemporaryFiles() {
  // Saves that were killed midway leave their temporary files; nothing in
  // this run is saving while a project loads. Removed on the saver's worker,
  // before any save asked for later.
  if (!savingAllowed()) return;
  ProjectSaver::Job job;
  job.clearLeftoversIn = {toStd(app_.projectFolderPath()), fs::path(toStd(appSessionPath())).parent_path().string()};
  // Another program's version a killed save took out stays (a start on the
  // project keeps it as a project of its own).
  job.spareLeftover = [this, file = fs::path(projectFileIn(app_.projectFolderPath()))](const fs::path& leftover) {
    return holdsAnotherProgramsWrite(leftover, file);
  };
  saver().enqueue(std::move(job));
}

std::string ProjectFiles::ownSavesNotePath() const {
  return toStd(QFileInfo(appSessionPath()).dir().filePath(OwnSaves::kFileName));
}

bool ProjectFiles::holdsAnotherProgramsWrite(const fs::path& leftover, const fs::path& projectFile) const {
  // Read before this run saved, so never changed after: the saver's worker reads it too.
  return ProjectStore::isTemporaryFileOf(leftover.filename().string(), projectFile) &&
         OwnSaves::tookOutAnotherWrite(startNote_, leftover, projectFile) &&
         ProjectStore::holdsAnotherVersion(leftover, projectFile, toStd(appSessionPath()));
}

// --- the last session and the start ---------------------------------------------

bool ProjectFiles::loadLastSession() {
  // The start, before the event loop runs, reads and writes what it must
  // (the program's own start holds the same scope around it).
  std::optional<EndOfRunScope> theStart;
  if (QThread::currentThread()->loopLevel() == 0) theStart.emplace();
  const auto testSession = testSessionPath();
  // What the last run's saves may have left, before this run notes its own.
  if (!testSession && savingAllowed()) startNote_ = OwnSaves::read(ownSavesNotePath());
  const QString path = testSession.value_or(appSessionPath());
  std::string error;
  bool refused = false;
  const auto bytes = ProjectStore::readWholeFile(toStd(path), &error, &refused);
  std::error_code ec;
  const bool exists = fs::exists(fs::symlink_status(toStd(path), ec));
  std::optional<std::string> problem;
  if (!bytes && (refused || exists)) problem = error;
  std::vector<std::string> cleaned;
  std::optional<ProjectSnapshot> record;
  if (bytes) {
    auto decoded = RestoredFields::decode<ProjectSnapshot>(*bytes, frameCountFromTimecode, cleaned);
    if (decoded)
      record = std::move(decoded).value();
    else
      problem = decoded.error();
  }
  if (problem) printLine("[SESSION] couldn't read " + toStd(path) + ": " + *problem);
  // A test session is never written: nothing can go over anything.
  if (testSession && !record) return false;
  if (!record) {
    // The project the damaged session names, else the most recent one,
    // then the one the start is on.
    std::vector<QString> folders;
    if (problem && bytes) {
      if (auto place = DamagedSession::namedPlace(*bytes)) {
        ProjectStore::repairSessionPaths(place->projectName, place->destination, toStd(app_.project().projectName()),
                                         toStd(app_.project().recordingDestinationPath()));
        folders.push_back(
            QDir::cleanPath(fromStd(ProjectStore::expandTilde(place->destination)) + "/" + fromStd(place->projectName)));
      }
    }
    if (problem && readsRecentList()) {
      if (auto listBytes = ProjectStore::readWholeFile(recentListPath())) {
        const auto recent = ProjectStore::decodeRecentList(*listBytes);
        if (!recent.empty()) folders.push_back(QDir::cleanPath(fromStd(recent.front())));
      }
    }
    folders.push_back(app_.projectFolderPath());
    return startWithoutSession(folders, problem ? plainReadProblem(bytes.has_value(), refused, *problem) : QString());
  }
  // The session places the project folder: it must stay one folder inside
  // an absolute destination.
  if (auto repaired = ProjectStore::repairSessionPaths(record->projectName, record->recordingDestinationPath,
                                                       "Untitled Project",
                                                       toStd(ProjectState::defaultRecordingDestination())))
    printLine("[SESSION] " + toStd(path) + ": " + *repaired);
  if (!cleaned.empty())
    printLine("[SESSION] " + toStd(path) + ": " + RestoredNames::kCleanedLogText + RestoredNames::listForLog(cleaned));
  if (!testSession && savingAllowed()) return startCheckingProjectFile(std::move(*record), *bytes);
  startOnRecord(*record, std::nullopt);
  return true;
}

void ProjectFiles::startOnRecord(const ProjectSnapshot& record, const std::optional<QString>& recoverFrom) {
  // Half applied, the record would be saved as the restored project's own.
  app_.beginProjectSwitch();
  app_.apply(record);
  app_.endProjectSwitch();
  keepWritesOfAnotherProgram();
  removeLeftoverTemporaryFiles();
  app_.recording().recoverCutOffTakes(recoverFrom);
  app_.backfillClipTimes({});
}

bool ProjectFiles::sessionCanBeWritten() const {
  // As a save writes it: into its folder, made when missing.
  QFileInfo folder(QFileInfo(appSessionPath()).path());
  while (!folder.exists() && !folder.isRoot()) folder = QFileInfo(folder.path());
  return ProjectStore::isWritableFolder(toStd(folder.absoluteFilePath()));
}

std::optional<QString> ProjectFiles::keepSessionAsProject(const QString& folder, ProjectSnapshot record,
                                                         QString& why, QString* takes, const QString& source,
                                                         bool ownSave) {
  QString error;
  const auto copy = ProjectFolders::claimUniqueFolder(QFileInfo(folder).fileName() + " from " + source,
                                                      QFileInfo(folder).path(), &error);
  if (!copy) {
    printLine("[SESSION] couldn't make a folder for the copy from " + toStd(source) + ": " + toStd(error));
    why = ProjectFolders::failureOnDrive(QFileInfo(folder).path(), error);
    return std::nullopt;
  }
  // A project of its own: its takes and overlay media are its own files, so
  // the original's rename, export or Trash leaves them be. Of a version
  // that came with the folder, only what is in the project's folder (or a
  // take of another project) is; the program's own save keeps what it
  // listed (a take left at the project's earlier place, an imported file).
  const QStringList dropped = ownSave ? QStringList() : PathRelocation::keepOnlyProjectMedia(record, folder);
  if (!dropped.isEmpty())
    printLine("[SESSION] the copy from " + toStd(source) + " names " + std::to_string(dropped.size()) +
              " files outside " + toStd(folder) + "; it lists none of them");
  QStringList referred;
  std::optional<QString> failed = PathRelocation::giveOwnMedia(record, folder, *copy, &referred);
  if (takes) *takes = PathRelocation::referredText(referred, folder);
  record.projectName = toStd(QFileInfo(*copy).fileName());
  record.recordingDestinationPath = toStd(QFileInfo(*copy).path());
  const auto encoded = encodeJSON(record);
  const std::string file = projectFileIn(*copy);
  if (!failed && !encoded) failed = fromStd(encoded.error());
  if (!failed) {
    if (auto writeError = ProjectFileGuard::writeOver(file, encoded.value(), ProjectFileGuard::nothingThere(),
                                                      ProjectFileGuard::atomicWriter()))
      failed = fromStd(*writeError);
  }
  if (failed) {
    printLine("[SESSION] couldn't keep the copy from " + toStd(source) + " in " + toStd(*copy) + ": " + toStd(*failed));
    why = ProjectFolders::failureOnDrive(*copy, *failed);
    ProjectFolders::removeFolder(*copy);
    return std::nullopt;
  }
  ProjectStore::createProjectFolderStructure(toStd(*copy));
  // In the project list as every project the program makes.
  rememberProject(*copy);
  printLine("[SESSION] kept the copy of the project from " + toStd(source) + " as " + toStd(*copy));
  return copy;
}

void ProjectFiles::keepWritesOfAnotherProgram() {
  // A save killed between the exchange that took the project file out and
  // the swap back left at its temporary name what another program had
  // written there. Only the name the last run noted before its exchange can
  // hold that: any other leftover (a save of this program cut off before
  // its exchange, or a file that came with the folder) goes with the other
  // leftovers unread as a version, as does one holding a save of ours or no
  // whole document. That version is kept as a project beside this one (by
  // name where it doesn't read as one), never removed unread.
  if (!savingAllowed()) return;
  const QString folder = app_.projectFolderPath();
  const auto leftovers = ProjectStore::leftoverTemporaryFilesOf(projectFileIn(folder));
  if (leftovers.empty()) return;
  const QString name = quoted(QFileInfo(folder).fileName());
  for (const auto& leftover : leftovers) {
    if (!holdsAnotherProgramsWrite(leftover, projectFileIn(folder))) continue;
    std::optional<ProjectSnapshot> record;
    if (const auto bytes = ProjectStore::readWholeFile(leftover)) {
      std::vector<std::string> cleaned;
      if (auto decoded = RestoredFields::decode<ProjectSnapshot>(*bytes, frameCountFromTimecode, cleaned))
        record = std::move(decoded).value();
    }
    printLine("[SESSION] " + leftover.string() + " holds a version of the project file another program wrote");
    QString why, takes;
    if (record) {
      if (auto copy = keepSessionAsProject(folder, std::move(*record), why, &takes, QStringLiteral("another program"), false)) {
        ::unlink(leftover.c_str());
        app_.notices().postNotice("Another program wrote the project file of " + name +
                                      " while Oxbrill was saving it, and Oxbrill was stopped before it could put "
                                      "that version back. It is kept as the project " +
                                      quoted(QFileInfo(*copy).fileName()) + " in " + QFileInfo(*copy).path() +
                                      (takes.isEmpty() ? QString() : "; " + takes) + ".",
                                  NoticesState::Notice::Level::warning);
        continue;
      }
    }
    // Not to be made a project (it doesn't read, or the drive takes no new
    // folder): kept by name, where no sweep of leftovers takes it.
    const auto kept =
        DamagedSession::keepAside(fromStd(leftover.string()), QDateTime::currentDateTime(), "from-another-program", false);
    printLine("[SESSION] kept " + leftover.string() + " as " + toStd(kept.path.value_or(QString())) +
              toStd(kept.error ? ": " + *kept.error : QString()));
    app_.notices().postNotice("Another program wrote the project file of " + name +
                                  " while Oxbrill was saving it, and Oxbrill was stopped before it could put that "
                                  "version back. " +
                                  (kept.path ? "It is kept as " + *kept.path + (why.isEmpty() ? "." : " (" + why + ").")
                                             : "It is left as " + fromStd(leftover.string()) + "."),
                              NoticesState::Notice::Level::warning);
  }
}

std::optional<QString> ProjectFiles::keepSessionAside(const char* kind) {
  // Renamed, not copied: the next save's new session cannot go over it.
  auto kept = DamagedSession::keepAside(appSessionPath(), QDateTime::currentDateTime(), kind);
  if (kept.path) {
    printLine(std::string("[SESSION] kept the ") + (std::string(kind) == "damaged" ? "unreadable " : "") +
              "last session as " + toStd(*kept.path));
    return kept.path;
  }
  printLine("[SESSION] couldn't keep the last session aside: " + toStd(kept.error.value_or(QString())));
  sessionWriteHeld_ = true;
  return std::nullopt;
}

void ProjectFiles::openFromOwnFile(const QString& folder, ProjectSnapshot record, const std::string& bytes) {
  // Its takes and overlay media follow the folder, wherever it was saved.
  const QString savedIn = PathRelocation::savedInFolder(record);
  record.clips = PathRelocation::relocatedClips(std::move(record.clips), savedIn, folder);
  record.input1MixSettings.mediaPath = PathRelocation::relocatedPath(record.input1MixSettings.mediaPath, savedIn, folder);
  record.input2MixSettings.mediaPath = PathRelocation::relocatedPath(record.input2MixSettings.mediaPath, savedIn, folder);
  record.projectName = toStd(QFileInfo(folder).fileName());
  record.recordingDestinationPath = toStd(QFileInfo(folder).path());
  printLine("[SESSION] started on " + toStd(folder) + " from its project file");
  own(fromStd(projectFileIn(folder)), ProjectFileGuard::holding(bytes));
  startOnRecord(record, savedIn);
}

QString ProjectFiles::startInFreeFolder(const QString& folder, bool keepContent) {
  const QString fresh = ProjectFolders::uniqueFolder(QFileInfo(folder).fileName(), QFileInfo(folder).path());
  app_.beginProjectSwitch();
  if (!keepContent) app_.projects().resetProjectContent();
  app_.project().setRecordingDestinationPath(QFileInfo(fresh).path());
  app_.project().setProjectName(QFileInfo(fresh).fileName());
  app_.endProjectSwitch();
  own(fromStd(projectFileIn(fresh)), ProjectFileGuard::nothingThere());
  printLine("[SESSION] started a new project in " + toStd(fresh));
  return fresh;
}

bool ProjectFiles::startCheckingProjectFile(ProjectSnapshot record, const std::string& sessionBytes) {
  const QString folder = QDir::cleanPath(fromStd(ProjectStore::expandTilde(record.recordingDestinationPath)) + "/" +
                                         fromStd(record.projectName));
  const QString name = QFileInfo(folder).fileName();
  const std::string file = projectFileIn(folder);
  OwnFile own = readOwnFile(folder);
  // Nothing there, or the file the last run saved: the session is that project.
  if (!own.exists || (own.record && own.bytes == sessionBytes)) {
    this->own(fromStd(file), own.exists ? ProjectFileGuard::holding(own.bytes) : ProjectFileGuard::nothingThere());
    saver().sessionHolds(ProjectFileGuard::holding(sessionBytes));
    startOnRecord(record, std::nullopt);
    return true;
  }
  // Both are saves of the last run, one cut off before it wrote the other
  // (a kill, a drive that refused one): the newer is the project, and
  // nothing happened that the operator must be told of.
  if (const auto fileNewer = OwnSaves::fileIsNewer(startNote_, file, own.bytes, sessionBytes);
      fileNewer && own.record) {
    printLine("[SESSION] " + file + " and the last session hold two of the last run's own saves; starting on the " +
              (*fileNewer ? "file's" : "session's") + ", the newer");
    if (*fileNewer) {
      saver().sessionHolds(ProjectFileGuard::holding(sessionBytes));
      openFromOwnFile(folder, std::move(*own.record), own.bytes);
    } else {
      this->own(fromStd(file), ProjectFileGuard::holding(own.bytes));
      saver().sessionHolds(ProjectFileGuard::holding(sessionBytes));
      startOnRecord(record, std::nullopt);
    }
    return true;
  }
  if (own.record) {
    // Changed while the program was closed (a restored backup, a copy from
    // another machine): the file's own content wins, the session's is kept.
    printLine("[SESSION] " + file + " differs from the last session's copy; starting on it from its own file");
    // The session's copy becomes a project of its own beside it, in the
    // project list with every take it lists; else it is kept by name. A file
    // that already holds all of it needs no copy beside it, and nor does a
    // session this start can't write: the last run couldn't either, so its
    // saves are in the project file and the session is older.
    const bool sessionStale = !sessionCanBeWritten();
    const bool nothingToKeep = sessionStale || holdsAllOf(*own.record, record);
    std::optional<QString> kept;
    if (sessionStale) {
      printLine("[SESSION] the last session can't be written (" + toStd(QFileInfo(appSessionPath()).path()) +
                "), so it is older than " + file + "; no copy kept");
    } else if (nothingToKeep) {
      printLine("[SESSION] " + file + " holds every take and note of the last session's copy; no copy kept");
    } else {
      QString why, takes;
      if (auto copy = keepSessionAsProject(folder, record, why, &takes)) {
        kept = "the project " + quoted(QFileInfo(*copy).fileName()) + " in " + QFileInfo(*copy).path() +
               (takes.isEmpty() ? QString() : "; " + takes);
      } else {
        // Kept aside under a name nothing opens, the operator's version
        // would be out of reach: it stays open instead, owning the file as
        // the last run saved it, so the first save finds the other content
        // and the conflict stands with both ways out.
        printLine("[SESSION] " + file + " differs from the last session's copy, which couldn't be kept beside it; "
                  "starting on the last session");
        this->own(fromStd(file), ProjectFileGuard::holding(sessionBytes));
        startOnRecord(record, std::nullopt);
        app_.notices().postNotice("The project file of " + quoted(name) +
                                      " changed since Oxbrill last saved it, and your version couldn't be kept as a "
                                      "project beside it (" + why + "; " + remedyForWrite(toStd(why)) +
                                      "). Your version stays open and Oxbrill doesn't save over that file; choose "
                                      "“Keep My Version” or “Open File on Disk” in the banner.",
                                  NoticesState::Notice::Level::warning);
        return true;
      }
    }
    if (!own.cleaned.empty())
      printLine("[SESSION] " + file + ": " + RestoredNames::kCleanedLogText + RestoredNames::listForLog(own.cleaned));
    const std::string bytes = own.bytes;
    // The session's copy, dealt with now, is older than the file.
    saver().sessionHolds(ProjectFileGuard::holding(sessionBytes));
    openFromOwnFile(folder, std::move(*own.record), bytes);
    if (sessionStale) return true;
    if (nothingToKeep) {
      app_.notices().postNotice("The project file of " + quoted(name) +
                                    " differs from the copy in Oxbrill's last session, so the project was opened from "
                                    "that file. It holds every take and note of that copy.",
                                NoticesState::Notice::Level::info);
      return true;
    }
    app_.notices().postNotice("The project file of " + quoted(name) +
                                  " changed since Oxbrill last saved it, so the project was opened from that file. " +
                                  (kept ? "The copy Oxbrill had is kept as " + *kept + "."
                                        : QStringLiteral("The copy Oxbrill had couldn't be kept under another name, "
                                                         "so it is left as it is until you open or create a project.")),
                              NoticesState::Notice::Level::warning);
    return true;
  }
  // A file that does not read is kept under another name; the session's
  // copy of the project takes its place.
  const auto keptFile = DamagedSession::keepAside(fromStd(file), QDateTime::currentDateTime(), "damaged", false);
  if (keptFile.path) {
    this->own(fromStd(file), ProjectFileGuard::nothingThere());
    startOnRecord(record, std::nullopt);
    printLine("[SESSION] kept the unreadable " + file + " as " + toStd(*keptFile.path));
    app_.notices().postNotice("The project file of " + quoted(name) + " couldn't be read (" + own.why +
                                  "), so the project was restored from Oxbrill's last session. The unreadable file is "
                                  "kept as " + *keptFile.path + ".",
                              NoticesState::Notice::Level::warning);
    return true;
  }
  printLine("[SESSION] couldn't keep " + file + " aside: " + toStd(keptFile.error.value_or(QString())));
  startOnRecord(record, std::nullopt);
  const QString fresh = startInFreeFolder(folder, true);
  app_.notices().postNotice("The project file of " + quoted(name) + " couldn't be read (" + own.why +
                                ") nor kept under another name, so the project restored from Oxbrill's last session "
                                "goes on as " + quoted(QFileInfo(fresh).fileName()) + " in " +
                                QFileInfo(fresh).path() + "; the unreadable file is left as it is.",
                            NoticesState::Notice::Level::warning);
  return true;
}

bool ProjectFiles::startWithoutSession(const std::vector<QString>& folders, const QString& sessionProblem) {
  const bool sessionRefused = !sessionProblem.isEmpty();
  std::optional<QString> kept;
  if (sessionRefused) kept = keepSessionAside("damaged");
  const QString keptText =
      !sessionRefused ? QString()
      : kept          ? " The damaged session is kept as " + *kept + "."
                      : QStringLiteral(" The damaged session couldn't be kept under another name, so it is left as "
                                       "it is until you open or create a project.");
  std::optional<OwnFile> first;
  std::vector<QString> tried;
  for (const QString& folder : folders) {
    if (std::find(tried.begin(), tried.end(), folder) != tried.end()) continue;
    tried.push_back(folder);
    OwnFile own = readOwnFile(folder);
    if (own.record) {
      if (!own.cleaned.empty())
        printLine("[SESSION] " + projectFileIn(folder) + ": " + RestoredNames::kCleanedLogText +
                  RestoredNames::listForLog(own.cleaned));
      const std::string bytes = own.bytes;
      openFromOwnFile(folder, std::move(*own.record), bytes);
      if (sessionRefused)
        app_.notices().postNotice("Oxbrill's last session couldn't be read (" + sessionProblem + "), so " +
                                      quoted(QFileInfo(folder).fileName()) +
                                      " was opened from its own project file." + keptText,
                                  NoticesState::Notice::Level::warning);
      return true;
    }
    if (!first) first = std::move(own);
  }
  // A first start: nothing of the operator's is there to keep.
  if (!sessionRefused && !first->exists) {
    own(fromStd(projectFileIn(folders.front())), ProjectFileGuard::nothingThere());
    return false;
  }
  // Nothing to start on reads: a new project, where nothing is written over
  // and everything recorded from now on is saved.
  const QString folder = folders.front();
  const QString name = quoted(QFileInfo(folder).fileName());
  const QString fresh = startInFreeFolder(folder, false);
  const QString why = first->exists ? "the project file of " + name + " couldn't be read (" + first->why + ")"
                                    : name + " has no project file";
  app_.notices().postNotice(sentence((sessionRefused ? "Oxbrill's last session couldn't be read (" + sessionProblem +
                                                           ") and "
                                                     : QString()) +
                                     why + ", so a new project " + quoted(QFileInfo(fresh).fileName()) +
                                     " was started in " + QFileInfo(fresh).path() + "; what you record is saved there." +
                                     keptText),
                            NoticesState::Notice::Level::warning);
  return false;
}

// --- the recent-projects list -------------------------------------------------

bool ProjectFiles::readsRecentList() const {
  return !usesScratchState() || !app_.environment().sessionFolder.isEmpty();
}

void ProjectFiles::startRecentListRead() {
  if (recentListReadStarted_ || recentPaths_) return;
  recentListReadStarted_ = true;
  // Read once, to its bound, off the window's thread: a file of a million
  // entries costs one pass over its bytes and is written back cut.
  const std::string file = recentListPath();
  runInBackground(this, [this, file] {
    std::vector<std::string> list;
    bool cut = false;
    if (auto bytes = ProjectStore::readWholeFile(file)) list = ProjectStore::decodeRecentList(*bytes, &cut);
    return std::function<void()>([this, list = std::move(list), cut] { recentListRead(list, cut); });
  });
}

void ProjectFiles::recentListRead(const std::vector<std::string>& list, bool cut) {
  if (recentPaths_) return;
  // Saves that came before the list: the projects they saved go first now,
  // in their order.
  std::vector<std::string> next = list;
  bool changed = cut;
  for (const auto& path : std::exchange(rememberAfterRead_, {})) {
    if (auto remembered = ProjectStore::listRemembering(next, path)) {
      next = std::move(*remembered);
      changed = true;
    }
  }
  const QStringList paths = fromStdList(next);
  recentPaths_ = paths;
  recentListCut_ = cut;
  if (changed) setRecentProjectPaths(paths);
}

void ProjectFiles::whenRecentListRead(QObject* context, std::function<void(bool read)> then) {
  if (!recentPaths_ && readsRecentList()) startRecentListRead();
  whenDone(context, [this] { return recentPaths_.has_value() || !readsRecentList(); }, AppState::kSaveWaitSeconds,
           std::move(then));
}

QStringList ProjectFiles::recentProjectPaths() {
  if (recentPaths_) return *recentPaths_;
  if (!readsRecentList()) {
    recentPaths_ = QStringList();
    return {};
  }
  startRecentListRead();
  serveEventsUntil([this] { return recentPaths_.has_value(); }, AppState::kSaveWaitSeconds);
  return recentPaths_.value_or(QStringList());
}

void ProjectFiles::setRecentProjectPaths(const QStringList& paths) {
  recentPaths_ = paths;
  recentListCut_ = false;
  if (!savingAllowed()) return;
  ProjectSaver::Job job;
  job.recent = recentListWrite(paths);
  saver().enqueue(std::move(job));
}

std::pair<std::string, std::string> ProjectFiles::recentListWrite(const QStringList& paths) const {
  return {recentListPath(), ProjectStore::encodeRecentList(toStdList(paths))};
}

std::optional<QStringList> ProjectFiles::listRememberingCurrentProject() {
  const std::string path = ProjectStore::standardizedPath(toStd(app_.projectFolderPath()));
  const std::vector<std::string> list = toStdList(recentProjectPaths());
  auto next = ProjectStore::listRemembering(list, path);
  // Already first, but the file holds more than was read: cut it too.
  if (!next && recentListCut_) next = list;
  if (!next) return std::nullopt;
  return fromStdList(*next);
}

void ProjectFiles::rememberProject(const QString& folder) {
  if (!readsRecentList()) return;
  const std::string path = ProjectStore::standardizedPath(toStd(folder));
  if (!recentPaths_) {
    startRecentListRead();
    rememberAfterRead_.push_back(path);
    return;
  }
  if (auto next = ProjectStore::listRemembering(toStdList(*recentPaths_), path)) setRecentProjectPaths(fromStdList(*next));
}

void ProjectFiles::rememberCurrentProject() {
  if (auto paths = listRememberingCurrentProject()) setRecentProjectPaths(*paths);
}

void ProjectFiles::replaceRecentProject(const QString& oldPath, const QString& newPath) {
  setRecentProjectPaths(
      fromStdList(ProjectStore::listReplacing(toStdList(recentProjectPaths()), toStd(oldPath), toStd(newPath))));
}

}  // namespace ox
