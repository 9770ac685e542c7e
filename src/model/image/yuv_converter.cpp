#include "model/image/yuv_converter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "model/image/simd.h"

#if OX_HAVE_AVX2_PATHS
#include <immintrin.h>
#endif

namespace ox::yuv {

namespace {

// 16.16 fixed-point factors of one matrix. Every term is (clamped level -
// bias) times one factor, so the table path and the vector path compute the
// very same integers.
struct Factors {
  int32_t y, rCr, gCb, gCr, bCb;
};

Factors makeFactors(Matrix m) {
  const double kr = m == Matrix::BT709 ? 0.2126 : 0.299;
  const double kb = m == Matrix::BT709 ? 0.0722 : 0.114;
  const double kg = 1 - kr - kb;
  const double c = 255.0 / 224.0;
  return {int32_t(std::lround(255.0 / 219.0 * 65536)), int32_t(std::lround(2 * (1 - kr) * c * 65536)),
          int32_t(std::lround(-2 * (1 - kb) * kb / kg * c * 65536)),
          int32_t(std::lround(-2 * (1 - kr) * kr / kg * c * 65536)), int32_t(std::lround(2 * (1 - kb) * c * 65536))};
}

const Factors& factors(Matrix m) {
  static const Factors bt601 = makeFactors(Matrix::BT601);
  static const Factors bt709 = makeFactors(Matrix::BT709);
  return m == Matrix::BT709 ? bt709 : bt601;
}

// Per-level terms of the portable path, built once per matrix.
struct Tables {
  std::array<int32_t, 256> y, rCr, gCb, gCr, bCb;
};

Tables makeTables(Matrix m) {
  const Factors f = factors(m);
  Tables t{};
  for (int i = 0; i < 256; ++i) {
    const int32_t y = std::clamp(i, 16, 235) - 16;
    const int32_t c = std::clamp(i, 16, 240) - 128;
    t.y[i] = y * f.y;
    t.rCr[i] = c * f.rCr;
    t.bCb[i] = c * f.bCb;
    t.gCb[i] = c * f.gCb;
    t.gCr[i] = c * f.gCr;
  }
  return t;
}

const Tables& tables(Matrix m) {
  static const Tables bt601 = makeTables(Matrix::BT601);
  static const Tables bt709 = makeTables(Matrix::BT709);
  return m == Matrix::BT709 ? bt709 : bt601;
}

// Saturation by table: sums stay within [-384, 640) after the shift.
struct ClipTable {
  std::array<uint8_t, 1024> v;
  ClipTable() {
    for (int i = 0; i < 1024; ++i) v[i] = uint8_t(std::clamp(i - 384, 0, 255));
  }
};
const ClipTable kClip;
inline uint8_t clip(int32_t v) { return kClip.v[((v + 32768) >> 16) + 384]; }

void convertRowPortable(const uint8_t* s, uint8_t* d, int width, const Tables& t, Layout layout) {
  for (int x = 0; x < width; x += 2, s += 4) {
    const int32_t r = t.rCr[s[2]], g = t.gCb[s[0]] + t.gCr[s[2]], b = t.bCb[s[0]];
    for (int k = 0; k < 2 && x + k < width; ++k) {
      const int32_t y = t.y[s[1 + 2 * k]];
      if (layout == Layout::HostWords) {
        const uint32_t word = 0xFF000000u | uint32_t(clip(y + r)) << 16 | uint32_t(clip(y + g)) << 8 | clip(y + b);
        std::memcpy(d, &word, 4);
      } else {
        d[0] = 255;
        d[1] = clip(y + r);
        d[2] = clip(y + g);
        d[3] = clip(y + b);
      }
      d += 4;
    }
  }
}

// Each pair (Cb, Y0, Cr, Y1) as one pixel of its chroma and the mean of its
// two (clamped) luma levels: the last step of a reduction, which keeps a
// chroma value per pixel.
inline int clampedLuma(uint8_t v) { return std::clamp(int(v), 16, 235); }

void convertPairsAsPixelsPortable(const uint8_t* s, uint8_t* d, int width, const Tables& t, Layout layout) {
  for (int x = 0; x < width; ++x, s += 4, d += 4) {
    const int32_t y = t.y[(clampedLuma(s[1]) + clampedLuma(s[3]) + 1) >> 1];
    const uint8_t r = clip(y + t.rCr[s[2]]), g = clip(y + t.gCb[s[0]] + t.gCr[s[2]]), b = clip(y + t.bCb[s[0]]);
    if (layout == Layout::HostWords) {
      const uint32_t word = 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
      std::memcpy(d, &word, 4);
    } else {
      d[0] = 255;
      d[1] = r;
      d[2] = g;
      d[3] = b;
    }
  }
}

#if OX_HAVE_AVX2_PATHS
// Sixteen pixels (32 source bytes) per step, the table path's integers
// computed directly, chroma terms once per pair; returns how many pixels it
// did (a multiple of 16). `stream`: `d` is 32-byte aligned and the pixels are
// written past the caches, sparing the reads a plain store makes of a frame
// that is far larger than they are.
template <bool stream>
OX_AVX2 int convertRowAvx2(const uint8_t* s, uint8_t* d, int width, const Factors& f, Layout layout) {
  constexpr char Z = -1;  // a zero byte from the shuffle
  // Each 32-bit lane is one pair: Cb, Y0, Cr, Y1. Y0 of every pair; Y1 is the top byte.
  const __m256i pickYEven = _mm256_setr_epi8(1, Z, Z, Z, 5, Z, Z, Z, 9, Z, Z, Z, 13, Z, Z, Z,  //
                                             1, Z, Z, Z, 5, Z, Z, Z, 9, Z, Z, Z, 13, Z, Z, Z);
  // Luma within 16..235, chroma within 16..240, clamped as bytes.
  const __m256i low = _mm256_set1_epi8(16), high = _mm256_set1_epi32(int32_t(0xEBF0EBF0u));
  const __m256i byte = _mm256_set1_epi32(0xFF), highHalf = _mm256_set1_epi32(int32_t(0xFFFF0000u));
  // The biases times their factors, with the rounding half, go into one constant per channel.
  const int32_t yBias = -16 * f.y;
  const __m256i fy = _mm256_set1_epi32(f.y), frCr = _mm256_set1_epi32(f.rCr), fgCb = _mm256_set1_epi32(f.gCb);
  const __m256i fgCr = _mm256_set1_epi32(f.gCr), fbCb = _mm256_set1_epi32(f.bCb);
  const __m256i kr = _mm256_set1_epi32(32768 + yBias - 128 * f.rCr);
  const __m256i kg = _mm256_set1_epi32(32768 + yBias - 128 * (f.gCb + f.gCr));
  const __m256i kb = _mm256_set1_epi32(32768 + yBias - 128 * f.bCb);
  const __m256i alpha = _mm256_set1_epi16(255);
  const bool words = layout == Layout::HostWords;
  int x = 0;
  for (; x + 16 <= width; x += 16, s += 32, d += 64) {
    // A frame arrives cold from the device: asking for the source well ahead
    // halves the time on machines whose own prefetch falls behind.
    _mm_prefetch(reinterpret_cast<const char*>(s) + 2048, _MM_HINT_T0);
    __m256i src = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
    src = _mm256_min_epu8(_mm256_max_epu8(src, low), high);
    const __m256i yEven = _mm256_mullo_epi32(_mm256_shuffle_epi8(src, pickYEven), fy);
    const __m256i yOdd = _mm256_mullo_epi32(_mm256_srli_epi32(src, 24), fy);
    const __m256i cb = _mm256_and_si256(src, byte), cr = _mm256_and_si256(_mm256_srli_epi32(src, 16), byte);
    const __m256i pairR = _mm256_add_epi32(_mm256_mullo_epi32(cr, frCr), kr);
    const __m256i pairG =
        _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(cb, fgCb), _mm256_mullo_epi32(cr, fgCr)), kg);
    const __m256i pairB = _mm256_add_epi32(_mm256_mullo_epi32(cb, fbCb), kb);
    // A pair's chroma term serves both its pixels. The results' low 16 bits
    // land as 16-bit values in pixel order: even pixels shifted down, odd ones masked in place.
    auto channel = [&](const __m256i& pair) OX_AVX2 {
      const __m256i even = _mm256_srli_epi32(_mm256_add_epi32(yEven, pair), 16);
      const __m256i odd = _mm256_and_si256(_mm256_add_epi32(yOdd, pair), highHalf);
      return _mm256_or_si256(even, odd);
    };
    const __m256i r = channel(pairR), g = channel(pairG), b = channel(pairB);
    // Saturating packs clamp to 0..255: A,R,G,B bytes, or B,G,R,A (host words on x86).
    const __m256i first = words ? _mm256_packus_epi16(b, r) : _mm256_packus_epi16(alpha, g);
    const __m256i second = words ? _mm256_packus_epi16(g, alpha) : _mm256_packus_epi16(r, b);
    const __m256i pairsLo = _mm256_unpacklo_epi8(first, second);  // B,G or A,R per pixel
    const __m256i pairsHi = _mm256_unpackhi_epi8(first, second);  // R,A or G,B per pixel
    const __m256i lo = _mm256_unpacklo_epi16(pairsLo, pairsHi);   // pixels 0-3 | 8-11
    const __m256i hi = _mm256_unpackhi_epi16(pairsLo, pairsHi);   // pixels 4-7 | 12-15
    const __m256i out0 = _mm256_permute2x128_si256(lo, hi, 0x20), out1 = _mm256_permute2x128_si256(lo, hi, 0x31);
    simd::storeRow<stream>(d, out0);
    simd::storeRow<stream>(d + 32, out1);
  }
  return x;
}

