#pragma once
// The one object that holds the program's state. Views read it and call its
// operations; engines and services report to it on the main thread only.
// Each observed member has a getter, a setter that follows the assignment
// rule of observed.h, and a <name>Changed signal. The implementation is split
// by concern into app_state_*.cpp files.
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/app_environment.h"
#include "base/main_thread.h"
#include "model/uuid.h"

namespace ox {

class AppearanceState;
class CaptureManagement;
class ClipLibraryOperations;
class EditState;
class InputsState;
class LibraryState;
class NoticesState;
class OutputRouting;
class OutputState;
class PlaybackClock;
class PlaybackControl;
class PlayersState;
class ProjectFiles;
class ProjectOperations;
class ProjectState;
class RecordingControl;
class RecordingFormatState;
class SlateState;
class TakeMarks;
class TakeState;
class ToolSwitching;
class ToolsState;
struct Clip;
struct ProjectSummary;

class AJAFileRecorder;
class BlackmagicDeviceManager;
class BlackmagicFileRecorder;
class FrameTap;
class NetworkStreamService;
class AJAOutputEngine;
class OutputCompositor;
class HostClock;
class MicAudioSource;
class SystemCaptureEngine;
class SystemMonitor;
class ExternalAudioSink;
class FrameDropCounter;
class SerialQueue;
struct BlackmagicInputEntry;
struct ProjectSnapshot;
class EditRoomOperations;
class OverlayMedia;


class AppState : public QObject {
  Q_OBJECT
 public:
  // ===== Records =====

  // ===== Construction =====
  // Builds every member with its initial value and the owned services; then,
  // unless under a test host, does the start-up work (last session, capture
  // source system, AJA tool watch, one save).
  explicit AppState(AppEnvironment environment = {}, QObject* parent = nullptr);
  ~AppState() override;
  // The start-up work construction does outside a test host: the last
  // session, the capture source system, the AJA tool watch, the system
  // monitor and one save. Tests run it on a state made under a test host.
  void startUp();

  // True when the environment holds "XCTestConfigurationFilePath": no
  // start-up work, no saving, no stream side effect, no self-test hooks.
  static bool isUnderTest();

  // What this state was given at construction.
  const AppEnvironment& environment() const { return env_; }
  // Host time and timers of playback.
  PlaybackClock& playbackClock() const { return *playbackClock_; }

  // ===== Owned services =====
  NetworkStreamService& networkStream() const { return *networkStream_; }
  SystemMonitor* systemMonitor() const { return systemMonitor_; }
  MicAudioSource& micAudio() const { return *micAudio_; }
  BlackmagicDeviceManager* blackmagicDeviceManager() const { return blackmagicDeviceManager_; }
  AJAOutputEngine& videoOutEngine() const { return *videoOutEngine_; }
  OutputCompositor& videoOutCompositor() const { return *videoOutCompositor_; }

  // --- Project, rooms and appearance ---
  // The rooms, pages, accent and panels, with their own change signals.
  AppearanceState& appearance() const { return *appearance_; }
  // The project's name and folder, the inputs' names and the sound of takes,
  // with their own change signals.
  ProjectState& project() const { return *project_; }

  // --- Recording format and audio ---
  // Codec, container and scale of new takes, with their own change signals.
  RecordingFormatState& recordingFormat() const { return *recordingFormat_; }

  // --- Inputs, layout, capture devices and Auto-REC, with their own change signals ---
  InputsState& inputs() const { return *inputs_; }


  // --- The running take, with its own change signals ---
  TakeState& take() const { return *take_; }
  // Starting and stopping takes, the recorders and the camera's REC signal.
  RecordingControl& recording() const { return *recording_; }

  // --- Slate fields of the next take, with their own change signals ---
  SlateState& slate() const { return *slate_; }

  // --- Video output and the network stream, with their own change signals ---
  OutputState& output() const { return *output_; }


  // --- Players, with their own change signals ---
  PlayersState& players() const { return *players_; }

  // --- Monitoring tools ---
  // Every tool's settings per input, with their own change signals.
  ToolsState& tools() const { return *tools_; }
  // The active view's records, the switches, copies, panels and view source.
  ToolSwitching& toolSwitching() const { return *toolSwitching_; }

  // --- Clip library ---
  // The takes, selection and sort, with their own change signals.
  LibraryState& library() const { return *library_; }
  // Selection, sort, rating, loading and stepping, import, delete, export.
  ClipLibraryOperations& clipLibrary() const { return *clipLibrary_; }

  // --- Notices ---
  // The banner and the status log, with their own change signals.
  NoticesState& notices() const { return *notices_; }

  // --- Edit room, with its own change signals ---
  EditState& edit() const { return *edit_; }
  // Sequences, timeline, edit playback and trims.
  EditRoomOperations& editRoom() const { return *editRoom_; }

  // ===== Plain fields (not observed) =====
  int frameCount = 0;  // record-timer ticks, saved as recordedFrameCount

