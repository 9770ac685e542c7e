// AppState: capture source system, input assignment and engines.
#include "app/app_state.h"

#include "base/print.h"

namespace ox {

void AppState::autoAssignBlackmagicInputs(const QList<ScannedInput>& scanned) {
  const InputAssignment a = autoAssignInputs(scanned, input1CaptureDeviceID_, input2CaptureDeviceID_);
  if (a.input1Reassigned) assignCaptureDevice(false, a.input1);
  if (!a.input2Reassigned) return;
  assignCaptureDevice(true, a.input2);
  printLine("[BMD] auto-assigned inputs: input1=" + input1CaptureDeviceID_.value_or("none").toStdString() +
            " input2=" + input2CaptureDeviceID_.value_or("none").toStdString());
}

void AppState::assignCaptureDevice(bool secondInput, const std::optional<QString>& id) {
  if (secondInput) {
    setInput2CaptureDeviceID(id);
  } else {
    setInput1CaptureDeviceID(id);
  }
  // The output follows the active input's device.
  updateVideoOutRouting();
  checkAJAConflicts();
}

void AppState::activateCaptureSourceSystem() {
  // The DeckLink scan and its auto-assignment start here once the device
  // list is part of the program.
}

void AppState::updateVideoOutRouting() {
  // The SDI output routing comes with the output work.
}

void AppState::pushAutoRecSources() {
  // Handing the Auto-REC switches to the engines comes with the record signal work.
}

}  // namespace ox
