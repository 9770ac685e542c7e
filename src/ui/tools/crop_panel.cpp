// Crop: one slider per edge (0...45 %, unrounded), "Aspect Lock" that makes
// the four edges move as one, and the copy button.
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/app_state.h"
#include "app/inputs_state.h"
#include "app/tool_switching.h"
#include "app/tools_state.h"
#include "tools/look.h"
#include "ui/tools/tool_bar_text.h"
#include "ui/tools/tool_panel.h"

namespace ox {

namespace {

using toolbar::CropEdge;

const char* const kLockHint = "Aspect Lock on: dragging any one slider moves all four together.";

// Builds four edge rows plus the Aspect Lock box. A slider writes its edge back into the active
// input's crop. refresh reads that crop and updates each slider, readout, the box and the hint
// together.
class CropPanel : public ToolPanel {
 public:
  CropPanel(AppState& state, QWidget* parent) : ToolPanel(state, parent) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(6);
    auto* row = new QHBoxLayout();
    row->setSpacing(16);
    const std::pair<const char*, CropEdge> edges[] = {
        {"Left", CropEdge::left}, {"Right", CropEdge::right}, {"Top", CropEdge::top}, {"Bottom", CropEdge::bottom}};
    // refresh reads edges_ in the order left, right, top, bottom, while makeEdge stores each row
    // at its CropEdge value cast to int. The CropEdge values must therefore be 0 to 3 in that
    // order.
    for (const auto& [title, edge] : edges) row->addWidget(makeEdge(title, edge));
    lock_ = new ToolCheckbox(QStringLiteral("Aspect Lock"), this);
    // clicked, unlike toggled, is not emitted by a programmatic setChecked. A checkbox change made
    // from code does not write the settings back.
    connect(lock_, &QCheckBox::clicked, this, [this](bool on) {
      CropSettings s = this->state().toolSwitching().activeCropSettings();
      s.aspectLockEnabled = on;
      this->state().toolSwitching().setActiveCropSettings(s);
    });
    row->addWidget(lock_);
    row->addWidget(makeCopyButton(MonitorTool::crop, [this] { this->state().toolSwitching().copyCropSettingsToOtherView(); }, this));
    row->addStretch(1);
    v->addLayout(row);
    hint_ = hintLabel(kLockHint, this);
    hint_->setObjectName("lockHint");
    v->addWidget(hint_);
  }

  void refresh() override {
    // Reads through tools() with the active input rather than through toolSwitching(), the same
    // source the edge sliders use when writing.
    const CropSettings s = state().tools().cropSettings(state().inputs().activeInput());
    const double values[] = {s.left, s.right, s.top, s.bottom};
    for (int i = 0; i < 4; ++i) {
      edges_[i].slider->showValue(values[i]);
      edges_[i].readout->setText(toolbar::wholeNumberText(values[i], QStringLiteral("%")));
    }
    lock_->showValue(s.aspectLockEnabled);
    // The hint line takes space only while the lock is on.
    hint_->setVisible(s.aspectLockEnabled);
    refreshCopyButtons();
  }

 private:
  struct Edge {
    ValueSlider* slider = nullptr;
    QLabel* readout = nullptr;
  };

  QWidget* makeEdge(const char* title, CropEdge edge) {
    auto* w = new QWidget(this);
    w->setObjectName(title);
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(6);
    h->addWidget(plainLabel(title, look::caption2Font(), 0.45, w));
    Edge& e = edges_[static_cast<int>(edge)];
    // The slider covers 0 to 45; the readout shows the value rounded to a whole percent.
    e.slider = new ValueSlider(0, 45, 100, w);
    e.slider->setFixedWidth(90);
    h->addWidget(e.slider);
    e.readout = plainLabel({}, look::monoFont(10), 0.5, w);
    e.readout->setObjectName("readout");
    e.readout->setFixedWidth(30);
    e.readout->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    h->addWidget(e.readout);
    connect(e.slider, &ValueSlider::delivered, this, [this, edge](double v) {
      // Each delivered value reads the stored crop again and hands withCropEdge this edge and the
      // new value. The result is what gets stored.
      state().toolSwitching().setActiveCropSettings(toolbar::withCropEdge(state().tools().cropSettings(state().inputs().activeInput()), edge, v));
    });
    return w;
  }

  Edge edges_[4];
  ToolCheckbox* lock_ = nullptr;
  QLabel* hint_ = nullptr;
};

}  // namespace

ToolPanel* makeCropPanel(AppState& state, QWidget* parent) { return new CropPanel(state, parent); }

}  // namespace ox
