#pragma once
// The pictures the screen takes of a live input. Each panel that shows the
// input says how large it shows it; the thread that converts the input's
// frames makes the screen's picture at that size in the pass that converts
// the frame, and only for frames the screen will show. Shared by the AJA,
// DeckLink and system camera engines.
#include <QSize>

#include <atomic>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <optional>

namespace ox {

// The screen takes a live input's newest picture this many times a second.
inline constexpr int kScreenPicturesPerSecond = 25;

// The size a frame of `source` is made at for a panel that fits it into
// `shown` device pixels: as large as fits with the frame's aspect kept,
// never larger than the frame; the frame's own size for an empty `shown`.
QSize livePictureSize(QSize source, QSize shown);

// The panels that show one input, and the pictures made for them.
class ScreenReaders {
 public:
  // Main thread. `reader` (a panel) shows the input fitted into `shown`
  // device pixels; an empty size (a panel without area) shows nothing.
  void show(const void* reader, QSize shown);
  void hide(const void* reader);
  // The largest size shown; empty while no panel shows the input.
  QSize shown() const { return unpack(largest_.load(std::memory_order_relaxed)); }

  // The frame thread: the size to make a frame of `source` at for the
  // screen, the frame arriving at `time` seconds on the device's clock. None
  // while no panel shows the input, or when the screen cannot take both this
  // frame and the last one made (they came within most of a screen picture's
  // time): the screen shows at most one of them.
  std::optional<QSize> forFrame(QSize source, double time);

 private:
  static uint64_t pack(QSize s) {
    return s.isEmpty() ? 0 : uint64_t(uint32_t(s.width())) << 32 | uint32_t(s.height());
  }
  static QSize unpack(uint64_t v) { return v ? QSize(int(v >> 32), int(v & 0xFFFFFFFFu)) : QSize(); }

  std::mutex mutex_;
  std::map<const void*, QSize> readers_;  // under mutex_
  std::atomic<uint64_t> largest_{0};
  // The time of the last frame made for the screen; NaN before the first.
  std::atomic<double> lastMade_{std::numeric_limits<double>::quiet_NaN()};
};

}  // namespace ox
