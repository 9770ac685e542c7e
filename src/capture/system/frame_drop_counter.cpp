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
    if (framePeriod_) {
      const double period = *framePeriod_;
      if (open_) {
        ++open_->frames;
        ++open_->seen;
        open_->least = std::min(open_->least, t - open_->anchor - open_->frames * period);
      } else {
        // From the last frame's slot, not its arrival: a frame that came a
        // little late itself would hide the frame time after it.
        const double slot = recent_.empty() ? *lastArrival_ : lastSlotLocked(period);
        if (missedIn(t - slot, period) > 0) open_ = Reckoning{slot, 1, t - slot - period, 1};
      }
    }
  }
  lastArrival_ = t;
  ++slot_;
  recent_.push_back({t, slot_});
  if (recent_.size() > kSettleFrames) recent_.pop_front();
  if (open_ && open_->seen >= kSettleFrames) settleLocked(t);
  countStartGapLocked();
}

double FrameDropCounter::lastSlotLocked(double period) const {
  double slot = recent_.back().first;
  for (const auto& [t, n] : recent_) slot = std::min(slot, t + static_cast<double>(slot_ - n) * period);
  return slot;
}

int FrameDropCounter::openMissedLocked() const {
  if (!open_ || !framePeriod_) return 0;
  return missedIn(open_->least + *framePeriod_, *framePeriod_);
}

void FrameDropCounter::settleLocked(double t) {
  const double period = *framePeriod_;
  const int lost = openMissedLocked();
  missed_ += lost;
  // The frames since the gap stand that many slots later.
  slot_ += lost;
  for (auto& f : recent_) f.second += lost;
  // Past the frame times now counted, is this frame still behind? Then a
  // second gap may have come meanwhile; the frames after it tell.
  const double anchor = open_->anchor + lost * period;
  const double behind = t - anchor - open_->frames * period;
  if (behind > 0.5 * period) {
    open_ = Reckoning{anchor, open_->frames, behind, 1};
  } else {
    open_.reset();
  }
}

void FrameDropCounter::noteFirstFrameDelay(double seconds) {
  std::lock_guard g(lock_);
  if (!std::isfinite(seconds)) return;
  firstFrameDelay_ = seconds;
  startGap_ = seconds;
  countStartGapLocked();
}

int FrameDropCounter::startMissedLocked() const {
  const std::optional<double> period = nominalPeriod_ ? nominalPeriod_ : framePeriod_;
  if (!startGap_ || !period) return 0;
  // The first frame's own lateness on its way is no frame time lost: the
  // frames after it say when it was due.
  double late = 0;
  if (!recent_.empty() && recent_.front().second == 1) {
    double due = recent_.front().first;
    for (const auto& [t, n] : recent_) due = std::min(due, t - static_cast<double>(n - 1) * *period);
    late = recent_.front().first - due;
  }
  return missedIn(*startGap_ - late, *period);
}

void FrameDropCounter::countStartGapLocked() {
  // Settled once the first frames have all come; until then counts() shows it as it stands.
  if (!startGap_ || slot_ < kSettleFrames) return;
  missed_ += startMissedLocked();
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
  open_.reset();
  recent_.clear();
  slot_ = 0;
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
  return {dropped_, missed_ + openMissedLocked() + startMissedLocked(), lostToDrive_};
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
