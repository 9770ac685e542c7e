// Live pictures made at the size a panel shows them: the capture devices'
// 4:2:2 and A,R,G,B frames area-averaged in the pass that converts them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <utility>
#include <vector>

#include "model/image/simd.h"
#include "model/image/yuv_converter.h"

namespace ox {
namespace {

using yuv::Layout;
using yuv::Matrix;

// A 4:2:2 frame (pairs Cb, Y0, Cr, Y1), rows padded as a device's may be.
struct Frame422 {
  int width = 0, height = 0, rowBytes = 0;
  std::vector<uint8_t> bytes;
  uint8_t luma(int x, int y) const { return bytes[std::size_t(y) * rowBytes + x / 2 * 4 + 1 + 2 * (x % 2)]; }
  uint8_t cb(int x, int y) const { return bytes[std::size_t(y) * rowBytes + x / 2 * 4]; }
  uint8_t cr(int x, int y) const { return bytes[std::size_t(y) * rowBytes + x / 2 * 4 + 2]; }
};

// `level(x, y, channel)`: 0 luma, 1 Cb, 2 Cr (read at the pair's first pixel).
Frame422 make422(int width, int height, const std::function<uint8_t(int, int, int)>& level) {
  Frame422 f{width, height, (width + 1) / 2 * 4 + 8, {}};
  f.bytes.assign(std::size_t(f.rowBytes) * height, 0x5A);
  for (int y = 0; y < height; ++y)
    for (int p = 0; p < (width + 1) / 2; ++p) {
      uint8_t* s = f.bytes.data() + std::size_t(y) * f.rowBytes + 4 * p;
      s[0] = level(2 * p, y, 1);
      s[1] = level(2 * p, y, 0);
      s[2] = level(2 * p, y, 2);
      s[3] = 2 * p + 1 < width ? level(2 * p + 1, y, 0) : 0x5A;
    }
  return f;
}

// The exact area mean of what output pixel (ox, oy) covers, `value(x, y)`
// being a source pixel's.
double areaMean(int width, int height, int outW, int outH, int ox, int oy, const std::function<double(int, int)>& value) {
  const double rx = double(width) / outW, ry = double(height) / outH;
  const double x0 = ox * rx, x1 = (ox + 1) * rx, y0 = oy * ry, y1 = (oy + 1) * ry;
  double sum = 0;
  for (int y = int(std::floor(y0)); y < std::min(height, int(std::ceil(y1))); ++y)
    for (int x = int(std::floor(x0)); x < std::min(width, int(std::ceil(x1))); ++x)
      sum += (std::min(x1, x + 1.0) - std::max(x0, double(x))) * (std::min(y1, y + 1.0) - std::max(y0, double(y))) *
             value(x, y);
  return sum / (rx * ry);
}

// A full-size pixel's conversion of (mean) levels, in doubles: levels
// clamped to video range, the matrix, rounded and clipped.
std::array<int, 3> rgbOfLevels(double y, double cb, double cr, Matrix m) {
  const double kr = m == Matrix::BT709 ? 0.2126 : 0.299, kb = m == Matrix::BT709 ? 0.0722 : 0.114, kg = 1 - kr - kb;
  const double l = (std::clamp(y, 16.0, 235.0) - 16) * 255 / 219;
  const double u = (std::clamp(cb, 16.0, 240.0) - 128) * 255 / 224, v = (std::clamp(cr, 16.0, 240.0) - 128) * 255 / 224;
  auto out = [](double c) { return int(std::clamp(std::lround(c), 0L, 255L)); };
  return {out(l + 2 * (1 - kr) * v), out(l - 2 * (1 - kb) * kb / kg * u - 2 * (1 - kr) * kr / kg * v),
          out(l + 2 * (1 - kb) * u)};
}

std::vector<uint32_t> scaled422(const Frame422& f, int outW, int outH, Matrix m) {
  std::vector<uint32_t> out(std::size_t(outW) * outH + 1, 0xDEADBEEF);
  EXPECT_TRUE(yuv::scale422ToARGB(f.bytes.data(), f.rowBytes, reinterpret_cast<uint8_t*>(out.data()), outW * 4,
                                  f.width, f.height, outW, outH, m, Layout::HostWords));
  EXPECT_EQ(out.back(), 0xDEADBEEFu) << "wrote past the picture";
  out.pop_back();
  return out;
}

// The largest difference of a scaled frame from the exact conversion of its
// pixels' mean levels, over R, G and B.
int worstAgainstMeanLevels(const Frame422& f, const std::vector<uint32_t>& got, int outW, int outH, Matrix m) {
  int worst = 0;
  for (int oy = 0; oy < outH; ++oy)
    for (int ox = 0; ox < outW; ++ox) {
      auto mean = [&](auto read) {
        return areaMean(f.width, f.height, outW, outH, ox, oy, [&](int x, int y) { return double(read(x, y)); });
      };
      const auto want = rgbOfLevels(mean([&](int x, int y) { return f.luma(x, y); }),
                                    mean([&](int x, int y) { return f.cb(x, y); }),
                                    mean([&](int x, int y) { return f.cr(x, y); }), m);
      const uint32_t px = got[std::size_t(oy) * outW + ox];
      EXPECT_EQ(px >> 24, 0xFFu);
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int((px >> (16 - 8 * c)) & 0xFF) - want[c]));
    }
  return worst;
}

