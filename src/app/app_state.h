#pragma once
// The one object that holds the program's state. Views read it and call its
// operations; engines and services report to it on the main thread only.
// Each observed member has a getter, a setter that follows the assignment
// rule of observed.h, and a <name>Changed signal. The implementation is split
// by concern into app_state_*.cpp files.
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUuid>
#include <functional>
#include <optional>

#include "app/audio_routing.h"
#include "app/capture_assignment.h"
#include "app/observed.h"

namespace ox {

class SystemMonitor;

class AppState : public QObject {
  Q_OBJECT
 public:
  // ===== Records =====
  struct Notice {
    enum class Level { info, warning, critical };
    QUuid id;
    QDateTime date;
    QString text;
    Level level = Level::info;
    bool operator==(const Notice&) const = default;
  };
  static constexpr int kNoticeLogLimit = 500;

  struct DropCount {
    int dropped = 0;
    int missed = 0;
    bool operator==(const DropCount&) const = default;
  };

  // The devices the audio routing switches (the AJA interface's embedded
  // audio capture and the microphone source). Tests put fakes here.
  struct AudioDevices {
    std::function<void(bool)> setEmbeddedAudioCapture;
    std::function<void(std::optional<QString>)> startMicrophone;  // none: default input
    std::function<void()> stopMicrophone;
  };

  // ===== Construction =====
  // Builds every member with its initial value and the owned services; then,
  // unless under a test host, does the start-up work (last session, capture
  // source system, AJA tool watch, one save).
  explicit AppState(QObject* parent = nullptr);
  ~AppState() override;

  // True when the environment holds "XCTestConfigurationFilePath": no
  // start-up work, no saving, no stream side effect, no self-test hooks.
  static bool isUnderTest();

  // ===== Owned services =====
  SystemMonitor* systemMonitor() const { return systemMonitor_; }

  // --- Project, rooms and appearance ---
  const QString& projectName() const { return projectName_; }
  void setProjectName(const QString& value);
  const QString& input1Name() const { return input1Name_; }
  void setInput1Name(const QString& value);
  const QString& input2Name() const { return input2Name_; }
  void setInput2Name(const QString& value);
  const QString& recordingDestinationPath() const { return recordingDestinationPath_; }
  void setRecordingDestinationPath(const QString& value);
  bool showStatusPanel() const { return showStatusPanel_; }
  void setShowStatusPanel(bool value);
  bool showClipThumbnails() const { return showClipThumbnails_; }
  void setShowClipThumbnails(bool value);
  bool isStatusLogOpen() const { return isStatusLogOpen_; }
  void setIsStatusLogOpen(bool value);
  bool isRatingPickerOpen() const { return isRatingPickerOpen_; }
  void setIsRatingPickerOpen(bool value);

  // --- Recording format and audio ---
  bool recordAudio() const { return recordAudio_; }
  void setRecordAudio(bool value);
  const QString& audioSourceID() const { return audioSourceID_; }
  void setAudioSourceID(const QString& value);

  // --- Inputs, layout and capture devices ---
  int inputCount() const { return inputCount_; }
  void setInputCount(int value);
  bool isPreviewZoomed() const { return isPreviewZoomed_; }
  void setIsPreviewZoomed(bool value);
  bool input1Connected() const { return input1Connected_; }
  void setInput1Connected(bool value);
  const std::optional<QString>& input1CaptureDeviceID() const { return input1CaptureDeviceID_; }
  void setInput1CaptureDeviceID(const std::optional<QString>& value);
  const std::optional<QString>& input2CaptureDeviceID() const { return input2CaptureDeviceID_; }
  void setInput2CaptureDeviceID(const std::optional<QString>& value);

  // --- Automatic recording and the camera's record state ---
  bool autoRecUsesRecordFlag() const { return autoRecUsesRecordFlag_; }
  void setAutoRecUsesRecordFlag(bool value);
  bool autoRecUsesTimecode() const { return autoRecUsesTimecode_; }
  void setAutoRecUsesTimecode(bool value);
  bool simulatedCameraIsRecording() const { return simulatedCameraIsRecording_; }
  void setSimulatedCameraIsRecording(bool value);

  // --- The running take ---
  bool isRecording() const { return isRecording_; }
  void setIsRecording(bool value);
  int recordingTick() const { return recordingTick_; }
  void setRecordingTick(int value);
  const std::optional<QString>& pendingRecordingClipName() const { return pendingRecordingClipName_; }
  void setPendingRecordingClipName(const std::optional<QString>& value);
  const std::optional<QString>& pendingRecordingURL() const { return pendingRecordingURL_; }
  void setPendingRecordingURL(const std::optional<QString>& value);
  int nextClipNumber() const { return nextClipNumber_; }
  void setNextClipNumber(int value);
  const std::optional<QDateTime>& recordingStartedAt() const { return recordingStartedAt_; }
  void setRecordingStartedAt(const std::optional<QDateTime>& value);
  const DropCount& recordingDrops() const { return recordingDrops_; }
  void setRecordingDrops(const DropCount& value);

