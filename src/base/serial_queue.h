#pragma once
// A serial work queue: one named thread that runs tasks in order, plus
// deadline tasks. Stands in for a serial dispatch queue.
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace ox {

class SerialQueue {
 public:
  explicit SerialQueue(std::string label);
  // Runs the tasks already queued, drops deadline tasks not yet due, joins.
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void async(std::function<void()> task);
  // Runs `task` no earlier than `seconds` from now.
  void asyncAfter(double seconds, std::function<void()> task);
  // Runs `task` on the queue and waits for it; runs inline when called from the queue.
  void sync(const std::function<void()>& task);
  bool isCurrent() const;
  const std::string& label() const { return label_; }

 private:
  void run();

  std::string label_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> timed_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace ox
