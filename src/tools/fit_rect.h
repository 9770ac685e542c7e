#pragma once
// Placing a picture inside a frame with its aspect kept.
#include <QRect>
#include <QRectF>
#include <QSizeF>

#include <optional>

class QImage;
class QPainter;

namespace ox {

// Where a picture of `picture` size lands inside `bounds`: as large as fits,
// centred; empty for a picture without area.
QRectF fitRect(const QSizeF& picture, const QRectF& bounds);

// The device pixels `rect` covers on `p` (its transform, then the device's
// pixels per point) when that only moves and scales without mirroring; none
// otherwise.
std::optional<QRect> devicePixels(const QPainter& p, const QRectF& rect);

// `image` fitted into `bounds` with smooth scaling; when it already has the
// size of the device pixels it lands on (give or take one), it is copied
// unscaled instead.
void drawFitted(QPainter& p, const QImage& image, const QRectF& bounds);

}  // namespace ox
