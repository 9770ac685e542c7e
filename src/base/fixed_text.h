#pragma once
// Text into the fixed-size character fields of the device interfaces' records.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace ox {

// `text` in the field `dst` of `size` bytes, cut to fit and always ended
// with a NUL.
inline void copyToField(char* dst, std::size_t size, std::string_view text) {
  if (size == 0) return;
  const std::size_t n = std::min(text.size(), size - 1);
  std::memcpy(dst, text.data(), n);
  dst[n] = 0;
}

}  // namespace ox
