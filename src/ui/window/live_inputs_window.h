#pragma once
// The program's window until the rooms arrive: each input's preview panel
// (picture, key, colour, tools' overlays), a switch for the frame lines, and
// one status line per input; the clip list at the right edge.
#include <QMainWindow>
#include <QTimer>

#include <array>

#include "model/enums.h"
#include "model/picture.h"

class QCheckBox;
class QLabel;

namespace ox {

class AppState;
class ClipListSidebar;
class PreviewPanelView;

class LiveInputsWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit LiveInputsWindow(AppState& state, QWidget* parent = nullptr);

  // The status line under an input's picture (for tests).
  QString statusText(InputSource input) const;
  PreviewPanelView* view(InputSource input) const;
  QCheckBox* frameLinesSwitch() const { return frameLines_; }
  ClipListSidebar* clipList() const { return clipList_; }
  // Pulls the newest panels, pictures and status now (the timer does it at 25 Hz).
  void refresh();

 private:
  struct Input {
    InputSource source = InputSource::input1;
    QWidget* box = nullptr;
    PreviewPanelView* view = nullptr;
    QLabel* label = nullptr;
  };
  void setFrameLines(bool on);

  AppState& state_;
  std::array<Input, 2> inputs_;
  QCheckBox* frameLines_ = nullptr;
  ClipListSidebar* clipList_ = nullptr;
  QTimer timer_;
};

}  // namespace ox
