/*
 * Turns rows of A,R,G,B device pixels into BT.709 video-range samples in three forms: planar
 * 10-bit 4:2:2 words, planar 8-bit 4:2:0 bytes, or the 10-bit words packed into 80-byte blocks of
 * 64 values and unpacked back again. Each public entry point reads the AVX2 choice once. For each
 * row or row pair, a vector kernel then does as many 16-pixel steps as fit, and a portable loop
 * with the same coefficients finishes from the column where the kernel stopped. The packed path
 * first converts a row into a thread-local word buffer, then packs its Y, Cb and Cr runs at fixed
 * offsets within the packed row. Rows share no state, so slices of one frame can run on several
 * threads at once.
 */
#include "capture/system/argb_to_yuv.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "model/image/pixel_loop.h"
#include "model/image/simd.h"

#if OX_HAVE_AVX2_PATHS
#include <immintrin.h>
#endif

namespace ox {
namespace {

// BT.709 luma weights; Y' = kR R + kG G + kB B on 0..255.
constexpr float kR = 0.2126f, kG = 0.7152f, kB = 0.0722f;

// Scale factors from 0..255 to the video-range steps of a bit depth: luma
// spans 219 and chroma 224 steps at 8 bits, four times that at 10.
struct Coefficients {
  float yr, yg, yb, yOff;
  // br, bg and bb make Cb, and cr, cg and cb make Cr, so the field cb is Cr's blue weight and not
  // a Cb weight.
  float br, bg, bb, cr, cg, cb, cOff;  // Cb and Cr rows, for one pixel
};

// Cb is (B - Y') / db and Cr is (R - Y') / dr, each folded into per-channel weights; Cb's blue
// weight and Cr's red weight come to exactly 0.5, and each row's weights sum to zero, so grey
// lands on cOff. At 10 bits white gives Y 64 + 876 = 940 and black gives 64.
constexpr Coefficients coefficients(float lumaSpan, float chromaSpan, float yOff, float cOff) {
  const float ys = lumaSpan / 255, cs = chromaSpan / 255;
  const float db = 2 * (1 - kB), dr = 2 * (1 - kR);
  return {kR * ys, kG * ys, kB * ys, yOff, -kR / db * cs, -kG / db * cs, 0.5f * cs, 0.5f * cs, -kG / dr * cs,
          -kB / dr * cs, cOff};
}

constexpr Coefficients k10 = coefficients(876, 896, 64, 512);
// At 8 bits white gives Y 16 + 219 = 235.
constexpr Coefficients k8 = coefficients(219, 224, 16, 128);

inline void channels(const uint8_t* p, float& r, float& g, float& b) {
  r = p[1];
  g = p[2];
  b = p[3];
}

// Starts at x0, the even column where the vector kernel stopped, and converts one pixel pair per
// step; with an odd width the last pixel gets no samples.
OX_PIXEL_LOOP void row422p10Portable(const uint8_t* s, int x0, int width, uint16_t* y, uint16_t* cb, uint16_t* cr) {
  const Coefficients& k = k10;
  for (int x = x0; x + 1 < width; x += 2) {
    float r0, g0, b0, r1, g1, b1;
    channels(s + 4 * x, r0, g0, b0);
    channels(s + 4 * x + 4, r1, g1, b1);
    // std::nearbyint rounds in the current rounding mode, by default to nearest with ties to even,
    // which is also the default of the vector conversions.
    y[x] = uint16_t(std::nearbyint(k.yOff + k.yr * r0 + k.yg * g0 + k.yb * b0));
    y[x + 1] = uint16_t(std::nearbyint(k.yOff + k.yr * r1 + k.yg * g1 + k.yb * b1));
    // These are the pair's sums; the 0.5 below turns the chroma of the sum into that of the mean.
    // Pure red at 10 bits: Cb = 512 - 0.2126 / 1.8556 × 896 ≈ 409.3, stored as 409.
    const float r = r0 + r1, g = g0 + g1, b = b0 + b1;
    cb[x / 2] = uint16_t(std::nearbyint(k.cOff + 0.5f * (k.br * r + k.bg * g + k.bb * b)));
    cr[x / 2] = uint16_t(std::nearbyint(k.cOff + 0.5f * (k.cr * r + k.cg * g + k.cb * b)));
  }
}

#if OX_HAVE_AVX2_PATHS
// A conversion's weights eight pixels wide; `chromaShare` scales the sums of
// the pixels that share one chroma sample (two of them, or four).
struct Avx2Weights {
  __m256 yr, yg, yb, yOff, cOff, br, bg, bb, rr, rg, rb;
  __m256i byte, pairOrder;

