#pragma once
// Maps each pixel through the chroma key table (tetrahedral interpolation
// between the eight neighbouring cells). Works on 0xAARRGGBB premultiplied
// pixels; the table's output is premultiplied too.
#include "model/image/chroma_key_cube.h"
#include "model/image/image_params.h"

#include <cstdint>

namespace ox {

class ChromaKeyFilter {
 public:
  ChromaKeyFilter() = default;
  // Inactive when the key is off or its settings are refused (not finite).
  explicit ChromaKeyFilter(const ChromaKeyParams& params);

  bool isActive() const { return table_ != nullptr; }
  const ChromaKeyCube::TablePtr& table() const { return table_; }

  // in and out may be the same row.
  void applyRow(const uint32_t* in, uint32_t* out, int count) const;

 private:
  void applyRowPortable(const uint32_t* in, uint32_t* out, int count) const;

  ChromaKeyCube::TablePtr table_;
};

}  // namespace ox
