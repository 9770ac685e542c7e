// AppState: the project file, the last-session copy, the recent-projects
// list, the project browser's rows and the measuring of takes' times.
#include "app/app_state.h"
#include "app/appearance_state.h"
#include "app/capture_management.h"
#include "app/edit_state.h"
#include "app/inputs_state.h"
#include "app/library_state.h"
#include "app/notices_state.h"
#include "app/output_state.h"
#include "app/players_state.h"
#include "app/project_operations.h"
#include "app/project_saver.h"
#include "app/when_done.h"
#include "app/project_state.h"
#include "app/recording_control.h"
#include "app/recording_format_state.h"
#include "app/slate_state.h"
#include "app/take_state.h"
#include "app/tools_state.h"
#include "model/json.h"
#include "output/stream/network_stream_service.h"

#include <QThread>
#include <QDir>
#include <algorithm>
#include <climits>
#include <QFileInfo>
#include <QPointer>

#include <utility>

#include "base/main_thread.h"
#include "base/print.h"
#include "base/serial_queue.h"
#include "library/clip_times.h"
#include "library/damaged_session.h"
#include "library/path_relocation.h"
#include "library/project_file_guard.h"
#include "library/project_folders.h"
#include "library/project_store.h"
#include "library/restored_fields.h"
#include "model/project_snapshot.h"
#include "playback/timecode.h"

