// AppState: construction, start-up work and the project folder.
#include "app/app_state.h"
#include "base/main_thread.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include "app/appearance_state.h"
#include "app/capture_management.h"
#include "app/clip_library_operations.h"
#include "app/device_sessions.h"
#include "app/edit_room_operations.h"
#include "app/edit_state.h"
#include "app/inputs_state.h"
#include "app/library_state.h"
#include "app/notices_state.h"
#include "app/output_routing.h"
#include "app/output_state.h"
#include "app/overlay_media.h"
#include "app/playback_control.h"
#include "app/players_state.h"
#include "app/project_operations.h"
#include "app/project_files.h"
#include "app/project_state.h"
#include "app/recording_control.h"
#include "app/recording_format_state.h"
#include "app/slate_state.h"
#include "app/system_monitor.h"
#include "app/take_marks.h"
#include "app/take_state.h"
#include "app/tool_switching.h"
#include "app/tools_state.h"
#include "base/host_clock.h"
#include "base/print.h"
#include "base/serial_queue.h"
#include "capture/audio/mic_audio_source.h"
#include "capture/blackmagic/blackmagic_device_manager.h"
#include "output/sdi/aja_output_engine.h"
#include "output/sdi/output_compositor.h"
#include "output/stream/network_stream_service.h"

