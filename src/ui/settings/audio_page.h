#pragma once
// The Audio page: whether takes get sound, where it comes from, and level
// meters of the chosen source.
#include <QWidget>

#include <functional>
#include <vector>

#include "capture/audio/audio_capture_backend.h"
#include "model/enums.h"

class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace ox {

class AppState;
class AudioMeterView;
namespace settings {
class PillSwitch;
}

class AudioPage : public QWidget {
  Q_OBJECT
 public:
  AudioPage(AppState& state, std::function<std::vector<AudioInputDevice>()> listDevices, QWidget* parent = nullptr);

  // Reads the device list again (each showing of the page and "Refresh").
  void refreshDevices();
  bool isKnownAudioSource(const QString& id) const;
  QString audioSourceName() const;

  const std::vector<AudioInputDevice>& audioDevices() const { return devices_; }
  settings::PillSwitch* recordSwitch() const { return record_; }
  QComboBox* sourcePicker() const { return picker_; }
  QPushButton* refreshButton() const { return refresh_; }
  QLabel* explanation() const { return explanation_; }
  QLabel* hint() const { return hint_; }
  // Names of the meter rows, top to bottom.
  QStringList meterRowNames() const;
  std::vector<AudioMeterView*> meters() const;
  double meterOpacity() const;

 protected:
  void showEvent(QShowEvent*) override;

 private:
  void refresh();
  void updatePicker();
  // The meter rows are made anew only when the inputs they show change;
  // names and the dimming are updated in place.
  void updateMeters();

  AppState& state_;
  std::function<std::vector<AudioInputDevice>()> listDevices_;
  std::vector<AudioInputDevice> devices_;
  settings::PillSwitch* record_;
  QComboBox* picker_;
  QPushButton* refresh_;
  QLabel* explanation_;
  QVBoxLayout* meterHolder_;
  QWidget* meterRows_ = nullptr;
  std::vector<InputSource> meterInputs_;
  QLabel* hint_;
};

}  // namespace ox