  // chromaShare is folded into the six chroma weights here, so the kernels can feed raw column
  // sums: 0.5 for a 4:2:2 pixel pair, 0.25 for a 4:2:0 2x2 block.
  OX_AVX2 Avx2Weights(const Coefficients& k, float chromaShare)
      : yr(_mm256_set1_ps(k.yr)),
        yg(_mm256_set1_ps(k.yg)),
        yb(_mm256_set1_ps(k.yb)),
        yOff(_mm256_set1_ps(k.yOff)),
        cOff(_mm256_set1_ps(k.cOff)),
        br(_mm256_set1_ps(chromaShare * k.br)),
        bg(_mm256_set1_ps(chromaShare * k.bg)),
        bb(_mm256_set1_ps(chromaShare * k.bb)),
        rr(_mm256_set1_ps(chromaShare * k.cr)),
        rg(_mm256_set1_ps(chromaShare * k.cg)),
        rb(_mm256_set1_ps(chromaShare * k.cb)),
        byte(_mm256_set1_epi32(0xff)),
        // hadd leaves the pair sums as 0 1 4 5 | 2 3 6 7.
        pairOrder(_mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7)) {}

  // Eight ARGB pixels as their red, green and blue; their luma.
  OX_AVX2 __m256i luma(const uint8_t* s, __m256& r, __m256& g, __m256& b) const {
    // Loads 32 bytes, eight pixels; in little-endian 32-bit lanes alpha is bits 0 to 7, red 8 to
    // 15, green 16 to 23 and blue 24 to 31, so blue needs only the shift and no mask.
    const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
    r = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(px, 8), byte));
    g = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(px, 16), byte));
    b = _mm256_cvtepi32_ps(_mm256_srli_epi32(px, 24));
    return _mm256_cvtps_epi32(_mm256_fmadd_ps(b, yb, _mm256_fmadd_ps(g, yg, _mm256_fmadd_ps(r, yr, yOff))));
  }

  // Sixteen columns' channel sums (two halves of eight) to eight Cb and eight Cr, in order.
  OX_AVX2 void chroma(const __m256 r[2], const __m256 g[2], const __m256 b[2], __m256i& u, __m256i& v) const {
    // hadd pairs neighbouring columns within each 128-bit lane, so the first argument must hold
    // the lower eight columns; the pairOrder permute then puts the eight pair sums in column
    // order.
    const __m256 rs = _mm256_hadd_ps(r[0], r[1]), gs = _mm256_hadd_ps(g[0], g[1]), bs = _mm256_hadd_ps(b[0], b[1]);
    u = _mm256_permutevar8x32_epi32(
        _mm256_cvtps_epi32(_mm256_fmadd_ps(bs, bb, _mm256_fmadd_ps(gs, bg, _mm256_fmadd_ps(rs, br, cOff)))), pairOrder);
    v = _mm256_permutevar8x32_epi32(
        _mm256_cvtps_epi32(_mm256_fmadd_ps(bs, rb, _mm256_fmadd_ps(gs, rg, _mm256_fmadd_ps(rs, rr, cOff)))), pairOrder);
  }
};

