/*
 * Checks Picture's conversions: reading device frames of four bytes per pixel with padded rows,
 * writing them back, refusing geometry that cannot be read, and making smaller copies by area
 * averaging.
 */
#include "model/picture.h"

#include <gtest/gtest.h>

#include <vector>

namespace ox {

TEST(Picture, DeviceLayoutRoundTripKeepsColoursAndHonoursRowPadding) {
  // Each row is 8 bytes longer than its pixels need; filling the buffer with 0xEE makes any read
  // from the padding show up in a pixel.
  const int w = 3, h = 2, stride = w * 4 + 8;  // padded rows
  std::vector<uint8_t> frame(stride * h, 0xEE);
  const uint8_t colours[6][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {10, 20, 30}, {0, 0, 0}, {255, 255, 255}};
  for (int i = 0; i < 6; ++i) {
    // Pixel i is in row i / w and column i % w; rows start stride bytes apart, not w * 4.
    uint8_t* p = frame.data() + (i / w) * stride + (i % w) * 4;
    p[0] = 0;  // A carries no alpha
    p[1] = colours[i][0];
    p[2] = colours[i][1];
    p[3] = colours[i][2];
  }
  auto pic = Picture::fromDeviceARGB(frame.data(), w, h, stride);
  ASSERT_TRUE(pic);
  EXPECT_EQ(pic->image().pixel(0, 0), qRgb(255, 0, 0));
  EXPECT_EQ(pic->image().pixel(2, 0), qRgb(0, 0, 255));
  EXPECT_EQ(pic->image().pixel(0, 1), qRgb(10, 20, 30));

  std::vector<uint8_t> out(stride * h, 0);
  pic->toDeviceARGB(out.data(), stride);
  for (int i = 0; i < 6; ++i) {
    const uint8_t* p = out.data() + (i / w) * stride + (i % w) * 4;
    // Writing back puts 255 in byte 0 whatever was read there, because the picture's pixels are
    // opaque qRgb values.
    EXPECT_EQ(p[0], 255);
    EXPECT_EQ(p[1], colours[i][0]);
    EXPECT_EQ(p[2], colours[i][1]);
    EXPECT_EQ(p[3], colours[i][2]);
  }
}

TEST(Picture, RejectsImpossibleGeometry) {
  uint8_t b[16] = {};
  // A null buffer, a stride too short for two pixels, and a zero width each give no picture.
  EXPECT_FALSE(Picture::fromDeviceARGB(nullptr, 1, 1, 4));
  EXPECT_FALSE(Picture::fromDeviceARGB(b, 2, 2, 4));  // row shorter than width
  EXPECT_FALSE(Picture::fromDeviceARGB(b, 0, 1, 4));
}

// A picture made smaller for a panel: the picture scaler's area means, in
// a picture of its own; itself at its own size; nothing larger or empty.
TEST(Picture, ScaledIsTheAreaMeanInAPictureOfItsOwn) {
  QImage left(40, 20, QImage::Format_ARGB32_Premultiplied);
  left.fill(qRgb(200, 100, 0));
  for (int y = 0; y < 20; ++y)
    for (int x = 20; x < 40; ++x) left.setPixel(x, y, qRgb(0, 50, 250));
  const PicturePtr whole = Picture::fromImage(left);
  // At its own size, scaled returns the same pointer rather than a new picture.
  EXPECT_EQ(Picture::scaled(whole, QSize(40, 20)), whole);
  const PicturePtr half = Picture::scaled(whole, QSize(20, 10));
  ASSERT_TRUE(half);
  EXPECT_EQ(half->image().size(), QSize(20, 10));
  EXPECT_EQ(half->image().pixel(0, 0), qRgb(200, 100, 0));
  EXPECT_EQ(half->image().pixel(19, 9), qRgb(0, 50, 250));
  const PicturePtr odd = Picture::scaled(whole, QSize(3, 1));  // the middle pixel straddles both halves
  ASSERT_TRUE(odd);
  // Each of the three columns covers 13⅓ source columns, and the middle one takes 6⅔ from each
  // half, so each channel is the plain mean: (200 + 0) / 2 = 100, (100 + 50) / 2 = 75, (0 + 250) /
  // 2 = 125.
  EXPECT_EQ(odd->image().pixel(1, 0), qRgb(100, 75, 125));
  // A size larger than the source, an empty size and a null source each give no picture.
  EXPECT_FALSE(Picture::scaled(whole, QSize(41, 20)));
  EXPECT_FALSE(Picture::scaled(whole, QSize(0, 10)));
  EXPECT_FALSE(Picture::scaled(nullptr, QSize(10, 10)));
}

}  // namespace ox
