#pragma once
// Small types shared by the capture engines.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "model/enums.h"

namespace ox {


// Receives each frame's embedded audio (interleaved signed 32-bit) on the
// capture thread; the audio level meter plugs in here.
using AudioLevelSink = std::function<void(const int32_t* samples, int byteCount, int channelCount)>;

// A decimal signed 32-bit integer: optional "+" or "-", digits only, in range.
std::optional<int32_t> parseInt32(std::string_view text);

}  // namespace ox
