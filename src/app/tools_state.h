/*
 * Holds the monitoring tools' state as one observed object: a record per tool per input, a map of
 * switches for tools without such a record, the expanded panel, and the overlay mix's layer order,
 * opacity and blend mode. Each setter has a matching signal, and the per-input signals carry the
 * input that changed. The getters return references into the stored records, so they see any later
 * setter's value. ToolSwitching resolves the active view and writes through these setters, so this
 * class holds no notion of which view is active.
 */
#pragma once
// The monitoring tools' settings: one record of each tool per input, the
// switches kept outside the records, the panel that is open and the overlay
// mix of the two inputs.
#include <QObject>

#include <map>
#include <optional>

#include "app/per_input.h"
#include "model/enums.h"
#include "model/tool_settings.h"

namespace ox {

class ToolsState : public QObject {
  Q_OBJECT
 public:
  explicit ToolsState(QObject* parent = nullptr) : QObject(parent) {}

  // Returns a reference into the stored slot. It stays valid while this object lives, but its
  // content changes with the next setCropSettings for that input. The other record getters work
  // the same way.
  const CropSettings& cropSettings(InputSource input) const { return crop_[input]; }
  void setCropSettings(const CropSettings& value, InputSource input);
  const MaskSettings& maskSettings(InputSource input) const { return mask_[input]; }
  void setMaskSettings(const MaskSettings& value, InputSource input);
  const MixSettings& mixSettings(InputSource input) const { return mix_[input]; }
  void setMixSettings(const MixSettings& value, InputSource input);
  const TransformSettings& transformSettings(InputSource input) const { return transform_[input]; }
  void setTransformSettings(const TransformSettings& value, InputSource input);
  const SpeedSettings& speedSettings(InputSource input) const { return speed_[input]; }
  void setSpeedSettings(const SpeedSettings& value, InputSource input);
  const SideBySideSettings& sideBySideSettings(InputSource input) const { return sideBySide_[input]; }
  void setSideBySideSettings(const SideBySideSettings& value, InputSource input);
  const InfoOverlaySettings& infoOverlaySettings(InputSource input) const { return infoOverlay_[input]; }
  void setInfoOverlaySettings(const InfoOverlaySettings& value, InputSource input);
  const ChromaKeySettings& chromaKeySettings(InputSource input) const { return chromaKey_[input]; }
  void setChromaKeySettings(const ChromaKeySettings& value, InputSource input);
  const ColorSettings& colorSettings(InputSource input) const { return color_[input]; }
  void setColorSettings(const ColorSettings& value, InputSource input);

  // Switches of the tools that have no per-input record (the overlay mix).
  const std::map<MonitorTool, bool>& toolEnabled() const { return toolEnabled_; }
  // Replaces the whole map; callers changing one entry copy it, edit it and store it back.
  void setToolEnabled(const std::map<MonitorTool, bool>& value);
  // The overlay mix of the two inputs is on: its switch is set in toolEnabled.
  bool isMixOverlayEnabled() const {
    const auto it = toolEnabled_.find(MonitorTool::mixOverlay);
    return it != toolEnabled_.end() && it->second;
  }
  const std::optional<MonitorTool>& expandedTool() const { return expandedTool_; }
  void setExpandedTool(const std::optional<MonitorTool>& value);

  bool mixOverlayInput1IsMainLayer() const { return mixOverlayInput1IsMainLayer_; }
  void setMixOverlayInput1IsMainLayer(bool value);
  double mixOverlayOpacity() const { return mixOverlayOpacity_; }
  void setMixOverlayOpacity(double value);
  OverlayBlendMode mixOverlayBlendMode() const { return mixOverlayBlendMode_; }
  void setMixOverlayBlendMode(OverlayBlendMode value);

 signals:
  void cropSettingsChanged(InputSource input);
  void maskSettingsChanged(InputSource input);
  void mixSettingsChanged(InputSource input);
  void transformSettingsChanged(InputSource input);
  void speedSettingsChanged(InputSource input);
  void sideBySideSettingsChanged(InputSource input);
  void infoOverlaySettingsChanged(InputSource input);
  void chromaKeySettingsChanged(InputSource input);
  void colorSettingsChanged(InputSource input);
  void toolEnabledChanged();
  void expandedToolChanged();
  void mixOverlayInput1IsMainLayerChanged();
  void mixOverlayOpacityChanged();
  void mixOverlayBlendModeChanged();

 private:
  // One slot per input for each tool, value-initialized, so every record starts from its type's
  // defaults.
  PerInput<CropSettings> crop_{};
  PerInput<MaskSettings> mask_{};
  PerInput<MixSettings> mix_{};
  PerInput<TransformSettings> transform_{};
  PerInput<SpeedSettings> speed_{};
  PerInput<SideBySideSettings> sideBySide_{};
  PerInput<InfoOverlaySettings> infoOverlay_{};
  PerInput<ChromaKeySettings> chromaKey_{};
  PerInput<ColorSettings> color_{};
  // Empty at start, so every switch it would hold reads as off.
  std::map<MonitorTool, bool> toolEnabled_{};
  std::optional<MonitorTool> expandedTool_{};
  // Input 1 is the main layer, with opacity 50.0 and the normal blend mode, until set otherwise.
  bool mixOverlayInput1IsMainLayer_{true};
  double mixOverlayOpacity_{50.0};
  OverlayBlendMode mixOverlayBlendMode_{OverlayBlendMode::normal};
};

}  // namespace ox
