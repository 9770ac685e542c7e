// New and opened projects, project archives, and renaming, duplicating and
// trashing project folders.
#include "app/project_operations.h"

#include <sys/stat.h>

#include <QFileInfo>
#include <QCursor>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

#include "app/app_state.h"
#include "app/appearance_state.h"
#include "app/edit_room_operations.h"
#include "app/edit_state.h"
#include "app/library_state.h"
#include "app/notices_state.h"
#include "app/playback_control.h"
#include "app/project_files.h"
#include "app/players_state.h"
#include "app/project_state.h"
#include "app/recording_control.h"
#include "app/slate_state.h"
#include "app/system_monitor.h"
#include "app/take_state.h"
#include "app/tools_state.h"
#include "app/when_done.h"
#include "base/main_thread.h"
#include "base/print.h"
#include "base/quoted_text.h"
#include "base/serial_queue.h"
#include "app/recording_drive.h"
#include "library/partial_copies.h"
#include "library/path_relocation.h"
#include "library/project_file_guard.h"
#include "library/project_archive.h"
#include "library/project_folders.h"
#include "library/project_store.h"
#include "library/restored_fields.h"
#include "library/take_file_owners.h"
#include "model/json.h"
#include "model/project_snapshot.h"
#include "playback/timecode.h"

