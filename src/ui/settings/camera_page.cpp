/*
 * Builds the settings page for video capture: the capture source system, its status and a device
 * picker per input, an SDI video-out picker with its format, an access warning, and the count and
 * names of the inputs. User choices go straight to AppState's inputs, capture, output and project
 * parts. The change signals of that state and of the device managers lead back to refresh(), which
 * refills every picker and sets every block's visibility from the state. Pickers are
 * ElidingPickers, which shorten a long entry in the middle when space runs out. The chosen
 * output's format list is cached until the output ID changes or the managers report that the
 * outputs changed.
 */
#include "ui/settings/camera_page.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/app_state.h"
#include "app/appearance_state.h"
#include "app/capture_management.h"
#include "app/inputs_state.h"
#include "app/output_state.h"
#include "app/project_state.h"
#include "bridges/aja/aja_output.h"
#include "capture/blackmagic/blackmagic_device_manager.h"
#include "capture/system/capture_device_manager.h"
#include "tools/look.h"
#include "library/restored_names.h"
#include "ui/restored_length_validator.h"
#include "ui/settings/settings_widgets.h"

namespace ox {

using namespace settings;

namespace {

// The index order matches the segment labels of source_. The chosen handler maps an index to a
// system through this array, and refresh() maps a system back to its index.
constexpr CaptureSourceSystem kSources[] = {CaptureSourceSystem::aja, CaptureSourceSystem::system,
                                            CaptureSourceSystem::blackmagic};

QString fromStd(const std::string& s) { return QString::fromStdString(s); }

template <class Entry>
QString entryText(const Entry& e) {
  return fromStd(e.deviceDisplayName) + QStringLiteral(" — ") + fromStd(e.label) + QStringLiteral(" (") +
         fromStd(e.videoFormat) + QStringLiteral(")");
}

// A picker as wide as its longest entry (260 at least) where the page has
// room; where it has not, a long entry loses its middle, so the device's name
// and its format at the end both stay, and the tooltip holds it whole.
class ElidingPicker final : public QComboBox {
 public:
  // AdjustToContents with a Maximum horizontal policy lets a layout shrink the picker below its
  // size hint but never stretch it past that hint.
  ElidingPicker(int width, QWidget* parent) : QComboBox(parent), width_(width) {
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  }
  QSize sizeHint() const override {
    // Example: with width_ 260, a base hint of 280, an edit field 250 wide (so 30 go to frame and
    // arrow) and a widest text of 300, the width is max(260, 280, 300+4+30) = 334.
    QSize s = QComboBox::sizeHint();
    // Room for the widest entry beside the arrow, as the field measures it.
    int widest = 0;
    const QFontMetricsF metrics(font());
    for (int i = 0; i < count(); ++i)
      widest = std::max(widest, int(std::ceil(metrics.horizontalAdvance(itemText(i)))));
    // The option, sized to the base hint, measures how much of that width the edit field gets; the
    // rest is frame and arrow.
    QStyleOptionComboBox option;
    initStyleOption(&option);
    option.rect = QRect(QPoint(0, 0), s);
    const int field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this).width();
    s.setWidth(std::max({width_, s.width(), widest + 4 + (s.width() - field)}));
    return s;
  }
  // With width_ 260 the picker may shrink to kNarrowest, 160; a smaller width_ is its own minimum.
  QSize minimumSizeHint() const override { return {std::min(width_, kNarrowest), QComboBox::minimumSizeHint().height()}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    // The entry can change with signals blocked: the tooltip follows here.
    if (toolTip() != currentText()) setToolTip(currentText());
    QStylePainter p(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // Only the label text is swapped for the middle-elided form; the frame and arrow come from the
    // normal option.
    option.currentText = CameraPage::shownEntry(this);
    p.drawComplexControl(QStyle::CC_ComboBox, option);
    p.drawControl(QStyle::CE_ComboBoxLabel, option);
  }

 private:
  static constexpr int kNarrowest = 160;
  int width_;
};

QComboBox* makePicker(int width, QWidget* parent) {
  auto* c = new ElidingPicker(width, parent);
  // Every picker of the page shares the control style sheet.
  c->setStyleSheet(controlSheet());
  return c;
}

// A caption above a control.
QWidget* captioned(const QString& caption, QWidget* control, QWidget* parent) {
  auto* w = new QWidget(parent);
  auto* v = new QVBoxLayout(w);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(4);
  v->addWidget(makeLabel(caption, look::captionFont(), look::white(0.55), w));
  // Reparents the control into the captioned block, so showing or hiding the block takes the
  // caption and control together.
  control->setParent(w);
  v->addWidget(control, 0, Qt::AlignLeft);
  return w;
}

std::optional<QString> chosenValue(QComboBox* picker, int index) {
  // The "None" and "Match Input" entries carry an empty ID, so choosing one yields nullopt and
  // clears the setting.
  const QString v = picker->itemData(index).toString();
  if (v.isEmpty()) return std::nullopt;
  return v;
}

}  // namespace

QString CameraPage::explanation(CaptureSourceSystem source) {
  switch (source) {
    case CaptureSourceSystem::aja:
      return QStringLiteral("AJA hardware (ioXT, Kona, Io, T-Tap, Corvid…) is read straight off the NTV2 driver — it "
                            "doesn't publish these boards as regular V4L2 cameras, so this bypasses V4L2 entirely. "
                            "Signal/format shown per input reflects what's actually plugged in right now.");
    case CaptureSourceSystem::system:
      return QStringLiteral("Any capture device Linux exposes as a standard V4L2 camera (USB/Thunderbolt capture "
                            "boxes, webcams) appears here once connected — no vendor SDK needed.");
    case CaptureSourceSystem::blackmagic:
      return QStringLiteral("Blackmagic DeckLink / UltraStudio hardware is read through the Desktop Video driver's "
                            "DeckLink API — including the camera's embedded SDI timecode and REC trigger, so recording "
                            "can follow the camera automatically. Selecting Blackmagic assigns a connected device on "
                            "its own.");
  }
  // Reached only for a value outside the three enumerators.
  return {};
}

QString CameraPage::accessWarning() {
  return QStringLiteral("Camera access is denied. Add your user to the video group (sudo usermod -aG video $USER), "
                        "log in again, then Refresh.");
}

CameraPage::CameraPage(AppState& state, CaptureDeviceManager& captureManager, AJADeviceManager& ajaManager,
                       QWidget* parent)
    : QWidget(parent), state_(state), captureManager_(captureManager), ajaManager_(ajaManager) {
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(28);

  auto* capture = new Section(QStringLiteral("Camera / Capture"), this);
  auto* c = capture->content();
  source_ = new SegmentedControl({QStringLiteral("AJA"), QStringLiteral("System"), QStringLiteral("Blackmagic")}, 280,
                                 capture);
  c->addWidget(source_);
  auto* statusRow = new QHBoxLayout;
  status_ = makeLabel(QString(), look::textFont(12), look::white(0.7), capture);
  status_->setObjectName(QStringLiteral("captureStatus"));
  refresh_ = makeButton(QStringLiteral("Refresh"), capture);
  statusRow->addWidget(status_);
  statusRow->addWidget(refresh_);
  statusRow->addStretch(1);
  c->addLayout(statusRow);
  input1_ = makePicker(260, capture);
  c->addWidget(captioned(QStringLiteral("Input 1 Source"), input1_, capture));
  input2_ = makePicker(260, capture);
  // The Input 2 and format pickers sit in their own blocks so refresh() can hide each caption with
  // its picker.
  input2Block_ = captioned(QStringLiteral("Input 2 Source"), input2_, capture);
  c->addWidget(input2Block_);
  // The video-out block holds both the output picker and the format block, and is shown only for
  // CaptureSourceSystem::aja.
  videoOutBlock_ = new QWidget(capture);
  auto* out = new QVBoxLayout(videoOutBlock_);
  out->setContentsMargins(0, 0, 0, 0);
  out->setSpacing(10);
  videoOut_ = makePicker(260, videoOutBlock_);
  out->addWidget(captioned(QStringLiteral("Video Out (SDI)"), videoOut_, videoOutBlock_));
  format_ = makePicker(260, videoOutBlock_);
  formatBlock_ = captioned(QStringLiteral("Video Out Format"), format_, videoOutBlock_);
  out->addWidget(formatBlock_);
  c->addWidget(videoOutBlock_);
  warning_ = makeLabel(accessWarning(), look::textFont(12), look::yellow(), capture, true);
  c->addWidget(warning_);
  explanation_ = makeLabel(QString(), look::captionFont(), look::white(0.4), capture, true);
  c->addWidget(explanation_);
  v->addWidget(capture);

  auto* inputs = new Section(QStringLiteral("Inputs"), this);
  count_ = new SegmentedControl({QStringLiteral("x1"), QStringLiteral("x2")}, 220, inputs);
  inputs->content()->addWidget(count_);
  name1_ = new LabeledField(QStringLiteral("Input 1 Name"), inputs);
  name2_ = new LabeledField(QStringLiteral("Input 2 Name"), inputs);
  // Both name fields limit their input to RestoredNames::kMaxNameBytes through the validator,
  // which each field owns as its parent.
  for (LabeledField* name : {name1_, name2_})
    name->field()->setValidator(new RestoredLengthValidator(RestoredNames::kMaxNameBytes, false, name->field()));
  inputs->content()->addWidget(name1_);
  inputs->content()->addWidget(name2_);
  v->addWidget(inputs);
  v->addStretch(1);

  // Segment index i selects kSources[i].
  connect(source_, &SegmentedControl::chosen, this, [this](int i) { state_.inputs().setCaptureSourceSystem(kSources[i]); });
  // Rescans both device managers before calling activateCaptureSourceSystem, so that call comes
  // after the new device lists.
  connect(refresh_, &QPushButton::clicked, this, [this] {
    captureManager_.refreshDevices();
    ajaManager_.refresh();
    state_.capture().activateCaptureSourceSystem();
  });
  connect(input1_, &QComboBox::activated, this,
          [this](int i) { state_.capture().setCaptureDeviceID(chosenValue(input1_, i), InputSource::input1); });
  connect(input2_, &QComboBox::activated, this,
          [this](int i) { state_.capture().setCaptureDeviceID(chosenValue(input2_, i), InputSource::input2); });
  connect(videoOut_, &QComboBox::activated, this, [this](int i) { state_.output().setVideoOutDeviceID(chosenValue(videoOut_, i)); });
  connect(format_, &QComboBox::activated, this, [this](int i) { state_.output().setVideoOutFormatLabel(chosenValue(format_, i)); });
  // Segment 0 means one input and segment 1 means two.
  connect(count_, &SegmentedControl::chosen, this, [this](int i) { state_.capture().setInputCount(i + 1); });
  // textEdited fires only on user typing, so refreshNames setting the text doesn't feed back into
  // the project.
  connect(name1_->field(), &QLineEdit::textEdited, this, [this](const QString& t) { state_.project().setInputName(t, InputSource::input1); });
  connect(name2_->field(), &QLineEdit::textEdited, this, [this](const QString& t) { state_.project().setInputName(t, InputSource::input2); });

  for (auto signal : {&InputsState::captureSourceSystemChanged, &InputsState::inputCountChanged,
                      &InputsState::input1CaptureDeviceIDChanged, &InputsState::input2CaptureDeviceIDChanged})
    connect(&state_.inputs(), signal, this, &CameraPage::refresh);
  connect(&state_.project(), &ProjectState::inputNameChanged, this, &CameraPage::refreshNames);
  for (auto signal : {&OutputState::videoOutDeviceIDChanged, &OutputState::videoOutFormatLabelChanged})
    connect(&state_.output(), signal, this, &CameraPage::refresh);
  connect(&captureManager_, &CaptureDeviceManager::devicesChanged, this, &CameraPage::refresh);
  connect(&captureManager_, &CaptureDeviceManager::authorizationStatusChanged, this, &CameraPage::refresh);
  connect(&ajaManager_, &AJADeviceManager::inputsChanged, this, &CameraPage::refresh);
  // Drops the format cache before refreshing, so the formats are read again for the same output
  // ID.
  connect(&ajaManager_, &AJADeviceManager::outputsChanged, this, [this] {
    formatsOf_.reset();
    refresh();
  });
  // blackmagicDeviceManager() may return null; then no Blackmagic signal is connected.
  if (auto* bmd = state_.blackmagicDeviceManager())
    connect(bmd, &BlackmagicDeviceManager::inputsChanged, this, &CameraPage::refresh);
  // An accent change only retints the two segmented controls and leaves the pickers alone.
  connect(&state_.appearance(), &AppearanceState::accentColorChoiceChanged, this, &CameraPage::refreshTint);
  refresh();
}

// Being static, this fills the option from the widget and its editability instead of
// initStyleOption. It finds the edit field's width and elides the current text in the middle to
// that width minus 2.
QString CameraPage::shownEntry(const QComboBox* picker) {
  QStyleOptionComboBox option;
  option.initFrom(picker);
  option.editable = picker->isEditable();
  const QRect field =
      picker->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, picker);
  return picker->fontMetrics().elidedText(picker->currentText(), Qt::ElideMiddle, field.width() - 2);
}

