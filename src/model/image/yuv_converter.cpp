#include "model/image/yuv_converter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include <QSize>

#include "model/image/picture_scaler.h"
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

// The factors with `one` standing for 1.
Factors makeFactors(Matrix m, double one) {
  const double kr = m == Matrix::BT709 ? 0.2126 : 0.299;
  const double kb = m == Matrix::BT709 ? 0.0722 : 0.114;
  const double kg = 1 - kr - kb;
  const double c = 255.0 / 224.0;
  return {int32_t(std::lround(255.0 / 219.0 * one)), int32_t(std::lround(2 * (1 - kr) * c * one)),
          int32_t(std::lround(-2 * (1 - kb) * kb / kg * c * one)),
          int32_t(std::lround(-2 * (1 - kr) * kr / kg * c * one)), int32_t(std::lround(2 * (1 - kb) * c * one))};
}

const Factors& factors(Matrix m) {
  static const Factors bt601 = makeFactors(Matrix::BT601, 65536);
  static const Factors bt709 = makeFactors(Matrix::BT709, 65536);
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
    simd::storeRow<stream>(d, out0);
    simd::storeRow<stream>(d + 32, out1);
  }
  return x;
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

// ---- Area reduction -------------------------------------------------------

// Fixed point of the reduction: row sums of 4:2:2 bytes are 128 times the
// mean (halved, so they fit signed 16 bits for the multiply-adds), the
// column weights sum to 4096, so a column sum is 2^19 times the mean level.
constexpr int kColumnTotal = 4096;
constexpr int kSumShift = 19 - 8;  // to 256 times the level

// 2.14 fixed-point factors, for levels held at 256 times their value: the
// largest term stays within 31 bits.
const Factors& fineFactors(Matrix m) {
  static const Factors bt601 = makeFactors(Matrix::BT601, 1 << 14);
  static const Factors bt709 = makeFactors(Matrix::BT709, 1 << 14);
  return m == Matrix::BT709 ? bt709 : bt601;
}

// One pixel from its column sums: the mean levels clamped as a full-size
// pixel's are (luma 16..235, chroma 16..240), then the matrix.
inline uint32_t pixelFromSums(int32_t ys, int32_t cbs, int32_t crs, const Factors& f) {
  const int32_t y = std::clamp((ys + (1 << (kSumShift - 1))) >> kSumShift, 16 << 8, 235 << 8) - (16 << 8);
  const int32_t cb = std::clamp((cbs + (1 << (kSumShift - 1))) >> kSumShift, 16 << 8, 240 << 8) - (128 << 8);
  const int32_t cr = std::clamp((crs + (1 << (kSumShift - 1))) >> kSumShift, 16 << 8, 240 << 8) - (128 << 8);
  const int32_t yt = y * f.y + (1 << 21);
  auto channel = [](int32_t v) { return uint32_t(std::clamp(v >> 22, 0, 255)); };
  return 0xFF000000u | channel(yt + cr * f.rCr) << 16 | channel(yt + cb * f.gCb + cr * f.gCr) << 8 |
         channel(yt + cb * f.bCb);
}

inline void storePixel(uint8_t* d, uint32_t word, Layout layout) {
  if (layout == Layout::HostWords) {
    std::memcpy(d, &word, 4);
  } else {
    d[0] = 255;
    d[1] = uint8_t(word >> 16);
    d[2] = uint8_t(word >> 8);
    d[3] = uint8_t(word);
  }
}

// The weights of one reduction of a 4:2:2 frame: its rows' (the picture
// scaler's), and per output column the luma weights of the pixels it covers
// and the chroma weights of their pairs (each pair's the sum of its two
// pixels').
struct Weights422 {
  Weights422(QSize from, QSize to);
  QSize from, to;
  PictureScaler rows;
  PictureScaler::Axis luma;    // over pixels
  PictureScaler::Axis chroma;  // over pairs
  // Vector path, over planes of the row sums' luma (one per pixel) and Cb
  // and Cr (one per pair): per output column, `lumaLoads` sets of eight luma
  // weights from its first pixel, and `chromaLoads` sets of eight chroma
  // weights from its first pair, each set twice (for Cb, then Cr).
  int lumaLoads = 0, chromaLoads = 0;
  std::vector<int16_t> lumaLanes, chromaLanes;
};