// Sixteen pixels per step; returns how many pixels it did.
OX_AVX2 int row422p10Avx2(const uint8_t* s, int width, uint16_t* y, uint16_t* cb, uint16_t* cr) {
  const Avx2Weights w(k10, 0.5f);
  int x = 0;
  // Stops before a partial step so no load reads past the row; x ends as a multiple of 16, hence
  // even, so the portable loop resumes on a pair boundary.
  for (; x + 16 <= width; x += 16) {
    __m256 r[2], g[2], b[2];
    __m256i luma[2];
    for (int h = 0; h < 2; ++h) luma[h] = w.luma(s + 4 * (x + 8 * h), r[h], g[h], b[h]);
    __m256i u, v;
    w.chroma(r, g, b, u, v);
    // packus_epi32 interleaves the two halves per 128-bit lane and saturates to 0..65535; the 0xd8
    // quad order 0, 2, 1, 3 restores columns 0 to 15.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + x),
                        _mm256_permute4x64_epi64(_mm256_packus_epi32(luma[0], luma[1]), 0xd8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cb + x / 2),
                     _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi32(u, u), 0xd8)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cr + x / 2),
                     _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi32(v, v), 0xd8)));
  }
  return x;
}

// Sixteen pixels of two rows per step; returns how many pixels it did.
OX_AVX2 int rowPair420pAvx2(const uint8_t* s0, const uint8_t* s1, int width, uint8_t* y0, uint8_t* y1, uint8_t* cb,
                            uint8_t* cr) {
  // The 2x2 mean weights each of its four pixels by 0.25.
  const Avx2Weights w(k8, 0.25f);
  // Sixteen 32-bit values (two vectors, in order) to sixteen bytes.
  auto bytes16 = [](__m256i a, __m256i b) OX_AVX2 {
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xd8);
    // The byte pack again works per lane, so quads 0 and 2 hold bytes 0 to 7 and 8 to 15; the 0x08
    // order moves both into the low 128 bits.
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08));
  };
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    __m256 r[2], g[2], b[2];  // each half's column sums over the two rows
    __m256i luma[2][2];       // [row][half]
    for (int h = 0; h < 2; ++h) {
      __m256 pr, pg, pb;
      luma[0][h] = w.luma(s0 + 4 * (x + 8 * h), r[h], g[h], b[h]);
      luma[1][h] = w.luma(s1 + 4 * (x + 8 * h), pr, pg, pb);
      r[h] = _mm256_add_ps(r[h], pr);
      g[h] = _mm256_add_ps(g[h], pg);
      b[h] = _mm256_add_ps(b[h], pb);
    }
    __m256i u, v;
    w.chroma(r, g, b, u, v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + x), bytes16(luma[0][0], luma[0][1]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + x), bytes16(luma[1][0], luma[1][1]));
    // u fills the low eight bytes and v the high eight, so Cr is reached by shifting the vector
    // down eight bytes.
    const __m128i uv = bytes16(u, v);  // eight of each
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cb + x / 2), uv);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cr + x / 2), _mm_srli_si128(uv, 8));
  }
  return x;
}
#endif

OX_PIXEL_LOOP void rowPair420pPortable(const uint8_t* s0, const uint8_t* s1, int x0, int width, uint8_t* y0,
                                       uint8_t* y1, uint8_t* cb, uint8_t* cr) {
  const Coefficients& k = k8;
  // Each step converts a 2x2 block: four luma samples, plus one Cb and one Cr from the four
  // pixels' summed channels times 0.25.
  for (int x = x0; x + 1 < width; x += 2) {
    float r[4], g[4], b[4];
    channels(s0 + 4 * x, r[0], g[0], b[0]);
    channels(s0 + 4 * x + 4, r[1], g[1], b[1]);
    channels(s1 + 4 * x, r[2], g[2], b[2]);
    channels(s1 + 4 * x + 4, r[3], g[3], b[3]);
    uint8_t* ys[4] = {y0 + x, y0 + x + 1, y1 + x, y1 + x + 1};
    for (int i = 0; i < 4; ++i) *ys[i] = uint8_t(std::nearbyint(k.yOff + k.yr * r[i] + k.yg * g[i] + k.yb * b[i]));
    const float rs = r[0] + r[1] + r[2] + r[3], gs = g[0] + g[1] + g[2] + g[3], bs = b[0] + b[1] + b[2] + b[3];
    cb[x / 2] = uint8_t(std::nearbyint(k.cOff + 0.25f * (k.br * rs + k.bg * gs + k.bb * bs)));
    cr[x / 2] = uint8_t(std::nearbyint(k.cOff + 0.25f * (k.cr * rs + k.cg * gs + k.cb * bs)));
  }
}

