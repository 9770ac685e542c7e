#pragma once
// The audio input of one take's movie writer: always 48 kHz 16-bit stereo.
// The first block accepted fixes the track's start; every later block follows
// the samples already placed, so the track is continuous by sample count.
// Sound the writer cannot take yet (its queue is full: a busy encoder, a
// stalled drive) waits here in order, as its pictures wait in the writer, and
// goes to the writer as soon as it takes more; only what finds this queue
// full too is lost, and counted. Used on one recorder's encode queue only
// (no lock of its own).
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "capture/system/movie_writer.h"

namespace ox {

class AudioTrackWriter {
 public:
  // Sound that waits for the writer at most: longer than any picture waits
  // in it (its bound, 74 frames, is about 3 s at 23.98), so sound is never
  // lost while its pictures are still taken; under a megabyte.
  static constexpr double kMaxWaitingSeconds = 5.0;

  // Adds the audio input to `writer`; null when the writer refuses it.
  static std::unique_ptr<AudioTrackWriter> make(MovieWriter& writer);

  // Interleaved signed 32-bit samples (SDI embedded audio), any channel count.
  void append(const int32_t* samples, int byteCount, int channelCount, MediaTime videoTime);
  // Interleaved signed 16-bit stereo.
  void appendStereo16(const int16_t* samples, int byteCount, int frames, MediaTime time);
  // The take's end: what still waits goes to the writer (which takes what it
  // is given while it writes, its queue full or not), then the input is
  // marked finished.
  void markFinished();

  std::optional<MediaTime> startTime() const { return startTime_; }
  int64_t samplesWritten() const { return samplesWritten_; }
  // Blocks, and their sample frames, the writer never took.
  int droppedPackets() const { return droppedPackets_; }
  int64_t samplesLost() const { return samplesLost_; }
  double secondsLost() const { return double(samplesLost_) / 48000.0; }
  // Sample frames waiting for the writer now.
  int64_t samplesWaiting() const { return waitingFrames_; }

 private:
  struct Block {
    std::vector<int16_t> samples;
    int frames = 0;
    MediaTime at;
  };
  explicit AudioTrackWriter(MovieWriter& writer) : writer_(writer) {}
  MediaTime placeBlock(int frames, MediaTime time);
  // A placed block, after whatever waits: to the writer when it takes more,
  // else to the queue while it has room, else lost.
  void handOver(Block block);
  // Hands the waiting blocks over in order while the writer takes them
  // (`evenIfFull`: whatever its queue holds, at the take's end).
  void handOverWaiting(bool evenIfFull);
  void give(Block& block);
  void lose(const Block& block);

  MovieWriter& writer_;
  std::optional<MediaTime> startTime_;
  int64_t samplesWritten_ = 0;
  int droppedPackets_ = 0;
  int64_t samplesLost_ = 0;
  std::deque<Block> waiting_;
  int64_t waitingFrames_ = 0;
};

}  // namespace ox
