#pragma once
// The size the screen shows a live input at, handed from the main thread to
// the thread that converts the input's frames, and the reduction that size
// allows. Shared by the AJA, DeckLink and system camera engines.
#include <QSize>

#include <atomic>
#include <cstdint>

namespace ox {

// How much a source frame is reduced (1, 2, 4 or 8 on each side) to be shown
// at `shown`: the most that still leaves it at least that large.
int livePictureReduction(QSize source, QSize shown);

// The largest size, in device pixels, the screen shows an input at while
// nothing else needs its pictures whole. Empty: full size.
class ScreenPictureSize {
 public:
  void store(QSize pixels) {
    packed_.store(pixels.isEmpty() ? 0 : uint64_t(uint32_t(pixels.width())) << 32 | uint32_t(pixels.height()),
                  std::memory_order_relaxed);
  }
  QSize load() const {
    const uint64_t v = packed_.load(std::memory_order_relaxed);
    return v ? QSize(int(v >> 32), int(v & 0xFFFFFFFFu)) : QSize();
  }

 private:
  std::atomic<uint64_t> packed_{0};  // width << 32 | height; 0: full size
};

}  // namespace ox
