/*
 * A separate main window that shows both inputs' live preview panels side by side, with a clip
 * list sidebar and a Frame Lines checkbox. Each panel draws from previewPanel for its input. A 40
 * ms precise timer and input count changes call refresh, which hides the second input when only
 * one is used and rewrites the status labels. The labels show the device ID and, for Blackmagic
 * devices, the engine's error or timecode. The checkbox writes the mask tool of both inputs.
 */
#include "ui/window/live_inputs_window.h"

#include <QCheckBox>
#include <algorithm>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/app_state.h"
#include "app/preview_panels.h"
#include "capture/blackmagic/blackmagic_capture_engine.h"
#include "capture/system/system_capture_engine.h"
#include "tools/preview_panel_view.h"
#include "ui/cliplist/clip_list_sidebar.h"

namespace ox {

namespace {
const char* const kNoDevice = "No capture device";

std::optional<QString> deviceOf(const AppState& s, InputSource input) {
  return input == InputSource::input1 ? s.input1CaptureDeviceID() : s.input2CaptureDeviceID();
}
}  // namespace

LiveInputsWindow::LiveInputsWindow(AppState& state, QWidget* parent) : QMainWindow(parent), state_(state) {
  setWindowTitle("Oxbrill");
  setMinimumSize(1180, 680);
  resize(1500, 800);
  QPalette dark = palette();
  dark.setColor(QPalette::Window, QColor(24, 24, 26));
  dark.setColor(QPalette::WindowText, QColor(220, 220, 224));
  setPalette(dark);
  setAutoFillBackground(true);

  PreviewPanelFeeds feeds;
  feeds.ajaEngine = [this](const QString& id) { return state_.ajaCaptureEngine(id); };
  feeds.blackmagicEngine = [this](const QString& id) { return state_.blackmagicCaptureEngine(id); };
  feeds.systemEngine = [this](const QString& id) { return state_.systemCaptureEngine(id); };
  feeds.afterAJAStart = [this] { state_.updateVideoOutRouting(); };

  auto* central = new QWidget(this);
  auto* room = new QHBoxLayout(central);
  room->setContentsMargins(0, 0, 0, 0);
  room->setSpacing(0);
  auto* panels = new QWidget(central);
  room->addWidget(panels, 1);
  auto* edge = new QWidget(central);
  edge->setFixedWidth(1);
  edge->setAutoFillBackground(true);
  QPalette edgeColour = edge->palette();
  // A faint translucent white line sets the panels apart from the sidebar.
  edgeColour.setColor(QPalette::Window, QColor(255, 255, 255, 20));
  edge->setPalette(edgeColour);
  room->addWidget(edge);
  clipList_ = new ClipListSidebar(state_, {}, central);
  room->addWidget(clipList_);
  auto* column = new QVBoxLayout(panels);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(8);
  frameLines_ = new QCheckBox(QStringLiteral("Frame Lines"), panels);
  frameLines_->setPalette(dark);
  connect(frameLines_, &QCheckBox::toggled, this, &LiveInputsWindow::setFrameLines);
  column->addWidget(frameLines_);
  auto* row = new QHBoxLayout();
  row->setSpacing(12);
  column->addLayout(row, 1);
  // Index 0 is input1 and index 1 is input2; view and statusText depend on this order.
  for (int i = 0; i < 2; ++i) {
    Input& in = inputs_[i];
    in.source = i == 0 ? InputSource::input1 : InputSource::input2;
    in.box = new QWidget(panels);
    auto* box = new QVBoxLayout(in.box);
    box->setContentsMargins(0, 0, 0, 0);
    in.view = new PreviewPanelView(feeds, systemClock(), in.box);
    in.view->setMinimumSize(320, 180);
    // The source is copied by value so the lambda does not refer to the loop's reference into
    // inputs_.
    const InputSource source = in.source;
    in.view->setModelSource([this, source] { return previewPanel(state_, source, PreviewPanelUse::onScreen()); });
    in.label = new QLabel(in.box);
    in.label->setPalette(dark);
    box->addWidget(in.view, 1);
    box->addWidget(in.label);
    row->addWidget(in.box, 1);
  }
  setCentralWidget(central);
  const MaskSettings& mask = state_.tools().maskSettings(InputSource::input1);
  // This is set after the connect, so a checked start emits toggled and runs setFrameLines, which
  // copies input1's enabled state onto input2 as well.
  frameLines_->setChecked(mask.isEnabled);

  connect(&state_, &AppState::inputCountChanged, this, [this] { refresh(); });
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &LiveInputsWindow::refresh);
  // At 40 ms refresh runs 25 times a second; it updates only the labels and whether the second box
  // is visible.
  timer_.start(40);
  refresh();
}

PreviewPanelView* LiveInputsWindow::view(InputSource input) const {
  // Any source other than input1 maps to index 1.
  return inputs_[input == InputSource::input1 ? 0 : 1].view;
}

QString LiveInputsWindow::statusText(InputSource input) const {
  return inputs_[input == InputSource::input1 ? 0 : 1].label->text();
}

void LiveInputsWindow::setFrameLines(bool on) {
  // The mask tool of both inputs; a wide line and the centre cross when
  // no line was chosen yet.
  for (InputSource input : {InputSource::input1, InputSource::input2}) {
    MaskSettings mask = state_.tools().maskSettings(input);
    mask.isEnabled = on;
    const bool anyLine = std::any_of(mask.frameLines.begin(), mask.frameLines.end(),
                                     [](const FrameLineLayer& l) { return l.isEnabled; });
    // Turning on with no enabled line enables the first, sets its standard to r2_39 and turns on
    // the centre cross; a line already enabled is left as it is, and turning off keeps the lines
    // unchanged.
    if (on && !anyLine && !mask.frameLines.empty()) {
      mask.frameLines[0].isEnabled = true;
      mask.frameLines[0].standard = FrameLineStandard::r2_39;
      mask.centerCrossEnabled = true;
    }
    // Each input is written on its own, so listeners see two separate mask changes.
    state_.tools().setMaskSettings(mask, input);
  }
}

void LiveInputsWindow::refresh() {
  // The second input's box shows only when the input count is exactly 2.
  inputs_[1].box->setVisible(state_.inputCount() == 2);
  for (Input& in : inputs_) {
    const QString name = in.source == InputSource::input1 ? "Input 1" : "Input 2";
    // A missing device ID and an empty one both mean no device.
    const QString id = deviceOf(state_, in.source).value_or(QString());
    if (id.isEmpty()) {
      in.label->setText(name + " — " + kNoDevice);
      continue;
    }
    QString status;
    // Only IDs with the bmd: prefix get a status; other devices show their ID alone, as "Input 2 —
    // <id>".
    if (id.startsWith("bmd:")) {
      auto* engine = state_.blackmagicCaptureEngine(id);
      status = engine->errorMessage() ? QString::fromStdString(*engine->errorMessage())
                                      : QString::fromStdString(engine->timecodeText());
    }
    // An empty status adds no trailing separator, so a Blackmagic engine with no error and empty
    // timecode text shows the ID alone.
    in.label->setText(name + " — " + id + (status.isEmpty() ? QString() : " — " + status));
  }
}

}  // namespace ox
