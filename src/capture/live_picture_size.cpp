#include "capture/live_picture_size.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ox {

namespace {
// Frames closer than this to the last one made for the screen are not made:
// the screen would show one of the two at most. Three quarters of a screen
// picture's time, so a frame rate at the screen's keeps all its frames
// however its frames' times jitter.
constexpr double kScreenPictureGap = 0.75 / kScreenPicturesPerSecond;
}  // namespace

QSize livePictureSize(QSize source, QSize shown) {
  if (source.isEmpty() || shown.isEmpty()) return source;
  const double scale = std::min(double(shown.width()) / source.width(), double(shown.height()) / source.height());
  if (!(scale < 1)) return source;
  return QSize(std::clamp(int(std::lround(source.width() * scale)), 1, source.width()),
               std::clamp(int(std::lround(source.height() * scale)), 1, source.height()));
}

void ScreenReaders::show(const void* reader, QSize shown) {
  std::lock_guard lock(mutex_);
  if (shown.isEmpty())
    readers_.erase(reader);
  else
    readers_[reader] = shown;
  QSize largest;
  for (const auto& [r, size] : readers_) largest = largest.expandedTo(size);
  largest_.store(pack(largest), std::memory_order_relaxed);
}

void ScreenReaders::hide(const void* reader) { show(reader, QSize()); }

std::optional<QSize> ScreenReaders::forFrame(QSize source, double time) {
  const QSize wanted = shown();
  if (wanted.isEmpty() || source.isEmpty()) return std::nullopt;
  const double last = lastMade_.load(std::memory_order_relaxed);
  // A frame time behind the last one's is a stream started over: made.
  if (std::isfinite(time) && std::isfinite(last) && time >= last && time - last < kScreenPictureGap)
    return std::nullopt;
  lastMade_.store(std::isfinite(time) ? time : std::numeric_limits<double>::quiet_NaN(), std::memory_order_relaxed);
  return livePictureSize(source, wanted);
}

}  // namespace ox
