#pragma once
// Helpers for the capture tests: an application object for the main-thread
// queue, event pumping with generous limits, and captured log output.
#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "bridges/sim/sim_hardware.h"

namespace ox::test {

inline void ensureApplication() {
  static int argc = 1;
  static char name[] = "capture_tests";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

// Runs the main queue until `done` holds (false after 20 s).
inline bool pumpUntil(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Runs the main queue for the publications already posted.
inline void drainMain() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

inline bool waitForCaptureThreads(int n) {
  return pumpUntil([n] { return sim::pacedConsumerCount() == n; });
}

// Steps the simulated hardware and lets the main thread publish.
inline void step(int frames) {
  ASSERT_TRUE(sim::advanceFrames(frames));
  drainMain();
}

// Captures what is printed from its making until take(), or until it goes
// (a test that ends early, or never takes it): GoogleTest holds one capture
// at a time, and one left open would break every later test in the process.
class LogCapture {
 public:
  LogCapture() { testing::internal::CaptureStdout(); }
  ~LogCapture() {
    if (!taken_) testing::internal::GetCapturedStdout();
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::string take() {
    if (taken_) return {};
    taken_ = true;
    return testing::internal::GetCapturedStdout();
  }

 private:
  bool taken_ = false;
};

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

inline size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

}  // namespace ox::test
