#include "capture/system/frame_drop_counter.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ox {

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
    if (framePeriod_ && gap > 1.5 * *framePeriod_) {
      const long n = std::lround(gap / *framePeriod_);
      missed_ += static_cast<int>(std::max(n - 1, 0L));
    }
  }
  lastArrival_ = t;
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

std::optional<double> FrameDropCounter::framePeriod() const {
  std::lock_guard g(lock_);
  return framePeriod_;
}

}  // namespace ox
