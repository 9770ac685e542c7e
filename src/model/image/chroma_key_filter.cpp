#include "model/image/chroma_key_filter.h"

#include "model/image/pixel_loop.h"
#include "model/image/simd.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace ox {
namespace {

typedef float v4f __attribute__((vector_size(16)));
typedef int32_t v4i __attribute__((vector_size(16)));

constexpr int kDim = ChromaKeyCube::kDimension;
// Float offsets of one step along each axis.
constexpr int kStepR = 4;
constexpr int kStepG = 4 * kDim;
constexpr int kStepB = 4 * kDim * kDim;

// For each 8-bit level: offset of the lower cell along one axis and the
// fraction toward the next. 255 lands on the last cell with fraction 1.
struct Axis {
  std::array<int32_t, 256> offset;
  std::array<float, 256> frac;
};

Axis makeAxis(int step) {
  Axis axis{};
  for (int v = 0; v < 256; ++v) {
    const double pos = v * double(kDim - 1) / 255.0;
    const int i = std::min(static_cast<int>(pos), kDim - 2);
    axis.offset[v] = i * step;
    axis.frac[v] = static_cast<float>(pos - i);
  }
  return axis;
}

const Axis& axisR() { static const Axis a = makeAxis(kStepR); return a; }
const Axis& axisG() { static const Axis a = makeAxis(kStepG); return a; }
const Axis& axisB() { static const Axis a = makeAxis(kStepB); return a; }

// Offsets of the second and third corner of each tetrahedron, indexed by
// (fr >= fg) << 2 | (fg >= fb) << 1 | (fr >= fb); the first corner is the
// base cell, the last the opposite one.
struct Corner {
  int first, second;
};
constexpr Corner kCorners[8] = {
    {kStepB, kStepB + kStepG},  // 0: b > g > r
    {kStepR, kStepR + kStepG},  // 1: cannot occur
    {kStepG, kStepG + kStepB},  // 2: g >= b > r
    {kStepG, kStepG + kStepR},  // 3: g > r >= b
    {kStepB, kStepB + kStepR},  // 4: b > r >= g
    {kStepR, kStepR + kStepB},  // 5: r >= b > g
    {kStepR, kStepR + kStepG},  // 6: cannot occur
    {kStepR, kStepR + kStepG},  // 7: r >= g >= b
};

inline v4f loadCell(const float* table, int offset) {
  v4f v;
  std::memcpy(&v, table + offset, sizeof v);
  return v;
}

inline uint32_t unpremultiply(uint32_t c, uint32_t a) { return std::min<uint32_t>(255, (c * 255 + a / 2) / a); }

#if OX_HAVE_AVX2_PATHS
// Eight opaque pixels per step with the portable loop's arithmetic. The
// weights are worked out eight at a time; each pixel's four cells are read
// as 128-bit rows, two pixels to a register, so no gathers are needed.
// Stops at the first group of eight holding a pixel that is not opaque (the
// portable loop takes that one); returns how many pixels it did.
OX_AVX2 int applyRowAvx2(const float* t, const uint32_t* in, uint32_t* out, int count) {
  const __m256i byte = _mm256_set1_epi32(0xff), opaque = _mm256_set1_epi32(int(0xff000000u));
  const __m256 inv255 = _mm256_set1_ps(1.0f / 255.0f), half = _mm256_set1_ps(0.5f);
  const __m256 f255 = _mm256_set1_ps(255.0f);
  const __m256i last = _mm256_set1_epi32(kDim - 2), span = _mm256_set1_epi32(kDim - 1);
  const __m256i firstCorner = _mm256_setr_epi32(kCorners[0].first, kCorners[1].first, kCorners[2].first,
                                                kCorners[3].first, kCorners[4].first, kCorners[5].first,
                                                kCorners[6].first, kCorners[7].first);
  const __m256i secondCorner = _mm256_setr_epi32(kCorners[0].second, kCorners[1].second, kCorners[2].second,
                                                 kCorners[3].second, kCorners[4].second, kCorners[5].second,
                                                 kCorners[6].second, kCorners[7].second);
  const __m256i toBGRA = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15,  //
                                          2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  constexpr int kOpposite = kStepR + kStepG + kStepB;
  alignas(32) int32_t base[8], first[8], second[8];
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_and_si256(px, opaque), opaque)) != -1) break;
    // Per axis: the lower cell index min(floor(v * 47 / 255), 46) and the fraction toward the next.
    auto axis = [&](__m256i v, __m256i& index) OX_AVX2 {
      const __m256i n = _mm256_mullo_epi32(v, span);
      const __m256 nf = _mm256_cvtepi32_ps(n);
      index = _mm256_min_epi32(_mm256_cvttps_epi32(_mm256_mul_ps(_mm256_add_ps(nf, half), inv255)), last);
      const __m256i rest = _mm256_sub_epi32(n, _mm256_sub_epi32(_mm256_slli_epi32(index, 8), index));
      return _mm256_mul_ps(_mm256_cvtepi32_ps(rest), inv255);
    };
    __m256i ir, ig, ib;
    const __m256 fr = axis(_mm256_and_si256(_mm256_srli_epi32(px, 16), byte), ir);
    const __m256 fg = axis(_mm256_and_si256(_mm256_srli_epi32(px, 8), byte), ig);
    const __m256 fb = axis(_mm256_and_si256(px, byte), ib);
    // ir * 4 + ig * 192 + ib * 9216 as shifts and adds.
    static_assert(kStepG == 192 && kStepB == 9216);
    const __m256i cell = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_slli_epi32(ir, 2), _mm256_add_epi32(_mm256_slli_epi32(ig, 7), _mm256_slli_epi32(ig, 6))),
        _mm256_add_epi32(_mm256_slli_epi32(ib, 13), _mm256_slli_epi32(ib, 10)));
    const __m256i rg = _mm256_castps_si256(_mm256_cmp_ps(fr, fg, _CMP_GE_OQ));
    const __m256i gb = _mm256_castps_si256(_mm256_cmp_ps(fg, fb, _CMP_GE_OQ));
    const __m256i rb = _mm256_castps_si256(_mm256_cmp_ps(fr, fb, _CMP_GE_OQ));
    const __m256i order = _mm256_or_si256(
        _mm256_or_si256(_mm256_and_si256(rg, _mm256_set1_epi32(4)), _mm256_and_si256(gb, _mm256_set1_epi32(2))),
        _mm256_and_si256(rb, _mm256_set1_epi32(1)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(base), cell);
    _mm256_store_si256(reinterpret_cast<__m256i*>(first), _mm256_permutevar8x32_epi32(firstCorner, order));
    _mm256_store_si256(reinterpret_cast<__m256i*>(second), _mm256_permutevar8x32_epi32(secondCorner, order));
    const __m256 f1 = _mm256_max_ps(fr, _mm256_max_ps(fg, fb));
    const __m256 f3 = _mm256_min_ps(fr, _mm256_min_ps(fg, fb));
    const __m256 f2 = _mm256_sub_ps(_mm256_sub_ps(_mm256_add_ps(_mm256_add_ps(fr, fg), fb), f1), f3);
    // The four cells' weights (1 - f1, f1 - f2, f2 - f3, f3), times 255.
    const __m256 w0 = _mm256_fnmadd_ps(f1, f255, f255), w1 = _mm256_mul_ps(_mm256_sub_ps(f1, f2), f255);
    const __m256 w2 = _mm256_mul_ps(_mm256_sub_ps(f2, f3), f255), w3 = _mm256_mul_ps(f3, f255);
    // Pixels j and j + 4 share a register, so the packing below leaves them in order.
    __m256i q[4];
    for (int j = 0; j < 4; ++j) {
      const float* lo = t + base[j];
      const float* hi = t + base[j + 4];
      auto load = [&](int offLo, int offHi) OX_AVX2 {
        return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(lo + offLo)), _mm_loadu_ps(hi + offHi), 1);
      };
      // Each half's j-th weight across that half: pixel j below, j + 4 above.
      auto pick = [j](__m256 f) OX_AVX2 {
        switch (j) {
          case 0: return _mm256_shuffle_ps(f, f, 0x00);
          case 1: return _mm256_shuffle_ps(f, f, 0x55);
          case 2: return _mm256_shuffle_ps(f, f, 0xaa);
          default: return _mm256_shuffle_ps(f, f, 0xff);
        }
      };
      __m256 v = _mm256_fmadd_ps(pick(w0), load(0, 0), half);
      v = _mm256_fmadd_ps(pick(w1), load(first[j], first[j + 4]), v);
      v = _mm256_fmadd_ps(pick(w2), load(second[j], second[j + 4]), v);
      v = _mm256_fmadd_ps(pick(w3), load(kOpposite, kOpposite), v);
      const __m256i qi = _mm256_cvttps_epi32(v);
      q[j] = _mm256_min_epi32(qi, _mm256_shuffle_epi32(qi, 0xff));  // premultiplied: no colour above alpha
    }
    // Saturating packs: below 0 becomes 0.
    const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(q[0], q[1]), _mm256_packus_epi32(q[2], q[3]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_shuffle_epi8(bytes, toBGRA));
  }
  return i;
}

