#pragma once
// A take's file finishing held here, as a slow drive holds it, until the
// test opens the gate; at most a minute, so a failing test cannot hang.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace ox::test {

struct FinishGate {
  explicit FinishGate(bool startOpen) : open(startOpen) {}
  std::mutex mutex;
  std::condition_variable changed;
  bool open;
  void hold() {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(60), [this] { return open; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
  void close() {
    std::lock_guard lock(mutex);
    open = false;
  }
};

}  // namespace ox::test
