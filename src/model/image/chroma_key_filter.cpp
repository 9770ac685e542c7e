#include "model/image/chroma_key_filter.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace ox {
namespace {

typedef float v4f __attribute__((vector_size(16)));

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

void ChromaKeyFilter::applyRow(const uint32_t* in, uint32_t* out, int count) const {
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
    // Pick the tetrahedron from the order of the three fractions.
    int o1, o2;
    float f1, f2, f3;
    if (fr >= fg) {
      if (fg >= fb) { o1 = kStepR; o2 = kStepR + kStepG; f1 = fr; f2 = fg; f3 = fb; }
      else if (fr >= fb) { o1 = kStepR; o2 = kStepR + kStepB; f1 = fr; f2 = fb; f3 = fg; }
      else { o1 = kStepB; o2 = kStepB + kStepR; f1 = fb; f2 = fr; f3 = fg; }
    } else {
      if (fr >= fb) { o1 = kStepG; o2 = kStepG + kStepR; f1 = fg; f2 = fr; f3 = fb; }
      else if (fg >= fb) { o1 = kStepG; o2 = kStepG + kStepB; f1 = fg; f2 = fb; f3 = fr; }
      else { o1 = kStepB; o2 = kStepB + kStepG; f1 = fb; f2 = fg; f3 = fr; }
    }
    const v4f c0 = loadCell(t, base);
    const v4f c1 = loadCell(t, base + o1);
    const v4f c2 = loadCell(t, base + o2);
    const v4f c3 = loadCell(t, base + kStepR + kStepG + kStepB);
    v4f v = c0 + f1 * (c1 - c0) + f2 * (c2 - c1) + f3 * (c3 - c2);
    // Table colours are premultiplied by the key's alpha; the pixel's own
    // alpha multiplies all four.
    v = v * static_cast<float>(a) + 0.5f;
    const uint32_t oa = std::min<uint32_t>(255, static_cast<uint32_t>(std::max(v[3], 0.0f)));
    const uint32_t orr = std::min<uint32_t>(oa, static_cast<uint32_t>(std::max(v[0], 0.0f)));
    const uint32_t og = std::min<uint32_t>(oa, static_cast<uint32_t>(std::max(v[1], 0.0f)));
    const uint32_t ob = std::min<uint32_t>(oa, static_cast<uint32_t>(std::max(v[2], 0.0f)));
    out[i] = (oa << 24) | (orr << 16) | (og << 8) | ob;
  }
}

}  // namespace ox
