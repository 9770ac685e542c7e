#pragma once
// The program's window until the rooms arrive: the live picture of each
// input with its colour and key settings, and one status line per input.
#include <QMainWindow>
#include <QTimer>

#include <array>

#include "model/enums.h"
#include "model/picture.h"

class QLabel;

namespace ox {

class AppState;
class FrameLayerView;

class LiveInputsWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit LiveInputsWindow(AppState& state, QWidget* parent = nullptr);

  // The status line under an input's picture (for tests).
  QString statusText(InputSource input) const;
  FrameLayerView* view(InputSource input) const;
  // Pulls the newest pictures and status now (the timer does it at 25 Hz).
  void refresh();

 private:
  struct Input {
    InputSource source = InputSource::input1;
    QWidget* box = nullptr;
    FrameLayerView* view = nullptr;
    QLabel* label = nullptr;
    QString followedID;  // the device whose engine this view started
  };
  void follow(Input& input);
  PicturePtr picture(const QString& deviceID, QString* status);

  AppState& state_;
  std::array<Input, 2> inputs_;
  QTimer timer_;
};

}  // namespace ox
