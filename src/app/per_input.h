#pragma once
// One value for each input, indexed by InputSource: what would otherwise be
// an input1/input2 pair of members with two of every accessor.
#include <array>
#include <cstddef>
#include <map>

#include "model/enums.h"

namespace ox {

template <class T>
class PerInput {
 public:
  PerInput() = default;
  PerInput(T input1, T input2) : values_{std::move(input1), std::move(input2)} {}

  const T& operator[](InputSource input) const { return values_[slot(input)]; }
  T& operator[](InputSource input) { return values_[slot(input)]; }

  bool operator==(const PerInput&) const = default;

 private:
  static constexpr std::size_t slot(InputSource input) { return input == InputSource::input1 ? 0 : 1; }
  std::array<T, 2> values_{};
};

// Entries for the inputs that have one.
template <class T>
using InputMap = std::map<InputSource, T>;

}  // namespace ox