// Every output pixel is the conversion of the mean levels of the source
// pixels it covers, on noise over all 256 levels (out of range and out of
// gamut included): weights kept in 1/256 steps down the rows and 1/4096
// across, the means then carried at 1/256 of a level into the matrix. Odd
// widths, edge areas and wide reductions (more taps than one vector holds);
// the vector and portable paths give the same words.
TEST(LiveScaling, FourTwoTwoPixelsConvertTheMeanLevelsTheyCover) {
  const struct {
    int width, height, outW, outH;
  } cases[] = {{193, 101, 97, 51}, {193, 101, 110, 62}, {193, 101, 64, 33}, {193, 101, 20, 9},   {193, 101, 1, 1},
               {640, 36, 539, 30}, {640, 36, 181, 10},  {645, 17, 7, 16},   {1920, 24, 540, 7}, {1920, 12, 1919, 11}};
  std::mt19937 rng(17);
  for (const auto& c : cases)
    for (Matrix m : {Matrix::BT709, Matrix::BT601}) {
      const Frame422 f = make422(c.width, c.height, [&](int, int, int) { return uint8_t(rng()); });
      std::vector<std::vector<uint32_t>> results;
      for (bool avx2 : {true, false}) {
        simd::setAvx2Enabled(avx2);
        results.push_back(scaled422(f, c.outW, c.outH, m));
      }
      simd::setAvx2Enabled(true);
      EXPECT_EQ(results[0], results[1]) << c.width << "x" << c.height << " to " << c.outW << "x" << c.outH;
      EXPECT_LE(worstAgainstMeanLevels(f, results[0], c.outW, c.outH, m), 2)
          << c.width << "x" << c.height << " to " << c.outW << "x" << c.outH;
    }
}

