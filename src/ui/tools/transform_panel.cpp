// Transform: the three placement cards over the active view's transform and
// the "Actions" card, with the tool's caption.
#include <QVBoxLayout>

#include "app/app_state.h"
#include "app/tool_switching.h"
#include "ui/tools/placement_cards.h"
#include "ui/tools/tool_panel.h"

namespace ox {

namespace {

const char* const kTransformCaption =
    "Scales, stretches, rotates and moves this view's picture — on screen, the Processed SDI out and the stream. "
    "Recordings stay untouched.";

class TransformPanel : public ToolPanel {
 public:
  // Gives the placement cards a getter and a setter over the active view's transform settings. The
  // cards edit only the transform and never hold a copy of it.
  TransformPanel(AppState& state, QWidget* parent)
      : ToolPanel(state, parent),
        cards_({[this] { return this->state().toolSwitching().activeTransformSettings().transform; },
                [this](const LayerTransform& t) {
                  // Reads the whole settings, replaces only the transform, and writes it back, so
                  // the settings' other fields are kept.
                  TransformSettings s = this->state().toolSwitching().activeTransformSettings();
                  s.transform = t;
                  this->state().toolSwitching().setActiveTransformSettings(s);
                }},
               this) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(6);
    auto* row = new ToolCardsRow(QString::fromUtf8(kTransformCaption), this);
    row->addCard(cards_.sizeCard());
    row->addCard(cards_.positionCard());
    row->addCard(cards_.rotationCard());
    // Copies the active view's transform settings to the other view when clicked.
    auto* copy = makeCopyButton(MonitorTool::transform,
                                [this] { this->state().toolSwitching().copyTransformSettingsToOtherView(); }, this);
    row->addCard(cards_.makeActionsCard(copy, this), false);
    v->addWidget(row);
  }

  // Redraws the cards in the panel's colours and updates the copy buttons' state.
  void refresh() override {
    cards_.refresh(colours());
    refreshCopyButtons();
  }

 private:
  PlacementCards cards_;
};

}  // namespace

// The panel type is file-local, so this factory is the only way to create one.
ToolPanel* makeTransformPanel(AppState& state, QWidget* parent) { return new TransformPanel(state, parent); }

}  // namespace ox
