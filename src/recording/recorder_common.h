#pragma once
// Pieces the AJA and Blackmagic file recorders share.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/host_clock.h"
#include "base/serial_queue.h"
#include "capture/system/ffmpeg_movie_writer.h"
#include "capture/system/frame_conversion.h"
#include "capture/system/frame_drop_counter.h"
#include "capture/system/movie_writer.h"

namespace ox {

class AudioTrackWriter;

// Opens a take's writer at `path` (never over an existing file), in movie
// fragments. Prints "<tag> AVAssetWriter init failed: ..." and gives none on
// failure; prints one line when the codec needs the QuickTime layout under an
// .mp4 name (MPEG-4 cannot carry ProRes), so the take is still written.
std::unique_ptr<MovieWriter> openTakeWriter(const char* tag, const MovieWriterFactory& writers,
                                            const std::string& path, MovieVideoCodecType codec);

// Frame copies on their way from a device callback to the encode queue,
// made ahead and reused instead of allocated (and page-faulted) for every
// frame. A fresh frame's memory takes milliseconds to fault in (far longer
// on a busy virtual machine), which a device's frame thread cannot spend:
// the pool makes new buffers on its own thread, `spares` ahead of the one
// taken (`ready` ahead over a take's first frames, which wait for cold
// encoders), up to `capacity`, which holds every frame a take can have in
// flight. What a take made stays for its later frames however few are in
// flight meanwhile (let go, a burst or a slow encoder would have them made
// again, on the frame thread); trim() and prepare() let it go between takes.
// So a take fed faster than its encoders makes at most `capacity` buffers.
class PixelBufferPool {
 public:
  // `ready`: the free buffers prepare() makes (at least `spares`).
  explicit PixelBufferPool(int capacity, int spares = 0, int ready = 0)
      : capacity_(capacity), spares_(spares), ready_(std::max(ready, spares)) {}
  // A buffer of that shape (what a take's encoder takes of a device frame,
  // takeFrameShape) that no one else holds: a free one, or one whose memory
  // already holds the shape; made here only when the pool's thread has none
  // ready (a shape it was not told of, or frames ahead of it), kept while
  // fewer than `capacity` are. Thread-safe.
  PixelBufferPtr take(FrameShape shape);
  // Frees the buffers no one holds but `keep` of them (between takes).
  void trim(int keep = 0);
  // Has the pool's own thread make `ready` buffers of that shape free,
  // one after another (a take's start, once it has subscribed): fresh memory
  // takes a few tens of milliseconds a frame to fault in on this kind of
  // machine, which neither the main thread between R and the subscription
  // nor the device's frame thread can spend. Free buffers beyond those go
  // (between takes: what the last one's writer held at its stop).
  void prepare(FrameShape shape);
  // Buffers kept, and those of that shape no one holds (tests).
  int size();
  int freeCount(FrameShape shape);
  // Buffers made so far: in all, and of those on a taking thread.
  struct Made {
    int64_t all = 0;
    int64_t byTaker = 0;
  };
  Made made();

  // Takes after prepare() (or the pool's first) over which `ready` buffers are kept ahead, then `spares`.
  static constexpr uint64_t kReadyTakes = 50;

 private:
  // On the pool's thread; `prepares`: prepares_ when it was asked for.
  void makeSpare(FrameShape shape, uint64_t prepares);
  // Under mutex_: the free buffers to keep ahead of the taker.
  int sparesLocked() const;
  // Under mutex_: one more is made off the frame thread while fewer than
  // `want` of this shape are `free` and the pool has room.
  void queueSpareIfShort(FrameShape shape, int free, int want);
  // Under mutex_: the kept buffers of this shape no one holds.
  int freeLocked(FrameShape shape) const;
  // Under mutex_: whether one more of this shape can be kept (below the
  // capacity, or in place of a free one of another shape).
  bool roomLocked(FrameShape shape) const;
  // Under mutex_: keeps `buffer` where roomLocked() allows; false when it can't.
  bool keepLocked(PixelBufferPtr buffer);

