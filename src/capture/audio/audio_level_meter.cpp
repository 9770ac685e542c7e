/*
 * Reduces each buffer to one left and one right peak and merges them into the decaying peaks under
 * a lock. This lets the capture thread write while the main thread reads.
 */
#include "capture/audio/audio_level_meter.h"

#include <algorithm>
#include <cmath>

#include "base/host_clock.h"

namespace ox {

AudioLevelMeter::AudioLevelMeter() : clock_(systemClock()) {}
AudioLevelMeter::AudioLevelMeter(const HostClock& clock) : clock_(clock) {}

namespace {
// Widens to 64 bits before negating, so INT32_MIN gives 2147483648 instead of overflowing.
uint32_t magnitude32(int32_t v) {
  return v < 0 ? static_cast<uint32_t>(-(static_cast<int64_t>(v))) : static_cast<uint32_t>(v);
}
}  // namespace

void AudioLevelMeter::update(const int32_t* samples, int byteCount, int channelCount) {
  if (channelCount <= 0) return;
  // Null samples give zero frames, so apply(0, 0) still runs and the peaks decay. A mono buffer
  // feeds both sides.
  const int frames = samples ? byteCount / (channelCount * 4) : 0;
  uint32_t l = 0;
  uint32_t r = 0;
  for (int i = 0; i < frames; ++i) {
    const int32_t* f = samples + static_cast<size_t>(i) * channelCount;
    l = std::max(l, magnitude32(f[0]));
    r = std::max(r, magnitude32(channelCount > 1 ? f[1] : f[0]));
  }
  const float scale = 1.0f / 2147483648.0f;
  apply(static_cast<float>(l) * scale, static_cast<float>(r) * scale);
}

void AudioLevelMeter::updateStereo16(const int16_t* samples, int frames) {
  int l = 0;
  int r = 0;
  for (int i = 0; samples && i < frames; ++i) {
    l = std::max(l, std::abs(static_cast<int>(samples[2 * i])));
    r = std::max(r, std::abs(static_cast<int>(samples[2 * i + 1])));
  }
  apply(static_cast<float>(l) / 32767.0f, static_cast<float>(r) / 32767.0f);
}

void AudioLevelMeter::apply(float left, float right) {
  std::lock_guard g(lock_);
  const double now = clock_.now();
  // Decays by 10 to the power of minus the elapsed seconds. After 0.1 s a peak of 0.5 falls to
  // about 0.40, unless the new peak is higher. The result is capped at 1.
  const auto factor = static_cast<float>(std::pow(10.0, -(now - lastUpdate_)));
  peaks_.left = std::min(std::max(peaks_.left * factor, left), 1.0f);
  peaks_.right = std::min(std::max(peaks_.right * factor, right), 1.0f);
  lastUpdate_ = now;
}

AudioLevelMeter::Reading AudioLevelMeter::read() const {
  std::lock_guard g(lock_);
  return {peaks_, lastUpdate_};
}

AudioLevelMeter::Levels AudioLevelMeter::levelsNow() const {
  const double now = clock_.now();
  std::lock_guard g(lock_);
  return now - lastUpdate_ < 0.5 ? peaks_ : Levels{};
}

}  // namespace ox
