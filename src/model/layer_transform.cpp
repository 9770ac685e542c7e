/*
 * Turns a LayerTransform into a picture rectangle and into affine maps for bottom-up and top-down
 * canvases, and saves it as JSON. Both maps place the rect result in a canvas-sized box at the
 * origin and pass it to placeAndTurn; they differ only in the y flip and the sign of the angle.
 */
#include "model/layer_transform.h"
#include "model/json.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ox {

QRectF LayerTransform::rect(QSizeF picture, QRectF bounds) const {
  const double w = picture.width();
  const double h = picture.height();
  if (!(w > 0) || !(h > 0)) return bounds;
  const QRectF b = bounds.normalized();
  // Aspect fit: a 1920x1080 picture in 960x720 bounds gives min(0.667, 0.5) = 0.5, so 960x540; at
  // scaleX 50 with the aspect locked the rectangle is 480x270.
  const double fit = std::min(b.height() / h, b.width() / w);
  const double sx = scaleX / 100;
  const double sy = effectiveScaleY() / 100;
  const double width = sx * (w * fit);
  const double height = (h * fit) * sy;
  // offsetX 10 in a 960-wide box starting at x 0 puts cx at 480 + 96 = 576.
  const double cx = (b.left() + b.width() * 0.5) + b.width() * offsetX / 100;
  const double cy = (b.top() + b.height() * 0.5) + b.height() * offsetY / 100;
  return QRectF(cx - width * 0.5, cy - height * 0.5, width, height);
}

namespace {

// Picture rectangle -> target rectangle, then the turn about the target's
// centre. `angle` is in radians, counter-clockwise positive in y-up space.
QTransform placeAndTurn(const QRectF& from, const QRectF& to, double angle, bool turn) {
  // QTransform products apply left to right: the picture's corner moves to the origin, is
  // stretched to the target size, then moves to the target's corner; the turn comes after, about
  // the target's centre.
  QTransform t = QTransform::fromTranslate(-from.left(), -from.top()) *
                 QTransform::fromScale(to.width() / from.width(), to.height() / from.height()) *
                 QTransform::fromTranslate(to.left(), to.top());
  if (!turn) return t;
  const QPointF mid = to.center();
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  return t * QTransform::fromTranslate(-mid.x(), -mid.y()) * QTransform(c, s, -s, c, 0, 0) *
         QTransform::fromTranslate(mid.x(), mid.y());
}

}  // namespace

QTransform LayerTransform::ciTransform(QRectF extent, QRectF canvas) const {
  const QRectF e = extent.normalized();
  const QRectF c = canvas.normalized();
  if (!(e.width() > 0) || !(e.height() > 0)) return QTransform();
  // In a canvas 1080 high, a rectangle spanning y 100..400 top-down lands at 680..980 bottom-up.
  const QRectF r = rect(e.size(), QRectF(0, 0, c.width(), c.height())).normalized();
  // Flip the top-down placement into the canvas's bottom-up space.
  const QRectF target(c.left() + r.left(), c.top() + c.height() - r.bottom(), r.width(), r.height());
  // Clockwise as seen is a negative angle in y-up space, so 90 degrees becomes -pi/2.
  return placeAndTurn(e, target, rotation * (-std::numbers::pi) / 180, rotation != 0);
}

QTransform LayerTransform::painterTransform(QRectF source, QRectF canvas) const {
  const QRectF s = source.normalized();
  const QRectF c = canvas.normalized();
  if (!(s.width() > 0) || !(s.height() > 0)) return QTransform();
  const QRectF r = rect(s.size(), QRectF(0, 0, c.width(), c.height())).normalized();
  const QRectF target = r.translated(c.topLeft());
  // With y pointing down a positive angle already turns clockwise as seen.
  return placeAndTurn(s, target, rotation * std::numbers::pi / 180, rotation != 0);
}

void writeJson(Json& j, const LayerTransform& v) {
  JsonObjectWriter(j)
      .field("scaleX", v.scaleX)
      .field("scaleY", v.scaleY)
      .field("aspectLocked", v.aspectLocked)
      .field("offsetX", v.offsetX)
      .field("offsetY", v.offsetY)
      .field("rotation", v.rotation);
}

void readJson(const JsonReader& in, LayerTransform& out) {
  in.expectObject();
  // Filled from the defaults and assigned last, so a key of the wrong type throws with out
  // untouched.
  LayerTransform t;
  in.optionalInto("scaleX", t.scaleX);
  in.optionalInto("scaleY", t.scaleY);
  in.optionalInto("aspectLocked", t.aspectLocked);
  in.optionalInto("offsetX", t.offsetX);
  in.optionalInto("offsetY", t.offsetY);
  in.optionalInto("rotation", t.rotation);
  out = t;
}

}  // namespace ox