// A run of n 10-bit values in the packed form (packed422p10RowBytes).
constexpr int kPackBlock = 64;
// 64 values of 10 bits are 640 bits, or 80 bytes: 64 bytes of upper bits and 16 of lower bits.
constexpr int kPackBlockBytes = 80;

// Rounds up to whole blocks: 1920 values take 30 blocks, 2400 bytes; 960 take 15, 1200 bytes; 720
// take 12 blocks, 960 bytes, the last 48 values being zeros.
inline size_t packedRunBytes(int n) { return size_t((n + kPackBlock - 1) / kPackBlock) * kPackBlockBytes; }

// Blocks from value `from` (a block's first) to the run's end, the last one filled up with zeros.
OX_PIXEL_LOOP void packRunPortable(const uint16_t* v, int from, int n, uint8_t* out) {
  // from must be a multiple of 64, since the block address comes from b / kPackBlock and each
  // value's slot from its offset i within that block.
  for (int b = from; b < n; b += kPackBlock) {
    uint8_t* block = out + size_t(b / kPackBlock) * kPackBlockBytes;
    uint8_t low[16] = {};
    for (int i = 0; i < kPackBlock; ++i) {
      const unsigned x = b + i < n ? v[b + i] : 0u;
      block[i] = uint8_t(x >> 2);
      // Value i's lower two bits go to byte i mod 16 at bit 2 × (i / 16); the array starts zeroed
      // so each byte can be built by OR.
      low[i & 15] = uint8_t(low[i & 15] | ((x & 3u) << (2 * (i >> 4))));
    }
    for (int j = 0; j < 16; ++j) block[kPackBlock + j] = low[j];
  }
}

// Values [from, n) of a run.
OX_PIXEL_LOOP void unpackRunPortable(const uint8_t* in, int from, int n, uint16_t* v) {
  for (int i = from; i < n; ++i) {
    const uint8_t* block = in + size_t(i / kPackBlock) * kPackBlockBytes;
    const int j = i % kPackBlock;
    v[i] = uint16_t((block[j] << 2) | ((block[kPackBlock + (j & 15)] >> (2 * (j >> 4))) & 3));
  }
}

#if OX_HAVE_AVX2_PATHS
// Whole blocks only; returns the values done. Blocks are 16-byte aligned
// where `out` is: they are streamed past the caches then, as the frame they
// make is read by another thread, frames later.
OX_AVX2 int packRunAvx2(const uint16_t* v, int n, uint8_t* out) {
  // _mm_stream_si128 needs a 16-byte aligned address; once out is aligned, every 80-byte block and
  // each 16-byte piece of it is aligned too, so one check covers the whole run.
  const bool stream = reinterpret_cast<std::uintptr_t>(out) % 16 == 0;
  auto store = [stream](__m128i* at, __m128i x) OX_AVX2 {
    if (stream)
      _mm_stream_si128(at, x);
    else
      _mm_storeu_si128(at, x);
  };
  const __m256i three = _mm256_set1_epi16(3);
  int b = 0;
  for (; b + kPackBlock <= n; b += kPackBlock) {
    __m256i x[4];
    for (int k = 0; k < 4; ++k) x[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + b + 16 * k));
    auto* block = reinterpret_cast<__m128i*>(out + size_t(b / kPackBlock) * kPackBlockBytes);
    for (int k = 0; k < 4; k += 2) {
      // Shifting right by two keeps the upper eight bits; packus and the 0xd8 order lay values 16k
      // to 16k + 31 out as two 16-byte pieces in order.
      const __m256i high = _mm256_permute4x64_epi64(
          _mm256_packus_epi16(_mm256_srli_epi16(x[k], 2), _mm256_srli_epi16(x[k + 1], 2)), 0xd8);
      store(block + k, _mm256_castsi256_si128(high));
      store(block + k + 1, _mm256_extracti128_si256(high, 1));
    }
    // Lane j gathers the lower bits of values j, j + 16, j + 32 and j + 48 at shifts 0, 2, 4 and
    // 6, the same layout the portable loop builds.
    __m256i low = _mm256_and_si256(x[0], three);
    for (int k = 1; k < 4; ++k) low = _mm256_or_si256(low, _mm256_slli_epi16(_mm256_and_si256(x[k], three), 2 * k));
    store(block + 4, _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(low, low), 0xd8)));
  }
  return b;
}

