/*
 * Tests the chroma-key colour cube and the filter that applies it. A table is built per screen
 * colour, tolerance and softness, with 48 steps per channel (values i/47). Each cell holds four
 * floats: red, green, blue and alpha. ChromaKeyCube::data caches tables by the text from keyText
 * and counts builds process-wide. Tests therefore read the counter before acting and use keys no
 * other test here uses. ChromaKeyFilter applies a table to ARGB rows, and its output lies between
 * the values of the surrounding cells.
 */
#include "model/image/chroma_key_cube.h"
#include "model/image/chroma_key_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "model_test_support.h"

namespace ox {
namespace {

using Screen = ChromaKeyParams::Screen;
using Cell = std::array<float, 4>;

// cellIndex gives the cell number, and times 4 gives its first float in the table.
Cell cellOf(const ChromaKeyCube::Table& t, int ri, int gi, int bi) {
  const std::size_t i = ChromaKeyCube::cellIndex(ri, gi, bi) * 4;
  return {t[i], t[i + 1], t[i + 2], t[i + 3]};
}

ChromaKeyParams keyOn(Screen color = Screen::green, double tolerance = 40, double softness = 25) {
  ChromaKeyParams p;
  p.isEnabled = true;
  p.color = color;
  p.tolerance = tolerance;
  p.softness = softness;
  return p;
}

using test::argb;
using test::ch;

// keyText cuts both numbers toward zero, so 40.9 becomes 40, −0.5 becomes 0 and −7.9 becomes −7.
// NaN, either infinity, 1e19 and −1e30 all give no text.
TEST(ChromaKeyCube, KeyTextTruncatesAndRefusesWhatCannotBeNamed) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Screen color;
    double tolerance, softness;
    const char* expected;  // nullptr: refused
  } cases[] = {
      {Screen::green, 40, 25, "Green|40|25"},       {Screen::blue, 40.9, 25.2, "Blue|40|25"},
      {Screen::green, -0.5, 25, "Green|0|25"},      {Screen::green, -7.9, 100, "Green|-7|100"},
      {Screen::green, nan, 25, nullptr},            {Screen::green, 40, inf, nullptr},
      {Screen::blue, -inf, 25, nullptr},            {Screen::green, 1e19, 25, nullptr},
      {Screen::green, 40, -1e30, nullptr},
  };
  for (const auto& c : cases) {
    const auto text = ChromaKeyCube::keyText(keyOn(c.color, c.tolerance, c.softness));
    if (c.expected) {
      ASSERT_TRUE(text) << c.expected;
      EXPECT_EQ(*text, c.expected);
    } else {
      EXPECT_FALSE(text) << c.tolerance << " " << c.softness;
    }
  }
}

TEST(ChromaKeyCube, CellsAtKnownColours) {
  const auto green = ChromaKeyCube::build(Screen::green, 40, 25);
  const auto blue = ChromaKeyCube::build(Screen::blue, 40, 25);
  // 48 × 48 × 48 cells times 4 floats is 442368.
  ASSERT_EQ(green.size(), 442368u);
  // dg and db are the green and blue values of cell (0, 3, 1).
  const float dg = 3 / 47.0f, db = 1 / 47.0f;
  struct Case {
    const char* what;
    const ChromaKeyCube::Table* table;
    int ri, gi, bi;
    Cell expected;
  } cases[] = {
      {"pure green keyed", &green, 0, 47, 0, {0, 0, 0, 0}},
      {"pure red kept", &green, 47, 0, 0, {1, 0, 0, 1}},
      {"grey kept", &green, 20, 20, 20, {20 / 47.0f, 20 / 47.0f, 20 / 47.0f, 1}},
      {"skin tone kept", &green, 44, 33, 26, {44 / 47.0f, 33 / 47.0f, 26 / 47.0f, 1}},
      // Too dark to key, but green spill still falls to m + 0.3 (g - m).
      {"dark green spill", &green, 0, 3, 1, {0, db + 0.3f * (dg - db), db, 1}},
      {"blue key: pure blue keyed", &blue, 0, 0, 47, {0, 0, 0, 0}},
      {"blue key: pure green kept", &blue, 0, 47, 0, {0, 1, 0, 1}},
  };
  for (const auto& c : cases) {
    const Cell got = cellOf(*c.table, c.ri, c.gi, c.bi);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-6) << c.what << " channel " << i;
  }
  // Spill on a kept yellow-green cell: green is pulled toward red, red and blue stay.
  const Cell yg = cellOf(green, 37, 42, 12);
  EXPECT_FLOAT_EQ(yg[3], 1);
  EXPECT_NEAR(yg[1], (37 + 0.3 * 5) / 47.0, 1e-6);
  EXPECT_NEAR(yg[0], 37 / 47.0, 1e-6);
}

