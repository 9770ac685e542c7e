#include "model/image/color_chain.h"

#include "model/image/pixel_loop.h"
#include "model/image/simd.h"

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

// The vector paths' sRGB encode above the linear segment: 255 * (1.055 l^(5/12)
// - 0.055) with l = 2^e * t, t in [1, 2), as scale(e) * p(t) - 14.025, where
// p is a cubic for t^(5/12) (within 1.1e-4, 0.03 of a level) and scale(e) =
// 269.025 * 2^(5 (e - 127) / 12) is read by the exponent's low four bits.
constexpr float kEncodeCubic[4] = {0.4610838f, 0.688601077f, -0.173310861f, 0.0237328149f};
constexpr float kEncodeLinearBelow = 0.0031308f;

struct Tables {
  std::array<float, 256> decode;
  // Three spare bytes: the vector path reads four bytes at each index.
  std::array<uint8_t, kEncodeSize + 3> encode{};
  // By biased exponent & 15: exponents 118..127 cover 2^-9 .. 1, the rest
  // lie in the linear segment.
  alignas(64) std::array<float, 16> encodeScale{};
  Tables() {
    for (int v = 0; v < 256; ++v) decode[v] = static_cast<float>(srgbDecode(v / 255.0));
    for (int i = 0; i < kEncodeSize; ++i) {
      const double e = srgbEncode(i / double(kEncodeSize - 1));
      encode[i] = static_cast<uint8_t>(std::lround(std::clamp(e, 0.0, 1.0) * 255));
    }
    for (int e = 112; e < 128; ++e)
      encodeScale[e & 15] = static_cast<float>(255 * 1.055 * std::exp2(5.0 * (e - 127) / 12));
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

typedef float v4f __attribute__((vector_size(16)));
typedef int32_t v4i __attribute__((vector_size(16)));

#if OX_HAVE_AVX2_PATHS
// sRGB decode of the levels above the linear segment (11..255), as a
// polynomial in v / 255 fitted for relative error (under 1e-4): a gather
// from the table costs more than the arithmetic here.
constexpr float kDecode[8] = {0.000851744495f, 0.0354002789f, 0.484530866f, 0.861825347f,
                              -0.833380103f,   0.809177995f,  -0.483246386f, 0.124884099f};

OX_AVX2 inline __m256 decodeAvx2(__m256i v) {
  const __m256 x = _mm256_mul_ps(_mm256_cvtepi32_ps(v), _mm256_set1_ps(1.0f / 255.0f));
  __m256 p = _mm256_set1_ps(kDecode[7]);
  for (int k = 6; k >= 0; --k) p = _mm256_fmadd_ps(p, x, _mm256_set1_ps(kDecode[k]));
  const __m256 linear = _mm256_mul_ps(x, _mm256_set1_ps(1.0f / 12.92f));
  const __m256 low = _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_set1_epi32(11), v));
  return _mm256_blendv_ps(p, linear, low);
}

// sRGB encode of linear light already clamped to 0..1: the portable loop's
// table read by a gather (four bytes at each index; the table has room).
OX_AVX2 inline __m256i encodeAvx2(__m256 l, const uint8_t* enc) {
  const __m256i idx =
      _mm256_cvttps_epi32(_mm256_fmadd_ps(l, _mm256_set1_ps(float(kEncodeSize - 1)), _mm256_set1_ps(0.5f)));
  return _mm256_and_si256(_mm256_i32gather_epi32(reinterpret_cast<const int*>(enc), idx, 1), _mm256_set1_epi32(0xff));
}

