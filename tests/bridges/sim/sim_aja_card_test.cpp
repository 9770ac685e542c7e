#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "bridges/sim/sim_aja_card.h"
#include "bridges/sim/sim_hardware.h"

using namespace ox::sim;

namespace {
bool waitForCardConsumers(int n) {
  for (int i = 0; i < 2000 && pacedConsumerCount() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return pacedConsumerCount() >= n;
}
// Card 0's channel 0 capturing SDI 1 at its input's format, paced in real time; null on failure.
std::unique_ptr<AjaCardSim> startedCardInRealTime() {
  setStepped(false);
  auto card = AjaCardSim::open(0);
  if (!card) return nullptr;
  const int format = card->inputVideoFormat(kSourceSDI1);
  if (format == 0) return nullptr;
  card->bindChannel(0, kSourceSDI1);
  card->setVideoFormat(format, 0);
  if (!card->autoCirculateInitForInput(0, false) || !card->autoCirculateStart(0)) return nullptr;
  return card;
}
}  // namespace

// The card captures into its ring at the input's pace whatever the host
// does: frame times the capture thread slept through wait there, up to the
// ring's seven frames, as on real hardware. Timed on the real clock: a busier
// machine only makes the thread later, and more frames wait.
TEST(SimAjaCard, FramesTheHostSleptThroughWaitInTheRing) {
  auto card = startedCardInRealTime();
  ASSERT_TRUE(card);
  const std::atomic<bool> stop{false};
  ASSERT_TRUE(card->waitForInputVerticalInterrupt(0, stop));
  std::this_thread::sleep_for(std::chrono::milliseconds(250));  // over five frame times at 25 fps
  ASSERT_TRUE(card->waitForInputVerticalInterrupt(0, stop));
  // The status counts the frame being written beside the captured ones.
  EXPECT_GE(card->autoCirculateGetStatus(0).bufferLevel - 1, 5);
  EXPECT_LE(card->autoCirculateGetStatus(0).bufferLevel - 1, 7);
  card->autoCirculateStop(0);
}

// However late the host's thread was, the card hands over no frame before
// its time: a frame's stamp is never later than the transfer that takes it.
TEST(SimAjaCard, NoFrameIsHandedOverBeforeItsTime) {
  setAjaCards(defaultAjaCards());
  auto card = startedCardInRealTime();
  ASSERT_TRUE(card);
  const std::atomic<bool> stop{false};
  int frames = 0;
  for (int stall = 0; stall < 8; ++stall) {
    // Asleep for 2.3 to 3.7 frame times, out of step with the card's.
    std::this_thread::sleep_for(std::chrono::milliseconds(92 + 19 * stall));
    for (int wait = 0; wait < 6; ++wait) {
      ASSERT_TRUE(card->waitForInputVerticalInterrupt(0, stop));
      CardTransfer t;
      while (card->autoCirculateTransfer(0, nullptr, 0, 0, 0, 0, nullptr, 0, &t)) {
        const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count();
        EXPECT_LE(t.frameStampNs, now) << "stall " << stall << ", " << (t.frameStampNs - now) / 1e6 << " ms early";
        ++frames;
      }
    }
  }
  card->autoCirculateStop(0);
  EXPECT_GT(frames, 40);
}

// A channel captures at the format programmed for it, whether it was
// programmed before the channel was bound to its input or after.
TEST(SimAjaCard, AChannelRunsAtItsProgrammedFormatInEitherOrder) {
  setAjaCards(defaultAjaCards());
  setStepped(true);
  for (const bool formatFirst : {true, false}) {
    SCOPED_TRACE(formatFirst ? "format, then bind" : "bind, then format");
    auto card = AjaCardSim::open(0);
    ASSERT_TRUE(card);
    constexpr int k720p50 = 17;
    if (formatFirst) card->setVideoFormat(k720p50, 0);
    card->bindChannel(0, kSourceSDI1);
    if (!formatFirst) card->setVideoFormat(k720p50, 0);
    ASSERT_TRUE(card->autoCirculateInitForInput(0, false));
    ASSERT_TRUE(card->autoCirculateStart(0));
    ASSERT_TRUE(waitForCardConsumers(1));
    std::atomic<bool> stop{false};
    std::vector<int64_t> stamps;
    std::thread capture([&] {
      while (card->waitForInputVerticalInterrupt(0, stop)) {
        CardTransfer t;
        while (card->autoCirculateTransfer(0, nullptr, 0, 0, 0, 0, nullptr, 0, &t)) stamps.push_back(t.frameStampNs);
      }
    });
    EXPECT_TRUE(advanceFrames(100, 0.005));  // half a second
    stop = true;
    capture.join();
    card->autoCirculateStop(0);
    ASSERT_EQ(stamps.size(), 25u);
    for (size_t i = 1; i < stamps.size(); ++i) EXPECT_NEAR(double(stamps[i] - stamps[i - 1]), 20e6, 1) << i;
  }
  setStepped(false);
}

// An output is stopped (and started again) from another thread than the one
// its card plays on, as a driver allows: each frame queued for playout is
// let go once, whether the card took it on air or the stop threw it away.
TEST(SimAjaCard, PlayoutStopsFromAnotherThreadWhileTheCardTakesFrames) {
  setAjaCards(defaultAjaCards());
  setStepped(true);
  auto card = AjaCardSim::open(0);
  ASSERT_TRUE(card);
  ASSERT_TRUE(card->playoutInit(0, 7));
  ASSERT_TRUE(card->playoutStart(0));
  std::atomic<bool> stopPlaying{false}, stopStepping{false};
  std::thread playout([&] {
    while (!stopPlaying.load()) card->waitForOutputVerticalInterrupt(0, stopPlaying);
  });
  std::thread stepping([&] {
    while (!stopStepping.load()) advanceFrames(1);
  });
  const std::vector<uint8_t> frame(64, 16);
  for (int round = 0; round < 2000; ++round) {
    while (card->playoutTransfer(0, frame.data(), frame.size())) {
    }
    card->playoutStop(0);
    card->playoutInit(0, 7);
    card->playoutStart(0);
  }
  stopStepping = true;
  stepping.join();
  stopPlaying = true;
  playout.join();
  card->playoutStop(0);
  const auto out = ajaCardState(0).outputs[0];
  EXPECT_GT(out.framesPlayed, 0);
  ASSERT_TRUE(out.onAir);
  EXPECT_EQ(*out.onAir, frame);
  card.reset();
  setStepped(false);
  setAjaCards(defaultAjaCards());
}

// A card taken away while a handle of it still plays (unplugged, or the
// hardware set up anew) is gone for that handle: nothing it does reaches the
// card now in its place, however long its thread takes to end.
TEST(SimAjaCard, AHandleOfACardTakenAwayReachesNoOtherCard) {
  setAjaCards(defaultAjaCards());
  setStepped(true);
  auto card = AjaCardSim::open(0);
  ASSERT_TRUE(card);
  ASSERT_TRUE(card->acquireStream(1));
  card->setVideoFormat(10, 1);
  ASSERT_TRUE(card->playoutInit(1, 7));
  ASSERT_TRUE(card->playoutStart(1));
  const std::vector<uint8_t> frame(64, 16);
  ASSERT_TRUE(card->playoutTransfer(1, frame.data(), frame.size()));
  setAjaCards(defaultAjaCards());
  std::atomic<bool> stop{false};
  std::thread playout([&] {
    while (!stop.load()) card->waitForOutputVerticalInterrupt(1, stop);
  });
  const bool stepped = advanceFrames(2);
  stop = true;
  playout.join();
  ASSERT_TRUE(stepped);
  card->playoutTransfer(1, frame.data(), frame.size());
  card->setEveryFrameServices(0);
  card->enableOutputChannel(2);
  card->playoutStop(1);
  card->releaseStream(1);
  card.reset();
  const AjaCardState now = ajaCardState(0);
  EXPECT_EQ(now.openCount, 0);
  EXPECT_EQ(now.streamHolders, 0);
  EXPECT_EQ(now.everyFrameTaskMode, 1);
  EXPECT_EQ(now.channelFormats[1], 0);
  EXPECT_FALSE(now.outputs[1].playing);
  EXPECT_FALSE(now.outputs[2].enabled);
  EXPECT_EQ(now.outputs[1].framesPlayed, 0);
  EXPECT_EQ(now.outputs[1].framesTransferred, 0);
  EXPECT_FALSE(now.outputs[1].onAir);
  setStepped(false);
}
