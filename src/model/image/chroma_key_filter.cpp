#include "model/image/chroma_key_filter.h"

#include "model/image/pixel_loop.h"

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

}  // namespace

ChromaKeyFilter::ChromaKeyFilter(const ChromaKeyParams& params) {
  if (params.isEnabled) table_ = ChromaKeyCube::data(params);
}

OX_PIXEL_LOOP void ChromaKeyFilter::applyRow(const uint32_t* in, uint32_t* out, int count) const {
  if (!table_) {
    if (in != out) std::memmove(out, in, sizeof(uint32_t) * std::size_t(count));
    return;
  }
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