// The vector form of convertPairsAsPixelsPortable, eight pixels per step.
template <bool stream>
OX_AVX2 int convertPairsAsPixelsAvx2(const uint8_t* s, uint8_t* d, int width, const Factors& f, Layout layout) {
  const __m256i low = _mm256_set1_epi8(16), high = _mm256_set1_epi32(int32_t(0xEBF0EBF0u));
  const __m256i byte = _mm256_set1_epi32(0xFF), one = _mm256_set1_epi32(1);
  const int32_t yBias = -16 * f.y;
  const __m256i fy = _mm256_set1_epi32(f.y), frCr = _mm256_set1_epi32(f.rCr), fgCb = _mm256_set1_epi32(f.gCb);
  const __m256i fgCr = _mm256_set1_epi32(f.gCr), fbCb = _mm256_set1_epi32(f.bCb);
  const __m256i kr = _mm256_set1_epi32(32768 + yBias - 128 * f.rCr);
  const __m256i kg = _mm256_set1_epi32(32768 + yBias - 128 * (f.gCb + f.gCr));
  const __m256i kb = _mm256_set1_epi32(32768 + yBias - 128 * f.bCb);
  const __m256i alpha = _mm256_set1_epi32(255);
  // Per 128-bit lane the packs leave R0-3 G0-3 B0-3 A0-3; these put each pixel's bytes together.
  const __m256i order = layout == Layout::HostWords
                            ? _mm256_setr_epi8(8, 4, 0, 12, 9, 5, 1, 13, 10, 6, 2, 14, 11, 7, 3, 15,  //
                                               8, 4, 0, 12, 9, 5, 1, 13, 10, 6, 2, 14, 11, 7, 3, 15)
                            : _mm256_setr_epi8(12, 0, 4, 8, 13, 1, 5, 9, 14, 2, 6, 10, 15, 3, 7, 11,  //
                                               12, 0, 4, 8, 13, 1, 5, 9, 14, 2, 6, 10, 15, 3, 7, 11);
  int x = 0;
  for (; x + 8 <= width; x += 8, s += 32, d += 32) {
    __m256i src = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
    src = _mm256_min_epu8(_mm256_max_epu8(src, low), high);
    const __m256i luma = _mm256_srli_epi32(
        _mm256_add_epi32(_mm256_add_epi32(_mm256_and_si256(_mm256_srli_epi32(src, 8), byte), _mm256_srli_epi32(src, 24)),
                         one),
        1);
    const __m256i y = _mm256_mullo_epi32(luma, fy);
    const __m256i cb = _mm256_and_si256(src, byte), cr = _mm256_and_si256(_mm256_srli_epi32(src, 16), byte);
    const __m256i r = _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(y, _mm256_mullo_epi32(cr, frCr)), kr), 16);
    const __m256i g = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_add_epi32(y, _mm256_add_epi32(_mm256_mullo_epi32(cb, fgCb), _mm256_mullo_epi32(cr, fgCr))),
                         kg),
        16);
    const __m256i b = _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(y, _mm256_mullo_epi32(cb, fbCb)), kb), 16);
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(r, g), _mm256_packs_epi32(b, alpha));
    const __m256i out = _mm256_shuffle_epi8(bytes, order);
    simd::storeRow<stream>(d, out);
  }
  return x;
}

