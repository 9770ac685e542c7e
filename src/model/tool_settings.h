#pragma once
// What the operator set in each monitoring tool of an input view. The state
// object keeps two of each (input 1 and input 2); every record begins with the
// tool's on/off switch. Records without operator== are that way on purpose:
// assigning them always counts as a change for the state's notifications.
#include "model/enums.h"
#include "model/json_fwd.h"
#include "model/layer_transform.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ox {

// Black bars over the edges, in percent of the view's width or height.
struct CropSettings {
  bool isEnabled = false;
  double left = 0;
  double right = 0;
  double top = 0;
  double bottom = 0;
  bool aspectLockEnabled = false;
};

struct TransformSettings {
  bool isEnabled = false;
  LayerTransform transform;
  bool operator==(const TransformSettings&) const = default;
};

// One frame-line overlay; `id` is only its identity within the list.
struct FrameLineLayer {
  std::int64_t id = 0;
  bool isEnabled = false;
  FrameLineStandard standard = FrameLineStandard::r1_77;
  FrameLineColor color = FrameLineColor::white;
  double scale = 100;  // percent of the largest frame of that ratio in the view
};

struct MaskSettings {
  bool isEnabled = false;
  MaskShape shape = MaskShape::rectangle;
  bool centerCrossEnabled = false;
  std::vector<FrameLineLayer> frameLines = defaultFrameLines();

  // Three lines, ids 1..3, off, 1.77, white, 100 %.
  static std::vector<FrameLineLayer> defaultFrameLines();
  // The lines an input shows and the mask panel edits: the first three. A
  // file may hold more; they are kept, not drawn.
  static constexpr std::size_t kShownFrameLines = 3;
  std::size_t shownFrameLineCount() const { return std::min(frameLines.size(), kShownFrameLines); }
};

// A still image, animated image or video laid over the view.
struct MixSettings {
  bool isEnabled = false;
  double opacity = 50;  // percent
  std::optional<std::string> mediaPath;  // an empty text counts as none
  LayerTransform transform;
  bool operator==(const MixSettings& o) const {
    return isEnabled == o.isEnabled && opacity == o.opacity && mediaPath.value_or("") == o.mediaPath.value_or("") &&
           transform == o.transform;
  }
};

struct SideBySideSettings {
  bool isEnabled = false;
  SideBySideLayout layout = SideBySideLayout::horizontal;
};

struct InfoOverlaySettings {
  bool isEnabled = false;
  bool showProjectName = true;
  bool showCodec = true;
  bool showTimecode = false;
  bool showTotalDuration = false;
  bool showInOutDuration = false;
  bool showCameraStatus = false;
};

// Disk playback speed of the view.
struct SpeedSettings {
  bool isEnabled = false;
  SpeedUnit unit = SpeedUnit::percent;
  double percent = 100;
  double fps = 25;

  // Factor by which playback runs faster than normal, always within
  // 0.05...4; exactly 1 while the tool is off. Callers pass 25 when the
  // take's frame rate is not known.
  double rate(double nativeFPS) const;

  bool operator==(const SpeedSettings&) const = default;
};

// The chroma key's settings; its filter chain lives with the image code.
struct ChromaKeySettings {
  bool isEnabled = false;
  ChromaKeyColor color = ChromaKeyColor::green;
  double tolerance = 40;  // 0..100
  double softness = 25;   // 0..100
  ChromaKeyBackground background = ChromaKeyBackground::black;
  bool operator==(const ChromaKeySettings&) const = default;
};

// The colour adjustment's settings; its filter chain lives with the image code.
struct ColorSettings {
  bool isEnabled = false;
  double exposure = 0;     // EV
  double contrast = 0;     // percent
  double saturation = 0;   // percent
  double temperature = 0;  // each unit lowers the target neutral by 20 K
  bool operator==(const ColorSettings&) const = default;
};

// Every key required, except: MixSettings, LayerTransform and
// ChromaKeySettings take their defaults for missing or null keys.
void writeJson(Json& j, const CropSettings& v);
void readJson(const JsonReader& in, CropSettings& out);
void writeJson(Json& j, const TransformSettings& v);
void readJson(const JsonReader& in, TransformSettings& out);
void writeJson(Json& j, const FrameLineLayer& v);
void readJson(const JsonReader& in, FrameLineLayer& out);
void writeJson(Json& j, const MaskSettings& v);
void readJson(const JsonReader& in, MaskSettings& out);
void writeJson(Json& j, const MixSettings& v);
void readJson(const JsonReader& in, MixSettings& out);
void writeJson(Json& j, const SideBySideSettings& v);
void readJson(const JsonReader& in, SideBySideSettings& out);
void writeJson(Json& j, const InfoOverlaySettings& v);
void readJson(const JsonReader& in, InfoOverlaySettings& out);
void writeJson(Json& j, const SpeedSettings& v);
void readJson(const JsonReader& in, SpeedSettings& out);
void writeJson(Json& j, const ChromaKeySettings& v);
void readJson(const JsonReader& in, ChromaKeySettings& out);
void writeJson(Json& j, const ColorSettings& v);
void readJson(const JsonReader& in, ColorSettings& out);

}  // namespace ox
