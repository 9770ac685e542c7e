#pragma once
// Helpers shared by the capture engines and device lists.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

#include "model/enums.h"

namespace ox {

// A decimal signed 32-bit integer: optional "+" or "-", digits only, in range.
std::optional<int32_t> parseInt32(std::string_view text);

// The camera signals an engine may use, written on the main thread and read
// on the capture thread. Both start on.
class AtomicAutoRecSources {
 public:
  void store(AutoRecSources s) {
    recordFlag_ = s.recordFlag;
    timecode_ = s.timecode;
  }
  AutoRecSources load() const { return {recordFlag_.load(), timecode_.load()}; }

 private:
  std::atomic<bool> recordFlag_{true};
  std::atomic<bool> timecode_{true};
};

}  // namespace ox
