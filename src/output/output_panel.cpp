/*
 * Draws one panel's content: the picture run through the panel's key and colour filter and placed
 * by its transform, then the mix tool's media, then the overlay stretched to the rectangle. When
 * the caller lends a scratch image, the filter writes into it and the pixels are reused across
 * frames; without one, each call makes a new filtered image.
 */
#include "output/output_panel.h"

#include <QPainter>

#include "model/image/settings_params.h"

namespace ox {

void paintPanelContent(QPainter& p, const QRectF& rect, const PicturePtr& picture, const OutputPanel& panel,
                       double hostTime, int filterParts, QImage* filtered) {
  if (picture && !picture->isNull()) {
    const PictureFilter filter = pictureFilter(panel.key, panel.color);
    const QImage& src = picture->image();
    QImage made;
    const QImage* shown = &src;
    // The scratch image is replaced only when its size or format differs or it shares pixels with
    // another image, so the filter writes into pixels this image alone holds.
    if (!filter.isIdentity() && filtered) {
      // A new frame-sized image per frame would cost its page faults every time.
      if (filtered->size() != src.size() || filtered->format() != QImage::Format_ARGB32_Premultiplied ||
          !filtered->isDetached())
        *filtered = QImage(src.size(), QImage::Format_ARGB32_Premultiplied);
      // A failed allocation leaves the image null, and the unfiltered source is drawn instead.
      if (!filtered->isNull()) {
        filter.applyRows(src.constBits(), src.bytesPerLine(), filtered->bits(), filtered->bytesPerLine(), src.width(),
                         0, src.height());
        shown = filtered;
      }
    } else if (!filter.isIdentity()) {
      made = filter.apply(src, filterParts);
      shown = &made;
    }
    p.save();
    p.setTransform(panel.picture.painterTransform(QRectF(shown->rect()), rect), true);
    p.drawImage(QPointF(0, 0), *shown);
    p.restore();
  }
  if (panel.media) panel.media->paint(p, rect, hostTime);
  if (!panel.overlay.isNull()) p.drawImage(rect, panel.overlay);
}

}  // namespace ox
