#pragma once
// What the main thread does while its event loop stands still: a watcher
// thread looks at it every few milliseconds through /proc (the call it is in,
// or "running") and takes a stack of it once per kind of wait and stall, so a
// stall can be told apart as CPU work, a lock, a flush, a file call or a wait
// on the X server. Only the stall probes start one.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace ox::SelfTest {

enum class StallKind { running, futex, fsync, file, pollOrX, sleep, pageFault, other };
inline constexpr int kStallKindCount = 8;
// "running", "futex", "fsync", "file", "poll/X", "sleep", "page fault", "other".
const char* stallKindName(StallKind kind);

// The descriptor a call in a /proc/<tid>/syscall line acts on (its first
// argument), for the calls that take one first; -1 for others, "running" and
// lines that read as no call.
int callDescriptor(std::string_view syscallLine);

// The kind of one look: `syscallLine` as /proc/<tid>/syscall gives it
// ("running", "-1 sp pc" for a thread asleep outside a call, which is a page
// fault, or the call's number, arguments, sp and pc); `descriptorTarget` is
// what /proc/self/fd/<n> names for the call's descriptor ("socket:[...]",
// "pipe:[...]", "anon_inode:[eventfd]", a path), empty for none. Reads and
// writes count as files only on a path; on a socket they are waits on the
// other end (the X server), on a pipe or event counter "other".
StallKind classifySample(std::string_view syscallLine, std::string_view descriptorTarget);

// The call's name for a report ("openat", "futex"), or "syscall <n>".
std::string callName(std::string_view syscallLine);

struct ThreadSample {
  double at = 0;  // steady clock, seconds
  StallKind kind = StallKind::other;
  std::string detail;  // call name, descriptor target and kernel wait channel
};

// How one stall from `start` to `end` divides among kinds: each look inside
// (start, end] stands for the time since the look before it (the first one
// for the time since `start`), and the last one also for the rest up to
// `end`. No look inside: nothing is attributed.
struct StallSplit {
  std::array<double, kStallKindCount> kindMs{};
  int samples = 0;
};
StallSplit splitStall(double start, double end, const std::vector<ThreadSample>& samples);

// The scheduler's counters of the thread (/proc/<tid>/schedstat): time on a
// CPU and time runnable but waiting for one, in nanoseconds.
struct SchedReading {
  double at = 0;
  std::int64_t onCpuNs = 0;
  std::int64_t cpuWaitNs = 0;
};
// "<on cpu ns> <wait ns> <slices>"; none when it reads otherwise.
std::optional<SchedReading> parseSchedstat(std::string_view text, double at);
// How much of a stall the thread spent on a CPU and waiting for one: the
// counters' growth from the last reading at or before `start` to the first
// at or after `end` (the kernel counts a wait once the thread gets its CPU,
// so the reading after the stall holds it); none without both readings.
struct SchedSplit {
  double onCpuMs = 0;
  double cpuWaitMs = 0;
};
std::optional<SchedSplit> schedSplit(double start, double end, const std::vector<SchedReading>& readings);

// The watcher. tick() comes from the main thread's event loop; once it has
// not come for `stallAfterSeconds`, the thread that made the watcher is looked
// at every `periodSeconds`; its scheduler counters are read every period.
class StallWatcher {
 public:
  struct Stack {
    double stallStart = 0;
    StallKind kind = StallKind::other;
    std::vector<void*> frames;
    // For a futex wait: the program's other threads that were not waiting
    // themselves then, by name and call ("oxbrill.rec.close: madvise").
    std::vector<std::string> busyOthers;
  };

  StallWatcher(double stallAfterSeconds = 0.02, double periodSeconds = 0.003);
  ~StallWatcher();
  StallWatcher(const StallWatcher&) = delete;
  StallWatcher& operator=(const StallWatcher&) = delete;

  void tick(double atSeconds);
  void stop();
  // Looks at or after `from`, in time order, and the stacks of stalls that
  // started at `stallStart`.
  std::vector<ThreadSample> samplesSince(double from) const;
  std::vector<Stack> stacksOf(double stallStart) const;
  std::vector<SchedReading> schedReadings() const;

 private:
  void run();
  void harvestStack();

  pid_t tid_;
  double stallAfter_;
  double period_;
  std::atomic<std::int64_t> lastTickNs_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<ThreadSample> samples_;
  std::vector<Stack> stacks_;
  std::vector<SchedReading> sched_;  // every period, stall or not
  std::thread thread_;
};

// What a wait's stack (as stackLines() gives it) waits for, where it shows:
// for a futex wait "an X server reply" (xcb, which waits on the X reader
// thread), "the paint threads" (Qt's raster engine splitting a paint over its
// pool), "the heap lock" (glibc's malloc or free behind another thread's heap
// work); for a poll "an X server reply" too, or "nothing: the event loop's
// own poll" (idle, its timer late). Empty otherwise.
std::string waitFor(StallKind kind, const std::vector<std::string>& stack);

// One frame of a stack as a report line: module, symbol and offset.
std::vector<std::string> stackLines(const std::vector<void*>& frames);

}  // namespace ox::SelfTest