OX_AVX2 std::size_t meanRowsAvx2(const uint8_t* a, const uint8_t* b, uint8_t* out, std::size_t bytes) {
  std::size_t i = 0;
  for (; i + 32 <= bytes; i += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_avg_epu8(x, y));
  }
  return i;
}

// Eight out pairs (from sixteen in pairs) per step; returns how many it made.
OX_AVX2 int halveRowAvx2(const uint8_t* in, int outGroups, uint8_t* out) {
  constexpr char Z = -1;
  // Per two in pairs (Cb0 Y0 Cr0 Y1 Cb1 Y2 Cr1 Y3): Cb0 Y0 Cr0 Y2 and Cb1 Y1 Cr1 Y3.
  const __m256i first = _mm256_setr_epi8(0, 1, 2, 5, 8, 9, 10, 13, Z, Z, Z, Z, Z, Z, Z, Z,  //
                                         0, 1, 2, 5, 8, 9, 10, 13, Z, Z, Z, Z, Z, Z, Z, Z);
  const __m256i second = _mm256_setr_epi8(4, 3, 6, 7, 12, 11, 14, 15, Z, Z, Z, Z, Z, Z, Z, Z,  //
                                          4, 3, 6, 7, 12, 11, 14, 15, Z, Z, Z, Z, Z, Z, Z, Z);
  int j = 0;
  for (; j + 8 <= outGroups; j += 8, in += 64, out += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32));
    // Lane halves hold out pairs 0-1 | 2-3 of a and 4-5 | 6-7 of b; the
    // permute puts them in order.
    const __m256i p = _mm256_unpacklo_epi64(_mm256_shuffle_epi8(a, first), _mm256_shuffle_epi8(b, first));
    const __m256i q = _mm256_unpacklo_epi64(_mm256_shuffle_epi8(a, second), _mm256_shuffle_epi8(b, second));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute4x64_epi64(_mm256_avg_epu8(p, q), 0xD8));
  }
  return j;
}

