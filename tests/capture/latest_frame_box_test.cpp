#include "capture/latest_frame_box.h"

#include <gtest/gtest.h>

using namespace ox;

namespace {
PicturePtr picture() {
  QImage img(4, 2, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::red);
  return Picture::fromImage(img);
}
}  // namespace

TEST(LatestFrameBox, HoldsOnlyTheNewestPictureAndCallsEachListenerAfterStores) {
  FakeClock clock(50.0);
  LatestFrameBox box(clock);
  EXPECT_EQ(box.read().image, nullptr);
  EXPECT_EQ(box.read().setAt, 0.0);
  const auto first = picture(), second = picture();
  box.set(first);
  int calls = 0, otherCalls = 0;
  const auto id = box.addListener([&] {
    ++calls;
    EXPECT_NE(box.read().setAt, 0.0);  // the lock is free inside the listener
  });
  // The SDI output and a streamed view listen to the same camera.
  const auto other = box.addListener([&] { ++otherCalls; });
  EXPECT_EQ(calls, 0);  // not for earlier stores
  clock.advance(0.5);
  box.set(second);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(box.read().image, second);
  EXPECT_NE(box.read().image, first);
  EXPECT_EQ(box.read().setAt, 50.5);
  clock.advance(0.5);
  box.set(nullptr);  // a frame without picture empties the box
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(box.read().image, nullptr);
  EXPECT_EQ(box.read().setAt, 51.0);
  EXPECT_EQ(otherCalls, 2);
  box.removeListener(id);
  box.set(first);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(otherCalls, 3);
  box.removeListener(other);
  box.set(second);
  EXPECT_EQ(otherCalls, 3);
}

// While a full-size hold lives the box neither keeps nor takes a reduced
// picture, so its holder's first picture is a whole one; reduced pictures
// come in again once the last hold is gone, even one that outlives the box.
TEST(LatestFrameBox, FullSizeHoldKeepsReducedPicturesOut) {
  auto box = std::make_unique<LatestFrameBox>();
  int calls = 0;
  box->addListener([&] { ++calls; });
  const auto small = picture(), whole = picture();
  box->set(small, true);
  EXPECT_FALSE(box->fullSizeHeld());
  EXPECT_EQ(box->read().image, small);
  auto hold = box->holdFullSize();
  auto second = box->holdFullSize();
  EXPECT_TRUE(box->fullSizeHeld());
  EXPECT_EQ(box->read().image, nullptr);  // the reduced picture went at once
  box->set(small, true);  // made before the engine saw the hold
  EXPECT_EQ(box->read().image, nullptr);
  EXPECT_EQ(calls, 1);  // no one woken for it
  box->set(whole);
  EXPECT_EQ(box->read().image, whole);
  EXPECT_EQ(calls, 2);
  hold.reset();
  EXPECT_TRUE(box->fullSizeHeld());
  auto held = box->holdFullSize();  // a whole picture stays when a hold begins
  EXPECT_EQ(box->read().image, whole);
  held.reset();
  second.reset();
  EXPECT_FALSE(box->fullSizeHeld());
  box->set(small, true);
  EXPECT_EQ(box->read().image, small);
  auto late = box->holdFullSize();
  box.reset();
  late.reset();  // the box is gone: nothing to reach
}
