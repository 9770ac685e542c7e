/*
 * Checks assignObserved, which stores a value into a member and returns whether it changed. It
 * announces the change only when the value differs, and runs a side effect either on every
 * assignment or only on a change. Types without operator== are announced even when equal, as are
 * types with AlwaysAnnounce specialised to true.
 */
#include "app/observed.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ox {

struct NoEquality {
  int v = 0;
};
struct MarkedAlways {
  int v = 0;
  bool operator==(const MarkedAlways&) const = default;
};
// MarkedAlways has equality, but it is still announced when assigned an equal value.
template <>
struct AlwaysAnnounce<MarkedAlways> : std::true_type {};

namespace {

struct Counts {
  int announced = 0;
  int effects = 0;
  bool effectSawNewValue = true;
};

// Assigns value into a copy of initial and counts announce and side-effect calls. The side effect
// must run before any announce and must see the member already set. When a pointer is given,
// changed receives assignObserved's result.
template <class T>
Counts assignOnce(T initial, T value, SideEffectRuns runs, bool* changed = nullptr) {
  T member = initial;
  Counts c;
  bool announcedBeforeEffect = false;
  const bool ch = assignObserved(
      member, value,
      [&] {
        ++c.announced;
      },
      [&] {
        ++c.effects;
        announcedBeforeEffect = c.announced > 0;
        // Only types with == can confirm the member was stored before the side effect ran.
        if constexpr (std::equality_comparable<T>) c.effectSawNewValue = c.effectSawNewValue && member == value;
      },
      runs);
  EXPECT_FALSE(announcedBeforeEffect) << "the side effect runs before the change is announced";
  if (changed) *changed = ch;
  return c;
}

TEST(ChangeNotification, EqualValuesAreStoredSilentlyDifferentOnesAnnounced) {
  struct Case {
    const char* what;
    Counts got;
    int announced;
    int effects;
  };
  const auto every = SideEffectRuns::everyAssignment;
  const auto onChange = SideEffectRuns::onlyWhenChanged;
  const Case cases[] = {
      {"int equal, every", assignOnce(3, 3, every), 0, 1},
      {"int different, every", assignOnce(3, 4, every), 1, 1},
      {"int equal, on change", assignOnce(3, 3, onChange), 0, 0},
      {"int different, on change", assignOnce(3, 4, onChange), 1, 1},
      {"string equal", assignOnce(std::string("a"), std::string("a"), onChange), 0, 0},
      {"optional none = none", assignOnce(std::optional<int>(), std::optional<int>(), onChange), 0, 0},
      {"optional none -> 0", assignOnce(std::optional<int>(), std::optional<int>(0), onChange), 1, 1},
      {"no equality", assignOnce(NoEquality{1}, NoEquality{1}, onChange), 1, 1},
      {"always announced", assignOnce(MarkedAlways{1}, MarkedAlways{1}, onChange), 1, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.announced, c.announced) << c.what;
    EXPECT_EQ(c.got.effects, c.effects) << c.what;
    EXPECT_TRUE(c.got.effectSawNewValue) << c.what;
  }
}

}  // namespace
}  // namespace ox
