// The stall probe's attribution: what a look at the main thread counts as,
// how a stall's time is split, and the watcher seeing a real wait.
#include "selftest/self_test_stall_watch.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>

namespace ox {
namespace {

using namespace SelfTest;

// A /proc/<tid>/syscall line of call `number` with `firstArgument`.
std::string callLine(long number, const std::string& firstArgument) {
  // Only the call number and first argument vary; the remaining fields are fixed filler, so a case
  // changes nothing that could affect the parse besides those two.
  return std::to_string(number) + " " + firstArgument + " 0x7ffd5c2a1b40 0x0 0x0 0x0 0x0 0x7ffd5c2a1a08 0x7f3c1e2b4d2f\n";
}

// Each case pairs a syscall line with the name its descriptor points at, empty when unknown. The
// same call can land in different kinds by that name alone: a read on a project file counts as
// file, on a socket as pollOrX, on a pipe or with no name as other. A descriptor is reported only
// when the first argument is one, so openat, statfs, futex and ppoll give -1.
TEST(StallWatch, LooksAreClassifiedByCallAndDescriptor) {
  struct Case {
    std::string line;
    std::string target;
    StallKind kind;
    int descriptor;
  };
  const Case cases[] = {
      {"running\n", "", StallKind::running, -1},
      {"-1 0x7ffd5c2a1a08 0x7f3c1e2b4d2f\n", "", StallKind::pageFault, -1},
      {callLine(SYS_futex, "0x55d0c1a2b3c0"), "", StallKind::futex, -1},
      {callLine(SYS_fsync, "0x1b"), "/home/op/Videos/Oxbrill/A/project.oxproj.json", StallKind::fsync, 27},
      {callLine(SYS_fdatasync, "0x9"), "/tmp/x", StallKind::fsync, 9},
      {callLine(SYS_openat, "0xffffff9c"), "", StallKind::file, -1},
      {callLine(SYS_renameat2, "0xffffff9c"), "", StallKind::file, -1},
      {callLine(SYS_newfstatat, "0xffffff9c"), "", StallKind::file, -1},
      {callLine(SYS_statx, "0xffffff9c"), "", StallKind::file, -1},
      {callLine(SYS_getdents64, "0x1c"), "/home/op/Videos/Oxbrill", StallKind::file, 28},
      {callLine(SYS_statfs, "0x55d0c1a2b3c0"), "", StallKind::file, -1},
      {callLine(SYS_read, "0x1c"), "/home/op/Videos/Oxbrill/A/project.oxproj.json", StallKind::file, 28},
      {callLine(SYS_pwrite64, "0x1c"), "/tmp/a.json", StallKind::file, 28},
      {callLine(SYS_read, "0x3"), "socket:[40211]", StallKind::pollOrX, 3},
      {callLine(SYS_recvmsg, "0x3"), "socket:[40211]", StallKind::pollOrX, 3},
      {callLine(SYS_writev, "0x3"), "socket:[40211]", StallKind::pollOrX, 3},
      {callLine(SYS_read, "0x7"), "pipe:[5511]", StallKind::other, 7},
      {callLine(SYS_write, "0x8"), "anon_inode:[eventfd]", StallKind::other, 8},
      {callLine(SYS_read, "0x7"), "", StallKind::other, 7},
      {callLine(SYS_ppoll, "0x55d0c1a2b3c0"), "", StallKind::pollOrX, -1},
      {callLine(SYS_clock_nanosleep, "0x1"), "", StallKind::sleep, -1},
      {callLine(SYS_mmap, "0x0"), "", StallKind::other, -1},
      {"", "", StallKind::other, -1},
      {"garbage 0x1", "", StallKind::other, -1},
  };
  // Both functions read the same line: the kind may depend on the target, while the descriptor
  // comes from the line alone, as the read of 0x7 with no target still giving 7 shows.
  for (const Case& c : cases) {
    EXPECT_EQ(classifySample(c.line, c.target), c.kind) << c.line << " on " << c.target;
    EXPECT_EQ(callDescriptor(c.line), c.descriptor) << c.line;
  }
  // Known numbers map to their call name, "running" passes through unchanged, a leading -1 means
  // the thread is in no call, and an unknown number is shown as "syscall N".
  EXPECT_EQ(callName(callLine(SYS_renameat2, "0x1")), "renameat2");
  EXPECT_EQ(callName("running"), "running");
  EXPECT_EQ(callName("-1 0x1 0x2"), "no call");
  EXPECT_EQ(callName(callLine(4095, "0x1")), "syscall 4095");
}

// Only looks inside [10.0, 10.2] count, so 9.99 and 10.25 are dropped, leaving 4. Each look stands
// for the time since the previous one, the first from the stall's start: running 10.0→10.02 is 20
// ms, futex 30 + 30 is 60 ms, file 10.08→10.15 plus the remaining 10.15→10.2 is 70 + 50 = 120 ms,
// which makes 200 ms in all.
TEST(StallWatch, AStallIsSplitByTheLooksInsideIt) {
  const std::vector<ThreadSample> samples = {
      {9.99, StallKind::file, "before"},  {10.02, StallKind::running, ""}, {10.05, StallKind::futex, "futex"},
      {10.08, StallKind::futex, "futex"}, {10.15, StallKind::file, "openat"}, {10.25, StallKind::fsync, "after"},
  };
  const StallSplit split = splitStall(10.0, 10.2, samples);
  EXPECT_EQ(split.samples, 4);
  EXPECT_NEAR(split.kindMs[int(StallKind::running)], 20, 1e-6);
  EXPECT_NEAR(split.kindMs[int(StallKind::futex)], 60, 1e-6);
  // The last look also stands for the rest of the stall.
  EXPECT_NEAR(split.kindMs[int(StallKind::file)], 120, 1e-6);
  EXPECT_NEAR(split.kindMs[int(StallKind::fsync)], 0, 1e-9);
  EXPECT_NEAR(std::accumulate(split.kindMs.begin(), split.kindMs.end(), 0.0), 200, 1e-6);

  // A stall with no look inside it gives no time to any kind rather than handing the whole span to
  // one.
  const StallSplit none = splitStall(20.0, 20.2, samples);
  EXPECT_EQ(none.samples, 0);
  EXPECT_EQ(std::accumulate(none.kindMs.begin(), none.kindMs.end(), 0.0), 0);
}

// At least two numeric fields are needed: empty text, a single number, or a non-number in the
// second field all give nothing. The first field is time on a CPU and the second is time waiting
// for one, both in nanoseconds.
TEST(StallWatch, SchedulerCountersSplitAStallIntoOnACpuAndWaitingForOne) {
  EXPECT_FALSE(parseSchedstat("", 1.0));
  EXPECT_FALSE(parseSchedstat("12 x 3", 1.0));
  EXPECT_FALSE(parseSchedstat("12", 1.0));
  const auto parsed = parseSchedstat("7873548 2280792 3\n", 1.0);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->onCpuNs, 7873548);
  EXPECT_EQ(parsed->cpuWaitNs, 2280792);

