/*
 * Watches one thread, the one that builds the StallWatcher, from a thread of its own and, when
 * that thread has not called tick() for a set time, reads /proc to see which system call it is
 * blocked in and on which descriptor. Each look is classified into a StallKind and kept as a
 * ThreadSample. Every round also stores a schedstat reading. Once a stall is long enough, one
 * stack per stall and kind is taken through a real-time signal handled on the watched thread, with
 * static atomics as the handoff. splitStall, schedSplit, stackLines and waitFor turn the kept
 * samples, readings and stacks into a report of where the stall's time went.
 */
#include "selftest/self_test_stall_watch.h"

#include <cxxabi.h>
#include <dirent.h>
#include <sys/resource.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>

namespace ox::SelfTest {

namespace {

// How the listed calls are grouped; classifySample maps each group to a StallKind, and for
// descriptorIo it also looks at what the descriptor points to.
enum class Group { futex, fsync, sleep, poll, socketIo, descriptorIo, file };

struct Call {
  long number;
  const char* name;
  Group group;
  bool descriptorFirst;  // the first argument is a descriptor
};

// Builds an entry from the call's name, with SYS_<name> as its number; the #ifdef guards keep out
// calls that the platform's headers do not define.
#define OX_CALL(call, group, fd) Call{SYS_##call, #call, Group::group, fd}
// findCall scans this table in order and returns the first entry whose number matches.
const Call kCalls[] = {
    OX_CALL(futex, futex, false),
#ifdef SYS_futex_waitv
    OX_CALL(futex_waitv, futex, false),
#endif
    OX_CALL(fsync, fsync, true),
    OX_CALL(fdatasync, fsync, true),
    OX_CALL(sync_file_range, fsync, true),
    OX_CALL(syncfs, fsync, true),
    OX_CALL(sync, fsync, false),
    OX_CALL(nanosleep, sleep, false),
    OX_CALL(clock_nanosleep, sleep, false),
#ifdef SYS_poll
    OX_CALL(poll, poll, false),
#endif
#ifdef SYS_select
    OX_CALL(select, poll, false),
#endif
#ifdef SYS_epoll_wait
    OX_CALL(epoll_wait, poll, true),
#endif
    OX_CALL(ppoll, poll, false),
    OX_CALL(pselect6, poll, false),
    OX_CALL(epoll_pwait, poll, true),
#ifdef SYS_epoll_pwait2
    OX_CALL(epoll_pwait2, poll, true),
#endif
    OX_CALL(recvmsg, socketIo, true),
    OX_CALL(recvfrom, socketIo, true),
    OX_CALL(recvmmsg, socketIo, true),
    OX_CALL(sendmsg, socketIo, true),
    OX_CALL(sendto, socketIo, true),
    OX_CALL(sendmmsg, socketIo, true),
    OX_CALL(read, descriptorIo, true),
    OX_CALL(write, descriptorIo, true),
    OX_CALL(readv, descriptorIo, true),
    OX_CALL(writev, descriptorIo, true),
    OX_CALL(pread64, descriptorIo, true),
    OX_CALL(pwrite64, descriptorIo, true),
    OX_CALL(preadv, descriptorIo, true),
    OX_CALL(pwritev, descriptorIo, true),
    OX_CALL(preadv2, descriptorIo, true),
    OX_CALL(pwritev2, descriptorIo, true),
#ifdef SYS_open
    OX_CALL(open, file, false),
#endif
#ifdef SYS_creat
    OX_CALL(creat, file, false),
#endif
    OX_CALL(openat, file, false),
#ifdef SYS_openat2
    OX_CALL(openat2, file, false),
#endif
    OX_CALL(close, file, true),
#ifdef SYS_rename
    OX_CALL(rename, file, false),
#endif
    OX_CALL(renameat, file, false),
    OX_CALL(renameat2, file, false),
#ifdef SYS_stat
    OX_CALL(stat, file, false),
#endif
#ifdef SYS_lstat
    OX_CALL(lstat, file, false),
#endif
    OX_CALL(fstat, file, true),
    OX_CALL(newfstatat, file, false),
    OX_CALL(statx, file, false),
    OX_CALL(statfs, file, false),
    OX_CALL(fstatfs, file, true),
#ifdef SYS_access
    OX_CALL(access, file, false),
#endif
    OX_CALL(faccessat, file, false),
#ifdef SYS_faccessat2
    OX_CALL(faccessat2, file, false),
#endif
#ifdef SYS_mkdir
    OX_CALL(mkdir, file, false),
#endif
    OX_CALL(mkdirat, file, false),
#ifdef SYS_unlink
    OX_CALL(unlink, file, false),
#endif
    OX_CALL(unlinkat, file, false),
#ifdef SYS_rmdir
    OX_CALL(rmdir, file, false),
#endif
#ifdef SYS_getdents
    OX_CALL(getdents, file, true),
#endif
    OX_CALL(getdents64, file, true),
#ifdef SYS_readlink
    OX_CALL(readlink, file, false),
#endif
    OX_CALL(readlinkat, file, false),
    OX_CALL(truncate, file, false),
    OX_CALL(ftruncate, file, true),
    OX_CALL(fallocate, file, true),
    OX_CALL(lseek, file, true),
    OX_CALL(copy_file_range, file, true),
    OX_CALL(sendfile, file, true),
    OX_CALL(utimensat, file, false),
    OX_CALL(fchmod, file, true),
    OX_CALL(fchmodat, file, false),
    OX_CALL(linkat, file, false),
    OX_CALL(symlinkat, file, false),
    OX_CALL(getxattr, file, false),
    OX_CALL(lgetxattr, file, false),
    OX_CALL(fgetxattr, file, true),
    OX_CALL(inotify_add_watch, file, true),
};
#undef OX_CALL

// Only spaces and newlines are stripped, at both ends; tabs are kept.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\n')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.remove_suffix(1);
  return text;
}

// Runs of spaces collapse because the rest is trimmed after each cut, so "7  0x1a 0x2\n" gives
// "7", "0x1a", "0x2"; an empty or blank line gives no words.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  line = trimmed(line);
  while (!line.empty()) {
    const auto space = line.find(' ');
    out.push_back(line.substr(0, space));
    if (space == std::string_view::npos) break;
    line = trimmed(line.substr(space));
  }
  return out;
}

