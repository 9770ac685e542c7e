#pragma once
// Where a picture sits in a panel: size relative to its fitted size, move of
// its centre, turn. One rule places it on screen (top-down coordinates), the
// other in the bottom-up image space of the off-screen compositor, so a
// picture sits in the same place on screen, on the SDI output and on the
// stream.
#include "model/json_fwd.h"

#include <QRectF>
#include <QSizeF>
#include <QTransform>

namespace ox {

struct LayerTransform {
  double scaleX = 100;  // percent of the fitted width
  double scaleY = 100;  // percent of the fitted height; ignored while aspectLocked
  bool aspectLocked = true;
  double offsetX = 0;   // percent of the panel's width, to the right
  double offsetY = 0;   // percent of the panel's height, downwards
  double rotation = 0;  // degrees, clockwise as seen

  // The vertical scale in effect, in percent: the horizontal one while the
  // aspect is locked.
  double effectiveScaleY() const { return aspectLocked ? scaleX : scaleY; }

  // The picture's rectangle in `bounds` (y grows downwards). A picture size
  // that is not positive gives the bounds back.
  QRectF rect(QSizeF picture, QRectF bounds) const;

  // Maps a picture of `extent` onto `canvas`, both in bottom-up image
  // coordinates (origin bottom-left). Identity for an empty extent.
  QTransform ciTransform(QRectF extent, QRectF canvas) const;

  // The same placement for top-down images (QImage/QPainter, origin
  // top-left): maps the picture's rectangle `source` onto `canvas`.
  // Identity for an empty source.
  QTransform painterTransform(QRectF source, QRectF canvas) const;

  bool operator==(const LayerTransform&) const = default;
};

// Every key is written; on reading each missing or null key takes its default.
void writeJson(Json& j, const LayerTransform& v);
void readJson(const JsonReader& in, LayerTransform& out);

}  // namespace ox
