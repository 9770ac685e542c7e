#pragma once
// The Output Format page: codec, container and recording size of new takes,
// with a worked example of the size a recorded file gets.
#include <QWidget>

#include "model/recording_format.h"

class QComboBox;
class QLabel;

namespace ox {

class AppState;
namespace settings {
class SegmentedControl;
}

class OutputFormatPage : public QWidget {
  Q_OBJECT
 public:
  explicit OutputFormatPage(AppState& state, QWidget* parent = nullptr);

  // "1920×1080 → 960×540    3840×2160 → 1920×1080" for a scale.
  static QString recordingSizeExample(RecordingScale scale);

  QComboBox* codecPicker() const { return codec_; }
  QComboBox* containerPicker() const { return container_; }
  settings::SegmentedControl* scaleControl() const { return scale_; }
  QLabel* exampleLabel() const { return example_; }

 private:
  void refresh();

  AppState& state_;
  QComboBox* codec_;
  QComboBox* container_;
  settings::SegmentedControl* scale_;
  QLabel* example_;
};

}  // namespace ox