namespace ox {

namespace fs = std::filesystem;

namespace {

std::string str(const QString& s) { return s.toStdString(); }
QString qstr(const std::string& s) { return QString::fromStdString(s); }

std::optional<std::string> str(const std::optional<QString>& s) {
  if (!s) return std::nullopt;
  return s->toStdString();
}
std::optional<QString> qstr(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return QString::fromStdString(*s);
}

template <class T>
std::vector<T> toVector(const QList<T>& list) {
  return std::vector<T>(list.begin(), list.end());
}
template <class T>
QList<T> toList(const std::vector<T>& v) {
  return QList<T>(v.begin(), v.end());
}

// Whether `file` holds every take, sequence and note of `session` as it is:
// then keeping the session's copy aside would keep nothing of the operator's.
bool holdsAllOf(const ProjectSnapshot& file, const ProjectSnapshot& session) {
  const auto within = [](const auto& part, const auto& whole) {
    return std::all_of(part.begin(), part.end(),
                       [&](const auto& x) { return std::find(whole.begin(), whole.end(), x) != whole.end(); });
  };
  return within(session.clips, file.clips) &&
         within(session.sequencesOrFallback(), file.sequencesOrFallback()) &&
         (session.slateCommentOrFallback().empty() ||
          session.slateCommentOrFallback() == file.slateCommentOrFallback());
}

}  // namespace

bool AppState::usesScratchState() { return isUnderTest() || qEnvironmentVariableIsSet("OXBRILL_TEST_SESSION"); }

std::optional<QString> AppState::testSessionPath() const {
  if (!qEnvironmentVariableIsSet("OXBRILL_TEST_SESSION")) return std::nullopt;
  return QFileInfo(qEnvironmentVariable("OXBRILL_TEST_SESSION")).absoluteFilePath();
}

QString AppState::appSessionPath() const {
  const QString folder = env_.sessionFolder.isEmpty() ? qstr(ProjectStore::appSupportFolder().string())
                                                      : env_.sessionFolder;
  return folder + "/" + ProjectStore::kLastSessionFileName;
}

bool AppState::savingAllowed() const {
  if (qEnvironmentVariableIsSet("OXBRILL_TEST_SESSION")) return false;
  return !isUnderTest() || !env_.sessionFolder.isEmpty();
}

void AppState::createProjectFolderStructure() {
  // Mid-switch the folder is neither project's; the switch makes its own.
  if (isSwitchingProject()) return;
  ProjectStore::createProjectFolderStructure(str(projectFolderPath()));
}

ProjectSnapshot AppState::makeSnapshot() const {
  ProjectSnapshot s;
  s.projectName = str(project_->projectName());
  s.input1Name = str(project_->inputName(InputSource::input1));
  s.input2Name = str(project_->inputName(InputSource::input2));
  s.recordingDestinationPath = str(project_->recordingDestinationPath());
  s.videoCodec = recordingFormat_->videoCodec();
  s.containerFormat = recordingFormat_->containerFormat();
  s.inputCount = inputs_->inputCount();
  s.autoRecordFollowsCameraTimecode = inputs_->autoRecUsesRecordFlag() || inputs_->autoRecUsesTimecode();
  s.selectedRoom = appearance_->selectedRoom();
  s.activeInput = inputs_->activeInput();
  s.viewLayoutMode = inputs_->viewLayoutMode();
  s.input1PlayerState = players().playerState(InputSource::input1);
  s.input2PlayerState = players().playerState(InputSource::input2);
  s.recordedFrameCount = frameCount;
  s.slateEpisode = str(slate_->slateEpisode());
  s.slateScene = str(slate_->slateScene());
  s.slateShot = str(slate_->slateShot());
  s.slateTake = str(slate_->slateTake());
  s.slateRating = slate_->slateRating();
  s.videoOutProcessingEnabled = output_->videoOutProcessingEnabled();
  for (const auto& [tool, on] : tools_->toolEnabled()) s.toolEnabled[std::string(rawValue(tool))] = on;
  s.input1CropSettings = tools_->cropSettings(InputSource::input1);
  s.input2CropSettings = tools_->cropSettings(InputSource::input2);
  s.input1MaskSettings = tools_->maskSettings(InputSource::input1);
  s.input2MaskSettings = tools_->maskSettings(InputSource::input2);
  s.input1MixSettings = tools_->mixSettings(InputSource::input1);
  s.input2MixSettings = tools_->mixSettings(InputSource::input2);
  s.mixOverlayBlendMode = tools_->mixOverlayBlendMode();
  s.mixOverlayInput1IsMainLayer = tools_->mixOverlayInput1IsMainLayer();
  s.mixOverlayOpacity = tools_->mixOverlayOpacity();
  s.input1SideBySideSettings = tools_->sideBySideSettings(InputSource::input1);
  s.input2SideBySideSettings = tools_->sideBySideSettings(InputSource::input2);
  s.input1InfoOverlaySettings = tools_->infoOverlaySettings(InputSource::input1);
  s.input2InfoOverlaySettings = tools_->infoOverlaySettings(InputSource::input2);
  s.input1ChromaKeySettings = tools_->chromaKeySettings(InputSource::input1);
  s.input2ChromaKeySettings = tools_->chromaKeySettings(InputSource::input2);
  s.accentColorChoice = appearance_->accentColorChoice();
  s.captureSourceSystem = inputs_->captureSourceSystem();
  s.input1CaptureDeviceID = str(inputs_->input1CaptureDeviceID());
  s.input2CaptureDeviceID = str(inputs_->input2CaptureDeviceID());
  s.videoOutDeviceID = str(output_->videoOutDeviceID());
  s.videoOutFormatLabel = str(output_->videoOutFormatLabel());
  s.clips = toVector(library_->clips());
  s.sequences = toVector(edit_->sequences());
  s.selectedSequenceID = edit_->selectedSequenceID();
  s.editLoadedClipIDs = toVector(edit_->editLoadedClipIDs());
  s.slateComment = str(slate_->slateComment());
  s.autoRecUsesRecordFlag = inputs_->autoRecUsesRecordFlag();
  s.autoRecUsesTimecode = inputs_->autoRecUsesTimecode();
  s.recordingScale = recordingFormat_->recordingScale();
  s.input1ColorSettings = tools_->colorSettings(InputSource::input1);
  s.input2ColorSettings = tools_->colorSettings(InputSource::input2);
  s.rangePlayMode = players().rangePlayMode();
  s.recordAudio = project_->recordAudio();
  s.audioSourceID = str(project_->audioSourceID());
  s.streamEnabled = output_->streamEnabled();
  s.streamQuality = networkStream_->quality();
  s.showStatusPanel = appearance_->showStatusPanel();
  s.showClipThumbnails = appearance_->showClipThumbnails();
  s.input1TransformSettings = tools_->transformSettings(InputSource::input1);
  s.input2TransformSettings = tools_->transformSettings(InputSource::input2);
  s.input1SpeedSettings = tools_->speedSettings(InputSource::input1);
  s.input2SpeedSettings = tools_->speedSettings(InputSource::input2);
  s.clipSyncEnabled = players().clipSyncEnabled();
  s.playSyncEnabled = players().playSyncEnabled();
  return s;
}

void AppState::apply(const ProjectSnapshot& s) {
  project_->setProjectName(qstr(s.projectName));
  project_->setInputName(qstr(s.input1Name), InputSource::input1);
  project_->setInputName(qstr(s.input2Name), InputSource::input2);
  project_->setRecordingDestinationPath(qstr(s.recordingDestinationPath));

  recordingFormat_->setVideoCodec(s.videoCodec);
  recordingFormat_->setContainerFormat(s.containerFormat);
  recordingFormat_->setRecordingScale(s.recordingScaleOrFallback());
  capture_->setInputCount(static_cast<int>(std::clamp<std::int64_t>(s.inputCount, 1, 2)));

  inputs_->setAutoRecUsesRecordFlag(s.autoRecUsesRecordFlagOrFallback());
  inputs_->setAutoRecUsesTimecode(s.autoRecUsesTimecodeOrFallback());

  appearance_->setSelectedRoom(s.selectedRoom);
  inputs_->setActiveInput(s.activeInput);
  inputs_->setViewLayoutMode(s.viewLayoutMode);

  players().setPlayerState(s.input1PlayerState, InputSource::input1);
  players().setPlayerState(s.input2PlayerState, InputSource::input2);

  frameCount = static_cast<int>(std::clamp<std::int64_t>(s.recordedFrameCount, 0, INT_MAX));

  slate_->setSlateEpisode(qstr(s.slateEpisode));
  slate_->setSlateScene(qstr(s.slateScene));
  slate_->setSlateShot(qstr(s.slateShot));
  slate_->setSlateTake(qstr(s.slateTake));
  slate_->setSlateRating(static_cast<int>(std::clamp<std::int64_t>(s.slateRating, INT_MIN, INT_MAX)));

  output_->setVideoOutProcessingEnabled(s.videoOutProcessingEnabled);
  tools_->setToolEnabled(s.knownToolEnabled());

  tools_->setCropSettings(s.input1CropSettings, InputSource::input1);
  tools_->setCropSettings(s.input2CropSettings, InputSource::input2);
  tools_->setMaskSettings(s.input1MaskSettings, InputSource::input1);
  tools_->setMaskSettings(s.input2MaskSettings, InputSource::input2);
  tools_->setMixSettings(s.input1MixSettings, InputSource::input1);
  tools_->setMixSettings(s.input2MixSettings, InputSource::input2);
  tools_->setMixOverlayBlendMode(s.mixOverlayBlendMode);
  tools_->setMixOverlayInput1IsMainLayer(s.mixOverlayInput1IsMainLayer);
  tools_->setMixOverlayOpacity(s.mixOverlayOpacity);
  tools_->setSideBySideSettings(s.input1SideBySideSettings, InputSource::input1);
  tools_->setSideBySideSettings(s.input2SideBySideSettings, InputSource::input2);
  tools_->setInfoOverlaySettings(s.input1InfoOverlaySettings, InputSource::input1);
  tools_->setInfoOverlaySettings(s.input2InfoOverlaySettings, InputSource::input2);
  tools_->setChromaKeySettings(s.input1ChromaKeySettings, InputSource::input1);
  tools_->setChromaKeySettings(s.input2ChromaKeySettings, InputSource::input2);
  tools_->setColorSettings(s.input1ColorSettingsOrFallback(), InputSource::input1);
  tools_->setColorSettings(s.input2ColorSettingsOrFallback(), InputSource::input2);

  players().setRangePlayMode(s.rangePlayModeOrFallback());
  project_->setAudioSourceID(qstr(s.audioSourceIDOrFallback()));
  project_->setRecordAudio(s.recordAudioOrFallback());
  networkStream_->setQuality(s.streamQualityOrFallback());
  appearance_->setShowStatusPanel(s.showStatusPanelOrFallback());
  appearance_->setShowClipThumbnails(s.showClipThumbnailsOrFallback());
  tools_->setTransformSettings(s.input1TransformSettingsOrFallback(), InputSource::input1);
  tools_->setTransformSettings(s.input2TransformSettingsOrFallback(), InputSource::input2);
  tools_->setSpeedSettings(s.input1SpeedSettingsOrFallback(), InputSource::input1);
  tools_->setSpeedSettings(s.input2SpeedSettingsOrFallback(), InputSource::input2);
  players().setClipSyncEnabled(s.clipSyncEnabledOrFallback());
  players().setPlaySyncEnabled(s.playSyncEnabledOrFallback());
  output_->setStreamEnabled(s.streamEnabledOrFallback());
  appearance_->setAccentColorChoice(s.accentColorChoice);
  inputs_->setCaptureSourceSystem(s.captureSourceSystem);

  inputs_->setInput1CaptureDeviceID(qstr(s.input1CaptureDeviceID));
  inputs_->setInput2CaptureDeviceID(qstr(s.input2CaptureDeviceID));
  output_->setVideoOutDeviceID(qstr(s.videoOutDeviceID));
  output_->setVideoOutFormatLabel(qstr(s.videoOutFormatLabel));

  library().setClips(toList(s.clips));
  edit_->setSequences(toList(s.sequencesOrFallback()));
  edit_->setSelectedSequenceID(s.selectedSequenceID);
  const auto loaded = s.editLoadedClipIDsOrFallback();
  edit_->setEditLoadedClipIDs(toList(loaded));
  edit_->setEditFocusedClipID(loaded.empty() ? std::nullopt : std::optional<Uuid>(loaded.back()));
  slate_->setSlateComment(qstr(s.slateCommentOrFallback()));

  take().setNextClipNumber(static_cast<int>(library_->clips().size()) + 1);
  take().setIsRecording(false);

  PlayerState p1 = players().playerState(InputSource::input1);
  p1.playbackState = PlaybackState::paused;
  players().setPlayerState(p1, InputSource::input1);
  PlayerState p2 = players().playerState(InputSource::input2);
  p2.playbackState = PlaybackState::paused;
  players().setPlayerState(p2, InputSource::input2);
}

ProjectSaver& AppState::saver() {
  if (!saver_) {
    ProjectSaver::Writer write = env_.projectFileWriter;
    if (!write) {
      write = [](const std::string& path, std::string_view bytes) {
        return ProjectStore::writeFileAtomically(path, bytes);
      };
    }
    saver_ = std::make_unique<ProjectSaver>(
        this, write,
        [this](const std::vector<ProjectSaver::Failure>& failures) {
          for (const auto& f : failures) noteWrite(qstr(f.path), f.error, f.ticket);
          finishSaveReport();
        },
        fileGuard_);
    saver_->onLanded([this](const ProjectSaver::LandedSave& landed) {
      landedContent_ = std::make_pair(ProjectStore::standardizedPath(landed.projectFile), landed.contentHash);
      projectFileFailure_.reset();
      // Its report came first: every file of this save was written.
      if (saveFailing_ && !lastSaveError_) {
        saveFailing_ = false;
        printLine("[SESSION] saved " + landed.projectFolder + " again");
        notices().withdraw(NoticesState::About::save);
      }
    });
  }
  return *saver_;
}

bool AppState::savesSettled() const {
  // A recent list still being read has a write of its own to come.
  return (!saver_ || saver_->idle()) && (!recentListReadStarted_ || recentProjectPathsCache.has_value());
}

bool AppState::waitForSaves(double maxSeconds) {
  return serveEventsUntil([this] { return savesSettled(); }, maxSeconds);
}

void AppState::whenSavesSettled(QObject* context, std::function<void(bool settled)> then, double maxSeconds) {
  whenDone(context, [this] { return savesSettled(); }, maxSeconds, std::move(then));
}

void AppState::whenRecentListRead(QObject* context, std::function<void(bool read)> then) {
  if (!recentProjectPathsCache && readsRecentList()) startRecentListRead();
  whenDone(context, [this] { return recentProjectPathsCache.has_value() || !readsRecentList(); }, kSaveWaitSeconds,
           std::move(then));
}

std::optional<QString> AppState::saveProjectAndWait() {
  saveProject();
  return savedProblem();
}

bool AppState::noSaveToJudge() const {
  return !savingAllowed() || isSwitchingProject() || !saver_;
}

std::optional<AppState::ProjectContent> AppState::latestProjectContent(std::optional<QString>& problem) const {
  // The project's own content now, against what the newest landed save put
  // in its file: no count of jobs can say that (a job may have no project
  // file, or be merged into another).
  const auto encoded = encodeJSON(makeSnapshot());
  if (!encoded) {
    problem = qstr("the project can't be encoded: " + encoded.error());
    return std::nullopt;
  }
  return ProjectContent{
      ProjectStore::standardizedPath(str(projectFolderPath()) + "/" + ProjectStore::kProjectFileName),
      ProjectFileGuard::contentHash(encoded.value())};
}

bool AppState::saveSettled() const {
  // Every save asked for has landed or failed: one that landed the latest
  // content may still have others behind it, and what leaves the folder
  // (a rename, a switch) must not have a write land there after it.
  return saver_->idle();
}

std::optional<QString> AppState::savedProblem(bool settled) const {
  // Judged once the saves settled, against the content as it is then: an
  // edit that came meanwhile (a take's times filled in) saved it anew.
  std::optional<QString> problem;
  const auto latest = latestProjectContent(problem);
  if (!latest) return problem;
  if (landedContent_ == *latest) return std::nullopt;
  if (projectFileFailure_) return qstr(*projectFileFailure_);
  if (!settled)
    return "the save is still being written after " + QString::number(int(kSaveWaitSeconds)) + " seconds";
  return QStringLiteral("the file didn't reach the disk");
}

std::optional<QString> AppState::savedProblem() {
  if (noSaveToJudge()) return std::nullopt;
  const bool settled = serveEventsUntil([this] { return saveSettled(); }, kSaveWaitSeconds);
  return savedProblem(settled);
}

void AppState::whenSaved(QObject* context, std::function<void(const std::optional<QString>& problem)> then) {
  if (noSaveToJudge()) return then(std::nullopt);
  whenDone(context, [this] { return saveSettled(); }, kSaveWaitSeconds,
           [this, then = std::move(then)](bool settled) { then(savedProblem(settled)); });
}

void AppState::saveProject() {
  if (isSwitchingProject()) return;
  if (env_.projectSaveHook) env_.projectSaveHook();
  if (!savingAllowed()) return;
  // The record is taken here; encoding and the writes (each with its fsync)
  // happen on the saver's worker, often on the drive that is recording.
  ProjectSaver::Job job;
  job.snapshot = makeSnapshot();
  job.projectFolder = str(projectFolderPath());
  job.projectFile = job.projectFolder + "/" + ProjectStore::kProjectFileName;
  // A last session that could be neither read nor kept aside is not written over.
  if (!sessionWriteHeld_) job.sessionFile = str(appSessionPath());
  if (!recentProjectPathsCache && readsRecentList()) {
    // The list is still being read: this project goes first once it is in.
    startRecentListRead();
    const std::string path = ProjectStore::standardizedPath(job.projectFolder);
    if (rememberAfterRead_.empty() || rememberAfterRead_.back() != path) rememberAfterRead_.push_back(path);
  } else if (auto recent = listRememberingCurrentProject()) {
    recentProjectPathsCache = *recent;
    recentListCut_ = false;
    job.recent = recentListWrite(*recent);
  }
  saver().enqueue(std::move(job));
}

std::pair<std::string, std::string> AppState::recentListWrite(const QStringList& paths) const {
  std::vector<std::string> list;
  for (const auto& p : paths) list.push_back(str(p));
  const QString file = QFileInfo(appSessionPath()).dir().filePath(ProjectStore::kRecentProjectsFileName);
  return {str(file), ProjectStore::encodeRecentList(list)};
}

void AppState::noteWrite(const QString& path, const std::optional<std::string>& error, std::uint64_t ticket) {
  if (!error) return;
  (void)ticket;
  if (QFileInfo(path).fileName() == QLatin1String(ProjectStore::kProjectFileName)) projectFileFailure_ = *error;
  printLine("[SESSION] couldn't save " + str(path) + ": " + *error);
  if (!saveError_) saveError_ = "Couldn't save " + path + ": " + qstr(*error);
}

void AppState::finishSaveReport() {
  const bool failed = saveError_.has_value();
  // One banner per run of failed saves, not one per save; it goes once a
  // save lands whole (saver()).
  if (failed && !saveFailing_)
    notices().postNotice(*saveError_ +
                             ". Your changes are kept while Oxbrill runs; check the drive, then change anything to "
                             "save again.",
                         NoticesState::Notice::Level::warning, NoticesState::About::save);
  if (failed) saveFailing_ = true;
  lastSaveError_ = saveError_;
  saveError_.reset();
}

namespace {

// A project file as the start finds it.
struct OwnFile {
  bool exists = false;
  std::string bytes;
  std::optional<ProjectSnapshot> record;
  std::vector<std::string> cleaned;
  QString why;  // in plain words, when there is no record
};

// What the operator reads of a file that did not read; the parser's own
// words go to the log.
QString plainReadProblem(bool hadBytes, bool refused, const std::string& error) {
  if (hadBytes) return QStringLiteral("its content is damaged");
  if (refused) return qstr(error);
  return "it can't be read: " + qstr(error);
}

OwnFile readOwnFile(const QString& folder) {
  OwnFile own;
  const std::string file = str(folder) + "/" + ProjectStore::kProjectFileName;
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

QString quotedName(const QString& name) { return QStringLiteral("“") + name + QStringLiteral("”"); }

QString sentence(QString text) {
  if (!text.isEmpty()) text[0] = text[0].toUpper();
  return text;
}

}  // namespace

bool AppState::loadLastSession() {
  // The start, before the event loop runs, reads and writes what it must
  // (the program's own start holds the same scope around it).
  std::optional<EndOfRunScope> theStart;
  if (QThread::currentThread()->loopLevel() == 0) theStart.emplace();
  const auto testSession = testSessionPath();
  const QString path = testSession.value_or(appSessionPath());
  std::string error;
  bool refused = false;
  const auto bytes = ProjectStore::readWholeFile(str(path), &error, &refused);
  std::error_code ec;
  const bool exists = fs::exists(fs::symlink_status(str(path), ec));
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
  if (problem) printLine("[SESSION] couldn't read " + str(path) + ": " + *problem);
  // A test session is never written: nothing can go over anything.
  if (testSession && !record) return false;
  if (!record) {
    // The project the damaged session names, then the one the start is on.
    std::vector<QString> folders;
    if (problem && bytes) {
      if (auto place = DamagedSession::namedPlace(*bytes)) {
        ProjectStore::repairSessionPaths(place->projectName, place->destination, str(project_->projectName()),
                                         str(project_->recordingDestinationPath()));
        folders.push_back(
            QDir::cleanPath(qstr(ProjectStore::expandTilde(place->destination)) + "/" + qstr(place->projectName)));
      }
    }
    folders.push_back(projectFolderPath());
    return startWithoutSession(folders, problem ? plainReadProblem(bytes.has_value(), refused, *problem) : QString());
  }
  // The session places the project folder: it must stay one folder inside
  // an absolute destination.
  if (auto repaired = ProjectStore::repairSessionPaths(record->projectName, record->recordingDestinationPath,
                                                       "Untitled Project", str(ProjectState::defaultRecordingDestination())))
    printLine("[SESSION] " + str(path) + ": " + *repaired);
  if (!cleaned.empty())
    printLine("[SESSION] " + str(path) + ": " + RestoredNames::kCleanedLogText + RestoredNames::listForLog(cleaned));
  if (!testSession && savingAllowed()) return startCheckingProjectFile(std::move(*record), *bytes);
  // Half applied, the record would be saved as the restored project's own.
  beginProjectSwitch();
  apply(*record);
  endProjectSwitch();
  removeLeftoverTemporaryFiles();
  recording_->recoverCutOffTakes();
  backfillClipTimes({});
  return true;
}

std::optional<QString> AppState::keepSessionAsProject(const QString& folder, ProjectSnapshot record) {
  QString error;
  const auto copy = ProjectFolders::claimUniqueFolder(QFileInfo(folder).fileName() + " from the last session",
                                                      QFileInfo(folder).path(), &error);
  if (!copy) {
    printLine("[SESSION] couldn't make a folder for the last session's copy: " + str(error));
    return std::nullopt;
  }
  // Its takes keep their paths: they stay where they were recorded.
  record.projectName = str(QFileInfo(*copy).fileName());
  record.recordingDestinationPath = str(QFileInfo(*copy).path());
  const auto encoded = encodeJSON(record);
  const std::string file = str(*copy) + "/" + ProjectStore::kProjectFileName;
  std::optional<std::string> failed = encoded ? std::nullopt : std::optional<std::string>(encoded.error());
  if (!failed && !fileGuard_->check(file).mayWrite()) failed = fileGuard_->check(file).reason;
  if (!failed) failed = ProjectStore::writeFileAtomically(file, encoded.value());
  if (failed) {
    printLine("[SESSION] couldn't keep the last session's copy in " + str(*copy) + ": " + *failed);
    ProjectFolders::removeFolder(*copy);
    return std::nullopt;
  }
  fileGuard_->noteSeen(file, encoded.value());
  ProjectStore::createProjectFolderStructure(str(*copy));
  printLine("[SESSION] kept the last session's copy of the project as " + str(*copy));
  return copy;
}

std::optional<QString> AppState::keepSessionAside(const char* kind) {
  // Renamed, not copied: the next save's new session cannot go over it.
  auto kept = DamagedSession::keepAside(appSessionPath(), QDateTime::currentDateTime(), kind);
  if (kept.path) {
    printLine(std::string("[SESSION] kept the ") + (std::string(kind) == "damaged" ? "unreadable " : "") +
              "last session as " + str(*kept.path));
    return kept.path;
  }
  printLine("[SESSION] couldn't keep the last session aside: " + str(kept.error.value_or(QString())));
  sessionWriteHeld_ = true;
  return std::nullopt;
}

void AppState::openFromOwnFile(const QString& folder, ProjectSnapshot record) {
  // Its takes and overlay media follow the folder, wherever it was saved.
  const QString savedIn = PathRelocation::savedInFolder(record);
  record.clips = PathRelocation::relocatedClips(std::move(record.clips), savedIn, folder);
  record.input1MixSettings.mediaPath = PathRelocation::relocatedPath(record.input1MixSettings.mediaPath, savedIn, folder);
  record.input2MixSettings.mediaPath = PathRelocation::relocatedPath(record.input2MixSettings.mediaPath, savedIn, folder);
  record.projectName = str(QFileInfo(folder).fileName());
  record.recordingDestinationPath = str(QFileInfo(folder).path());
  printLine("[SESSION] started on " + str(folder) + " from its project file");
  beginProjectSwitch();
  apply(record);
  endProjectSwitch();
  removeLeftoverTemporaryFiles();
  recording_->recoverCutOffTakes(savedIn);
  backfillClipTimes({});
}

QString AppState::startInFreeFolder(const QString& folder, bool keepContent) {
  const QString fresh = ProjectFolders::uniqueFolder(QFileInfo(folder).fileName(), QFileInfo(folder).path());
  beginProjectSwitch();
  if (!keepContent) projects_->resetProjectContent();
  project_->setRecordingDestinationPath(QFileInfo(fresh).path());
  project_->setProjectName(QFileInfo(fresh).fileName());
  endProjectSwitch();
  printLine("[SESSION] started a new project in " + str(fresh));
  return fresh;
}

bool AppState::startCheckingProjectFile(ProjectSnapshot record, const std::string& sessionBytes) {
  const QString folder = QDir::cleanPath(qstr(ProjectStore::expandTilde(record.recordingDestinationPath)) + "/" +
                                         qstr(record.projectName));
  const QString name = QFileInfo(folder).fileName();
  const std::string file = str(folder) + "/" + ProjectStore::kProjectFileName;
  const auto applySession = [this, &record] {
    // Half applied, the record would be saved as the restored project's own.
    beginProjectSwitch();
    apply(record);
    endProjectSwitch();
    removeLeftoverTemporaryFiles();
    recording_->recoverCutOffTakes();
    backfillClipTimes({});
  };
  OwnFile own = readOwnFile(folder);
  // Nothing there, or the file the last run saved: the session is that project.
  if (!own.exists || (own.record && own.bytes == sessionBytes)) {
    if (own.exists) fileGuard_->noteSeen(file, own.bytes);
    applySession();
    return true;
  }
  if (own.record) {
    // Changed while the program was closed (a restored backup, a copy from
    // another machine): the file's own content wins, the session's is kept.
    printLine("[SESSION] " + file + " changed since the last run; starting on it from its own file");
    // The session's copy becomes a project of its own beside it, in the
    // project list with every take it lists; else it is kept by name. A file
    // that already holds all of it (the session's own save failed, on a
    // read-only data folder say) needs no copy beside it.
    const bool nothingToKeep = holdsAllOf(*own.record, record);
    std::optional<QString> kept;
    if (nothingToKeep) {
      printLine("[SESSION] " + file + " holds every take and note of the last session's copy; no copy kept");
    } else if (auto copy = keepSessionAsProject(folder, record)) {
      kept = "the project " + quotedName(QFileInfo(*copy).fileName()) + " in " + QFileInfo(*copy).path();
    } else if (auto keptFile = keepSessionAside("older")) {
      kept = *keptFile;
    }
    fileGuard_->noteSeen(file, own.bytes);
    if (!own.cleaned.empty())
      printLine("[SESSION] " + file + ": " + RestoredNames::kCleanedLogText + RestoredNames::listForLog(own.cleaned));
    openFromOwnFile(folder, std::move(*own.record));
    if (nothingToKeep) {
      notices().postNotice("The project file of " + quotedName(name) +
                               " differs from the copy in Oxbrill's last session, so the project was opened from "
                               "that file. It holds every take and note of that copy.",
                           NoticesState::Notice::Level::info);
      return true;
    }
    notices().postNotice("The project file of " + quotedName(name) +
                             " changed since Oxbrill last saved it, so the project was opened from that file. " +
                             (kept ? "The copy Oxbrill had is kept as " + *kept + "."
                                   : QStringLiteral("The copy Oxbrill had couldn't be kept under another name, so "
                                                    "it is left as it is until you open or create a project.")),
                         NoticesState::Notice::Level::warning);
    return true;
  }
  // A file that does not read is kept under another name; the session's
  // copy of the project takes its place.
  const auto keptFile = DamagedSession::keepAside(qstr(file), QDateTime::currentDateTime(), "damaged", false);
  applySession();
  if (keptFile.path) {
    printLine("[SESSION] kept the unreadable " + file + " as " + str(*keptFile.path));
    notices().postNotice("The project file of " + quotedName(name) + " couldn't be read (" + own.why +
                             "), so the project was restored from Oxbrill's last session. The unreadable file is "
                             "kept as " + *keptFile.path + ".",
                         NoticesState::Notice::Level::warning);
    return true;
  }
  printLine("[SESSION] couldn't keep " + file + " aside: " + str(keptFile.error.value_or(QString())));
  const QString fresh = startInFreeFolder(folder, true);
  notices().postNotice("The project file of " + quotedName(name) + " couldn't be read (" + own.why +
                           ") nor kept under another name, so the project restored from Oxbrill's last session "
                           "goes on as " + quotedName(QFileInfo(fresh).fileName()) + " in " +
                           QFileInfo(fresh).path() + "; the unreadable file is left as it is.",
                       NoticesState::Notice::Level::warning);
  return true;
}

bool AppState::startWithoutSession(const std::vector<QString>& folders, const QString& sessionProblem) {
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
      fileGuard_->noteSeen(str(folder) + "/" + ProjectStore::kProjectFileName, own.bytes);
      if (!own.cleaned.empty())
        printLine("[SESSION] " + str(folder) + "/" + ProjectStore::kProjectFileName + ": " +
                  RestoredNames::kCleanedLogText + RestoredNames::listForLog(own.cleaned));
      openFromOwnFile(folder, std::move(*own.record));
      if (sessionRefused)
        notices().postNotice("Oxbrill's last session couldn't be read (" + sessionProblem + "), so " +
                                 quotedName(QFileInfo(folder).fileName()) + " was opened from its own project file." +
                                 keptText,
                             NoticesState::Notice::Level::warning);
      return true;
    }
    if (!first) first = std::move(own);
  }
  // A first start: nothing of the operator's is there to keep.
  if (!sessionRefused && !first->exists) return false;
  // Nothing to start on reads: a new project, where nothing is written over
  // and everything recorded from now on is saved.
  const QString folder = folders.front();
  const QString name = quotedName(QFileInfo(folder).fileName());
  const QString fresh = startInFreeFolder(folder, false);
  const QString why = first->exists ? "the project file of " + name + " couldn't be read (" + first->why + ")"
                                    : name + " has no project file";
  notices().postNotice(sentence((sessionRefused ? "Oxbrill's last session couldn't be read (" + sessionProblem +
                                                      ") and "
                                                : QString()) +
                                why + ", so a new project " + quotedName(QFileInfo(fresh).fileName()) +
                                " was started in " + QFileInfo(fresh).path() + "; what you record is saved there." +
                                keptText),
                       NoticesState::Notice::Level::warning);
  return false;
}