  // --- Slate fields of the next take ---
  const QString& slateEpisode() const { return slateEpisode_; }
  void setSlateEpisode(const QString& value);
  const QString& slateScene() const { return slateScene_; }
  void setSlateScene(const QString& value);
  const QString& slateShot() const { return slateShot_; }
  void setSlateShot(const QString& value);
  const QString& slateTake() const { return slateTake_; }
  void setSlateTake(const QString& value);
  int slateRating() const { return slateRating_; }
  void setSlateRating(int value);
  const QString& slateComment() const { return slateComment_; }
  void setSlateComment(const QString& value);

  // --- Video output ---
  const std::optional<QString>& videoOutDeviceID() const { return videoOutDeviceID_; }
  void setVideoOutDeviceID(const std::optional<QString>& value);
  const std::optional<QString>& videoOutFormatLabel() const { return videoOutFormatLabel_; }
  void setVideoOutFormatLabel(const std::optional<QString>& value);
  const std::optional<QString>& videoOutFormatSourceDeviceID() const { return videoOutFormatSourceDeviceID_; }
  void setVideoOutFormatSourceDeviceID(const std::optional<QString>& value);
  bool videoOutProcessingEnabled() const { return videoOutProcessingEnabled_; }
  void setVideoOutProcessingEnabled(bool value);

  // --- Players ---
  bool clipSyncEnabled() const { return clipSyncEnabled_; }
  void setClipSyncEnabled(bool value);
  bool playSyncEnabled() const { return playSyncEnabled_; }
  void setPlaySyncEnabled(bool value);

  // --- Monitoring tools ---
  bool mixOverlayInput1IsMainLayer() const { return mixOverlayInput1IsMainLayer_; }
  void setMixOverlayInput1IsMainLayer(bool value);
  double mixOverlayOpacity() const { return mixOverlayOpacity_; }
  void setMixOverlayOpacity(double value);

  // --- Clip library ---
  bool isClipSelectModeActive() const { return isClipSelectModeActive_; }
  void setIsClipSelectModeActive(bool value);
  const std::optional<QString>& libraryStatusMessage() const { return libraryStatusMessage_; }
  void setLibraryStatusMessage(const std::optional<QString>& value);

  // --- Notices ---
  const std::optional<Notice>& notice() const { return notice_; }
  void setNotice(const std::optional<Notice>& value);
  const QList<Notice>& noticeLog() const { return noticeLog_; }
  void setNoticeLog(const QList<Notice>& value);

  // --- AJA desktop applications that compete for the card ---
  const QStringList& conflictingAJAApps() const { return conflictingAJAApps_; }
  void setConflictingAJAApps(const QStringList& value);

  // --- Network stream ---
  bool streamEnabled() const { return streamEnabled_; }
  void setStreamEnabled(bool value);

  // ===== Plain fields (not observed) =====
  int ratingPickerGeneration = 0;
  bool ratingPickerJustChose = false;
  std::optional<QStringList> recentProjectPathsCache;
  int frameCount = 0;  // record-timer ticks, saved as recordedFrameCount
  static constexpr double playbackFPS = 25.0;
  static constexpr int minInOutGapFrames = 3;

  // ===== Project folder (projects and clip library) =====
  // recordingDestinationPath with "~" expanded, plus projectName.
  QString projectFolderPath() const;
  // Writes the project and the last session. Arrives with the projects work.
  void saveProject();
  // Restores the last session; false when there was none to restore.
  bool loadLastSession();

  // ===== Notices and the status log =====
  // Sets the banner and adds the notice to the status log.
  void postNotice(const QString& text, Notice::Level level);
  // Adds the notice to the status log only.
  void logNotice(const QString& text, Notice::Level level);

  // ===== Capture source and engine management =====
  void activateCaptureSourceSystem();
  // Assigns scanned DeckLink devices to the inputs (the scan's completion).
  void autoAssignBlackmagicInputs(const QList<ScannedInput>& scanned);

  // ===== Audio routing and levels =====
  void applyAudioRouting();
  AudioDevices audioDevices;

  // ===== AJA desktop applications =====
  void startWatchingForAJAConflicts();
  void checkAJAConflicts();
  // Banner text, empty when no AJA tool competes for the card.
  QString ajaConflictText() const;
  // Where running processes are listed ("/proc"); tests point it elsewhere.
  QString procRoot = QStringLiteral("/proc");

  // ===== Side effects owned by later work =====
  void updateVideoOutRouting();
  void pushAutoRecSources();

  // Default recording destination: the user's videos folder + "/Oxbrill",
  // written with "~" for the home folder.
  static QString defaultRecordingDestination();

