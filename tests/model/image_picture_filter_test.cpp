/*
 * Tests PictureFilter, which runs a chroma key and then the colour chain over premultiplied ARGB32
 * QImages or Picture handles. It also checks that region-limited results equal the whole-image
 * result inside the region and are transparent outside it. Split runs (the parts argument) and
 * in-place runs must match one single-threaded pass. Settings records are turned into a filter by
 * pictureFilter. The RowPool tests check that concurrent run calls cover each row exactly once.
 */
#include "model/image/picture_filter.h"
#include "model/image/row_pool.h"
#include "model/image/settings_params.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace ox {
namespace {

// Alpha is the top byte times 8 when that byte is under 32, otherwise 255. Colours are
// premultiplied with rounding, so a top byte of 10 gives alpha 80, and red 255 becomes (255 * 80 +
// 127) / 255 = 80.
QImage noiseImage(int w, int h, unsigned seed) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(img.scanLine(y));
    for (int x = 0; x < w; ++x) {
      const uint32_t v = rng();
      // Mostly opaque, some translucent pixels (kept premultiplied).
      const uint32_t a = (v >> 24) < 32 ? (v >> 24) * 8 : 255;
      auto pm = [a](uint32_t c) { return (c * a + 127) / 255; };
      row[x] = (a << 24) | (pm((v >> 16) & 255) << 16) | (pm((v >> 8) & 255) << 8) | pm(v & 255);
    }
  }
  return img;
}

ChromaKeyParams greenKey() { return ChromaKeyParams{true, ChromaKeyParams::Screen::green, 40, 25}; }
// Every colour value is non-neutral, so the filter always changes pixels.
ColorParams look() { return ColorParams{true, 0.4, 20, -30, 15}; }

TEST(PictureFilter, BothOffHandsBackTheSamePicture) {
  const PictureFilter off(ChromaKeyParams{}, ColorParams{});
  EXPECT_TRUE(off.isIdentity());
  const auto picture = Picture::fromImage(noiseImage(8, 4, 1));
  // The result is compared with the input handle itself, not with a new image.
  EXPECT_EQ(off.apply(picture), picture);
  // Neutral colour values change nothing either, so nothing is copied.
  const PictureFilter neutral(ChromaKeyParams{}, ColorParams{true, 0, 0, 0, 0});
  EXPECT_TRUE(neutral.isIdentity());
  EXPECT_EQ(neutral.apply(picture), picture);
  EXPECT_FALSE(PictureFilter(greenKey(), ColorParams{}).isIdentity());
}

TEST(PictureFilter, KeyRunsBeforeColour) {
  // Saturation -100 first would turn the green screen grey and keep it.
  QImage img(4, 2, QImage::Format_ARGB32_Premultiplied);
  img.fill(qRgb(0, 255, 0));
  const QImage out = PictureFilter(greenKey(), ColorParams{true, 0, 0, -100, 0}).apply(img, 1);
  // The keyed green must come out fully transparent, while the red stays opaque and turns grey.
  EXPECT_EQ(out.pixel(1, 1), 0u);
  img.fill(qRgb(255, 0, 0));
  const QImage red = PictureFilter(greenKey(), ColorParams{true, 0, 0, -100, 0}).apply(img, 1);
  EXPECT_EQ(qAlpha(red.pixel(1, 1)), 255);
  EXPECT_EQ(qRed(red.pixel(1, 1)), qGreen(red.pixel(1, 1)));
}

TEST(PictureFilter, ARegionIsFilteredAsTheWholeAndTheRestIsTransparent) {
  const auto picture = Picture::fromImage(noiseImage(37, 23, 5));
  const PictureFilter filter(greenKey(), look());
  const QImage whole = filter.apply(picture->image(), 1);
  // The cases are a region inside the image, regions hanging off the top-left and bottom-right,
  // the whole image, and an empty QRect that contains no pixel, so all of its output is 0.
  const QRect cases[] = {QRect(3, 2, 20, 11), QRect(-5, -5, 10, 40), QRect(30, 20, 50, 50), QRect(0, 0, 37, 23),
                         QRect()};
  for (const QRect& region : cases) {
    for (int parts : {1, 3}) {
      const auto out = filter.apply(picture, region, parts);
      ASSERT_TRUE(out);
      // Whatever the region, the output keeps the whole picture's size.
      ASSERT_EQ(out->image().size(), whole.size());
      for (int y = 0; y < whole.height(); ++y) {
        for (int x = 0; x < whole.width(); ++x) {
          const QRgb want = region.contains(x, y) ? whole.pixel(x, y) : 0u;
          ASSERT_EQ(out->image().pixel(x, y), want) << x << "," << y << " in " << region.x() << "," << region.y()
                                                    << " " << region.width() << "x" << region.height();
        }
      }
    }
  }
}

