#include "capture/system/frame_drop_counter.h"

#include "base/host_clock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace ox {

namespace {

// Times this close are one: a stepped test clock puts a frame exactly at the stop.
constexpr double kSame = 1e-6;
// Host seconds per device second the line may take: beyond it, two clocks
// that far apart are no clocks of one take.
constexpr double kMinSlope = 0.9, kMaxSlope = 1.1;
// Gaps of at most this many periods are counted with the format's period
// before the device's own is learned: a device a few percent off its rate
// cannot move them by half a period.
constexpr int kNominalSlots = 12;
// How far the learned period may stray from the format's.
constexpr double kNominalSpread = 0.05;

// Whole numbers n >= 1 with n < x.
int countBelow(double x) {
  if (!(x > 1)) return 0;
  const double c = std::ceil(x) - 1;
  return c > 1e6 ? 1000000 : static_cast<int>(c);
}

}  // namespace

FrameDropCounter::Line FrameDropCounter::onTimeLine(const std::vector<Arrival>& frames, bool ownClock) {
  // No frame comes before its time: the least late frame (host less device
  // time) draws the line, the two clocks running alike.
  const Arrival* least = nullptr;
  for (const Arrival& f : frames)
    if (!least || f.host - f.device < least->host - least->device) least = &f;
  const Line alike = least ? Line{least->device, least->host, 1} : Line{};
  if (!ownClock) return alike;
  // A device clock of its own may run a little fast or slow against the
  // host's: the line is then an edge of the frames' lower hull, the one that
  // frames on time lie on (most of them, then the least late on the whole).
  std::vector<Arrival> hull;
  for (const Arrival& f : frames) {
    if (!hull.empty() && f.device <= hull.back().device) continue;
    while (hull.size() >= 2) {
      const Arrival& o = hull[hull.size() - 2];
      const Arrival& a = hull.back();
      if ((a.device - o.device) * (f.host - o.host) - (a.host - o.host) * (f.device - o.device) > 0) break;
      hull.pop_back();
    }
    hull.push_back(f);
  }
  std::optional<Line> best;
  int bestCount = 0;
  double bestLate = 0;
  for (size_t i = 0; i + 1 < hull.size(); ++i) {
    const Line line{hull[i].device, hull[i].host,
                    (hull[i + 1].host - hull[i].host) / (hull[i + 1].device - hull[i].device)};
    if (line.slope < kMinSlope || line.slope > kMaxSlope) continue;
    int count = 0;
    double late = 0;
    for (const Arrival& f : frames) {
      const double d = f.host - line.at(f.device);
      if (d < kSame) ++count;
      late += d;
    }
    if (!best || count > bestCount || (count == bestCount && late < bestLate)) {
      best = line;
      bestCount = count;
      bestLate = late;
    }
  }
  return best.value_or(alike);
}

void FrameDropCounter::reset() {
  std::lock_guard g(lock_);
  dropped_ = 0;
  missed_ = 0;
  edges_ = {};
  lostToDrive_ = 0;
  received_ = 0;
  nominal_.reset();
  shortest_ = 0.004;
  ownClock_ = false;
  period_.reset();
  singleSum_ = 0;
  singles_ = 0;
  startAt_.reset();
  firstArrival_.reset();
  evidence_.reset();
  firstFrames_.clear();
  recent_.clear();
  pendingGaps_.clear();
  startSettled_ = false;
  startLine_ = {};
  stopAt_.reset();
  stopLine_ = {};
  everyFrameTimeSeen_ = false;
  pastStop_.reset();
  closed_ = false;
}

void FrameDropCounter::setNominalFramePeriod(double seconds) {
  std::lock_guard g(lock_);
  if (!(seconds > shortest_) || !std::isfinite(seconds)) return;
  nominal_ = seconds;
  if (singles_ == 0) period_ = seconds;
}

void FrameDropCounter::setShortestFramePeriod(double seconds) {
  std::lock_guard g(lock_);
  if (seconds > 0 && std::isfinite(seconds)) shortest_ = seconds;
}

void FrameDropCounter::setOwnClock(bool own) {
  std::lock_guard g(lock_);
  ownClock_ = own;
}

void FrameDropCounter::noteStart(double hostTime) {
  std::lock_guard g(lock_);
  startAt_ = hostTime;
}