// Whole blocks only; returns the values done.
OX_AVX2 int unpackRunAvx2(const uint8_t* in, int n, uint16_t* v) {
  const __m256i three = _mm256_set1_epi16(3);
  int b = 0;
  for (; b + kPackBlock <= n; b += kPackBlock) {
    const uint8_t* block = in + size_t(b / kPackBlock) * kPackBlockBytes;
    const __m256i low = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + kPackBlock)));
    for (int k = 0; k < 4; ++k) {
      const __m256i high = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * k)));
      // Each 16-bit lane of low holds all four two-bit fields of its byte; shifting by 2k and
      // masking picks out those of value 16k + j.
      const __m256i x = _mm256_or_si256(_mm256_slli_epi16(high, 2), _mm256_and_si256(_mm256_srli_epi16(low, 2 * k), three));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + b + 16 * k), x);
    }
  }
  return b;
}
#endif

void packRun(const uint16_t* v, int n, uint8_t* out, bool avx2) {
  int done = 0;
#if OX_HAVE_AVX2_PATHS
  // The vector kernel returns a multiple of 64, so the portable loop starts on a block's first
  // value, as it requires, and zero-fills the last partial block.
  if (avx2) done = packRunAvx2(v, n, out);
#endif
  (void)avx2;
  packRunPortable(v, done, n, out);
}

void unpackRun(const uint8_t* in, int n, uint16_t* v, bool avx2) {
  int done = 0;
#if OX_HAVE_AVX2_PATHS
  if (avx2) done = unpackRunAvx2(in, n, v);
#endif
  (void)avx2;
  unpackRunPortable(in, done, n, v);
}

// One row of A,R,G,B pixels to its 10-bit Y, Cb and Cr words.
void row422p10(const uint8_t* s, int width, uint16_t* y, uint16_t* cb, uint16_t* cr, bool avx2) {
  int done = 0;
#if OX_HAVE_AVX2_PATHS
  if (avx2) done = row422p10Avx2(s, width, y, cb, cr);
#endif
  (void)avx2;
  row422p10Portable(s, done, width, y, cb, cr);
}

}  // namespace

void argbToYuv422p10(const uint8_t* src, int srcStride, int width, int y0, int y1, const PlanarPicture& dst) {
  const bool avx2 = simd::useAvx2();
  for (int row = y0; row < y1; ++row) {
    // Offsets are widened to size_t before multiplying, so row × stride is not computed in int.
    auto* y = reinterpret_cast<uint16_t*>(dst.planes[0] + std::size_t(row) * dst.strides[0]);
    auto* cb = reinterpret_cast<uint16_t*>(dst.planes[1] + std::size_t(row) * dst.strides[1]);
    auto* cr = reinterpret_cast<uint16_t*>(dst.planes[2] + std::size_t(row) * dst.strides[2]);
    row422p10(src + std::size_t(row) * srcStride, width, y, cb, cr, avx2);
  }
}

