#include "output/output_panel.h"

#include <QPainter>

#include "model/image/settings_params.h"

namespace ox {

void paintPanelContent(QPainter& p, const QRectF& rect, const PicturePtr& picture, const OutputPanel& panel,
                       double hostTime, int filterParts) {
  if (picture && !picture->isNull()) {
    const QImage filtered = pictureFilter(panel.key, panel.color).apply(picture->image(), filterParts);
    p.save();
    p.setTransform(panel.picture.painterTransform(QRectF(filtered.rect()), rect), true);
    p.drawImage(QPointF(0, 0), filtered);
    p.restore();
  }
  if (panel.media) panel.media->paint(p, rect, hostTime);
  if (!panel.overlay.isNull()) p.drawImage(rect, panel.overlay);
}

}  // namespace ox
