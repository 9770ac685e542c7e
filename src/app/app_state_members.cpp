// Observed members of AppState: the assignment rule with each member's side effect.
#include "app/app_state.h"

namespace ox {

void AppState::setProjectName(const QString& value) {
  assignObserved(projectName_, value, [this] { emit projectNameChanged(); }, [this] { projectFolderChanged(); }, SideEffectRuns::everyAssignment);
}

void AppState::setInput1Name(const QString& value) {
  assignObserved(input1Name_, value, [this] { emit input1NameChanged(); });
}

void AppState::setInput2Name(const QString& value) {
  assignObserved(input2Name_, value, [this] { emit input2NameChanged(); });
}

void AppState::setRecordingDestinationPath(const QString& value) {
  assignObserved(recordingDestinationPath_, value, [this] { emit recordingDestinationPathChanged(); }, [this] { projectFolderChanged(); }, SideEffectRuns::everyAssignment);
}

void AppState::setShowStatusPanel(bool value) {
  assignObserved(showStatusPanel_, value, [this] { emit showStatusPanelChanged(); });
}

void AppState::setShowClipThumbnails(bool value) {
  assignObserved(showClipThumbnails_, value, [this] { emit showClipThumbnailsChanged(); });
}

void AppState::setIsStatusLogOpen(bool value) {
  assignObserved(isStatusLogOpen_, value, [this] { emit isStatusLogOpenChanged(); });
}

void AppState::setIsRatingPickerOpen(bool value) {
  assignObserved(isRatingPickerOpen_, value, [this] { emit isRatingPickerOpenChanged(); });
}

void AppState::setRecordAudio(bool value) {
  assignObserved(recordAudio_, value, [this] { emit recordAudioChanged(); }, [this] { applyAudioRouting(); }, SideEffectRuns::everyAssignment);
}

void AppState::setAudioSourceID(const QString& value) {
  assignObserved(audioSourceID_, value, [this] { emit audioSourceIDChanged(); }, [this] { applyAudioRouting(); }, SideEffectRuns::everyAssignment);
}

void AppState::setInputCount(int value) {
  assignObserved(inputCount_, value, [this] { emit inputCountChanged(); });
}

void AppState::setIsPreviewZoomed(bool value) {
  assignObserved(isPreviewZoomed_, value, [this] { emit isPreviewZoomedChanged(); });
}

void AppState::setInput1Connected(bool value) {
  assignObserved(input1Connected_, value, [this] { emit input1ConnectedChanged(); });
}

void AppState::setInput1CaptureDeviceID(const std::optional<QString>& value) {
  assignObserved(input1CaptureDeviceID_, value, [this] { emit input1CaptureDeviceIDChanged(); });
}

void AppState::setInput2CaptureDeviceID(const std::optional<QString>& value) {
  assignObserved(input2CaptureDeviceID_, value, [this] { emit input2CaptureDeviceIDChanged(); });
}

void AppState::setAutoRecUsesRecordFlag(bool value) {
  assignObserved(autoRecUsesRecordFlag_, value, [this] { emit autoRecUsesRecordFlagChanged(); }, [this] { pushAutoRecSources(); }, SideEffectRuns::everyAssignment);
}

void AppState::setAutoRecUsesTimecode(bool value) {
  assignObserved(autoRecUsesTimecode_, value, [this] { emit autoRecUsesTimecodeChanged(); }, [this] { pushAutoRecSources(); }, SideEffectRuns::everyAssignment);
}

void AppState::setSimulatedCameraIsRecording(bool value) {
  assignObserved(simulatedCameraIsRecording_, value, [this] { emit simulatedCameraIsRecordingChanged(); });
}

void AppState::setIsRecording(bool value) {
  assignObserved(isRecording_, value, [this] { emit isRecordingChanged(); });
}

void AppState::setRecordingTick(int value) {
  assignObserved(recordingTick_, value, [this] { emit recordingTickChanged(); });
}

void AppState::setPendingRecordingClipName(const std::optional<QString>& value) {
  assignObserved(pendingRecordingClipName_, value, [this] { emit pendingRecordingClipNameChanged(); });
}

void AppState::setPendingRecordingURL(const std::optional<QString>& value) {
  assignObserved(pendingRecordingURL_, value, [this] { emit pendingRecordingURLChanged(); });
}

void AppState::setNextClipNumber(int value) {
  assignObserved(nextClipNumber_, value, [this] { emit nextClipNumberChanged(); });
}

void AppState::setRecordingStartedAt(const std::optional<QDateTime>& value) {
  assignObserved(recordingStartedAt_, value, [this] { emit recordingStartedAtChanged(); });
}

void AppState::setRecordingDrops(const DropCount& value) {
  assignObserved(recordingDrops_, value, [this] { emit recordingDropsChanged(); });
}

void AppState::setSlateEpisode(const QString& value) {
  assignObserved(slateEpisode_, value, [this] { emit slateEpisodeChanged(); });
}

void AppState::setSlateScene(const QString& value) {
  assignObserved(slateScene_, value, [this] { emit slateSceneChanged(); });
}

void AppState::setSlateShot(const QString& value) {
  assignObserved(slateShot_, value, [this] { emit slateShotChanged(); });
}

void AppState::setSlateTake(const QString& value) {
  assignObserved(slateTake_, value, [this] { emit slateTakeChanged(); });
}

void AppState::setSlateRating(int value) {
  assignObserved(slateRating_, value, [this] { emit slateRatingChanged(); });
}

void AppState::setSlateComment(const QString& value) {
  assignObserved(slateComment_, value, [this] { emit slateCommentChanged(); });
}

void AppState::setVideoOutDeviceID(const std::optional<QString>& value) {
  assignObserved(videoOutDeviceID_, value, [this] { emit videoOutDeviceIDChanged(); }, [this] { updateVideoOutRouting(); }, SideEffectRuns::everyAssignment);
}

void AppState::setVideoOutFormatLabel(const std::optional<QString>& value) {
  assignObserved(videoOutFormatLabel_, value, [this] { emit videoOutFormatLabelChanged(); }, [this] { updateVideoOutRouting(); }, SideEffectRuns::onlyWhenChanged);
}

void AppState::setVideoOutFormatSourceDeviceID(const std::optional<QString>& value) {
  assignObserved(videoOutFormatSourceDeviceID_, value, [this] { emit videoOutFormatSourceDeviceIDChanged(); });
}

void AppState::setVideoOutProcessingEnabled(bool value) {
  assignObserved(videoOutProcessingEnabled_, value, [this] { emit videoOutProcessingEnabledChanged(); }, [this] { updateVideoOutRouting(); }, SideEffectRuns::onlyWhenChanged);
}

void AppState::setClipSyncEnabled(bool value) {
  assignObserved(clipSyncEnabled_, value, [this] { emit clipSyncEnabledChanged(); });
}

void AppState::setPlaySyncEnabled(bool value) {
  assignObserved(playSyncEnabled_, value, [this] { emit playSyncEnabledChanged(); });
}

void AppState::setMixOverlayInput1IsMainLayer(bool value) {
  assignObserved(mixOverlayInput1IsMainLayer_, value, [this] { emit mixOverlayInput1IsMainLayerChanged(); });
}

void AppState::setMixOverlayOpacity(double value) {
  assignObserved(mixOverlayOpacity_, value, [this] { emit mixOverlayOpacityChanged(); });
}

void AppState::setIsClipSelectModeActive(bool value) {
  assignObserved(isClipSelectModeActive_, value, [this] { emit isClipSelectModeActiveChanged(); });
}

void AppState::setLibraryStatusMessage(const std::optional<QString>& value) {
  assignObserved(libraryStatusMessage_, value, [this] { emit libraryStatusMessageChanged(); });
}

void AppState::setNotice(const std::optional<Notice>& value) {
  assignObserved(notice_, value, [this] { emit noticeChanged(); });
}

void AppState::setNoticeLog(const QList<Notice>& value) {
  assignObserved(noticeLog_, value, [this] { emit noticeLogChanged(); });
}

void AppState::setConflictingAJAApps(const QStringList& value) {
  assignObserved(conflictingAJAApps_, value, [this] { emit conflictingAJAAppsChanged(); });
}

void AppState::setStreamEnabled(bool value) {
  assignObserved(streamEnabled_, value, [this] { emit streamEnabledChanged(); }, [this] { streamEnabledSideEffect(); }, SideEffectRuns::everyAssignment);
}

}  // namespace ox