Weights422::Weights422(QSize f, QSize t)
    : from(f), to(t), rows(QSize(1, f.height()), QSize(1, t.height())),
      luma(PictureScaler::axis(f.width(), t.width(), kColumnTotal)) {
  chroma.taps = luma.taps / 2 + 1;
  chroma.start.resize(t.width());
  chroma.weight.assign(std::size_t(t.width()) * chroma.taps, 0);
  for (int x = 0; x < t.width(); ++x) {
    const int first = luma.start[x];
    chroma.start[x] = first / 2;
    for (int k = 0; k < luma.taps; ++k)
      chroma.weight[std::size_t(x) * chroma.taps + (first + k) / 2 - first / 2] += luma.weight[std::size_t(x) * luma.taps + k];
  }
  lumaLoads = (luma.taps + 7) / 8;
  chromaLoads = (chroma.taps + 7) / 8;
  lumaLanes.assign(std::size_t(t.width()) * lumaLoads * 8, 0);
  chromaLanes.assign(std::size_t(t.width()) * chromaLoads * 16, 0);
  for (int x = 0; x < t.width(); ++x) {
    for (int k = 0; k < luma.taps; ++k)
      lumaLanes[std::size_t(x) * lumaLoads * 8 + k] = int16_t(luma.weight[std::size_t(x) * luma.taps + k]);
    for (int j = 0; j < chroma.taps; ++j) {
      const int16_t w = int16_t(chroma.weight[std::size_t(x) * chroma.taps + j]);
      const std::size_t at = (std::size_t(x) * chromaLoads + j / 8) * 16 + j % 8;
      chromaLanes[at] = w;
      chromaLanes[at + 8] = w;
    }
  }
}

// One output row's row sums (pairs Cb, Y0, Cr, Y1) as planes: luma per
// pixel, Cb and Cr per pair.
void splitPlanesPortable(const int16_t* acc, int pairs, int done, int16_t* y, int16_t* cb, int16_t* cr) {
  for (int p = done; p < pairs; ++p) {
    cb[p] = acc[4 * p];
    y[2 * p] = acc[4 * p + 1];
    cr[p] = acc[4 * p + 2];
    y[2 * p + 1] = acc[4 * p + 3];
  }
}

// Columns [x0, outWidth) of one output row from its planes.
void columnSumsPortable(const Weights422& w, const int16_t* y, const int16_t* cb, const int16_t* cr, int x0,
                        int32_t* ys, int32_t* cbs, int32_t* crs) {
  for (int x = x0; x < w.to.width(); ++x) {
    int32_t ly = 0, lcb = 0, lcr = 0;
    const uint16_t* lw = w.luma.weight.data() + std::size_t(x) * w.luma.taps;
    const int16_t* from = y + w.luma.start[x];
    for (int k = 0; k < w.luma.taps; ++k) ly += lw[k] * from[k];
    const uint16_t* cw = w.chroma.weight.data() + std::size_t(x) * w.chroma.taps;
    const int c = w.chroma.start[x];
    for (int j = 0; j < w.chroma.taps; ++j) {
      lcb += cw[j] * cb[c + j];
      lcr += cw[j] * cr[c + j];
    }
    ys[x] = ly;
    cbs[x] = lcb;
    crs[x] = lcr;
  }
}

#if OX_HAVE_AVX2_PATHS
// splitPlanesPortable for eight pairs at a time; returns how many it split.
OX_AVX2 int splitPlanesAvx2(const int16_t* acc, int pairs, int16_t* y, int16_t* cb, int16_t* cr) {
  // Per 128-bit lane (two pairs): Y0 Y1 Y2 Y3, Cb0 Cb1, Cr0 Cr1.
  const __m256i group = _mm256_setr_epi8(2, 3, 6, 7, 10, 11, 14, 15, 0, 1, 8, 9, 4, 5, 12, 13,  //
                                         2, 3, 6, 7, 10, 11, 14, 15, 0, 1, 8, 9, 4, 5, 12, 13);
  const __m256i cbThenCr = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  int p = 0;
  for (; p + 8 <= pairs; p += 8) {
    // Quads: luma of pairs 0-1, chroma of pairs 0-1, luma of 2-3, chroma of 2-3 (4-7 in b).
    const __m256i a = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(acc + 4 * p)), group);
    const __m256i b =
        _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(acc + 4 * p + 16)), group);
    const __m256i aq = _mm256_permute4x64_epi64(a, 0xD8), bq = _mm256_permute4x64_epi64(b, 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + 2 * p), _mm256_permute2x128_si256(aq, bq, 0x20));
    const __m256i c = _mm256_permutevar8x32_epi32(_mm256_permute2x128_si256(aq, bq, 0x31), cbThenCr);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cb + p), _mm256_castsi256_si128(c));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cr + p), _mm256_extracti128_si256(c, 1));
  }
  return p;
}