// A picture of smooth ramps, bars and edges within range and gamut (as a
// camera's is) scaled in the conversion matches the full-size conversion
// scaled down by exact area means, within rounding.
TEST(LiveScaling, FourTwoTwoMatchesTheFullPictureScaledDown) {
  const int width = 1920, height = 216;
  // RGB to video-range levels, so every full-size pixel is in gamut.
  auto levels = [](double r, double g, double b) {
    const double kr = 0.2126, kb = 0.0722, kg = 1 - kr - kb;
    const double y = kr * r + kg * g + kb * b;
    return std::array<uint8_t, 3>{uint8_t(std::lround(16 + y * 219 / 255)),
                                  uint8_t(std::lround(128 + (b - y) / (2 * (1 - kb)) * 224 / 255)),
                                  uint8_t(std::lround(128 + (r - y) / (2 * (1 - kr)) * 224 / 255))};
  };
  // Edges fall between pairs; the ramps change little from pixel to pixel.
  auto rgbAt = [&](int x, int y) -> std::array<double, 3> {
    const int pair = x & ~1;
    if (y < 72) {
      const double bars[7][3] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                                 {191, 0, 191},   {191, 0, 0},   {0, 0, 191}};
      const auto& bar = bars[pair * 7 / width];
      return {bar[0], bar[1], bar[2]};
    }
    if (y < 144) return {255.0 * x / width, 128 + 100 * std::sin(x / 50.0), 255.0 * (y - 72) / 72};
    return (pair / 97 + y / 13) % 2 ? std::array<double, 3>{230, 230, 230} : std::array<double, 3>{20, 30, 40};
  };
  // Each pixel's own luma, its pair's chroma (read at the pair's first pixel).
  const Frame422 f = make422(width, height, [&](int x, int y, int ch) {
    const auto rgb = rgbAt(x, y);
    return levels(rgb[0], rgb[1], rgb[2])[ch];
  });
  std::vector<uint32_t> full(std::size_t(width) * height);
  ASSERT_TRUE(yuv::convert422ToARGB(f.bytes.data(), f.rowBytes, reinterpret_cast<uint8_t*>(full.data()), width * 4,
                                    width, height, Matrix::BT709, Layout::HostWords));
  for (const auto& [outW, outH] : {std::pair{540, 61}, std::pair{1100, 124}, std::pair{960, 108}, std::pair{300, 34}}) {
    const std::vector<uint32_t> got = scaled422(f, outW, outH, Matrix::BT709);
    int worst = 0;
    for (int oy = 0; oy < outH; ++oy)
      for (int ox = 0; ox < outW; ++ox)
        for (int shift : {16, 8, 0}) {
          const double want = areaMean(width, height, outW, outH, ox, oy, [&](int x, int y) {
            return double((full[std::size_t(y) * width + x] >> shift) & 0xFF);
          });
          const int value = int((got[std::size_t(oy) * outW + ox] >> shift) & 0xFF);
          worst = std::max(worst, int(std::lround(std::abs(value - want))));
        }
    EXPECT_LE(worst, 2) << outW << "x" << outH;
  }
}