  std::mutex mutex_;
  std::vector<PixelBufferPtr> buffers_;
  uint64_t takes_ = 0;
  uint64_t preparedAt_ = 0;  // takes_ at the last prepare()
  uint64_t prepares_ = 0;
  bool spareQueued_ = false;
  Made made_;
  const int capacity_;
  const int spares_;
  const int ready_;
  SerialQueue spareQueue_{"oxbrill.rec.buffers"};  // last: its tasks run before the rest goes
};

// A recorder's frame copies: every frame the writer holds before it refuses
// more (twice its bound while a take's encoders get ready), the one being
// copied and the one on its way to the writer.
inline constexpr int kRecorderFrameBuffers = 2 * kDefaultMaxPendingVideoFrames + 2;
// And those a DeckLink take holds while a restarted stream is placed: its
// hold at the fastest rate a device delivers (60 frames a second).
inline constexpr int kRecorderHeldFrameBuffers = static_cast<int>(FrameDropCounter::kHold * 60);
// Made ahead of the frame thread once a take runs (after its first 50
// frames): a frame that keeps up is back in the pool within a frame period
// or two, and the pool's thread makes a buffer in a few milliseconds.
inline constexpr int kRecorderSpareBuffers = 2;
// Ready before a take starts, and ahead of its first 50 frames, so they
// don't fault in new memory on the frame thread (a fresh 1080p copy took it
// 100-250 ms here, and the frames behind it came late): the pool's thread
// makes the next one as each is taken, while the take's encoders get ready.
// Three, not more: they stay in memory all the time the program waits for R.
inline constexpr int kRecorderReadyBuffers = 3;
// Kept warm from one take to the next (19 MB at 1080p): all the next take's
// first frames need, so its start makes none.
inline constexpr int kRecorderKeptBuffers = kRecorderReadyBuffers;

// The frame size of a video format named as the cards name it ("1080p25",
// "720p59.94", "1080psf23.98", "625i50"), from its line count; none when
// the name gives no line count of a known size.
std::optional<std::pair<int, int>> videoFormatFrameSize(const std::string& name);
// The same for a device's fixed-size format field, terminated or not.
template <std::size_t N>
std::optional<std::pair<int, int>> videoFormatFrameSize(const char (&field)[N]) {
  return videoFormatFrameSize(std::string(field, strnlen(field, N)));
}

// What a take of `choice` makes of each width x height device frame.
FrameShape takeFrameShape(const RecordingChoice& choice, int width, int height);

// What a take of `choice` from width x height frames needs from its first
// frame, made ready off the caller's thread: the frame copies (`frames`,
// faulted in on the pool's thread) and the encoders of its format
// (prepareVideoEncoders).
void prepareTakeMemory(PixelBufferPool& frames, const RecordingChoice& choice, int width, int height);

// Runs `end` (which stops the device and finishes the take) on `waiter` once
// the frames due before a take's stop, now on `clock`, have come, or clearly
// never will (the wait is judged on `clock` too), so the caller never waits:
// stopping a device waits for its callback thread. `owner` keeps `drops`
// alive until then.
template <class End>
void endAfterDueFrames(std::shared_ptr<void> owner, FrameDropCounter& drops, const HostClock& clock,
                       SerialQueue& waiter, End end) {
  const double now = clock.now();
  if (drops.noteStop(now)) {
    waiter.async([owner = std::move(owner), end = std::move(end)]() mutable { end(); });
    return;
  }
  waiter.async([owner = std::move(owner), &drops, &clock, until = now + drops.stopWaitSeconds(),
                end = std::move(end)]() mutable {
    drops.waitForStop(clock, until);
    end();
  });
}

// Microphone sound a take holds until its time zero is placed on the host's
// clock (the microphone stamps its blocks there): interleaved 16-bit
// stereo blocks, each with the host time its first sample was heard.
class HeldMicAudio {
 public:
  // At most this much sound is held (a take's time zero is placed within a
  // few frames, or at its stop).
  static constexpr double kMaxSeconds = 5.0;

