/*
 * Tests PictureScaler's area-average downscaling of premultiplied ARGB32 against an exact
 * double-precision average. It runs the vector path and the portable path, and checks that a flat
 * picture stays exact and that the 512-bit path gives the same words as the 256-bit one. It then
 * checks that PictureFilter::applyScaled equals scaling followed by filtering, and that it reuses
 * the output buffer when limited to a view's rectangle.
 */
#include "model/image/picture_filter.h"
#include "model/image/picture_scaler.h"
#include "model/image/settings_params.h"
#include "model/image/simd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace ox {
namespace {

// Alpha is the top byte times 4 below 64, otherwise 255, with colours premultiplied so none
// exceeds its alpha.
QImage noise(int w, int h, unsigned seed) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(img.scanLine(y));
    for (int x = 0; x < w; ++x) {
      const uint32_t v = rng();
      const uint32_t a = (v >> 24) < 64 ? (v >> 24) * 4 : 255;
      auto pm = [a](uint32_t c) { return (c * a + 127) / 255; };
      row[x] = (a << 24) | (pm((v >> 16) & 255) << 16) | (pm((v >> 8) & 255) << 8) | pm(v & 255);
    }
  }
  return img;
}

// The exact area average of one output pixel's channel, in doubles.
double areaAverage(const QImage& src, QSize to, int ox, int oy, int shift) {
  const double rx = double(src.width()) / to.width(), ry = double(src.height()) / to.height();
  const double x0 = ox * rx, x1 = (ox + 1) * rx, y0 = oy * ry, y1 = (oy + 1) * ry;
  double sum = 0;
  for (int y = int(std::floor(y0)); y < std::min(src.height(), int(std::ceil(y1))); ++y)
    for (int x = int(std::floor(x0)); x < std::min(src.width(), int(std::ceil(x1))); ++x) {
      const double w = (std::min(x1, x + 1.0) - std::max(x0, double(x))) * (std::min(y1, y + 1.0) - std::max(y0, double(y)));
      sum += w * ((reinterpret_cast<const uint32_t*>(src.constScanLine(y))[x] >> shift) & 255);
    }
  return sum / (rx * ry);
}

QImage scaled(const QImage& src, QSize to) {
  const PictureScaler scaler(src.size(), to);
  QImage out(scaler.to(), QImage::Format_ARGB32_Premultiplied);
  // The scaler writes whole rows and columns, using each image's own row stride.
  scaler.scaleRows(src.constBits(), src.bytesPerLine(), out.bits(), out.bytesPerLine(), 0, out.width(), 0,
                   out.height());
  return out;
}

TEST(PictureScaler, EachPixelIsTheAreaAverageOfWhatItCovers) {
  const QImage src = noise(193, 101, 7);
  // Up to four taps a side, up to eight (two multiply-adds), and more.
  const QSize sizes[] = {{193, 101}, {97, 51}, {110, 62}, {64, 33}, {40, 21}, {30, 15}, {20, 9}, {1, 1}};
  // Without AVX2 both passes run the portable path.
  const bool vectors = simd::useAvx2();
  for (bool avx2 : {vectors, false})
  for (QSize to : sizes) {
    simd::setAvx2Enabled(avx2);
    const QImage out = scaled(src, to);
    ASSERT_EQ(out.size(), to);
    double worst = 0;
    for (int y = 0; y < to.height(); ++y)
      for (int x = 0; x < to.width(); ++x) {
        const uint32_t px = reinterpret_cast<const uint32_t*>(out.constScanLine(y))[x];
        for (int shift : {0, 8, 16, 24})
          worst = std::max(worst, std::abs(double((px >> shift) & 255) - areaAverage(src, to, x, y, shift)));
        // Still premultiplied: no colour above its alpha.
        const int a = qAlpha(px);
        ASSERT_TRUE(qRed(px) <= a && qGreen(px) <= a && qBlue(px) <= a) << x << "," << y;
      }
    // Weights are kept in 1/256 steps on each axis.
    EXPECT_LE(worst, 2.0) << to.width() << "x" << to.height() << (avx2 ? " vectors" : "");
  }
  // Restores the vector setting that the loop changed.
  simd::setAvx2Enabled(vectors);
}

