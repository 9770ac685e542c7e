#include "capture/system/encoder_cores.h"

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

namespace ox {

namespace {

std::atomic<int64_t> gEncoderCpuNs{0};

int64_t threadCpuNs() {
  timespec t{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return 0;
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

// Busy and all time of the CPUs in `set` since boot, from /proc/stat; none when it cannot be read.
std::optional<CpuTimes> readCpuTimes(const cpu_set_t& set) {
  FILE* f = std::fopen("/proc/stat", "r");
  if (!f) return std::nullopt;
  static const double tick = [] {
    const long hz = sysconf(_SC_CLK_TCK);
    return 1.0 / double(hz > 0 ? hz : 100);
  }();
  CpuTimes t;
  bool any = false;
  char line[512];
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "cpu", 3) != 0) break;  // the CPU lines come first
    char* at = line + 3;
    if (*at < '0' || *at > '9') continue;  // the line of all CPUs together
    const long cpu = std::strtol(at, &at, 10);
    if (cpu < 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &set)) continue;
    // user nice system idle iowait irq softirq steal (guest time is in user time already)
    unsigned long long v[8] = {};
    for (auto& x : v) x = std::strtoull(at, &at, 10);
    unsigned long long all = 0;
    for (auto x : v) all += x;
    t.total += double(all) * tick;
    t.busy += double(all - v[3] - v[4]) * tick;
    any = true;
  }
  std::fclose(f);
  if (!any) return std::nullopt;
  return t;
}

}  // namespace

int coresLeft(int cpus, const CpuTimes& before, const CpuTimes& after) {
  const double span = after.total - before.total;
  if (cpus < 1 || !(span > 0)) return std::max(cpus, 0);
  const double others = std::max(0.0, (after.busy - before.busy) - (after.encoders - before.encoders));
  const double busyCores = others / span * cpus;
  return std::clamp(static_cast<int>(std::lround(cpus - busyCores)), 0, cpus);
}

int coresForEncoders() {
  // Read at most this often; the figure is the span since the reading before.
  constexpr auto kEvery = std::chrono::milliseconds(500);
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return usableCpus();
  const int n = std::max(1, CPU_COUNT(&set));
  static std::mutex mutex;
  static std::optional<CpuTimes> last;
  static cpu_set_t lastSet;
  static std::chrono::steady_clock::time_point lastAt;
  static int result = 0;
  std::lock_guard g(mutex);
  // A reading of other CPUs (the affinity changed) tells nothing of these.
  const bool sameCpus = last && CPU_EQUAL(&set, &lastSet);
  const auto now = std::chrono::steady_clock::now();
  if (sameCpus && now - lastAt < kEvery) return result;
  std::optional<CpuTimes> times = readCpuTimes(set);
  if (!times) return n;
  times->encoders = double(gEncoderCpuNs.load(std::memory_order_relaxed)) * 1e-9;
  result = sameCpus ? coresLeft(n, *last, *times) : n;
  last = times;
  lastSet = set;
  lastAt = now;
  return result;
}

void noteEncoderCpuTime() {
  thread_local int64_t noted = 0;
  const int64_t now = threadCpuNs();
  if (now > noted) gEncoderCpuNs.fetch_add(now - noted, std::memory_order_relaxed);
  noted = now;
}

}  // namespace ox