  void hold(std::vector<int16_t> samples, int frames, double hostTime);
  // Appends what is held, in order, to `track`, whose time zero was heard
  // at `zeroHost`: sound heard before it is cut, so each sample keeps the
  // instant it shares with the picture.
  void release(AudioTrackWriter& track, double zeroHost);
  bool empty() const { return blocks_.empty(); }

 private:
  struct Block {
    std::vector<int16_t> samples;
    int frames = 0;
    double hostTime = 0;
  };
  std::vector<Block> blocks_;
  int heldFrames_ = 0;
};

// Prints the frames a finished take missed from its input, and how many of
// them fell before its first frame and after its last (its file does not
// span those) and in breaks of the device's stream; and when an edge of the
// take was placed by a stream seen for less than kEdgeStreamSeen seconds.
void printMissedFrames(const char* tag, const FrameDropCounter& drops);
inline constexpr double kEdgeStreamSeen = 2.0;
// The frames a device handed over that the counter found none of the take's, and why.
void printStrayFrames(const char* tag, const FrameDropCounter& drops);

// Prints how long after the take's start its first frame came, as `drops` was told.
void printFirstFrameDelay(const char* tag, const FrameDropCounter& drops);

// A device frame (A,R,G,B, `width` x `height`) converted once, into a copy
// from `pool` shaped for a take of `choice` (takeFrameShape), by the take's
// own converter on the frame's thread; none when the frame cannot make that
// shape (too small for it, rows short of its pixels).
PixelBufferPtr convertDeviceFrame(PixelBufferPool& pool, ArgbConverter& converter, const RecordingChoice& choice,
                                  const uint8_t* src, int srcBytesPerRow, int width, int height);

// What a take lost: its frames, and the seconds of its sound the writer never
// took (AudioTrackWriter: what found the writer and the wait before it full).
// Made from a take's frame counts alone for a take without sound.
struct TakeLosses : FrameDropCounter::Counts {
  TakeLosses() = default;
  TakeLosses(const FrameDropCounter::Counts& frames) : FrameDropCounter::Counts(frames) {}  // NOLINT: implicit
  double soundSeconds = 0;
};

// What a recorder's stop reports on the main thread: the file's path when
// it was completed, or when its writer failed (a full drive) after frames
// reached it; what that take lost; the writer's failure, if any; the
// file's length in seconds, as its writer read it back, where it could.
using TakeCompletion = std::function<void(std::optional<std::string> path, TakeLosses losses,
                                          MovieWriterFailure failure, std::optional<double> seconds)>;

// The take's end for its sound track: what waits goes to the writer, the
// input is marked finished, and the track's line is printed; gives the
// seconds of sound the writer never took.
double finishAudioTrack(const char* tag, AudioTrackWriter& track);

// Makes `writer` print its first failure at once and report it to
// `handler` (when set) on the main thread with the take's `path`.
void reportWriterFailure(const char* tag, MovieWriter& writer, const std::string& path, TakeFailureHandler handler);

// A frame the take's writer would not take: lost to the drive once the
// drive failed under it, else dropped by the encoder.
void countRefusedFrame(const MovieWriter& writer, FrameDropCounter& drops);

// The take's file to report: a completed one, or a failed one that holds frames.
std::optional<std::string> reportedTakeFile(MovieWriter::Status status, const std::string& path);

// The end of a take's finishing work, on the writer's thread: the completed
// line, the take's writer objects released, the completion posted to the
// main thread with the file (reportedTakeFile), the take's drops, the writer's
// failure and the file's length. Frames the writer took (`appendedFrames`)
// that a failed drive kept from the file count as lost to the drive.
void finishCompleted(const char* tag, std::unique_ptr<MovieWriter>& writer, std::unique_ptr<AudioTrackWriter>& audioTrack,
                     const std::string& path, TakeLosses drops, int appendedFrames, TakeCompletion completion);

}  // namespace ox
