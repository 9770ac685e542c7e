#pragma once
// Records one take from one AJA input into one movie file. Subscribes to the
// input's shared capture session beside the live engine; frames are copied on
// the capture thread and written on the recorder's own encode queue, stamped
// by the card's time of each frame (host arrival for a card that gives none),
// which is on the host's monotonic clock and so places the microphone too.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/serial_queue.h"
#include "capture/audio/external_audio_sink.h"
#include "capture/system/frame_drop_counter.h"
#include "capture/system/movie_writer.h"
#include "recording/device_capture_api.h"
#include "recording/recorder_common.h"

namespace ox {

class HostClock;

// The frame period of an AJA video format name ("1080p25" 0.04 s, "1080i50"
// 0.04 s, "1080psf23.98" 1001/24000 s); none when the name gives no rate.
std::optional<double> ajaFramePeriod(const std::string& videoFormatName);

class AJAFileRecorder final : public ExternalAudioSink {
 public:
  // The file's path when it was completed, and the frames that take lost.
  using Completion = TakeCompletion;
  using PathCompletion = std::function<void(std::optional<std::string> path)>;

  AJAFileRecorder();
  AJAFileRecorder(AJACaptureApi api, MovieWriterFactory writers, const HostClock& clock);
  ~AJAFileRecorder() override;

  // Main thread. True when recording has begun (the file is set up by the first frame).
  bool start(int32_t deviceIndex, int32_t inputIndex, const std::string& outputPath, const RecordingChoice& choice,
             bool recordAudio, bool audioFromSDI);
  bool start(int32_t deviceIndex, int32_t inputIndex, const std::string& outputPath, VideoCodec codec,
             RecordingScale scale, bool recordAudio, bool audioFromSDI) {
    return start(deviceIndex, inputIndex, outputPath, RecordingChoice::from(codec, scale), recordAudio, audioFromSDI);
  }
  // Main thread. The completion runs on the main thread with the file's path
  // when the file was completed and the take's drop counts, read once its
  // last queued frame was handled; at once with none and no drops when
  // nothing is subscribed. Frames due before the stop that are still on
  // their way (a late host, the card's ring) are waited for a moment and
  // written: the take ends at the stop on the card's clock.
  void stop(Completion completion);
  void stop(PathCompletion completion);

  // Main thread, before the takes it concerns: told on the main thread when a
  // take's writer first fails, as it happens.
  void setFailureHandler(TakeFailureHandler handler) { failureHandler_ = std::move(handler); }

  // Main thread, before R, while the input's format is known: makes ready
  // what the next take of this input needs from its first frame (its frame
  // copies and the encoders of its recording format), off this thread.
  void prepare(int32_t deviceIndex, int32_t inputIndex, const RecordingChoice& choice);
  // Whether prepare() does anything: on with the program's own (FFmpeg)
  // writers, off with a test's unless it asks.
  void setPreparesAhead(bool on) { preparesAhead_ = on; }
  // The frame copies prepare() makes are ready for a take of `choice` from frames of this size (benches).
  bool framesReadyFor(const RecordingChoice& choice, int width, int height) {
    return frameBuffers_.freeCount(takeFrameShape(choice, width, height)) >= kRecorderReadyBuffers;
  }
  // The frame copies made so far, and of those on the frame thread (benches).
  PixelBufferPool::Made frameBuffersMade() { return frameBuffers_.made(); }

  void appendExternalAudio(const uint8_t* data, size_t byteCount, int frames, double hostTime) override;

  // Main thread: the counter of the current (or last) take, for the health
  // check while it runs. Each take counts on its own.
  FrameDropCounter& drops();
  int appendedFrameCount() const;
  bool isSubscribed() const { return captureHandle_ > 0; }

  struct Take;
  struct Subscription;

 private:
  static void frameCallback(const uint8_t* pixels, const AJAFrameInfo* info, void* context);
  void handleFrame(const std::shared_ptr<Take>& take, const uint8_t* data, const AJAFrameInfo& info);
  void encode(const std::shared_ptr<Take>& take, PixelBufferPtr frame, int width, int height, int bytesPerRow,
              double cardTime, std::vector<int32_t> audio, int audioChannels);
  bool setUpWriterInput(Take& take, int width, int height);
  void finish(const std::shared_ptr<Take>& take, Completion completion);

  const AJACaptureApi api_;
  const MovieWriterFactory writers_;
  const HostClock& clock_;

  // Main thread only.
  TakeFailureHandler failureHandler_;
  bool preparesAhead_ = false;
  int64_t captureHandle_ = 0;
  Subscription* contextPointer_ = nullptr;

  // Lock order: setupLock_, then the drop counter's lock.
  mutable std::mutex setupLock_;
  std::shared_ptr<Take> current_;  // the take new frames and microphone blocks belong to

  FrameDropCounter noTake_;  // what drops() gives before the first take
  // The one copy of each frame, device callback to writer.
  PixelBufferPool frameBuffers_{kRecorderFrameBuffers, kRecorderSpareBuffers, kRecorderReadyBuffers};
  SerialQueue encodeQueue_{"com.oxbrill.AJAFileRecorder.encode"};  // drained before the rest goes
  // Ends a stopped take's subscription once the frames due before its stop
  // came; drained first, as it queues the take's finishing work.
  SerialQueue closeQueue_{"oxbrill.rec.close"};
};

}  // namespace ox