size_t packed422p10RowBytes(int width) { return packedRunBytes(width) + 2 * packedRunBytes(width / 2); }

void argbToPacked422p10(const uint8_t* src, int srcStride, int width, int y0, int y1, uint8_t* dst, int dstStride) {
  const bool avx2 = simd::useAvx2();
  // A row's words, in this thread's first-level cache between the conversion and the packing.
  thread_local std::vector<uint16_t> words;
  // The buffer holds the row's Y words, then its Cb and Cr words; it persists per thread, so it
  // allocates only when a call needs more than it has held before.
  const int half = width / 2;
  words.resize(std::size_t(width) + 2 * std::size_t(half));
  uint16_t* y = words.data();
  uint16_t* cb = y + width;
  uint16_t* cr = cb + half;
  // The Cb and Cr runs start at whole-block offsets after the Y run, the same offsets the unpacker
  // reads; for width 1920 they are 2400 and 3600.
  const size_t cbAt = packedRunBytes(width), crAt = cbAt + packedRunBytes(half);
  for (int row = y0; row < y1; ++row) {
    row422p10(src + std::size_t(row) * srcStride, width, y, cb, cr, avx2);
    uint8_t* out = dst + std::size_t(row) * dstStride;
    packRun(y, width, out, avx2);
    packRun(cb, half, out + cbAt, avx2);
    packRun(cr, half, out + crAt, avx2);
  }
#if OX_HAVE_AVX2_PATHS
  if (avx2) _mm_sfence();  // the streamed blocks are in memory before the frame is handed on
#endif
}

void packed422p10ToYuv422p10(const uint8_t* src, int srcStride, int width, int y0, int y1, const PlanarPicture& dst) {
  const bool avx2 = simd::useAvx2();
  const int half = width / 2;
  // Only values 0 to width - 1 and 0 to half - 1 are unpacked, so the zero fill of a last partial
  // block never reaches the planes.
  const size_t cbAt = packedRunBytes(width), crAt = cbAt + packedRunBytes(half);
  for (int row = y0; row < y1; ++row) {
    const uint8_t* in = src + std::size_t(row) * srcStride;
    unpackRun(in, width, reinterpret_cast<uint16_t*>(dst.planes[0] + std::size_t(row) * dst.strides[0]), avx2);
    unpackRun(in + cbAt, half, reinterpret_cast<uint16_t*>(dst.planes[1] + std::size_t(row) * dst.strides[1]), avx2);
    unpackRun(in + crAt, half, reinterpret_cast<uint16_t*>(dst.planes[2] + std::size_t(row) * dst.strides[2]), avx2);
  }
}

void argbToYuv420p(const uint8_t* src, int srcStride, int width, int pair0, int pair1, const PlanarPicture& dst) {
#if OX_HAVE_AVX2_PATHS
  const bool avx2 = simd::useAvx2();
#endif
  for (int pair = pair0; pair < pair1; ++pair) {
    // Pair p reads source rows 2p and 2p + 1 and writes luma rows 2p and 2p + 1, but only chroma
    // row p, because 4:2:0 halves the height.
    const uint8_t* s0 = src + std::size_t(2 * pair) * srcStride;
    const uint8_t* s1 = s0 + srcStride;
    uint8_t* y0 = dst.planes[0] + std::size_t(2 * pair) * dst.strides[0];
    uint8_t* y1 = y0 + dst.strides[0];
    uint8_t* cb = dst.planes[1] + std::size_t(pair) * dst.strides[1];
    uint8_t* cr = dst.planes[2] + std::size_t(pair) * dst.strides[2];
    int done = 0;
#if OX_HAVE_AVX2_PATHS
    if (avx2) done = rowPair420pAvx2(s0, s1, width, y0, y1, cb, cr);
#endif
    rowPair420pPortable(s0, s1, done, width, y0, y1, cb, cr);
  }
}

}  // namespace ox
