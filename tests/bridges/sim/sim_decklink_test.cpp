// A simulated DeckLink input stopped, or left running at exit, while its
// thread is delivering a frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <unistd.h>

#include "bridges/sim/sim_decklink.h"
#include "bridges/sim/sim_formats.h"
#include "bridges/sim/sim_hardware.h"

using namespace ox::sim;

namespace {

// Reads every byte of every frame, as a subscriber's copy does.
class ReadingSink final : public DeckLinkInputSink {
 public:
  void inputFormatChanged(uint32_t, uint32_t, uint32_t) override {}
  void inputFrameArrived(const DeckLinkFrameSim* frame, const DeckLinkAudioSim*) override {
    inside = true;
    if (afterStop) ++callsAfterStop;
    unsigned sum = 0;
    if (frame && frame->bytes)
      for (size_t i = 0, n = size_t(frame->rowBytes) * frame->height; i < n; i += 64) sum += frame->bytes[i];
    checksum += sum;
    ++frames;
    // Linger, so a stop often lands while a frame is in hand.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    inside = false;
  }
  std::atomic<bool> inside{false};
  std::atomic<bool> afterStop{false};
  std::atomic<int> callsAfterStop{0};
  std::atomic<int> frames{0};
  std::atomic<unsigned> checksum{0};
};

template <class F>
bool waitFor(F condition, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

std::unique_ptr<DeckLinkInputSim> startDevice(ReadingSink& sink) {
  unsetenv("OXBRILL_SIM_DECKLINK");
  setStepped(false);
  auto input = DeckLinkInputSim::open(0);
  if (!input) return nullptr;
  input->setCallback(&sink);
  if (!input->enableVideoInput(kModeHD1080p25, kFormat8BitYUV, 0) || !input->startStreams()) return nullptr;
  return input;
}

}  // namespace

TEST(SimDeckLink, StopWhileTheThreadDeliversEndsEveryCallFirst) {
  for (int round = 0; round < 5; ++round) {
    ReadingSink sink;
    auto input = startDevice(sink);
    ASSERT_TRUE(input);
    ASSERT_TRUE(waitFor([&] { return sink.frames >= 2 && sink.inside; })) << "no frame arrived";
    input->stopStreams();
    sink.afterStop = true;
    EXPECT_FALSE(sink.inside) << "a frame was still being delivered";
    input->setCallback(nullptr);
    input.reset();
    EXPECT_EQ(sink.callsAfterStop, 0);
  }
}

// The stream clock is the device's own: however late the thread that hands
// frames over is, the stream time keeps step with the host's clock instead
// of slipping with each late wake-up.
TEST(SimDeckLink, TheStreamClockKeepsStepWithTheHostAcrossLateWakeUps) {
  struct StallingSink final : DeckLinkInputSink {
    void inputFormatChanged(uint32_t, uint32_t, uint32_t) override {}
    void inputFrameArrived(const DeckLinkFrameSim* frame, const DeckLinkAudioSim*) override {
      if (!frame) return;
      const double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
      std::lock_guard lock(mutex);
      offsets.push_back(now - double(frame->frameIndex) * 0.04);
      // Every tenth frame the host's thread is late by 2.3 to 3.7 frame times.
      if (offsets.size() % 10 == 5 && offsets.size() < 90)
        std::this_thread::sleep_for(std::chrono::milliseconds(92 + 2 * offsets.size()));
    }
    std::mutex mutex;
    std::vector<double> offsets;  // arrival less the frame's stream time
  } sink;
  unsetenv("OXBRILL_SIM_DECKLINK");
  setStepped(false);
  auto input = DeckLinkInputSim::open(0);
  ASSERT_TRUE(input);
  input->setCallback(&sink);
  ASSERT_TRUE(input->enableVideoInput(kModeHD1080p25, kFormat8BitYUV, 0) && input->startStreams());
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard lock(sink.mutex);
    return sink.offsets.size() >= 130;
  }));
  input->stopStreams();
  input->setCallback(nullptr);
  // The least late frame of the take's last 30 (after every stall) against
  // the least late of all: a stream that slipped by a fraction of a frame
  // at each stall has fallen behind by frames; a busy machine makes no
  // thirty frames in a row two frame times late.
  const auto& o = sink.offsets;
  const double least = *std::min_element(o.begin(), o.end());
  const double last = *std::min_element(o.end() - 30, o.end());
  EXPECT_LT(last - least, 0.08) << "the stream time fell behind the host's by " << (last - least) / 0.04 << " frames";
}