bool FrameDropCounter::noteFrame(double deviceTime, double hostArrival) {
  std::lock_guard g(lock_);
  const bool taken = noteLocked(deviceTime, hostArrival, true);
  received_ += taken ? 1 : 0;
  return taken;
}

void FrameDropCounter::noteEmptyFrame(double deviceTime, double hostArrival) {
  std::lock_guard g(lock_);
  noteLocked(deviceTime, hostArrival, false);
}

bool FrameDropCounter::noteLocked(double d, double a, bool picture) {
  if (closed_ || !std::isfinite(d) || !std::isfinite(a)) return false;
  if (stopAt_) {
    if (!evidence_) return false;  // nothing came before the stop: the take holds nothing
    if (stopLine_.at(d) >= *stopAt_ - kSame) {
      // Due after the stop: every frame time before it has been through.
      if (!pastStop_) pastStop_ = d;
      everyFrameTimeSeen_ = true;
      stopSeen_.notify_all();
      return false;
    }
  }
  if (evidence_ && d <= evidence_->device) return true;  // a repeated time: no frame time of its own
  if (evidence_) {
    const double gap = d - evidence_->device;
    learnLocked(gap);
    // While a device without a stated rate is still being learned, any gap may turn out to hold several.
    if (slotsIn(gap) >= 2 || (!nominal_ && singles_ < kLearnFrames)) {
      pendingGaps_.push_back({evidence_->device, d});
      countPendingLocked(false);
    }
  }
  if (!picture) ++missed_;
  if (picture && !firstArrival_) firstArrival_ = a;
  evidence_ = Arrival{d, a};
  if (firstFrames_.size() < kEdgeFrames) {
    firstFrames_.push_back(*evidence_);
    if (firstFrames_.size() == kEdgeFrames) settleStartLocked();
  }
  recent_.push_back(*evidence_);
  if (recent_.size() > kEdgeFrames) recent_.pop_front();
  if (stopAt_ && period_ && stopLine_.at(d + *period_) >= *stopAt_ - kSame) {
    everyFrameTimeSeen_ = true;
    stopSeen_.notify_all();
  }
  return true;
}

void FrameDropCounter::learnLocked(double gap) {
  // A burst, or frames closer than the device can make: no period from it.
  if (gap < shortest_) return;
  if (!period_) {
    period_ = gap;
    return;
  }
  const double r = gap / *period_;
  if (!nominal_ && r < 0.75) {
    // Without a format's period, the shortest gap is the best guess so far:
    // the longer ones before it held more than one period.
    period_ = gap;
    singleSum_ = 0;
    singles_ = 0;
    return;
  }
  if (r < 0.5 || r >= 1.5) return;
  singleSum_ += gap;
  ++singles_;
  double learned = singleSum_ / singles_;
  if (nominal_) learned = std::clamp(learned, *nominal_ * (1 - kNominalSpread), *nominal_ * (1 + kNominalSpread));
  period_ = learned;
  if (singles_ == kLearnFrames) countPendingLocked(false);
}

int FrameDropCounter::slotsIn(double gap) const {
  if (!period_) return 1;
  return static_cast<int>(std::max(1L, std::lround(gap / *period_)));
}

int FrameDropCounter::missedInGapLocked(double from, double to) const {
  const int n = slotsIn(to - from);
  if (n < 2) return 0;
  if (!startAt_) return n - 1;
  // Only frame times after the take's start count (the frame before the gap
  // may be one due before it that came late).
  const double step = (to - from) / n;
  const double startDevice = startLine_.device + (*startAt_ + kSame - startLine_.host) / startLine_.slope;
  const double before = std::floor((startDevice - from) / step);
  return n - 1 - static_cast<int>(std::clamp(before, 0.0, double(n - 1)));
}

void FrameDropCounter::countPendingLocked(bool all) {
  // A gap is counted once the take's start is placed on the device's clock
  // and the period is known well enough for its length.
  if (!all && !startSettled_) return;
  std::erase_if(pendingGaps_, [&](const std::pair<double, double>& g) {
    const bool known = all || singles_ >= kLearnFrames || (nominal_ && slotsIn(g.second - g.first) <= kNominalSlots);
    if (known) missed_ += missedInGapLocked(g.first, g.second);
    return known;
  });
}

