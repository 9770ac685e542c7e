#pragma once
// Helpers shared by the capture engines and device lists.
#include <cstdint>
#include <optional>
#include <string_view>

namespace ox {

// A decimal signed 32-bit integer: optional "+" or "-", digits only, in range.
std::optional<int32_t> parseInt32(std::string_view text);

}  // namespace ox