TEST(ChromaKeyCube, SoftEdgeIsPartlyTransparent) {
  // A hue between the inner (34.8) and outer (45.3) limits of 40/25.
  const auto t = ChromaKeyCube::build(Screen::green, 40, 25);
  const Cell c = cellOf(t, 36, 47, 0);  // hue about 74 degrees: d = 46 -> kept
  EXPECT_FLOAT_EQ(c[3], 1);
  const Cell edge = cellOf(t, 30, 47, 0);  // hue about 82 degrees: d = 38
  EXPECT_GT(edge[3], 0.05f);
  EXPECT_LT(edge[3], 0.95f);
}

// Both settings truncate to the same key text, "Green|40|61", so they share one cached table. That
// table equals a fresh build from the first settings, 40.2. A direct build with 40.9 differs, so
// build uses the exact values, and the cache keeps whichever table was requested first.
TEST(ChromaKeyCube, SettingsWithTheSameIntegerPartsShareTheFirstTable) {
  const auto first = ChromaKeyCube::data(keyOn(Screen::green, 40.2, 61));
  const auto second = ChromaKeyCube::data(keyOn(Screen::green, 40.9, 61.5));
  ASSERT_TRUE(first);
  EXPECT_EQ(first, second);
  EXPECT_EQ(*first, ChromaKeyCube::build(Screen::green, 40.2, 61));
  EXPECT_NE(*first, ChromaKeyCube::build(Screen::green, 40.9, 61));
  EXPECT_NE(first, ChromaKeyCube::data(keyOn(Screen::blue, 40.2, 61)));
}

// Forty distinct tolerances, 1000 to 1039, fill the cache past its capacity. The checks treat 1024
// as the oldest entry still kept, so 1024 to 1039 remain.
TEST(ChromaKeyCube, CacheKeepsOnlyTheMostRecentTables) {
  constexpr int kKeys = 40;
  for (int i = 0; i < kKeys; ++i) ASSERT_TRUE(ChromaKeyCube::data(keyOn(Screen::blue, 1000 + i, 7)));
  EXPECT_EQ(ChromaKeyCube::cachedCount(), ChromaKeyCube::kCacheCapacity);

  const std::size_t builds = ChromaKeyCube::buildCount();
  ChromaKeyCube::data(keyOn(Screen::blue, 1000 + kKeys - 1, 7));  // newest: a hit
  ChromaKeyCube::data(keyOn(Screen::blue, 1000 + kKeys - 16, 7));  // oldest still kept: a hit
  EXPECT_EQ(ChromaKeyCube::buildCount(), builds);
  // 1000 was evicted, so this is a fresh build. The count stays at capacity because the least
  // recently used entry makes room.
  ChromaKeyCube::data(keyOn(Screen::blue, 1000, 7));  // evicted long ago: built again
  EXPECT_EQ(ChromaKeyCube::buildCount(), builds + 1);
  EXPECT_EQ(ChromaKeyCube::cachedCount(), ChromaKeyCube::kCacheCapacity);
}

// NaN gives no key text, so nothing is built and the filter is inactive. applyRow then leaves the
// pixel as it was.
TEST(ChromaKeyCube, NonFiniteSettingsNeitherBuildNorKey) {
  const std::size_t builds = ChromaKeyCube::buildCount();
  const auto bad = keyOn(Screen::green, std::numeric_limits<double>::quiet_NaN(), 25);
  EXPECT_FALSE(ChromaKeyCube::data(bad));
  EXPECT_EQ(ChromaKeyCube::buildCount(), builds);
  const ChromaKeyFilter filter(bad);
  EXPECT_FALSE(filter.isActive());
  std::vector<uint32_t> row{argb(255, 0, 255, 0)};
  filter.applyRow(row.data(), row.data(), 1);
  EXPECT_EQ(row[0], argb(255, 0, 255, 0));  // shown unkeyed
}