// Eight pixels per step, the portable loop's steps with the decode curve
// as arithmetic; returns how many pixels it did (a multiple of 8). It stops
// at the first group of eight opaque pixels, which the path below takes.
OX_AVX2 int applyRowAvx2(const float* m, const uint8_t* enc, const uint32_t* in, uint32_t* out, int count) {
  const __m256 m00 = _mm256_set1_ps(m[0]), m01 = _mm256_set1_ps(m[1]), m02 = _mm256_set1_ps(m[2]);
  const __m256 m10 = _mm256_set1_ps(m[4]), m11 = _mm256_set1_ps(m[5]), m12 = _mm256_set1_ps(m[6]);
  const __m256 m20 = _mm256_set1_ps(m[8]), m21 = _mm256_set1_ps(m[9]), m22 = _mm256_set1_ps(m[10]);
  const __m256 o0 = _mm256_set1_ps(m[3]), o1 = _mm256_set1_ps(m[7]), o2 = _mm256_set1_ps(m[11]);
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
  const __m256 f255 = _mm256_set1_ps(255.0f);
  const __m256i byte = _mm256_set1_epi32(0xff), opaque = _mm256_set1_epi32(int(0xff000000u));
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    const __m256i alphaBits = _mm256_and_si256(px, opaque);
    if (_mm256_testz_si256(alphaBits, alphaBits)) {  // all transparent (a keyed-out backdrop)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_setzero_si256());
      continue;
    }
    const bool allOpaque = _mm256_movemask_epi8(_mm256_cmpeq_epi32(alphaBits, opaque)) == -1;
    if (allOpaque) break;
    const __m256i a = _mm256_srli_epi32(px, 24);
    __m256i r = _mm256_and_si256(_mm256_srli_epi32(px, 16), byte);
    __m256i g = _mm256_and_si256(_mm256_srli_epi32(px, 8), byte);
    __m256i b = _mm256_and_si256(px, byte);
    __m256 af = f255;
    if (!allOpaque) {
      // min(255, (c * 255 + a / 2) / a); the float quotient floors exactly at these sizes.
      af = _mm256_cvtepi32_ps(a);
      const __m256 safeA = _mm256_max_ps(af, one);
      const __m256 halfA = _mm256_cvtepi32_ps(_mm256_srli_epi32(a, 1));
      auto unpremultiply = [&](__m256i c) OX_AVX2 {
        const __m256 n = _mm256_fmadd_ps(_mm256_cvtepi32_ps(c), f255, halfA);
        const __m256 q = _mm256_floor_ps(_mm256_div_ps(n, safeA));
        return _mm256_min_epi32(_mm256_cvttps_epi32(q), byte);
      };
      r = unpremultiply(r);
      g = unpremultiply(g);
      b = unpremultiply(b);
    }
    const __m256 lr = decodeAvx2(r), lg = decodeAvx2(g), lb = decodeAvx2(b);
    auto channel = [&](__m256 c0, __m256 c1, __m256 c2, __m256 off) OX_AVX2 {
      const __m256 l = _mm256_fmadd_ps(c2, lb, _mm256_fmadd_ps(c1, lg, _mm256_fmadd_ps(c0, lr, off)));
      return encodeAvx2(_mm256_min_ps(_mm256_max_ps(l, zero), one), enc);  // max first: NaN becomes 0
    };
    __m256i orr = channel(m00, m01, m02, o0);
    __m256i og = channel(m10, m11, m12, o1);
    __m256i ob = channel(m20, m21, m22, o2);
    if (!allOpaque) {
      // (c * a + 127) / 255, again exact in float.
      const __m256 bias = _mm256_set1_ps(127.0f);
      auto premultiply = [&](__m256i c) OX_AVX2 {
        const __m256 n = _mm256_fmadd_ps(_mm256_cvtepi32_ps(c), af, bias);
        return _mm256_cvttps_epi32(_mm256_floor_ps(_mm256_div_ps(n, f255)));
      };
      orr = premultiply(orr);
      og = premultiply(og);
      ob = premultiply(ob);
    }
    __m256i res = _mm256_or_si256(_mm256_slli_epi32(a, 24), _mm256_slli_epi32(orr, 16));
    res = _mm256_or_si256(res, _mm256_or_si256(_mm256_slli_epi32(og, 8), ob));
    // Transparent pixels stay 0.
    res = _mm256_andnot_si256(_mm256_cmpeq_epi32(a, _mm256_setzero_si256()), res);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), res);
  }
  return i;
}

