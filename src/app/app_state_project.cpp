// AppState: the project record made from the state and applied to it, the
// saves and the start handed to ProjectFiles, the project browser's rows and
// the measuring of takes' times.
#include "app/app_state.h"
#include "app/appearance_state.h"
#include "app/capture_management.h"
#include "app/clip_library_operations.h"
#include "app/edit_state.h"
#include "app/inputs_state.h"
#include "app/library_state.h"
#include "app/notices_state.h"
#include "app/output_state.h"
#include "app/players_state.h"
#include "app/project_operations.h"
#include "app/project_files.h"
#include "app/project_state.h"
#include "app/recording_control.h"
#include "app/recording_format_state.h"
#include "app/slate_state.h"
#include "app/take_state.h"
#include "app/tools_state.h"
#include "model/json.h"
#include "output/stream/network_stream_service.h"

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
#include "library/project_store.h"
#include "model/project_snapshot.h"

namespace ox {

namespace fs = std::filesystem;

namespace {

// Plain conversions between Qt and standard strings, used for the snapshot's string fields.
std::string str(const QString& s) { return s.toStdString(); }
QString qstr(const std::string& s) { return QString::fromStdString(s); }

// The optional forms keep an absent value absent instead of turning it into an empty string.
std::optional<std::string> str(const std::optional<QString>& s) {
  if (!s) return std::nullopt;
  return s->toStdString();
}
std::optional<QString> qstr(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return QString::fromStdString(*s);
}

// Element-by-element copies between Qt and standard containers for the snapshot's list fields.
template <class T>
std::vector<T> toVector(const QList<T>& list) {
  return std::vector<T>(list.begin(), list.end());
}
template <class T>
QList<T> toList(const std::vector<T>& v) {
  return QList<T>(v.begin(), v.end());
}

}  // namespace

bool AppState::usesScratchState() { return ProjectFiles::usesScratchState(); }

void AppState::createProjectFolderStructure() {
  // Mid-switch the folder is neither project's; the switch makes its own.
  if (isSwitchingProject()) return;
  ProjectStore::createProjectFolderStructure(str(projectFolderPath()));
}

// Copies the persisted settings and content out of the sub-states into one record; it only reads
// and changes no state.
ProjectSnapshot AppState::makeSnapshot() const {
  ProjectSnapshot s;
  s.projectName = str(project_->projectName());
  s.input1Name = str(project_->inputName(InputSource::input1));
  s.input2Name = str(project_->inputName(InputSource::input2));
  s.recordingDestinationPath = str(project_->recordingDestinationPath());
  s.videoCodec = recordingFormat_->videoCodec();
  s.containerFormat = recordingFormat_->containerFormat();
  s.inputCount = inputs_->inputCount();
  // The combined flag is true when either auto-record trigger is on; both triggers are also stored
  // separately below.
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
  // Tool keys are stored as their raw string values, so the record's map is keyed by text.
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
  s.projectID = project_->projectID();
  return s;
}

// Writes a record back into the sub-states. It first sets settings, then content (clips,
// sequences, edit selection, slate comment), then the derived clip number, recording off and
// paused players.
void AppState::apply(const ProjectSnapshot& s) {
  project_->setProjectName(qstr(s.projectName));
  project_->setInputName(qstr(s.input1Name), InputSource::input1);
  project_->setInputName(qstr(s.input2Name), InputSource::input2);
  project_->setRecordingDestinationPath(qstr(s.recordingDestinationPath));
  // A file from before projects had one gets its own from here on.
  project_->setProjectID(s.projectID.value_or(Uuid::random()));

  recordingFormat_->setVideoCodec(s.videoCodec);
  recordingFormat_->setContainerFormat(s.containerFormat);
  recordingFormat_->setRecordingScale(s.recordingScaleOrFallback());
  // The input count is clamped to 1..2: a saved 0 becomes 1 and a saved 5 becomes 2.
  capture_->setInputCount(static_cast<int>(std::clamp<std::int64_t>(s.inputCount, 1, 2)));

  inputs_->setAutoRecUsesRecordFlag(s.autoRecUsesRecordFlagOrFallback());
  inputs_->setAutoRecUsesTimecode(s.autoRecUsesTimecodeOrFallback());

  appearance_->setSelectedRoom(s.selectedRoom);
  inputs_->setActiveInput(s.activeInput);
  inputs_->setViewLayoutMode(s.viewLayoutMode);

  // The saved player states are set here and then partly overridden at the end, where both players
  // are paused.
  players().setPlayerState(s.input1PlayerState, InputSource::input1);
  players().setPlayerState(s.input2PlayerState, InputSource::input2);

  // A negative count becomes 0, and a count past INT_MAX is capped at INT_MAX.
  frameCount = static_cast<int>(std::clamp<std::int64_t>(s.recordedFrameCount, 0, INT_MAX));

  slate_->setSlateEpisode(qstr(s.slateEpisode));
  slate_->setSlateScene(qstr(s.slateScene));
  slate_->setSlateShot(qstr(s.slateShot));
  slate_->setSlateTake(qstr(s.slateTake));
  // The rating is only narrowed to the int range here; no narrower rating range is checked.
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
  // The last loaded clip ID becomes the focused one; an empty list leaves no focus.
  edit_->setEditFocusedClipID(loaded.empty() ? std::nullopt : std::optional<Uuid>(loaded.back()));
  slate_->setSlateComment(qstr(s.slateCommentOrFallback()));

  // The next clip number comes from the library size, not from the record: 12 clips give 13.
  take().setNextClipNumber(static_cast<int>(library_->clips().size()) + 1);
  // Recording is switched off whatever state the record was saved in.
  take().setIsRecording(false);

  // Each player is read, changed and written back, so only its playback state is forced to paused;
  // applying a record never resumes playback.
  PlayerState p1 = players().playerState(InputSource::input1);
  p1.playbackState = PlaybackState::paused;
  players().setPlayerState(p1, InputSource::input1);
  PlayerState p2 = players().playerState(InputSource::input2);
  p2.playbackState = PlaybackState::paused;
  players().setPlayerState(p2, InputSource::input2);
}

// Skipped while a project switch is under way. The environment's save hook, when set, runs before
// each save.
void AppState::saveProject() {
  if (isSwitchingProject()) return;
  if (env_.projectSaveHook) env_.projectSaveHook();
  files_->save();
}

// Returns the reason of the problem files_ reports after the save, or nullopt when it reports
// none.
std::optional<QString> AppState::saveProjectAndWait() {
  saveProject();
  const auto problem = files_->savedProblem();
  if (!problem) return std::nullopt;
  return problem->reason;
}

bool AppState::savesSettled() const { return files_->savesSettled(); }

bool AppState::waitForSaves(double maxSeconds) { return files_->waitForSaves(maxSeconds); }

// Returns whether ProjectFiles loaded a session; both cleanups run whether or not it did.
bool AppState::loadLastSession() {
  // Before any Duplicate of this run: a folder a run cut off was copying.
  projects_->removeCopiesCutOff();
  const bool loaded = files_->loadLastSession();
  // Deleted takes' files a run ended before removing: no copy reads them now.
  clipLibrary().removeFilesLeftNoted();
  return loaded;
}

QStringList AppState::recentProjectPaths() { return files_->recentProjectPaths(); }

void AppState::rememberCurrentProject() { files_->rememberCurrentProject(); }

void AppState::replaceRecentProject(const QString& oldPath, const QString& newPath) {
  files_->replaceRecentProject(oldPath, newPath);
}

std::vector<ProjectSummary> AppState::knownProjects() { return projects_->knownProjectsNow(); }

// Measures clip times off the main thread and applies them on it. An empty candidate list queues
// nothing. The queue is made on first use and reused, so batches are measured one after another.
void AppState::backfillClipTimes(const std::set<Uuid>& remeasure) {
  auto candidates = ClipTimes::chooseCandidates(library_->clips(), remeasure);
  if (candidates.empty()) return;
  if (!clipTimesQueue_) clipTimesQueue_ = std::make_shared<SerialQueue>("com.oxbrill.AppState.clipTimes");
  QPointer<AppState> self(this);
  ClipTimes::MediaReader reader = ClipTimes::fileMediaReader();
  // A duration reader from the environment replaces only that part of the file reader.
  if (env_.clipDurationReader) reader.durationSeconds = env_.clipDurationReader;
  // The measured table moves back to the main thread; remeasure is copied along because apply
  // needs it there too.
  clipTimesQueue_->async([self, candidates = std::move(candidates), remeasure, reader = std::move(reader)] {
    auto table = ClipTimes::measure(candidates, reader);
    postToMain([self, table = std::move(table), remeasure] {
      // Nothing is applied once the state is gone or when no clip was measured.
      if (!self || table.empty()) return;
      // The clip list is read again here rather than captured before measuring, so clips changed
      // during the measurement are not overwritten with a stale list.
      QList<Clip> clips = self->library_->clips();
      ClipTimes::apply(clips, table, remeasure);
      self->library().setClips(clips);
      printLine(ClipTimes::filledLine(table.size()));
      self->saveProject();
    });
  });
}

}  // namespace ox
