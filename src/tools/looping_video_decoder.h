#pragma once
// A muted video that loops for ever, decoded on its own thread a few frames
// ahead of the time its readers ask for. Readers on any thread ask for the
// frame at a time since the loop started and get the newest frame at or
// before it; the decoder wakes only when asked, so an overlay nobody draws
// costs nothing. Opened through the program's one movie-file opener (local
// files, allowed containers only).
#include "base/ffmpeg_handles.h"

#include <QImage>
#include <QSize>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

namespace ox {

class LoopingVideoDecoder {
 public:
  // Frames larger than this are scaled down on decode (placement uses the
  // natural size, so only sharpness changes).
  static constexpr int kMaxFrameSide = 1920;

  // Null when the file does not open, has no video stream or its first
  // frame does not decode. The first frame is decoded here, on the caller.
  static std::unique_ptr<LoopingVideoDecoder> open(const std::filesystem::path& file);
  ~LoopingVideoDecoder();
  LoopingVideoDecoder(const LoopingVideoDecoder&) = delete;
  LoopingVideoDecoder& operator=(const LoopingVideoDecoder&) = delete;

  // Displayed size: pixel aspect applied, turned upright.
  QSize naturalSize() const { return naturalSize_; }
  // Clockwise quarter turns applied to the stored pictures.
  int quarterTurns() const { return quarterTurns_; }

  // The newest decoded frame at or before `elapsed` seconds of looping
  // (elapsed counts on across loops). Before the decoder has caught up it
  // is the newest frame it has; a negative time gives the first frame.
  // Thread-safe; never null after a successful open.
  QImage frameAt(double elapsed);

  // For tests: the loop length once one whole pass was decoded, else 0.
  double measuredLoopLength() const;
  // For tests: frames the codec has given out so far.
  std::uint64_t decodedFrames() const { return decodedFrames_.load(std::memory_order_relaxed); }

 private:
  struct Codec;
  struct Frame {
    double time = 0;  // seconds since the loop started, over all passes
    QImage image;
  };
  LoopingVideoDecoder() = default;
  void run();
  // Decodes the next frame of the file that still shows at `lateBy` (the
  // ones over before it are passed over unconverted), rewinding at its end.
  // False when the file stopped yielding frames altogether.
  bool decodeNext(Frame& out, double lateBy);
  // Starts a pass at `passStart` (loop time) from the keyframe at or before
  // `offset` seconds into the file.
  bool seek(double passStart, double offset);

  std::unique_ptr<Codec> codec_;  // decoder thread only, after open()
  SwsPtr scaler_;                 // decoder thread only
  QSize naturalSize_;
  int quarterTurns_ = 0;
  QSize frameSize_;  // stored (not turned) output size
  double declaredLength_ = 0;  // from the file, 0 when unknown
  double passBase_ = 0;        // decoder thread: start time of the current pass
  double passEnd_ = 0;         // decoder thread: end of the newest frame of this pass
  bool passHadFrames_ = false;
  std::atomic<std::uint64_t> decodedFrames_{0};

  // Reader state; lock order: mutex_ only.
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Frame> ahead_;  // decoded, not yet due
  Frame current_;
  QImage first_;
  double wanted_ = 0;  // newest time a reader asked for
  double loopLength_ = 0;
  bool stop_ = false;
  bool exhausted_ = false;
  std::thread thread_;
};

}  // namespace ox
