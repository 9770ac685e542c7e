#include "capture/newest_frame_hand_over.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "capture_test_support.h"

using namespace ox;
using namespace ox::test;

namespace {

struct HandedFrame {
  int index = 0;
  std::shared_ptr<int> picture;
  std::optional<bool> recState;
};

void keepRecordFlag(const HandedFrame& waiting, HandedFrame& next) {
  if (!next.recState) next.recState = waiting.recState;
}

}  // namespace

// A main thread that is busy while frames come holds the newest frame's
// picture only, and then sees the newest frame once, with a change of the
// camera's record flag that came in a frame it never saw.
TEST(NewestFrameHandOver, BusyMainThreadHoldsTheNewestFrameOnly) {
  ensureApplication();
  drainMain();
  std::vector<HandedFrame> delivered;
  NewestFrameHandOver<HandedFrame> handOver([&](HandedFrame f) { delivered.push_back(std::move(f)); },
                                            keepRecordFlag);
  std::vector<std::weak_ptr<int>> pictures;
  std::thread device([&] {
    for (int i = 1; i <= 10; ++i) {
      auto picture = std::make_shared<int>(i);
      pictures.push_back(picture);
      handOver.put({i, std::move(picture), i == 3 ? std::optional<bool>(true) : std::nullopt});
    }
  });
  device.join();
  int held = 0;
  for (const auto& p : pictures) held += !p.expired();
  EXPECT_EQ(held, 1) << "pictures of frames the main thread has not seen yet";

  drainMain();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].index, 10);
  EXPECT_EQ(delivered[0].recState, std::optional<bool>(true));

  // Once taken, the next frame is handed over again, with its own flag.
  handOver.put({11, std::make_shared<int>(11), std::nullopt});
  drainMain();
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[1].index, 11);
  EXPECT_EQ(delivered[1].recState, std::nullopt);
}

// The newest flag wins over one it replaces unseen.
TEST(NewestFrameHandOver, NewerRecordFlagWins) {
  ensureApplication();
  drainMain();
  std::vector<HandedFrame> delivered;
  NewestFrameHandOver<HandedFrame> handOver([&](HandedFrame f) { delivered.push_back(std::move(f)); },
                                            keepRecordFlag);
  handOver.put({1, nullptr, true});
  handOver.put({2, nullptr, false});
  handOver.put({3, nullptr, std::nullopt});
  drainMain();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].index, 3);
  EXPECT_EQ(delivered[0].recState, std::optional<bool>(false));
}
