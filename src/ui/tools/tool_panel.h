#pragma once
// One tool's block of controls in the tool bar. A panel keeps no settings:
// refresh() shows what the state holds now, and every control writes its
// change into the state at once, while a slider is still moving.
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "model/enums.h"
#include "ui/tools/tool_bar_blocks.h"

namespace ox {

class AppState;

// What the open panel for an overlay medium is asked.
struct OverlayMediaRequest {
  QString prompt;   // the button that confirms
  QString message;  // the line above the files
  QStringList nameFilters;
  QString folder;  // where the operator's work is: the panel opens there
};

struct ToolBarEnvironment {
  // Shows the open panel; the chosen file, or none when cancelled. None
  // here: a non-native file dialog.
  std::function<std::optional<QString>(QWidget* parent, const OverlayMediaRequest& request)> chooseOverlayMedia;
};

// The real chooser: a modal, non-native QFileDialog.
std::optional<QString> chooseOverlayMediaWithDialog(QWidget* parent, const OverlayMediaRequest& request);

class ToolPanel : public QWidget {
 public:
  ToolPanel(AppState& state, QWidget* parent);
  // Reads the state and shows it.
  virtual void refresh() = 0;

 protected:
  AppState& state() const { return state_; }
  ToolBarColours colours() const;
  QString activeInputName() const;
  QString otherInputName() const;
  // A copy button for `tool` that runs `action`; refreshCopyButtons() keeps
  // its texts and its presence (two inputs only) current.
  CopyToOtherViewButton* makeCopyButton(MonitorTool tool, std::function<void()> action, QWidget* parent);
  void refreshCopyButtons();

 private:
  AppState& state_;
  std::vector<std::pair<CopyToOtherViewButton*, MonitorTool>> copyButtons_;
};

// The panel of one tool.
ToolPanel* makeToolPanel(MonitorTool tool, AppState& state, const ToolBarEnvironment& env, QWidget* parent);

// Builders of the panels, one per file.
ToolPanel* makeCropPanel(AppState& state, QWidget* parent);
ToolPanel* makeTransformPanel(AppState& state, QWidget* parent);
ToolPanel* makeMaskPanel(AppState& state, QWidget* parent);
ToolPanel* makeMixPanel(AppState& state, const ToolBarEnvironment& env, QWidget* parent);
ToolPanel* makeMixOverlayPanel(AppState& state, QWidget* parent);
ToolPanel* makeSideBySidePanel(AppState& state, QWidget* parent);
ToolPanel* makeInfoOverlayPanel(AppState& state, QWidget* parent);
ToolPanel* makeChromaKeyPanel(AppState& state, QWidget* parent);
ToolPanel* makeColorPanel(AppState& state, QWidget* parent);
ToolPanel* makeSpeedPanel(AppState& state, QWidget* parent);

}  // namespace ox
