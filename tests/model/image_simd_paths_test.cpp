// The AVX2 and AVX-512 pixel paths against the portable ones: the same
// pictures within one code value per channel (the portable paths are what the
// other tests check in detail).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "model/image/chroma_key_filter.h"
#include "model/image/color_chain.h"
#include "model/image/simd.h"
#include "model/picture.h"

namespace ox {
namespace {

class BothPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    simd::setAvx2Enabled(true);
    if (!simd::useAvx2()) GTEST_SKIP() << "this CPU has no AVX2";
  }
  void TearDown() override {
    simd::setAvx2Enabled(true);
    simd::setAvx512Enabled(true);
  }

  // Runs fn with each vector path this CPU has (AVX2, then AVX-512) and
  // without them; check(vector, portable) compares each with the portable result.
  template <typename Fn, typename Check>
  static void each(Fn fn, Check check) {
    std::vector<uint32_t> portable;
    simd::setAvx2Enabled(false);
    fn(portable);
    simd::setAvx2Enabled(true);
    for (bool wide : {false, true}) {
      simd::setAvx512Enabled(wide);
      if (wide && !simd::useAvx512()) break;
      SCOPED_TRACE(wide ? "AVX-512" : "AVX2");
      std::vector<uint32_t> vector;
      fn(vector);
      check(vector, portable);
    }
    simd::setAvx512Enabled(true);
  }
};

// Premultiplied pixels: mostly opaque camera noise, with runs of transparent
// and part-transparent pixels; an odd length leaves a tail.
std::vector<uint32_t> testRow(int n, bool allOpaque) {
  std::mt19937 rng(7);
  std::vector<uint32_t> row(n);
  for (int i = 0; i < n; ++i) {
    uint32_t a = 255;
    if (!allOpaque && (i / 40) % 3 == 1) a = (i % 5 == 0) ? 0 : rng() % 256;
    const uint32_t r = rng() % (a + 1), g = rng() % (a + 1), b = rng() % (a + 1);
    row[i] = (a << 24) | (r << 16) | (g << 8) | b;
  }
  return row;
}

void expectWithinOne(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, const std::vector<uint32_t>& in) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    for (int shift = 0; shift < 32; shift += 8) {
      const int x = int((a[i] >> shift) & 0xff), y = int((b[i] >> shift) & 0xff);
      ASSERT_LE(std::abs(x - y), 1) << "pixel " << i << " in " << std::hex << in[i] << " vector " << a[i]
                                    << " portable " << b[i];
    }
  }
}

// Runs fn(out) into a row of in's size and compares each vector path's row with the portable one.
template <typename Fn>
auto rowsOf(const std::vector<uint32_t>& in, Fn fn) {
  return [&in, fn](std::vector<uint32_t>& out) {
    out.resize(in.size());
    fn(out);
  };
}

TEST_F(BothPaths, ColourChainAgrees) {
  const auto in = testRow(4001, false);
  const ColorParams settings[] = {{true, 0.5, 15, -20, 10}, {true, -2, -50, 100, -100}, {true, 2, 50, -100, 100},
                                  {true, 0, 0, 0, 0}};
  for (const auto& p : settings) {
    const ColorChain chain(p);
    each(rowsOf(in, [&](std::vector<uint32_t>& out) { chain.applyRow(in.data(), out.data(), int(in.size())); }),
         [&](const auto& vector, const auto& portable) { expectWithinOne(vector, portable, in); });
  }
}

// Every grey level through exposures 1/16 stop apart from -9 to 0 reaches the
// encode curve all over, both sides of its linear segment and every octave.
TEST_F(BothPaths, ColourChainAgreesAlongTheWholeCurve) {
  std::vector<uint32_t> in;
  for (uint32_t v = 0; v < 256; ++v) in.push_back(0xff000000u | v * 0x010101u);
  for (uint32_t v = 0; v < 256; v += 5) in.push_back(0x80000000u | (v / 2) * 0x010101u);  // half transparent
  for (int step = -144; step <= 0; ++step) {
    SCOPED_TRACE(step);
    const ColorChain chain(ColorParams{true, step / 16.0, 0, 0, 0});
    each(rowsOf(in, [&](std::vector<uint32_t>& out) { chain.applyRow(in.data(), out.data(), int(in.size())); }),
         [&](const auto& vector, const auto& portable) { expectWithinOne(vector, portable, in); });
  }
}

TEST_F(BothPaths, ChromaKeyAgrees) {
  for (bool opaque : {true, false}) {
    const auto in = testRow(4001, opaque);
    for (auto screen : {ChromaKeyParams::Screen::green, ChromaKeyParams::Screen::blue}) {
      const ChromaKeyFilter key(ChromaKeyParams{true, screen, 40, 25});
      each(rowsOf(in, [&](std::vector<uint32_t>& out) { key.applyRow(in.data(), out.data(), int(in.size())); }),
           [&](const auto& vector, const auto& portable) { expectWithinOne(vector, portable, in); });
    }
  }
}

TEST_F(BothPaths, DeviceFramesBecomeTheSamePicture) {
  const int w = 37, h = 3, stride = w * 4 + 4;
  std::vector<uint8_t> frame(std::size_t(stride) * h);
  std::mt19937 rng(3);
  for (auto& v : frame) v = uint8_t(rng());
  each(
      [&](std::vector<uint32_t>& out) {
        const auto pic = Picture::fromDeviceARGB(frame.data(), w, h, stride);
        ASSERT_TRUE(pic);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) out.push_back(pic->image().pixel(x, y));
      },
      [&](const auto& a, const auto& b) {
        ASSERT_EQ(a, b);
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < w; ++x) {
            const uint8_t* p = frame.data() + y * stride + x * 4;
            ASSERT_EQ(a[std::size_t(y) * w + x], qRgb(p[1], p[2], p[3])) << x << "," << y;
          }
        }
      });
}

}  // namespace
}  // namespace ox
