// The SDI card's A,R,G,B frames reduced for a live picture shown small.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "model/image/simd.h"
#include "model/image/yuv_converter.h"

namespace ox {

// Each pixel is the mean of its block: exact where a block is one colour (a
// shifted block or swapped channel shows there), within the rounding of the
// pairwise means on noise. Odd widths and partial blocks at the edges; the
// vector and portable paths give the same words; nothing is written past
// the picture, and the A byte of the source never shows through.
TEST(ARGBReduction, EachPixelIsItsBlocksMean) {
  const struct {
    int width, height, factor;
  } cases[] = {{40, 6, 1}, {640, 32, 2}, {643, 19, 2}, {648, 16, 4}, {645, 11, 4}, {1296, 24, 8}, {1302, 17, 8}};
  std::mt19937 rng(11);
  for (const auto& c : cases) {
    for (bool blocks : {true, false}) {
      const int blocksWide = c.width / c.factor + 1;
      std::vector<uint8_t> level(std::size_t(blocksWide) * (c.height / c.factor + 1) * 4);
      for (auto& l : level) l = uint8_t(rng());
      const int srcRowBytes = c.width * 4 + 12;  // rows padded, as a card's may be
      std::vector<uint8_t> src(std::size_t(srcRowBytes) * c.height);
      for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
          for (int ch = 0; ch < 4; ++ch) {
            const std::size_t b = std::size_t(y / c.factor) * blocksWide + x / c.factor;
            src[std::size_t(y) * srcRowBytes + x * 4 + ch] = blocks ? level[b * 4 + ch] : uint8_t(rng());
          }
      const int w = c.width / c.factor, h = c.height / c.factor;
      std::vector<std::vector<uint32_t>> results;
      for (bool avx2 : {true, false}) {
        simd::setAvx2Enabled(avx2);
        std::vector<uint32_t> small(std::size_t(w) * h + 1, 0xDEADBEEF);
        ASSERT_TRUE(yuv::reduceARGB(src.data(), srcRowBytes, reinterpret_cast<uint8_t*>(small.data()), w * 4, c.width,
                                    c.height, c.factor, yuv::Layout::HostWords));
        EXPECT_EQ(small.back(), 0xDEADBEEFu) << "wrote past the picture";
        small.pop_back();
        results.push_back(std::move(small));
      }
      simd::setAvx2Enabled(true);
      EXPECT_EQ(results[0], results[1]) << c.width << "x" << c.height << " /" << c.factor;
      int worst = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const uint32_t got = results[0][std::size_t(y) * w + x];
          ASSERT_EQ(got >> 24, 0xFFu);
          for (int ch = 1; ch < 4; ++ch) {  // R, G, B bytes: word bits 16, 8, 0
            double sum = 0;
            for (int by = 0; by < c.factor; ++by)
              for (int bx = 0; bx < c.factor; ++bx)
                sum += src[std::size_t(y * c.factor + by) * srcRowBytes + (x * c.factor + bx) * 4 + ch];
            const double expected = sum / (c.factor * c.factor);
            const int value = int((got >> (8 * (3 - ch))) & 0xFF);
            worst = std::max(worst, int(std::lround(std::abs(value - expected))));
          }
        }
      const int noiseLimit = c.factor == 1 ? 0 : c.factor == 2 ? 1 : c.factor == 4 ? 2 : 3;
      EXPECT_LE(worst, blocks ? 0 : noiseLimit) << c.width << "x" << c.height << " /" << c.factor
                                                 << (blocks ? " one colour per block" : " noise");
    }
  }
  // A,R,G,B bytes out: the same values in memory order.
  const uint8_t two[8] = {7, 10, 20, 30, 9, 30, 40, 50};
  uint8_t out[4] = {};
  ASSERT_TRUE(yuv::reduceARGB(two, 8, out, 4, 1, 1, 1));
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{255, 10, 20, 30}));
  uint8_t src[128] = {}, dst[64];
  EXPECT_FALSE(yuv::reduceARGB(src, 32, dst, 16, 8, 4, 3));
  EXPECT_FALSE(yuv::reduceARGB(src, 32, dst, 16, 8, 2, 4));  // 2 rows
  EXPECT_FALSE(yuv::reduceARGB(src, 16, dst, 16, 8, 4, 2));  // rows shorter than the width
  EXPECT_TRUE(yuv::reduceARGB(src, 32, dst, 16, 8, 4, 2));
}

}  // namespace ox