void FrameDropCounter::settleStartLocked() {
  if (startSettled_) return;
  startSettled_ = true;
  if (!startAt_ || firstFrames_.empty() || !period_) return;
  // The frame times before the first frame that would have come after the
  // start, had they come on time as the first frames (the least late of them) did.
  startLine_ = onTimeLine(firstFrames_, ownClock_);
  const double first = firstFrames_.front().device;
  edges_.atStart = countBelow((startLine_.at(first) - *startAt_ - kSame) / (startLine_.slope * *period_));
  missed_ += edges_.atStart;
  countPendingLocked(false);
}

int FrameDropCounter::missedBeforeStopLocked(double limit) const {
  if (!stopAt_ || !evidence_ || !period_) return 0;
  const double e = evidence_->device;
  const int beforeStop = countBelow((*stopAt_ - kSame - stopLine_.at(e)) / (stopLine_.slope * *period_));
  const int beforeLimit = std::isfinite(limit) ? std::max(0, slotsIn(limit - e) - 1) : beforeStop;
  return std::min(beforeStop, beforeLimit);
}

bool FrameDropCounter::noteStop(double hostTime) {
  std::lock_guard g(lock_);
  if (closed_) return true;
  stopAt_ = hostTime;
  if (!evidence_ || !period_) {
    everyFrameTimeSeen_ = true;
    return true;
  }
  // The device's clock at the stop, as the last frames place it.
  stopLine_ = onTimeLine(std::vector<Arrival>(recent_.begin(), recent_.end()), ownClock_);
  everyFrameTimeSeen_ = stopLine_.at(evidence_->device + *period_) >= hostTime - kSame;
  return everyFrameTimeSeen_;
}

bool FrameDropCounter::stopFramesSeen() const {
  std::lock_guard g(lock_);
  return everyFrameTimeSeen_ || closed_;
}

bool FrameDropCounter::waitForStop(const HostClock& clock, double until) {
  // The clock may be one a test moves by hand, so it is read again every
  // few milliseconds rather than slept on.
  constexpr double kSlice = 0.005;
  std::unique_lock g(lock_);
  for (;;) {
    if (everyFrameTimeSeen_ || closed_) return true;
    const double left = until - clock.now();
    if (left <= 0) return false;
    stopSeen_.wait_for(g, std::chrono::duration<double>(std::min(left, kSlice)));
  }
}

double FrameDropCounter::stopWaitSeconds() const {
  std::lock_guard g(lock_);
  const double period = period_.value_or(0.04);
  return std::clamp(8 * period + 0.1, 0.25, 2.0);
}

void FrameDropCounter::close() {
  std::lock_guard g(lock_);
  if (closed_) return;
  settleStartLocked();
  countPendingLocked(true);
  // Frame times between the last frame and the stop (or the first frame after it) that never came.
  edges_.atEnd = missedBeforeStopLocked(pastStop_.value_or(std::numeric_limits<double>::infinity()));
  missed_ += edges_.atEnd;
  closed_ = true;
  stopSeen_.notify_all();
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

int64_t FrameDropCounter::framesReceived() const {
  std::lock_guard g(lock_);
  return received_;
}

FrameDropCounter::Edges FrameDropCounter::missedAtEdges() const {
  std::lock_guard g(lock_);
  return edges_;
}

std::optional<double> FrameDropCounter::framePeriod() const {
  std::lock_guard g(lock_);
  return period_;
}

std::optional<double> FrameDropCounter::firstFrameDelay() const {
  std::lock_guard g(lock_);
  if (!startAt_ || !firstArrival_) return std::nullopt;
  return *firstArrival_ - *startAt_;
}

}  // namespace ox

namespace ox {

void FramePeriodLearner::note(double deviceTime) {
  if (last_) {
    const double gap = deviceTime - *last_;
    if (gap >= shortest_ && std::isfinite(gap)) {
      gaps_.push_back(gap);
      if (gaps_.size() > kGaps) gaps_.pop_front();
    }
  }
  last_ = deviceTime;
}

std::optional<double> FramePeriodLearner::period() const {
  if (gaps_.size() < 2) return std::nullopt;
  return *std::min_element(gaps_.begin(), gaps_.end());
}

}  // namespace ox
