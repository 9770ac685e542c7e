/*
 * Computes where a picture lands when fitted into a frame, and whether that spot maps one-to-one
 * onto device pixels. drawFitted uses that test to copy an image unscaled when it can and to scale
 * it smoothly otherwise. fillAround uses the same pixel mapping to paint a background only around
 * such a copied image.
 */
#include "tools/fit_rect.h"

#include <QColor>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace ox {

QRectF fitRect(const QSizeF& picture, const QRectF& bounds) {
  if (picture.width() <= 0 || picture.height() <= 0) return {};
  // Example: 1920×1080 into 960×960 gives scale = min(0.5, 0.889) = 0.5, so 960×540 centred at y
  // 210.
  const double scale = std::min(bounds.width() / picture.width(), bounds.height() / picture.height());
  const QSizeF size(picture.width() * scale, picture.height() * scale);
  return QRectF(bounds.center().x() - size.width() / 2, bounds.center().y() - size.height() / 2, size.width(),
                size.height());
}

std::optional<QRect> devicePixels(const QPainter& p, const QRectF& rect) {
  const double ratio = p.device() ? p.device()->devicePixelRatioF() : 0;
  // A painter without a device gives ratio 0 and therefore no pixels.
  if (!(ratio > 0) || !std::isfinite(ratio)) return std::nullopt;
  const QTransform t = p.worldTransform() * QTransform::fromScale(ratio, ratio);
  // Rotation, shear and projection rank above TxScale; a negative m11 or m22 would mirror.
  if (t.type() > QTransform::TxScale || t.m11() <= 0 || t.m22() <= 0) return std::nullopt;
  const QRectF r = t.mapRect(rect);
  // The bound keeps the rounded coordinates within int range.
  if (!std::isfinite(r.left()) || !std::isfinite(r.top()) || !std::isfinite(r.right()) || !std::isfinite(r.bottom()) ||
      std::abs(r.left()) > 1e6 || std::abs(r.top()) > 1e6 || std::abs(r.right()) > 1e6 || std::abs(r.bottom()) > 1e6)
    return std::nullopt;
  // Edges are rounded separately, so 10.4..20.6 becomes left 10 with width 11.
  const int left = static_cast<int>(std::lround(r.left())), top = static_cast<int>(std::lround(r.top()));
  return QRect(left, top, static_cast<int>(std::lround(r.right())) - left,
               static_cast<int>(std::lround(r.bottom())) - top);
}

std::optional<QRect> unscaledPixels(const QPainter& p, QSize image, const QRectF& bounds) {
  if (image.isEmpty()) return std::nullopt;
  const auto pixels = devicePixels(p, fitRect(QSizeF(image), bounds));
  // One pixel of slack absorbs rounding of the fitted edges.
  if (!pixels || std::abs(pixels->width() - image.width()) > 1 || std::abs(pixels->height() - image.height()) > 1)
    return std::nullopt;
  return QRect(pixels->topLeft(), image);
}

namespace {
// Paints in device pixels: the painter's scale undone, the device's too.
void inDevicePixels(QPainter& p) {
  // Replaces the world transform entirely. Callers reach here only after devicePixels succeeded,
  // so a device exists and their coordinates are already in device pixels.
  const double ratio = p.device()->devicePixelRatioF();
  p.setWorldTransform(QTransform::fromScale(1 / ratio, 1 / ratio));
}
}  // namespace

void drawFitted(QPainter& p, const QImage& image, const QRectF& bounds) {
  if (image.isNull()) return;
  if (const auto pixels = unscaledPixels(p, image.size(), bounds)) {
    p.save();
    inDevicePixels(p);
    p.drawImage(pixels->topLeft(), image);
    p.restore();
    return;
  }
  p.save();
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(fitRect(QSizeF(image.size()), bounds), image);
  p.restore();
}

void fillAround(QPainter& p, const QRectF& area, const QRect& hole, const QColor& colour) {
  const auto pixels = devicePixels(p, area);
  const QRect inner = pixels ? hole & *pixels : QRect();
  // The hole misses the area, or the area is not pixel-aligned, so the whole area is filled with
  // the caller's own transform.
  if (inner.isEmpty()) {
    p.fillRect(area, colour);
    return;
  }
  const QRect a = *pixels;
  p.save();
  inDevicePixels(p);
  // QRect bottom() and right() are the last pixel inside, hence the +1 below. With area
  // 0,0,100,100 and hole 10,20,50,30 the bands are 100×20 on top, 100×50 below, 10×30 on the left
  // and 40×30 on the right.
  p.fillRect(QRect(a.left(), a.top(), a.width(), inner.top() - a.top()), colour);
  p.fillRect(QRect(a.left(), inner.bottom() + 1, a.width(), a.bottom() - inner.bottom()), colour);
  p.fillRect(QRect(a.left(), inner.top(), inner.left() - a.left(), inner.height()), colour);
  p.fillRect(QRect(inner.right() + 1, inner.top(), a.right() - inner.right(), inner.height()), colour);
  p.restore();
}

}  // namespace ox