namespace ox {

// A project file read and held to the restored fields' bounds on the other
// projects' worker; `done` once `record` (none: unreadable) and `cleaned`
// are set.
struct ProjectRead {
  std::atomic<bool> wanted{true};  // false once Open stopped waiting for it
  std::atomic<bool> done{false};
  std::optional<ProjectSnapshot> record;
  std::vector<std::string> cleaned;
  std::string bytes;  // what was read, for the guard of the file's writes
};

namespace {

namespace PF = ProjectFolders;

// Sizes as the copy's texts give them: one decimal of the largest unit the
// size fills, bytes below a kilobyte.
std::pair<double, const char*> sizeUnit(std::int64_t bytes) {
  if (bytes >= 1'000'000'000) return {1e9, "GB"};
  if (bytes >= 1'000'000) return {1e6, "MB"};
  if (bytes >= 1'000) return {1e3, "KB"};
  return {1, "bytes"};
}
QString sizeText(std::int64_t bytes) {
  const auto [unit, name] = sizeUnit(bytes);
  if (unit == 1) return QString::number(bytes) + " bytes";
  return QString::asprintf("%.1f %s", double(bytes) / unit, name);
}
// A part of a whole in the whole's unit, rounded down: short of the whole,
// it never reads as the whole, and the whole reads as the whole does.
QString shareText(std::int64_t part, std::int64_t whole) {
  if (part >= whole) return sizeText(whole) + " of " + sizeText(whole);
  const auto [unit, name] = sizeUnit(whole);
  if (unit == 1) return QString::number(part) + " of " + sizeText(whole);
  return QString::asprintf("%.1f %s of ", std::floor(double(part) * 10 / unit) / 10, name) + sizeText(whole);
}

QString fileName(const QString& path) { return QFileInfo(path).fileName(); }
QString parentOf(const QString& path) { return QFileInfo(path).path(); }

bool sameFile(const QString& a, const QString& b) {
  struct stat sa, sb;
  if (::stat(QFile::encodeName(a).constData(), &sa) != 0 || ::stat(QFile::encodeName(b).constData(), &sb) != 0)
    return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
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

void readProjectFile(const QString& folder, ProjectRead& read) {
  if (auto bytes = ProjectStore::readWholeFile((folder + '/' + PF::kProjectFileName).toStdString()))
    if (auto decoded = RestoredFields::decode<ProjectSnapshot>(*bytes, frameCountFromTimecode, read.cleaned)) {
      read.record = std::move(decoded).value();
      read.bytes = std::move(*bytes);
    }
}

// The archive of a project with its media holds its folder: a take whose
// file lies elsewhere (imported from a card, say) is not in it, and the
// operator is told so rather than told it is done.
std::optional<QString> mediaLeftOut(const QString& folder, const QString& zipPath) {
  ProjectRead read;
  readProjectFile(folder, read);
  if (!read.record) return std::nullopt;
  QStringList outside;
  for (const Clip& take : read.record->clips) {
    if (!take.fileURL) continue;
    const QString file = take.fileURL->toLocalFile();
    // Another project's take this one refers to is in the archive, in its "Videos".
    const bool included = ProjectArchive::isOtherProjectsTake(file) &&
                          !QFileInfo::exists(folder + "/Videos/" + QFileInfo(file).fileName());
    if (!file.isEmpty() && QFileInfo(file).isFile() && !PF::isSameOrInside(file, folder) && !included)
      outside << QString::fromStdString(take.name);
  }
  if (outside.isEmpty()) return std::nullopt;
  return "Exported to " + zipPath + " without the files of " + QString::number(outside.size()) +
         (outside.size() == 1 ? QStringLiteral(" take") : QStringLiteral(" takes")) +
         " that lie outside the project folder (" + outside.join(", ") + "); they stay where they are.";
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

// How long a test's or a script's wait for a whole operation may take: the
// longest chain of its own waits.
constexpr double kOperationWaitSeconds = 300.0;

}  // namespace

ProjectOperations::ProjectOperations(AppState& app)
    : app_(app),
      otherProjects_(std::make_unique<SerialQueue>("com.oxbrill.ProjectOperations.otherProjects")),
      browserReads_(std::make_unique<SerialQueue>("com.oxbrill.ProjectOperations.projectList")) {}

ProjectOperations::~ProjectOperations() {
  if (operation_ && qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    QGuiApplication::restoreOverrideCursor();
}

// --- the operation under way -------------------------------------------------

QString ProjectOperations::anotherOperationUnderWay() {
  return QStringLiteral("Another project operation is still under way; try again once it is done.");
}

bool ProjectOperations::begin(const QString& what, const ProjectCompletion& done, bool switching) {
  if (operation_) {
    printLine("[PROJECT] " + what.toStdString() + " asked while " + operation_->toStdString() + " is under way");
    done(anotherOperationUnderWay());
    return false;
  }
  operation_ = what;
  ++operationId_;
  if (switching) {
    holdsStarts_ = true;
    app_.recording().holdStarts();
  }
  // The pointer says the program is busy; it still takes input.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    QGuiApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
  emit operationInProgressChanged();
  return true;
}

void ProjectOperations::end() {
  if (!operation_) return;
  operation_.reset();
  ++operationId_;  // a continuation still waiting somewhere is stale now
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) QGuiApplication::restoreOverrideCursor();
  emit operationInProgressChanged();
  // The switch is whole (or refused): a start that waited records now, into
  // the project open after it.
  if (std::exchange(holdsStarts_, false)) app_.recording().releaseStarts();
}

void ProjectOperations::finish(const ProjectCompletion& done, const std::optional<QString>& result) {
  end();
  done(result);
  // What waited for the operation (a quit asked meanwhile) comes after its
  // report; each may begin an operation of its own, which the rest wait for.
  while (!operation_ && !afterOperation_.empty()) {
    auto next = std::move(afterOperation_.front());
    afterOperation_.erase(afterOperation_.begin());
    next();
  }
}

void ProjectOperations::afterOperation(std::function<void()> fn) {
  if (!operation_) {
    fn();
    return;
  }
  afterOperation_.push_back(std::move(fn));
}

void ProjectOperations::abandonOperation() {
  afterOperation_.clear();
  if (!operation_) return;
  printLine("[PROJECT] " + operation_->toStdString() + " is left undone: the run ends");
  end();
}

std::function<void(bool)> ProjectOperations::liveStep(std::function<void(bool)> step) {
  return [this, id = operationId_, step = std::move(step)](bool done) {
    if (id == operationId_) step(done);
  };
}

ProjectOperations::ProjectCompletion ProjectOperations::liveDone(ProjectCompletion step) {
  return [this, id = operationId_, step = std::move(step)](const std::optional<QString>& result) {
    if (id == operationId_) step(result);
  };
}

void ProjectOperations::waitFor(std::function<bool()> done, double maxSeconds, std::function<void(bool)> then) {
  whenDone(this, std::move(done), maxSeconds, liveStep(std::move(then)));
}

void ProjectOperations::whenSavesSettled(std::function<void(bool)> then) {
  app_.files().whenSavesSettled(this, liveStep(std::move(then)), AppState::kSaveWaitSeconds);
}

void ProjectOperations::onProjectFilesWorker(std::function<std::function<void()>()> work) {
  runInBackground(
      this,
      [this, id = operationId_, work = std::move(work)] {
        // `this` is touched only on the main thread, while it lives.
        return std::function<void()>([this, id, deliver = work()] {
          if (operationId_ == id) deliver();
        });
      },
      otherProjects_.get());
}

std::optional<QString> ProjectOperations::waited(const std::function<void(ProjectCompletion)>& start) {
  auto result = std::make_shared<std::optional<std::optional<QString>>>();
  start([result](const std::optional<QString>& error) { *result = error; });
  if (!serveEventsUntil([result] { return result->has_value(); }, kOperationWaitSeconds))
    return QStringLiteral("The operation is still under way.");
  return **result;
}

std::optional<QString> ProjectOperations::setRecordingDestination(const QString& folder) {
  return waited([&](ProjectCompletion done) { setRecordingDestination(folder, std::move(done)); });
}
std::optional<QString> ProjectOperations::createNewProject(const QString& name) {
  return waited([&](ProjectCompletion done) { createNewProject(name, std::move(done)); });
}
std::optional<QString> ProjectOperations::openProject(const QString& folder) {
  return waited([&](ProjectCompletion done) { openProject(folder, std::move(done)); });
}
std::optional<QString> ProjectOperations::renameProject(const QString& folder, const QString& newName) {
  return waited([&](ProjectCompletion done) { renameProject(folder, newName, std::move(done)); });
}
std::optional<QString> ProjectOperations::trashProject(const QString& folder) {
  return waited([&](ProjectCompletion done) { trashProject(folder, std::move(done)); });
}
std::optional<QString> ProjectOperations::quitProblem(bool saveFirst) {
  return waited([&](ProjectCompletion done) { quitProblem(saveFirst, std::move(done)); });
}
std::optional<QString> ProjectOperations::keepAsNewProject() {
  return waited([&](ProjectCompletion done) { keepAsNewProject(std::move(done)); });
}
std::optional<QString> ProjectOperations::openFileOnDisk() {
  return waited([&](ProjectCompletion done) { openFileOnDisk(std::move(done)); });
}

// --- the guards ---------------------------------------------------------------

std::optional<QString> ProjectOperations::filesStillSettled(const QString& operation,
                                                            const std::optional<QString>& whileRecording) const {
  if (app_.take().isRecording()) return whileRecording.value_or("Stop recording before " + operation + ".");
  if (app_.recording().takesFinishing() > 0)
    return "Wait until the stopped take is written to disk before " + operation + ".";
  return std::nullopt;
}

void ProjectOperations::projectFilesSettled(const QString& operation, const std::optional<QString>& whileRecording,
                                            ProjectCompletion then) {
  const QString recording = whileRecording.value_or("Stop recording before " + operation + ".");
  if (app_.take().isRecording()) return then(recording);
  RecordingControl& takes = app_.recording();
  if (takes.takesFinishing() > 0)
    printLine("[REC] waiting for " + std::to_string(takes.takesFinishing()) + " stopped take(s) to be finished");
  waitFor([this] { return app_.recording().takesFinishing() == 0; }, takeFinishWaitSeconds_,
          [this, operation, recording, then](bool finished) {
            if (!finished) {
              printLine("[PROJECT] a stopped take is still being finished; not " + operation.toStdString());
              return then("Wait until the stopped take is written to disk before " + operation + ".");
            }
            // A camera's REC flag may have started a take meanwhile.
            if (app_.take().isRecording()) return then(recording);
            then(std::nullopt);
          });
}

void ProjectOperations::unsavedProblem(bool saveFirst, bool quitting, ProjectCompletion then) {
  if (saveFirst) app_.saveProject();
  app_.files().whenSaved(this, [this, id = operationId_, quitting,
                                then](const std::optional<ProjectFiles::SaveProblem>& problem) {
    if (id != operationId_) return;
    if (!problem) return then(std::nullopt);
    const QString folder = app_.projectFolderPath();
    printLine("[PROJECT] " + folder.toStdString() + " couldn't be saved (" + problem->reason.toStdString() + ")");
    const QString text = "Couldn't save the open project to " + folder + ": " + problem->reason + ".";
    if (!quitting) return then(text + " It stays open with your changes; " + problem->remedy + ", then try again.");
    // What the quit will do: the last session, when it was written, keeps
    // the changes for the next start; else they go with the quit.
    if (problem->keptInSession)
      return then(text +
                  " Quitting now leaves your changes only in Oxbrill's last session, which the next start keeps. "
                  "To keep them in a project now, " +
                  problem->remedy + ", then quit again.");
    then(text + " Quitting now loses the changes since its last save. To keep them, " + problem->remedy +
         ", then quit again.");
  });
}

void ProjectOperations::savedBeforeLeaving(ProjectCompletion then) { unsavedProblem(true, false, std::move(then)); }

void ProjectOperations::quitProblem(bool saveFirst, ProjectCompletion done) {
  if (!begin(QStringLiteral("quitting"), done)) return;
  unsavedProblem(saveFirst, true, [this, done](const std::optional<QString>& problem) {
    // A copy under way is stopped by the quit: the question says so, and
    // answered no, the window stays with the copy's progress in its log.
    QStringList copies;
    for (const auto& [copy, source] : copies_->now()) {
      const std::int64_t total = copy->toCopy.load();
      copies << quoted(fileName(source)) +
                    (total > 0 ? " (" + shareText(copy->copied.load(), total) + " copied)" : QString());
    }
    if (copies.isEmpty()) return finish(done, problem);
    const QString text = (copies.size() == 1 ? "A copy of " : "Copies of ") + copies.join(", ") +
                         (copies.size() == 1 ? " is" : " are") +
                         " being made. Quitting now stops it and removes what was copied; to keep it, "
                         "don't quit until the status log tells it is done.";
    finish(done, problem ? text + " " + *problem : text);
  });
}

// --- names and places --------------------------------------------------------

QString ProjectOperations::projectsRootPath() const { return PF::projectsRoot(app_.projectFolderPath()); }

TakeFileOwners::Owners ProjectOperations::takeOwners(const QString& folder) const {
  TakeFileOwners::Owners owners;
  owners.places = app_.recentProjectPaths();
  owners.places << parentOf(folder) << projectsRootPath();
  owners.openFolder = PF::standardized(app_.projectFolderPath());
  owners.copies = copies_;
  owners.listings = listings_;
  owners.earlierPlaces = earlierPlacesNote();
  for (const Clip& take : app_.library().clips())
    if (take.fileURL && take.fileURL->isLocalFile())
      owners.openTakes.push_back({owners.openFolder, QString::fromStdString(take.name),
                                  PF::standardized(take.fileURL->toLocalFile())});
  return owners;
}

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

void ProjectOperations::setRecordingDestination(const QString& folder, ProjectCompletion done) {
  const QString operation = QStringLiteral("changing the recording destination");
  if (!begin(operation, done, true)) return;
  // The project file would move to the new place while a take's file and
  // record stay in the old one.
  projectFilesSettled(operation, std::nullopt, [this, folder, operation, done](const std::optional<QString>& refusal) {
    if (refusal) return finish(done, refusal);
    // The project files on disk are looked at.
    whenSavesSettled([this, folder, operation, done](bool) {
      if (auto refusal = filesStillSettled(operation)) return finish(done, refusal);
      const QString name = app_.project().projectName();
      const QString current = PF::standardized(QString::fromStdString(
          ProjectStore::expandTilde(app_.project().recordingDestinationPath().toStdString())));
      // The new place is looked at and made on a worker; a take asked for
      // meanwhile waits (begin) and starts where the project is then.
      onProjectFilesWorker([this, folder, name, current, done, owned = app_.files().ownedBasis(),
                            note = earlierPlacesNote()] {
        QString use = PF::standardized(folder);
        const auto enclosing = PF::enclosingProjectFolder(use);
        if (enclosing) use = parentOf(*enclosing);
        std::optional<QString> refusal;
        if (use != current) refusal = destinationRefusal(use, name, owned);
        if (use != current && !refusal) {
          // The file left behind lists takes while the recent list names
          // the new place only: the owners search still finds it.
          TakeFileOwners::noteEarlierPlace(note, current + '/' + name);
          ProjectStore::createProjectFolderStructure((use + '/' + name).toStdString());
        }
        return std::function<void()>([this, enclosing, use, current, refusal, done] {
          if (enclosing)
            app_.notices().postNotice(
                quoted(fileName(*enclosing)) +
                    " is already a project, so no project folder is made inside it. Projects are kept next to it, in " +
                    use + ".",
                NoticesState::Notice::Level::warning);
          // Not refused when the old place can't be saved: another drive or
          // folder is how the work gets onto a disk. Done once it is saved in
          // the new place.
          const bool moving = use != current && !refusal;
          if (!moving) return finish(done, refusal);
          const QString from = PF::standardized(app_.projectFolderPath());
          app_.project().setRecordingDestinationPath(use);
          const QString to = PF::standardized(app_.projectFolderPath());
          // The takes recorded so far keep their files where they are; the
          // old folder is this project's past place, not another project.
          app_.recording().projectMovedTo(from, to, false);
          // During a conflict the old place keeps another program's file,
          // which lists takes: it stays a project the owners search finds.
          const bool oldFileIsAnothers = app_.files().conflict().has_value();
          app_.files().whenRecentListRead(this, [this, from, to, oldFileIsAnothers](bool) {
            app_.replaceRecentProject(oldFileIsAnothers ? to : from, to);
          });
          savedBeforeLeaving([this, done](const std::optional<QString>& unsaved) { finish(done, unsaved); });
        });
      });
    });
  });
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
  // Another project's content: another identity (an open takes its file's).
  app_.project().setProjectID(Uuid::random());
}

void ProjectOperations::createNewProject(const QString& rawName, ProjectCompletion done) {
  const auto bannerWhenAsked = app_.notices().bannerNow();
  const QString name = PF::trimmedName(rawName);
  if (auto problem = PF::projectNameProblem(name)) return done(problem);
  const QString operation = QStringLiteral("starting a new project");
  if (!begin(operation, done, true)) return;
  projectFilesSettled(operation, std::nullopt, [=, this](const std::optional<QString>& refusal) {
    if (refusal) return finish(done, refusal);
    whenSavesSettled([=, this](bool) {
      savedBeforeLeaving([=, this](const std::optional<QString>& unsaved) {
        if (unsaved) return finish(done, unsaved);
        if (auto refusal = filesStillSettled(operation)) return finish(done, refusal);
        // The new folder is looked for and made on a worker; a take asked
        // for meanwhile waits (begin) and starts in the project open then.
        const QString open = app_.projectFolderPath();
        onProjectFilesWorker([=, this] {
          const QString root = PF::projectsRoot(open);
          std::optional<QString> taken;
          if (PF::existsAt(root + '/' + name))
            taken = "A folder named " + quoted(name) + " already exists in " + root +
                    ". Pick another name, or open it from the list.";
          else
            ProjectStore::createProjectFolderStructure((root + '/' + name).toStdString());
          return std::function<void()>([=, this] {
            if (!taken) {
              {
                ProjectSwitchScope switching(app_);
                resetProjectContent(bannerWhenAsked);
                app_.project().setRecordingDestinationPath(root);
                app_.project().setProjectName(name);
                app_.appearance().setShowStatusPanel(true);
              }
              app_.files().endSavingHold();  // a project made in this run
              app_.saveProject();
            }
            finish(done, taken);
          });
        });
      });
    });
  });
}

void ProjectOperations::readOtherProject(const QString& folder, std::function<void(std::shared_ptr<ProjectRead>)> then,
                                         ProjectCompletion done) {
  // Another project's file is read on its worker, after any rewrite of it
  // asked for before but never behind the project list's reads; the window
  // draws and answers on meanwhile.
  auto read = std::make_shared<ProjectRead>();
  otherProjects_->async([read, folder] {
    if (read->wanted.load(std::memory_order_acquire)) readProjectFile(folder, *read);
    read->done.store(true, std::memory_order_release);
  });
  waitFor([read] { return read->done.load(std::memory_order_acquire); }, kProjectReadWaitSeconds,
          [=, this](bool finished) {
            if (!finished) {
              read->wanted.store(false, std::memory_order_release);
              printLine("[PROJECT] reading " + folder.toStdString() + "/" + PF::kProjectFileName +
                        " took longer than " + std::to_string(int(kProjectReadWaitSeconds)) + " s; not switching");
              // Slow is not unreadable: the drive may be busy or asleep.
              return finish(done, "Reading " + folder + "/" + PF::kProjectFileName + " is taking longer than " +
                                      QString::number(int(kProjectReadWaitSeconds)) +
                                      " seconds, so the open project stays open. Try again in a moment.");
            }
            // A camera's REC flag may have started a take meanwhile.
            if (app_.take().isRecording())
              return finish(done, QStringLiteral("Stop recording before switching projects."));
            if (!read->record) return finish(done, "No readable project.oxproj.json in " + folder + ".");
            then(read);
          });
}

void ProjectOperations::openProject(const QString& folderPath, ProjectCompletion done) {
  openFrom(PF::standardized(folderPath), QStringLiteral("switching projects"), false, std::move(done));
}

void ProjectOperations::openFileOnDisk(ProjectCompletion done) {
  openFrom(PF::standardized(app_.projectFolderPath()), QStringLiteral("opening the project file on disk"), true,
           std::move(done));
}

QStringList ProjectOperations::takesRecordedSinceFileWritten() const {
  const auto awaiting = app_.recording().takesAwaitingSave(app_.projectFolderPath());
  QStringList names;
  for (const Clip& take : app_.library().clips())
    if (std::find(awaiting.begin(), awaiting.end(), take.id) != awaiting.end()) names << QString::fromStdString(take.name);
  return names;
}

void ProjectOperations::openFrom(const QString& folder, const QString& operation, bool fromDisk,
                                 ProjectCompletion done) {
  const auto bannerWhenAsked = app_.notices().bannerNow();
  if (!begin(operation, done, true)) return;
  projectFilesSettled(operation, std::nullopt, [=, this](const std::optional<QString>& refusal) {
    if (refusal) return finish(done, refusal);
    // The file may be one this run writes.
    whenSavesSettled([=, this](bool) {
      readOtherProject(
          folder,
          [=, this](std::shared_ptr<ProjectRead> read) {
            auto switchNow = [=, this](const std::optional<QString>& unsaved) {
              if (unsaved) return finish(done, unsaved);
              if (auto refusal = filesStillSettled(operation)) return finish(done, refusal);
              switchTo(folder, *read, bannerWhenAsked, fromDisk);
              finish(done, std::nullopt);
            };
            // The file's content taken as it is drops what the project had
            // that it lacks (the operator chose it): no save is asked first.
            if (fromDisk) return switchNow(std::nullopt);
            savedBeforeLeaving(switchNow);
          },
          done);
    });
  });
}

void ProjectOperations::keepAsNewProject(ProjectCompletion done) {
  const QString operation = QStringLiteral("keeping your version as a new project");
  if (!begin(operation, done, true)) return;
  projectFilesSettled(operation, std::nullopt, [=, this](const std::optional<QString>& refusal) {
    if (refusal) return finish(done, refusal);
    whenSavesSettled([=, this](bool) {
      if (auto refusal = filesStillSettled(operation)) return finish(done, refusal);
      // A take asked for meanwhile waits (begin) and starts in the new project.
      const QString from = PF::standardized(app_.projectFolderPath());
      onProjectFilesWorker([=, this, record = app_.makeSnapshot()]() mutable {
        QString error;
        std::optional<QString> made = PF::claimUniqueFolder(fileName(from), parentOf(from), &error);
        std::optional<QString> failed;
        if (!made) failed = error;
        const ProjectSnapshot before = record;
        QStringList referred;
        if (made) {
          failed = PathRelocation::giveOwnMedia(record, from, *made, &referred);
          if (!failed) {
            if (auto folderError = ProjectStore::createProjectFolderStructure(made->toStdString()))
              failed = QString::fromStdString(*folderError);
          }
          if (failed) PF::removeFolder(*made);
        }
        return std::function<void()>([=, this] {
          if (failed)
            return finish(done, "Couldn't keep your version as a new project: " +
                                    PF::failureOnDrive(parentOf(from), *failed));
          {
            // Until the paths have moved too, the record points into the old folder.
            ProjectSwitchScope switching(app_);
            app_.project().setRecordingDestinationPath(parentOf(*made));
            app_.project().setProjectName(fileName(*made));
            // The takes given files of their own point at them; any other keeps its file.
            std::map<Uuid, std::size_t> given;
            for (std::size_t i = 0; i < before.clips.size(); ++i) given.emplace(before.clips[i].id, i);
            QList<Clip> clips = app_.library().clips();
            for (Clip& take : clips)
              if (const auto it = given.find(take.id);
                  it != given.end() && before.clips[it->second].fileURL == take.fileURL)
                take.fileURL = record.clips[it->second].fileURL;
            app_.library().setClips(clips);
            for (const auto& [input, was, now] :
                 {std::tuple{InputSource::input1, &before.input1MixSettings, &record.input1MixSettings},
                  std::tuple{InputSource::input2, &before.input2MixSettings, &record.input2MixSettings}}) {
              MixSettings mix = app_.tools().mixSettings(input);
              if (mix.mediaPath == was->mediaPath) mix.mediaPath = now->mediaPath;
              app_.tools().setMixSettings(mix, input);
            }
          }
          keptTakesText_ = PathRelocation::referredText(referred, from);
          // The records of takes whose save has not landed move with them.
          app_.recording().projectMovedTo(from, *made, true);
          printLine("[PROJECT] kept the open project as " + made->toStdString() + "; " + from.toStdString() +
                    " keeps its project file as it is");
          app_.saveProject();
          finish(done, std::nullopt);
        });
      });
    });
  });
}

void ProjectOperations::switchTo(const QString& folder, ProjectRead& read, const std::optional<QUuid>& bannerWhenAsked,
                                 bool fromDisk) {
  // Reopening the open project reloads what was just saved, so edits made
  // since its last save are not thrown away: the state as saved, whose file
  // the project already owns. Taken from disk, the file's content is the
  // project's.
  const bool reopening = !fromDisk && folder == PF::standardized(app_.projectFolderPath());
  if (reopening) {
    read.record = app_.makeSnapshot();
    read.cleaned.clear();
  }
  // Taken from disk, the file's version gets the takes recorded since it was
  // last written (their records wait beside it for a save that never
  // landed): the choice drops changes, never a take.
  QList<Clip> recordedSince;
  if (fromDisk) {
    const auto awaiting = app_.recording().takesAwaitingSave(folder);
    for (const Clip& take : app_.library().clips())
      if (std::find(awaiting.begin(), awaiting.end(), take.id) != awaiting.end()) recordedSince << take;
  }
  const ProjectSnapshot& record = *read.record;
  if (!read.cleaned.empty())
    printLine("[PROJECT] " + (folder + '/' + PF::kProjectFileName).toStdString() + ": " +
              RestoredNames::kCleanedLogText + RestoredNames::listForLog(read.cleaned));
  {
    ProjectSwitchScope switching(app_);
    resetProjectContent(bannerWhenAsked);
    app_.project().setRecordingDestinationPath(parentOf(folder));
    app_.project().setProjectName(fileName(folder));

    auto clips = PathRelocation::relocatedClips(record.clips, PathRelocation::savedInFolder(record), folder);
    takesAddedFromDisk_.clear();
    for (auto it = recordedSince.rbegin(); it != recordedSince.rend(); ++it) {
      const bool listed = std::any_of(clips.begin(), clips.end(), [&](const Clip& c) {
        return c.id == it->id || (c.fileURL && it->fileURL && *c.fileURL == *it->fileURL);
      });
      if (listed) continue;
      clips.insert(clips.begin(), *it);
      takesAddedFromDisk_.prepend(QString::fromStdString(it->name));
    }
    if (!takesAddedFromDisk_.isEmpty())
      printLine("[PROJECT] opened " + folder.toStdString() + " as its file holds it, with the takes recorded since: " +
                takesAddedFromDisk_.join(", ").toStdString());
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
    // The file's slate never counted the takes it gets here.
    if (!takesAddedFromDisk_.isEmpty()) app_.recording().slateTakePastListedTakes();
    app_.take().setNextClipNumber(static_cast<int>(clips.size()) + 1);
    if (record.projectID) app_.project().setProjectID(*record.projectID);

    app_.files().removeLeftoverTemporaryFiles();
  }
  // The opened project owns its file as read: its saves may go over it.
  if (!reopening) app_.files().own(folder + '/' + PF::kProjectFileName, ProjectFileGuard::holding(read.bytes));
  app_.files().endSavingHold();  // a project file read in this run
  app_.saveProject();
  app_.recording().recoverCutOffTakes(PathRelocation::savedInFolder(record));
  app_.backfillClipTimes({});
}

// --- archives ----------------------------------------------------------------

void ProjectOperations::exportProject(const QString& folderPath, const QString& zipPath, bool includeMedia,
                                      ProjectCompletion completion) {
  const QString operation = QStringLiteral("exporting a project");
  if (!begin(operation, completion)) return;
  const QString folder = PF::standardized(folderPath);
  // The archive is made once the project's files are settled; the
  // operation ends as it goes to the worker.
  auto archive = [this, folder, zipPath, includeMedia, operation, completion](const std::optional<QString>& unsaved) {
    if (unsaved) return finish(completion, unsaved);
    if (auto refusal = filesStillSettled(operation)) return finish(completion, refusal);
    runInBackground(&app_, [folder, zipPath, includeMedia, completion] {
      auto error = ProjectArchive::exportProject(folder, zipPath, includeMedia);
      if (!error && includeMedia) error = mediaLeftOut(folder, zipPath);
      return std::function<void()>([completion, error] { completion(error); });
    });
    finish([](const std::optional<QString>&) {}, std::nullopt);
  };
  projectFilesSettled(operation, std::nullopt, [this, folder, archive, completion](const std::optional<QString>& refusal) {
    if (refusal) return finish(completion, refusal);
    // The archive holds the project file as it is now, or there is none.
    if (folder == PF::standardized(app_.projectFolderPath())) return savedBeforeLeaving(archive);
    // It may be a project this run wrote last.
    whenSavesSettled([archive](bool) { archive(std::nullopt); });
  });
}

void ProjectOperations::importProject(const QString& source, ImportCompletion completion) {
  const QString operation = QStringLiteral("importing a project");
  if (!begin(operation, [completion](const std::optional<QString>& busy) { completion(std::nullopt, busy); })) return;
  projectFilesSettled(operation, std::nullopt, [this, source, completion](const std::optional<QString>& refusal) {
    if (refusal) return finish([completion](const std::optional<QString>& e) { completion(std::nullopt, e); }, refusal);
    const QString root = projectsRootPath();
    QPointer<AppState> self(&app_);
    runInBackground(&app_, [self, source, root, completion] {
      const auto result = ProjectArchive::importProject(source, root);
      if (result.destination) rewriteProjectDatabase(*result.destination, result.movedFrom);
      return std::function<void()>([self, result, completion] {
        if (!result.destination) {
          completion(std::nullopt, result.error);
          return;
        }
        // The list as read from its file, with the new project first.
        self->files().whenRecentListRead(self.data(), [self, result, completion](bool) {
          self->replaceRecentProject(*result.destination, *result.destination);
          completion(fileName(*result.destination), std::nullopt);
        });
      });
    });
    finish([](const std::optional<QString>&) {}, std::nullopt);
  });
}

// --- rename, duplicate, Trash ------------------------------------------------

void ProjectOperations::renameProject(const QString& folderPath, const QString& rawName, ProjectCompletion done) {
  const QString name = PF::trimmedName(rawName);
  if (auto problem = PF::projectNameProblem(name)) return done(problem);
  const QString operation = QStringLiteral("renaming a project");
  // The open project's folder moves: a start waits for it.
  if (!begin(operation, done, PF::standardized(folderPath) == PF::standardized(app_.projectFolderPath()))) return;
  // A stopped take's record would point into the folder that is gone.
  projectFilesSettled(operation, std::nullopt, [=, this](const std::optional<QString>& refusal) {
    if (refusal) return finish(done, refusal);
    const QString oldFolder = PF::standardized(folderPath);
    const QString parent = parentOf(oldFolder);
    const QString newFolder = parent + '/' + name;
    if (newFolder == oldFolder) return finish(done, std::nullopt);

    const bool caseOnly = newFolder.toLower() == oldFolder.toLower();
    const QString openFolder = PF::standardized(app_.projectFolderPath());
    const bool isOpen = oldFolder == openFolder;
    // Moving a folder that holds the open project would pull it from under us.
    if (!isOpen && PF::isSameOrInside(openFolder, oldFolder))
      return finish(done, QStringLiteral("Open another project before renaming the folder that holds it."));
    auto rename = [=, this](const std::optional<QString>& unsaved) {
      if (unsaved) return finish(done, unsaved);
      if (auto refusal = filesStillSettled(operation)) return finish(done, refusal);
      // A copy being made reads the files by their paths.
      if (const auto copied = copies_->touching(oldFolder))
        return finish(done, "A copy of " + quoted(fileName(*copied)) + " is being made; rename " +
                                quoted(fileName(oldFolder)) + " once it is done.");
      // The recent list is changed as read from its file.
      app_.files().whenRecentListRead(this, liveStep([=, this](bool) {
        if (auto refusal = filesStillSettled(operation)) return finish(done, refusal);
        moveFolder(oldFolder, newFolder, name, caseOnly, isOpen, done);
      }));
    };
    if (isOpen) return savedBeforeLeaving(rename);
    whenSavesSettled([rename](bool) { rename(std::nullopt); });
  });
}

void ProjectOperations::moveFolder(const QString& oldFolder, const QString& newFolder, const QString& name,
                                   bool caseOnly, bool isOpen, ProjectCompletion done) {
  // Until the open project's folder has its new name nothing may write into
  // the old one, which would make it again: its saves are held (as in a
  // switch) and a take's start waits.
  if (isOpen) {
    app_.beginProjectSwitch();
    app_.recording().holdStarts();
  }
  ++foldersMoving_;
  // What follows a move that happened runs even when the operation was
  // dropped meanwhile (a quit): the state and the list must name the folder
  // where it now is.
  auto moved = [this, oldFolder, newFolder, name, isOpen, id = operationId_,
                done](const std::optional<QString>& error) {
    --foldersMoving_;
    std::optional<QString> result = error;
    if (isOpen) app_.endProjectSwitch();
    if (!error) result = renamed(oldFolder, newFolder, name, isOpen);
    else if (isOpen) app_.saveProject();  // what changed meanwhile, into the folder that stayed
    if (isOpen) app_.recording().releaseStarts();
    if (id == operationId_) finish(done, result);
  };
  auto work = [oldFolder, newFolder, name, caseOnly, moved, before = beforeFolderMove_] {
    if (before) before();
    const auto error = renameFolder(oldFolder, newFolder, name, caseOnly);
    return std::function<void()>([moved, error] { moved(error); });
  };
  // The open project's move waits for no other project's files; another's
  // stays in order with them.
  runInBackground(this, std::move(work), isOpen ? nullptr : otherProjects_.get());
}

std::optional<QString> ProjectOperations::renameFolder(const QString& oldFolder, const QString& newFolder,
                                                       const QString& name, bool caseOnly) {
  const QString parent = parentOf(oldFolder);
  // On a case-insensitive volume the new name finds the folder itself.
  if (PF::existsAt(newFolder) && !(caseOnly && sameFile(newFolder, oldFolder)))
    return "A folder named " + quoted(name) + " already exists in " + parent + ".";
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
  return std::nullopt;
}

std::optional<QString> ProjectOperations::renamed(const QString& oldFolder, const QString& newFolder,
                                                  const QString& name, bool isOpen) {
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
    // The open project may list takes of the folder renamed (a copy kept on
    // a drive without links refers to them).
    QList<Clip> clips = app_.library().clips();
    bool moved = false;
    for (Clip& take : clips) {
      if (!take.fileURL || !take.fileURL->isLocalFile()) continue;
      const auto now = PathRelocation::relocatedPath(take.fileURL->toLocalFile().toStdString(), oldFolder, newFolder);
      if (!now || QString::fromStdString(*now) == take.fileURL->toLocalFile()) continue;
      take.fileURL = QUrl::fromLocalFile(QString::fromStdString(*now));
      moved = true;
    }
    if (moved) {
      app_.library().setClips(clips);
      app_.saveProject();
    }
  }
  // Every other project listing files of the folder lists them where they are now.
  otherProjects_->async([oldFolder, newFolder, owners = takeOwners(newFolder)] {
    TakeFileOwners::followRename(oldFolder, newFolder, owners, frameCountFromTimecode);
  });
  app_.replaceRecentProject(oldFolder, newFolder);
  return std::nullopt;
}

namespace {

// A failure of the copy, named by the copy's drive when the drive is full.
QString copyFailure(const QString& copy, const QString& failed) {
  const QString noRoom = QString::fromLocal8Bit(std::strerror(ENOSPC));
  const QString told = PF::failureOnDrive(copy, failed);
  if (!told.contains(noRoom)) return told;
  return "the drive " + recordingDriveName(parentOf(copy)) + " that holds " + quoted(fileName(copy)) + " is full (" +
         noRoom + ")";
}

// The copy of `source` made in its parent; on the copy's worker. `record`:
// the project as it stood when asked (none: read from its file now).
struct Duplicated {
  std::optional<QString> copy;
  QString error;
};
Duplicated duplicateFolder(const QString& source, std::optional<ProjectSnapshot> record, const QString& notes,
                           const std::function<std::optional<std::int64_t>(const QString&)>& freeSpace,
                           TakeFileOwners::CopiesUnderWay& copies,
                           const std::shared_ptr<TakeFileOwners::CopiesUnderWay::Copy>& underWay,
                           const std::function<void(const QString&)>& tell) {
  const auto othersPending = [&] { return copies.pendingBesides(underWay.get()); };
  Duplicated result;
  QString error;
  std::optional<QString> copy = PF::claimUniqueFolder(fileName(source) + " copy", parentOf(source), &error);
  if (!copy) {
    result.error = PF::failureOnDrive(parentOf(source), error);
    return result;
  }
  copies.setTarget(underWay, *copy);
  QString note;
  // Given up in one place: no partial copy stays, and no note of it.
  const auto giveUp = [&](const QString& why) {
    result.error = why;
    PF::removeFolder(*copy);
    PartialCopies::end(note, *copy);
    return result;
  };
  if (auto failed = PartialCopies::begin(notes, *copy, &note)) return giveUp(copyFailure(*copy, *failed));
  if (!record) {
    ProjectRead read;
    readProjectFile(source, read);
    record = std::move(read.record);
  }
  // The takes listed when it was asked for are the copy's; any other file
  // in "Videos" (a take recorded since, a file no take lists) stays out.
  std::set<QString> listed;
  if (record)
    for (const Clip& take : PathRelocation::relocatedClips(record->clips, PathRelocation::savedInFolder(*record), source))
      if (take.fileURL && take.fileURL->isLocalFile()) listed.insert(PF::standardized(take.fileURL->toLocalFile()));
  PF::CopyOptions options;
  options.linkFiles = true;
  options.stop = &underWay->stop;
  options.projectFile = !record;  // else the copy's own, written last from the record
  const bool filtered = record.has_value();
  options.leftOut = [&](const QString& relative) {
    if (!relative.contains('/'))
      return relative == QLatin1String(PartialCopies::kMarkerName) ||
             ProjectStore::isRunningTakeFileName(relative.toStdString());
    return filtered && relative.startsWith(QLatin1String("Videos/")) &&
           !listed.count(PF::standardized(source + '/' + relative));
  };
  const PF::CopyPlan plan = PF::planCopy(source, *copy, options);
  underWay->toCopy = plan.bytesToCopy;
  const QString named = "Duplicating " + quoted(fileName(source)) + " into " + quoted(fileName(*copy));
  if (plan.links) {
    tell(named + ": the drive makes links, so its takes are linked, not copied.");
  } else {
    // What takes need stays free: the copy and the copies under way beside it fit above it.
    if (const auto free = freeSpace(parentOf(*copy))) {
      const std::int64_t left = *free - othersPending() - plan.bytesToCopy;
      if (left < RecordingControl::kMinFreeBytesToStart)
        return giveUp("copying its takes and files needs " + sizeText(plan.bytesToCopy) + ", and " +
                      sizeText(RecordingControl::kMinFreeBytesToStart) +
                      " must stay free on the drive for recording, but " + recordingDriveName(parentOf(*copy)) +
                      " has " + sizeText(std::max<std::int64_t>(0, *free - othersPending())) + " free.");
    }
    tell(named + ": the drive makes no links, so its " + sizeText(plan.bytesToCopy) +
         " of takes and files are copied.");
  }
  // What takes need stays free while it copies too: a take recording on the
  // same drive meanwhile, another copy, any writer. The copy stops before a
  // piece that would leave less (a take is never stopped by a copy).
  std::optional<QString> lowSpace;
  if (!plan.links)
    options.mayCopy = [&](std::int64_t piece) {
      const auto free = freeSpace(parentOf(*copy));
      if (!free || *free - piece >= RecordingControl::kMinFreeBytesToStart) return true;
      lowSpace = "stopped with " + shareText(underWay->copied.load(), plan.bytesToCopy) + " copied, to keep " +
                 sizeText(RecordingControl::kMinFreeBytesToStart) + " free for recording on " +
                 recordingDriveName(parentOf(*copy)) + " (the drive that holds " + quoted(fileName(*copy)) + ", " +
                 sizeText(std::max<std::int64_t>(0, *free)) + " free now); the partial copy is removed";
      return false;
    };
  int toldTenths = 0;
  options.progress = [&](std::int64_t copied, std::int64_t total) {
    underWay->copied = copied;
    // The size told is the share told: never "80% (3.0 GB of 3.0 GB)".
    const int tenths = total > 0 ? static_cast<int>(std::min<std::int64_t>(10, copied * 10 / total)) : 10;
    if (tenths == toldTenths || total <= 0) return;
    toldTenths = tenths;
    tell(named + ": " + QString::number(tenths * 10) + "% copied (" + shareText(total * tenths / 10, total) + ").");
  };
  if (auto failed = PF::copyFolderContents(source, *copy, options, &plan)) {
    if (underWay->stop.load()) return giveUp(QStringLiteral("stopped as Oxbrill quit; the partial copy is removed"));
    if (lowSpace) {
      tell(named + ": " + *lowSpace + ".");
      return giveUp(*lowSpace);
    }
    return giveUp(copyFailure(*copy, *failed));
  }
  if (record) {
    // Its own record: its takes and media where the copy holds them, its own name and place.
    record->clips = PathRelocation::relocatedClips(std::move(record->clips), source, *copy);
    for (MixSettings* mix : {&record->input1MixSettings, &record->input2MixSettings})
      mix->mediaPath = PathRelocation::relocatedPath(mix->mediaPath, source, *copy);
    record->projectName = fileName(*copy).toStdString();
    record->recordingDestinationPath = parentOf(*copy).toStdString();
    // A project of its own: no kept take's record of the source names it.
    record->projectID = Uuid::random();
    const auto encoded = encodeJSON(*record);
    if (!encoded) return giveUp(QString::fromStdString(encoded.error()));
    if (auto failed = ProjectFileGuard::writeOver((*copy + '/' + PF::kProjectFileName).toStdString(), encoded.value(),
                                                  ProjectFileGuard::nothingThere(), ProjectFileGuard::atomicWriter()))
      return giveUp(copyFailure(*copy, QString::fromStdString(*failed)));
  } else {
    PathRelocation::rewriteProjectDatabase(*copy, source, frameCountFromTimecode);
  }
  // Takes it refers to in another project (a version kept on a drive
  // without links) become its own too.
  if (auto failed = PathRelocation::bringInOtherProjectsTakes(*copy, frameCountFromTimecode))
    return giveUp(copyFailure(*copy, *failed));
  PartialCopies::end(note, *copy);
  tell(named + (plan.links ? QStringLiteral(": done, its takes linked.")
                           : ": done, " + sizeText(plan.bytesToCopy) + " copied."));
  result.copy = copy;
  return result;
}

}  // namespace

void ProjectOperations::duplicateProject(const QString& folderPath, ProjectCompletion completion) {
  const QString operation = QStringLiteral("duplicating a project");
  const QString whileRecording =
      QStringLiteral("Stop recording before duplicating a project — copying takes would slow the recording drive.");
  if (!begin(operation, completion)) return;
  const QString source = PF::standardized(folderPath);
  auto copy = [this, source, operation, whileRecording, completion](const std::optional<QString>& unsaved) {
    if (unsaved) return finish(completion, unsaved);
    if (auto refusal = filesStillSettled(operation, whileRecording)) return finish(completion, refusal);
    // The open project as it stands now (its file holds it, just saved);
    // another project's file is read by the copy, before anything else.
    std::optional<ProjectSnapshot> record;
    if (source == PF::standardized(app_.projectFolderPath())) record = app_.makeSnapshot();
    copyInBackground(source, std::move(record), completion);
    finish([](const std::optional<QString>&) {}, std::nullopt);
  };
  projectFilesSettled(operation, whileRecording, [this, source, copy, completion](const std::optional<QString>& refusal) {
    if (refusal) return finish(completion, refusal);
    // The copy holds the project file as it is now, or there is none.
    if (source == PF::standardized(app_.projectFolderPath())) return savedBeforeLeaving(copy);
    whenSavesSettled([copy](bool) { copy(std::nullopt); });
  });
}

QString ProjectOperations::notesFolder() const {
  return app_.files().savingAllowed() ? parentOf(app_.files().appSessionPath()) : QString();
}

QString ProjectOperations::earlierPlacesNote() const {
  const QString notes = notesFolder();
  return notes.isEmpty() ? QString() : notes + "/earlierProjectPlaces.json";
}

void ProjectOperations::copyInBackground(const QString& source, std::optional<ProjectSnapshot> record,
                                         ProjectCompletion completion) {
  // From here until its own file lists its own files, a removal or rename
  // of the source's files waits for it or is refused, and a quit stops it.
  // Held until then (whatever copies of the work the queue keeps).
  auto underWay = std::make_shared<std::shared_ptr<TakeFileOwners::CopiesUnderWay::Copy>>(copies_->begin(source));
  QPointer<ProjectOperations> self(this);
  runInBackground(&app_, [self, source, record, notes = notesFolder(), freeSpace = RecordingControl::freeSpaceReader(app_),
                          copies = copies_, underWay, completion = std::move(completion)] {
    const auto tell = [self](const QString& text) {
      printLine("[PROJECT] " + text.toStdString());
      postToMain([self, text] {
        if (self) self->app_.notices().logNotice(text, NoticesState::Notice::Level::info);
      });
    };
    Duplicated done;
    {
      const auto copy = *underWay;
      underWay->reset();
      done = duplicateFolder(source, record, notes, freeSpace, *copies, copy, tell);
    }
    return std::function<void()>([source, done, completion] {
      if (!done.copy) {
        printLine("[PROJECT] couldn't duplicate " + source.toStdString() + ": " + done.error.toStdString());
        completion("Couldn't duplicate " + quoted(fileName(source)) + ": " + done.error);
        return;
      }
      printLine("[PROJECT] duplicated " + source.toStdString() + " as " + done.copy->toStdString());
      completion(std::nullopt);
    });
  });
}

bool ProjectOperations::copying() const { return !copies_->now().empty(); }

void ProjectOperations::stopCopies() {
  for (const auto& [copy, source] : copies_->now()) copy->stop = true;
}

void ProjectOperations::removeCopiesCutOff() {
  for (const QString& folder : PartialCopies::removeCutOff(notesFolder()))
    app_.notices().logNotice("Removed " + quoted(fileName(folder)) + " from " + parentOf(folder) +
                                 ": a Duplicate cut off when Oxbrill last ended had copied only part of it.",
                             NoticesState::Notice::Level::info);
}

void ProjectOperations::trashProject(const QString& folderPath, ProjectCompletion done) {
  const QString folder = PF::standardized(folderPath);
  if (PF::isSameOrInside(app_.projectFolderPath(), folder))
    return done(QStringLiteral("Open another project before deleting this one."));
  if (!begin(QStringLiteral("moving a project to the Trash"), done)) return;
  whenSavesSettled([this, folder, done](bool) {
    app_.files().whenRecentListRead(this, liveStep([this, folder, done](bool) {
      // A file another project lists stays: what it holds is asked of the
      // projects where it can be listed (the recent ones, the folder's
      // neighbours, the open project's, and the open project as it is now).
      // Moving the folder is file work: not on the main thread.
      onProjectFilesWorker([this, folder, done, owners = takeOwners(folder)] {
        const auto trashed = TakeFileOwners::trashProjectFolder(folder, owners);
        return std::function<void()>([this, folder, done, trashed] {
          if (trashed.kept && !trashed.error)
            app_.notices().postNotice("Moved " + quoted(fileName(folder)) + " to the Trash. " +
                                          TakeFileOwners::keptText(*trashed.kept),
                                      NoticesState::Notice::Level::info);
          const auto& error = trashed.error;
          if (error) return finish(done, "Couldn't move " + quoted(fileName(folder)) + " to the Trash: " + *error);
          QStringList kept;
          const QStringList recent = app_.recentProjectPaths();
          for (const QString& path : recent)
            if (PF::standardized(path) != folder) kept << path;
          if (kept.size() != recent.size()) app_.files().setRecentProjectPaths(kept);
          finish(done, std::nullopt);
        });
      });
    }));
  });
}

// --- the project browser ---------------------------------------------------------

void ProjectOperations::readKnownProjects(std::shared_ptr<std::atomic<bool>> wanted,
                                          std::function<void(ProjectRows, bool whole)> done) {
  std::vector<std::string> recent;
  for (const QString& p : app_.recentProjectPaths()) recent.push_back(p.toStdString());
  const std::filesystem::path parent = std::filesystem::path(app_.projectFolderPath().toStdString()).parent_path();
  SerialQueue* rewrites = otherProjects_.get();
  browserReads_->async([recent = std::move(recent), parent, wanted, rewrites, done = std::move(done),
                        counted = afterProjectCounted_] {
    // A page that is gone waits for nothing: its reads are dropped.
    const auto stillWanted = [wanted] { return wanted->load(std::memory_order_acquire); };
    if (!stillWanted()) return;
    // A row is shown once its file is known to read: a row with an Open
    // button that goes again under the pointer would be worse than a wait.
    auto listed = ProjectStore::listedProjects(recent, parent);
    // Counts from the files as renames have left them.
    rewrites->sync([] {});
    // A year of projects takes seconds to read: the rows read so far are
    // handed on as they grow, a screenful first, then a few times a second.
    constexpr std::size_t kFirstRows = 20;
    constexpr auto kRowsEvery = std::chrono::milliseconds(250);
    auto lastPosted = std::chrono::steady_clock::now();
    const auto postSoFar = [&](const ProjectRows& soFar) {
      const auto now = std::chrono::steady_clock::now();
      if (soFar.size() == kFirstRows || (soFar.size() > kFirstRows && now - lastPosted >= kRowsEvery)) {
        lastPosted = now;
        postToMain([done, soFar, wanted] {
          if (wanted->load(std::memory_order_acquire)) done(soFar, false);
        });
      }
      if (counted) counted(soFar.size());
    };
    auto rows =
        ProjectStore::countedProjects(std::move(listed), countedTakes, logSkippedProject, stillWanted, postSoFar);
    if (!rows) return;
    postToMain([done, rows = std::move(*rows), wanted] {
      if (wanted->load(std::memory_order_acquire)) done(rows, true);
    });
  });
}

void ProjectOperations::loadKnownProjects(QObject* receiver, std::function<void(ProjectRows, bool whole)> done) {
  auto wanted = std::make_shared<std::atomic<bool>>(true);
  QObject::connect(receiver, &QObject::destroyed, [wanted] { wanted->store(false, std::memory_order_release); });
  // The recent list as read from its file names the first candidates, and
  // the saves asked for by then have landed (an operation that changed the
  // project saves once its change is whole, in the turn that asked for the
  // rows): the open project's row is its file as it is now.
  app_.files().whenRecentListRead(receiver, [this, receiver, wanted, done = std::move(done)](bool) {
    QTimer::singleShot(0, receiver, [this, receiver, wanted, done] {
      app_.files().whenSavesSettled(
          receiver, [this, wanted, done](bool) { readKnownProjects(wanted, done); }, AppState::kSaveWaitSeconds);
    });
  });
}

ProjectOperations::ProjectRows ProjectOperations::knownProjectsNow() {
  app_.waitForSaves();  // the open project's own file as it is now
  auto wanted = std::make_shared<std::atomic<bool>>(true);
  auto rows = std::make_shared<std::optional<ProjectRows>>();
  readKnownProjects(wanted, [rows](ProjectRows r, bool whole) {
    if (whole) *rows = std::move(r);
  });
  serveEventsUntil([rows] { return rows->has_value(); }, kProjectReadWaitSeconds);
  wanted->store(false, std::memory_order_release);
  return rows->value_or(ProjectRows{});
}

void ProjectOperations::waitForProjectFiles() {
  auto done = std::make_shared<std::atomic<bool>>(false);
  otherProjects_->async([done] { done->store(true, std::memory_order_release); });
  serveEventsUntil([done] { return done->load(std::memory_order_acquire); }, kProjectReadWaitSeconds);
}

}  // namespace ox
