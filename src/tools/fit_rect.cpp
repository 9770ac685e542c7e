#include "tools/fit_rect.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace ox {

QRectF fitRect(const QSizeF& picture, const QRectF& bounds) {
  if (picture.width() <= 0 || picture.height() <= 0) return {};
  const double scale = std::min(bounds.width() / picture.width(), bounds.height() / picture.height());
  const QSizeF size(picture.width() * scale, picture.height() * scale);
  return QRectF(bounds.center().x() - size.width() / 2, bounds.center().y() - size.height() / 2, size.width(),
                size.height());
}

std::optional<QRect> devicePixels(const QPainter& p, const QRectF& rect) {
  const double ratio = p.device() ? p.device()->devicePixelRatioF() : 0;
  if (!(ratio > 0) || !std::isfinite(ratio)) return std::nullopt;
  const QTransform t = p.worldTransform() * QTransform::fromScale(ratio, ratio);
  if (t.type() > QTransform::TxScale || t.m11() <= 0 || t.m22() <= 0) return std::nullopt;
  const QRectF r = t.mapRect(rect);
  if (!std::isfinite(r.left()) || !std::isfinite(r.top()) || !std::isfinite(r.right()) || !std::isfinite(r.bottom()) ||
      std::abs(r.left()) > 1e6 || std::abs(r.top()) > 1e6 || std::abs(r.right()) > 1e6 || std::abs(r.bottom()) > 1e6)
    return std::nullopt;
  const int left = static_cast<int>(std::lround(r.left())), top = static_cast<int>(std::lround(r.top()));
  return QRect(left, top, static_cast<int>(std::lround(r.right())) - left,
               static_cast<int>(std::lround(r.bottom())) - top);
}

void drawFitted(QPainter& p, const QImage& image, const QRectF& bounds) {
  if (image.isNull()) return;
  const QRectF placed = fitRect(QSizeF(image.size()), bounds);
  if (const auto pixels = devicePixels(p, placed);
      pixels && std::abs(pixels->width() - image.width()) <= 1 && std::abs(pixels->height() - image.height()) <= 1) {
    // One pixel per device pixel: the painter's scale undone, the device's too.
    const double ratio = p.device()->devicePixelRatioF();
    p.save();
    p.setWorldTransform(QTransform::fromScale(1 / ratio, 1 / ratio));
    p.drawImage(pixels->topLeft(), image);
    p.restore();
    return;
  }
  p.save();
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(placed, image);
  p.restore();
}

}  // namespace ox
