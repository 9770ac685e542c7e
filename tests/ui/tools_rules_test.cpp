// The tool bar's number texts and value rules.
#include "ui/tools/tool_bar_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ox::toolbar {
namespace {

// wholeNumberText drops the fraction toward zero (12.7→12, -3.9→-3, -0.5→0), shows NaN as 0, and
// clamps infinities and huge values to the ends of the signed 64-bit range.
TEST(ToolsRules, ReadoutsShowTheWholePartAndSurviveAnyStoredNumber) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    const char* unit;
    const char* text;
  } cases[] = {
      {12.7, "%", "12%"},
      {-3.9, "", "-3"},
      {45, "°", "45°"},
      {99.6, "%", "99%"},
      {-0.5, "", "0"},
      {std::nan(""), "%", "0%"},
      {inf, "", "9223372036854775807"},
      {-inf, "", "-9223372036854775808"},
      {1e300, "", "9223372036854775807"},
      {9223372036854775807.0, "", "9223372036854775807"},  // 2^63 after rounding to a double
  };
  for (const Case& c : cases)
    EXPECT_EQ(wholeNumberText(c.value, QString::fromUtf8(c.unit)).toStdString(), c.text) << c.value;
  // Signed texts always carry a sign; -0.6 truncates to zero and shows as +0.
  EXPECT_EQ(signedWholeText(-0.6), "+0");
  EXPECT_EQ(signedWholeText(12), "+12");
  EXPECT_EQ(signedWholeText(-50), "-50");
  EXPECT_EQ(signedTenthsText(0), "+0.0");
  EXPECT_EQ(signedTenthsText(-1.5), "-1.5");
}

TEST(ToolsRules, SliderWritesRoundHalvesAwayFromZero) {
  // Halves round away from zero (2.5→3, -2.5→-3, 399.5→400), and -0.4 rounds to 0.
  const std::pair<double, double> cases[] = {{2.5, 3}, {-2.5, -3}, {2.49, 2}, {-0.4, 0}, {399.5, 400}};
  for (auto [in, out] : cases) EXPECT_EQ(roundedSliderValue(in), out) << in;
}

TEST(ToolsRules, RotateButtonsWrapIntoTheHalfTurnRange) {
  struct Case {
    double from, by, to;
  } cases[] = {{180, 90, -90}, {90, 90, 180}, {-180, -90, 90}, {170, 90, -100}, {720, 90, 90}, {-90, -90, -180}};
  for (const Case& c : cases) {
    LayerTransform t;
    t.rotation = c.from;
    EXPECT_EQ(rotated(t, c.by).rotation, c.to) << c.from << " by " << c.by;
  }
}

// nudged adds the step and clamps both offsets to ±100, even the axis that did not move: x 150
// nudged in y becomes 100.
TEST(ToolsRules, NudgesClampBothOffsets) {
  struct Case {
    double x0, y0, dx, dy, x1, y1;
  } cases[] = {
      {100, 0, 1, 0, 100, 0},
      {-99.5, 0, -1, 0, -100, 0},
      {0, 100.7, 0, 1, 0, 100},
      {150, 0, 0, -1, 100, -1},  // a nudge up also brings a stored x into range
      {-150, 3, 1, 0, -100, 3},
  };
  for (const Case& c : cases) {
    LayerTransform t;
    t.offsetX = c.x0;
    t.offsetY = c.y0;
    const LayerTransform n = nudged(t, c.dx, c.dy);
    EXPECT_EQ(n.offsetX, c.x1) << c.x0;
    EXPECT_EQ(n.offsetY, c.y1) << c.y0;
  }
}

