/*
 * Tests AudioLevelMeter: peak scaling of 32-bit and 16-bit samples, channel selection, decay
 * applied only when an update arrives, and levels that read as silence once stale.
 */
#include "capture/audio/audio_level_meter.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "base/host_clock.h"

namespace ox {
namespace {

TEST(AudioLevelMeter, PeaksOf32BitSamples) {
  const struct {
    const char* name;
    std::vector<int32_t> samples;
    int channels;
    float left, right;
  } cases[] = {
      {"full-scale negative is exactly one", {INT_MIN, 0}, 2, 1.0f, 0.0f},
      {"mono feeds both sides", {1 << 30, -(1 << 29)}, 1, 0.5f, 0.5f},
      {"eight channels use the first two", {0, 1 << 30, INT_MAX, INT_MAX, 0, 0, 0, 0}, 8, 0.0f, 0.5f},
      {"no whole frame gives silence", {INT_MAX}, 2, 0.0f, 0.0f},
  };
  for (const auto& c : cases) {
    FakeClock clock(100);
    AudioLevelMeter meter(clock);
    // The byte count is samples × 4; a single sample with two channels is no whole frame, so it
    // reads as silence.
    meter.update(c.samples.data(), static_cast<int>(c.samples.size() * 4), c.channels);
    const auto r = meter.read();
    EXPECT_NEAR(r.peaks.left, c.left, 1e-6) << c.name;
    EXPECT_NEAR(r.peaks.right, c.right, 1e-6) << c.name;
  }
}

TEST(AudioLevelMeter, DecaysTenfoldPerSecondAtTheNextUpdate) {
  FakeClock clock(100);
  AudioLevelMeter meter(clock);
  const int16_t loud[] = {-32768, 32767};
  meter.updateStereo16(loud, 1);
  EXPECT_FLOAT_EQ(meter.read().peaks.left, 1.0f);
  clock.advance(0.1);
  EXPECT_FLOAT_EQ(meter.read().peaks.left, 1.0f);  // decay is applied only by an update
  const int16_t silence[] = {0, 0};
  meter.updateStereo16(silence, 1);
  // The decay is tenfold per second, so after 0.1 s the peak of 1.0 becomes 10^-0.1 ≈ 0.794.
  EXPECT_NEAR(meter.read().peaks.left, std::pow(10.0, -0.1), 1e-5);
}

TEST(AudioLevelMeter, StaleLevelsReadAsSilence) {
  FakeClock clock(100);
  AudioLevelMeter meter(clock);
  const int16_t half[] = {16384, 16384};
  meter.updateStereo16(half, 1);
  // 16384 is half scale; the level stays after 0.49 s and reads 0 after 0.51 s.
  clock.advance(0.49);
  EXPECT_GT(meter.levelsNow().left, 0.4f);
  clock.advance(0.02);
  EXPECT_EQ(meter.levelsNow().left, 0.0f);
  // With zero channels the call updates nothing, so the stale level remains silence.
  meter.update(nullptr, 0, 0);  // no channels: no update
  EXPECT_EQ(meter.levelsNow().right, 0.0f);
}

}  // namespace
}  // namespace ox
