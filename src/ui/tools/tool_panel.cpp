/*
 * Provides what every tool panel shares: the accent colours and input names read from AppState,
 * and a register of copy-to-other-view buttons that refreshCopyButtons updates together.
 * makeToolPanel picks the builder for a tool, and chooseOverlayMediaWithDialog turns an overlay
 * request into a run of the file chooser.
 */
#include "ui/tools/tool_panel.h"

#include "app/app_state.h"
#include "app/appearance_state.h"
#include "app/inputs_state.h"
#include "app/project_state.h"
#include "tools/look.h"
#include "ui/settings/file_chooser.h"

namespace ox {

ToolPanel::ToolPanel(AppState& state, QWidget* parent) : QWidget(parent), state_(state) {}

ToolBarColours ToolPanel::colours() const { return {look::accent(state_.appearance().accentColorChoice())}; }

QString ToolPanel::activeInputName() const {
  return state_.project().inputName(state_.inputs().activeInput());
}

QString ToolPanel::otherInputName() const {
  // When the active input is not input1, the other one is taken to be input1.
  return state_.inputs().activeInput() == InputSource::input1 ? state_.project().inputName(InputSource::input2) : state_.project().inputName(InputSource::input1);
}

CopyToOtherViewButton* ToolPanel::makeCopyButton(MonitorTool tool, std::function<void()> action, QWidget* parent) {
  auto* b = new CopyToOtherViewButton(parent);
  // With one input the place stays empty.
  QSizePolicy keep = b->sizePolicy();
  // This way hiding the button leaves its neighbours where they are.
  keep.setRetainSizeWhenHidden(true);
  b->setSizePolicy(keep);
  connect(b, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
  // The pointer is kept for refreshCopyButtons; the button itself belongs to its Qt parent.
  copyButtons_.emplace_back(b, tool);
  return b;
}

void ToolPanel::refreshCopyButtons() {
  const bool two = state_.inputs().inputCount() == 2;
  for (auto& [b, tool] : copyButtons_) {
    b->setNames(activeInputName(), otherInputName(), QString::fromUtf8(rawValue(tool)));
    // isHidden() equal to two means the visibility is wrong, and only then is it changed, so no
    // needless show or hide events occur.
    if (b->isHidden() == two) b->setVisible(two);
  }
}

ToolPanel* makeToolPanel(MonitorTool tool, AppState& state, const ToolBarEnvironment& env, QWidget* parent) {
  switch (tool) {
    case MonitorTool::crop: return makeCropPanel(state, parent);
    case MonitorTool::transform: return makeTransformPanel(state, parent);
    case MonitorTool::mask: return makeMaskPanel(state, parent);
    case MonitorTool::mix: return makeMixPanel(state, env, parent);
    case MonitorTool::mixOverlay: return makeMixOverlayPanel(state, parent);
    case MonitorTool::sideBySide: return makeSideBySidePanel(state, parent);
    case MonitorTool::infoOverlay: return makeInfoOverlayPanel(state, parent);
    case MonitorTool::chromaKey: return makeChromaKeyPanel(state, parent);
    case MonitorTool::color: return makeColorPanel(state, parent);
    case MonitorTool::speed: return makeSpeedPanel(state, parent);
  }
  // Reached only for a value outside the listed tools; the caller then gets null.
  return nullptr;
}

std::optional<QString> chooseOverlayMediaWithDialog(QWidget* parent, const OverlayMediaRequest& request) {
  ChooserRequest c;
  c.kind = ChooserKind::file;
  c.nameFilters = request.nameFilters;
  c.prompt = request.prompt;
  // Qt's dialog has no message line of its own: the title carries it.
  c.title = request.message;
  c.workFolder = request.folder;
  c.lastChosenFirst = true;
  const QStringList files = runChooser(parent, c);
  // An empty list means the chooser was cancelled; of several files, only the first is used.
  if (files.isEmpty()) return std::nullopt;
  return files.first();
}

}  // namespace ox