// Eight out pixels (from sixteen in pixels) per step; returns how many it made.
OX_AVX2 int halveARGBRowAvx2(const uint8_t* in, int outPixels, uint8_t* out) {
  int j = 0;
  for (; j + 8 <= outPixels; j += 8, in += 64, out += 32) {
    const __m256 a = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)));
    const __m256 b = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32)));
    // Per lane: even pixels a0 a2 b0 b2 | a4 a6 b4 b6, and the odd ones; the
    // permute puts the means in order.
    const __m256i even = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m256i odd = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute4x64_epi64(_mm256_avg_epu8(even, odd), 0xD8));
  }
  return j;
}

// A,R,G,B bytes to opaque 0xFFRRGGBB host words (little-endian: B,G,R,A bytes).
template <bool stream>
OX_AVX2 int argbRowToHostWordsAvx2(const uint8_t* s, uint8_t* d, int pixels) {
  const __m256i order = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12,  //
                                         3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  const __m256i opaque = _mm256_set1_epi32(int(0xFF000000u));
  int x = 0;
  for (; x + 8 <= pixels; x += 8, s += 32, d += 32) {
    const __m256i out =
        _mm256_or_si256(_mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)), order), opaque);
    simd::storeRow<stream>(d, out);
  }
  return x;
}
#endif

// The rounded-up mean of two bytes, as the vector average instruction makes it.
inline uint8_t mean(uint8_t a, uint8_t b) { return uint8_t((a + b + 1) >> 1); }

void meanRows(const uint8_t* a, const uint8_t* b, uint8_t* out, std::size_t bytes) {
  std::size_t i = 0;
#if OX_HAVE_AVX2_PATHS
  if (simd::useAvx2()) i = meanRowsAvx2(a, b, out, bytes);
#endif
  for (; i < bytes; ++i) out[i] = mean(a[i], b[i]);
}

