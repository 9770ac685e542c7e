#pragma once
// Placing a picture inside a frame with its aspect kept.
#include <QRectF>
#include <QSizeF>

namespace ox {

// Where a picture of `picture` size lands inside `bounds`: as large as fits,
// centred; empty for a picture without area.
QRectF fitRect(const QSizeF& picture, const QRectF& bounds);

}  // namespace ox
