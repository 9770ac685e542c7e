#pragma once
// Records one take from one DeckLink device into one movie file, like the AJA
// recorder but stamped by the device's stream time (repaired so stamps always
// increase), with microphone audio placed by the host time of the take's time
// zero, its stream time on the host's clock as the device's StreamClock places it.
// A stream that starts over within the take goes on where its drop counter
// places it (FrameDropCounter::noteFrame): at its host time, so its break is a
// gap in the picture, in the input's own sound (silence) and in the count alike.
// Its first frames wait on their way to the writer until that placement
// stands, and then go to the writer as it takes them.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/serial_queue.h"
#include "capture/audio/external_audio_sink.h"
#include "capture/system/frame_drop_counter.h"
#include "capture/system/held_frames.h"
#include "capture/system/movie_writer.h"
#include "recording/device_capture_api.h"
#include "recording/recorder_common.h"

namespace ox {

class HostClock;
class AudioTrackWriter;

class BlackmagicFileRecorder final : public ExternalAudioSink {
 public:
  // The file's path when it was completed, and the frames that take lost.
  using Completion = TakeCompletion;
  using PathCompletion = std::function<void(std::optional<std::string> path)>;

  struct Timing {
    int64_t streamTime = 0;
    int64_t duration = 0;
    int64_t scale = 0;
    // Where the take's drop counter moved the frame past the restarts of the
    // device's stream, in `scale` ticks: the take's time is streamTime + takeOffset.
    int64_t takeOffset = 0;
    // The take's stream the frame is of, and whether its placement stood when it came.
    int takeStream = 0;
    bool placed = true;
  };

  BlackmagicFileRecorder();
  BlackmagicFileRecorder(BlackmagicCaptureApi api, MovieWriterFactory writers, const HostClock& clock);
  ~BlackmagicFileRecorder() override;

  bool start(int32_t deviceIndex, const std::string& outputPath, const RecordingChoice& choice, bool recordAudio,
             bool audioFromSDI);
  bool start(int32_t deviceIndex, const std::string& outputPath, VideoCodec codec, RecordingScale scale,
             bool recordAudio, bool audioFromSDI) {
    return start(deviceIndex, outputPath, RecordingChoice::from(codec, scale), recordAudio, audioFromSDI);
  }
  // Main thread; the completion runs on the main thread (at once with none
  // when nothing is subscribed) with the take's drop counts.
  void stop(Completion completion);
  void stop(PathCompletion completion);
  // Main thread, before the takes it concerns: told on the main thread when a
  // take's writer first fails, as it happens.
  void setFailureHandler(TakeFailureHandler handler) { failureHandler_ = std::move(handler); }

  // As AJAFileRecorder::prepare, for a DeckLink device.
  void prepare(int32_t deviceIndex, const RecordingChoice& choice);
  void setPreparesAhead(bool on) { preparesAhead_ = on; }

  void appendExternalAudio(const uint8_t* data, size_t byteCount, int frames, double hostTime) override;

  // Runs `done` on the encode queue once what was handed over before it has
  // been through it (a test stepping a take on a fake clock lets each step through).
  void afterQueuedFrames(std::function<void()> done) { encodeQueue_.async(std::move(done)); }

  // Main thread: the counter of the current (or last) take.
  FrameDropCounter& drops();
  int appendedFrameCount() const;
  bool isSubscribed() const { return captureHandle_ > 0; }