QComboBox* CameraPage::devicePicker(InputSource input) const {
  return input == InputSource::input1 ? input1_ : input2_;
}

LabeledField* CameraPage::nameField(InputSource input) const {
  return input == InputSource::input1 ? name1_ : name2_;
}

QString CameraPage::captureSourceStatusText() const {
  // Reports the size of the list that belongs to the selected system; a missing Blackmagic manager
  // counts as zero.
  switch (state_.inputs().captureSourceSystem()) {
    case CaptureSourceSystem::aja: {
      const auto n = ajaManager_.inputs().size();
      return n == 0 ? QStringLiteral("No AJA devices found") : QString::number(n) + QStringLiteral(" input(s) found");
    }
    case CaptureSourceSystem::system: {
      const auto n = captureManager_.devices().size();
      return n == 0 ? QStringLiteral("No devices found") : QString::number(n) + QStringLiteral(" device(s) found");
    }
    case CaptureSourceSystem::blackmagic: {
      const auto* bmd = state_.blackmagicDeviceManager();
      const auto n = bmd ? bmd->inputs().size() : 0;
      return n == 0 ? QStringLiteral("No Blackmagic devices found")
                    : QString::number(n) + QStringLiteral(" input(s) found");
    }
  }
  return {};
}

std::vector<AJAOutputEntry> CameraPage::availableVideoOutOutputs(const std::vector<AJAOutputEntry>& outputs,
                                                                 const std::optional<QString>& input1Device,
                                                                 const std::optional<QString>& input2Device) {
  // Collects the (device, channel) pairs of assigned inputs. An unset ID, one that doesn't parse
  // as an AJA input entry, or a negative channel adds nothing.
  std::vector<std::pair<int32_t, int32_t>> used;  // (device, channel)
  for (const auto& id : {input1Device, input2Device}) {
    if (!id) continue;
    const auto parsed = AJAInputEntry::parse(id->toStdString());
    if (!parsed) continue;
    const int32_t channel = AJAGetInputChannel(parsed->first, parsed->second);
    if (channel >= 0) used.emplace_back(parsed->first, channel);
  }
  std::vector<AJAOutputEntry> offered;
  for (const auto& out : outputs) {
    bool clash = false;
    // An output is dropped only when it parses and its channel is taken on the same device;
    // otherwise it is offered. Example: with input1 on device 0 channel 2, an output mapping to
    // device 0 channel 2 is left out, while device 1 channel 2 stays.
    if (const auto parsed = AJAOutputEntry::parse(out.id)) {
      const int32_t channel = AJAGetOutputChannel(parsed->first, parsed->second);
      if (channel >= 0)
        for (const auto& [device, ch] : used) clash = clash || (device == parsed->first && ch == channel);
    }
    if (!clash) offered.push_back(out);
  }
  return offered;
}

