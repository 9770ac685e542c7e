#pragma once
// A serial work queue: one named thread that runs tasks in order, plus
// deadline tasks. Stands in for a serial dispatch queue.
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace ox {

class SerialQueue {
 public:
  explicit SerialQueue(std::string label);
  // Runs the tasks already queued, drops deadline tasks not yet due, joins
  // (unless stopWithin() already let the thread go).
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

  // Like the destructor's wait, but for at most `seconds`: true when the
  // thread ended in time. Otherwise the thread is let go to finish on its
  // own (a task stuck in a read of a special file must not hold up the
  // program's end) and false is returned; the queue may then be destroyed,
  // and tasks still queued run when the stuck one returns. Tasks must not
  // use the queue object itself.
  bool stopWithin(double seconds);

 private:
  struct State;  // shared with the thread, so a thread let go stays safe

  std::string label_;
  std::shared_ptr<State> state_;
  std::thread thread_;
  std::thread::id threadID_;
};

}  // namespace ox
