/*
 * Decides once, from the CPU's reported features, whether the AVX2/FMA and AVX-512 paths may run,
 * and lets callers switch each off. Switching one on holds only where the CPU supports it.
 */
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

bool cpuHasAvx512() {
#if OX_HAVE_AVX2_PATHS
  __builtin_cpu_init();
  return cpuHasAvx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
#else
  return false;
#endif
}

std::atomic<bool>& avx2On() {
  // Built on first use, so the CPU is asked once. Each flag is read and written on its own, hence
  // relaxed order.
  static std::atomic<bool> on{cpuHasAvx2()};
  return on;
}

std::atomic<bool>& avx512On() {
  static std::atomic<bool> on{cpuHasAvx512()};
  return on;
}

}  // namespace

bool useAvx2() { return avx2On().load(std::memory_order_relaxed); }

void setAvx2Enabled(bool on) { avx2On().store(on && cpuHasAvx2(), std::memory_order_relaxed); }

// Switching AVX2 off turns the 512-bit paths off too.
bool useAvx512() { return useAvx2() && avx512On().load(std::memory_order_relaxed); }

void setAvx512Enabled(bool on) { avx512On().store(on && cpuHasAvx512(), std::memory_order_relaxed); }

}  // namespace ox::simd
