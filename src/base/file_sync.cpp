#include "base/file_sync.h"

#include <unistd.h>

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
  return ::fsync(fd);
}

int syncFileData(int fd) {
  requireMayBlock("fdatasync of a file");
  waitAsASlowDrive();
  return ::fdatasync(fd);
}

void setFileSyncWaitForTests(std::function<void()> wait) {
  std::lock_guard g(waitMutex);
  waitForTests = wait ? std::make_shared<const std::function<void()>>(std::move(wait)) : nullptr;
}

}  // namespace ox
