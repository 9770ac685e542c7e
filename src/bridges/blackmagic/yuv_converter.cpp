#include "bridges/blackmagic/yuv_converter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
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
    if constexpr (stream) {
      _mm256_stream_si256(reinterpret_cast<__m256i*>(d), out0);
      _mm256_stream_si256(reinterpret_cast<__m256i*>(d + 32), out1);
    } else {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), out0);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32), out1);
    }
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
  bool streamed = false;
#endif
  for (int row = 0; row < height; ++row) {
    const uint8_t* s = src + size_t(row) * srcRowBytes;
    uint8_t* d = dst + size_t(row) * dstRowBytes;
    int done = 0;
#if OX_HAVE_AVX2_PATHS
    if (avx2) {
      const bool aligned = reinterpret_cast<uintptr_t>(d) % 32 == 0;
      streamed |= aligned;
      done = aligned ? convertRowAvx2<true>(s, d, width, factors(matrix), layout)
                     : convertRowAvx2<false>(s, d, width, factors(matrix), layout);
    }
#endif
    convertRowPortable(s + done * 2, d + done * 4, width - done, t, layout);
  }
#if OX_HAVE_AVX2_PATHS
  if (streamed) _mm_sfence();  // the streamed pixels are in memory before the frame is handed on
#endif
  return true;
}

}  // namespace ox::bmd
