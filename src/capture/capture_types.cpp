/*
 * Parses signed decimal text into an int32, rejecting empty input, any non-digit and out-of-range
 * values.
 */
#include "capture/capture_types.h"

namespace ox {

std::optional<int32_t> parseInt32(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // The bound INT32_MAX + 1 lets "-2147483648" survive to negation, while "2147483648" is
    // rejected by the range check afterwards.
    if (value > int64_t(INT32_MAX) + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return int32_t(value);
}

}  // namespace ox