TEST(PictureScaler, AFlatPictureKeepsItsExactValue) {
  QImage src(1920, 1080, QImage::Format_ARGB32_Premultiplied);
  src.fill(qPremultiply(qRgba(200, 100, 50, 180)));
  // Because the weights of each output pixel sum to one, a single colour must come through
  // unchanged. The check samples every 37th row and 41st column.
  const QImage out = scaled(src, QSize(1100, 619));
  for (int y = 0; y < out.height(); y += 37)
    for (int x = 0; x < out.width(); x += 41) ASSERT_EQ(out.pixel(x, y), src.pixel(0, 0)) << x << "," << y;
}

// The 512-bit paths make the same pixels as the 256-bit ones, bit for bit:
// row tails, column windows that start mid-row and tall areas (more rows per
// output than the wide path takes) included.
TEST(PictureScaler, WideVectorsGiveTheSamePixels) {
  simd::setAvx2Enabled(true);
  // Enabling the setting and then querying it shows whether the CPU can use it.
  if (!simd::useAvx2()) GTEST_SKIP() << "this CPU has no AVX2";
  simd::setAvx512Enabled(true);
  if (!simd::useAvx512()) GTEST_SKIP() << "this CPU has no AVX-512";
  const QImage big = noise(1920, 1080, 5), small = noise(193, 101, 9);
  struct Case {
    const QImage& src;
    QSize to;
  };
  const Case cases[] = {{big, {1100, 619}}, {big, {560, 315}}, {big, {1917, 1079}}, {small, {110, 62}},
                        {small, {97, 51}},  {small, {40, 21}},  {small, {20, 9}},     {small, {7, 100}}};
  for (const auto& c : cases) {
    const PictureScaler scaler(c.src.size(), c.to);
    const int w = scaler.to().width();
    // The first window is the full width; the second starts mid-row. For w = 7 it runs from 3 to
    // 5, and for w = 1100 from 3 to 1098.
    for (const auto& [x0, x1] : {std::pair{0, w}, std::pair{std::min(3, w - 1), std::max(w - 2, std::min(4, w))}}) {
      QImage wide(scaler.to(), QImage::Format_ARGB32_Premultiplied), narrow = wide;
      wide.fill(0);
      // Both images start at 0, so columns outside the window must match as well.
      narrow.fill(0);
      for (bool on : {true, false}) {
        simd::setAvx512Enabled(on);
        QImage& out = on ? wide : narrow;
        scaler.scaleRows(c.src.constBits(), c.src.bytesPerLine(), out.bits(), out.bytesPerLine(), x0, x1, 0,
                         out.height());
      }
      simd::setAvx512Enabled(true);
      EXPECT_EQ(wide, narrow) << c.to.width() << "x" << c.to.height() << " columns " << x0 << ".." << x1;
    }
  }
}

TEST(PictureFilter, ScaledMatchesScalingThenFilteringAndLeavesTheRestClear) {
  const QImage src = noise(320, 180, 3);
  const PictureFilter filter(ChromaKeyParams{true, ChromaKeyParams::Screen::green, 40, 25},
                             ColorParams{true, 0.4, 20, -30, 15});
  QImage reference = scaled(src, QSize(150, 84));
  filter.applyInPlace(reference, 1);
  for (int parts : {1, 4}) {
    QImage out;
    // The first call must equal the reference that was scaled and then filtered in place.
    filter.applyScaled(src, QSize(150, 84), src.rect(), out, parts);
    EXPECT_EQ(out, reference) << parts;
    // Only the part a view shows: the rest is transparent, the part the same.
    const uchar* kept = out.constBits();
    filter.applyScaled(src, QSize(150, 84), QRect(100, 40, 120, 60), out, parts);
    EXPECT_EQ(out.constBits(), kept) << "its pixels are reused";
    // For 320 by 180 scaled to 150 by 84, output (75, 42) lies over source (160, 90), inside the
    // rectangle, while (5, 5) and (140, 80) lie outside it.
    EXPECT_EQ(out.pixel(75, 42), reference.pixel(75, 42));
    EXPECT_EQ(out.pixel(5, 5), 0u);
    EXPECT_EQ(out.pixel(140, 80), 0u);
  }
}

}  // namespace
}  // namespace ox
