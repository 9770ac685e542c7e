#include "capture/system/frame_drop_counter.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ox {

namespace {

// Frame times a gap between two frames held without a frame. A gap of an
// exact half is rounded up, also when the period learned from two frame
// times comes out a hair long.
int missedIn(double gap, double period) {
  if (gap <= 1.5 * period) return 0;
  return static_cast<int>(std::max(std::lround(gap / period * (1 + 1e-9)) - 1, 0L));
}

}  // namespace

void FrameDropCounter::noteArrival(double t) {
  std::lock_guard g(lock_);
  if (lastArrival_) {
    const double gap = t - *lastArrival_;
    if (gap > kMinGap) {
      if (nominalPeriod_) {
        framePeriod_ = nominalPeriod_;
      } else {
        // The lower median of recent gaps: one early frame cannot shrink the
        // period for the rest of the take, and a stall cannot stretch it.
        recentGaps_.push_back(gap);
        if (recentGaps_.size() > kGapWindow) recentGaps_.pop_front();
        std::vector<double> sorted(recentGaps_.begin(), recentGaps_.end());
        std::sort(sorted.begin(), sorted.end());
        framePeriod_ = sorted[(sorted.size() - 1) / 2];
      }
    } else if (!framePeriod_) {
      lastArrival_ = t;
      return;
    }
    if (framePeriod_) missed_ += missedIn(gap, *framePeriod_);
  }
  lastArrival_ = t;
  countStartGapLocked();
}

void FrameDropCounter::noteFirstFrameDelay(double seconds) {
  std::lock_guard g(lock_);
  if (!std::isfinite(seconds)) return;
  firstFrameDelay_ = seconds;
  startGap_ = seconds;
  countStartGapLocked();
}

void FrameDropCounter::countStartGapLocked() {
  const std::optional<double> period = nominalPeriod_ ? nominalPeriod_ : framePeriod_;
  if (!startGap_ || !period) return;
  missed_ += missedIn(*startGap_, *period);
  startGap_.reset();
}

void FrameDropCounter::reset() {
  std::lock_guard g(lock_);
  dropped_ = 0;
  missed_ = 0;
  lostToDrive_ = 0;
  lastArrival_.reset();
  framePeriod_.reset();
  nominalPeriod_.reset();
  recentGaps_.clear();
  startGap_.reset();
  firstFrameDelay_.reset();
}

void FrameDropCounter::setNominalFramePeriod(double seconds) {
  std::lock_guard g(lock_);
  if (seconds > kMinGap && std::isfinite(seconds)) nominalPeriod_ = seconds;
}

void FrameDropCounter::addDropped(int n) {
  std::lock_guard g(lock_);
  dropped_ += n;
}

void FrameDropCounter::addLostToDrive(int n) {
  std::lock_guard g(lock_);
  lostToDrive_ += n;
}

FrameDropCounter::Counts FrameDropCounter::counts() const {
  std::lock_guard g(lock_);
  return {dropped_, missed_, lostToDrive_};
}

std::optional<double> FrameDropCounter::firstFrameDelay() const {
  std::lock_guard g(lock_);
  return firstFrameDelay_;
}

std::optional<double> FrameDropCounter::framePeriod() const {
  std::lock_guard g(lock_);
  return framePeriod_;
}

}  // namespace ox
