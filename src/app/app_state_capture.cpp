// AppState: capture source system, input assignment and engines.
#include "app/app_state.h"

#include "base/print.h"

namespace ox {

void AppState::autoAssignBlackmagicInputs(const QList<ScannedInput>& scanned) {
  const InputAssignment a = autoAssignInputs(scanned, input1CaptureDeviceID_, input2CaptureDeviceID_);
  if (captureSourceSystem_ != CaptureSourceSystem::blackmagic) return;  // switched away meanwhile
  if (a.input1Reassigned) setCaptureDeviceID(a.input1, InputSource::input1);
  if (!a.input2Reassigned) return;
  setCaptureDeviceID(a.input2, InputSource::input2);
  printLine("[BMD] auto-assigned inputs: input1=" + input1CaptureDeviceID_.value_or("none").toStdString() +
            " input2=" + input2CaptureDeviceID_.value_or("none").toStdString());
}

std::optional<QString> AppState::captureDeviceID(InputSource input) const {
  return input == InputSource::input1 ? input1CaptureDeviceID_ : input2CaptureDeviceID_;
}

void AppState::setCaptureDeviceID(const std::optional<QString>& id, InputSource input) {
  if (input == InputSource::input1) {
    setInput1CaptureDeviceID(id);
  } else {
    setInput2CaptureDeviceID(id);
  }
  // The output follows the active input's device.
  if (input == activeInput_) updateVideoOutRouting();
  checkAJAConflicts();
}

void AppState::setInputCount(int count) {
  assignObserved(inputCount_, count, [this] { emit inputCountChanged(); });
  if (inputCount_ == 1) setActiveInput(InputSource::input1);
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
