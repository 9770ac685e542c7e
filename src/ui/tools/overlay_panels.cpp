// The three small blocks: side by side (one layout for both views, kept in
// input 2's record), info overlay (the active view's show flags) and the
// overlay mix of the two inputs (shared by both views, no copy button).
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/app_state.h"
#include "app/tool_switching.h"
#include "app/tools_state.h"
#include "ui/tools/tool_panel.h"

namespace ox {

namespace {

// Segment labels in allCases order, so a chosen index maps back with allCases<E>()[i].
template <class E>
QStringList optionTexts() {
  QStringList out;
  for (E e : allCases<E>()) out << QString::fromUtf8(rawValue(e));
  return out;
}

// Returns -1 for a value that is not among the cases, and showIndex then gets -1.
template <class E>
int indexOf(E value) {
  const auto cases = allCases<E>();
  for (std::size_t i = 0; i < cases.size(); ++i)
    if (cases[i] == value) return static_cast<int>(i);
  return -1;
}

// Reads and writes only input 2's side-by-side record through tools(), whichever view is active.
// It still offers the copy button.
class SideBySidePanel : public ToolPanel {
 public:
  SideBySidePanel(AppState& state, QWidget* parent) : ToolPanel(state, parent) {
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(16);
    layout_ = new SegmentedRow(QStringLiteral("Layout"), optionTexts<SideBySideLayout>(), 200, this);
    connect(layout_, &SegmentedRow::chosen, this, [this](int i) {
      // The layout is always taken from input 2's record; input 1's side-by-side record is neither
      // read nor written here.
      SideBySideSettings s = this->state().tools().sideBySideSettings(InputSource::input2);
      s.layout = allCases<SideBySideLayout>()[static_cast<std::size_t>(i)];
      this->state().tools().setSideBySideSettings(s, InputSource::input2);
    });
    h->addWidget(layout_);
    h->addWidget(makeCopyButton(MonitorTool::sideBySide,
                                [this] { this->state().toolSwitching().copySideBySideSettingsToOtherView(); }, this));
    h->addStretch(1);
  }
  void refresh() override {
    layout_->showIndex(indexOf(state().tools().sideBySideSettings(InputSource::input2).layout));
    refreshCopyButtons();
  }

 private:
  SegmentedRow* layout_ = nullptr;
};

// One checkbox per show flag from a table of labels and bool member pointers. Each click reads the
// active settings, sets its flag and writes them back. refresh reads all flags through the same
// pairs.
class InfoOverlayPanel : public ToolPanel {
 public:
  InfoOverlayPanel(AppState& state, QWidget* parent) : ToolPanel(state, parent) {
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(14);
    const std::pair<const char*, bool InfoOverlaySettings::*> flags[] = {
        {"Project", &InfoOverlaySettings::showProjectName},
        {"Codec", &InfoOverlaySettings::showCodec},
        {"Timecode", &InfoOverlaySettings::showTimecode},
        {"Total Duration", &InfoOverlaySettings::showTotalDuration},
        {"IN-OUT Duration", &InfoOverlaySettings::showInOutDuration},
        {"Camera Status", &InfoOverlaySettings::showCameraStatus},
    };
    for (const auto& [label, field] : flags) {
      auto* box = new ToolCheckbox(label, this);
      // The init-capture copies the member pointer out of the structured binding, which C++17
      // lambdas cannot capture directly.
      connect(box, &QCheckBox::clicked, this, [this, field = field](bool on) {
        InfoOverlaySettings s = this->state().toolSwitching().activeInfoOverlaySettings();
        s.*field = on;
        this->state().toolSwitching().setActiveInfoOverlaySettings(s);
      });
      boxes_.emplace_back(box, field);
      h->addWidget(box);
    }
    h->addWidget(makeCopyButton(MonitorTool::infoOverlay,
                                [this] { this->state().toolSwitching().copyInfoOverlaySettingsToOtherView(); }, this));
    h->addStretch(1);
  }
  void refresh() override {
    const InfoOverlaySettings s = state().toolSwitching().activeInfoOverlaySettings();
    for (auto& [box, field] : boxes_) box->showValue(s.*field);
    refreshCopyButtons();
  }

 private:
  std::vector<std::pair<ToolCheckbox*, bool InfoOverlaySettings::*>> boxes_;
};

// Blend, Main and Opacity go straight to the shared setters in tools(), with no per-view record.
// There is no copy button, so refresh does not call refreshCopyButtons.
class MixOverlayPanel : public ToolPanel {
 public:
  MixOverlayPanel(AppState& state, QWidget* parent) : ToolPanel(state, parent) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(6);
    auto* row = new QHBoxLayout();
    row->setSpacing(20);
    blend_ = new SegmentedRow(QStringLiteral("Blend"), optionTexts<OverlayBlendMode>(), 200, this);
    connect(blend_, &SegmentedRow::chosen, this, [this](int i) {
      // The segment index maps back through allCases, matching the order in which optionTexts
      // built the labels.
      this->state().tools().setMixOverlayBlendMode(allCases<OverlayBlendMode>()[static_cast<std::size_t>(i)]);
    });
    row->addWidget(blend_);
    main_ = new ToolCheckbox(QStringLiteral("Main"), this);
    connect(main_, &QCheckBox::clicked, this,
            [this](bool on) { this->state().tools().setMixOverlayInput1IsMainLayer(on); });
    row->addWidget(main_);
    opacity_ = new OpacityRow(QStringLiteral("Opacity"), this);
    connect(opacity_, &OpacityRow::valueChanged, this,
            [this](double v) { this->state().tools().setMixOverlayOpacity(v); });
    row->addWidget(opacity_);
    row->addStretch(1);
    v->addLayout(row);
    hint_ = hintLabel({}, this);
    hint_->setObjectName("mainHint");
    v->addWidget(hint_);
  }
  void refresh() override {
    const ToolsState& t = state().tools();
    // indexOf gives -1 for a blend mode not in allCases, leaving no segment picked.
    blend_->showIndex(indexOf(t.mixOverlayBlendMode()));
    main_->showValue(t.mixOverlayInput1IsMainLayer());
    opacity_->showValue(t.mixOverlayOpacity());
    // The hint names the inputs as such, not by their display names.
    hint_->setText(t.mixOverlayInput1IsMainLayer()
                       ? QStringLiteral("Main on: Input 1 is the base layer, Input 2 composites on top of it.")
                       : QStringLiteral("Main off: Input 1 composites on top of Input 2, the base layer."));
  }

 private:
  SegmentedRow* blend_ = nullptr;
  ToolCheckbox* main_ = nullptr;
  OpacityRow* opacity_ = nullptr;
  QLabel* hint_ = nullptr;
};

}  // namespace

ToolPanel* makeSideBySidePanel(AppState& state, QWidget* parent) { return new SideBySidePanel(state, parent); }
ToolPanel* makeInfoOverlayPanel(AppState& state, QWidget* parent) { return new InfoOverlayPanel(state, parent); }
ToolPanel* makeMixOverlayPanel(AppState& state, QWidget* parent) { return new MixOverlayPanel(state, parent); }

}  // namespace ox