// The call's number; none for "running" and for what reads as no number.
std::optional<long> callNumber(std::string_view line) {
  const auto parts = words(line);
  if (parts.empty()) return std::nullopt;
  long number = 0;
  // The whole first word must be a decimal number, so "running" and "12x" give none, and "-1"
  // reads as -1.
  const auto [end, error] = std::from_chars(parts[0].data(), parts[0].data() + parts[0].size(), number);
  if (error != std::errc() || end != parts[0].data() + parts[0].size()) return std::nullopt;
  return number;
}

// Null for no number and for any number that is not in kCalls.
const Call* findCall(std::optional<long> number) {
  if (!number) return nullptr;
  for (const Call& c : kCalls) {
    if (c.number == *number) return &c;
  }
  return nullptr;
}

bool isRunning(std::string_view line) { return trimmed(line) == "running"; }

// substr clamps its length, so a text shorter than the prefix just compares unequal.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

const char* stallKindName(StallKind kind) {
  switch (kind) {
    case StallKind::running: return "running";
    case StallKind::futex: return "futex";
    case StallKind::fsync: return "fsync";
    case StallKind::file: return "file";
    case StallKind::pollOrX: return "poll/X";
    case StallKind::sleep: return "sleep";
    case StallKind::pageFault: return "page fault";
    case StallKind::other: return "other";
  }
  // Reached only for a value outside the enum's cases.
  return "other";
}

// Gives the call's first argument as a descriptor, but only for calls marked descriptorFirst;
// otherwise, or when the argument is unreadable, it gives -1. Arguments are read as hex after "0x"
// and as decimal without it, so a listed descriptorFirst call whose second word is "0x1a" gives
// 26. Values above 0x7fffffff, or words with trailing text, give -1.
int callDescriptor(std::string_view syscallLine) {
  const Call* call = findCall(callNumber(syscallLine));
  if (!call || !call->descriptorFirst) return -1;
  const auto parts = words(syscallLine);
  if (parts.size() < 2) return -1;
  std::string_view arg = parts[1];
  int base = 10;
  if (startsWith(arg, "0x")) {
    arg.remove_prefix(2);
    base = 16;
  }
  unsigned long value = 0;
  const auto [end, error] = std::from_chars(arg.data(), arg.data() + arg.size(), value, base);
  if (error != std::errc() || end != arg.data() + arg.size() || value > 0x7fffffffUL) return -1;
  return static_cast<int>(value);
}

