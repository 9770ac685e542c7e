#include "tools/fit_rect.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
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

// Filling around where an opaque picture is copied covers what filling the
// whole area before it would, on areas that start and end between pixels.
TEST(FillAround, LooksAsFillingAllBeforeThePicture) {
  int copied = 0;
  for (double ratio : {1.0, 1.5, 2.0})
    for (const QRectF area : {QRectF(10, 6, 160, 90), QRectF(10.3, 5.6, 160.4, 90.2), QRectF(3.7, 2.2, 150.6, 99.9)})
      for (int grow : {0, 1}) {
        // A 16:9 picture as large as the area's pixels hold, and one a pixel wider.
        const double fit = std::min(std::ceil(area.width() * ratio) / 16, std::ceil(area.height() * ratio) / 9);
        QImage picture(QSize(int(std::lround(16 * fit)) + grow, int(std::lround(9 * fit))),
                       QImage::Format_ARGB32_Premultiplied);
        picture.fill(qRgb(200, 40, 90));
        QImage both[2];
        for (int way = 0; way < 2; ++way) {
          both[way] = QImage(QSize(200, 120) * ratio, QImage::Format_ARGB32_Premultiplied);
          both[way].setDevicePixelRatio(ratio);
          both[way].fill(Qt::white);
          QPainter p(&both[way]);
          const auto hole = unscaledPixels(p, picture.size(), area);
          if (way == 0 || !hole) {
            p.fillRect(area, Qt::black);
          } else {
            fillAround(p, area, *hole, Qt::black);
            ++copied;
          }
          drawFitted(p, picture, area);
        }
        EXPECT_EQ(both[0], both[1]) << area.x() << "," << area.y() << " " << area.width() << "x" << area.height()
                                    << " at " << ratio << " +" << grow;
      }
  EXPECT_GE(copied, 12) << "most cases are copied unscaled";
}

}  // namespace
}  // namespace ox
