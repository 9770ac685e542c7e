/*
 * Runs a queue's tasks one at a time on its own thread. async and asyncAfter add to a list or a
 * deadline map under the state's mutex and wake the thread, which moves due deadline tasks to the
 * list before taking the next. The thread shares ownership of the state, so a thread that
 * stopWithin detaches may go on after the queue object is gone. The destructor and stopWithin set
 * stopping, and the thread leaves only once the list is empty.
 */
#include "base/serial_queue.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <pthread.h>

#include "base/main_thread.h"

namespace ox {

// `tasks` and `timed` are guarded by `mutex`; `cv` wakes the thread for work or stopping, and
// `finishedCv` tells stopWithin the loop has ended.
struct SerialQueue::State {
  std::mutex mutex;
  std::condition_variable cv;
  std::condition_variable finishedCv;
  std::deque<std::function<void()>> tasks;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> timed;
  bool stopping = false;
  bool finished = false;

  static void run(const std::shared_ptr<State>& self);
};

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)), state_(std::make_shared<State>()) {
  // The thread holds its own copy of the state pointer, not `this`.
  thread_ = std::thread([state = state_] { State::run(state); });
  threadID_ = thread_.get_id();
  // Linux thread names hold 15 characters; keep the distinctive tail.
  std::string shortName = label_.size() > 15 ? label_.substr(label_.size() - 15) : label_;
  pthread_setname_np(thread_.native_handle(), shortName.c_str());
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->cv.notify_all();
  if (thread_.joinable()) {
    // Joining from its own task would wait on itself, so the thread is let go and finishes with
    // the shared state.
    if (isCurrent()) {
      thread_.detach();
    } else {
      requireMayBlock("a serial queue's end, joining its thread");
      thread_.join();
    }
  }
}

bool SerialQueue::stopWithin(double seconds) {
  if (!thread_.joinable()) return true;
  // The queue's own thread cannot wait for itself to end.
  if (isCurrent()) return false;
  requireMayBlock("a serial queue's end, waiting for its thread");
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  state_->cv.notify_all();
  // The predicate is checked first, so a thread already finished returns true without waiting.
  const bool ended = state_->finishedCv.wait_for(
      lock, std::chrono::duration<double>(seconds < 0 ? 0 : seconds), [this] { return state_->finished; });
  lock.unlock();
  if (ended) {
    thread_.join();
  } else {
    thread_.detach();
  }
  return ended;
}

void SerialQueue::async(std::function<void()> task) {
  {
    std::lock_guard lock(state_->mutex);
    state_->tasks.push_back(std::move(task));
  }
  state_->cv.notify_one();
}

void SerialQueue::asyncAfter(double seconds, std::function<void()> task) {
  // Negative delays count as zero: the task is due at once but still runs behind tasks already
  // listed.
  auto when = std::chrono::steady_clock::now() +
              std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                  std::chrono::duration<double>(seconds < 0 ? 0 : seconds));
  {
    std::lock_guard lock(state_->mutex);
    // The multimap keeps tasks with equal deadlines in the order they came.
    state_->timed.emplace(when, std::move(task));
  }
  state_->cv.notify_one();
}

void SerialQueue::sync(const std::function<void()>& task) {
  if (isCurrent()) {
    task();
    return;
  }
  requireMayBlock("a synchronous call into a serial queue");
  // The caller blocks until `done`, so the task's references to these locals stay valid.
  std::mutex doneMutex;
  std::condition_variable doneCv;
  bool done = false;
  async([&] {
    task();
    std::lock_guard lock(doneMutex);
    done = true;
    doneCv.notify_one();
  });
  std::unique_lock lock(doneMutex);
  doneCv.wait(lock, [&] { return done; });
}

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == threadID_; }

void SerialQueue::State::run(const std::shared_ptr<State>& self) {
  State& s = *self;
  std::unique_lock lock(s.mutex);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    // Due tasks go to the back of the list, behind those already waiting.
    while (!s.timed.empty() && s.timed.begin()->first <= now) {
      s.tasks.push_back(std::move(s.timed.begin()->second));
      s.timed.erase(s.timed.begin());
    }
    if (!s.tasks.empty()) {
      auto task = std::move(s.tasks.front());
      s.tasks.pop_front();
      // Unlocked while the task runs, so the task and other threads can still queue work.
      lock.unlock();
      task();
      task = nullptr;  // its captures go before the next task, as before
      lock.lock();
      continue;
    }
    // Checked only once the list is empty, so queued tasks still run before the thread exits.
    if (s.stopping) break;
    if (s.timed.empty())
      s.cv.wait(lock);
    else
      s.cv.wait_until(lock, s.timed.begin()->first);
  }
  // Deadline tasks not yet due are dropped with the state.
  s.finished = true;
  // Set under the lock, so stopWithin's predicate sees `finished` without a race.
  s.finishedCv.notify_all();
}

}  // namespace ox