void AppState::removeLeftoverTemporaryFiles() {
  // Saves that were killed midway leave their temporary files; nothing in
  // this run is saving while a project loads. Removed on the saver's worker,
  // before any save asked for later.
  if (!savingAllowed()) return;
  ProjectSaver::Job job;
  job.clearLeftoversIn = {str(projectFolderPath()), fs::path(str(appSessionPath())).parent_path().string()};
  saver().enqueue(std::move(job));
}

bool AppState::readsRecentList() const { return !usesScratchState() || !env_.sessionFolder.isEmpty(); }

void AppState::startRecentListRead() {
  if (recentListReadStarted_ || recentProjectPathsCache) return;
  recentListReadStarted_ = true;
  // Read once, to its bound, off the window's thread: a file of a million
  // entries costs one pass over its bytes and is written back cut.
  const std::string file =
      str(QFileInfo(appSessionPath()).dir().filePath(ProjectStore::kRecentProjectsFileName));
  runInBackground(this, [this, file] {
    std::vector<std::string> list;
    bool cut = false;
    if (auto bytes = ProjectStore::readWholeFile(file)) list = ProjectStore::decodeRecentList(*bytes, &cut);
    return std::function<void()>([this, list = std::move(list), cut] { recentListRead(list, cut); });
  });
}