// The checks run in order: "running", then unreadable lines (other), then -1 (page fault), then
// calls missing from kCalls (other). Plain reads and writes are split by the descriptor's link
// text: "socket:..." counts as poll/X, an absolute path counts as file, and anything else,
// including an empty target, counts as other.
StallKind classifySample(std::string_view syscallLine, std::string_view descriptorTarget) {
  if (isRunning(syscallLine)) return StallKind::running;
  const auto number = callNumber(syscallLine);
  if (!number) return StallKind::other;
  if (*number == -1) return StallKind::pageFault;
  const Call* call = findCall(number);
  if (!call) return StallKind::other;
  switch (call->group) {
    case Group::futex: return StallKind::futex;
    case Group::fsync: return StallKind::fsync;
    case Group::sleep: return StallKind::sleep;
    case Group::poll:
    case Group::socketIo: return StallKind::pollOrX;
    case Group::file: return StallKind::file;
    case Group::descriptorIo:
      if (startsWith(descriptorTarget, "socket:")) return StallKind::pollOrX;
      if (startsWith(descriptorTarget, "/")) return StallKind::file;
      return StallKind::other;
  }
  return StallKind::other;
}

std::string callName(std::string_view syscallLine) {
  if (isRunning(syscallLine)) return "running";
  const auto number = callNumber(syscallLine);
  if (!number) return "unreadable";
  if (*number == -1) return "no call";
  if (const Call* call = findCall(number)) return call->name;
  return "syscall " + std::to_string(*number);
}

// Each sample inside (start, end] gets the time since the previous sample, or since start, and the
// last sample's kind also gets the time up to end. For example, start 10.0, end 10.5, futex at
// 10.2 and file at 10.4 give futex 200 ms and file 300 ms. The samples must be in time order, as
// run appends them. With no samples inside, every kind stays 0.
StallSplit splitStall(double start, double end, const std::vector<ThreadSample>& samples) {
  StallSplit split;
  double previous = start;
  const ThreadSample* last = nullptr;
  for (const ThreadSample& s : samples) {
    if (s.at <= start || s.at > end) continue;
    split.kindMs[static_cast<int>(s.kind)] += (s.at - previous) * 1000;
    previous = s.at;
    last = &s;
    ++split.samples;
  }
  if (last) split.kindMs[static_cast<int>(last->kind)] += (end - previous) * 1000;
  return split;
}

// Reads the first two schedstat fields, nanoseconds on a CPU and nanoseconds waiting to run, and
// stamps them with the given time; a negative value or an unreadable one gives none.
std::optional<SchedReading> parseSchedstat(std::string_view text, double at) {
  const auto parts = words(text);
  if (parts.size() < 2) return std::nullopt;
  std::int64_t values[2];
  for (int i = 0; i < 2; ++i) {
    const auto [end, error] = std::from_chars(parts[i].data(), parts[i].data() + parts[i].size(), values[i]);
    if (error != std::errc() || end != parts[i].data() + parts[i].size() || values[i] < 0) return std::nullopt;
  }
  return SchedReading{at, values[0], values[1]};
}

// before ends up as the last reading at or before start, and after is the first reading at or
// after end. Without one on each side, the result is none. For example, {1.00e9, 2.0e8} before and
// {1.03e9, 2.5e8} after give 30 ms on a CPU and 50 ms waiting.
std::optional<SchedSplit> schedSplit(double start, double end, const std::vector<SchedReading>& readings) {
  const SchedReading* before = nullptr;
  const SchedReading* after = nullptr;
  for (const SchedReading& r : readings) {
    if (r.at <= start) before = &r;
    if (r.at >= end && !after) after = &r;
  }
  if (!before || !after) return std::nullopt;
  return SchedSplit{double(after->onCpuNs - before->onCpuNs) / 1e6, double(after->cpuWaitNs - before->cpuWaitNs) / 1e6};
}

