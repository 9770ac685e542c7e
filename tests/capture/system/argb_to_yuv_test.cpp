#include "capture/system/argb_to_yuv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "model/image/simd.h"

namespace ox {
namespace {

struct Planes {
  std::vector<uint8_t> y, cb, cr;
  PlanarPicture picture;
  Planes(int width, int height, int bytesPerSample, bool halfHeight) {
    const int cw = width / 2, ch = halfHeight ? height / 2 : height;
    y.assign(std::size_t(width) * height * bytesPerSample, 0);
    cb.assign(std::size_t(cw) * ch * bytesPerSample, 0);
    cr.assign(cb.size(), 0);
    picture = {{y.data(), cb.data(), cr.data()}, {width * bytesPerSample, cw * bytesPerSample, cw * bytesPerSample}};
  }
  int at(const std::vector<uint8_t>& plane, std::size_t i, int bytesPerSample) const {
    return bytesPerSample == 2 ? plane[2 * i] | (plane[2 * i + 1] << 8) : plane[i];
  }
};

std::vector<uint8_t> solid(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> f(std::size_t(width) * height * 4);
  for (std::size_t i = 0; i < f.size(); i += 4) {
    f[i] = 255;
    f[i + 1] = r;
    f[i + 2] = g;
    f[i + 3] = b;
  }
  return f;
}

// BT.709 video range: the values the standard gives for full-level colours.
TEST(ArgbToYuv, KnownColours) {
  struct Case {
    uint8_t r, g, b;
    int y10, cb10, cr10, y8, cb8, cr8;
  } cases[] = {
      {255, 255, 255, 940, 512, 512, 235, 128, 128}, {0, 0, 0, 64, 512, 512, 16, 128, 128},
      {255, 0, 0, 250, 409, 960, 63, 102, 240},       {0, 255, 0, 691, 167, 105, 173, 42, 26},
      {0, 0, 255, 127, 960, 471, 32, 240, 118},
  };
  const int w = 34, h = 4;  // 16 + 16 + a tail of 2
  for (const auto& c : cases) {
    const auto frame = solid(w, h, c.r, c.g, c.b);
    Planes p10(w, h, 2, false), p8(w, h, 1, true);
    argbToYuv422p10(frame.data(), w * 4, w, 0, h, p10.picture);
    argbToYuv420p(frame.data(), w * 4, w, 0, h / 2, p8.picture);
    for (std::size_t i : {std::size_t(0), std::size_t(w * h - 1)}) {
      EXPECT_NEAR(p10.at(p10.y, i, 2), c.y10, 1) << int(c.r) << "," << int(c.g) << "," << int(c.b);
      EXPECT_NEAR(p8.at(p8.y, i, 1), c.y8, 1) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    }
    for (std::size_t i : {std::size_t(0), std::size_t(w / 2 * h - 1)}) {
      EXPECT_NEAR(p10.at(p10.cb, i, 2), c.cb10, 1);
      EXPECT_NEAR(p10.at(p10.cr, i, 2), c.cr10, 1);
    }
    for (std::size_t i : {std::size_t(0), std::size_t(w / 2 * h / 2 - 1)}) {
      EXPECT_NEAR(p8.at(p8.cb, i, 1), c.cb8, 1);
      EXPECT_NEAR(p8.at(p8.cr, i, 1), c.cr8, 1);
    }
  }
}

TEST(ArgbToYuv, ChromaIsTheMeanOfEachPair) {
  // Alternating white and black columns: mid grey chroma, luma unchanged.
  const int w = 32, h = 2;
  std::vector<uint8_t> f(std::size_t(w) * h * 4);
  for (int i = 0; i < w * h; ++i) {
    const uint8_t v = (i % 2) ? 0 : 255;
    f[4 * i] = 255;
    f[4 * i + 1] = f[4 * i + 2] = f[4 * i + 3] = v;
  }
  Planes p(w, h, 2, false);
  argbToYuv422p10(f.data(), w * 4, w, 0, h, p.picture);
  EXPECT_EQ(p.at(p.y, 0, 2), 940);
  EXPECT_EQ(p.at(p.y, 1, 2), 64);
  EXPECT_EQ(p.at(p.cb, 3, 2), 512);
  EXPECT_EQ(p.at(p.cr, 3, 2), 512);
}

TEST(ArgbToYuv, VectorPathAgreesWithThePortableOne) {
  simd::setAvx2Enabled(true);
  if (!simd::useAvx2()) GTEST_SKIP() << "this CPU has no AVX2";
  const int w = 1938, h = 4;  // a tail after the last group of 16
  std::vector<uint8_t> f(std::size_t(w) * h * 4);
  std::mt19937 rng(5);
  for (auto& v : f) v = uint8_t(rng());
  // 10-bit 4:2:2 and 8-bit 4:2:0 (row pairs, chroma of 2x2 blocks).
  for (const bool p420 : {false, true}) {
    const int bytes = p420 ? 1 : 2, chromaRows = p420 ? h / 2 : h;
    Planes a(w, h, bytes, p420), b(w, h, bytes, p420);
    auto convert = [&](Planes& p) {
      if (p420)
        argbToYuv420p(f.data(), w * 4, w, 0, h / 2, p.picture);
      else
        argbToYuv422p10(f.data(), w * 4, w, 0, h, p.picture);
    };
    convert(a);
    simd::setAvx2Enabled(false);
    convert(b);
    simd::setAvx2Enabled(true);
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i)
      ASSERT_LE(std::abs(a.at(a.y, i, bytes) - b.at(b.y, i, bytes)), 1) << (p420 ? "4:2:0 " : "4:2:2 ") << i;
    for (std::size_t i = 0; i < std::size_t(w / 2) * chromaRows; ++i) {
      ASSERT_LE(std::abs(a.at(a.cb, i, bytes) - b.at(b.cb, i, bytes)), 1) << (p420 ? "4:2:0 " : "4:2:2 ") << i;
      ASSERT_LE(std::abs(a.at(a.cr, i, bytes) - b.at(b.cr, i, bytes)), 1) << (p420 ? "4:2:0 " : "4:2:2 ") << i;
    }
  }
}

// A recorder's copy keeps each pixel's R,G,B and drops its alpha: every
// width (vector steps, tails, rows too short for one step), on both paths,
// and never a byte past the row's end.
TEST(ArgbToYuv, RowsToRgbKeepTheColourBytesOnly) {
  std::mt19937 rng(11);
  for (const bool avx2 : {true, false}) {
    simd::setAvx2Enabled(avx2);
    for (int w = 0; w <= 1940; w = w < 40 ? w + 1 : w + 950) {
      std::vector<uint8_t> argb(std::size_t(w) * 4);
      for (auto& v : argb) v = uint8_t(rng());
      std::vector<uint8_t> rgb(std::size_t(w) * 3 + 32, 0xEE);
      argbRowToRgb(argb.data(), w, rgb.data());
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c)
          ASSERT_EQ(rgb[std::size_t(3 * x + c)], argb[std::size_t(4 * x + 1 + c)])
              << "width " << w << " pixel " << x << (avx2 ? " (AVX2)" : "");
      for (std::size_t i = std::size_t(w) * 3; i < rgb.size(); ++i)
        ASSERT_EQ(rgb[i], 0xEE) << "width " << w << ": written past the row";
    }
  }
  simd::setAvx2Enabled(true);
}

