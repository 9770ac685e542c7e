#pragma once
// The strip of one monitoring tool's controls under the header: the tool's
// icon, title and the active input's name, its "Enable" switch, a close
// button, then the tool's own controls. It shows the tool the state has
// expanded and hides itself while none is; it keeps no settings of its own.
#include <QWidget>

#include <optional>

#include "model/enums.h"
#include "ui/tools/tool_panel.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace ox {

class AppState;

class ToolSubmenuBarView : public QWidget {
  Q_OBJECT
 public:
  explicit ToolSubmenuBarView(AppState& state, QWidget* parent = nullptr);
  ToolSubmenuBarView(AppState& state, ToolBarEnvironment env, QWidget* parent = nullptr);

  // The tool shown (the state's expanded tool).
  std::optional<MonitorTool> tool() const { return tool_; }
  ToolPanel* panel() const { return panel_; }
  SwitchToggle* enableSwitch() const { return enable_; }
  QAbstractButton* closeButton() const { return close_; }
  QLabel* titleLabel() const { return title_; }
  // "— " and the active input's name; hidden for the overlay mix.
  QLabel* inputNameLabel() const { return inputName_; }
  SymbolLabel* toolIcon() const { return icon_; }

  // Shows the state as it is now (the state's change signals call it).
  void refresh();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showTool(std::optional<MonitorTool> tool);
  void fitPanel();

  AppState& state_;
  ToolBarEnvironment env_;
  std::optional<MonitorTool> tool_;
  QVBoxLayout* stack_ = nullptr;
  // A tool's controls wider than the window scroll sideways instead of
  // widening it.
  QScrollArea* panelScroll_ = nullptr;
  SymbolLabel* icon_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* inputName_ = nullptr;
  SwitchToggle* enable_ = nullptr;
  QAbstractButton* close_ = nullptr;
  ToolPanel* panel_ = nullptr;
};

}  // namespace ox
