#pragma once
// The audio input of one take's movie writer: always 48 kHz 16-bit stereo.
// The first block accepted fixes the track's start; every later block follows
// the samples already placed, so the track is continuous by sample count.
// Used on one recorder's encode queue only (no lock of its own).
#include <cstdint>
#include <memory>
#include <optional>

#include "capture/system/movie_writer.h"

namespace ox {

class AudioTrackWriter {
 public:
  // Adds the audio input to `writer`; null when the writer refuses it.
  static std::unique_ptr<AudioTrackWriter> make(MovieWriter& writer);

  // Interleaved signed 32-bit samples (SDI embedded audio), any channel count.
  void append(const int32_t* samples, int byteCount, int channelCount, MediaTime videoTime);
  // Interleaved signed 16-bit stereo.
  void appendStereo16(const int16_t* samples, int byteCount, int frames, MediaTime time);
  void markFinished() { writer_.markAudioFinished(); }

  std::optional<MediaTime> startTime() const { return startTime_; }
  int64_t samplesWritten() const { return samplesWritten_; }
  int droppedPackets() const { return droppedPackets_; }

 private:
  explicit AudioTrackWriter(MovieWriter& writer) : writer_(writer) {}
  MediaTime placeBlock(int frames, MediaTime time);

  MovieWriter& writer_;
  std::optional<MediaTime> startTime_;
  int64_t samplesWritten_ = 0;
  int droppedPackets_ = 0;
};

}  // namespace ox
