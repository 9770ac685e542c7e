#include "model/image/simd.h"

#include <atomic>

namespace ox::simd {
namespace {

bool cpuHasAvx2() {
#if OX_HAVE_AVX2_PATHS
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

std::atomic<bool>& enabled() {
  static std::atomic<bool> on{cpuHasAvx2()};
  return on;
}

}  // namespace

bool useAvx2() { return enabled().load(std::memory_order_relaxed); }

void setAvx2Enabled(bool on) { enabled().store(on && cpuHasAvx2(), std::memory_order_relaxed); }

}  // namespace ox::simd