// The SDI card's A,R,G,B frames: each pixel the area mean of the pixels it
// covers, exact where the area is one colour (a shifted area or swapped
// channel shows there); the A byte of the source never shows through;
// nothing is written past the picture. At the source's size only the layout
// changes.
TEST(LiveScaling, ARGBPixelsAreTheAreaMeanOfWhatTheyCover) {
  const struct {
    int width, height, outW, outH;
  } cases[] = {{40, 6, 40, 6}, {640, 32, 320, 16}, {643, 19, 539, 13}, {645, 11, 161, 2}, {1302, 17, 162, 2},
               {193, 101, 1, 1}};
  std::mt19937 rng(11);
  for (const auto& c : cases)
    for (bool flat : {true, false}) {
      const uint32_t colour = rng();
      const int srcRowBytes = c.width * 4 + 12;  // rows padded, as a card's may be
      std::vector<uint8_t> src(std::size_t(srcRowBytes) * c.height);
      for (auto& b : src) b = flat ? uint8_t(colour >> (8 * ((&b - src.data()) % 4))) : uint8_t(rng());
      for (bool avx2 : {true, false}) {
        simd::setAvx2Enabled(avx2);
        std::vector<uint32_t> out(std::size_t(c.outW) * c.outH + 1, 0xDEADBEEF);
        ASSERT_TRUE(yuv::scaleARGB(src.data(), srcRowBytes, reinterpret_cast<uint8_t*>(out.data()), c.outW * 4,
                                   c.width, c.height, c.outW, c.outH, Layout::HostWords));
        EXPECT_EQ(out.back(), 0xDEADBEEFu) << "wrote past the picture";
        double worst = 0;
        for (int oy = 0; oy < c.outH; ++oy)
          for (int ox = 0; ox < c.outW; ++ox) {
            const uint32_t got = out[std::size_t(oy) * c.outW + ox];
            ASSERT_EQ(got >> 24, 0xFFu);
            for (int ch = 1; ch < 4; ++ch) {  // R, G, B bytes: word bits 16, 8, 0
              const double want = areaMean(c.width, c.height, c.outW, c.outH, ox, oy, [&](int x, int y) {
                return double(src[std::size_t(y) * srcRowBytes + x * 4 + ch]);
              });
              worst = std::max(worst, std::abs(double((got >> (8 * (3 - ch))) & 0xFF) - want));
            }
          }
        // Weights are kept in 1/256 steps on each axis.
        EXPECT_LE(worst, flat ? 1e-6 : 2.0) << c.width << "x" << c.height << " to " << c.outW << "x" << c.outH
                                            << (avx2 ? " vectors" : "");
      }
      simd::setAvx2Enabled(true);
    }
  // A,R,G,B bytes out: the same values in memory order.
  const uint8_t two[8] = {7, 10, 20, 30, 9, 30, 40, 50};
  uint8_t out[4] = {};
  ASSERT_TRUE(yuv::scaleARGB(two, 8, out, 4, 2, 1, 1, 1));
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{255, 20, 30, 40}));
}

// At the source's size a 4:2:2 frame is converted as a full-size one; sizes
// outside 1 up to the source's, short rows and missing buffers are refused.
TEST(LiveScaling, SourceSizeAndBadSizes) {
  std::mt19937 rng(3);
  const Frame422 f = make422(33, 9, [&](int, int, int) { return uint8_t(rng()); });
  std::vector<uint8_t> whole(33 * 9 * 4), same(33 * 9 * 4);
  ASSERT_TRUE(yuv::convert422ToARGB(f.bytes.data(), f.rowBytes, whole.data(), 33 * 4, 33, 9, Matrix::BT601));
  ASSERT_TRUE(yuv::scale422ToARGB(f.bytes.data(), f.rowBytes, same.data(), 33 * 4, 33, 9, 33, 9, Matrix::BT601));
  EXPECT_EQ(same, whole);
  uint8_t src[256] = {}, dst[256];
  for (auto [w, h, outW, outH, rowBytes] : {std::array{8, 4, 9, 2, 32}, std::array{8, 4, 4, 5, 32},
                                           std::array{8, 4, 0, 2, 32}, std::array{8, 4, 4, 0, 32},
                                           std::array{8, 4, 4, 2, 12}}) {
    EXPECT_FALSE(yuv::scale422ToARGB(src, rowBytes / 2, dst, 64, w, h, outW, outH, Matrix::BT709))
        << w << "x" << h << " to " << outW << "x" << outH;
    EXPECT_FALSE(yuv::scaleARGB(src, rowBytes, dst, 64, w, h, outW, outH)) << w << "x" << h << " to " << outW << "x" << outH;
  }
  EXPECT_FALSE(yuv::scale422ToARGB(nullptr, 16, dst, 64, 8, 4, 4, 2, Matrix::BT709));
  EXPECT_FALSE(yuv::scaleARGB(src, 32, nullptr, 64, 8, 4, 4, 2));
  EXPECT_TRUE(yuv::scale422ToARGB(src, 16, dst, 64, 8, 4, 4, 2, Matrix::BT709));
  EXPECT_TRUE(yuv::scaleARGB(src, 32, dst, 64, 8, 4, 4, 2));
}

}  // namespace
}  // namespace ox
