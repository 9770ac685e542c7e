// The inputs' observed members.
#include "app/inputs_state.h"

#include "app/observed.h"

namespace ox {

// Every setter goes through assignObserved with its Changed signal. Setters that also pass an
// Assigned signal choose through SideEffectRuns when it fires.
void InputsState::setInputCount(int value) {
  assignObserved(inputCount_, value, [this] { emit inputCountChanged(); });
}
void InputsState::setIsPreviewZoomed(bool value) {
  assignObserved(isPreviewZoomed_, value, [this] { emit isPreviewZoomedChanged(); });
}
void InputsState::setInput1Connected(bool value) {
  assignObserved(input1Connected_, value, [this] { emit input1ConnectedChanged(); });
}
void InputsState::setInput1CaptureDeviceID(const std::optional<QString>& value) {
  assignObserved(input1CaptureDeviceID_, value, [this] { emit input1CaptureDeviceIDChanged(); });
}
void InputsState::setInput2CaptureDeviceID(const std::optional<QString>& value) {
  assignObserved(input2CaptureDeviceID_, value, [this] { emit input2CaptureDeviceIDChanged(); });
}
void InputsState::setActiveInput(InputSource value) {
  // everyAssignment means setting the current input again still emits activeInputAssigned.
  assignObserved(activeInput_, value, [this] { emit activeInputChanged(); }, [this] { emit activeInputAssigned(); },
                 SideEffectRuns::everyAssignment);
}
void InputsState::setViewLayoutMode(ViewLayoutMode value) {
  assignObserved(viewLayoutMode_, value, [this] { emit viewLayoutModeChanged(); });
}
void InputsState::setCaptureSourceSystem(CaptureSourceSystem value) {
  // onlyWhenChanged means setting the current system again emits no captureSourceSystemAssigned,
  // so no rescan follows.
  assignObserved(captureSourceSystem_, value, [this] { emit captureSourceSystemChanged(); },
                 [this] { emit captureSourceSystemAssigned(); }, SideEffectRuns::onlyWhenChanged);
}
void InputsState::setAutoRecUsesRecordFlag(bool value) {
  // Both Auto-REC switches announce every assignment, so repeating a value still reaches the
  // engines.
  assignObserved(autoRecUsesRecordFlag_, value, [this] { emit autoRecUsesRecordFlagChanged(); },
                 [this] { emit autoRecUsesRecordFlagAssigned(); }, SideEffectRuns::everyAssignment);
}
void InputsState::setAutoRecUsesTimecode(bool value) {
  assignObserved(autoRecUsesTimecode_, value, [this] { emit autoRecUsesTimecodeChanged(); },
                 [this] { emit autoRecUsesTimecodeAssigned(); }, SideEffectRuns::everyAssignment);
}
void InputsState::setSimulatedCameraIsRecording(bool value) {
  assignObserved(simulatedCameraIsRecording_, value, [this] { emit simulatedCameraIsRecordingChanged(); });
}
void InputsState::setConflictingAJAApps(const QStringList& value) {
  assignObserved(conflictingAJAApps_, value, [this] { emit conflictingAJAAppsChanged(); });
}

}  // namespace ox
