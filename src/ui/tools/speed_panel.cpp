// Speed: the disk playback speed of the active view in percent or frames per
// second, the two switches that link both views' transport (saved at once),
// and "Reset" with the copy button.
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "app/app_state.h"
#include "app/inputs_state.h"
#include "app/playback_control.h"
#include "app/players_state.h"
#include "app/project_state.h"
#include "app/tools_state.h"
#include "tools/look.h"
#include "ui/tools/tool_bar_text.h"
#include "ui/tools/tool_panel.h"

namespace ox {

namespace {

using namespace look;

// The caption ToolCardsRow shows on one line below the cards.
const char* const kCaption =
    "Disk playback speed of this view's clip. Clip Sync and Play Sync link both views' transport; Play Sync also "
    "sets the longer take's OUT where the shorter one ends.";

// Slider (whole numbers), number field (clamped, unrounded) and the unit
// text, whose double click gives the reset value.
class SpeedValueRow : public QWidget {
 public:
  using Write = std::function<void(double)>;

  // Nothing is stored here: slider moves, taken field text and the unit's double click all leave
  // through write_. Slider values are rounded, while field values are clamped to lo..hi and left
  // unrounded.
  SpeedValueRow(const QString& name, double lo, double hi, const QString& unit, Write write, QWidget* parent)
      : QWidget(parent), lo_(lo), hi_(hi), write_(std::move(write)) {
    setObjectName(name);
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(6);
    slider_ = new ValueSlider(lo, hi, 100, this);
    slider_->setFixedWidth(140);
    connect(slider_, &ValueSlider::delivered, this, [this](double v) { write_(toolbar::roundedSliderValue(v)); });
    h->addWidget(slider_);
    field_ = new QLineEdit(this);
    field_->setObjectName("field");
    field_->setFont(monoFont(11));
    field_->setAlignment(Qt::AlignRight);
    field_->setFixedWidth(52);
    connect(field_, &QLineEdit::editingFinished, this, [this] { take(); });
    h->addWidget(field_);
    unit_ = new Readout(unit, this);
    unit_->setObjectName("unit");
    unit_->setFont(textFont(10));
    unit_->setTextColour(white(0.45));
    // reset_ is whatever the last showValue gave, and 0 before the first one.
    connect(unit_, &Readout::doubleClicked, this, [this] { write_(reset_); });
    h->addWidget(unit_);
  }

  // `shown` is what take() restores when the field holds no number.
  void showValue(double value, double reset) {
    reset_ = reset;
    shown_ = value;
    slider_->showValue(value);
    // Text being typed stays until it is taken.
    if (!(field_->hasFocus() && field_->isModified())) field_->setText(toolbar::speedFieldText(value));
  }

  ValueSlider* slider() const { return slider_; }
  QLineEdit* field() const { return field_; }
  Readout* unitText() const { return unit_; }

  // Takes what the field holds, as pressing Return does.
  void take() {
    // toolbar::speedFieldValue parses the text and clamps it to lo_..hi_, giving nothing for text
    // that is not a number.
    const auto v = toolbar::speedFieldValue(field_->text(), lo_, hi_);
    // Cleared before writing, so a later showValue may replace the text even while the field keeps
    // focus.
    field_->setModified(false);
    if (v) write_(*v);
    // Text that is no number goes back to the stored value.
    field_->setText(toolbar::speedFieldText(v ? *v : shown_));
  }

 private:
  double lo_, hi_;
  double reset_ = 0;
  double shown_ = 0;
  Write write_;
  ValueSlider* slider_ = nullptr;
  QLineEdit* field_ = nullptr;
  Readout* unit_ = nullptr;
};

// One sync switch and its explanation under it.
QWidget* syncToggle(const QString& title, const QString& detail, SwitchToggle** toggle, QWidget* parent) {
  // The switch is handed back through `toggle`, so the panel keeps its pointer while the returned
  // widget holds the switch and its detail line together.
  auto* w = new QWidget(parent);
  auto* v = new QVBoxLayout(w);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(1);
  *toggle = new SwitchToggle(title, SwitchToggle::Size::mini, w);
  v->addWidget(*toggle, 0, Qt::AlignLeft);
  v->addWidget(plainLabel(detail, textFont(9), 0.4, w));
  return w;
}

class SpeedPanel : public ToolPanel {
 public:
  SpeedPanel(AppState& state, QWidget* parent) : ToolPanel(state, parent) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(6);
    auto* row = new ToolCardsRow(QString::fromUtf8(kCaption), this);

