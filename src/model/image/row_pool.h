#pragma once
// A small fixed pool of threads that split one picture's rows between them.
// Several threads (the main thread, render queues) may use it at once; each
// caller works on its own picture's slices too, so a busy pool never stalls it.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ox {

class RowPool {
 public:
  explicit RowPool(int workers);
  ~RowPool();
  RowPool(const RowPool&) = delete;
  RowPool& operator=(const RowPool&) = delete;

  // One worker per hardware thread beyond the caller's, at most 7.
  static RowPool& shared();

  int workerCount() const { return static_cast<int>(threads_.size()); }

  // Calls fn(begin, end) for `parts` contiguous slices of [0, count) and
  // returns when all are done. parts <= 1 runs on the calling thread only.
  void run(int count, int parts, const std::function<void(int, int)>& fn);

 private:
  struct Job;
  void workerLoop();
  static bool runOneSlice(Job& job);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Job>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace ox