std::vector<PickerEntry> CameraPage::deviceEntries() const {
  // The leading "None" entry with an empty ID lets a picker unassign its input.
  std::vector<PickerEntry> entries{{QStringLiteral("None"), QString()}};
  switch (state_.inputs().captureSourceSystem()) {
    case CaptureSourceSystem::aja:
      for (const auto& e : ajaManager_.inputs()) entries.push_back({entryText(e), fromStd(e.id)});
      break;
    case CaptureSourceSystem::system:
      for (const auto& d : captureManager_.devices()) entries.push_back({d.name, d.id});
      break;
    case CaptureSourceSystem::blackmagic:
      if (const auto* bmd = state_.blackmagicDeviceManager())
        for (const auto& e : bmd->inputs()) entries.push_back({entryText(e), fromStd(e.id)});
      break;
  }
  return entries;
}

const std::vector<PickerEntry>& CameraPage::formatEntries(const QString& outputID) {
  // Refills only when the ID differs from the last one asked for. formatsOf_ starts empty, so the
  // first call always fills, and an ID that doesn't parse gives only "Match Input".
  if (formatsOf_ != outputID) {
    formatsOf_ = outputID;
    formats_ = {{QStringLiteral("Match Input"), QString()}};
    if (const auto parsed = AJAOutputEntry::parse(outputID.toStdString()))
      for (const auto& f : AJAOutputFormat::supported(parsed->first)) formats_.push_back({fromStd(f.label), fromStd(f.label)});
  }
  // The returned reference points into formats_ and is replaced by the next call with another ID.
  return formats_;
}

