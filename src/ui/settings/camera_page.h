#pragma once
// The Camera page: the capture source system, its device lists, the device
// of each input, the SDI output for video out and its format, and the
// number and names of the inputs.
#include <QWidget>

#include <optional>
#include <vector>

#include "capture/aja/aja_device_manager.h"
#include "model/enums.h"
#include "ui/settings/picker_entries.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace ox {

class AppState;
class CaptureDeviceManager;

namespace settings {
class LabeledField;
class SegmentedControl;
}

class CameraPage : public QWidget {
  Q_OBJECT
 public:
  CameraPage(AppState& state, CaptureDeviceManager& captureManager, AJADeviceManager& ajaManager,
             QWidget* parent = nullptr);

  QString captureSourceStatusText() const;
  // The AJA outputs whose channel no assigned AJA input uses.
  static std::vector<AJAOutputEntry> availableVideoOutOutputs(const std::vector<AJAOutputEntry>& outputs,
                                                              const std::optional<QString>& input1Device,
                                                              const std::optional<QString>& input2Device);
  // The operator-facing texts of the source pickers and the explanation.
  static QString explanation(CaptureSourceSystem source);
  static QString accessWarning();
  // What a picker of the page shows of its entry: all of it where it fits,
  // else the entry without its middle.
  static QString shownEntry(const QComboBox* picker);

  settings::SegmentedControl* sourceControl() const { return source_; }
  QLabel* statusLabel() const { return status_; }
  QPushButton* refreshButton() const { return refresh_; }
  QComboBox* devicePicker(InputSource input) const;
  QWidget* input2PickerBlock() const { return input2Block_; }
  QWidget* videoOutBlock() const { return videoOutBlock_; }
  QComboBox* videoOutPicker() const { return videoOut_; }
  QWidget* formatBlock() const { return formatBlock_; }
  QComboBox* formatPicker() const { return format_; }
  QLabel* warningLabel() const { return warning_; }
  QLabel* explanationLabel() const { return explanation_; }
  settings::SegmentedControl* inputCountControl() const { return count_; }
  settings::LabeledField* nameField(InputSource input) const;

 private:
  // Everything; the device lists are put in only when they changed.
  void refresh();
  void refreshTint();
  void refreshNames();
  std::vector<settings::PickerEntry> deviceEntries() const;
  const std::vector<settings::PickerEntry>& formatEntries(const QString& outputID);

  AppState& state_;
  CaptureDeviceManager& captureManager_;
  AJADeviceManager& ajaManager_;
  settings::SegmentedControl* source_;
  QLabel* status_;
  QPushButton* refresh_;
  QComboBox* input1_;
  QComboBox* input2_;
  QWidget* input2Block_;
  QWidget* videoOutBlock_;
  QComboBox* videoOut_;
  QWidget* formatBlock_;
  QComboBox* format_;
  QLabel* warning_;
  QLabel* explanation_;
  settings::SegmentedControl* count_;
  settings::LabeledField* name1_;
  settings::LabeledField* name2_;
  // The formats of the output last asked for: asking opens its card.
  std::optional<QString> formatsOf_;
  std::vector<settings::PickerEntry> formats_;
};

}  // namespace ox