// The mean of `n` rows (a power of two) as a tree of pairwise means; `scratch`
// holds 2 * log2(n) rows.
void meanOfRows(const uint8_t* const* rows, int n, uint8_t* out, std::size_t bytes, uint8_t* scratch) {
  if (n == 1) {
    std::memcpy(out, rows[0], bytes);
    return;
  }
  if (n == 2) {
    meanRows(rows[0], rows[1], out, bytes);
    return;
  }
  uint8_t* a = scratch;
  uint8_t* b = scratch + bytes;
  meanOfRows(rows, n / 2, a, bytes, scratch + 2 * bytes);
  meanOfRows(rows + n / 2, n / 2, b, bytes, scratch + 2 * bytes);
  meanRows(a, b, out, bytes);
}

// A 4:2:2 row of `inGroups` pairs at half its width: out pair j takes the
// luma means of in pairs 2j and 2j + 1 and the mean of their chroma. A
// missing last in pair repeats the one before.
void halveRow(const uint8_t* in, int inGroups, uint8_t* out, int outGroups) {
  int j = 0;
#if OX_HAVE_AVX2_PATHS
  if (simd::useAvx2()) j = halveRowAvx2(in, std::min(outGroups, inGroups / 2), out);
#endif
  for (; j < outGroups; ++j) {
    const uint8_t* p = in + 8 * j;
    const uint8_t* q = 2 * j + 1 < inGroups ? p + 4 : p;
    uint8_t* o = out + 4 * j;
    o[0] = mean(p[0], q[0]);
    o[1] = mean(p[1], p[3]);
    o[2] = mean(p[2], q[2]);
    o[3] = mean(q[1], q[3]);
  }
}

// ARGB pixels of a row at half its width: out pixel j is the mean of in
// pixels 2j and 2j + 1 (a missing last one repeats the one before).
void halveARGBRow(const uint8_t* in, int inPixels, uint8_t* out, int outPixels) {
  int j = 0;
#if OX_HAVE_AVX2_PATHS
  if (simd::useAvx2()) j = halveARGBRowAvx2(in, std::min(outPixels, inPixels / 2), out);
#endif
  for (; j < outPixels; ++j) {
    const uint8_t* p = in + 8 * j;
    const uint8_t* q = 2 * j + 1 < inPixels ? p + 4 : p;
    for (int k = 0; k < 4; ++k) out[4 * j + k] = mean(p[k], q[k]);
  }
}

// A row of A,R,G,B bytes in the asked layout, opaque (the device's A byte
// carries no alpha).
void argbRowToLayoutPortable(const uint8_t* s, uint8_t* d, int pixels, Layout layout) {
  for (int x = 0; x < pixels; ++x, s += 4, d += 4) {
    if (layout == Layout::HostWords) {
      const uint32_t word = 0xFF000000u | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 8 | s[3];
      std::memcpy(d, &word, 4);
    } else {
      d[0] = 255;
      d[1] = s[1];
      d[2] = s[2];
      d[3] = s[3];
    }
  }
}

}  // namespace

bool convert422ToARGBReduced(const uint8_t* src, int srcRowBytes, uint8_t* dst, int dstRowBytes, int width,
                             int height, int factor, Matrix matrix, Layout layout) {
  if (factor == 1) return convert422ToARGB(src, srcRowBytes, dst, dstRowBytes, width, height, matrix, layout);
  if (factor != 2 && factor != 4 && factor != 8) return false;
  const int outWidth = width / factor, outHeight = height / factor;
  if (!src || !dst || outWidth < 1 || outHeight < 1 || srcRowBytes < (width + 1) / 2 * 4 ||
      dstRowBytes < outWidth * 4)
    return false;
  const int groups = (width + 1) / 2;
  const std::size_t rowBytes = std::size_t(groups) * 4;
  // Halvings of the 4:2:2 row before its pairs become pixels.
  int levels = 0;
  for (int f = factor; f > 2; f /= 2) ++levels;
  // One averaged row, one half-width row per level, and the tree's scratch.
  std::vector<uint8_t> work(rowBytes * (4 + 2 * levels) + 64);
  uint8_t* column = work.data();
  uint8_t* halves[2] = {column + rowBytes, column + rowBytes + rowBytes / 2 + 32};
  uint8_t* scratch = column + 2 * rowBytes + 64;
  const Tables& t = tables(matrix);
#if OX_HAVE_AVX2_PATHS
  simd::RowWriter writer(simd::useAvx2());
#endif
  const uint8_t* rows[8];
  for (int oy = 0; oy < outHeight; ++oy) {
    for (int k = 0; k < factor; ++k) rows[k] = src + std::size_t(oy * factor + k) * srcRowBytes;
    meanOfRows(rows, factor, column, rowBytes, scratch);
    const uint8_t* in = column;
    int inGroups = groups, pixels = width;
    for (int level = 0; level < levels; ++level) {
      pixels /= 2;
      const int outGroups = (pixels + 1) / 2;
      uint8_t* out = halves[level % 2];
      halveRow(in, inGroups, out, outGroups);
      in = out;
      inGroups = outGroups;
    }
    uint8_t* d = dst + std::size_t(oy) * dstRowBytes;
    int done = 0;
#if OX_HAVE_AVX2_PATHS
    done = writer.write(d, [&](auto stream) {
      return convertPairsAsPixelsAvx2<decltype(stream)::value>(in, d, outWidth, factors(matrix), layout);
    });
#endif
    convertPairsAsPixelsPortable(in + done * 4, d + done * 4, outWidth - done, t, layout);
  }
  return true;
}