// Sixteen opaque pixels per step: the weights of each pixel's four cells are
// worked out sixteen at a time, with 255 and the rounding half folded in;
// the cells are read as 128-bit rows, four pixels to a register (j, j + 4,
// j + 8, j + 12, so that the packing leaves them in order). Stops at the
// first group of sixteen holding a pixel that is not opaque; returns how many
// pixels it did.
OX_AVX512 int applyRowAvx512(const float* t, const uint32_t* in, uint32_t* out, int count) {
  const __m512i byte = _mm512_set1_epi32(0xff), opaque = _mm512_set1_epi32(int(0xff000000u));
  const __m512 inv255 = _mm512_set1_ps(1.0f / 255.0f), f255 = _mm512_set1_ps(255.0f);
  const __m512 span = _mm512_set1_ps(float(kDim - 1)), last = _mm512_set1_ps(float(kDim - 2));
  const __m512i firstCorner = _mm512_setr_epi32(
      kCorners[0].first, kCorners[1].first, kCorners[2].first, kCorners[3].first, kCorners[4].first,
      kCorners[5].first, kCorners[6].first, kCorners[7].first, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m512i secondCorner = _mm512_setr_epi32(
      kCorners[0].second, kCorners[1].second, kCorners[2].second, kCorners[3].second, kCorners[4].second,
      kCorners[5].second, kCorners[6].second, kCorners[7].second, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m512i toBGRA = _mm512_broadcast_i32x4(_mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15));
  constexpr int kOpposite = kStepR + kStepG + kStepB;
  alignas(64) int32_t base[16], first[16], second[16];
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m512i px = _mm512_loadu_si512(in + i);
    if (_mm512_cmplt_epu32_mask(px, opaque) != 0) break;
    // Per axis: the lower cell min(floor(v * 47 / 255), 46) and the fraction
    // toward the next, all exact in float.
    auto axis = [&](__m512i v, __m512& index) OX_AVX512 {
      const __m512 n = _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_and_si512(v, byte)), span);
      index = _mm512_min_ps(_mm512_roundscale_ps(_mm512_mul_ps(_mm512_add_ps(n, _mm512_set1_ps(0.5f)), inv255),
                                                 _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC),
                            last);
      return _mm512_mul_ps(_mm512_fnmadd_ps(index, f255, n), inv255);
    };
    __m512 ir, ig, ib;
    const __m512 fr = axis(_mm512_srli_epi32(px, 16), ir);
    const __m512 fg = axis(_mm512_srli_epi32(px, 8), ig);
    const __m512 fb = axis(px, ib);
    const __m512i cell = _mm512_cvtps_epi32(_mm512_fmadd_ps(
        ib, _mm512_set1_ps(float(kStepB)),
        _mm512_fmadd_ps(ig, _mm512_set1_ps(float(kStepG)), _mm512_mul_ps(ir, _mm512_set1_ps(float(kStepR))))));
    __m512i order = _mm512_maskz_mov_epi32(_mm512_cmp_ps_mask(fr, fg, _CMP_GE_OQ), _mm512_set1_epi32(4));
    order = _mm512_mask_add_epi32(order, _mm512_cmp_ps_mask(fg, fb, _CMP_GE_OQ), order, _mm512_set1_epi32(2));
    order = _mm512_mask_add_epi32(order, _mm512_cmp_ps_mask(fr, fb, _CMP_GE_OQ), order, _mm512_set1_epi32(1));
    _mm512_store_si512(base, cell);
    _mm512_store_si512(first, _mm512_add_epi32(cell, _mm512_permutexvar_epi32(order, firstCorner)));
    _mm512_store_si512(second, _mm512_add_epi32(cell, _mm512_permutexvar_epi32(order, secondCorner)));
    // The four cells' weights (1 - f1, f1 - f2, f2 - f3, f3), times 255.
    const __m512 f1 = _mm512_max_ps(fr, _mm512_max_ps(fg, fb));
    const __m512 f3 = _mm512_min_ps(fr, _mm512_min_ps(fg, fb));
    const __m512 f2 = _mm512_sub_ps(_mm512_sub_ps(_mm512_add_ps(_mm512_add_ps(fr, fg), fb), f1), f3);
    const __m512 w0 = _mm512_fnmadd_ps(f1, f255, f255), w1 = _mm512_mul_ps(_mm512_sub_ps(f1, f2), f255);
    const __m512 w2 = _mm512_mul_ps(_mm512_sub_ps(f2, f3), f255), w3 = _mm512_mul_ps(f3, f255);
    __m512i q[4];
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
      auto load = [&](const int32_t* offset, int extra) OX_AVX512 {
        __m512 v = _mm512_castps128_ps512(_mm_loadu_ps(t + offset[j] + extra));
        v = _mm512_insertf32x4(v, _mm_loadu_ps(t + offset[j + 4] + extra), 1);
        v = _mm512_insertf32x4(v, _mm_loadu_ps(t + offset[j + 8] + extra), 2);
        return _mm512_insertf32x4(v, _mm_loadu_ps(t + offset[j + 12] + extra), 3);
      };
      // Pixel j + 4k's weight across the k-th 128-bit lane.
      const __m512i lanes = _mm512_setr_epi32(j, j, j, j, j + 4, j + 4, j + 4, j + 4, j + 8, j + 8, j + 8, j + 8,
                                              j + 12, j + 12, j + 12, j + 12);
      __m512 v = _mm512_fmadd_ps(_mm512_permutexvar_ps(lanes, w0), load(base, 0), _mm512_set1_ps(0.5f));
      v = _mm512_fmadd_ps(_mm512_permutexvar_ps(lanes, w1), load(first, 0), v);
      v = _mm512_fmadd_ps(_mm512_permutexvar_ps(lanes, w2), load(second, 0), v);
      v = _mm512_fmadd_ps(_mm512_permutexvar_ps(lanes, w3), load(base, kOpposite), v);
      const __m512i qi = _mm512_cvttps_epi32(v);
      q[j] = _mm512_min_epi32(qi, _mm512_shuffle_epi32(qi, _MM_PERM_DDDD));  // premultiplied: no colour above alpha
    }
    // Saturating packs: below 0 becomes 0.
    const __m512i bytes = _mm512_packus_epi16(_mm512_packus_epi32(q[0], q[1]), _mm512_packus_epi32(q[2], q[3]));
    _mm512_storeu_si512(out + i, _mm512_shuffle_epi8(bytes, toBGRA));
  }
  return i;
}
#endif

}  // namespace

