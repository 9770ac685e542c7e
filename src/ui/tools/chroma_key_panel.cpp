// Chroma key: key colour, tolerance, softness and what shows behind the
// keyed-out areas ("Other Input" only while two inputs are shown).
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/app_state.h"
#include "app/inputs_state.h"
#include "app/tool_switching.h"
#include "ui/tools/tool_bar_text.h"
#include "ui/tools/tool_panel.h"

namespace ox {

namespace {

// The text that hintLabel shows under the row of controls.
const char* const kKeyHint =
    "Keys out the screen on this view, on screen and on the Processed SDI out. Recordings stay untouched. Other "
    "Input puts the other view's picture behind.";

// Formats the Tolerance and Softness readouts as whole numbers; both sliders use it as their
// format.
QString keyValueText(double v) { return toolbar::wholeNumberText(v); }

// Each control changes one field through edit, which reads the active view's settings, changes
// that field and stores the result. refresh reads the stored settings back into the controls, so
// the widgets hold no value of their own.
class ChromaKeyPanel : public ToolPanel {
 public:
  ChromaKeyPanel(AppState& state, QWidget* parent) : ToolPanel(state, parent) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(6);
    auto* row = new QHBoxLayout();
    row->setSpacing(16);
    color_ = new SegmentedRow(QStringLiteral("Key Color"), {QStringLiteral("Green"), QStringLiteral("Blue")}, 200, this);
    connect(color_, &SegmentedRow::chosen, this, [this](int i) {
      // Segment 0 becomes green and any other index becomes blue; refresh maps the value back to
      // an index the same way.
      edit([i](ChromaKeySettings& k) { k.color = i == 0 ? ChromaKeyColor::green : ChromaKeyColor::blue; });
    });
    row->addWidget(color_);
    tolerance_ = new AdjustmentSlider(QStringLiteral("Tolerance"), 0, 100, 1, keyValueText, this);
    connect(tolerance_, &AdjustmentSlider::valueChanged, this,
            [this](double x) { edit([x](ChromaKeySettings& k) { k.tolerance = x; }); });
    row->addWidget(tolerance_);
    softness_ = new AdjustmentSlider(QStringLiteral("Softness"), 0, 100, 1, keyValueText, this);
    connect(softness_, &AdjustmentSlider::valueChanged, this,
            [this](double x) { edit([x](ChromaKeySettings& k) { k.softness = x; }); });
    row->addWidget(softness_);
    // The row starts with "Black" only; refresh replaces the options each time it runs, depending
    // on how many inputs are shown.
    background_ = new SegmentedRow(QStringLiteral("Background"), {QStringLiteral("Black")}, 200, this);
    connect(background_, &SegmentedRow::chosen, this, [this](int i) {
      // Index 0 is black and any other index is otherInput. The second segment exists only while
      // refresh has offered two options.
      edit([i](ChromaKeySettings& k) { k.background = i == 0 ? ChromaKeyBackground::black : ChromaKeyBackground::otherInput; });
    });
    row->addWidget(background_);
    row->addWidget(
        makeCopyButton(MonitorTool::chromaKey, [this] { this->state().toolSwitching().copyChromaKeySettingsToOtherView(); }, this));
    row->addStretch(1);
    v->addLayout(row);
    v->addWidget(hintLabel(kKeyHint, this));
  }

  void refresh() override {
    const ChromaKeySettings k = state().toolSwitching().activeChromaKeySettings();
    color_->showIndex(k.color == ChromaKeyColor::green ? 0 : 1);
    tolerance_->showValue(k.tolerance, colours());
    softness_->showValue(k.softness, colours());
    // The stored choice stays as it is when "Other Input" is not offered.
    const bool two = state().inputs().inputCount() == 2;
    background_->setOptions(two ? QStringList{QStringLiteral("Black"), QStringLiteral("Other Input")}
                                : QStringList{QStringLiteral("Black")});
    // With one input and a stored otherInput, the index is -1, so no segment looks picked.
    // Example: background otherInput and inputCount 1 give -1; the record is not rewritten to
    // black.
    background_->showIndex(k.background == ChromaKeyBackground::black ? 0 : two ? 1 : -1);
    refreshCopyButtons();
  }

 private:
  // Reads, changes and writes a whole copy, so fields that f does not touch keep their stored
  // values. Each signal results in one setActiveChromaKeySettings call.
  void edit(const std::function<void(ChromaKeySettings&)>& f) {
    ChromaKeySettings k = state().toolSwitching().activeChromaKeySettings();
    f(k);
    state().toolSwitching().setActiveChromaKeySettings(k);
  }

  SegmentedRow* color_ = nullptr;
  AdjustmentSlider* tolerance_ = nullptr;
  AdjustmentSlider* softness_ = nullptr;
  SegmentedRow* background_ = nullptr;
};

}  // namespace

ToolPanel* makeChromaKeyPanel(AppState& state, QWidget* parent) { return new ChromaKeyPanel(state, parent); }

}  // namespace ox
