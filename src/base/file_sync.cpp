/*
 * Wraps fsync and fdatasync for the main-thread check and for tests. Each call first calls
 * requireMayBlock, then may wait like a slow drive and fail like a broken one before reaching the
 * real call. Tests set the wait and the failure through the setters, or give the wait in
 * milliseconds through an environment variable.
 */
#include "base/file_sync.h"

#include <unistd.h>

#include <cerrno>

#include <QtGlobal>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "base/main_thread.h"

namespace ox {

namespace {

std::mutex waitMutex;
std::shared_ptr<const std::function<void()>> waitForTests;
std::shared_ptr<const std::function<int(int)>> failureForTests;

// The error a test's drive fails this flush with; 0: none.
int failureAsADrive(int fd) {
  // The hook is copied out under the lock and called outside it, so a test may replace it while a
  // flush is running.
  std::shared_ptr<const std::function<int(int)>> fails;
  {
    std::lock_guard g(waitMutex);
    fails = failureForTests;
  }
  return fails ? (*fails)(fd) : 0;
}

void waitAsASlowDrive() {
  std::shared_ptr<const std::function<void()>> wait;
  {
    std::lock_guard g(waitMutex);
    wait = waitForTests;
  }
  if (wait) {
    (*wait)();
    return;
  }
  // Read once per process; unset, unreadable or non-positive values mean no wait.
  static const int fromEnvironment = [] {
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("OXBRILL_TEST_SLOW_FSYNC_MS", &ok);
    return ok && ms > 0 ? ms : 0;
  }();
  if (fromEnvironment > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fromEnvironment));
}

}  // namespace

int syncFile(int fd) {
  requireMayBlock("fsync of a file");
  waitAsASlowDrive();
  // An injected failure looks like the real call's: -1, with errno set.
  if (const int error = failureAsADrive(fd)) {
    errno = error;
    return -1;
  }
  return ::fsync(fd);
}

int syncFileData(int fd) {
  requireMayBlock("fdatasync of a file");
  waitAsASlowDrive();
  if (const int error = failureAsADrive(fd)) {
    errno = error;
    return -1;
  }
  return ::fdatasync(fd);
}

void setFileSyncFailureForTests(std::function<int(int fd)> fails) {
  std::lock_guard g(waitMutex);
  failureForTests = fails ? std::make_shared<const std::function<int(int)>>(std::move(fails)) : nullptr;
}

void setFileSyncWaitForTests(std::function<void()> wait) {
  std::lock_guard g(waitMutex);
  waitForTests = wait ? std::make_shared<const std::function<void()>>(std::move(wait)) : nullptr;
}

}  // namespace ox
