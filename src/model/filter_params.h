#pragma once
// The tool records as the picture filters take them.
#include "model/image/image_params.h"
#include "model/tool_settings.h"

namespace ox {

inline ChromaKeyParams imageParams(const ChromaKeySettings& s) {
  return {s.isEnabled, s.color == ChromaKeyColor::blue ? ChromaKeyParams::Screen::blue : ChromaKeyParams::Screen::green,
          s.tolerance, s.softness};
}

inline ColorParams imageParams(const ColorSettings& s) {
  return {s.isEnabled, s.exposure, s.contrast, s.saturation, s.temperature};
}

}  // namespace ox
