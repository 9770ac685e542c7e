#include "capture/system/frame_drop_counter.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace ox {
namespace {

TEST(FrameDropCounter, CountsMissingFramesFromArrivalGaps) {
  const struct {
    const char* name;
    std::vector<double> arrivals;
    int wantMissed;
  } cases[] = {
      {"steady 25 fps", {0, 0.04, 0.08, 0.12, 0.16}, 0},
      {"one gap of two periods", {0, 0.04, 0.08, 0.16}, 1},
      {"two and a half periods round to three", {0, 0.25, 0.5, 1.125}, 2},
      {"under one and a half periods", {0, 0.04, 0.08, 0.139}, 0},
      {"tiny gaps teach nothing", {0, 0.002, 0.042, 0.082, 0.162}, 1},
      // One early frame must not make every later regular gap count as missed.
      {"one early frame", {0, 0.04, 0.08, 0.10, 0.14, 0.18, 0.22, 0.26, 0.30}, 0},
      {"a stall after a steady start", {0, 0.04, 0.08, 0.12, 0.16, 0.36, 0.40, 0.44}, 4},
      // A frame held up on its way, the next on time: nothing is missing.
      {"one frame 35 ms late", {0, 0.04, 0.08, 0.12, 0.195, 0.20, 0.24, 0.28, 0.32, 0.36, 0.40, 0.44}, 0},
      // A late host empties the card's ring in a burst.
      {"seven frames held back, then all at once",
       {0, 0.04, 0.08, 0.12, 0.40, 0.402, 0.404, 0.406, 0.408, 0.41, 0.412, 0.44, 0.48, 0.52},
       0},
      {"held back, then one of them lost",
       {0, 0.04, 0.08, 0.12, 0.40, 0.402, 0.404, 0.406, 0.408, 0.41, 0.44, 0.48, 0.52, 0.56},
       1},
      // The frame before the gap came late itself: the gap is still a frame time.
      {"a late frame, then a missing one", {0, 0.04, 0.08, 0.135, 0.20, 0.24, 0.28, 0.32, 0.36, 0.40, 0.44}, 1},
      {"two gaps close together", {0, 0.04, 0.08, 0.16, 0.20, 0.28, 0.32, 0.36, 0.40, 0.44, 0.48, 0.52, 0.56}, 2},
  };
  for (const auto& c : cases) {
    FrameDropCounter counter;
    for (double t : c.arrivals) counter.noteArrival(t);
    EXPECT_EQ(counter.counts().missed, c.wantMissed) << c.name;
  }
}

TEST(FrameDropCounter, UsesTheFormatsFramePeriodWhenKnown) {
  FrameDropCounter counter;
  counter.setNominalFramePeriod(0.04);
  for (double t : {0.0, 0.12, 0.16, 0.20}) counter.noteArrival(t);  // the first gap is a stall
  EXPECT_EQ(counter.counts().missed, 2);
  EXPECT_DOUBLE_EQ(*counter.framePeriod(), 0.04);
}

TEST(FrameDropCounter, FramesBetweenTheStartAndTheFirstFrameAreMissed) {
  const struct {
    const char* name;
    double delay;
    std::optional<double> nominal;  // else learned from the arrivals after the first
    int wantMissed;
  } cases[] = {
      {"the frame at the start", 0.03, 0.04, 0},
      {"just under one and a half periods", 0.059, 0.04, 0},
      {"half a second late", 0.5, 0.04, 12},
      {"half a second late, period learned later", 0.5, std::nullopt, 12},
  };
  for (const auto& c : cases) {
    FrameDropCounter counter;
    if (c.nominal) counter.setNominalFramePeriod(*c.nominal);
    counter.noteFirstFrameDelay(c.delay);
    for (double t : {5.0, 5.04, 5.08}) counter.noteArrival(t);
    EXPECT_EQ(counter.counts().missed, c.wantMissed) << c.name;
    counter.reset();
    counter.noteArrival(9.0);
    counter.noteArrival(9.04);
    EXPECT_EQ(counter.counts().missed, 0) << c.name << ": a new take carries no start gap";
  }
}

// The first frame itself held up on its way (a late host thread) makes the
// start's gap look longer than it was; the frames after it tell when it was
// due. A first frame that really came late leaves them all late.
TEST(FrameDropCounter, TheFirstFramesOwnLatenessIsNoFrameMissed) {
  const struct {
    const char* name;
    std::vector<double> arrivals;
    int wantMissed;
  } cases[] = {
      // Due 20 ms after the start, it came 70 ms later, the next ones at once and then on time.
      {"held up 70 ms", {5.0, 5.001, 5.01, 5.05, 5.09, 5.13, 5.17, 5.21, 5.25}, 0},
      {"came late, as all after it", {5.0, 5.04, 5.08, 5.12, 5.16, 5.20, 5.24, 5.28, 5.32}, 1},
  };
  for (const auto& c : cases) {
    FrameDropCounter counter;
    counter.setNominalFramePeriod(0.04);
    counter.noteFirstFrameDelay(0.09);
    for (size_t i = 0; i < 3; ++i) counter.noteArrival(c.arrivals[i]);
    EXPECT_EQ(counter.counts().missed, c.wantMissed) << c.name << ", as it stands after three frames";
    for (size_t i = 3; i < c.arrivals.size(); ++i) counter.noteArrival(c.arrivals[i]);
    EXPECT_EQ(counter.counts().missed, c.wantMissed) << c.name;
  }
}

TEST(FrameDropCounter, ResetStartsAFreshTake) {
  FrameDropCounter counter;
  for (double t : {0.0, 0.04, 0.2}) counter.noteArrival(t);
  counter.addDropped(3);
  ASSERT_EQ(counter.counts().missed, 3);
  counter.reset();
  EXPECT_EQ(counter.counts().dropped, 0);
  EXPECT_EQ(counter.counts().missed, 0);
  EXPECT_FALSE(counter.framePeriod());
  counter.noteArrival(10.0);  // only records the time
  counter.noteArrival(10.04);
  EXPECT_EQ(counter.counts().missed, 0);
}

}  // namespace
}  // namespace ox
