/*
 * Checks the two ways of posting work to the main thread. postToMain, called from another thread,
 * queues work that runs only when the event loop is processed, on the main thread and in posting
 * order. postTo drops work whose context object is deleted first and frees what that work
 * captured.
 */
#include "base/main_thread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <memory>
#include <thread>
#include <vector>

namespace ox {
namespace {

// One QCoreApplication serves every test in the binary and is made on the first call, since Qt
// allows only one.
QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "base_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication instance(argc, argv);
  return instance;
}

TEST(MainThread, WorkPostedFromOtherThreadsRunsOnTheMainThreadInOrder) {
  app();
  std::vector<int> order;
  bool allOnMain = true;
  std::thread poster([&] {
    for (int i = 0; i < 50; ++i)
      postToMain([&, i] {
        allOnMain = allOnMain && isMainThread();
        order.push_back(i);
      });
  });
  poster.join();
  EXPECT_TRUE(order.empty());  // nothing runs before the loop does
  QCoreApplication::processEvents();
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
  EXPECT_TRUE(allOnMain);
}

TEST(MainThread, WorkForAContextDestroyedFirstIsDroppedAndFreed) {
  app();
  auto token = std::make_shared<int>(0);
  bool ran = false;
  auto* context = new QObject;
  postTo(context, [&ran, token] { ran = true; });
  EXPECT_EQ(token.use_count(), 2);
  delete context;
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran);
  EXPECT_EQ(token.use_count(), 1);  // the captured work went with the call
}

}  // namespace
}  // namespace ox