TEST(PictureFilter, FromTheToolRecords) {
  QImage img(2, 1, QImage::Format_ARGB32_Premultiplied);
  img.setPixel(0, 0, qRgb(30, 60, 200));   // blue screen
  img.setPixel(1, 0, qRgb(200, 50, 100));  // costume
  ChromaKeySettings key;
  key.isEnabled = true;
  key.color = ChromaKeyColor::blue;
  key.background = ChromaKeyBackground::otherInput;
  ColorSettings color;
  color.isEnabled = true;
  color.saturation = -100;
  // The blue-screen pixel is removed, and saturation -100 makes the costume grey, so red equals
  // blue.
  const QImage out = pictureFilter(key, color).apply(img, 1);
  EXPECT_EQ(out.pixel(0, 0), 0u);
  EXPECT_EQ(qAlpha(out.pixel(1, 0)), 255);
  EXPECT_EQ(qRed(out.pixel(1, 0)), qBlue(out.pixel(1, 0)));
  EXPECT_TRUE(pictureFilter(ChromaKeySettings{}, ColorSettings{}).isIdentity());
  // Tolerance and softness reach the key: 0/0 keeps a yellowish green (hue 87)
  // that 40/25 keys.
  key.color = ChromaKeyColor::green;
  key.tolerance = 0;
  key.softness = 0;
  color.isEnabled = false;
  img.setPixel(0, 0, qRgb(140, 255, 0));
  EXPECT_EQ(qAlpha(pictureFilter(key, color).apply(img, 1).pixel(0, 0)), 255);
  key.tolerance = 40;
  key.softness = 25;
  EXPECT_EQ(qAlpha(pictureFilter(key, color).apply(img, 1).pixel(0, 0)), 0);
}

TEST(PictureFilter, ThreadedMatchesSingleThreadedAndInPlace) {
  const QImage src = noiseImage(333, 257, 7);
  struct Case {
    ChromaKeyParams key;
    ColorParams color;
  } cases[] = {{greenKey(), ColorParams{}}, {ChromaKeyParams{}, look()}, {greenKey(), look()}};
  for (const auto& c : cases) {
    const PictureFilter f(c.key, c.color);
    const QImage one = f.apply(src, 1);
    ASSERT_NE(one, src);
    // 1000 parts exceeds the 257 rows, and the result must still match.
    for (int parts : {2, 3, 8, 1000}) EXPECT_EQ(f.apply(src, parts), one) << parts;
    QImage inPlace = src.copy();
    f.applyInPlace(inPlace, 4);
    EXPECT_EQ(inPlace, one);
  }
}

TEST(PictureFilter, OtherFormatsAreConvertedFirst) {
  QImage rgb(6, 3, QImage::Format_RGB888);
  rgb.fill(QColor(0, 255, 0));
  // RGB888 input comes back as premultiplied ARGB32, with the green keyed out.
  const QImage out = PictureFilter(greenKey(), ColorParams{}).apply(rgb, 1);
  EXPECT_EQ(out.format(), QImage::Format_ARGB32_Premultiplied);
  EXPECT_EQ(out.pixel(0, 0), 0u);
}

// Four callers run 20 rounds each on one pool, with parts cycling from 1 to 6. Each caller counts
// hits per row separately, so exactly 20 hits per row shows that overlapping runs neither skip nor
// repeat rows.
TEST(RowPool, EveryRowOnceUnderConcurrentCallers) {
  RowPool pool(3);
  constexpr int kRows = 1001;
  std::vector<std::thread> callers;
  std::vector<std::vector<std::atomic<int>>> hits(4);
  for (auto& h : hits) h = std::vector<std::atomic<int>>(kRows);
  for (int c = 0; c < 4; ++c) {
    callers.emplace_back([&, c] {
      for (int round = 0; round < 20; ++round)
        pool.run(kRows, 1 + (round % 6), [&](int y0, int y1) {
          for (int y = y0; y < y1; ++y) hits[c][y].fetch_add(1);
        });
    });
  }
  for (auto& t : callers) t.join();
  for (auto& h : hits)
    for (int y = 0; y < kRows; ++y) ASSERT_EQ(h[y].load(), 20) << y;
}

// Three rows split into 16 parts still total 3 rows, and zero rows must never call the work.
TEST(RowPool, MorePartsThanRowsAndEmptyWork) {
  RowPool pool(2);
  std::atomic<int> rows{0};
  pool.run(3, 16, [&](int y0, int y1) { rows += y1 - y0; });
  EXPECT_EQ(rows.load(), 3);
  pool.run(0, 4, [&](int, int) { rows += 100; });
  EXPECT_EQ(rows.load(), 3);
}

}  // namespace
}  // namespace ox
