#include "capture/system/encoder_cores.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace ox {
namespace {

// What other threads keep busy between two readings is not the encoders'
// to have; what the encoders themselves use is.
TEST(EncoderCores, CoresLeftAreThoseOtherWorkDidNotKeepBusy) {
  const struct {
    const char* what;
    double busy, total, encoders;
    int left;
  } cases[] = {
      {"an idle host", 0, 2, 0, 4},
      {"another program on every core", 2, 2, 0, 0},
      {"another program on two cores, the encoders on one more", 1.5, 2, 0.5, 2},
      {"the encoders on every core", 2, 2, 2, 4},
      {"a little other work", 0.2, 2, 0, 4},
      {"other work on a core and a half and more", 0.8, 2, 0, 2},
      {"other work on three cores and more", 1.6, 2, 0, 1},
      {"more encoder time than busy time", 0.5, 2, 0.6, 4},
      {"no time between the readings", 1, 0, 0, 4},
  };
  const CpuTimes before{10, 20, 3};
  for (const auto& c : cases) {
    const CpuTimes after{before.busy + c.busy, before.total + c.total, before.encoders + c.encoders};
    EXPECT_EQ(coresLeft(4, before, after), c.left) << c.what;
  }
}

// A thread kept busy on the one CPU it may use, that is no encoder, leaves the
// encoders nothing there; the host's other load can only add to it.
TEST(EncoderCores, ABusyCoreIsNoEncodersToHave) {
  cpu_set_t all, one;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  CPU_ZERO(&one);
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &all)) {
      CPU_SET(c, &one);
      break;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(coresForEncoders(), 1) << "nothing read before on this CPU: all of it";
  std::atomic<bool> stop{false};
  std::thread busy([&] {
    while (!stop) {
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  const int left = coresForEncoders();
  stop = true;
  busy.join();
  sched_setaffinity(0, sizeof all, &all);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(usableCpus(), CPU_COUNT(&all));
}

}  // namespace
}  // namespace ox
