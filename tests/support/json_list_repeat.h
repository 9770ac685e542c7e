#pragma once
// Lists far past their bounds, written as text: one encoded item repeated is
// far quicker than encoding each element. Header-only so tests and the
// benchmarks share it.
#include <cstddef>
#include <string>

namespace ox::test {

// `json` with the `item` that follows `before` repeated `times` times; false,
// and `json` as it was, when `before` is not followed by `item`.
inline bool repeatListItem(std::string& json, const std::string& before, const std::string& item,
                           std::size_t times) {
  const auto at = json.find(before + item);
  if (at == std::string::npos) return false;
  std::string many;
  many.reserve((item.size() + 1) * times);
  for (std::size_t i = 0; i < times; ++i) {
    if (i) many += ',';
    many += item;
  }
  json.replace(at + before.size(), item.size(), many);
  return true;
}

}  // namespace ox::test