// A device set to start its stream over every 10 frame times after a break
// of 3, and to flash every 4th frame it sends: its frames' times start at 0
// again after three frame times without a frame, and each flash is white
// with a click at the start of its sound. A restart told by a test comes
// after its own break.
TEST(SimDeckLink, RestartsAfterABreakAndFlashesWithAClick) {
  struct Frame {
    int64_t index = 0;
    double at = 0;
    bool white = false, click = false;
  };
  struct RecordingSink final : DeckLinkInputSink {
    void inputFormatChanged(uint32_t, uint32_t, uint32_t) override {}
    void inputFrameArrived(const DeckLinkFrameSim* frame, const DeckLinkAudioSim* audio) override {
      if (!frame || !frame->bytes) return;
      std::lock_guard lock(mutex);
      frames.push_back({frame->frameIndex, ox::sim::clock().now(), frame->bytes[1] == 235 && frame->bytes[3] == 235,
                        audio && audio->samples && audio->samples[0] > (1 << 30)});
    }
    std::mutex mutex;
    std::vector<Frame> frames;
  } sink;
  unsetenv("OXBRILL_SIM_DECKLINK");
  DeckLinkConfig device;
  device.restartEveryFrames = 10;
  device.restartBreakFrames = 3;
  device.flashEveryFrames = 4;
  setDeckLinkDevices({device});
  setStepped(true);
  auto input = DeckLinkInputSim::open(0);
  ASSERT_TRUE(input);
  input->setCallback(&sink);
  ASSERT_TRUE(input->enableVideoInput(kModeHD1080p25, kFormat8BitYUV, 0) && input->enableAudioInput(2) &&
              input->startStreams());
  ASSERT_TRUE(waitFor([] { return pacedConsumerCount() >= 1; }));
  ASSERT_TRUE(advanceFrames(30));
  updateDeckLink(0, [](DeckLinkConfig& d) {
    d.restartEveryFrames = 0;
    d.restartBreakFrames = 2;
    ++d.streamRestarts;
  });
  ASSERT_TRUE(advanceFrames(6));
  input->stopStreams();
  input->setCallback(nullptr);
  setStepped(false);
  setDeckLinkDevices(defaultDeckLinkDevices());
  std::lock_guard lock(sink.mutex);
  std::vector<int64_t> indices;
  for (const Frame& f : sink.frames) indices.push_back(f.index);
  const std::vector<int64_t> want = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 0, 1, 2};
  EXPECT_EQ(indices, want);
  ASSERT_EQ(sink.frames.size(), want.size());
  for (size_t i = 1; i < sink.frames.size(); ++i) {
    const double gap = sink.frames[i].at - sink.frames[i - 1].at;
    const double periods = sink.frames[i].index == 0 ? (i == 25 ? 3 : 4) : 1;
    EXPECT_NEAR(gap, 0.04 * periods, 1e-6) << "frame " << i;
  }
  for (size_t i = 0; i < sink.frames.size(); ++i) {
    EXPECT_EQ(sink.frames[i].white, i % 4 == 0) << "frame " << i;
    EXPECT_EQ(sink.frames[i].click, i % 4 == 0) << "frame " << i;
  }
}

// A device nobody stopped keeps delivering while the process exits: the
// frames it hands out must stay readable after static destructors have run.
TEST(SimDeckLinkDeathTest, ADeviceStillRunningAtExitDeliversReadableFrames) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static auto* sink = new ReadingSink;
        // Registered before the first frame is drawn, so it runs after the
        // destructors of everything the drawing sets up.
        std::atexit([] {
          const int seen = sink->frames;
          _exit(waitFor([&] { return sink->frames >= seen + 3; }) ? 0 : 3);
        });
        auto input = startDevice(*sink);
        if (!input) _exit(4);
        if (!waitFor([] { return sink->frames >= 2; })) _exit(5);
        input.release();  // left running, as at a quit that never stopped it
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}
