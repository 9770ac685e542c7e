#pragma once
// Peak level of the left and right channel of one audio source, decaying by a
// factor of 10 per second. Written from a capture thread, read on the main thread.
#include <cstdint>
#include <mutex>

namespace ox {

class HostClock;

class AudioLevelMeter {
 public:
  struct Levels {
    float left = 0;
    float right = 0;
  };
  struct Reading {
    Levels peaks;
    double lastUpdate = 0;
  };

  AudioLevelMeter();
  explicit AudioLevelMeter(const HostClock& clock);

  // Interleaved signed 32-bit samples.
  void update(const int32_t* samples, int byteCount, int channelCount);
  // Interleaved signed 16-bit stereo.
  void updateStereo16(const int16_t* samples, int frames);

  Reading read() const;
  // The levels to show: the peaks while fresh (under 0.5 s old), else silence.
  Levels levelsNow() const;

 private:
  void apply(float left, float right);

  const HostClock& clock_;
  mutable std::mutex lock_;
  Levels peaks_;
  double lastUpdate_ = 0;
};

}  // namespace ox
