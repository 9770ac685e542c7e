#include "output/sdi/output_scene.h"

#include <QPainter>

#include "model/image/settings_params.h"

namespace ox {

void paintPanelContent(QPainter& p, const QRectF& rect, const PicturePtr& picture, const ChromaKeySettings& key,
                       const ColorSettings& color, const LayerTransform& placement,
                       const std::optional<MediaOverlayLayer>& media, const QImage& overlay, double hostTime,
                       int filterParts) {
  if (picture && !picture->isNull()) {
    const QImage filtered = pictureFilter(key, color).apply(picture->image(), filterParts);
    p.save();
    p.setTransform(placement.painterTransform(QRectF(filtered.rect()), rect), true);
    p.drawImage(QPointF(0, 0), filtered);
    p.restore();
  }
  if (media) media->paint(p, rect, hostTime);
  if (!overlay.isNull()) p.drawImage(rect, overlay);
}

std::string frameRateText(double fps) {
  std::string text = QString::number(fps, 'g', 10).toStdString();
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

}  // namespace ox
