#pragma once
// Plain values the picture filters run on. The per-input tool records convert
// to these with a one-line adapter, so the filters do not depend on them.
namespace ox {

struct ChromaKeyParams {
  enum class Screen { green, blue };

  bool isEnabled = false;
  Screen color = Screen::green;
  double tolerance = 40;  // 0..100
  double softness = 25;   // 0..100

  bool operator==(const ChromaKeyParams&) const = default;
};

struct ColorParams {
  bool isEnabled = false;
  double exposure = 0;     // stops
  double contrast = 0;     // percent change
  double saturation = 0;   // percent change
  double temperature = 0;  // each unit lowers the target neutral by 20 K

  bool operator==(const ColorParams&) const = default;
};

}  // namespace ox