// Two 128-bit loads as the halves of one vector.
OX_AVX2 inline __m256i loadHalves(const int16_t* low, const int16_t* high) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

// Eight output columns at a time; returns how many it made. `kLoads`: the
// sets of eight weights of both planes, when it is one (the common case, a
// reduction to up to a seventh); else 0 and the weights' own.
template <int kLoads>
OX_AVX2 int columnSumsAvx2(const Weights422& w, const int16_t* y, const int16_t* cb, const int16_t* cr, int32_t* ys,
                           int32_t* cbs, int32_t* crs) {
  const __m256i inOrder = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const int width = w.to.width();
  const int lumaLoads = kLoads ? kLoads : w.lumaLoads, chromaLoads = kLoads ? kLoads : w.chromaLoads;
  const int* lumaStart = w.luma.start.data();
  const int* chromaStart = w.chroma.start.data();
  const int16_t* lumaLanes = w.lumaLanes.data();
  const int16_t* chromaLanes = w.chromaLanes.data();
  // Columns x and x + 1, a half each: four sums per column to be added up.
  auto lumaPair = [&](int x) OX_AVX2 {
    const int16_t* wx = lumaLanes + std::size_t(x) * lumaLoads * 8;
    const int16_t* wn = wx + lumaLoads * 8;
    __m256i sum = _mm256_setzero_si256();
    for (int l = 0; l < lumaLoads; ++l)
      sum = _mm256_add_epi32(sum, _mm256_madd_epi16(loadHalves(y + lumaStart[x] + 8 * l, y + lumaStart[x + 1] + 8 * l),
                                                    loadHalves(wx + 8 * l, wn + 8 * l)));
    return sum;
  };
  // One column's Cb in the low half, its Cr in the high half.
  auto chromaOf = [&](int x) OX_AVX2 {
    const int16_t* wx = chromaLanes + std::size_t(x) * chromaLoads * 16;
    __m256i sum = _mm256_setzero_si256();
    for (int l = 0; l < chromaLoads; ++l)
      sum = _mm256_add_epi32(
          sum, _mm256_madd_epi16(loadHalves(cb + chromaStart[x] + 8 * l, cr + chromaStart[x] + 8 * l),
                                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wx + 16 * l))));
    return sum;
  };
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    // Each hadd adds neighbouring lanes: two rounds leave columns 0 2 4 6 |
    // 1 3 5 7 in half sums, the third round adds the halves.
    const __m256i l0 = _mm256_hadd_epi32(lumaPair(x), lumaPair(x + 2));
    const __m256i l1 = _mm256_hadd_epi32(lumaPair(x + 4), lumaPair(x + 6));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(ys + x),
                        _mm256_permutevar8x32_epi32(_mm256_hadd_epi32(l0, l1), inOrder));
    for (int half = 0; half < 8; half += 4) {
      const __m256i c01 = _mm256_hadd_epi32(chromaOf(x + half), chromaOf(x + half + 1));
      const __m256i c23 = _mm256_hadd_epi32(chromaOf(x + half + 2), chromaOf(x + half + 3));
      const __m256i c = _mm256_hadd_epi32(c01, c23);  // Cb of four columns | their Cr
      _mm_storeu_si128(reinterpret_cast<__m128i*>(cbs + x + half), _mm256_castsi256_si128(c));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(crs + x + half), _mm256_extracti128_si256(c, 1));
    }
  }
  return x;
}
#endif

