#include "model/image/color_chain.h"

#include "model/image/pixel_loop.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ox {
namespace {

using Mat3 = std::array<std::array<double, 3>, 3>;
using Vec3 = std::array<double, 3>;

Mat3 mul(const Mat3& a, const Mat3& b) {
  Mat3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r[i][j] += a[i][k] * b[k][j];
  return r;
}

Vec3 mul(const Mat3& a, const Vec3& v) {
  Vec3 r{};
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) r[i] += a[i][k] * v[k];
  return r;
}

Mat3 inverse(const Mat3& m) {
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  Mat3 r;
  r[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
  r[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
  r[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
  r[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
  r[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
  r[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
  r[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
  r[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
  r[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
  return r;
}

// Linear sRGB (D65) to CIE XYZ.
constexpr Mat3 kRgbToXyz{{{0.4124564, 0.3575761, 0.1804375},
                          {0.2126729, 0.7151522, 0.0721750},
                          {0.0193339, 0.1191920, 0.9503041}}};
// Bradford cone response.
constexpr Mat3 kBradford{{{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}}};
// Rec. 709 luminance of linear sRGB: the grey that saturation 0 gives.
constexpr Vec3 kLuma{0.2126, 0.7152, 0.0722};

Vec3 whiteXYZ(double kelvin) {
  const auto xy = ColorChain::planckianXY(kelvin);
  return {xy[0] / xy[1], 1.0, (1 - xy[0] - xy[1]) / xy[1]};
}

double srgbDecode(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double srgbEncode(double l) { return l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055; }

// Fine enough that every 8-bit level survives decode then encode unchanged.
constexpr int kEncodeSize = 16384;

struct Tables {
  std::array<float, 256> decode;
  std::array<uint8_t, kEncodeSize> encode;
  Tables() {
    for (int v = 0; v < 256; ++v) decode[v] = static_cast<float>(srgbDecode(v / 255.0));
    for (int i = 0; i < kEncodeSize; ++i) {
      const double e = srgbEncode(i / double(kEncodeSize - 1));
      encode[i] = static_cast<uint8_t>(std::lround(std::clamp(e, 0.0, 1.0) * 255));
    }
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

typedef float v4f __attribute__((vector_size(16)));
typedef int32_t v4i __attribute__((vector_size(16)));

}  // namespace

std::array<double, 2> ColorChain::planckianXY(double kelvin) {
  // Kang et al. (2002) cubic fit of the Planckian locus.
  const double t = std::clamp(kelvin, 1667.0, 25000.0);
  const double t2 = t * t, t3 = t2 * t;
  const double x = t <= 4000 ? -0.2661239e9 / t3 - 0.2343589e6 / t2 + 0.8776956e3 / t + 0.179910
                             : -3.0258469e9 / t3 + 2.1070379e6 / t2 + 0.2226347e3 / t + 0.240390;
  const double x2 = x * x, x3 = x2 * x;
  double y;
  if (t <= 2222) y = -1.1063814 * x3 - 1.34811020 * x2 + 2.18555832 * x - 0.20219683;
  else if (t <= 4000) y = -0.9549476 * x3 - 1.37418593 * x2 + 2.09137015 * x - 0.16748867;
  else y = 3.0817580 * x3 - 5.87338670 * x2 + 3.75112997 * x - 0.37001483;
  return {x, y};
}

ColorChain::ColorChain(const ColorParams& p) {
  if (!p.isEnabled) return;
  if (!std::isfinite(p.exposure) || !std::isfinite(p.contrast) || !std::isfinite(p.saturation) ||
      !std::isfinite(p.temperature))
    return;

  // Exposure: c * 2^EV in linear light.
  const double gain = std::exp2(p.exposure);

  // Temperature and tint: adapt the white of the neutral (6500 K, tint 0) to
  // the white of the target (6500 - 20 * temperature K, tint 0), von Kries
  // scaling in Bradford cone space; whites move toward the target's colour.
  const double neutralK = 6500;
  const double targetK = p.temperature * (-20) + 6500;
  const Vec3 src = mul(kBradford, whiteXYZ(neutralK));
  const Vec3 dst = mul(kBradford, whiteXYZ(targetK));
  Mat3 scale{};
  for (int i = 0; i < 3; ++i) scale[i][i] = dst[i] / src[i];
  const Mat3 adapt = mul(inverse(kRgbToXyz), mul(inverse(kBradford), mul(scale, mul(kBradford, kRgbToXyz))));

  // Colour controls (brightness 0): saturation mixes with the luminance grey,
  // c = grey + s * (c - grey); contrast pivots on 0.5, c = (c - 0.5) * k + 0.5.
  // Both are affine and commute, so they fold with the steps above.
  const double k = p.contrast / 100 + 1;
  const double s = p.saturation / 100 + 1;
  Mat3 sat{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) sat[i][j] = (1 - s) * kLuma[j] + (i == j ? s : 0);

  Mat3 m = mul(sat, adapt);
  bool finite = true;
  for (auto& row : m)
    for (double& v : row) {
      v *= gain * k;
      finite = finite && std::isfinite(v);
    }
  if (!finite) return;

  active_ = true;
  matrix_ = m;
  offset_ = 0.5 * (1 - k);
  identity_ = offset_ == 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) identity_ = identity_ && std::fabs(m[i][j] - (i == j ? 1.0 : 0.0)) < 1e-9;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m_[i * 4 + j] = static_cast<float>(m[i][j]);
    m_[i * 4 + 3] = static_cast<float>(offset_);
  }
}

OX_PIXEL_LOOP void ColorChain::applyRow(const uint32_t* in, uint32_t* out, int count) const {
  if (!active_) {
    if (in != out) std::memmove(out, in, sizeof(uint32_t) * std::size_t(count));
    return;
  }
  const Tables& tb = tables();
  const float* dec = tb.decode.data();
  const uint8_t* enc = tb.encode.data();
  // Columns of the matrix, so one pixel is three multiply-adds of vectors.
  const v4f col0 = {m_[0], m_[4], m_[8], 0}, col1 = {m_[1], m_[5], m_[9], 0};
  const v4f col2 = {m_[2], m_[6], m_[10], 0}, off = {m_[3], m_[7], m_[11], 0};
  const v4f zero = {0, 0, 0, 0}, one = {1, 1, 1, 1};
  for (int i = 0; i < count; ++i) {
    const uint32_t px = in[i];
    const uint32_t a = px >> 24;
    if (a == 0) {
      out[i] = 0;
      continue;
    }
    uint32_t r = (px >> 16) & 0xff, g = (px >> 8) & 0xff, b = px & 0xff;
    if (a != 255) {
      r = std::min<uint32_t>(255, (r * 255 + a / 2) / a);
      g = std::min<uint32_t>(255, (g * 255 + a / 2) / a);
      b = std::min<uint32_t>(255, (b * 255 + a / 2) / a);
    }
    v4f l = col0 * dec[r] + col1 * dec[g] + col2 * dec[b] + off;
    l = l > zero ? l : zero;  // also turns NaN into 0
    l = l < one ? l : one;
    const v4i idx = __builtin_convertvector(l * float(kEncodeSize - 1) + 0.5f, v4i);
    uint32_t orr = enc[idx[0]], og = enc[idx[1]], ob = enc[idx[2]];
    if (a != 255) {
      orr = (orr * a + 127) / 255;
      og = (og * a + 127) / 255;
      ob = (ob * a + 127) / 255;
    }
    out[i] = (a << 24) | (orr << 16) | (og << 8) | ob;
  }
}

}  // namespace ox
