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
  static SteadyClock clock;
  return clock;
}

double hostTimeNow() { return systemClock().now(); }

}  // namespace ox