// The encoders' pictures from R,G,B copies are those from the device's
// A,R,G,B frames, to the last bit, whatever the alpha byte held.
TEST(ArgbToYuv, RgbCopiesConvertExactlyAsTheirDeviceFrames) {
  std::mt19937 rng(7);
  for (const bool avx2 : {true, false}) {
    simd::setAvx2Enabled(avx2);
    for (const int w : {2, 34, 1938}) {
      const int h = 4;
      std::vector<uint8_t> argb(std::size_t(w) * h * 4);
      for (auto& v : argb) v = uint8_t(rng());
      std::vector<uint8_t> rgb(std::size_t(w) * h * 3);
      for (int y = 0; y < h; ++y) argbRowToRgb(argb.data() + std::size_t(y) * w * 4, w, rgb.data() + std::size_t(y) * w * 3);
      for (const bool p420 : {false, true}) {
        const int bytes = p420 ? 1 : 2;
        Planes a(w, h, bytes, p420), b(w, h, bytes, p420);
        if (p420) {
          argbToYuv420p(argb.data(), w * 4, w, 0, h / 2, a.picture);
          argbToYuv420p(rgb.data(), w * 3, w, 0, h / 2, b.picture, 3);
        } else {
          argbToYuv422p10(argb.data(), w * 4, w, 0, h, a.picture);
          argbToYuv422p10(rgb.data(), w * 3, w, 0, h, b.picture, 3);
        }
        EXPECT_EQ(a.y, b.y) << "width " << w << (p420 ? " 4:2:0" : " 4:2:2") << (avx2 ? " (AVX2)" : "");
        EXPECT_EQ(a.cb, b.cb) << "width " << w << (p420 ? " 4:2:0" : " 4:2:2") << (avx2 ? " (AVX2)" : "");
        EXPECT_EQ(a.cr, b.cr) << "width " << w << (p420 ? " 4:2:0" : " 4:2:2") << (avx2 ? " (AVX2)" : "");
      }
    }
  }
  simd::setAvx2Enabled(true);
}

}  // namespace
}  // namespace ox