// --- the watcher -----------------------------------------------------------

namespace {

constexpr int kMaxFrames = 64;
// One stack at a time: the watcher asks (1), the main thread's signal handler
// fills the frames and says so (2), the watcher takes them (0).
std::atomic<pid_t> stackThread{0};
std::atomic<int> stackState{0};
// A static buffer because the handler must not allocate; the handler writes it only while the
// state is 1, and the watcher reads it only once the state is 2.
void* stackFrames[kMaxFrames];
std::atomic<int> stackCount{0};

// Signals that reach another thread, or that come when no stack was asked for, do nothing. errno
// is saved because the handler interrupts arbitrary code on the watched thread. The count is
// stored before the state turns 2, so a watcher that sees 2 also sees the count.
void takeStack(int) {
  if (static_cast<pid_t>(::syscall(SYS_gettid)) != stackThread.load() || stackState.load() != 1) return;
  const int saved = errno;
  stackCount.store(::backtrace(stackFrames, kMaxFrames));
  stackState.store(2);
  errno = saved;
}

// Computed at each call because SIGRTMIN is not a compile-time constant in glibc.
int stackSignal() { return SIGRTMIN + 4; }

// tick() must be given seconds on this same steady clock, because run subtracts the stored tick
// from steadyNs().
std::int64_t steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Takes one read of at most 511 bytes, which is enough for the small proc files read here. The
// result is trimmed, and it is empty when the open or the read fails.
std::string readSmallFile(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[512];
  const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (n <= 0) return {};
  return std::string(trimmed(std::string_view(buffer, std::size_t(n))));
}

// The threads of this process other than `except` that are neither waiting
// on a lock nor idle in a poll or a sleep: the ones a lock waiter may be
// waiting for.
std::vector<std::string> busyThreads(pid_t except) {
  std::vector<std::string> out;
  DIR* dir = ::opendir("/proc/self/task");
  if (!dir) return out;
  while (const dirent* entry = ::readdir(dir)) {
    // atoi gives 0 for "." and "..", so they are skipped along with the watched thread.
    const int tid = std::atoi(entry->d_name);
    if (tid <= 0 || tid == except) continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/syscall", tid);
    const std::string call = readSmallFile(path);
    // With an empty target, plain reads count as other, so idle readers are dropped by name below;
    // threads that are running are kept. An empty line means the file could not be read, for
    // instance because the thread has exited.
    const StallKind kind = classifySample(call, "");
    if (call.empty() || kind == StallKind::futex || kind == StallKind::pollOrX || kind == StallKind::sleep) continue;
    const std::string name = callName(call);
    if (name == "read" || name == "epoll_wait" || name == "epoll_pwait") continue;  // idle readers
    std::snprintf(path, sizeof path, "/proc/self/task/%d/comm", tid);
    out.push_back(readSmallFile(path) + ": " + name);
  }
  ::closedir(dir);
  return out;
}

}  // namespace

// tid_ is the calling thread, so the watcher must be constructed on the thread that is to be
// watched.
StallWatcher::StallWatcher(double stallAfterSeconds, double periodSeconds)
    : tid_(static_cast<pid_t>(::syscall(SYS_gettid))),
      stallAfter_(stallAfterSeconds),
      period_(periodSeconds),
      lastTickNs_(steadyNs()) {
  // backtrace() loads its unwinder on first use; not in a signal handler.
  void* warm[2];
  ::backtrace(warm, 2);
  struct sigaction sa {};
  sa.sa_handler = takeStack;
  // SA_RESTART makes the watched thread's interrupted calls resume instead of failing with EINTR.
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  ::sigaction(stackSignal(), &sa, nullptr);
  // The handler and its target are in place before the thread starts, so run's first signal finds
  // them.
  stackThread.store(tid_);
  stackState.store(0);
  thread_ = std::thread([this] { run(); });
}

StallWatcher::~StallWatcher() { stop(); }