// Eight opaque pixels per step, no alpha work; returns how many pixels it
// did (a multiple of 8), stopping at the first group holding a pixel that is
// not opaque. Measured on Intel, the encode gather beats arithmetic by far,
// the decode gathers lose a little to the polynomial.
OX_AVX2 int applyOpaqueAvx2(const float* m, const uint8_t* enc, const uint32_t* in, uint32_t* out, int count) {
  const __m256 m00 = _mm256_set1_ps(m[0]), m01 = _mm256_set1_ps(m[1]), m02 = _mm256_set1_ps(m[2]);
  const __m256 m10 = _mm256_set1_ps(m[4]), m11 = _mm256_set1_ps(m[5]), m12 = _mm256_set1_ps(m[6]);
  const __m256 m20 = _mm256_set1_ps(m[8]), m21 = _mm256_set1_ps(m[9]), m22 = _mm256_set1_ps(m[10]);
  const __m256 o0 = _mm256_set1_ps(m[3]), o1 = _mm256_set1_ps(m[7]), o2 = _mm256_set1_ps(m[11]);
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
  const __m256i byte = _mm256_set1_epi32(0xff), opaque = _mm256_set1_epi32(int(0xff000000u));
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_and_si256(px, opaque), opaque)) != -1) break;
    const __m256 lr = decodeAvx2(_mm256_and_si256(_mm256_srli_epi32(px, 16), byte));
    const __m256 lg = decodeAvx2(_mm256_and_si256(_mm256_srli_epi32(px, 8), byte));
    const __m256 lb = decodeAvx2(_mm256_and_si256(px, byte));
    auto channel = [&](__m256 c0, __m256 c1, __m256 c2, __m256 off) OX_AVX2 {
      const __m256 l = _mm256_fmadd_ps(c2, lb, _mm256_fmadd_ps(c1, lg, _mm256_fmadd_ps(c0, lr, off)));
      return encodeAvx2(_mm256_min_ps(_mm256_max_ps(l, zero), one), enc);  // max first: NaN becomes 0
    };
    const __m256i orr = channel(m00, m01, m02, o0);
    const __m256i og = channel(m10, m11, m12, o1);
    const __m256i ob = channel(m20, m21, m22, o2);
    __m256i res = _mm256_or_si256(opaque, _mm256_slli_epi32(orr, 16));
    res = _mm256_or_si256(res, _mm256_or_si256(_mm256_slli_epi32(og, 8), ob));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), res);
  }
  return i;
}

