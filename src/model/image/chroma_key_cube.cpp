/*
 * Builds the chroma key's colour tables and keeps recent ones in a process-wide cache. data()
 * turns the settings into a text key with keyText(), then looks it up under the cache's single
 * mutex. A hit moves to the front of the recency list. A miss calls build(), inserts the new table
 * at the front and evicts from the back beyond kCacheCapacity. The list and the map of iterators
 * into it must always change together.
 */
#include "model/image/chroma_key_cube.h"

#include <algorithm>
#include <cmath>
#include <list>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace ox {
namespace {

double clampUnit(double t) {
  if (t <= 0) return 0;
  if (t > 1) return 1;
  return t;
}

// Smoothstep 3t² − 2t³: 0 gives 0, 0.5 gives 0.5, 1 gives 1, with flat ends.
double smooth(double t) { return (t * t) * (3 - (t + t)); }

bool fitsInt64(double v) {
  // 2^63: every double strictly inside converts without overflow.
  constexpr double kLimit = 9223372036854775808.0;
  // Tests the truncated value, since keyText() casts exactly that to long long; NaN and infinities
  // fail isfinite first.
  return std::isfinite(v) && std::trunc(v) >= -kLimit && std::trunc(v) < kLimit;
}

// Least recently used tables, guarded by one lock. A miss builds under the
// lock, so concurrent callers of the same key wait rather than build twice.
struct Cache {
  std::mutex lock;
  std::list<std::pair<std::string, ChromaKeyCube::TablePtr>> entries;  // newest first
  std::unordered_map<std::string, decltype(entries)::iterator> index;
  std::size_t builds = 0;
};

Cache& cache() {
  static Cache c;
  return c;
}

}  // namespace

std::optional<std::string> ChromaKeyCube::keyText(const ChromaKeyParams& params) {
  if (!fitsInt64(params.tolerance) || !fitsInt64(params.softness)) return std::nullopt;
  std::string text = params.color == ChromaKeyParams::Screen::blue ? "Blue" : "Green";
  text += '|';
  // Only integer parts enter the key, so tolerance 40.2 and 40.9 share one cached table, built
  // from whichever exact values missed first.
  text += std::to_string(static_cast<long long>(std::trunc(params.tolerance)));
  text += '|';
  text += std::to_string(static_cast<long long>(std::trunc(params.softness)));
  return text;
}

ChromaKeyCube::TablePtr ChromaKeyCube::data(const ChromaKeyParams& params) {
  const auto key = keyText(params);
  if (!key) return nullptr;
  Cache& c = cache();
  std::lock_guard<std::mutex> guard(c.lock);
  if (auto it = c.index.find(*key); it != c.index.end()) {
    // splice reorders the list without invalidating the iterator stored in index.
    c.entries.splice(c.entries.begin(), c.entries, it->second);
    return it->second->second;
  }
  // Built while holding the lock, so every other caller waits for this build.
  auto table = std::make_shared<const Table>(build(params.color, params.tolerance, params.softness));
  ++c.builds;
  c.entries.emplace_front(*key, table);
  c.index[*key] = c.entries.begin();
  while (c.entries.size() > kCacheCapacity) {
    // Erase the map entry first, while the back node's key can still be read.
    c.index.erase(c.entries.back().first);
    c.entries.pop_back();
  }
  return table;
}

std::size_t ChromaKeyCube::cachedCount() {
  Cache& c = cache();
  std::lock_guard<std::mutex> guard(c.lock);
  return c.entries.size();
}

std::size_t ChromaKeyCube::buildCount() {
  Cache& c = cache();
  std::lock_guard<std::mutex> guard(c.lock);
  return c.builds;
}

ChromaKeyCube::Table ChromaKeyCube::build(ChromaKeyParams::Screen color, double tolerance, double softness) {
  const bool blue = color == ChromaKeyParams::Screen::blue;
  const double T = tolerance / 100;
  const double S = softness / 100;
  // Blue screens sit nearer 225 than pure blue's 240 degrees.
  const double keyHue = blue ? 225 : 120;
  // With T = 0.4 and S = 0.25: inner 34.8°, outer 45.3°, high 0.312, low 0.2245.
  const double inner = T * 42 + 18;
  const double outer = inner + (S * 26 + 4);
  const double high = T * (-0.27) + 0.42;
  const double low = (high - 0.05) + S * (-0.15);

  Table table(kCellCount * 4);
  float* out = table.data();
  for (int bi = 0; bi < kDimension; ++bi) {
    for (int gi = 0; gi < kDimension; ++gi) {
      for (int ri = 0; ri < kDimension; ++ri) {
        // Index i maps to i / 47, so cell 47 is exactly 1.0.
        double r = ri / 47.0, g = gi / 47.0, b = bi / 47.0;
        const double mx = std::max(r, std::max(g, b));
        const double mn = std::min(r, std::min(g, b));
        const double delta = mx - mn;

        double h = 0;
        if (delta > 0) {
          double x;
          if (mx == r) x = std::fmod((g - b) / delta, 6.0);
          else if (mx == g) x = (b - r) / delta + 2;
          else x = (r - g) / delta + 4;
          h = 60 * x;
          if (h < 0) h += 360;
        }
        const double s = mx > 0 ? delta / mx : 0;

        double d = std::fabs(h - keyHue);
        // Shortest angle around the hue circle, 0 to 180.
        if (d > 180) d = 360 - d;

        double hueWeight;
        // A ramp with no width, when outer does not exceed inner, falls back to a hard cutoff.
        if (inner < outer) hueWeight = 1 - smooth(clampUnit((d - inner) / (outer - inner)));
        else hueWeight = d < inner ? 1 : 0;

        double satWeight;
        if (low < high) satWeight = smooth(clampUnit((s - low) / (high - low)));
        else satWeight = s < low ? 0 : 1;

        // Near-black cells are never keyed: noise there has no reliable hue.
        const double gate = smooth(clampUnit((mx - 0.08) / 0.12));
        // Alpha drops only where brightness, saturation and hue all match the key.
        const double alpha = 1 - gate * (satWeight * hueWeight);

        // Spill: pull the key channel toward the larger of the other two.
        double& k = blue ? b : g;
        const double m = blue ? std::max(r, g) : std::max(r, b);
        // Only a key channel above the other two is pulled down. For g = 0.8, m = 0.5 and alpha 1,
        // c = 0.59.
        const double c = m + ((k - m) * alpha) * 0.3;
        if (c < k) k = c;

        *out++ = static_cast<float>(r * alpha);
        *out++ = static_cast<float>(g * alpha);
        *out++ = static_cast<float>(b * alpha);
        *out++ = static_cast<float>(alpha);
      }
    }
  }
  return table;
}

}  // namespace ox
