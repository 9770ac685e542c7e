/*
 * Converts each monitoring-tool record to and from a JSON object whose keys are the field names,
 * and holds the default frame-line list and the speed tool's playback rate. Every reader checks
 * for an object first, builds a fresh default record, fills it key by key and assigns it to out
 * only after its last key is read.
 */
#include "model/tool_settings.h"
#include "model/json.h"

#include <cmath>

namespace ox {

std::vector<FrameLineLayer> MaskSettings::defaultFrameLines() {
  std::vector<FrameLineLayer> lines;
  // Values follow FrameLineLayer's field order (id, isEnabled, standard, color, scale). Ids count
  // up from 1, so each line is distinct within the list.
  for (std::int64_t id = 1; id <= 3; ++id)
    lines.push_back({id, false, FrameLineStandard::r1_77, FrameLineColor::white, 100});
  return lines;
}

double SpeedSettings::rate(double nativeFPS) const {
  if (!isEnabled) return 1;
  double raw = 0;
  // Percent unit: 150 gives 1.5. Frames-per-second unit: 50 at a native 25 gives 2, and 12 gives
  // 0.48.
  if (unit == SpeedUnit::percent) {
    raw = percent / 100;
  } else {
    // A native rate of 1 or less, including 0 or a negative one, divides by 1 instead, so there is
    // no division by zero. 2 fps then gives 2.
    const double divisor = nativeFPS > 1 ? nativeFPS : 1;
    raw = fps / divisor;
  }
  // A NaN (from a NaN native rate) must not escape the bounds either.
  if (!(raw > 0.05)) return 0.05;
  // Upper bound: 200 fps at a native 25 is 8 and becomes 4. At the low end, 2 % is 0.02 and
  // becomes 0.05.
  if (raw > 4) return 4;
  return raw;
}

void writeJson(Json& j, const CropSettings& v) {
  JsonObjectWriter(j)
      .field("isEnabled", v.isEnabled)
      .field("left", v.left)
      .field("right", v.right)
      .field("top", v.top)
      .field("bottom", v.bottom)
      .field("aspectLockEnabled", v.aspectLockEnabled);
}

void readJson(const JsonReader& in, CropSettings& out) {
  in.expectObject();
  CropSettings s;
  in.required("isEnabled", s.isEnabled);
  in.required("left", s.left);
  in.required("right", s.right);
  in.required("top", s.top);
  in.required("bottom", s.bottom);
  in.required("aspectLockEnabled", s.aspectLockEnabled);
  out = s;
}

void writeJson(Json& j, const TransformSettings& v) {
  JsonObjectWriter(j).field("isEnabled", v.isEnabled).field("transform", v.transform);
}

void readJson(const JsonReader& in, TransformSettings& out) {
  in.expectObject();
  TransformSettings s;
  in.required("isEnabled", s.isEnabled);
  in.required("transform", s.transform);
  out = s;
}

void writeJson(Json& j, const FrameLineLayer& v) {
  JsonObjectWriter(j)
      .field("id", v.id)
      .field("isEnabled", v.isEnabled)
      .field("standard", v.standard)
      .field("color", v.color)
      .field("scale", v.scale);
}

void readJson(const JsonReader& in, FrameLineLayer& out) {
  in.expectObject();
  FrameLineLayer l;
  in.required("id", l.id);
  in.required("isEnabled", l.isEnabled);
  in.required("standard", l.standard);
  in.required("color", l.color);
  in.required("scale", l.scale);
  out = l;
}

void writeJson(Json& j, const MaskSettings& v) {
  JsonObjectWriter(j)
      .field("isEnabled", v.isEnabled)
      .field("shape", v.shape)
      .field("centerCrossEnabled", v.centerCrossEnabled)
      .field("frameLines", v.frameLines);
}

void readJson(const JsonReader& in, MaskSettings& out) {
  in.expectObject();
  MaskSettings s;
  in.required("isEnabled", s.isEnabled);
  in.required("shape", s.shape);
  in.required("centerCrossEnabled", s.centerCrossEnabled);
  // The whole list is read and writeJson above writes the whole list back, so lines past the first
  // three survive a save.
  in.required("frameLines", s.frameLines);
  out = std::move(s);
}

void writeJson(Json& j, const MixSettings& v) {
  // The path is written only when it is present and non-empty, so an empty text leaves the key
  // out. The reader drops an empty text too, in step with operator==, which treats empty and
  // absent alike.
  JsonObjectWriter(j)
      .field("isEnabled", v.isEnabled)
      .field("opacity", v.opacity)
      .optional("mediaPath", v.mediaPath && !v.mediaPath->empty() ? v.mediaPath : std::nullopt)
      .field("transform", v.transform);
}

void readJson(const JsonReader& in, MixSettings& out) {
  in.expectObject();
  MixSettings s;
  in.optionalInto("isEnabled", s.isEnabled);
  in.optionalInto("opacity", s.opacity);
  s.mediaPath = in.optional<std::string>("mediaPath");
  // Example: "mediaPath": "" reads back as no path, so saving again omits the key.
  if (s.mediaPath && s.mediaPath->empty()) s.mediaPath.reset();
  in.optionalInto("transform", s.transform);
  out = std::move(s);
}

void writeJson(Json& j, const SideBySideSettings& v) {
  JsonObjectWriter(j).field("isEnabled", v.isEnabled).field("layout", v.layout);
}

void readJson(const JsonReader& in, SideBySideSettings& out) {
  in.expectObject();
  SideBySideSettings s;
  in.required("isEnabled", s.isEnabled);
  in.required("layout", s.layout);
  out = s;
}

void writeJson(Json& j, const InfoOverlaySettings& v) {
  JsonObjectWriter(j)
      .field("isEnabled", v.isEnabled)
      .field("showProjectName", v.showProjectName)
      .field("showCodec", v.showCodec)
      .field("showTimecode", v.showTimecode)
      .field("showTotalDuration", v.showTotalDuration)
      .field("showInOutDuration", v.showInOutDuration)
      .field("showCameraStatus", v.showCameraStatus);
}

void readJson(const JsonReader& in, InfoOverlaySettings& out) {
  in.expectObject();
  InfoOverlaySettings s;
  in.required("isEnabled", s.isEnabled);
  in.required("showProjectName", s.showProjectName);
  in.required("showCodec", s.showCodec);
  in.required("showTimecode", s.showTimecode);
  in.required("showTotalDuration", s.showTotalDuration);
  in.required("showInOutDuration", s.showInOutDuration);
  in.required("showCameraStatus", s.showCameraStatus);
  out = s;
}

// Both percent and fps are written whatever the unit, so switching the unit back after a reload
// finds the earlier value.
void writeJson(Json& j, const SpeedSettings& v) {
  JsonObjectWriter(j)
      .field("isEnabled", v.isEnabled)
      .field("unit", v.unit)
      .field("percent", v.percent)
      .field("fps", v.fps);
}

void readJson(const JsonReader& in, SpeedSettings& out) {
  in.expectObject();
  SpeedSettings s;
  in.required("isEnabled", s.isEnabled);
  in.required("unit", s.unit);
  in.required("percent", s.percent);
  in.required("fps", s.fps);
  out = s;
}

void writeJson(Json& j, const ChromaKeySettings& v) {
  JsonObjectWriter(j)
      .field("isEnabled", v.isEnabled)
      .field("color", v.color)
      .field("tolerance", v.tolerance)
      .field("softness", v.softness)
      .field("background", v.background);
}

void readJson(const JsonReader& in, ChromaKeySettings& out) {
  in.expectObject();
  ChromaKeySettings s;
  // A missing key keeps the default of a fresh ChromaKeySettings; for example, no tolerance gives
  // 40 and no colour gives green.
  in.optionalInto("isEnabled", s.isEnabled);
  in.optionalInto("color", s.color);
  // Numbers read are always finite (the JSON layer refuses others), so the
  // cube cache key can always be made from them.
  in.optionalInto("tolerance", s.tolerance);
  in.optionalInto("softness", s.softness);
  in.optionalInto("background", s.background);
  out = s;
}

void writeJson(Json& j, const ColorSettings& v) {
  JsonObjectWriter(j)
      .field("isEnabled", v.isEnabled)
      .field("exposure", v.exposure)
      .field("contrast", v.contrast)
      .field("saturation", v.saturation)
      .field("temperature", v.temperature);
}

void readJson(const JsonReader& in, ColorSettings& out) {
  in.expectObject();
  ColorSettings s;
  // All five keys are required once the object is present. In the project snapshot the whole
  // object is still optional.
  in.required("isEnabled", s.isEnabled);
  in.required("exposure", s.exposure);
  in.required("contrast", s.contrast);
  in.required("saturation", s.saturation);
  in.required("temperature", s.temperature);
  out = s;
}

}  // namespace ox