void AppState::recentListRead(const std::vector<std::string>& list, bool cut) {
  if (recentProjectPathsCache) return;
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
  QStringList paths;
  for (const auto& p : next) paths << qstr(p);
  recentProjectPathsCache = paths;
  recentListCut_ = cut;
  if (changed) setRecentProjectPaths(paths);
}

QStringList AppState::recentProjectPaths() {
  if (recentProjectPathsCache) return *recentProjectPathsCache;
  if (!readsRecentList()) {
    recentProjectPathsCache = QStringList();
    return {};
  }
  startRecentListRead();
  serveEventsUntil([this] { return recentProjectPathsCache.has_value(); }, kSaveWaitSeconds);
  return recentProjectPathsCache.value_or(QStringList());
}

void AppState::setRecentProjectPaths(const QStringList& paths) {
  recentProjectPathsCache = paths;
  recentListCut_ = false;
  if (!savingAllowed()) return;
  ProjectSaver::Job job;
  job.recent = recentListWrite(paths);
  saver().enqueue(std::move(job));
}

std::optional<QStringList> AppState::listRememberingCurrentProject() {
  const std::string path = ProjectStore::standardizedPath(str(projectFolderPath()));
  std::vector<std::string> list;
  for (const auto& p : recentProjectPaths()) list.push_back(str(p));
  auto next = ProjectStore::listRemembering(list, path);
  // Already first, but the file holds more than was read: cut it too.
  if (!next && recentListCut_) next = list;
  if (!next) return std::nullopt;
  QStringList paths;
  for (const auto& p : *next) paths << qstr(p);
  return paths;
}

