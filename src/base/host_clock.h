#pragma once
// Host time in seconds on a monotonic clock. Injectable so timing rules are
// tested with a fake.
#include <atomic>

namespace ox {

class HostClock {
 public:
  virtual ~HostClock() = default;
  virtual double now() const = 0;
};

// The process-wide clock (steady_clock, seconds since an arbitrary origin).
HostClock& systemClock();

// Shorthand for systemClock().now().
double hostTimeNow();

// A clock that tests move by hand.
class FakeClock final : public HostClock {
 public:
  explicit FakeClock(double start = 1000.0) : t_(start) {}
  double now() const override { return t_.load(); }
  void set(double t) { t_.store(t); }
  void advance(double dt) { t_.store(t_.load() + dt); }

 private:
  std::atomic<double> t_;
};

}  // namespace ox