// The loop checks stopping_ once a round, so the join can wait about one period plus one look; a
// second call finds the thread no longer joinable.
void StallWatcher::stop() {
  stopping_.store(true);
  if (thread_.joinable()) thread_.join();
}

// Called by the watched thread as its heartbeat; the seconds are rounded to whole nanoseconds.
void StallWatcher::tick(double atSeconds) { lastTickNs_.store(static_cast<std::int64_t>(std::llround(atSeconds * 1e9))); }

void StallWatcher::harvestStack() {
  // The stack asked for last belongs to the stall and kind noted with it.
  if (stackState.load() != 2) return;
  const int count = stackCount.load();
  std::lock_guard lock(mutex_);
  // The frames go only to the newest stack, and only if it has none yet; resetting the state to 0
  // then lets run ask for the next stack.
  if (!stacks_.empty() && stacks_.back().frames.empty()) {
    // Frame 0 is the handler and frame 1 the signal's return trampoline.
    if (count > 2) stacks_.back().frames.assign(stackFrames + 2, stackFrames + count);
  }
  stackState.store(0);
}

void StallWatcher::run() {
  // Ahead of a busy machine's other work where it may (root), so that the
  // looks come while the main thread waits for a CPU too.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), -10);
  char syscallPath[64], wchanPath[64], schedPath[64];
  std::snprintf(syscallPath, sizeof syscallPath, "/proc/self/task/%d/syscall", int(tid_));
  std::snprintf(schedPath, sizeof schedPath, "/proc/self/task/%d/schedstat", int(tid_));
  std::snprintf(wchanPath, sizeof wchanPath, "/proc/self/task/%d/wchan", int(tid_));
  // The whole period goes into the nanoseconds field of the timespec, which holds it only for
  // periods under one second.
  const auto periodNs = static_cast<long>(period_ * 1e9);
  const auto stallNs = static_cast<std::int64_t>(stallAfter_ * 1e9);
  // A stack once the stall has lasted this long: shorter ones are not reported.
  const std::int64_t stackAfterNs = std::max<std::int64_t>(stallNs, 50'000'000);
  while (!stopping_.load()) {
    timespec pause{0, periodNs};
    ::nanosleep(&pause, nullptr);
    // Picks up the stack that the previous round asked for, if the handler has filled it by now.
    harvestStack();
    const std::int64_t last = lastTickNs_.load();
    const std::int64_t now = steadyNs();
    // A reading is stored every round, stalled or not, so that schedSplit finds readings on both
    // sides of a stall.
    if (const auto reading = parseSchedstat(readSmallFile(schedPath), double(now) / 1e9)) {
      std::lock_guard lock(mutex_);
      sched_.push_back(*reading);
    }
    if (now - last < stallNs) continue;
    const std::string line = readSmallFile(syscallPath);
    if (line.empty()) continue;
    const int fd = callDescriptor(line);
    std::string target;
    if (fd >= 0) {
      char fdPath[64], link[512];
      std::snprintf(fdPath, sizeof fdPath, "/proc/self/fd/%d", fd);
      // readlink does not add a terminating null, so only its n bytes are used.
      const ssize_t n = ::readlink(fdPath, link, sizeof link - 1);
      if (n > 0) target.assign(link, std::size_t(n));
    }
    const StallKind kind = classifySample(line, target);
    std::string detail = callName(line);
    if (!target.empty()) detail += " on " + target;
    if (kind != StallKind::running) {
      const std::string wchan = readSmallFile(wchanPath);
      // wchan reads "0" when there is no kernel wait point to name.
      if (!wchan.empty() && wchan != "0") detail += " in " + wchan;
    }
    // A tick while this look was taken: it saw the thread after the stall.
    if (lastTickNs_.load() != last) continue;
    const double lastSeconds = double(last) / 1e9;
    bool askStack = false;
    {
      std::lock_guard lock(mutex_);
      samples_.push_back(ThreadSample{double(now) / 1e9, kind, std::move(detail)});
      // A stall is known by its last tick time, so each stall start and kind gets at most one
      // stack. No stack is asked while an earlier request is still pending. The entry is pushed
      // with empty frames, and harvestStack fills them later.
      if (now - last >= stackAfterNs && stackState.load() == 0) {
        askStack = std::none_of(stacks_.begin(), stacks_.end(), [&](const Stack& s) {
          return s.stallStart == lastSeconds && s.kind == kind;
        });
        if (askStack) stacks_.push_back(Stack{lastSeconds, kind, {}, {}});
      }
    }
    if (askStack && kind == StallKind::futex) {
      // Read before the signal is sent, while the watched thread is still in its futex wait.
      auto others = busyThreads(tid_);
      std::lock_guard lock(mutex_);
      stacks_.back().busyOthers = std::move(others);
    }
    if (askStack) {
      // The state turns 1 before the signal, because the handler ignores signals that come without
      // it.
      stackState.store(1);
      ::syscall(SYS_tgkill, ::getpid(), tid_, stackSignal());
    }
  }
  // Later signals then find no target thread and do nothing.
  stackThread.store(0);
}

