// Colour: exposure, contrast, saturation and temperature of the active view,
// "Reset" and the copy button.
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/app_state.h"
#include "app/inputs_state.h"
#include "app/tool_switching.h"
#include "app/tools_state.h"
#include "ui/tools/tool_bar_text.h"
#include "ui/tools/tool_panel.h"

namespace ox {

namespace {

const char* const kColourHint =
    "Monitoring look for this view and the Processed SDI out. Recorded files stay untouched. Double-click a "
    "slider's value to zero it.";

// Builds one AdjustmentSlider per ColorSettings field from a table. The slider and its member
// pointer are kept as a pair, so editing and refresh use the same mapping.
class ColorPanel : public ToolPanel {
 public:
  ColorPanel(AppState& state, QWidget* parent) : ToolPanel(state, parent) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(6);
    auto* row = new QHBoxLayout();
    row->setSpacing(16);
    // One table row: the label, the range and step, the readout format, and the ColorSettings
    // member that the slider edits.
    struct Slider {
      const char* label;
      double lo, hi, step;
      AdjustmentSlider::Format format;
      double ColorSettings::*field;
    };
    // Exposure runs from -2 to 2 in tenths. Contrast runs from -50 to 50, and Saturation and
    // Temperature from -100 to 100, all in whole steps.
    const Slider sliders[] = {
        {"Exposure", -2, 2, 0.1, toolbar::signedTenthsText, &ColorSettings::exposure},
        {"Contrast", -50, 50, 1, toolbar::signedWholeText, &ColorSettings::contrast},
        {"Saturation", -100, 100, 1, toolbar::signedWholeText, &ColorSettings::saturation},
        {"Temperature", -100, 100, 1, toolbar::signedWholeText, &ColorSettings::temperature},
    };
    for (const Slider& s : sliders) {
      auto* a = new AdjustmentSlider(s.label, s.lo, s.hi, s.step, s.format, this);
      // The member pointer is copied out so the lambda captures it by value. s refers into the
      // local table, which no longer exists once the constructor returns.
      const auto field = s.field;
      connect(a, &AdjustmentSlider::valueChanged, this, [this, field](double value) {
        // Each move reads the active settings again, so a change made elsewhere in the meantime is
        // not overwritten with an older copy.
        ColorSettings c = this->state().toolSwitching().activeColorSettings();
        c.*field = value;
        this->state().toolSwitching().setActiveColorSettings(c);
      });
      sliders_.emplace_back(a, field);
      row->addWidget(a);
    }
    auto* reset = smallButton(QStringLiteral("Reset"), this);
    reset->setObjectName("Reset");
    // Reset goes through tools() for the active input rather than through toolSwitching(). It
    // zeroes only the four slider fields and keeps any other field of ColorSettings.
    connect(reset, &QPushButton::clicked, this, [this] {
      const InputSource input = this->state().inputs().activeInput();
      ColorSettings c = this->state().tools().colorSettings(input);
      c.exposure = c.contrast = c.saturation = c.temperature = 0;
      this->state().tools().setColorSettings(c, input);
    });
    row->addWidget(reset);
    row->addWidget(
        makeCopyButton(MonitorTool::color, [this] { this->state().toolSwitching().copyColorSettingsToOtherView(); }, this));
    row->addStretch(1);
    v->addLayout(row);
    v->addWidget(hintLabel(kColourHint, this));
  }

  void refresh() override {
    const ColorSettings c = state().toolSwitching().activeColorSettings();
    for (auto& [slider, field] : sliders_) slider->showValue(c.*field, colours());
    refreshCopyButtons();
  }

 private:
  std::vector<std::pair<AdjustmentSlider*, double ColorSettings::*>> sliders_;
};

}  // namespace

ToolPanel* makeColorPanel(AppState& state, QWidget* parent) { return new ColorPanel(state, parent); }

}  // namespace ox
