// The monitoring tools' settings.
#include "app/tools_state.h"

#include "app/observed.h"

namespace ox {

// Each per-input setter writes into its input's slot and emits a signal carrying that input, so a
// listener can tell which view changed. The input is captured by value in the lambda.
void ToolsState::setCropSettings(const CropSettings& value, InputSource input) {
  assignObserved(crop_[input], value, [this, input] { emit cropSettingsChanged(input); });
}
void ToolsState::setMaskSettings(const MaskSettings& value, InputSource input) {
  assignObserved(mask_[input], value, [this, input] { emit maskSettingsChanged(input); });
}
void ToolsState::setMixSettings(const MixSettings& value, InputSource input) {
  assignObserved(mix_[input], value, [this, input] { emit mixSettingsChanged(input); });
}
void ToolsState::setTransformSettings(const TransformSettings& value, InputSource input) {
  assignObserved(transform_[input], value, [this, input] { emit transformSettingsChanged(input); });
}
// Speed has a record per input like the other tools, but its switch is written through the
// playback control rather than through ToolSwitching's active accessors.
void ToolsState::setSpeedSettings(const SpeedSettings& value, InputSource input) {
  assignObserved(speed_[input], value, [this, input] { emit speedSettingsChanged(input); });
}
void ToolsState::setSideBySideSettings(const SideBySideSettings& value, InputSource input) {
  // Stored per input like the others, though the switching code reads and toggles side by side
  // only through input 2.
  assignObserved(sideBySide_[input], value, [this, input] { emit sideBySideSettingsChanged(input); });
}
void ToolsState::setInfoOverlaySettings(const InfoOverlaySettings& value, InputSource input) {
  assignObserved(infoOverlay_[input], value, [this, input] { emit infoOverlaySettingsChanged(input); });
}
void ToolsState::setChromaKeySettings(const ChromaKeySettings& value, InputSource input) {
  assignObserved(chromaKey_[input], value, [this, input] { emit chromaKeySettingsChanged(input); });
}
void ToolsState::setColorSettings(const ColorSettings& value, InputSource input) {
  assignObserved(color_[input], value, [this, input] { emit colorSettingsChanged(input); });
}

// Replaces the whole switch map; one signal covers a change to any entry.
void ToolsState::setToolEnabled(const std::map<MonitorTool, bool>& value) {
  assignObserved(toolEnabled_, value, [this] { emit toolEnabledChanged(); });
}
// An empty value means no tool panel is expanded.
void ToolsState::setExpandedTool(const std::optional<MonitorTool>& value) {
  assignObserved(expandedTool_, value, [this] { emit expandedToolChanged(); });
}
void ToolsState::setMixOverlayInput1IsMainLayer(bool value) {
  assignObserved(mixOverlayInput1IsMainLayer_, value, [this] { emit mixOverlayInput1IsMainLayerChanged(); });
}
void ToolsState::setMixOverlayOpacity(double value) {
  // Stored as given, with no range check here.
  assignObserved(mixOverlayOpacity_, value, [this] { emit mixOverlayOpacityChanged(); });
}
void ToolsState::setMixOverlayBlendMode(OverlayBlendMode value) {
  assignObserved(mixOverlayBlendMode_, value, [this] { emit mixOverlayBlendModeChanged(); });
}

}  // namespace ox
