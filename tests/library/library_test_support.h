#pragma once
// Helpers shared by the library tests.
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QThread>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace ox::testing {

// The library's pictures and PDFs need a GUI application object.
inline void ensureApp() {
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char arg0[] = "library_tests";
  static char* argv[] = {arg0, nullptr};
  new QGuiApplication(argc, argv);
}

// Serves events until `done` or a minute has passed.
inline bool waitFor(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 60000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return done();
}

// Writes `bytes` over the file at `path`, making its folder first.
inline void writeFile(const QString& path, const QByteArray& bytes = "x") {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// Writes `text` as the whole file at `p`, making its folders first.
inline void writeText(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

}  // namespace ox::testing

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace ox::testing {

// Guards a FIFO planted by a test: when code under test still blocks on it
// after a few seconds, its writing end is opened and closed, so the reader
// gets end of file and the test fails on `rescued()` instead of hanging.
class FifoRescue {
 public:
  explicit FifoRescue(std::string fifo) : fifo_(std::move(fifo)), thread_([this] { watch(); }) {}
  ~FifoRescue() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  bool rescued() const { return rescued_; }

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    while (!done_) {
      if (cv_.wait_for(lock, std::chrono::seconds(5), [this] { return done_; })) return;
      const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        rescued_ = true;
        ::close(fd);
      }
    }
  }

  std::string fifo_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::atomic<bool> rescued_{false};
  std::thread thread_;
};

}  // namespace ox::testing
