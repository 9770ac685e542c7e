#pragma once
// The 48x48x48 colour table of the chroma key and its process-wide cache.
// Tables depend only on the key colour and the integer parts of tolerance
// and softness; they are shared read-only by every caller.
#include "model/image/image_params.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ox {

class ChromaKeyCube {
 public:
  static constexpr int kDimension = 48;
  static constexpr std::size_t kCellCount = std::size_t(kDimension) * kDimension * kDimension;
  // Cells of 4 floats (r, g, b, a; colour premultiplied), red fastest, then green, then blue.
  using Table = std::vector<float>;
  using TablePtr = std::shared_ptr<const Table>;

  // A few tables stay cached; each costs 1.77 MB, and dragging the sliders
  // would otherwise pile one up for every integer step.
  static constexpr std::size_t kCacheCapacity = 16;

  // "Green|40|25"; none when tolerance or softness is not finite or its
  // integer part does not fit a 64-bit integer.
  static std::optional<std::string> keyText(const ChromaKeyParams& params);

  // The table for these settings, from the cache or built now (from the exact
  // values of this call). Null for settings keyText() refuses.
  static TablePtr data(const ChromaKeyParams& params);

  // Builds a table without touching the cache.
  static Table build(ChromaKeyParams::Screen color, double tolerance, double softness);

  static std::size_t cachedCount();
  // How many tables the cache has built in this process.
  static std::size_t buildCount();

  static std::size_t cellIndex(int ri, int gi, int bi) {
    return (std::size_t(bi) * kDimension + std::size_t(gi)) * kDimension + std::size_t(ri);
  }
};

}  // namespace ox
