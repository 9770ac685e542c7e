#include "capture/system/stream_clock.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

namespace ox {

double StreamClock::Line::hostTime(double d) const { return d + at + rate * (d - from); }

double StreamClock::Line::deviceTime(double h) const { return from + (h - from - at) / (1 + rate); }

void StreamClock::note(double d, double a) {
  if (!std::isfinite(d) || !std::isfinite(a)) return;
  std::lock_guard g(mutex_);
  const std::pair<double, double> frame{d, a};
  for (size_t i = 0; i < recentCount_; ++i)
    if (recent_[i] == frame) return;
  recent_[recentNext_] = frame;
  recentNext_ = (recentNext_ + 1) % recent_.size();
  recentCount_ = std::min(recentCount_ + 1, recent_.size());
  const double lateness = a - d;
  const auto bucket = static_cast<int64_t>(std::floor(d / kBucket));
  // A new stream: its time went back, or it came well before its time on
  // the line (the device's times jumped ahead).
  bool restarted = !latest_ || d < *latest_ - 1e-3;
  if (!restarted && own_ && d > *latest_) {
    const auto l = lineLocked();
    restarted = l && a < l->hostTime(d) - kJump;
  }
  if (restarted) {
    // A new stream: where its times fall on the host's is its own, but the
    // drift is the two crystals', so the last streams' slopes stay until
    // this one's own seconds tell it.
    std::vector<double> slopes = slopesLocked();
    if (slopes.size() > size_t(kBuckets)) slopes.erase(slopes.begin(), slopes.end() - kBuckets);
    carried_ = std::move(slopes);
    ++stream_;
    latest_ = d;
    window_.clear();
    window_.push_back({bucket, d, lateness, 1});
    line_.reset();
    return;
  }
  if (d > *latest_) latest_ = d;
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

std::vector<double> StreamClock::slopesLocked() const {
  // The drift: the median slope between buckets' least late frames a second
  // or more apart. Frames of a spell a busy host took late, each the same
  // little late, still show it; the step into and out of such a spell is one
  // outlier among many.
  // Seconds of a few frames (a stream's first, the one still filling) may have none on time: no slope from them.
  std::vector<const Least*> steady;
  for (const Least& l : window_)
    if (l.frames >= kSteadyFrames) steady.push_back(&l);
  std::vector<double> slopes;
  auto slopesApart = [&](const std::vector<const Least*>& from, double apart) {
    size_t j = 0;
    for (size_t i = 0; i < from.size(); ++i) {
      j = std::max(j, i + 1);
      while (j < from.size() && from[j]->device < from[i]->device + apart) ++j;
      if (j == from.size()) break;
      const double slope = (from[j]->lateness - from[i]->lateness) / (from[j]->device - from[i]->device);
      // Steeper than any crystal drifts: a step into or out of a late spell.
      if (std::abs(slope) <= kMaxDrift) slopes.push_back(slope);
    }
  };
  slopesApart(steady, kBucket);
  // Until this stream's own seconds tell the drift, the last streams' do (a
  // new signal drifting otherwise is then a few ms off at most: within a frame).
  if (slopes.size() < size_t(kOwnSlopes)) slopes.insert(slopes.end(), carried_.begin(), carried_.end());
  if (slopes.empty()) {
    // A first stream's first seconds: their least late frames, however near,
    // tell the drift better than none (a clock 200 ppm off moves 0.2 ms a second).
    std::vector<const Least*> all;
    for (const Least& l : window_) all.push_back(&l);
    slopesApart(all, kBucket / 4);
  }
  return slopes;
}

std::optional<StreamClock::Line> StreamClock::lineLocked() const {
  if (!own_) return Line{};
  if (window_.empty()) return std::nullopt;
  if (line_) return line_;
  std::vector<double> slopes = slopesLocked();
  double rate = 0;
  if (!slopes.empty()) {
    const auto mid = slopes.begin() + long(slopes.size() / 2);
    std::nth_element(slopes.begin(), mid, slopes.end());
    rate = *mid;
    if (slopes.size() % 2 == 0) rate = (rate + *std::max_element(slopes.begin(), mid)) / 2;
  }
  const Least& newest = window_.back();
  Line line{newest.device, newest.lateness, rate};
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

std::shared_ptr<StreamClock> deckLinkStreamClock(int device) { return registeredClock(device, true); }

std::shared_ptr<StreamClock> cardFrameClock(int device, int input) {
  return registeredClock(-1 - (int64_t{device} << 16 | (input & 0xffff)), false);
}

}  // namespace ox
