#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bridges/sim/sim_aja_card.h"
#include "bridges/sim/sim_hardware.h"

using namespace ox::sim;

// The card captures into its ring at the input's pace whatever the host
// does: frame times the capture thread slept through wait there, up to the
// ring's seven frames, as on real hardware. Timed on the real clock: a busier
// machine only makes the thread later, and more frames wait.
TEST(SimAjaCard, FramesTheHostSleptThroughWaitInTheRing) {
  setStepped(false);
  auto card = AjaCardSim::open(0);
  ASSERT_TRUE(card);
  const int format = card->inputVideoFormat(kSourceSDI1);
  ASSERT_NE(format, 0);
  card->bindChannel(0, kSourceSDI1);
  card->setVideoFormat(format, 0);
  ASSERT_TRUE(card->autoCirculateInitForInput(0, false));
  ASSERT_TRUE(card->autoCirculateStart(0));
  const std::atomic<bool> stop{false};
  ASSERT_TRUE(card->waitForInputVerticalInterrupt(0, stop));
  std::this_thread::sleep_for(std::chrono::milliseconds(250));  // over five frame times at 25 fps
  ASSERT_TRUE(card->waitForInputVerticalInterrupt(0, stop));
  // The status counts the frame being written beside the captured ones.
  EXPECT_GE(card->autoCirculateGetStatus(0).bufferLevel - 1, 5);
  EXPECT_LE(card->autoCirculateGetStatus(0).bufferLevel - 1, 7);
  card->autoCirculateStop(0);
}