// Four threads ask for a key not cached before. Exactly one build must happen, and every thread
// must get the same table pointer.
TEST(ChromaKeyCube, ConcurrentFirstRequestsBuildOnce) {
  const auto params = keyOn(Screen::green, 77.5, 3);
  const std::size_t builds = ChromaKeyCube::buildCount();
  std::vector<ChromaKeyCube::TablePtr> got(4);
  std::vector<std::thread> threads;
  for (auto& slot : got) threads.emplace_back([&slot, &params] { slot = ChromaKeyCube::data(params); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ChromaKeyCube::buildCount(), builds + 1);
  for (const auto& t : got) EXPECT_EQ(t, got[0]);
}

// Random opaque colours pass through the filter. Each output channel must lie within the range of
// the eight surrounding cells, with one step of slack for 8-bit rounding.
TEST(ChromaKeyFilter, ResultsLieWithinTheSurroundingCells) {
  const ChromaKeyFilter filter(keyOn(Screen::green, 40, 25));
  ASSERT_TRUE(filter.isActive());
  const auto& t = *filter.table();
  std::mt19937 rng(3);
  for (int n = 0; n < 2000; ++n) {
    const uint32_t v = rng();
    const int r = (v >> 16) & 255, g = (v >> 8) & 255, b = v & 255;
    uint32_t in = argb(255, r, g, b), out = 0;
    filter.applyRow(&in, &out, 1);
    // x * 47 / 255 gives the lower cell index, capped at 46 so the corner above stays in the
    // table. For example, 255 gives 47, which is capped to 46, so cells 46 and 47 are used.
    const int r0 = std::min(r * 47 / 255, 46), g0 = std::min(g * 47 / 255, 46), b0 = std::min(b * 47 / 255, 46);
    for (int c = 0; c < 4; ++c) {
      float lo = 1, hi = 0;
      for (int corner = 0; corner < 8; ++corner) {
        const float x = cellOf(t, r0 + (corner & 1), g0 + ((corner >> 1) & 1), b0 + (corner >> 2))[c];
        lo = std::min(lo, x);
        hi = std::max(hi, x);
      }
      // Cell channels 0, 1, 2, 3 (R, G, B, A) sit at word shifts 16, 8, 0 and 24.
      const int got = ch(out, c == 3 ? 24 : 16 - 8 * c);
      ASSERT_GE(got, int(std::floor(lo * 255)) - 1) << r << "," << g << "," << b << " channel " << c;
      ASSERT_LE(got, int(std::ceil(hi * 255)) + 1) << r << "," << g << "," << b << " channel " << c;
    }
  }
}

// A keyed pixel comes out as 0, with alpha and colour both zero. The spill case gives 200 + 0.3 ×
// (230 − 200) = 209 green. 112,86,70 at alpha 128 is half of the skin tone 224,172,140, as a
// premultiplied pixel would store it.
TEST(ChromaKeyFilter, PixelsThroughTheTable) {
  const ChromaKeyFilter green(keyOn());
  const ChromaKeyFilter blue(keyOn(Screen::blue));
  struct Case {
    const char* what;
    const ChromaKeyFilter* filter;
    uint32_t in, expected;
  } cases[] = {
      {"green screen keyed", &green, argb(255, 0, 255, 0), 0},
      {"lit green screen keyed", &green, argb(255, 60, 190, 70), 0},
      {"skin tone untouched", &green, argb(255, 224, 172, 140), argb(255, 224, 172, 140)},
      {"black untouched", &green, argb(255, 0, 0, 0), argb(255, 0, 0, 0)},
      {"white untouched", &green, argb(255, 255, 255, 255), argb(255, 255, 255, 255)},
      {"spill pulled to red + 0.3 (g - r)", &green, argb(255, 200, 230, 60), argb(255, 200, 209, 60)},
      {"blue screen keyed", &blue, argb(255, 30, 60, 200), 0},
      {"green under blue key kept", &blue, argb(255, 0, 255, 0), argb(255, 0, 255, 0)},
      {"half-transparent skin keeps its alpha", &green, argb(128, 112, 86, 70), argb(128, 112, 86, 70)},
      {"half-transparent green keyed", &green, argb(128, 0, 128, 0), 0},
      {"transparent stays transparent", &green, 0, 0},
  };
  for (const auto& c : cases) {
    // out starts as 0xdeadbeef, so a pixel the filter never writes fails the check.
    uint32_t out = 0xdeadbeef;
    c.filter->applyRow(&c.in, &out, 1);
    // Each channel may differ by one step, for rounding.
    for (int shift : {24, 16, 8, 0})
      EXPECT_NEAR(ch(out, shift), ch(c.expected, shift), 1) << c.what << " shift " << shift;
  }
}

}  // namespace
}  // namespace ox
