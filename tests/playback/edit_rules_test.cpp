/*
 * Table tests for the editing rules: each case feeds plain fractions of the take to one free
 * function and checks its result, so no player or media is needed.
 */
#include "playback/edit_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace ox {
namespace {

TEST(EditRules, TrimClamps) {
  struct Case {
    double x;
    std::optional<double> other;
    double in, out;  // clampedEditIn(x, other as OUT), clampedEditOut(x, other as IN)
  } cases[] = {
      {1.5, std::nullopt, 0.98, 1.0},
      {1.5, 0.5, 0.48, 1.0},
      {-1, std::nullopt, 0.0, 0.02},
      {0, std::nullopt, 0.0, 0.02},
      {0.3, 0.6, 0.3, 0.62},
      {0.5, std::nullopt, 0.5, 0.5},
      {0.7, 0.01, 0.0, 0.7},  // OUT below the gap: IN pinned at 0
      {2, std::nullopt, 0.98, 1.0},
  };
  // IN is kept between 0 and OUT minus 0.02 (0.98 with no OUT), so x = 1.5 with OUT 0.5 gives
  // 0.48; OUT is kept at least 0.02 above IN, so x = 0.3 with IN 0.6 gives 0.62.
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(clampedEditIn(c.x, c.other), c.in) << c.x;
    EXPECT_DOUBLE_EQ(clampedEditOut(c.x, c.other), c.out) << c.x;
  }
  // A NaN position still yields a finite point, with or without the other point.
  EXPECT_TRUE(std::isfinite(clampedEditIn(NAN, std::nullopt)));
  EXPECT_TRUE(std::isfinite(clampedEditOut(NAN, 0.2)));
}

TEST(EditRules, NextPlayableIndex) {
  const std::vector<bool> files = {false, true, false, true};
  // The lambda indexes the vector unchecked, so the calls with start 4 and 99 rely on
  // nextPlayableIndex never asking about an index at or past the count.
  auto has = [&](std::size_t i) { return static_cast<bool>(files[i]); };
  EXPECT_EQ(nextPlayableIndex(files.size(), 0, has), 1u);
  EXPECT_EQ(nextPlayableIndex(files.size(), 2, has), 3u);
  EXPECT_EQ(nextPlayableIndex(files.size(), 4, has), std::nullopt);
  EXPECT_EQ(nextPlayableIndex(files.size(), 99, has), std::nullopt);
  EXPECT_EQ(nextPlayableIndex(1, 0, [](std::size_t) { return false; }), std::nullopt);
}

TEST(EditRules, LoopModeCycles) {
  EXPECT_EQ(nextLoopMode(EditLoopMode::off), EditLoopMode::oneTake);
  EXPECT_EQ(nextLoopMode(EditLoopMode::oneTake), EditLoopMode::sequence);
  EXPECT_EQ(nextLoopMode(EditLoopMode::sequence), EditLoopMode::off);
}

TEST(EditRules, Tick) {
  struct Case {
    double p, step;
    std::optional<double> in, out;
    std::optional<bool> boundary;
  } cases[] = {
      {0.5, 0.004, std::nullopt, std::nullopt, std::nullopt},
      {0.998, 0.004, std::nullopt, std::nullopt, true},
      {0.5, 0.004, std::nullopt, 0.504, true},
      {0.3, -0.004, 0.296, std::nullopt, false},
      {0.3, -0.004, 0.29, std::nullopt, std::nullopt},
      {0.5, -0.004, 0.6, 0.4, true},  // IN after OUT: the OUT test comes first
      {0.0, 1.0, std::nullopt, std::nullopt, true},  // a take of length 0 (one-frame divisor)
  };
  // An empty boundary means the step crossed nothing; true is the end (1.0 or OUT, met exactly as
  // in 0.5 + 0.004 = 0.504), false is IN, met going backwards.
  for (const auto& c : cases) EXPECT_EQ(editTick(c.p, c.step, c.in, c.out).boundaryAtEnd, c.boundary) << c.p;
  EXPECT_DOUBLE_EQ(editTick(0.5, 0.004, std::nullopt, std::nullopt).position, 0.504);
}

}  // namespace
}  // namespace ox