  // Everything one take's queued work touches; guarded by setupLock_.
  struct Take {
    Take();
    ~Take();
    std::string outputPath;
    std::unique_ptr<MovieWriter> writer;
    bool videoInput = false;
    std::unique_ptr<AudioTrackWriter> audioTrack;
    bool pendingAudio = false;
    bool pendingAudioFromSDI = true;
    RecordingChoice choice;
    std::optional<int64_t> firstStreamTime;  // of the first frame stamped, in the take's time
    std::optional<double> zeroDevice;    // the file's time zero on the stream clock, in seconds
    std::optional<double> zeroHost;      // the same instant on the host's clock
    HeldMicAudio heldMic;                // microphone sound until zeroHost is known
    int64_t streamTimeOffset = 0;
    MediaTime lastPresentationTime;
    std::optional<std::pair<int, int64_t>> lastStamped;  // the take's stream and take time of the last frame stamped
    int appendedFrameCount = 0;
    int receivedFrameCount = 0;
    int skippedNotReadyCount = 0;
    std::optional<double> firstFrameAt;
    std::optional<double> firstAppendAt;
    int writerWidth = 0;
    int writerHeight = 0;
    bool loggedSizeMismatch = false;
    bool finished = false;
    // Frames of a stream whose placement does not stand yet, those behind
    // them, and those the writer has not taken yet, in order.
    struct HeldFrame {
      PixelBufferPtr frame;
      int width = 0, height = 0;
      Timing timing;
      std::vector<int32_t> audio;
      int audioChannels = 0;
    };
    HeldFrames<HeldFrame> held;
    std::atomic<bool> started{false};  // its start is noted: frames from here on are judged
    FrameDropCounter drops;  // this take's losses; locks itself
    ArgbConverter converter;  // the frame thread's alone
  };
  struct Subscription;

  // The take's time of a frame to a stamp that is always after the take's
  // previous one: a repeated or backward time (of one stream) moves the rest
  // of the take later by a frame.
  static std::optional<MediaTime> presentationTime(Take& take, const Timing& timing);

 private:
  static void frameCallback(const uint8_t* pixels, const BlackmagicFrameInfo* info, void* context);
  void handleFrame(const std::shared_ptr<Take>& take, const uint8_t* data, const BlackmagicFrameInfo& info);
  void encode(const std::shared_ptr<Take>& take, PixelBufferPtr frame, int width, int height,
              Timing timing, std::vector<int32_t> audio, int audioChannels);
  void finish(const std::shared_ptr<Take>& take, Completion completion);
  // Under setupLock_: writes one frame at its take time (`taken`: the
  // writer takes it whether ready or not); none: only its sound, its
  // picture refused earlier.
  void writeFrameLocked(Take& t, PixelBufferPtr frame, int width, int height, Timing timing,
                        std::vector<int32_t> audio, int audioChannels, bool taken);
  // Under setupLock_: writes the held frames whose stream's placement now
  // stands, in order, as far as the writer takes them (`evenIfFull`: all,
  // at the take's end).
  void releaseHeldLocked(Take& t, bool evenIfFull);
  // Under setupLock_: places the held microphone sound once the take's time zero is on the host's clock.
  static void placeMicLocked(Take& take);
  // Under setupLock_: the input's own sound is brought by its frames, so frame
  // times without one (a stall, a break in the stream) leave silence up to
  // the frame due at `at` seconds of the file.
  static void padInputSoundLocked(Take& take, double at);

  const BlackmagicCaptureApi api_;
  const MovieWriterFactory writers_;
  const HostClock& clock_;

  TakeFailureHandler failureHandler_;  // main thread
  bool preparesAhead_ = false;      // main thread
  int64_t captureHandle_ = 0;  // main thread
  Subscription* contextPointer_ = nullptr;

  // Lock order: setupLock_, then the drop counter's lock.
  mutable std::mutex setupLock_;
  std::shared_ptr<Take> current_;

  FrameDropCounter noTake_;  // what drops() gives before the first take
  // The one copy of each frame, device callback to writer.
  PixelBufferPool frameBuffers_{kRecorderFrameBuffers + kRecorderHeldFrameBuffers, kRecorderSpareBuffers,
                               kRecorderReadyBuffers};
  SerialQueue encodeQueue_{"com.oxbrill.BlackmagicFileRecorder.encode"};
  // Ends a stopped take's subscription once the frames due before its stop
  // came; drained first, as it queues the take's finishing work.
  SerialQueue closeQueue_{"oxbrill.rec.close"};
};

}  // namespace ox
