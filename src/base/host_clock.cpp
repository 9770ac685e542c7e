#include "base/host_clock.h"

#include <chrono>

namespace ox {

namespace {
class SteadyClock final : public HostClock {
 public:
  double now() const override {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
  }
};
}  // namespace

HostClock& systemClock() {
  // Never destroyed: device and worker threads may read the clock while the
  // process exits, after static destructors have run.
  static auto* clock = new SteadyClock;
  return *clock;
}

double hostTimeNow() { return systemClock().now(); }

}  // namespace ox