    auto* speed = new ToolCard(QStringLiteral("Speed"), this);
    auto* top = new QHBoxLayout();
    top->setSpacing(8);
    // Index 0 is percent and 1 is fps, the same mapping refresh uses for showIndex.
    unit_ = new SegmentedRow({}, {QStringLiteral("%"), QStringLiteral("fps")}, 90, speed);
    unit_->setObjectName("unit");
    connect(unit_, &SegmentedRow::chosen, this, [this](int i) {
      edit([i](SpeedSettings& s) { s.unit = i == 0 ? SpeedUnit::percent : SpeedUnit::fps; });
    });
    top->addWidget(unit_);
    equivalence_ = plainLabel({}, monoFont(10), 0.4, speed);
    equivalence_->setObjectName("equivalence");
    top->addWidget(equivalence_);
    top->addStretch(1);
    speed->content()->addLayout(top);

    // Percent runs from 5 to 400 and fps from 1 to 120; only the row for the active unit is shown.
    percentRow_ = new SpeedValueRow(QStringLiteral("percent"), 5, 400, QStringLiteral("%"),
                                    [this](double x) { edit([x](SpeedSettings& s) { s.percent = x; }); }, speed);
    fpsRow_ = new SpeedValueRow(QStringLiteral("fps"), 1, 120, QStringLiteral("fps"),
                                [this](double x) { edit([x](SpeedSettings& s) { s.fps = x; }); }, speed);
    speed->content()->addWidget(percentRow_);
    speed->content()->addWidget(fpsRow_);
    // The fps preset titles carry no unit text, while the percent ones do.
    percentPresets_ = presetRow(QStringLiteral("percentPresets"), {25, 50, 100, 200}, QStringLiteral("%"),
                                [](SpeedSettings& s, double x) { s.percent = x; }, speed);
    fpsPresets_ = presetRow(QStringLiteral("fpsPresets"), {12, 24, 25, 30, 50}, {},
                            [](SpeedSettings& s, double x) { s.fps = x; }, speed);
    speed->content()->addWidget(percentPresets_);
    speed->content()->addWidget(fpsPresets_);
    row->addCard(speed);

    sync_ = new ToolCard(QStringLiteral("Sync — Both Views"), this);
    sync_->content()->addWidget(syncToggle(QStringLiteral("Clip Sync"),
                                           QStringLiteral("Play / Pause / Reverse on one view does the same on the other"),
                                           &clipSync_, sync_));
    sync_->content()->addWidget(syncToggle(QStringLiteral("Play Sync"),
                                           QStringLiteral("Start together from IN; the longer take's OUT lands where the shorter ends"),
                                           &playSync_, sync_));
    note_ = plainLabel({}, textFont(10), 1, sync_);
    note_->setObjectName("playSyncNote");
    sync_->content()->addWidget(note_);
    // refresh sets the switches with showValue, which blocks signals, so this runs only for the
    // operator's switching; the project is saved at once.
    connect(clipSync_, &QAbstractButton::toggled, this, [this](bool on) {
      this->state().players().setClipSyncEnabled(on);
      this->state().saveProject();
    });
    // The flag is set before applying the sync or restoring the OUT points, and the project is
    // saved last.
    connect(playSync_, &QAbstractButton::toggled, this, [this](bool on) {
      this->state().players().setPlaySyncEnabled(on);
      if (on)
        this->state().playback().applyPlaySync();
      else
        this->state().playback().restorePlaySyncOuts();
      this->state().saveProject();
    });
    row->addCard(sync_);