bool convert422ToARGB(const uint8_t* src, int srcRowBytes, uint8_t* dst, int dstRowBytes, int width, int height,
                      Matrix matrix, Layout layout) {
  if (!src || !dst || width < 1 || height < 1 || srcRowBytes < (width + 1) / 2 * 4 || dstRowBytes < width * 4)
    return false;
  const Tables& t = tables(matrix);
#if OX_HAVE_AVX2_PATHS
  simd::RowWriter writer(simd::useAvx2());
#endif
  for (int row = 0; row < height; ++row) {
    const uint8_t* s = src + size_t(row) * srcRowBytes;
    uint8_t* d = dst + size_t(row) * dstRowBytes;
    int done = 0;
#if OX_HAVE_AVX2_PATHS
    done = writer.write(d, [&](auto stream) {
      return convertRowAvx2<decltype(stream)::value>(s, d, width, factors(matrix), layout);
    });
#endif
    convertRowPortable(s + done * 2, d + done * 4, width - done, t, layout);
  }
  return true;
}

bool reduceARGB(const uint8_t* src, int srcRowBytes, uint8_t* dst, int dstRowBytes, int width, int height,
                int factor, Layout layout) {
  if (factor != 1 && factor != 2 && factor != 4 && factor != 8) return false;
  const int outWidth = width / factor, outHeight = height / factor;
  if (!src || !dst || outWidth < 1 || outHeight < 1 || srcRowBytes < width * 4 || dstRowBytes < outWidth * 4)
    return false;
  const std::size_t rowBytes = std::size_t(width) * 4;
  int levels = 0;
  for (int f = factor; f > 1; f /= 2) ++levels;
  // One averaged row, two half-width rows, and the tree's scratch.
  std::vector<uint8_t> work(factor > 1 ? rowBytes * (2 + 2 * levels) + 64 : 0);
  uint8_t* column = work.data();
  uint8_t* halves[2] = {column + rowBytes, column + rowBytes + rowBytes / 2 + 32};
  uint8_t* scratch = column + 2 * rowBytes + 64;
#if OX_HAVE_AVX2_PATHS
  simd::RowWriter writer(simd::useAvx2() && layout == Layout::HostWords);
#endif
  const uint8_t* rows[8];
  for (int oy = 0; oy < outHeight; ++oy) {
    const uint8_t* in = src + std::size_t(oy) * factor * srcRowBytes;
    if (factor > 1) {
      for (int k = 0; k < factor; ++k) rows[k] = src + std::size_t(oy * factor + k) * srcRowBytes;
      meanOfRows(rows, factor, column, rowBytes, scratch);
      in = column;
      int pixels = width;
      for (int level = 0; level < levels; ++level) {
        const int outPixels = pixels / 2;
        uint8_t* out = halves[level % 2];
        halveARGBRow(in, pixels, out, outPixels);
        in = out;
        pixels = outPixels;
      }
    }
    uint8_t* d = dst + std::size_t(oy) * dstRowBytes;
    int done = 0;
#if OX_HAVE_AVX2_PATHS
    done = writer.write(d, [&](auto stream) { return argbRowToHostWordsAvx2<decltype(stream)::value>(in, d, outWidth); });
#endif
    argbRowToLayoutPortable(in + done * 4, d + done * 4, outWidth - done, layout);
  }
  return true;
}

}  // namespace ox::yuv
