/*
 * Builds the settings page for take audio: a recording switch, a source picker with a refresh
 * button, an explanation, a hint and level meters. User actions write straight into ProjectState.
 * Every change signal from the project, inputs or appearance state leads to refresh(), which
 * rewrites the switch, picker, texts and meters from that state, so the widgets keep no copy of
 * their own. The device list comes from the injected listDevices callback and is read again on
 * each show and on Refresh. Until the page is first shown, only the SDI and System entries exist.
 */
#include "ui/settings/audio_page.h"

#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "app/app_state.h"
#include "app/appearance_state.h"
#include "app/capture_management.h"
#include "app/inputs_state.h"
#include "app/project_state.h"
#include "tools/audio_meter_view.h"
#include "tools/look.h"
#include "ui/settings/picker_entries.h"
#include "ui/settings/settings_widgets.h"

namespace ox {

using namespace settings;

namespace {
// Source IDs stored in the project: kSdi and kSystem are fixed entries that are always offered,
// and any other ID is a device ID from listDevices.
const QString kSdi = QStringLiteral("sdi");
const QString kSystem = QStringLiteral("system");
// Used both as the picker entry for a stored ID the device list lacks and as the meter row name
// for it.
const QString kNotConnected = QStringLiteral("Not connected");
}  // namespace

AudioPage::AudioPage(AppState& state, std::function<std::vector<AudioInputDevice>()> listDevices, QWidget* parent)
    : QWidget(parent), state_(state), listDevices_(std::move(listDevices)) {
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(10);
  record_ = new PillSwitch(QStringLiteral("Record audio with every take"), this);
  v->addWidget(record_, 0, Qt::AlignLeft);

  auto* block = new QVBoxLayout;
  block->setSpacing(4);
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  row->addWidget(makeLabel(QStringLiteral("Source"), look::captionFont(), look::white(0.55), this));
  picker_ = new QComboBox(this);
  picker_->setFixedWidth(320);
  picker_->setStyleSheet(controlSheet());
  row->addWidget(picker_);
  refresh_ = makeButton(QStringLiteral("Refresh"), this);
  row->addWidget(refresh_);
  row->addStretch(1);
  block->addLayout(row);
  explanation_ = makeLabel(QString(), look::captionFont(), look::white(0.4), this, true);
  block->addWidget(explanation_);
  v->addLayout(block);

  meterHolder_ = new QVBoxLayout;
  meterHolder_->setContentsMargins(0, 0, 0, 0);
  v->addLayout(meterHolder_);
  hint_ = makeLabel(QString(), look::captionFont(), look::white(0.4), this);
  v->addWidget(hint_);
  v->addStretch(1);

  // toggled also fires on a programmatic setChecked, which is why refresh() blocks the switch's
  // signals while mirroring the state.
  connect(record_, &QAbstractButton::toggled, this, [this](bool on) { state_.project().setRecordAudio(on); });
  // activated fires only on a user's choice, so setEntries in updatePicker never writes the ID
  // back; each item's data holds its source ID.
  connect(picker_, &QComboBox::activated, this,
          [this](int i) { state_.project().setAudioSourceID(picker_->itemData(i).toString()); });
  connect(refresh_, &QPushButton::clicked, this, &AudioPage::refreshDevices);
  connect(&state_.project(), &ProjectState::recordAudioChanged, this, &AudioPage::refresh);
  connect(&state_.project(), &ProjectState::audioSourceIDChanged, this, &AudioPage::refresh);
  // The input count and input names matter only in SDI mode, where they add or drop the second
  // meter row and rename rows.
  connect(&state_.inputs(), &InputsState::inputCountChanged, this, &AudioPage::refresh);
  connect(&state_.project(), &ProjectState::inputNameChanged, this, &AudioPage::refresh);
  connect(&state_.appearance(), &AppearanceState::accentColorChoiceChanged, this, &AudioPage::refresh);
  refresh();
}

void AudioPage::showEvent(QShowEvent*) { refreshDevices(); }

void AudioPage::refreshDevices() {
  // An empty callback yields no devices instead of calling an empty std::function, which would
  // throw std::bad_function_call.
  devices_ = listDevices_ ? listDevices_() : std::vector<AudioInputDevice>{};
  refresh();
}

// kSdi and kSystem always count as known; any other ID must match a device ID from the last list
// that was read.
bool AudioPage::isKnownAudioSource(const QString& id) const {
  if (id == kSdi || id == kSystem) return true;
  for (const auto& d : devices_)
    if (QString::fromStdString(d.id) == id) return true;
  return false;
}

QString AudioPage::audioSourceName() const {
  // Gives no name for kSdi, because updateMeters calls this only for non-SDI sources. A device ID
  // missing from the list, for example one saved while the device was unplugged, yields
  // kNotConnected.
  const QString id = state_.project().audioSourceID();
  if (id == kSystem) return QStringLiteral("System input");
  for (const auto& d : devices_)
    if (QString::fromStdString(d.id) == id) return QString::fromStdString(d.name);
  return kNotConnected;
}

void AudioPage::refresh() {
  {
    // Blocks toggled so that mirroring the state doesn't write it back into the project and raise
    // recordAudioChanged again.
    QSignalBlocker b(record_);
    record_->setChecked(state_.project().recordAudio());
  }
  record_->setTint(look::accent(state_.appearance().accentColorChoice()));
  record_->update();
  updatePicker();
  // Every source other than kSdi, including kSystem and an unknown ID, gets the device text.
  explanation_->setText(state_.project().audioSourceID() == kSdi
                            ? QStringLiteral("Channels 1-2 of the audio embedded in each input's SDI (AJA and "
                                             "Blackmagic). MOV files get 16-bit PCM, MP4 files AAC.")
                            : QStringLiteral("Channels 1-2 of this input (a mono source goes to both sides), converted "
                                             "to 48 kHz and placed in sync with the take. The sound server (PipeWire "
                                             "or PulseAudio) gives access without asking."));
  hint_->setText(state_.project().recordAudio() ? QStringLiteral("Meters move when the source sends audio.")
                                      : QStringLiteral("Turn on to see levels."));
  updateMeters();
}

void AudioPage::updatePicker() {
  // Picker order is the two fixed sources, then a separator when there are devices, then the
  // devices, then the stored ID if it is unknown.
  std::vector<PickerEntry> entries{{QStringLiteral("SDI — embedded in the camera signal"), kSdi},
                                   {QStringLiteral("System — default input of the sound server"), kSystem}};
  if (!devices_.empty()) entries.push_back({{}, {}, true});
  for (const auto& d : devices_) entries.push_back({QString::fromStdString(d.name), QString::fromStdString(d.id)});
  const QString current = state_.project().audioSourceID();
  // Keeps an unknown stored ID selectable as its own entry, so the picker doesn't show the
  // project's choice as some other item.
  if (!isKnownAudioSource(current)) entries.push_back({kNotConnected, current});
  setEntries(picker_, entries, current);
}

void AudioPage::updateMeters() {
  std::vector<std::pair<QString, InputSource>> rows;
  // With SDI each input carries its own audio, so there is one row per input, and a second row
  // only when exactly two inputs are set. Any other source gets one row, read through input1.
  if (state_.project().audioSourceID() == kSdi) {
    rows.emplace_back(state_.project().inputName(InputSource::input1), InputSource::input1);
    if (state_.inputs().inputCount() == 2)
      rows.emplace_back(state_.project().inputName(InputSource::input2), InputSource::input2);
  } else {
    rows.emplace_back(audioSourceName(), InputSource::input1);
  }
  std::vector<InputSource> inputs;
  for (const auto& row : rows) inputs.push_back(row.second);

  // Rebuilds only when no rows exist yet or the input list differs, for example going from
  // [input1] to [input1, input2]. A rename alone keeps the old rows and meters.
  if (!meterRows_ || inputs != meterInputs_) {
    if (meterRows_) {
      meterRows_->hide();
      // Hides first so the old rows vanish at once; deleteLater defers the deletion until control
      // returns to the event loop.
      meterRows_->deleteLater();
    }
    meterInputs_ = inputs;
    meterRows_ = new QWidget(this);
    auto* v = new QVBoxLayout(meterRows_);
    v->setContentsMargins(0, 4, 0, 4);
    v->setSpacing(8);
    for (const auto& [name, input] : rows) {
      auto* row = new QHBoxLayout;
      row->setSpacing(10);
      auto* label = makeLabel(name, look::textFont(11, QFont::Medium), look::white(0.6), meterRows_);
      label->setObjectName(QStringLiteral("meterName"));
      label->setFixedWidth(130);
      row->addWidget(label);
      AppState* state = &state_;
      auto* meter = new AudioMeterView(
          [state, input = input] {
            const StereoLevels l = state->capture().audioLevels(input);
            return MeterLevels{l.left, l.right};
          },
          meterRows_);
      meter->setFixedSize(260, 14);
      row->addWidget(meter);
      row->addWidget(makeLabel(QStringLiteral("CH 1-2"), look::textFont(9, QFont::Bold), look::white(0.3), meterRows_));
      row->addStretch(1);
      v->addLayout(row);
    }
    // Each rebuilt row set gets a fresh opacity effect, which the static_cast below and
    // meterOpacity() rely on.
    meterRows_->setGraphicsEffect(new QGraphicsOpacityEffect(meterRows_));
    meterHolder_->addWidget(meterRows_);
  } else {
    // Labels are matched to rows by position. The bound on both sizes keeps the index inside each
    // list.
    const auto labels = meterRows_->findChildren<QLabel*>(QStringLiteral("meterName"));
    for (qsizetype i = 0; i < labels.size() && size_t(i) < rows.size(); ++i)
      if (labels[i]->text() != rows[size_t(i)].first) labels[i]->setText(rows[size_t(i)].first);
  }
  // Dims the meters rather than hiding them when recording is off: opacity 0.35 instead of 1.0.
  static_cast<QGraphicsOpacityEffect*>(meterRows_->graphicsEffect())
      ->setOpacity(state_.project().recordAudio() ? 1.0 : 0.35);
}

QStringList AudioPage::meterRowNames() const {
  QStringList names;
  // The list is empty only before the rows exist; the constructor's refresh() creates them.
  if (!meterRows_) return names;
  for (auto* l : meterRows_->findChildren<QLabel*>(QStringLiteral("meterName"))) names << l->text();
  return names;
}

std::vector<AudioMeterView*> AudioPage::meters() const {
  std::vector<AudioMeterView*> out;
  if (!meterRows_) return out;
  for (auto* m : meterRows_->findChildren<AudioMeterView*>()) out.push_back(m);
  return out;
}

double AudioPage::meterOpacity() const {
  auto* effect = meterRows_ ? qobject_cast<QGraphicsOpacityEffect*>(meterRows_->graphicsEffect()) : nullptr;
  // Falls back to full opacity when there are no rows or no opacity effect.
  return effect ? effect->opacity() : 1.0;
}

}  // namespace ox