namespace ox {

namespace {

// How long the end of the run waits for a busy worker.
constexpr double kWorkerWaitSeconds = 3.0;

QString expandTilde(const QString& path) {
  if (path == "~" || path.startsWith("~/")) return QDir::homePath() + path.mid(1);
  return path;
}

}  // namespace

bool AppState::isUnderTest() {
  static const bool underTest = qEnvironmentVariableIsSet("XCTestConfigurationFilePath");
  return underTest;
}

AppState::AppState(AppEnvironment environment, QObject* parent)
    : QObject(parent),
      env_(std::move(environment)),
      takeClock_(env_.takeClock ? *env_.takeClock : systemClock()),
      take_(new TakeState(takeClock_, this)),
      playbackClock_(env_.playbackClock ? env_.playbackClock : &mainPlaybackClock()),
      project_(new ProjectState(this)),
      inputs_(new InputsState(this)),
      capture_(new CaptureManagement(*this, env_.meterClock ? *env_.meterClock : systemClock())),
      slate_(new SlateState(this)),
      recordingFormat_(new RecordingFormatState(this)),
      output_(new OutputState(this)),
      players_(new PlayersState(this)),
      tools_(new ToolsState(this)),
      appearance_(new AppearanceState(this)),
      library_(new LibraryState(sampleTakes(), this)),
      notices_(new NoticesState(this)),
      edit_(new EditState(this)),
      overlayMedia_(new OverlayMedia(*this)),
      editRoom_(std::make_unique<EditRoomOperations>(*this)),
      toolSwitching_(std::make_unique<ToolSwitching>(*this)),
      playback_(std::make_unique<PlaybackControl>(*this)),
      marks_(std::make_unique<TakeMarks>(*this)),
      clipLibrary_(std::make_unique<ClipLibraryOperations>(*this)),
      projects_(std::make_unique<ProjectOperations>(*this)),
      files_(std::make_unique<ProjectFiles>(*this)) {
  // A changed Mix record may name other overlay media; made first, this runs
  // before any view hears of the change.
  connect(tools_, &ToolsState::mixSettingsChanged, this, [this] { overlayMedia_->syncMediaOverlays(); });
  // Work that follows an assignment runs before the change is announced.
  connect(inputs_, &InputsState::activeInputAssigned, this, [this] { outputRouting_->updateVideoOutRouting(); });
  connect(inputs_, &InputsState::captureSourceSystemAssigned, this, [this] { capture_->activateCaptureSourceSystem(); });
  connect(inputs_, &InputsState::autoRecUsesRecordFlagAssigned, this, [this] { capture_->pushAutoRecSources(); });
  connect(inputs_, &InputsState::autoRecUsesTimecodeAssigned, this, [this] { capture_->pushAutoRecSources(); });
  connect(output_, &OutputState::videoOutDeviceIDAssigned, this, [this] { outputRouting_->updateVideoOutRouting(); });
  connect(output_, &OutputState::videoOutFormatLabelAssigned, this, [this] { outputRouting_->updateVideoOutRouting(); });
  connect(output_, &OutputState::videoOutProcessingEnabledAssigned, this, [this] { outputRouting_->updateVideoOutRouting(); });
  connect(output_, &OutputState::streamEnabledAssigned, this, [this] { outputRouting_->streamEnabledSideEffect(); });
  connect(project_, &ProjectState::projectNameAssigned, this, [this] { projectFolderChanged(); });
  connect(project_, &ProjectState::recordingDestinationPathAssigned, this, [this] { projectFolderChanged(); });
  connect(project_, &ProjectState::recordAudioAssigned, this, [this] { capture_->applyAudioRouting(); });
  connect(project_, &ProjectState::audioSourceIDAssigned, this, [this] { capture_->applyAudioRouting(); });
  // Owned services, created idle, in this order.
  networkStream_ = new NetworkStreamService(NetworkStreamService::Options::fromEnvironment(), this);
  outputRouting_ = std::make_unique<OutputRouting>(*this);
  systemMonitor_ = new SystemMonitor(this);
  micAudio_ = std::make_unique<MicAudioSource>();
  blackmagicDeviceManager_ = new BlackmagicDeviceManager(this);
  videoOutEngine_ = new AJAOutputEngine(this);
  videoOutCompositor_ = new OutputCompositor(this);
  recording_ = std::make_unique<RecordingControl>(*this);
  projectFolderChanged();

  if (!isUnderTest()) startUp();
}

void AppState::startUp() {
  // The recent-projects list is read beside the start, not in its way.
  if (files_->readsRecentList()) files_->startRecentListRead();
  // A session that cannot be restored leaves saving held where a save would
  // go over a project file this run has not read.
  loadLastSession();
  capture_->activateCaptureSourceSystem();
  capture_->startWatchingForAJAConflicts();
  // The free space of the project's drive is sampled from now on, so the
  // recording health check can stop a take before the drive runs full.
  if (env_.freeSpaceReader) systemMonitor_->setFreeSpaceReader(env_.freeSpaceReader);
  systemMonitor_->start();
  saveProject();
}

AppState::~AppState() {
  // From here on, what the state owns finishes and may be waited for (its
  // members and children go after this body).
  run_.reset();
  EndOfRunScope::holdUntilTheEventLoopTurns();
  // The stream reads capture engines and players; it stops before they go.
  outputRouting_->endStream();
  files_->flushAtTheEnd();
  // The measuring worker reads the files takes point at; one of them can
  // block its reader for ever. The take is finished and the project saved
  // before this, so the quit waits a bounded time and leaves the worker be.
  if (clipTimesQueue_ && !clipTimesQueue_->stopWithin(kWorkerWaitSeconds))
    printLine("[APP] quitting while a take's file is still being measured");
  // What was ended off the main thread during the run (threads joined,
  // devices released) is done before the program goes on to its end.
  {
    const EndOfRunScope ending;
    waitForEndsHandedOver();
  }
}

QString AppState::projectFolderPath() const {
  return QDir::cleanPath(expandTilde(project_->recordingDestinationPath()) + "/" + project_->projectName());
}

void AppState::projectFolderChanged() {
  // The free-space reading follows the folder the takes go to.
  systemMonitor_->setRecordingPath(projectFolderPath());
  // Media paths fall back to the folder's own overlays.
  overlayMedia_->syncMediaOverlays();
  notices_->setOpenProject(projectFolderPath());
}

QList<Clip> AppState::sampleTakes() {
  Clip first;
  first.name = "Clip 001";
  first.timecodeIn = "00:00:12:04";
  first.durationPlaceholder = "00:00:08:12";
  first.sourceLabel = "Input 1";
  first.thumbnailSystemImage = "film";
  first.cameraLetter = "A";
  Clip second = first;
  second.id = Uuid::random();
  second.name = "Clip 002";
  second.timecodeIn = "00:01:47:19";
  second.durationPlaceholder = "00:00:22:05";
  second.sourceLabel = "Input 2";
  return {first, second};
}


}  // namespace ox