// Sixteen pixels per step, opaque, transparent and part-transparent ones
// alike (the alpha work only for groups that need it), the row's end by
// masked loads and stores; the encode is the arithmetic one (kEncodeCubic).
OX_AVX512 void applyRowAvx512(const float* m, const Tables& tb, const uint32_t* in, uint32_t* out, int count) {
  const __m512 m00 = _mm512_set1_ps(m[0]), m01 = _mm512_set1_ps(m[1]), m02 = _mm512_set1_ps(m[2]);
  const __m512 m10 = _mm512_set1_ps(m[4]), m11 = _mm512_set1_ps(m[5]), m12 = _mm512_set1_ps(m[6]);
  const __m512 m20 = _mm512_set1_ps(m[8]), m21 = _mm512_set1_ps(m[9]), m22 = _mm512_set1_ps(m[10]);
  const __m512 o0 = _mm512_set1_ps(m[3]), o1 = _mm512_set1_ps(m[7]), o2 = _mm512_set1_ps(m[11]);
  const __m512 zero = _mm512_setzero_ps(), one = _mm512_set1_ps(1.0f), f255 = _mm512_set1_ps(255.0f);
  const __m512 scale = _mm512_load_ps(tb.encodeScale.data());
  const __m512i byte = _mm512_set1_epi32(0xff), alphaByte = _mm512_set1_epi32(int(0xff000000u));
  const __m512i mantissa = _mm512_set1_epi32(0x7fffff), oneBits = _mm512_set1_epi32(0x3f800000);
  auto decode = [&](__m512i v) OX_AVX512 {
    const __m512 x = _mm512_mul_ps(_mm512_cvtepi32_ps(v), _mm512_set1_ps(1.0f / 255.0f));
    __m512 p = _mm512_set1_ps(kDecode[7]);
    for (int k = 6; k >= 0; --k) p = _mm512_fmadd_ps(p, x, _mm512_set1_ps(kDecode[k]));
    return _mm512_mask_mul_ps(p, _mm512_cmplt_epi32_mask(v, _mm512_set1_epi32(11)), x,
                              _mm512_set1_ps(1.0f / 12.92f));
  };
  auto encode = [&](__m512 l) OX_AVX512 {
    l = _mm512_min_ps(_mm512_max_ps(l, zero), one);  // max first: NaN becomes 0
    const __m512i bits = _mm512_castps_si512(l);
    const __m512 t = _mm512_castsi512_ps(_mm512_ternarylogic_epi32(bits, mantissa, oneBits, 0xea));  // a & b | c
    const __m512 s = _mm512_permutexvar_ps(_mm512_srli_epi32(bits, 23), scale);
    __m512 p = _mm512_fmadd_ps(_mm512_set1_ps(kEncodeCubic[3]), t, _mm512_set1_ps(kEncodeCubic[2]));
    p = _mm512_fmadd_ps(_mm512_fmadd_ps(p, t, _mm512_set1_ps(kEncodeCubic[1])), t, _mm512_set1_ps(kEncodeCubic[0]));
    __m512 y = _mm512_fmadd_ps(s, p, _mm512_set1_ps(-14.025f));
    y = _mm512_mask_mul_ps(y, _mm512_cmp_ps_mask(l, _mm512_set1_ps(kEncodeLinearBelow), _CMP_LE_OQ), l,
                           _mm512_set1_ps(12.92f * 255));
    return _mm512_cvtps_epi32(y);
  };
  for (int i = 0; i < count; i += 16) {
    const __mmask16 lanes = count - i >= 16 ? __mmask16(0xffff) : __mmask16((1u << (count - i)) - 1);
    const __m512i px = _mm512_maskz_loadu_epi32(lanes, in + i);
    const __mmask16 visible = _mm512_test_epi32_mask(px, alphaByte);
    if (visible == 0) {  // all transparent (a keyed-out backdrop)
      _mm512_mask_storeu_epi32(out + i, lanes, _mm512_setzero_si512());
      continue;
    }
    const __m512i a = _mm512_srli_epi32(px, 24);
    const bool allOpaque = _mm512_cmpeq_epi32_mask(a, byte) == lanes;
    __m512i r = _mm512_and_si512(_mm512_srli_epi32(px, 16), byte);
    __m512i g = _mm512_and_si512(_mm512_srli_epi32(px, 8), byte);
    __m512i b = _mm512_and_si512(px, byte);
    const __m512 af = _mm512_cvtepi32_ps(a);
    if (!allOpaque) {
      // min(255, (c * 255 + a / 2) / a); the float quotient floors exactly at
      // these sizes, and opaque pixels come through unchanged.
      const __m512 safeA = _mm512_max_ps(af, one);
      const __m512 halfA = _mm512_cvtepi32_ps(_mm512_srli_epi32(a, 1));
      auto unpremultiply = [&](__m512i c) OX_AVX512 {
        const __m512 n = _mm512_fmadd_ps(_mm512_cvtepi32_ps(c), f255, halfA);
        return _mm512_min_epi32(_mm512_cvttps_epi32(_mm512_div_ps(n, safeA)), byte);
      };
      r = unpremultiply(r);
      g = unpremultiply(g);
      b = unpremultiply(b);
    }
    const __m512 lr = decode(r), lg = decode(g), lb = decode(b);
    auto channel = [&](__m512 c0, __m512 c1, __m512 c2, __m512 off) OX_AVX512 {
      const __m512i c = encode(_mm512_fmadd_ps(c2, lb, _mm512_fmadd_ps(c1, lg, _mm512_fmadd_ps(c0, lr, off))));
      if (allOpaque) return c;
      // (c * a + 127) / 255, again exact in float.
      const __m512 n = _mm512_fmadd_ps(_mm512_cvtepi32_ps(c), af, _mm512_set1_ps(127.0f));
      return _mm512_cvttps_epi32(_mm512_div_ps(n, f255));
    };
    const __m512i orr = channel(m00, m01, m02, o0);
    const __m512i og = channel(m10, m11, m12, o1);
    const __m512i ob = channel(m20, m21, m22, o2);
    const __m512i ar = _mm512_or_si512(_mm512_slli_epi32(a, 24), _mm512_slli_epi32(orr, 16));
    const __m512i res = _mm512_ternarylogic_epi32(ar, _mm512_slli_epi32(og, 8), ob, 0xfe);  // a | b | c
    // Transparent pixels stay 0.
    _mm512_mask_storeu_epi32(out + i, lanes, _mm512_maskz_mov_epi32(visible, res));
  }
}

#endif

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

void ColorChain::applyRow(const uint32_t* in, uint32_t* out, int count) const {
  if (!active_) {
    if (in != out) std::memmove(out, in, sizeof(uint32_t) * std::size_t(count));
    return;
  }
#if OX_HAVE_AVX2_PATHS
  if (simd::useAvx512()) {
    applyRowAvx512(m_.data(), tables(), in, out, count);
    return;
  }
  if (simd::useAvx2()) {
    for (int i = 0; i < count;) {
      const uint8_t* enc = tables().encode.data();
      i += applyRowAvx2(m_.data(), enc, in + i, out + i, count - i);
      // It stopped at opaque groups or the tail (under eight): the portable loop takes them.
      i += applyOpaqueAvx2(m_.data(), enc, in + i, out + i, count - i);
      if (count - i < 8) {  // the tail
        applyRowPortable(in + i, out + i, count - i);
        i = count;
      }
    }
    return;
  }
#endif
  applyRowPortable(in, out, count);
}

OX_PIXEL_LOOP void ColorChain::applyRowPortable(const uint32_t* in, uint32_t* out, int count) const {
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