  // The split subtracts the last reading at or before the start from the first reading after the
  // end. Here that is 9.997 and 10.203: (1'081'000'000 − 1'001'000'000) ns is 80 ms on a CPU, and
  // (620'000'000 − 500'000'000) ns is 120 ms waiting. The reading at 10.10 is skipped.
  const std::vector<SchedReading> readings = {
      {9.990, 1'000'000'000, 500'000'000}, {9.997, 1'001'000'000, 500'000'000},  // the last one before the stall
      {10.10, 1'030'000'000, 500'000'000},                                       // inside: not yet the waits
      {10.203, 1'081'000'000, 620'000'000}, {10.206, 1'082'000'000, 620'000'000},
  };
  const auto split = schedSplit(10.0, 10.2, readings);
  ASSERT_TRUE(split);
  EXPECT_NEAR(split->onCpuMs, 80, 1e-6);
  EXPECT_NEAR(split->cpuWaitMs, 120, 1e-6);
  EXPECT_FALSE(schedSplit(9.0, 9.5, readings));    // nothing before it
  EXPECT_FALSE(schedSplit(10.1, 10.3, readings));  // nothing after it
}

// Stacks list the innermost frame first. A futex or pollOrX wait is named by the frames above the
// waiting call, such as xcb_wait_for_reply or QXcbConnection::sync, QSemaphore::acquire under
// QPainter::drawImage, or the private lock under malloc's free or calloc. Any other kind, an
// unmatched caller or an empty stack gives an empty name.
TEST(StallWatch, AWaitIsNamedByItsStack) {
  const std::string libc = "/lib/x86_64-linux-gnu/libc.so.6";
  struct Case {
    StallKind kind;
    std::vector<std::string> stack;
    std::string waitsFor;
  };
  const std::string glib = "/lib/x86_64-linux-gnu/libglib-2.0.so.0";
  const Case cases[] = {
      {StallKind::futex,
       {libc + "(pthread_cond_wait+0x1e8) [0x1]", "/lib/libxcb.so.1(xcb_wait_for_reply+0x61) [0x2]",
        "/lib/libQt6Gui.so.6(QCursor::pos(QScreen const*)+0x155) [0x3]"},
       "an X server reply"},
      {StallKind::futex,
       {libc + "(pthread_cond_wait+0x1e8) [0x1]", "/lib/libQt6XcbQpa.so.6(QXcbConnection::sync()+0x1a) [0x2]"},
       "an X server reply"},
      {StallKind::futex,
       {libc + "(syscall+0x17) [0x1]", "/lib/libQt6Core.so.6(QSemaphore::acquire(int)+0xb6) [0x2]",
        "/lib/libQt6Gui.so.6(QPainter::drawImage(QRectF const&, QImage const&)+0x273) [0x3]"},
       "the paint threads"},
      {StallKind::futex, {libc + "(__lll_lock_wait_private+0x24) [0x1]", libc + "(__libc_free+0x6f) [0x2]"},
       "the heap lock"},
      {StallKind::futex, {libc + "(__lll_lock_wait_private+0x24) [0x1]", libc + "(__libc_calloc+0x338) [0x2]"},
       "the heap lock"},
      // A semaphore of the program's own, and a private lock elsewhere: not named.
      {StallKind::futex,
       {libc + "(syscall+0x17) [0x1]", "/lib/libQt6Core.so.6(QSemaphore::acquire(int)+0xb6) [0x2]",
        "/bin/oxbrill(ox::SerialQueue::sync()) [0x3]"},
       ""},
      {StallKind::futex, {libc + "(__lll_lock_wait_private+0x24) [0x1]", libc + "(_IO_flockfile+0x2) [0x2]"}, ""},
      {StallKind::pollOrX,
       {libc + "(poll+0x4f) [0x1]", glib + "(+0x5498e) [0x2]", glib + "(g_main_context_iteration+0x2c) [0x3]"},
       "nothing: the event loop's own poll"},
      {StallKind::pollOrX,
       {libc + "(poll+0x4f) [0x1]", "/lib/libxcb.so.1(+0xed8f) [0x2]", "/lib/libxcb.so.1(xcb_wait_for_reply+0x61) [0x3]",
        glib + "(g_main_context_iteration+0x2c) [0x4]"},
       "an X server reply"},
      // The same stacks under another kind name nothing.
      {StallKind::running,
       {libc + "(poll+0x4f) [0x1]", glib + "(+0x5498e) [0x2]", glib + "(g_main_context_iteration+0x2c) [0x3]"}, ""},
      {StallKind::fsync, {libc + "(__lll_lock_wait_private+0x24) [0x1]", libc + "(__libc_free+0x6f) [0x2]"}, ""},
      {StallKind::futex, {}, ""},
  };
  // The outermost frame identifies a failing case in the message.
  for (const Case& c : cases) EXPECT_EQ(waitFor(c.kind, c.stack), c.waitsFor) << (c.stack.empty() ? "" : c.stack.back());
}

// The thread that made the watcher waits on a lock held elsewhere with no
// tick: the watcher sees it in futex and takes its stack there.
TEST(StallWatch, AWaitOnALockIsSeenAsFutexWithItsStack) {
  StallWatcher watcher;
  const double stallStart =
      std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  // This tick marks the stall's start; after it the thread blocks without ticking, so the
  // watcher's looks fall inside the stall.
  watcher.tick(stallStart);
  std::mutex mutex;
  std::condition_variable released;
  bool release = false, seen = false;
  // The polling runs on a helper, because the watched thread is the one that must stay blocked
  // until both a futex look and a futex stack have appeared.
  std::thread helper([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      bool futex = false;
      for (const ThreadSample& s : watcher.samplesSince(stallStart)) futex = futex || s.kind == StallKind::futex;
      bool stack = false;
      for (const auto& s : watcher.stacksOf(stallStart)) stack = stack || s.kind == StallKind::futex;
      if (futex && stack) {
        seen = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Release happens even when the deadline passes. The main thread then never hangs, and the
    // failure shows at the assert on seen instead.
    std::lock_guard lock(mutex);
    release = true;
    released.notify_one();
  });
  {
    // The predicate covers spurious wakeups and a release that happens before the wait begins.
    std::unique_lock lock(mutex);
    released.wait(lock, [&] { return release; });
  }
  helper.join();
  watcher.stop();
  // seen is read only after join, so the helper's write is complete by then.
  ASSERT_TRUE(seen);
  const auto stacks = watcher.stacksOf(stallStart);
  ASSERT_FALSE(stacks.empty());
  EXPECT_FALSE(stackLines(stacks.front().frames).empty());
  for (const ThreadSample& s : watcher.samplesSince(stallStart)) {
    if (s.kind == StallKind::futex) {
      // rfind at position 0 is a prefix test: each futex look's detail must begin with "futex".
      EXPECT_EQ(s.detail.rfind("futex", 0), 0u) << s.detail;
    }
  }
}

}  // namespace
}  // namespace ox
