#include "model/image/row_pool.h"

#include <pthread.h>

#include "base/main_thread.h"
#include "base/usable_cpus.h"

#include <algorithm>
#include <atomic>

namespace ox {

struct RowPool::Job {
  const std::function<void(int, int)>* fn = nullptr;
  int count = 0;
  int parts = 0;
  std::atomic<int> next{0};
  std::mutex doneMutex;
  std::condition_variable doneWake;
  int done = 0;
};

RowPool::RowPool(int workers) {
  for (int i = 0; i < workers; ++i) {
    threads_.emplace_back([this] {
      pthread_setname_np(pthread_self(), "oxbrill.filter");
      workerLoop();
    });
  }
}

RowPool::~RowPool() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

RowPool& RowPool::shared() {
  // A pinned process gets no more workers than CPUs.
  static RowPool pool(std::clamp(usableCpus() - 1, 1, 7));
  return pool;
}

bool RowPool::runOneSlice(Job& job) {
  const int part = job.next.fetch_add(1);
  if (part >= job.parts) return false;
  const int begin = static_cast<int>(static_cast<long long>(job.count) * part / job.parts);
  const int end = static_cast<int>(static_cast<long long>(job.count) * (part + 1) / job.parts);
  if (begin < end) (*job.fn)(begin, end);
  {
    std::lock_guard<std::mutex> guard(job.doneMutex);
    ++job.done;
  }
  job.doneWake.notify_one();
  return true;
}

void RowPool::workerLoop() {
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      job = queue_.front();
    }
    if (!runOneSlice(*job)) {
      // Every slice is taken: retire the job so workers move on.
      std::lock_guard<std::mutex> guard(mutex_);
      if (!queue_.empty() && queue_.front() == job) queue_.pop_front();
    }
  }
}

void RowPool::run(int count, int parts, const std::function<void(int, int)>& fn) {
  if (count <= 0) return;
  parts = std::min(parts, count);
  // The window's thread never waits for a worker (one the machine has put
  // aside holds it for as long): it does the whole job itself.
  if (parts <= 1 || threads_.empty() || waitsHereAreFaults()) {
    fn(0, count);
    return;
  }
  auto job = std::make_shared<Job>();
  job->fn = &fn;
  job->count = count;
  job->parts = parts;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    queue_.push_back(job);
  }
  // The caller takes one slice itself; wake only as many workers as remain.
  for (int i = 1; i < parts; ++i) wake_.notify_one();
  while (runOneSlice(*job)) {
  }
  {
    requireMayBlock("a row pool's job waiting for its workers' slices");
    std::unique_lock<std::mutex> lock(job->doneMutex);
    job->doneWake.wait(lock, [&] { return job->done == job->parts; });
  }
  // fn goes out of scope with this call: make sure no worker can still see the job.
  std::lock_guard<std::mutex> guard(mutex_);
  queue_.erase(std::remove(queue_.begin(), queue_.end(), job), queue_.end());
}

}  // namespace ox
