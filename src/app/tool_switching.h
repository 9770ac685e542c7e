#pragma once
// Per-input monitoring tool settings and their switching: the active view's
// records, the tool switches, copying to the other view, the tool shortcut
// and Escape, and the active view's source (live or disk). The records live
// in ToolsState; this group holds no state of its own.
#include "model/enums.h"
#include "model/tool_settings.h"

namespace ox {

class AppState;

class ToolSwitching {
 public:
  explicit ToolSwitching(AppState& app) : app_(app) {}
  ToolSwitching(const ToolSwitching&) = delete;
  ToolSwitching& operator=(const ToolSwitching&) = delete;

  // Copies of an input's records; the active accessors address activeInput
  // at the time of the call. None of these saves the project.
  CropSettings activeCropSettings() const;
  void setActiveCropSettings(const CropSettings& value);
  TransformSettings activeTransformSettings() const;
  void setActiveTransformSettings(const TransformSettings& value);
  MaskSettings activeMaskSettings() const;
  void setActiveMaskSettings(const MaskSettings& value);
  MixSettings activeMixSettings() const;
  void setActiveMixSettings(const MixSettings& value);
  InfoOverlaySettings activeInfoOverlaySettings() const;
  void setActiveInfoOverlaySettings(const InfoOverlaySettings& value);
  ChromaKeySettings activeChromaKeySettings() const;
  void setActiveChromaKeySettings(const ChromaKeySettings& value);
  ColorSettings activeColorSettings() const;
  void setActiveColorSettings(const ColorSettings& value);
  // Side by side: input 2's record for both views; mix overlay: toolEnabled.
  bool isToolEnabled(MonitorTool tool) const;
  void setToolEnabled(MonitorTool tool, bool on);
  void copyCropSettingsToOtherView();
  void copyTransformSettingsToOtherView();
  void copyMaskSettingsToOtherView();
  void copyMixSettingsToOtherView();
  void copySideBySideSettingsToOtherView();
  void copyInfoOverlaySettingsToOtherView();
  void copyChromaKeySettingsToOtherView();
  void copyColorSettingsToOtherView();
  void openToolFromShortcut(MonitorTool tool);
  // Closes the rating picker, else the status log, else the tool bar.
  bool closeTopPanel();
  // The active view to live (IN, OUT, ranges, progress and take cleared)
  // or to disk (nothing loaded); then its playback timer.
  void setViewSourceMode(ViewSourceMode mode);
  void switchActiveViewToDisk();

 private:
  AppState& app_;
};

}  // namespace ox
