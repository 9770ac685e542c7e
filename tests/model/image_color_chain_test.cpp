/*
 * Checks ColorChain against values worked out here from the sRGB transfer curve and the Rec. 709
 * luminance weights, feeding pixels through applyRow. Neutral settings must leave every level
 * unchanged. A disabled flag, or a non-finite or overflowing value, must make the chain inactive
 * and a pass-through. Further tests cover exposure, contrast and saturation results, the direction
 * of white balance, the Planckian locus and premultiplied alpha.
 */
#include "model/image/color_chain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "model_test_support.h"

namespace ox {
namespace {

// The sRGB transfer curve, written out here from its definition.
double toLinear(int v) {
  // Maps a byte to linear light: a straight line below 0.04045 and a 2.4 power above it, so 100
  // gives about 0.127.
  const double c = v / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
int toByte(double l) {
  // Clamping first lets expected values that leave 0..1 clip to 0 or 255, as the chain's output
  // must.
  l = std::clamp(l, 0.0, 1.0);
  const double c = l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
  return int(std::lround(c * 255));
}

using test::argb;
using test::ch;

ColorParams colorOn(double exposure, double contrast, double saturation, double temperature) {
  return ColorParams{true, exposure, contrast, saturation, temperature};
}

// Runs a fresh chain over a one-pixel row. Out starts at 0, so a pixel that is never written
// shows.
uint32_t run(const ColorParams& p, uint32_t px) {
  uint32_t out = 0;
  ColorChain(p).applyRow(&px, &out, 1);
  return out;
}

TEST(ColorChain, NeutralSettingsLeaveEveryLevelUnchanged) {
  const ColorChain chain(colorOn(0, 0, 0, 0));
  ASSERT_TRUE(chain.isActive());
  EXPECT_TRUE(chain.isIdentity());
  std::vector<uint32_t> row;
  // Four pixels per level, three single channels and one mix, so v = 37 also gives (37, 218, 3).
  // That makes 1024 pixels in all.
  for (uint32_t v = 0; v < 256; ++v) {
    row.push_back(argb(255, v, 0, 0));
    row.push_back(argb(255, 0, v, 0));
    row.push_back(argb(255, 0, 0, v));
    row.push_back(argb(255, v, 255 - v, (v * 7) & 255));
  }
  std::vector<uint32_t> out(row.size());
  chain.applyRow(row.data(), out.data(), int(row.size()));
  for (std::size_t i = 0; i < row.size(); ++i) ASSERT_EQ(out[i], row[i]) << std::hex << row[i];
}

TEST(ColorChain, OffOrNotFiniteIsInactive) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // First disabled with non-neutral values, then NaN or infinity in each of the four fields in
  // turn, then an exposure too large to raise 2 to.
  const ColorParams cases[] = {
      ColorParams{false, 1, 20, 30, 40}, colorOn(nan, 0, 0, 0), colorOn(0, inf, 0, 0),
      colorOn(0, 0, -inf, 0),            colorOn(0, 0, 0, nan), colorOn(1e6, 0, 0, 0),  // 2^EV overflows
  };
  for (const auto& p : cases) {
    const ColorChain chain(p);
    EXPECT_FALSE(chain.isActive()) << p.exposure << " " << p.contrast << " " << p.saturation << " " << p.temperature;
    const uint32_t px = argb(255, 10, 200, 30);
    uint32_t out = 0;
    chain.applyRow(&px, &out, 1);
    EXPECT_EQ(out, px);
  }
}

TEST(ColorChain, KnownValues) {
  const double grey200 = toLinear(200);
  // This is the luminance of (200, 50, 100) in linear light. Saturation -100 must give this grey,
  // and +100 must mirror each channel about it.
  const double lumaOf = 0.2126 * toLinear(200) + 0.7152 * toLinear(50) + 0.0722 * toLinear(100);
  struct Case {
    const char* what;
    ColorParams params;
    uint32_t in;
    int r, g, b;
  } cases[] = {
      {"exposure +1 doubles linear light", colorOn(1, 0, 0, 0), argb(255, 100, 100, 100), toByte(2 * toLinear(100)),
       toByte(2 * toLinear(100)), toByte(2 * toLinear(100))},
      {"exposure -2 quarters linear light", colorOn(-2, 0, 0, 0), argb(255, 200, 40, 0), toByte(grey200 / 4),
       toByte(toLinear(40) / 4), 0},
      {"saturation -100 gives the luminance grey", colorOn(0, 0, -100, 0), argb(255, 200, 50, 100), toByte(lumaOf),
       toByte(lumaOf), toByte(lumaOf)},
      {"contrast -50 halves the distance to 0.5", colorOn(0, -50, 0, 0), argb(255, 200, 200, 200),
       toByte((grey200 - 0.5) * 0.5 + 0.5), toByte((grey200 - 0.5) * 0.5 + 0.5), toByte((grey200 - 0.5) * 0.5 + 0.5)},
      {"contrast +50 clips", colorOn(0, 50, 0, 0), argb(255, 255, 0, 128), 255, 0,
       toByte((toLinear(128) - 0.5) * 1.5 + 0.5)},
      {"saturation +100 doubles the distance from grey", colorOn(0, 0, 100, 0), argb(255, 200, 50, 100),
       toByte(2 * grey200 - lumaOf), toByte(2 * toLinear(50) - lumaOf), toByte(2 * toLinear(100) - lumaOf)},
  };
  // Alpha must stay 255, and each colour may be off by one level. In the contrast +50 case, 255
  // and 0 become 1.25 and -0.25 before the clip.
  for (const auto& c : cases) {
    const uint32_t out = run(c.params, c.in);
    EXPECT_EQ(ch(out, 24), 255) << c.what;
    EXPECT_NEAR(ch(out, 16), c.r, 1) << c.what;
    EXPECT_NEAR(ch(out, 8), c.g, 1) << c.what;
    EXPECT_NEAR(ch(out, 0), c.b, 1) << c.what;
  }
}

// A positive temperature must raise red and lower blue by more than 3 levels, and a negative one
// must do the reverse.
TEST(ColorChain, TemperatureWarmsOrCoolsWhites) {
  const uint32_t grey = argb(255, 128, 128, 128);
  const uint32_t warm = run(colorOn(0, 0, 0, 50), grey);  // target 5500 K
  const uint32_t cool = run(colorOn(0, 0, 0, -100), grey);  // target 8500 K
  EXPECT_GT(ch(warm, 16), 128 + 3);
  EXPECT_LT(ch(warm, 0), 128 - 3);
  EXPECT_LT(ch(cool, 16), 128 - 3);
  EXPECT_GT(ch(cool, 0), 128 + 3);
  // The luminance of a grey barely moves with white balance.
  EXPECT_NEAR(ch(warm, 8), 128, 4);
  EXPECT_EQ(run(colorOn(0, 0, 0, 0), grey), grey);
}

TEST(ColorChain, ThePlanckianLocusPassesNearTheStandardWhites) {
  struct Case {
    double kelvin, x, y;
  } cases[] = {{6504, 0.3135, 0.3237}, {2856, 0.4476, 0.4074}, {5003, 0.3451, 0.3516}};
  for (const auto& c : cases) {
    // Index 0 is x and index 1 is y, each within 0.002 of the listed point.
    const auto xy = ColorChain::planckianXY(c.kelvin);
    EXPECT_NEAR(xy[0], c.x, 0.002) << c.kelvin;
    EXPECT_NEAR(xy[1], c.y, 0.002) << c.kelvin;
  }
}

TEST(ColorChain, PremultipliedPixelsKeepTheirAlpha) {
  // Half-transparent grey 200: saturation and temperature leave a grey's colour
  // nearly alone, exposure +1 brightens it before premultiplying again.
  const uint32_t out = run(colorOn(1, 0, 0, 0), argb(128, 100, 100, 100));
  EXPECT_EQ(ch(out, 24), 128);
  // Colour 100 at alpha 128 unpremultiplies to 199 (100 * 255 / 128 is 199.2). After doubling in
  // linear light it is premultiplied again with rounding.
  const int expected = (toByte(2 * toLinear(199)) * 128 + 127) / 255;
  EXPECT_NEAR(ch(out, 16), expected, 1);
  EXPECT_LE(ch(out, 16), 128);
  // An all-zero pixel must come back as 0.
  EXPECT_EQ(run(colorOn(1, 0, 0, 0), 0u), 0u);
}

}  // namespace
}  // namespace ox
