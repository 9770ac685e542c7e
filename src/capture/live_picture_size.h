#pragma once
// The size the screen shows a live input at, handed from the main thread to
// the thread that converts the input's frames, and the reduction that size
// allows. Shared by the AJA, DeckLink and system camera engines.
#include <QSize>

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

namespace ox {

// How much a source frame is reduced (1, 2, 4 or 8 on each side) to be shown
// at `shown`: the most that still leaves it at least that large.
int livePictureReduction(QSize source, QSize shown);

// Full-size pictures a live input has in flight at once (the latest-frame
// box's, the one the screen shows, the one on its way there, one spare).
inline constexpr int kWarmFullSizePictures = 4;

// Makes `count` picture blocks of `size` ready in the pictures' pool, their
// pages faulted in, on a thread of their own; `then` runs there afterwards.
// They come on top of the blocks of that size already spare, which another
// input's warming may have made for its own pictures.
// The future is ready once both are done.
std::shared_future<void> warmFullSizePictures(QSize size, int count, std::function<void()> then = {});

// The largest size, in device pixels, the screen shows an input at while
// nothing else needs its pictures whole. Empty: full size.
class ScreenPictureSize {
 public:
  // Main thread. A size that makes the input's pictures whole where they were
  // reduced (a take starts) takes effect once blocks for the whole pictures
  // are ready: until then the frame thread goes on reducing, rather than
  // fault in 8 MB of fresh memory per 1080p picture while a take begins.
  void store(QSize pixels);
  // The size last stored.
  QSize load() const { return unpack(state_->requested.load(std::memory_order_relaxed)); }
  // The frame thread: the size to make pictures at now.
  QSize forFrames() const { return unpack(state_->packed.load(std::memory_order_relaxed)); }
  // The frame thread: the size of the input's frames, for the warming above.
  void noteSource(QSize source) { state_->source.store(pack(source), std::memory_order_relaxed); }
  // Tests: the warming the last store started, if any.
  std::shared_future<void> warming() const;

 private:
  static uint64_t pack(QSize s) {
    return s.isEmpty() ? 0 : uint64_t(uint32_t(s.width())) << 32 | uint32_t(s.height());
  }
  static QSize unpack(uint64_t v) { return v ? QSize(int(v >> 32), int(v & 0xFFFFFFFFu)) : QSize(); }

  // Shared with a warming still running, which may outlive its owner.
  struct State {
    std::atomic<uint64_t> requested{0};  // width << 32 | height; 0: full size
    std::atomic<uint64_t> packed{0};     // likewise, in effect for the frame thread
    std::atomic<uint64_t> source{0};
    std::mutex mutex;  // the main thread's stores and a warming's late one
    uint64_t generation = 0;  // under mutex: a warming stores only if no store came since
    std::shared_future<void> warming;  // under mutex
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace ox
