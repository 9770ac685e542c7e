#pragma once
// The colour adjustment: exposure, then white balance (temperature), then
// contrast and saturation, in linear light like the platform image
// framework's working space. The three steps are linear in linear light, so
// they fold into one 3x3 matrix plus an offset, computed once per setting.
#include "model/image/image_params.h"

#include <array>
#include <cstdint>

namespace ox {

class ColorChain {
 public:
  ColorChain() = default;
  // Inactive when the adjustment is off or a value is not finite.
  explicit ColorChain(const ColorParams& params);

  bool isActive() const { return active_; }
  // Active but changing nothing (all values neutral): callers may skip it.
  bool isIdentity() const { return identity_; }

  // Linear-light transform: out[i] = sum_j m[i][j] * in[j] + offset.
  const std::array<std::array<double, 3>, 3>& matrix() const { return matrix_; }
  double offset() const { return offset_; }

  // Runs the adjustment on premultiplied 0xAARRGGBB pixels, even when it is
  // the identity; in and out may be the same row.
  void applyRow(const uint32_t* in, uint32_t* out, int count) const;

  // Chromaticity (x, y) of a black body at this temperature in kelvin
  // (clamped to 1667..25000 K).
  static std::array<double, 2> planckianXY(double kelvin);

 private:
  void applyRowPortable(const uint32_t* in, uint32_t* out, int count) const;

  bool active_ = false;
  bool identity_ = true;
  std::array<std::array<double, 3>, 3> matrix_{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  double offset_ = 0;
  std::array<float, 12> m_{};  // rows of matrix_ with the offset, as floats
};

}  // namespace ox