    auto* actions = new ToolCard(QStringLiteral("Actions"), this);
    auto* reset = smallButton(QStringLiteral("Reset"), actions);
    reset->setObjectName("Reset");
    connect(reset, &QPushButton::clicked, this, [this] {
      // Computes the reset from the tools state's settings for the active input, then writes it as
      // the active view's speed settings.
      this->state().playback().setActiveSpeedSettings(toolbar::speedReset(this->state().tools().speedSettings(this->state().inputs().activeInput())));
    });
    actions->content()->addWidget(reset, 0, Qt::AlignLeft);
    actions->content()->addWidget(
        makeCopyButton(MonitorTool::speed, [this] { this->state().playback().copySpeedSettingsToOtherView(); }, actions), 0,
        Qt::AlignLeft);
    // false keeps the Actions card at full width when the row is short of room.
    row->addCard(actions, false);
    v->addWidget(row);
  }

  void refresh() override {
    const SpeedSettings s = state().playback().activeSpeedSettings();
    // Used both for the equivalence text and as the fps row's reset value.
    const double n = nativeFPS();
    const bool percent = s.unit == SpeedUnit::percent;
    unit_->showIndex(percent ? 0 : 1);
    equivalence_->setText(toolbar::speedEquivalenceText(s, n));
    percentRow_->setVisible(percent);
    percentPresets_->setVisible(percent);
    fpsRow_->setVisible(!percent);
    fpsPresets_->setVisible(!percent);
    // Percent resets to 100 and fps resets to the clip's own frame rate.
    percentRow_->showValue(s.percent, 100);
    fpsRow_->showValue(s.fps, n);

    const QColor accentColour = colours().accent;
    clipSync_->setTint(accentColour);
    playSync_->setTint(accentColour);
    clipSync_->showValue(state().players().clipSyncEnabled());
    playSync_->showValue(state().players().playSyncEnabled());
    // Sync needs two views: with fewer than two inputs the whole card is disabled.
    sync_->setEnabled(state().inputs().inputCount() >= 2);
    std::optional<QString> note;
    // The note exists only while Play Sync is on; otherwise the label is emptied and hidden.
    if (state().players().playSyncEnabled())
      note = toolbar::playSyncNoteText(state().playback().playTime(InputSource::input1), state().playback().playTime(InputSource::input2),
                                       state().project().inputName(InputSource::input1), state().project().inputName(InputSource::input2));
    note_->setText(note.value_or(QString()));
    note_->setVisible(note.has_value());
    setTextColour(note_, accentColour);
    refreshCopyButtons();
  }

 private:
  double nativeFPS() const {
    // The frame rate of the active input's clip, or 25 when none is known for it.
    const auto& rates = state().players().clipFrameRates();
    const auto it = rates.find(state().inputs().activeInput());
    return it == rates.end() ? 25.0 : it->second;
  }

  // Every speed control goes through this read, edit and write of the active view's settings, so
  // changing one field leaves the others as they were.
  void edit(const std::function<void(SpeedSettings&)>& f) {
    SpeedSettings s = state().playback().activeSpeedSettings();
    f(s);
    state().playback().setActiveSpeedSettings(s);
  }

  QWidget* presetRow(const QString& name, std::vector<double> values, const QString& unit,
                     void (*set)(SpeedSettings&, double), QWidget* parent) {
    auto* w = new QWidget(parent);
    w->setObjectName(name);
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(4);
    for (double x : values) {
      auto* b = smallButton(toolbar::presetTitle(x, unit), w);
      connect(b, &QPushButton::clicked, this, [this, set, x] { edit([set, x](SpeedSettings& s) { set(s, x); }); });
      h->addWidget(b);
    }
    h->addStretch(1);
    return w;
  }

  SegmentedRow* unit_ = nullptr;
  QLabel* equivalence_ = nullptr;
  SpeedValueRow* percentRow_ = nullptr;
  SpeedValueRow* fpsRow_ = nullptr;
  QWidget* percentPresets_ = nullptr;
  QWidget* fpsPresets_ = nullptr;
  ToolCard* sync_ = nullptr;
  SwitchToggle* clipSync_ = nullptr;
  SwitchToggle* playSync_ = nullptr;
  QLabel* note_ = nullptr;
};

}  // namespace

// The only way to create the panel from outside this file.
ToolPanel* makeSpeedPanel(AppState& state, QWidget* parent) { return new SpeedPanel(state, parent); }

}  // namespace ox