TEST(ToolsRules, LockAspectOffCarriesTheScaleOver) {
  LayerTransform t;
  t.aspectLocked = false;
  t.scaleX = 150;
  t.scaleY = 80;
  const LayerTransform locked = withAspectLock(t, true);
  EXPECT_EQ(locked.scaleY, 80) << "turning the lock on keeps the stored height";
  // Turning the lock off copies scaleX into scaleY, so 150 by 80 becomes 150 by 150.
  const LayerTransform unlocked = withAspectLock(locked, false);
  EXPECT_EQ(unlocked.scaleX, 150);
  EXPECT_EQ(unlocked.scaleY, 150);
  EXPECT_FALSE(unlocked.aspectLocked);
  LayerTransform onlyUnlocked;
  onlyUnlocked.aspectLocked = false;
  // An unlocked aspect alone makes a placement non-default, so the default has the lock on.
  EXPECT_FALSE(isDefaultPlacement(onlyUnlocked));
  EXPECT_TRUE(isDefaultPlacement(LayerTransform{}));
}

TEST(ToolsRules, SpeedTexts) {
  SpeedSettings percent;
  percent.percent = 50;
  // 50% of 25 fps is 12.5 fps; 50 fps over 25 is 200%; 24 over 29.97 is about 80%.
  EXPECT_EQ(speedEquivalenceText(percent, 25), "= 12.5 fps");
  SpeedSettings fps;
  fps.unit = SpeedUnit::fps;
  fps.fps = 50;
  EXPECT_EQ(speedEquivalenceText(fps, 25), "= 200% of 25 fps");
  fps.fps = 24;
  EXPECT_EQ(speedEquivalenceText(fps, double(29.97f)), "= 80% of 29.97 fps");
  EXPECT_EQ(presetTitle(25, "%"), "25%");
  EXPECT_EQ(presetTitle(12, ""), "12");

  // The note names the shorter input with one decimal (12.43→12.4, 5.06→5.1); a missing duration
  // gives no note.
  EXPECT_EQ(playSyncNoteText(12.43, 20, "Input 1", "Input 2").value_or(""), "Shorter: Input 1 — 12.4 s");
  EXPECT_EQ(playSyncNoteText(7, 7, "A", "B").value_or(""), "Shorter: A — 7.0 s") << "a tie names input 1";
  EXPECT_EQ(playSyncNoteText(20, 5.06, "A", "B").value_or(""), "Shorter: B — 5.1 s");
  EXPECT_FALSE(playSyncNoteText(std::nullopt, 5, "A", "B"));
}

TEST(ToolsRules, SpeedFieldClampsTypedNumbersAndRefusesText) {
  struct Case {
    const char* text;
    double lo, hi;
    std::optional<double> value;
  } cases[] = {
      {"1000", 5, 400, 400}, {"0", 5, 400, 5},     {"87.25", 5, 400, 87.25}, {"0", 1, 120, 1},
      {"500", 1, 120, 120},  {"abc", 5, 400, {}}, {"", 5, 400, {}},         {"nan", 5, 400, {}},
  };
  // Numbers are clamped to [lo, hi]; empty text, words and "nan" give no value.
  for (const Case& c : cases) EXPECT_EQ(speedFieldValue(c.text, c.lo, c.hi), c.value) << c.text;
  EXPECT_EQ(speedFieldText(87.25), "87.25");
  EXPECT_EQ(speedFieldText(100), "100");
  // The widened float 29.97 prints as 29.97, not with its long tail.
  EXPECT_EQ(speedFieldText(29.969999313354492), "29.97");
}

TEST(ToolsRules, SpeedResetGoesBackToPercent) {
  SpeedSettings s;
  s.isEnabled = true;
  s.unit = SpeedUnit::fps;
  s.fps = 30;
  s.percent = 40;
  // Reset keeps isEnabled, returns to the percent unit, and sets 100% and 25 fps.
  const SpeedSettings r = speedReset(s);
  EXPECT_TRUE(r.isEnabled);
  EXPECT_EQ(r.unit, SpeedUnit::percent);
  EXPECT_EQ(r.percent, 100);
  EXPECT_EQ(r.fps, 25);
}

}  // namespace
}  // namespace ox::toolbar