#if OX_HAVE_AVX2_PATHS
// pixelFromSums for eight pixels at a time; returns how many it made.
template <bool stream>
OX_AVX2 int pixelsFromSumsAvx2(const int32_t* ys, const int32_t* cbs, const int32_t* crs, uint8_t* d, int width,
                               const Factors& f, Layout layout) {
  const __m256i half = _mm256_set1_epi32(1 << (kSumShift - 1));
  const __m256i low = _mm256_set1_epi32(16 << 8), yHigh = _mm256_set1_epi32(235 << 8);
  const __m256i cHigh = _mm256_set1_epi32(240 << 8), cBias = _mm256_set1_epi32(128 << 8);
  const __m256i round = _mm256_set1_epi32(1 << 21), alpha = _mm256_set1_epi32(255);
  const __m256i fy = _mm256_set1_epi32(f.y), frCr = _mm256_set1_epi32(f.rCr), fgCb = _mm256_set1_epi32(f.gCb);
  const __m256i fgCr = _mm256_set1_epi32(f.gCr), fbCb = _mm256_set1_epi32(f.bCb);
  // Per 128-bit lane the packs leave R0-3 G0-3 B0-3 A0-3; these put each pixel's bytes together.
  const __m256i order = layout == Layout::HostWords
                            ? _mm256_setr_epi8(8, 4, 0, 12, 9, 5, 1, 13, 10, 6, 2, 14, 11, 7, 3, 15,  //
                                               8, 4, 0, 12, 9, 5, 1, 13, 10, 6, 2, 14, 11, 7, 3, 15)
                            : _mm256_setr_epi8(12, 0, 4, 8, 13, 1, 5, 9, 14, 2, 6, 10, 15, 3, 7, 11,  //
                                               12, 0, 4, 8, 13, 1, 5, 9, 14, 2, 6, 10, 15, 3, 7, 11);
  auto level = [&](const int32_t* sums, int x, __m256i high) OX_AVX2 {
    const __m256i v = _mm256_srai_epi32(_mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + x)), half),
                                        kSumShift);
    return _mm256_min_epi32(_mm256_max_epi32(v, low), high);
  };
  int x = 0;
  for (; x + 8 <= width; x += 8, d += 32) {
    const __m256i y = _mm256_sub_epi32(level(ys, x, yHigh), low);
    const __m256i cb = _mm256_sub_epi32(level(cbs, x, cHigh), cBias);
    const __m256i cr = _mm256_sub_epi32(level(crs, x, cHigh), cBias);
    const __m256i yt = _mm256_add_epi32(_mm256_mullo_epi32(y, fy), round);
    const __m256i r = _mm256_srai_epi32(_mm256_add_epi32(yt, _mm256_mullo_epi32(cr, frCr)), 22);
    const __m256i g = _mm256_srai_epi32(
        _mm256_add_epi32(yt, _mm256_add_epi32(_mm256_mullo_epi32(cb, fgCb), _mm256_mullo_epi32(cr, fgCr))), 22);
    const __m256i b = _mm256_srai_epi32(_mm256_add_epi32(yt, _mm256_mullo_epi32(cb, fbCb)), 22);
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(r, g), _mm256_packs_epi32(b, alpha));
    simd::storeRow<stream>(d, _mm256_shuffle_epi8(bytes, order));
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