void AppState::rememberCurrentProject() {
  if (auto paths = listRememberingCurrentProject()) setRecentProjectPaths(*paths);
}

void AppState::replaceRecentProject(const QString& oldPath, const QString& newPath) {
  std::vector<std::string> list;
  for (const auto& p : recentProjectPaths()) list.push_back(str(p));
  QStringList paths;
  for (const auto& p : ProjectStore::listReplacing(list, str(oldPath), str(newPath))) paths << qstr(p);
  setRecentProjectPaths(paths);
}

std::vector<ProjectSummary> AppState::knownProjects() { return projects_->knownProjectsNow(); }

void AppState::backfillClipTimes(const std::set<Uuid>& remeasure) {
  auto candidates = ClipTimes::chooseCandidates(library_->clips(), remeasure);
  if (candidates.empty()) return;
  if (!clipTimesQueue_) clipTimesQueue_ = std::make_shared<SerialQueue>("com.oxbrill.AppState.clipTimes");
  QPointer<AppState> self(this);
  ClipTimes::MediaReader reader = ClipTimes::fileMediaReader();
  if (env_.clipDurationReader) reader.durationSeconds = env_.clipDurationReader;
  clipTimesQueue_->async([self, candidates = std::move(candidates), remeasure, reader = std::move(reader)] {
    auto table = ClipTimes::measure(candidates, reader);
    postToMain([self, table = std::move(table), remeasure] {
      if (!self || table.empty()) return;
      QList<Clip> clips = self->library_->clips();
      ClipTimes::apply(clips, table, remeasure);
      self->library().setClips(clips);
      printLine(ClipTimes::filledLine(table.size()));
      self->saveProject();
    });
  });
}

}  // namespace ox
