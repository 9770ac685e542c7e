#pragma once
// The Appearance page (accent colour, clip list thumbnails, status panel) and
// the Automation page (Auto-REC sources and the fake camera REC switch).
#include <QAbstractButton>
#include <QWidget>

#include "model/enums.h"

class QLabel;

namespace ox {

class AppState;
namespace settings {
class SwitchRow;
class PillSwitch;
}

// One colour button: a filled circle with its name under it; the current
// choice gets a white ring.
class AccentSwatch : public QAbstractButton {
  Q_OBJECT
 public:
  AccentSwatch(AppState& state, AccentColorChoice choice, QWidget* parent = nullptr);
  AccentColorChoice choice() const { return choice_; }
  bool isCurrent() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  AppState& state_;
  AccentColorChoice choice_;
};

class AppearancePage : public QWidget {
  Q_OBJECT
 public:
  explicit AppearancePage(AppState& state, QWidget* parent = nullptr);
  AccentSwatch* swatch(AccentColorChoice c) const { return swatches_[static_cast<int>(c)]; }
  settings::SwitchRow* thumbnailRow() const { return thumbnails_; }
  settings::SwitchRow* statusPanelRow() const { return statusPanel_; }

 private:
  void refresh();
  AppState& state_;
  AccentSwatch* swatches_[4] = {};
  settings::SwitchRow* thumbnails_;
  settings::SwitchRow* statusPanel_;
};

class AutomationPage : public QWidget {
  Q_OBJECT
 public:
  explicit AutomationPage(AppState& state, QWidget* parent = nullptr);
  QLabel* statusLine() const { return status_; }
  settings::SwitchRow* recordFlagRow() const { return recordFlag_; }
  settings::SwitchRow* timecodeRow() const { return timecode_; }
  settings::PillSwitch* debugSwitch() const { return debug_; }

 private:
  void refresh();
  AppState& state_;
  QLabel* status_;
  settings::SwitchRow* recordFlag_;
  settings::SwitchRow* timecode_;
  settings::PillSwitch* debug_;
};

}  // namespace ox