  // ===== Project folder (projects and clip library) =====
  // recordingDestinationPath with "~" expanded, plus projectName.
  QString projectFolderPath() const;
  // Writes the project file and the last session, then the recent list.
  void saveProject();
  // Saves, then waits (serving events: tests only) until it has landed:
  // none when the project file holds the latest state, else why not.
  std::optional<QString> saveProjectAndWait();
  // Restores the last session; false when there was none to restore. A
  // session that does not read is kept under another name, and the project
  // it names (else the most recent, else the open one) starts from its own
  // project file; a project file changed since the last run is opened from
  // that file, the session's copy kept as a project of its own. Where no
  // project file reads, a new project starts in a folder whose name is not
  // in use: every take and note has a project.
  bool loadLastSession();
  // The project's files: its saves, the file it owns, the last session and
  // the recent list.
  ProjectFiles& files() const { return *files_; }

  // ===== Overlay media of the Mix tool =====
  OverlayMedia& overlayMedia() const { return *overlayMedia_; }

  // ===== Projects: new, open, archives, rename, duplicate, Trash =====
  ProjectOperations& projects() const { return *projects_; }

  // ===== Capture devices, engines, sound routing and the AJA tool watch =====
  CaptureManagement& capture() const { return *capture_; }

  // ===== The SDI output and the network stream =====
  OutputRouting& outputRouting() const { return *outputRouting_; }


  // ===== Playback and marks =====
  // The players' loaded takes, transport and timer, spans, speed and sync.
  PlaybackControl& playback() const { return *playback_; }
  // IN/OUT marks and their timecode.
  TakeMarks& marks() const { return *marks_; }

  // ===== Project file, last session and recent projects =====
  // Under a test host or with OXBRILL_TEST_SESSION set: nothing is written
  // and the recent list is neither read nor written.
  static bool usesScratchState();
  void createProjectFolderStructure();
  ProjectSnapshot makeSnapshot() const;
  void apply(const ProjectSnapshot& snapshot);
  // Read from its file once, off the window's thread (ProjectFiles).
  QStringList recentProjectPaths();
  void rememberCurrentProject();
  void replaceRecentProject(const QString& oldPath, const QString& newPath);
  // The project browser's rows, waited for (tests, scripted checks); the
  // window reads them off its thread (ProjectOperations::loadKnownProjects).
  std::vector<ProjectSummary> knownProjects();
  // Measures missing record dates and lengths (and the lengths of
  // `remeasure`) on a worker; results land on the main thread, then a save.
  void backfillClipTimes(const std::set<Uuid>& remeasure);
  // Saves are written on a worker: true once every save asked for so far is
  // on disk and its failures are reported; waited for serving events (tests
  // and the run's end only).
  static constexpr double kSaveWaitSeconds = 60.0;
  bool savesSettled() const;
  bool waitForSaves(double maxSeconds = kSaveWaitSeconds);
  // While a project switch changes the state from one project's to
  // another's, saves are left out (the switch saves the old project before
  // and the new one after): a save in between would write half of each into
  // one folder. Switches nest.
  void beginProjectSwitch() { ++projectSwitches_; }
  void endProjectSwitch() { --projectSwitches_; }
  bool isSwitchingProject() const { return projectSwitches_ > 0; }

 private:
  void projectFolderChanged();
  static QList<Clip> sampleTakes();

  // Its making to the start of its end: the main thread never waits between.
  std::optional<ProgramRunScope> run_{std::in_place};
  const AppEnvironment env_;
  const HostClock& takeClock_;
  TakeState* const take_;
  PlaybackClock* const playbackClock_;

  // Take recording control (owns the recorders)
  friend class RecordingControl;
  std::unique_ptr<RecordingControl> recording_;
  int projectSwitches_ = 0;
  std::shared_ptr<SerialQueue> clipTimesQueue_;

  NetworkStreamService* networkStream_ = nullptr;
  SystemMonitor* systemMonitor_ = nullptr;
  std::unique_ptr<MicAudioSource> micAudio_;
  BlackmagicDeviceManager* blackmagicDeviceManager_ = nullptr;
  AJAOutputEngine* videoOutEngine_ = nullptr;
  OutputCompositor* videoOutCompositor_ = nullptr;

  ProjectState* const project_;
  InputsState* const inputs_;
  CaptureManagement* const capture_;
  std::unique_ptr<OutputRouting> outputRouting_;


  SlateState* const slate_;
  RecordingFormatState* const recordingFormat_;

  OutputState* const output_;


  PlayersState* const players_;
  ToolsState* const tools_;
  AppearanceState* const appearance_;

  LibraryState* const library_;

  NoticesState* const notices_;

  EditState* const edit_;
  OverlayMedia* const overlayMedia_;

  // Operation groups (built in the constructor, before any start-up work).
  const std::unique_ptr<EditRoomOperations> editRoom_;
  const std::unique_ptr<ToolSwitching> toolSwitching_;
  const std::unique_ptr<PlaybackControl> playback_;
  const std::unique_ptr<TakeMarks> marks_;
  const std::unique_ptr<ClipLibraryOperations> clipLibrary_;
  const std::unique_ptr<ProjectOperations> projects_;
  const std::unique_ptr<ProjectFiles> files_;
};

}  // namespace ox
