#pragma once
// The drawn landscape that stands in for a camera picture when an input is
// marked connected but has no capture device: a sky gradient, a sun and two
// rows of mountains. Variant 1 is the blue scheme, anything else the green
// one, so the two inputs look different. No state; scales with its area.
#include <QColor>
#include <QPainterPath>
#include <QRectF>

#include <array>

class QPainter;

namespace ox {

struct TestPhotoView {
  int variant = 1;

  // Fills `area` and draws nothing outside it.
  void paint(QPainter& p, const QRectF& area) const;

  // Top and bottom colours of the sky.
  static std::array<QColor, 2> skyColors(int variant);
  // Where the sun's centre sits, as a share of the width.
  static double sunCentreShare(int variant);
  // The filled outline of `peaks` evenly spaced peaks standing on the bottom
  // edge of `rect`; empty for no peaks.
  static QPainterPath mountainShape(const QRectF& rect, int peaks);
};

}  // namespace ox
