#include <gtest/gtest.h>

#include <chrono>

#include "capture/live_picture_size.h"
#include "model/picture.h"

using namespace ox;

// A take asks for whole pictures where the screen had them reduced: the frame
// thread goes on reducing until whole-picture blocks are ready in the
// pictures' pool, so it never faults in fresh memory for them. Any other
// change takes effect at once.
TEST(ScreenPictureSize, WholePicturesWaitForWarmBlocks) {
  ScreenPictureSize size;
  size.store(QSize(480, 270));  // no frame seen yet: nothing to warm
  EXPECT_EQ(size.forFrames(), QSize(480, 270));
  size.noteSource(QSize(1920, 1080));
  size.store(QSize(960, 540));
  EXPECT_EQ(size.forFrames(), QSize(960, 540)) << "still reduced: at once";

  size.store(QSize());
  EXPECT_EQ(size.load(), QSize()) << "the size asked for";
  const auto warming = size.warming();
  ASSERT_TRUE(warming.valid());
  ASSERT_EQ(warming.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(size.forFrames(), QSize());

  // Blocks for the pictures a live input has in flight at once, its pages in.
  EXPECT_GE(Picture::spareBlocks(1920, 1080), kWarmFullSizePictures);

  // Back to reduced, and a warming overtaken by a later store does not undo it.
  size.store(QSize(480, 270));
  EXPECT_EQ(size.forFrames(), QSize(480, 270));
  size.noteSource(QSize(1280, 720));
  size.store(QSize());
  size.store(QSize(320, 180));
  ASSERT_EQ(size.warming().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(size.forFrames(), QSize(320, 180));
  EXPECT_EQ(size.load(), QSize(320, 180));
}
