#pragma once
// Placing a picture inside a frame with its aspect kept.
#include <QRect>
#include <QRectF>
#include <QSizeF>

#include <optional>

class QColor;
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

// The device pixels a picture of `image` size covers when drawFitted copies
// it unscaled into `bounds` on `p`: when it has the size of the device pixels
// it lands on (give or take one). None when it is scaled.
std::optional<QRect> unscaledPixels(const QPainter& p, QSize image, const QRectF& bounds);

// `image` fitted into `bounds` with smooth scaling; when it already has the
// size of the device pixels it lands on, it is copied unscaled instead.
void drawFitted(QPainter& p, const QImage& image, const QRectF& bounds);

// Fills `area` but for the device pixels `hole` (where an opaque picture is
// copied), as filling all of it before the picture would look.
void fillAround(QPainter& p, const QRectF& area, const QRect& hole, const QColor& colour);

}  // namespace ox
