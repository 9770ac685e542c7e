#include "tools/fit_rect.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <random>

namespace ox {
namespace {

TEST(FitRect, KeepsTheAspectAndCentres) {
  struct Case {
    QSizeF picture;
    QRectF bounds, expected;
  } cases[] = {
      {{1920, 1080}, {0, 0, 192, 216}, {0, 54, 192, 108}},
      {{100, 100}, {0, 0, 200, 100}, {50, 0, 100, 100}},
      {{16, 9}, {10, 20, 32, 18}, {10, 20, 32, 18}},
      {{0, 9}, {0, 0, 10, 10}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(fitRect(c.picture, c.bounds), c.expected) << c.picture.width();
}

// A picture of just the device pixels it lands on is copied pixel for
// pixel, on a device of one pixel per point and of more.
TEST(DrawFitted, APictureOfTheDevicePixelsIsCopiedUnscaled) {
  for (double ratio : {1.0, 2.0, 1.5}) {
    const QRectF bounds(10, 6, 160, 90);
    const QSize pixels(int(bounds.width() * ratio), int(bounds.height() * ratio));
    QImage picture(pixels, QImage::Format_ARGB32_Premultiplied);
    std::mt19937 rng(5);
    for (int y = 0; y < pixels.height(); ++y)
      for (int x = 0; x < pixels.width(); ++x) picture.setPixel(x, y, 0xFF000000u | (rng() & 0xFFFFFFu));
    QImage screen(QSize(200, 120) * ratio, QImage::Format_ARGB32_Premultiplied);
    screen.setDevicePixelRatio(ratio);
    screen.fill(Qt::black);
    {
      QPainter p(&screen);
      drawFitted(p, picture, bounds);
    }
    const QPoint at(int(bounds.x() * ratio), int(bounds.y() * ratio));
    int different = 0;
    for (int y = 0; y < pixels.height(); ++y)
      for (int x = 0; x < pixels.width(); ++x) different += screen.pixel(at + QPoint(x, y)) != picture.pixel(x, y);
    EXPECT_EQ(different, 0) << "at " << ratio << " pixels a point";
    EXPECT_EQ(screen.pixel(at - QPoint(1, 1)), qRgb(0, 0, 0));
  }
}

}  // namespace
}  // namespace ox
