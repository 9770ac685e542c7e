#pragma once
// Small helpers the model tests share.
#include <cstdint>
#include <string>
#include <vector>

#include "model/json.h"

namespace ox::test {

// A 32-bit ARGB pixel and one of its 8-bit channels (shift 24, 16, 8 or 0).
inline uint32_t argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return (a << 24) | (r << 16) | (g << 8) | b; }
inline int ch(uint32_t px, int shift) { return int((px >> shift) & 0xff); }

// An object's keys in the order they were written.
inline std::vector<std::string> keysOf(const Json& j) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  return keys;
}

}  // namespace ox::test
