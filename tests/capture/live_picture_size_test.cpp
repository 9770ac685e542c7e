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

// Two inputs of one size share the pool: the second input's warming makes
// blocks for its own pictures rather than count those the first one made.
TEST(ScreenPictureSize, EachInputWarmsBlocksOfItsOwn) {
  ScreenPictureSize input1, input2;
  for (ScreenPictureSize* input : {&input1, &input2}) {
    input->noteSource(QSize(1920, 1080));
    input->store(QSize(480, 270));
  }
  input1.store(QSize());
  input2.store(QSize());
  for (ScreenPictureSize* input : {&input1, &input2}) {
    ASSERT_EQ(input->warming().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(input->forFrames(), QSize());
  }
  EXPECT_GE(Picture::spareBlocks(1920, 1080), 2 * kWarmFullSizePictures);
}
