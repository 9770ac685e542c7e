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

// A recorder's copy for ProRes holds the conversion's words packed: they
// unpack to exactly the words the conversion gives, for every width (whole
// blocks, partial ones, rows too short for one), on both paths, from rows
// with bytes beyond their pixels, and nothing is written past a packed row.
TEST(ArgbToYuv, PackedRowsUnpackToTheConversionsWordsExactly) {
  std::mt19937 rng(7);
  for (const bool avx2 : {true, false}) {
    simd::setAvx2Enabled(avx2);
    for (const int w : {2, 34, 64, 66, 128, 200, 1366, 1920, 1938}) {
      SCOPED_TRACE(testing::Message() << "width " << w << (avx2 ? " (AVX2)" : ""));
      const int h = 3, srcStride = w * 4 + 12;
      std::vector<uint8_t> argb(std::size_t(srcStride) * h);
      for (auto& v : argb) v = uint8_t(rng());
      const int rowBytes = int(packed422p10RowBytes(w)), stride = rowBytes + 16;
      std::vector<uint8_t> packed(std::size_t(stride) * h, 0xEE);
      argbToPacked422p10(argb.data(), srcStride, w, 0, h, packed.data(), stride);
      for (int y = 0; y < h; ++y)
        for (int i = rowBytes; i < stride; ++i) ASSERT_EQ(packed[std::size_t(y) * stride + i], 0xEE) << "row " << y;
      Planes want(w, h, 2, false), got(w, h, 2, false);
      argbToYuv422p10(argb.data(), srcStride, w, 0, h, want.picture);
      packed422p10ToYuv422p10(packed.data(), stride, w, 0, h, got.picture);
      EXPECT_EQ(got.y, want.y);
      EXPECT_EQ(got.cb, want.cb);
      EXPECT_EQ(got.cr, want.cr);
    }
  }
  simd::setAvx2Enabled(true);
}

// The packed layout itself: a row's Y, then its Cb and its Cr values, each in
// blocks of 64, the upper eight bits of each value a byte, then 16 bytes of
// their lower two bits (byte j: values j, j + 16, j + 32, j + 48, from the
// lowest bits up), a block's missing values zeros; the same bytes on both paths.
TEST(ArgbToYuv, PackedRowsHoldEachBlocksUpperBitsThenItsLowerBits) {
  const int w = 200;  // Y: three blocks and 8 values; Cb and Cr: one block and 36
  ASSERT_EQ(packed422p10RowBytes(w), std::size_t(4 * 80 + 2 * 2 * 80));
  ASSERT_EQ(packed422p10RowBytes(1920), std::size_t(4800));
  std::vector<uint8_t> argb(std::size_t(w) * 4);
  std::mt19937 rng(3);
  for (auto& v : argb) v = uint8_t(rng());
  Planes words(w, 1, 2, false);
  argbToYuv422p10(argb.data(), w * 4, w, 0, 1, words.picture);
  std::vector<uint8_t> rows[2];
  for (const bool avx2 : {true, false}) {
    simd::setAvx2Enabled(avx2);
    rows[avx2].assign(packed422p10RowBytes(w), 0xEE);
    argbToPacked422p10(argb.data(), w * 4, w, 0, 1, rows[avx2].data(), int(rows[avx2].size()));
  }
  simd::setAvx2Enabled(true);
  EXPECT_EQ(rows[0], rows[1]);
  const std::vector<uint8_t>& row = rows[0];
  struct Run {
    const std::vector<uint8_t>* plane;
    int values;
    std::size_t at;
  } runs[] = {{&words.y, w, 0}, {&words.cb, w / 2, 4 * 80}, {&words.cr, w / 2, 6 * 80}};
  for (const Run& r : runs) {
    for (int i = 0; i < (r.values + 63) / 64 * 64; ++i) {
      const int v = i < r.values ? words.at(*r.plane, std::size_t(i), 2) : 0;
      const uint8_t* block = row.data() + r.at + std::size_t(i / 64) * 80;
      ASSERT_EQ(block[i % 64], v >> 2) << "value " << i << " at " << r.at;
      ASSERT_EQ((block[64 + i % 16] >> (2 * (i % 64 / 16))) & 3, v & 3) << "value " << i << " at " << r.at;
    }
  }
}

}  // namespace
}  // namespace ox
