#include "capture/system/stream_clock.h"

#include <cmath>
#include <cstdint>
#include <map>

namespace ox {

void StreamClock::note(double d, double a) {
  if (!std::isfinite(d) || !std::isfinite(a)) return;
  std::lock_guard g(mutex_);
  const double lateness = a - d - kDrift * d;
  if (!latest_ || d < *latest_ - 1e-3) {
    ++stream_;
    latest_ = d;
    least_ = lateness;
    return;
  }
  if (d > *latest_) latest_ = d;
  if (lateness < least_) least_ = lateness;
}

std::optional<double> StreamClock::hostTime(double d) const {
  if (!own_) return d;
  std::lock_guard g(mutex_);
  if (!latest_) return std::nullopt;
  return d + kDrift * d + least_;
}

std::optional<double> StreamClock::deviceTime(double h) const {
  if (!own_) return h;
  std::lock_guard g(mutex_);
  if (!latest_) return std::nullopt;
  return (h - least_) / (1 + kDrift);
}

std::optional<double> StreamClock::latest() const {
  std::lock_guard g(mutex_);
  return latest_;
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