ChromaKeyFilter::ChromaKeyFilter(const ChromaKeyParams& params) {
  if (params.isEnabled) table_ = ChromaKeyCube::data(params);
}

void ChromaKeyFilter::applyRow(const uint32_t* in, uint32_t* out, int count) const {
  if (!table_) {
    if (in != out) std::memmove(out, in, sizeof(uint32_t) * std::size_t(count));
    return;
  }
#if OX_HAVE_AVX2_PATHS
  if (simd::useAvx2()) {
    const bool wide = simd::useAvx512();
    for (int i = 0; i < count;) {
      if (wide) i += applyRowAvx512(table_->data(), in + i, out + i, count - i);
      i += applyRowAvx2(table_->data(), in + i, out + i, count - i);
      const int n = std::min(8, count - i);
      applyRowPortable(in + i, out + i, n);
      i += n;
    }
    return;
  }
#endif
  applyRowPortable(in, out, count);
}

OX_PIXEL_LOOP void ChromaKeyFilter::applyRowPortable(const uint32_t* in, uint32_t* out, int count) const {
  const float* t = table_->data();
  const Axis& ar = axisR();
  const Axis& ag = axisG();
  const Axis& ab = axisB();
  for (int i = 0; i < count; ++i) {
    const uint32_t px = in[i];
    const uint32_t a = px >> 24;
    if (a == 0) {
      out[i] = 0;
      continue;
    }
    uint32_t r = (px >> 16) & 0xff, g = (px >> 8) & 0xff, b = px & 0xff;
    if (a != 255) {
      r = unpremultiply(r, a);
      g = unpremultiply(g, a);
      b = unpremultiply(b, a);
    }
    const float fr = ar.frac[r], fg = ag.frac[g], fb = ab.frac[b];
    const int base = ar.offset[r] + ag.offset[g] + ab.offset[b];
    // The tetrahedron follows from the order of the three fractions; chosen
    // without branches, since camera noise makes that order unpredictable.
    const int order = (fr >= fg ? 4 : 0) | (fg >= fb ? 2 : 0) | (fr >= fb ? 1 : 0);
    const Corner& corner = kCorners[order];
    const float f1 = std::max(fr, std::max(fg, fb));
    const float f3 = std::min(fr, std::min(fg, fb));
    const float f2 = (fr + fg + fb) - f1 - f3;
    const float* cell = t + base;
    const v4f c0 = loadCell(cell, 0);
    const v4f c1 = loadCell(cell, corner.first);
    const v4f c2 = loadCell(cell, corner.second);
    const v4f c3 = loadCell(cell, kStepR + kStepG + kStepB);
    v4f v = c0 + f1 * (c1 - c0) + f2 * (c2 - c1) + f3 * (c3 - c2);
    // Table colours are premultiplied by the key's alpha; the pixel's own
    // alpha multiplies all four. Convex weights keep v within [0, a].
    v = v * static_cast<float>(a) + 0.5f;
    v4i q = __builtin_convertvector(v, v4i);
    const v4i alpha = {q[3], q[3], q[3], q[3]};
    q = q < alpha ? q : alpha;  // premultiplied: no colour above alpha
    q = q > 0 ? q : 0;
    out[i] = (uint32_t(q[3]) << 24) | (uint32_t(q[0]) << 16) | (uint32_t(q[1]) << 8) | uint32_t(q[2]);
  }
}

}  // namespace ox
