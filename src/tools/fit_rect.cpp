#include "tools/fit_rect.h"

#include <algorithm>

namespace ox {

QRectF fitRect(const QSizeF& picture, const QRectF& bounds) {
  if (picture.width() <= 0 || picture.height() <= 0) return {};
  const double scale = std::min(bounds.width() / picture.width(), bounds.height() / picture.height());
  const QSizeF size(picture.width() * scale, picture.height() * scale);
  return QRectF(bounds.center().x() - size.width() / 2, bounds.center().y() - size.height() / 2, size.width(),
                size.height());
}

}  // namespace ox
