#pragma once
// Identity of takes and sequences. Written upper case in 8-4-4-4-12 groups;
// either case is read.
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ox {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // A new random (version 4) identity.
  static Uuid random();
  // Strict 36-character form; anything else gives none.
  static std::optional<Uuid> fromString(std::string_view text);
  std::string toString() const;  // upper case
  bool isNil() const;

  auto operator<=>(const Uuid&) const = default;
};

}  // namespace ox

template <>
struct std::hash<ox::Uuid> {
  std::size_t operator()(const ox::Uuid& u) const noexcept {
    std::size_t h = 1469598103934665603ull;
    for (auto b : u.bytes) h = (h ^ b) * 1099511628211ull;
    return h;
  }
};
