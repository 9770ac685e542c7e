// AppState: what a camera's REC state does. Only the active input's camera
// counts, and only with Auto-REC on.
#include "app/app_state.h"

#include "base/print.h"

namespace ox {

// A signal reaches receiveExternalRecordSignal only if it comes from the device assigned to the
// active input. Signals from any other device are logged and dropped, and so are all signals while
// the active input has no device.
void AppState::routeCameraRecordSignal(const QString& deviceID, bool cameraIsRecording) {
  const auto active = capture_->captureDeviceID(inputs_->activeInput());
  if (active && *active == deviceID) {
    receiveExternalRecordSignal(cameraIsRecording);
    return;
  }
  printLine("[REC] camera signal from " + deviceID.toStdString() + " ignored — active input uses " +
            active.value_or("none").toStdString());
}

void AppState::receiveExternalRecordSignal(bool cameraIsRecording) {
  // The simulated camera flag is stored before the Auto-REC check, so the camera's state is kept
  // even while Auto-REC is off.
  inputs_->setSimulatedCameraIsRecording(cameraIsRecording);
  const char* state = cameraIsRecording ? "true" : "false";
  if (!inputs_->autoRecUsesRecordFlag() && !inputs_->autoRecUsesTimecode()) {
    printLine(std::string("[REC] camera signal cameraIsRecording=") + state + " ignored — Auto-REC is off");
    return;
  }
  // A signal that matches the take's current state does nothing, so repeated "true" signals never
  // restart a running take.
  if (cameraIsRecording == take().isRecording()) return;
  printLine(std::string("[REC] auto-triggered by camera REC signal: cameraIsRecording=") + state);
  if (cameraIsRecording)
    startRecording();
  else
    stopRecording();
}

}  // namespace ox