void CameraPage::refresh() {
  const CaptureSourceSystem source = state_.inputs().captureSourceSystem();
  // 3 is the number of entries in kSources.
  for (int i = 0; i < 3; ++i)
    if (kSources[i] == source) source_->setCurrent(i);
  status_->setText(captureSourceStatusText());

  const std::vector<PickerEntry> devices = deviceEntries();
  // Both inputs share one device list, and an unassigned input selects the empty "None" ID.
  setEntries(input1_, devices, state_.capture().captureDeviceID(InputSource::input1).value_or(QString()));
  setEntries(input2_, devices, state_.capture().captureDeviceID(InputSource::input2).value_or(QString()));
  input2Block_->setVisible(state_.inputs().inputCount() == 2);

  videoOutBlock_->setVisible(source == CaptureSourceSystem::aja);
  std::vector<PickerEntry> outputs{{QStringLiteral("None"), QString()}};
  // Outputs whose channel an assigned input already uses are left out of the offer.
  for (const auto& out : availableVideoOutOutputs(ajaManager_.outputs(), state_.capture().captureDeviceID(InputSource::input1),
                                                  state_.capture().captureDeviceID(InputSource::input2)))
    outputs.push_back({fromStd(out.deviceDisplayName) + QStringLiteral(" — ") + fromStd(out.label), fromStd(out.id)});
  const std::optional<QString> outputID = state_.output().videoOutDeviceID();
  setEntries(videoOut_, outputs, outputID.value_or(QString()));

  // The format picker appears only once an output is chosen; with none, its list is computed for
  // the empty ID, which gives only "Match Input".
  formatBlock_->setVisible(outputID.has_value());
  setEntries(format_, formatEntries(outputID.value_or(QString())), state_.output().videoOutFormatLabel().value_or(QString()));

  const auto access = captureManager_.authorizationStatus();
  // The warning concerns only the system source and shows for denied or restricted access.
  warning_->setVisible(source == CaptureSourceSystem::system && (access == CameraAuthorizationStatus::denied ||
                                                                 access == CameraAuthorizationStatus::restricted));
  explanation_->setText(explanation(source));

  // Any count other than 1 selects x2, while the second name field and Input 2 picker show only
  // for exactly 2.
  count_->setCurrent(state_.inputs().inputCount() == 1 ? 0 : 1);
  name2_->setVisible(state_.inputs().inputCount() == 2);
  // refreshTint and refreshNames are also connected on their own to narrower signals, so a tint or
  // name change doesn't refill the pickers.
  refreshTint();
  refreshNames();
}

void CameraPage::refreshTint() {
  const QColor tint = look::withOpacity(look::accent(state_.appearance().accentColorChoice()), 0.85);
  source_->setTint(tint);
  count_->setTint(tint);
}

void CameraPage::refreshNames() {
  for (InputSource input : {InputSource::input1, InputSource::input2}) {
    QLineEdit* field = nameField(input)->field();
    const QString name = state_.project().inputName(input);
    // Compares first, so the echo of a user's own edit leaves the text and cursor as they are.
    if (field->text() != name) field->setText(name);
  }
}

}  // namespace ox
