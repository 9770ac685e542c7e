/*
 * Paints a synthetic landscape scaled to any rectangle: a vertical sky gradient, a soft-edged sun,
 * and two rows of jagged mountain silhouettes, the farther one translucent. Colours and sun
 * position come from static per-variant helpers, where 1 picks one scheme and any other value the
 * other. mountainShape has no randomness, so the same rect and peak count give the same outline.
 */
#include "tools/test_photo_view.h"

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <cmath>

namespace ox {

namespace {

QColor rgb(double r, double g, double b, double a = 1) { return QColor::fromRgbF(float(r), float(g), float(b), float(a)); }

QColor mountainColour(int variant) { return variant == 1 ? rgb(0.1, 0.14, 0.2) : rgb(0.08, 0.16, 0.13); }

// A row of mountains framed to the area's width and heightShare of its
// height, centred on (0.5 W, yShare H).
void mountainRow(QPainter& p, const QRectF& area, int peaks, double heightShare, double yShare, const QColor& c) {
  // Example: area height 200, heightShare 0.34, yShare 0.86 gives a 68-high band from 138 to 206,
  // running past the bottom, where paint's clip rectangle cuts it off.
  const double h = heightShare * area.height();
  const QRectF frame(area.left(), area.top() + yShare * area.height() - h / 2, area.width(), h);
  p.fillPath(TestPhotoView::mountainShape(frame, peaks), c);
}

}  // namespace

std::array<QColor, 2> TestPhotoView::skyColors(int variant) {
  if (variant == 1) return {rgb(0.22, 0.42, 0.72), rgb(0.78, 0.56, 0.34)};
  return {rgb(0.14, 0.32, 0.28), rgb(0.56, 0.64, 0.32)};
}

double TestPhotoView::sunCentreShare(int variant) { return variant == 1 ? 0.72 : 0.28; }

QPainterPath TestPhotoView::mountainShape(const QRectF& rect, int peaks) {
  QPainterPath path;
  if (peaks <= 0) return path;
  const double step = rect.width() / peaks;
  path.moveTo(rect.left(), rect.bottom());
  for (int i = 0; i < peaks; ++i) {
    // Peak height as a share of rect height, from 0.25 to 0.8, varied by a sine rather than
    // randomness: peaks 3, i 0 gives |sin 3| ≈ 0.141, so share ≈ 0.328.
    const double share = std::fabs(std::sin(2.3 * i + peaks)) * 0.55 + 0.25;
    path.lineTo(rect.left() + step * (i + 0.5), rect.top() + rect.height() * (1 - share));
    path.lineTo(rect.left() + step * (i + 1), rect.bottom());
  }
  path.closeSubpath();
  return path;
}

void TestPhotoView::paint(QPainter& p, const QRectF& area) const {
  if (area.width() <= 0 || area.height() <= 0) return;
  // Save and restore keep the clip, hints, pen and brush from leaking to the caller.
  p.save();
  p.setClipRect(area, Qt::IntersectClip);
  p.setRenderHint(QPainter::Antialiasing);

  const auto sky = skyColors(variant);
  QLinearGradient gradient(area.topLeft(), area.bottomLeft());
  gradient.setColorAt(0, sky[0]);
  gradient.setColorAt(1, sky[1]);
  p.fillRect(area, gradient);

  // The sun: a disc sized by the height, its edge softened like a small blur.
  const double radius = 0.11 * area.height();
  const QPointF centre(area.left() + sunCentreShare(variant) * area.width(), area.top() + 0.26 * area.height());
  const double soft = 1.5;
  QRadialGradient sun(centre, radius + soft);
  const QColor disc = QColor::fromRgbF(1, 1, 1, 0.9f);
  // Where the solid disc ends, so the fade spans 2 * soft pixels: radius 22 gives 20.5 / 23.5 ≈
  // 0.872; a sun no larger than soft fades from its centre.
  const double inner = radius > soft ? (radius - soft) / (radius + soft) : 0;
  sun.setColorAt(0, disc);
  sun.setColorAt(inner, disc);
  sun.setColorAt(1, QColor::fromRgbF(1, 1, 1, 0));
  p.setPen(Qt::NoPen);
  p.setBrush(sun);
  p.drawEllipse(centre, radius + soft, radius + soft);

  const QColor m = mountainColour(variant);
  QColor far = m;
  far.setAlphaF(0.55f);
  // Far row first, so the nearer opaque row paints over it.
  mountainRow(p, area, 4, 0.34, 0.86, far);
  mountainRow(p, area, 3, 0.46, 0.8, m);
  p.restore();
}

}  // namespace ox