bool scale422ToARGB(const uint8_t* src, int srcRowBytes, uint8_t* dst, int dstRowBytes, int width, int height,
                    int outWidth, int outHeight, Matrix matrix, Layout layout) {
  if (outWidth == width && outHeight == height)
    return convert422ToARGB(src, srcRowBytes, dst, dstRowBytes, width, height, matrix, layout);
  if (!src || !dst || width < 1 || height < 1 || outWidth < 1 || outHeight < 1 || outWidth > width ||
      outHeight > height || srcRowBytes < (width + 1) / 2 * 4 || dstRowBytes < outWidth * 4)
    return false;
  // The weights depend on the sizes only: kept while they stay the same.
  thread_local std::optional<Weights422> kept;
  if (!kept || kept->from != QSize(width, height) || kept->to != QSize(outWidth, outHeight))
    kept.emplace(QSize(width, height), QSize(outWidth, outHeight));
  const Weights422& w = *kept;
  const int pairs = (width + 1) / 2;
  thread_local std::vector<uint16_t> rowSums;
  if (rowSums.size() < std::size_t(pairs) * 4) rowSums.resize(std::size_t(pairs) * 4);
  // The planes, with zeros past them for the vector reads of the last columns.
  thread_local std::vector<int16_t> planes;
  const std::size_t lumaRoom = std::size_t(pairs) * 2 + 8 * w.lumaLoads + 16;
  const std::size_t chromaRoom = std::size_t(pairs) + 8 * w.chromaLoads + 16;
  if (planes.size() < lumaRoom + 2 * chromaRoom) planes.assign(lumaRoom + 2 * chromaRoom, 0);
  int16_t* ly = planes.data();
  int16_t* lcb = ly + lumaRoom;
  int16_t* lcr = lcb + chromaRoom;
  thread_local std::vector<int32_t> columnSums;
  if (columnSums.size() < std::size_t(outWidth) * 3) columnSums.resize(std::size_t(outWidth) * 3);
  int32_t* ys = columnSums.data();
  int32_t* cbs = ys + outWidth;
  int32_t* crs = cbs + outWidth;
  const auto* acc = reinterpret_cast<const int16_t*>(rowSums.data());
  const Factors& f = fineFactors(matrix);
#if OX_HAVE_AVX2_PATHS
  const bool avx2 = simd::useAvx2();
  simd::RowWriter writer(avx2);
#endif
  for (int oy = 0; oy < outHeight; ++oy) {
    // Halved, so they fit the multiply-adds' signed 16 bits.
    w.rows.sumRows(src, srcRowBytes, oy, pairs * 4, rowSums.data(), 1);
    int split = 0, done = 0;
#if OX_HAVE_AVX2_PATHS
    if (avx2) split = splitPlanesAvx2(acc, pairs, ly, lcb, lcr);
#endif
    splitPlanesPortable(acc, pairs, split, ly, lcb, lcr);
#if OX_HAVE_AVX2_PATHS
    if (avx2)
      done = w.lumaLoads == 1 && w.chromaLoads == 1 ? columnSumsAvx2<1>(w, ly, lcb, lcr, ys, cbs, crs)
                                                    : columnSumsAvx2<0>(w, ly, lcb, lcr, ys, cbs, crs);
#endif
    columnSumsPortable(w, ly, lcb, lcr, done, ys, cbs, crs);
    uint8_t* d = dst + std::size_t(oy) * dstRowBytes;
    int x = 0;
#if OX_HAVE_AVX2_PATHS
    x = writer.write(d, [&](auto stream) {
      return pixelsFromSumsAvx2<decltype(stream)::value>(ys, cbs, crs, d, outWidth, f, layout);
    });
#endif
    for (; x < outWidth; ++x) storePixel(d + 4 * x, pixelFromSums(ys[x], cbs[x], crs[x], f), layout);
  }
  return true;
}

bool scaleARGB(const uint8_t* src, int srcRowBytes, uint8_t* dst, int dstRowBytes, int width, int height,
               int outWidth, int outHeight, Layout layout) {
  if (!src || !dst || width < 1 || height < 1 || outWidth < 1 || outHeight < 1 || outWidth > width ||
      outHeight > height || srcRowBytes < width * 4 || dstRowBytes < outWidth * 4)
    return false;
  const bool scaled = outWidth != width || outHeight != height;
  thread_local PictureScaler kept;
  if (scaled && (kept.from() != QSize(width, height) || kept.to() != QSize(outWidth, outHeight)))
    kept = PictureScaler(QSize(width, height), QSize(outWidth, outHeight));
#if OX_HAVE_AVX2_PATHS
  const bool avx2 = simd::useAvx2() && layout == Layout::HostWords;
  simd::RowWriter writer(avx2 && !scaled);
#endif
  for (int oy = 0; oy < outHeight; ++oy) {
    // The scaler keeps the bytes' order, so a scaled row is put in the layout where it lies.
    const uint8_t* s = src + std::size_t(oy) * srcRowBytes;
    uint8_t* d = dst + std::size_t(oy) * dstRowBytes;
    if (scaled) {
      kept.scaleRows(src, srcRowBytes, dst, dstRowBytes, 0, outWidth, oy, oy + 1);
      s = d;
    }
    int done = 0;
#if OX_HAVE_AVX2_PATHS
    if (scaled && avx2)
      done = argbRowToHostWordsAvx2<false>(s, d, outWidth);
    else
      done = writer.write(d, [&](auto stream) { return argbRowToHostWordsAvx2<decltype(stream)::value>(s, d, outWidth); });
#endif
    argbRowToLayoutPortable(s + done * 4, d + done * 4, outWidth - done, layout);
  }
  return true;
}

}  // namespace ox::yuv
