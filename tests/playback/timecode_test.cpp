/*
 * Checks the timecode helpers at 25 frames a second (01:02:03:04 is 90000 + 3000 + 75 + 4 = 93079
 * frames): turning counts into text and back, showing positions and lengths, placing markers, and
 * the rounding and divisor they rest on.
 */
#include "playback/timecode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ox {
namespace {

// Hours are not wrapped at 24 and grow past two digits (9000000 frames is 100 hours); a negative
// count shows as zero.
TEST(Timecode, FromFrames) {
  struct Case {
    std::int64_t frames;
    const char* text;
  } cases[] = {
      {0, "00:00:00:00"},      {1499, "00:00:59:24"},       {93079, "01:02:03:04"},
      {90000, "01:00:00:00"},  {2250000, "25:00:00:00"},    {9000000, "100:00:00:00"},
      {-1, "00:00:00:00"},     {24, "00:00:00:24"},         {25, "00:00:01:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(timecodeFromFrames(c.frames), c.text) << c.frames;
}

// Empty or non-numeric pieces between colons are dropped, and exactly four must remain; fields are
// not range-checked, so 90 minutes counts as 135000 frames.
TEST(Timecode, ToFrames) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> frames;
  } cases[] = {
      {"01:02:03:04", 93079},
      {"1:2:3:4", 93079},
      {"::01:02:03:04", 93079},
      {"01:02:03:04:", 93079},
      {"01::02:03:04", 93079},
      {"aa:00:00:00:01", 1},
      {"00:90:00:00", 135000},
      {"00:00:00:30", 30},
      {"25:00:00:00", 2250000},
      {"+00:00:01:00", 25},
      {"00:00:02:-5", 45},  // a signed field gives a signed contribution
      {"00:00:00", std::nullopt},
      {"00:00:00:00:00", std::nullopt},
      {"00: 01:00:00", std::nullopt},
      {"", std::nullopt},
      {"-:00:00:00:00", 0},  // a lone sign is dropped
      {"00:00:00:-1", std::nullopt},  // negative result
      {"-1:00:00:00", std::nullopt},
      {"99999999999999999999:00:00:00", std::nullopt},  // piece beyond 64 bits is dropped
      {"9223372036854775807:00:00:00", std::nullopt},   // total overflows
      {"102481911520608:37:12:07", 9223372036854775807LL},  // the largest count
      {"102481911520608:37:12:08", std::nullopt},
  };
  // Any space in the text, a negative total, or a total past the 64-bit maximum gives no count.
  for (const auto& c : cases) EXPECT_EQ(frameCountFromTimecode(c.text), c.frames) << c.text;
}

TEST(Timecode, RoundTripsThroughText) {
  for (std::int64_t f : {0LL, 1LL, 24LL, 1499LL, 93079LL, 2249999LL, 9000000LL, 123456789LL}) {
    EXPECT_EQ(frameCountFromTimecode(timecodeFromFrames(f)), f);
  }
}

// The frame is cut down, not rounded: 0.999 of 10 s is 249.75 frames, shown as frame 249. Minutes
// do not roll into hours, and NaN, negative progress or zero duration show zero.
TEST(Timecode, PositionText) {
  struct Case {
    double progress, duration;
    const char* text;
  } cases[] = {
      {0.5, 10, "00:00:05:00"},  {0.999, 10, "00:00:09:24"}, {1.0, 3600, "00:60:00:00"},
      {0, 10, "00:00:00:00"},    {-0.5, 10, "00:00:00:00"},  {NAN, 10, "00:00:00:00"},
      {0.25, 0, "00:00:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(positionText(c.progress, c.duration), c.text) << c.progress;
}

// 60 frames is 2 whole seconds and 10 frames left over; the frames always take two digits.
TEST(Timecode, LengthText) {
  EXPECT_EQ(lengthText(60), "2s 10f");
  EXPECT_EQ(lengthText(0), "0s 00f");
  EXPECT_EQ(lengthText(24), "0s 24f");
  EXPECT_EQ(lengthText(2500), "100s 00f");
}

// The fraction is capped at 1. A missing or unreadable timecode, or a duration of zero or less,
// gives none.
TEST(Timecode, MarkerFraction) {
  struct Case {
    std::optional<std::string> tc;
    double duration;
    std::optional<double> fraction;
  } cases[] = {
      {"00:00:05:00", 10, 0.5},
      {"00:00:20:00", 10, 1.0},  // beyond the end
      {"00:00:00:00", 10, 0.0},
      {"00:00:05:00", 0, std::nullopt},
      {"00:00:05:00", -3, std::nullopt},
      {std::nullopt, 10, std::nullopt},
      {"garbage", 10, std::nullopt},
      {"00:00:00:-5", 10, std::nullopt},  // negative counts do not read
  };
  for (const auto& c : cases) EXPECT_EQ(markerFraction(c.tc, c.duration), c.fraction) << c.tc.value_or("nil");
}

// Rounding saturates at the 64-bit maximum; the divisor is the duration in frames (10 s gives
// 250), never below 1.
TEST(Timecode, RoundingAndDivisor) {
  EXPECT_EQ(roundHalfAway(2.5), 3);
  EXPECT_EQ(roundHalfAway(-2.5), -3);
  EXPECT_EQ(roundHalfAway(2.4999), 2);
  EXPECT_EQ(roundHalfAway(NAN), 0);
  EXPECT_EQ(roundHalfAway(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(frameDivisor(10), 250);
  EXPECT_EQ(frameDivisor(0), 1);
  EXPECT_EQ(frameDivisor(0.01), 1);
  EXPECT_EQ(frameDivisor(NAN), 1);
  EXPECT_EQ(frameDivisor(INFINITY), 1);
}

}  // namespace
}  // namespace ox