 signals:
  // Project, rooms and appearance
  void projectNameChanged();
  void input1NameChanged();
  void input2NameChanged();
  void recordingDestinationPathChanged();
  void showStatusPanelChanged();
  void showClipThumbnailsChanged();
  void isStatusLogOpenChanged();
  void isRatingPickerOpenChanged();
  // Recording format and audio
  void recordAudioChanged();
  void audioSourceIDChanged();
  // Inputs, layout and capture devices
  void inputCountChanged();
  void isPreviewZoomedChanged();
  void input1ConnectedChanged();
  void input1CaptureDeviceIDChanged();
  void input2CaptureDeviceIDChanged();
  // Automatic recording and the camera's record state
  void autoRecUsesRecordFlagChanged();
  void autoRecUsesTimecodeChanged();
  void simulatedCameraIsRecordingChanged();
  // The running take
  void isRecordingChanged();
  void recordingTickChanged();
  void pendingRecordingClipNameChanged();
  void pendingRecordingURLChanged();
  void nextClipNumberChanged();
  void recordingStartedAtChanged();
  void recordingDropsChanged();
  // Slate fields of the next take
  void slateEpisodeChanged();
  void slateSceneChanged();
  void slateShotChanged();
  void slateTakeChanged();
  void slateRatingChanged();
  void slateCommentChanged();
  // Video output
  void videoOutDeviceIDChanged();
  void videoOutFormatLabelChanged();
  void videoOutFormatSourceDeviceIDChanged();
  void videoOutProcessingEnabledChanged();
  // Players
  void clipSyncEnabledChanged();
  void playSyncEnabledChanged();
  // Monitoring tools
  void mixOverlayInput1IsMainLayerChanged();
  void mixOverlayOpacityChanged();
  // Clip library
  void isClipSelectModeActiveChanged();
  void libraryStatusMessageChanged();
  // Notices
  void noticeChanged();
  void noticeLogChanged();
  // AJA desktop applications that compete for the card
  void conflictingAJAAppsChanged();
  // Network stream
  void streamEnabledChanged();

 private:
  void appendToLog(const Notice& notice);
  void projectFolderChanged();
  void streamEnabledSideEffect();
  void assignCaptureDevice(bool secondInput, const std::optional<QString>& id);

  SystemMonitor* systemMonitor_ = nullptr;
  QTimer* ajaWatchTimer_ = nullptr;  // stands in for the workspace observers

  // Project, rooms and appearance
  QString projectName_{QStringLiteral("Untitled Project")};
  QString input1Name_{QStringLiteral("Input 1")};
  QString input2Name_{QStringLiteral("Input 2")};
  QString recordingDestinationPath_{defaultRecordingDestination()};
  bool showStatusPanel_{true};
  bool showClipThumbnails_{true};
  bool isStatusLogOpen_{false};
  bool isRatingPickerOpen_{false};

  // Recording format and audio
  bool recordAudio_{false};
  QString audioSourceID_{QStringLiteral("sdi")};

  // Inputs, layout and capture devices
  int inputCount_{2};
  bool isPreviewZoomed_{false};
  bool input1Connected_{true};
  std::optional<QString> input1CaptureDeviceID_{};
  std::optional<QString> input2CaptureDeviceID_{};

  // Automatic recording and the camera's record state
  bool autoRecUsesRecordFlag_{false};
  bool autoRecUsesTimecode_{false};
  bool simulatedCameraIsRecording_{false};

  // The running take
  bool isRecording_{false};
  int recordingTick_{0};
  std::optional<QString> pendingRecordingClipName_{};
  std::optional<QString> pendingRecordingURL_{};
  int nextClipNumber_{1};
  std::optional<QDateTime> recordingStartedAt_{};
  DropCount recordingDrops_{};

  // Slate fields of the next take
  QString slateEpisode_{};
  QString slateScene_{};
  QString slateShot_{};
  QString slateTake_{QStringLiteral("1")};
  int slateRating_{0};
  QString slateComment_{};

  // Video output
  std::optional<QString> videoOutDeviceID_{};
  std::optional<QString> videoOutFormatLabel_{};
  std::optional<QString> videoOutFormatSourceDeviceID_{};
  bool videoOutProcessingEnabled_{true};

  // Players
  bool clipSyncEnabled_{false};
  bool playSyncEnabled_{false};

  // Monitoring tools
  bool mixOverlayInput1IsMainLayer_{true};
  double mixOverlayOpacity_{50.0};

  // Clip library
  bool isClipSelectModeActive_{false};
  std::optional<QString> libraryStatusMessage_{};

  // Notices
  std::optional<Notice> notice_{};
  QList<Notice> noticeLog_{};

  // AJA desktop applications that compete for the card
  QStringList conflictingAJAApps_{};

  // Network stream
  bool streamEnabled_{false};
};

}  // namespace ox
