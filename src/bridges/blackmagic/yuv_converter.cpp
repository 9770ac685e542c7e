#include "bridges/blackmagic/yuv_converter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "model/image/simd.h"

#if OX_HAVE_AVX2_PATHS
#include <immintrin.h>
#endif

namespace ox::bmd {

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

#if OX_HAVE_AVX2_PATHS
// Sixteen pixels (32 source bytes) per step, the table path's integers
// computed directly; returns how many pixels it did (a multiple of 16).
OX_AVX2 int convertRowAvx2(const uint8_t* s, uint8_t* d, int width, const Factors& f, Layout layout) {
  // Source bytes Cb0 Y0 Cr0 Y1 per pair: pick the Ys, and each pair's Cb and Cr twice.
  const __m128i pickY = _mm_setr_epi8(1, 3, 5, 7, 9, 11, 13, 15, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i pickCb = _mm_setr_epi8(0, 0, 4, 4, 8, 8, 12, 12, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i pickCr = _mm_setr_epi8(2, 2, 6, 6, 10, 10, 14, 14, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i y16 = _mm256_set1_epi32(16), y235 = _mm256_set1_epi32(235), c240 = _mm256_set1_epi32(240);
  const __m256i c128 = _mm256_set1_epi32(128), round = _mm256_set1_epi32(32768);
  const __m256i fy = _mm256_set1_epi32(f.y), frCr = _mm256_set1_epi32(f.rCr), fgCb = _mm256_set1_epi32(f.gCb);
  const __m256i fgCr = _mm256_set1_epi32(f.gCr), fbCb = _mm256_set1_epi32(f.bCb);
  const __m256i alpha = _mm256_set1_epi8(char(255));
  int x = 0;
  for (; x + 16 <= width; x += 16, s += 32, d += 64) {
    __m256i rgb[3][2];
    for (int h = 0; h < 2; ++h) {
      const __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * h));
      const __m256i y = _mm256_sub_epi32(
          _mm256_min_epi32(_mm256_max_epi32(_mm256_cvtepu8_epi32(_mm_shuffle_epi8(src, pickY)), y16), y235), y16);
      auto chroma = [&](const __m128i& pick) OX_AVX2 {
        const __m256i c = _mm256_cvtepu8_epi32(_mm_shuffle_epi8(src, pick));
        return _mm256_sub_epi32(_mm256_min_epi32(_mm256_max_epi32(c, y16), c240), c128);
      };
      const __m256i cb = chroma(pickCb), cr = chroma(pickCr);
      const __m256i yt = _mm256_add_epi32(_mm256_mullo_epi32(y, fy), round);
      rgb[0][h] = _mm256_srai_epi32(_mm256_add_epi32(yt, _mm256_mullo_epi32(cr, frCr)), 16);
      rgb[1][h] = _mm256_srai_epi32(
          _mm256_add_epi32(yt, _mm256_add_epi32(_mm256_mullo_epi32(cb, fgCb), _mm256_mullo_epi32(cr, fgCr))), 16);
      rgb[2][h] = _mm256_srai_epi32(_mm256_add_epi32(yt, _mm256_mullo_epi32(cb, fbCb)), 16);
    }
    // Saturating packs clamp to 0..255; the lane order they leave is undone by one permute.
    __m256i c8[3];
    for (int k = 0; k < 3; ++k) {
      const __m256i w = _mm256_permute4x64_epi64(_mm256_packs_epi32(rgb[k][0], rgb[k][1]), 0xd8);
      c8[k] = _mm256_packus_epi16(w, w);  // pixels 0-7 in the low 8 bytes of lane 0, 8-15 in lane 1
    }
    // Interleave to A,R,G,B bytes, or to B,G,R,A (host words on x86).
    const bool words = layout == Layout::HostWords;
    const __m256i first = words ? _mm256_unpacklo_epi8(c8[2], c8[1]) : _mm256_unpacklo_epi8(alpha, c8[0]);
    const __m256i second = words ? _mm256_unpacklo_epi8(c8[0], alpha) : _mm256_unpacklo_epi8(c8[1], c8[2]);
    const __m256i lo = _mm256_unpacklo_epi16(first, second);
    const __m256i hi = _mm256_unpackhi_epi16(first, second);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32), _mm256_permute2x128_si256(lo, hi, 0x31));
  }
  return x;
}
#endif

}  // namespace

bool convert422ToARGB(const uint8_t* src, int srcRowBytes, uint8_t* dst, int dstRowBytes, int width, int height,
                      Matrix matrix, Layout layout) {
  if (!src || !dst || width < 1 || height < 1 || srcRowBytes < (width + 1) / 2 * 4 || dstRowBytes < width * 4)
    return false;
  const Tables& t = tables(matrix);
#if OX_HAVE_AVX2_PATHS
  const bool avx2 = simd::useAvx2();
#endif
  for (int row = 0; row < height; ++row) {
    const uint8_t* s = src + size_t(row) * srcRowBytes;
    uint8_t* d = dst + size_t(row) * dstRowBytes;
    int done = 0;
#if OX_HAVE_AVX2_PATHS
    if (avx2) done = convertRowAvx2(s, d, width, factors(matrix), layout);
#endif
    convertRowPortable(s + done * 2, d + done * 4, width - done, t, layout);
  }
  return true;
}

}  // namespace ox::bmd
