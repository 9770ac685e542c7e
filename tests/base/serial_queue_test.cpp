/*
 * Exercises SerialQueue in four ways. Tasks posted with async run one at a time on a single thread
 * in posting order, and asyncAfter tasks run after their delay in deadline order. A sync issued
 * from inside the queue's own task runs inline instead of waiting on itself. stopWithin reports
 * whether the queue stopped within the given time.
 */
#include "base/serial_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace ox {

TEST(SerialQueue, RunsTasksInOrderOnOneThread) {
  std::vector<int> order;
  std::thread::id first;
  std::atomic<bool> sameThread{true};
  {
    SerialQueue q("com.oxbrill.test.order");
    for (int i = 0; i < 100; ++i)
      q.async([&, i] {
        if (i == 0) first = std::this_thread::get_id();
        else if (std::this_thread::get_id() != first) sameThread = false;
        order.push_back(i);
      });
    // The empty sync returns only after the 100 earlier tasks have run, so the order is complete
    // before the queue is destroyed at the closing brace.
    q.sync([] {});
  }
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_TRUE(sameThread);
}

TEST(SerialQueue, DeadlineTasksRunAfterTheirDelayAndInDeadlineOrder) {
  SerialQueue q("com.oxbrill.test.timed");
  std::vector<int> order;
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration firstAt{};
  q.asyncAfter(0.08, [&] { order.push_back(2); });
  // This task is posted after the 80 ms task but falls due at 40 ms, so deadline order rather than
  // posting order puts it ahead; the plain async task has no delay and runs first.
  q.asyncAfter(0.04, [&] { firstAt = std::chrono::steady_clock::now() - start; order.push_back(1); });
  q.async([&] { order.push_back(0); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  q.sync([] {});
  ASSERT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_GE(firstAt, std::chrono::milliseconds(40));
}

TEST(SerialQueue, SyncFromTheQueueItselfRunsInline) {
  SerialQueue q("com.oxbrill.test.inline");
  bool ran = false;
  q.sync([&] { q.sync([&] { ran = q.isCurrent(); }); });
  EXPECT_TRUE(ran);
}

TEST(SerialQueue, StopWithinLetsAStuckTaskGoAndRunsTheRestLater) {
  // A task that blocks until released, as a read of a special file can.
  auto gate = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = gate->get_future().share();
  auto entered = std::make_shared<std::promise<void>>();
  auto ranAfter = std::make_shared<std::atomic<bool>>(false);
  auto queue = std::make_unique<SerialQueue>("com.oxbrill.test.stuck");
  queue->async([released, entered] {
    entered->set_value();
    released.wait();
  });
  queue->async([ranAfter] { *ranAfter = true; });
  entered->get_future().wait();

  // The stuck task outlasts the 0.2 s, so stopWithin returns false and the task queued behind it
  // has not run.
  EXPECT_FALSE(queue->stopWithin(0.2));
  queue.reset();  // must not wait for the stuck task
  EXPECT_FALSE(*ranAfter);
  gate->set_value();
  // Polls for up to 5 s (500 times 10 ms); the queued task still runs after the stuck one returns,
  // even though the queue object is gone.
  for (int i = 0; i < 500 && !*ranAfter; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(*ranAfter) << "queued work still runs once the stuck task returns";

  SerialQueue idle("com.oxbrill.test.idle");
  std::atomic<int> done{0};
  for (int i = 0; i < 3; ++i) idle.async([&] { ++done; });
  EXPECT_TRUE(idle.stopWithin(5));
  EXPECT_EQ(done, 3);
}

}  // namespace ox
