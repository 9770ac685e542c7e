#pragma once
// The inputs: how many, which is active, the layout of the views, the capture
// devices bound to them, the source system and the Auto-REC switches.
// Members whose change has work to do elsewhere announce each assignment
// with <name>Assigned before <name>Changed; AppState does that work.
#include <QObject>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <optional>

#include "app/per_input.h"
#include "model/enums.h"

namespace ox {

class InputsState : public QObject {
  Q_OBJECT
 public:
  explicit InputsState(QObject* parent = nullptr) : QObject(parent) {}

  int inputCount() const { return inputCount_; }
  // Stores the count only: the capture operation setInputCount also keeps
  // the active input valid.
  void setInputCount(int value);
  bool isPreviewZoomed() const { return isPreviewZoomed_; }
  void setIsPreviewZoomed(bool value);
  bool input1Connected() const { return input1Connected_; }
  void setInput1Connected(bool value);
  const std::optional<QString>& input1CaptureDeviceID() const { return input1CaptureDeviceID_; }
  void setInput1CaptureDeviceID(const std::optional<QString>& value);
  const std::optional<QString>& input2CaptureDeviceID() const { return input2CaptureDeviceID_; }
  void setInput2CaptureDeviceID(const std::optional<QString>& value);
  InputSource activeInput() const { return activeInput_; }
  void setActiveInput(InputSource value);
  ViewLayoutMode viewLayoutMode() const { return viewLayoutMode_; }
  void setViewLayoutMode(ViewLayoutMode value);
  CaptureSourceSystem captureSourceSystem() const { return captureSourceSystem_; }
  void setCaptureSourceSystem(CaptureSourceSystem value);

  // Automatic recording and the camera's record state.
  bool autoRecUsesRecordFlag() const { return autoRecUsesRecordFlag_; }
  void setAutoRecUsesRecordFlag(bool value);
  bool autoRecUsesTimecode() const { return autoRecUsesTimecode_; }
  void setAutoRecUsesTimecode(bool value);
  bool simulatedCameraIsRecording() const { return simulatedCameraIsRecording_; }
  void setSimulatedCameraIsRecording(bool value);

  // AJA desktop applications that compete for the card.
  const QStringList& conflictingAJAApps() const { return conflictingAJAApps_; }
  void setConflictingAJAApps(const QStringList& value);

  // Each view's panel size on screen, in points, as the layout gave it (not
  // observed, not saved): the SDI output and the stream draw to scale.
  InputMap<QSizeF> onScreenPanelSizes;

 signals:
  void inputCountChanged();
  void isPreviewZoomedChanged();
  void input1ConnectedChanged();
  void input1CaptureDeviceIDChanged();
  void input2CaptureDeviceIDChanged();
  void activeInputChanged();
  void viewLayoutModeChanged();
  void captureSourceSystemChanged();
  void autoRecUsesRecordFlagChanged();
  void autoRecUsesTimecodeChanged();
  void simulatedCameraIsRecordingChanged();
  void conflictingAJAAppsChanged();

  // Every assignment (the output follows the active input).
  void activeInputAssigned();
  // Only on a change (the new system's devices are scanned).
  void captureSourceSystemAssigned();
  // Every assignment (the engines get the switches).
  void autoRecUsesRecordFlagAssigned();
  void autoRecUsesTimecodeAssigned();

 private:
  int inputCount_{2};
  bool isPreviewZoomed_{false};
  bool input1Connected_{true};
  std::optional<QString> input1CaptureDeviceID_{};
  std::optional<QString> input2CaptureDeviceID_{};
  InputSource activeInput_{InputSource::input1};
  ViewLayoutMode viewLayoutMode_{ViewLayoutMode::dual};
  CaptureSourceSystem captureSourceSystem_{CaptureSourceSystem::blackmagic};
  bool autoRecUsesRecordFlag_{false};
  bool autoRecUsesTimecode_{false};
  bool simulatedCameraIsRecording_{false};
  QStringList conflictingAJAApps_{};
};

}  // namespace ox
