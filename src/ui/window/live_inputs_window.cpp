#include "ui/window/live_inputs_window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/app_state.h"
#include "capture/aja/aja_capture_engine.h"
#include "capture/aja/aja_device_manager.h"
#include "capture/blackmagic/blackmagic_capture_engine.h"
#include "capture/blackmagic/blackmagic_device_manager.h"
#include "capture/system/system_capture_engine.h"
#include "tools/frame_layer_view.h"

namespace ox {

namespace {
const char* const kNoDevice = "No capture device";

std::optional<QString> deviceOf(const AppState& s, InputSource input) {
  return input == InputSource::input1 ? s.input1CaptureDeviceID() : s.input2CaptureDeviceID();
}
}  // namespace

LiveInputsWindow::LiveInputsWindow(AppState& state, QWidget* parent) : QMainWindow(parent), state_(state) {
  setWindowTitle("Oxbrill");
  setMinimumSize(980, 680);
  resize(1100, 720);
  QPalette dark = palette();
  dark.setColor(QPalette::Window, QColor(24, 24, 26));
  dark.setColor(QPalette::WindowText, QColor(220, 220, 224));
  setPalette(dark);
  setAutoFillBackground(true);

  auto* central = new QWidget(this);
  auto* row = new QHBoxLayout(central);
  row->setContentsMargins(12, 12, 12, 12);
  row->setSpacing(12);
  for (int i = 0; i < 2; ++i) {
    Input& in = inputs_[i];
    in.source = i == 0 ? InputSource::input1 : InputSource::input2;
    in.box = new QWidget(central);
    auto* column = new QVBoxLayout(in.box);
    column->setContentsMargins(0, 0, 0, 0);
    in.view = new FrameLayerView(in.box);
    in.view->setMinimumSize(320, 180);
    in.label = new QLabel(in.box);
    in.label->setPalette(dark);
    column->addWidget(in.view, 1);
    column->addWidget(in.label);
    row->addWidget(in.box, 1);
  }
  setCentralWidget(central);

  connect(&state_, &AppState::input1CaptureDeviceIDChanged, this, [this] { follow(inputs_[0]); });
  connect(&state_, &AppState::input2CaptureDeviceIDChanged, this, [this] { follow(inputs_[1]); });
  connect(&state_, &AppState::inputCountChanged, this, [this] { refresh(); });
  follow(inputs_[0]);
  follow(inputs_[1]);

  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &LiveInputsWindow::refresh);
  timer_.start(40);
  refresh();
}

FrameLayerView* LiveInputsWindow::view(InputSource input) const {
  return inputs_[input == InputSource::input1 ? 0 : 1].view;
}

QString LiveInputsWindow::statusText(InputSource input) const {
  return inputs_[input == InputSource::input1 ? 0 : 1].label->text();
}

void LiveInputsWindow::follow(Input& input) {
  const QString id = deviceOf(state_, input.source).value_or(QString());
  if (id == input.followedID) return;
  // The engines are shared with the other input and the recorders; the view
  // only starts capture for its device and leaves running engines alone.
  input.followedID = id;
  const std::string raw = id.toStdString();
  if (id.startsWith("aja:")) {
    if (auto where = AJAInputEntry::parse(raw)) state_.ajaCaptureEngine(id)->start(where->first, where->second);
  } else if (id.startsWith("bmd:")) {
    if (auto index = BlackmagicInputEntry::parse(raw)) state_.blackmagicCaptureEngine(id)->start(*index);
  } else if (!id.isEmpty()) {
    state_.systemCaptureEngine(id)->start();
  }
}

PicturePtr LiveInputsWindow::picture(const QString& id, QString* status) {
  if (id.startsWith("aja:")) {
    auto* engine = state_.ajaCaptureEngine(id);
    if (engine->errorMessage()) *status = QString::fromStdString(*engine->errorMessage());
    return engine->latestImage();
  }
  if (id.startsWith("bmd:")) {
    auto* engine = state_.blackmagicCaptureEngine(id);
    *status = engine->errorMessage() ? QString::fromStdString(*engine->errorMessage())
                                     : QString::fromStdString(engine->timecodeText());
    return engine->latestImage();
  }
  auto* engine = state_.systemCaptureEngine(id);
  if (engine->errorMessage()) *status = *engine->errorMessage();
  return engine->latestPicture();
}

void LiveInputsWindow::refresh() {
  inputs_[1].box->setVisible(state_.inputCount() == 2);
  for (Input& in : inputs_) {
    const bool first = in.source == InputSource::input1;
    const QString name = first ? "Input 1" : "Input 2";
    const QString id = deviceOf(state_, in.source).value_or(QString());
    if (id.isEmpty()) {
      in.view->update(nullptr, first ? state_.input1ColorSettings() : state_.input2ColorSettings(),
                      first ? state_.input1ChromaKeySettings() : state_.input2ChromaKeySettings());
      in.label->setText(name + " — " + kNoDevice);
      continue;
    }
    QString status;
    PicturePtr image = picture(id, &status);
    in.view->update(image, first ? state_.input1ColorSettings() : state_.input2ColorSettings(),
                    first ? state_.input1ChromaKeySettings() : state_.input2ChromaKeySettings());
    in.label->setText(name + " — " + id + (status.isEmpty() ? QString() : " — " + status));
  }
}

}  // namespace ox