std::vector<ThreadSample> StallWatcher::samplesSince(double from) const {
  std::lock_guard lock(mutex_);
  std::vector<ThreadSample> out;
  for (const ThreadSample& s : samples_) {
    if (s.at >= from) out.push_back(s);
  }
  return out;
}

// Stall starts match within a microsecond, and stacks whose frames never arrived are left out.
std::vector<StallWatcher::Stack> StallWatcher::stacksOf(double stallStart) const {
  std::lock_guard lock(mutex_);
  std::vector<Stack> out;
  for (const Stack& s : stacks_) {
    if (std::abs(s.stallStart - stallStart) < 1e-6 && !s.frames.empty()) out.push_back(s);
  }
  return out;
}

std::vector<SchedReading> StallWatcher::schedReadings() const {
  std::lock_guard lock(mutex_);
  return sched_;
}

// Matches substrings in symbolized lines such as stackLines gives. An X server reply is checked
// first for both futex and poll/X stalls, and an empty string means no rule applied.
std::string waitFor(StallKind kind, const std::vector<std::string>& stack) {
  auto has = [&](std::string_view what) {
    return std::any_of(stack.begin(), stack.end(), [&](const std::string& l) { return l.find(what) != l.npos; });
  };
  const bool xReply = has("xcb_wait_for_reply") || has("QXcbConnection::sync") || has("_XReply");
  if (kind == StallKind::futex) {
    if (xReply) return "an X server reply";
    if (has("QSemaphore::acquire") && (has("QPainter") || has("QRasterPaintEngine"))) return "the paint threads";
    if (has("__lll_lock_wait_private") && (has("malloc") || has("free") || has("calloc") || has("operator new")))
      return "the heap lock";
  }
  if (kind == StallKind::pollOrX) {
    if (xReply) return "an X server reply";
    // The loop's poll is the second frame, right under poll itself.
    if (stack.size() > 2 && stack[0].find("poll") != std::string::npos &&
        (stack[1].find("libglib") != std::string::npos || stack[2].find("g_main_context") != std::string::npos))
      return "nothing: the event loop's own poll";
  }
  return {};
}

// backtrace_symbols returns one block holding all the lines, so it is freed once. A line keeps its
// raw form when the demangling fails, and for example "lib.so(_ZN2ox3fooEv+0x10) [0x...]" becomes
// "lib.so(ox::foo()+0x10) [0x...]".
std::vector<std::string> stackLines(const std::vector<void*>& frames) {
  std::vector<std::string> out;
  if (frames.empty()) return out;
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames.data(), int(frames.size())),
                                                       &std::free);
  if (!symbols) return out;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    std::string text = symbols.get()[i];
    // "module(mangled+0xoff) [addr]": the name demangled.
    const auto open = text.find('('), plus = text.find('+', open == std::string::npos ? 0 : open);
    // plus > open + 1 skips lines such as "lib.so(+0x10)" that have no name between the brackets.
    if (open != std::string::npos && plus != std::string::npos && plus > open + 1) {
      const std::string mangled = text.substr(open + 1, plus - open - 1);
      int status = 0;
      std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
                                                       &std::free);
      if (status == 0 && name) text = text.substr(0, open + 1) + name.get() + text.substr(plus);
    }
    out.push_back(std::move(text));
  }
  return out;
}

}  // namespace ox::SelfTest
