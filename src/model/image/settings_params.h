#pragma once
// The tool records as the filters' plain values. The background of the key
// is the compositor's business and has no part in the filter.
#include "model/image/image_params.h"
#include "model/image/picture_filter.h"
#include "model/tool_settings.h"

namespace ox {

inline ChromaKeyParams chromaKeyParams(const ChromaKeySettings& s) {
  return {s.isEnabled, s.color == ChromaKeyColor::blue ? ChromaKeyParams::Screen::blue : ChromaKeyParams::Screen::green,
          s.tolerance, s.softness};
}

inline ColorParams colorParams(const ColorSettings& s) {
  return {s.isEnabled, s.exposure, s.contrast, s.saturation, s.temperature};
}

// Key first, then colour, as every monitoring picture gets them.
inline PictureFilter pictureFilter(const ChromaKeySettings& key, const ColorSettings& color) {
  return PictureFilter(chromaKeyParams(key), colorParams(color));
}

}  // namespace ox
