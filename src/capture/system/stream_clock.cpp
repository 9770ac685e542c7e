#include "capture/system/stream_clock.h"

#include "bridges/blackmagic/blackmagic_capture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

namespace ox {

double StreamClock::Line::hostTime(double d) const { return d + at + rate * (d - from); }

double StreamClock::Line::deviceTime(double h) const { return from + (h - from - at) / (1 + rate); }

double StreamClock::jumpMargin(double seen) {
  // Over a second of frames none near on time is a host busy throughout;
  // after three the margin is the least.
  return std::clamp(kJump - (kJump - kJumpSeen) * (seen - 1) / 2, kJumpSeen, kJump);
}

void StreamClock::note(double d, double a, double period, FrameId id) {
  if (!std::isfinite(d) || !std::isfinite(a)) return;
  std::lock_guard g(mutex_);
  const Noted frame{id, d, a};
  for (size_t i = 0; i < recentCount_; ++i)
    if (recent_[i].same(frame)) return;
  recent_[recentNext_] = frame;
  recentNext_ = (recentNext_ + 1) % recent_.size();
  recentCount_ = std::min(recentCount_ + 1, recent_.size());
  if (period > 0 && std::isfinite(period)) {
    period_ = period;
    periodTold_ = true;
  }
  const double lateness = a - d;
  const auto bucket = static_cast<int64_t>(std::floor(d / kBucket));
  // A new stream: its time went back, or it came well before its time on
  // the line (the device's times jumped ahead).
  bool restarted = !latest_ || ended_;
  if (!restarted && d < *latest_ + kSameTime) {
    // The latest time again, or one frame back from it, past the stream's
    // first: a time the device repeated (a frame's again after the next one
    // came), the stream going on. Any other time behind is a new stream, and
    // so is the first time of a stream of one frame, a period and a half
    // after that one came (both arrivals the device's own, whoever notes them).
    const bool again = d >= *latest_ - kSameTime;
    const bool oneBack = period_ > 0 && std::abs(*latest_ - period_ - d) <= kOnGrid;
    if (!((again || oneBack) && d > streamBegan_ + kSameTime))
      restarted = !again || (own_ && period_ > 0 && a - latestArrival_ > 1.5 * period_);
  }
  if (!restarted && own_ && d > *latest_) {
    const auto l = lineLocked();
    restarted = l && a < l->hostTime(d) - jumpMargin(l->seen);
  }
  if (!restarted && d > *latest_ && d - *latest_ >= kShortestPeriod && !periodTold_)
    period_ = period_ > 0 ? std::min(period_, d - *latest_) : d - *latest_;
  if (restarted) {
    // A new stream: where its times fall on the host's is its own, but the
    // drift is the two crystals', so the last stream's stays until this
    // one's own seconds tell it.
    if (!window_.empty() && window_.back().device - window_.front().device >= kOwnSpan) {
      if (const auto drift = driftLocked()) carried_ = drift;
    }
    ++stream_;
    ended_ = false;
    latest_ = d;
    latestArrival_ = a;
    streamBegan_ = d;
    window_.clear();
    window_.push_back({bucket, d, lateness, 1});
    line_.reset();
    return;
  }
  if (d > *latest_) {
    latest_ = d;
    latestArrival_ = a;
  }
  if (bucket > window_.back().bucket) {
    window_.push_back({bucket, d, lateness, 1});
    while (window_.front().bucket <= bucket - kBuckets) window_.pop_front();
    line_.reset();
    return;
  }
  // A frame of an earlier bucket (a repeated time) counts in its own.
  auto it = std::find_if(window_.rbegin(), window_.rend(), [&](const Least& l) { return l.bucket <= bucket; });
  if (it == window_.rend() || it->bucket != bucket) return;
  if (++it->frames == kSteadyFrames) line_.reset();
  if (lateness < it->lateness) {
    it->device = d;
    it->lateness = lateness;
    line_.reset();
  }
}

namespace {

struct Point {
  double x = 0, y = 0;
};

// The lower convex hull of points in increasing x.
std::vector<Point> lowerHull(const std::vector<Point>& points) {
  std::vector<Point> hull;
  for (const Point& p : points) {
    while (hull.size() >= 2) {
      const Point& o = hull[hull.size() - 2];
      const Point& q = hull.back();
      if ((q.x - o.x) * (p.y - o.y) - (q.y - o.y) * (p.x - o.x) > 0) break;
      hull.pop_back();
    }
    hull.push_back(p);
  }
  return hull;
}

double slopeOf(const Point& a, const Point& b) { return (b.y - a.y) / (b.x - a.x); }

// The slope of the line under the points that lies highest over their mean
// x: the hull's edge there. Of all lines under them it keeps them nearest
// on the whole, and only the lowest few decide it.
std::optional<double> slopeUnder(const std::vector<Point>& points) {
  if (points.size() < 2 || !(points.back().x > points.front().x)) return std::nullopt;
  double mean = 0;
  for (const Point& p : points) mean += p.x;
  mean /= double(points.size());
  const std::vector<Point> hull = lowerHull(points);
  for (size_t i = 1; i < hull.size(); ++i)
    if (mean < hull[i].x || i + 1 == hull.size()) return slopeOf(hull[i - 1], hull[i]);
  return std::nullopt;
}

// The median over the points of each one's median slope to the others
// (a repeated median): when the hull bends only where a host was late (one
// second near on time, the rest a spell), the seconds of the spell still
// show the drift among themselves, however few seconds lie outside it.
std::optional<double> medianSlope(const std::vector<Point>& points) {
  auto median = [](std::vector<double>& v) {
    const auto mid = v.begin() + long(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    if (v.size() % 2 == 1) return *mid;
    return (*mid + *std::max_element(v.begin(), mid)) / 2;
  };
  std::vector<double> each, slopes;
  for (const Point& p : points) {
    slopes.clear();
    for (const Point& q : points)
      if (q.x != p.x) slopes.push_back(slopeOf(p, q));
    if (!slopes.empty()) each.push_back(median(slopes));
  }
  if (each.empty()) return std::nullopt;
  return median(each);
}

}  // namespace

std::optional<double> StreamClock::driftLocked() const {
  // The seconds that held frames enough to have one near its time (a
  // stream's first, the one still filling, may have none), or all while
  // fewer than two did.
  std::vector<Point> points;
  const Least& newest = window_.back();
  for (const Least& l : window_)
    if (l.frames >= kSteadyFrames) points.push_back({l.device - newest.device, l.lateness - newest.lateness});
  if (points.size() < 2) {
    points.clear();
    for (const Least& l : window_) points.push_back({l.device - newest.device, l.lateness - newest.lateness});
  }
  if (points.size() < 2) return std::nullopt;
  // Of the hull's edges no steeper than a crystal drifts, the one the most
  // seconds lie near: a spell of a late host, even at the window's end,
  // bends the hull where few do. Those near it then place the drift; with
  // no such edge, the slopes between the seconds do.
  const std::vector<Point> hull = lowerHull(points);
  std::vector<Point> near;
  for (size_t i = 1; i < hull.size(); ++i) {
    const double slope = slopeOf(hull[i - 1], hull[i]);
    if (!(std::abs(slope) <= kMaxDrift)) continue;
    std::vector<Point> by;
    for (const Point& p : points)
      if (p.y - hull[i - 1].y - slope * (p.x - hull[i - 1].x) <= kNear) by.push_back(p);
    if (by.size() > near.size() ||
        (by.size() == near.size() && !near.empty() && by.back().x - by.front().x > near.back().x - near.front().x))
      near = std::move(by);
  }
  std::optional<double> slope = near.size() >= 2 ? slopeUnder(near) : medianSlope(points);
  if (!slope) return std::nullopt;
  return std::clamp(*slope, -kMaxDrift, kMaxDrift);
}

std::optional<StreamClock::Line> StreamClock::lineLocked() const {
  if (!own_) return Line{};
  if (window_.empty()) return std::nullopt;
  if (line_) {
    line_->seen = *latest_ - streamBegan_;
    return line_;
  }
  // Until this stream's own seconds tell the drift, the last streams' does
  // (a new signal drifting otherwise is then a few ms off at most: within a frame).
  double rate = 0;
  if (carried_ && window_.back().device - window_.front().device < kOwnSpan) rate = *carried_;
  else if (const auto drift = driftLocked()) rate = *drift;
  const Least& newest = window_.back();
  Line line{newest.device, newest.lateness, rate, *latest_ - streamBegan_};
  for (const Least& l : window_) line.at = std::min(line.at, l.lateness - rate * (l.device - line.from));
  line_ = line;
  return line_;
}

std::optional<StreamClock::Line> StreamClock::line() const {
  std::lock_guard g(mutex_);
  return lineLocked();
}

std::optional<double> StreamClock::hostTime(double d) const {
  if (!own_) return d;
  std::lock_guard g(mutex_);
  const auto l = lineLocked();
  if (!l) return std::nullopt;
  return l->hostTime(d);
}

std::optional<double> StreamClock::deviceTime(double h) const {
  if (!own_) return h;
  std::lock_guard g(mutex_);
  const auto l = lineLocked();
  if (!l) return std::nullopt;
  return l->deviceTime(h);
}

std::optional<double> StreamClock::latest() const {
  std::lock_guard g(mutex_);
  return latest_;
}

std::optional<double> StreamClock::framePeriod(double nominal) const {
  // Frame times at most this far apart hold a whole number of periods even 500 ppm off.
  constexpr double kSpan = 10;
  std::lock_guard g(mutex_);
  if (!latest_ || !(nominal > 0)) return std::nullopt;
  for (const Least& l : window_) {
    const double span = *latest_ - l.device;
    if (span > kSpan) continue;
    const double n = std::round(span / nominal);
    if (n < 1 || std::abs(span / nominal - n) > 0.25) return std::nullopt;
    return span / n;
  }
  return std::nullopt;
}

uint64_t StreamClock::stream() const {
  std::lock_guard g(mutex_);
  return stream_;
}

void StreamClock::end() {
  std::lock_guard g(mutex_);
  ended_ = true;
}

StreamClock::Running StreamClock::running() const {
  std::lock_guard g(mutex_);
  if (ended_) return {std::nullopt, std::nullopt, stream_};
  return {lineLocked(), latest_, stream_};
}

bool StreamClock::known() const {
  std::lock_guard g(mutex_);
  return latest_.has_value();
}

namespace {

std::shared_ptr<StreamClock> registeredClock(int64_t key, bool own) {
  // Device threads may note frames while the process exits.
  static auto* mutex = new std::mutex;
  static auto* clocks = new std::map<int64_t, std::shared_ptr<StreamClock>>;
  std::lock_guard g(*mutex);
  auto& c = (*clocks)[key];
  if (!c) c = std::make_shared<StreamClock>(own);
  return c;
}

}  // namespace

std::shared_ptr<StreamClock> deckLinkStreamClock(int device) {
  // The device interface tells when the program closed a device: its stream ended there.
  static const bool told = [] {
    BlackmagicSetSessionEndedCallback([](int32_t ended) { registeredClock(ended, true)->end(); });
    return true;
  }();
  (void)told;
  return registeredClock(device, true);
}

std::shared_ptr<StreamClock> cardFrameClock(int device, int input) {
  return registeredClock(-1 - (int64_t{device} << 16 | (input & 0xffff)), false);
}

}  // namespace ox
