/*
 * Shows one frame fitted into the widget after the inherited key and colour filter, caching the
 * filtered result in shown_ along with the frame it came from. paintEvent asks filteredFrame for
 * the picture. filteredFrame refilters only when the source pointer changed, or when
 * filtersChanged or setFilterRun set stale_.
 */
#include "tools/frame_layer_view.h"

#include <QPainter>

namespace ox {

FrameLayerView::FrameLayerView(QWidget* parent) : ColorLayerHost(parent) {
  // Keyed-out areas show what lies behind the view.
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  run_ = [](const PicturePtr& p, const PictureFilter& f) { return f.apply(p); };
}

void FrameLayerView::setFilterRun(FilterRun run) {
  run_ = std::move(run);
  stale_ = true;
  QWidget::update();
}

void FrameLayerView::setImage(PicturePtr image) {
  // Compares pointers, so passing the same shared frame again schedules no repaint.
  if (image == image_) return;
  image_ = std::move(image);
  QWidget::update();
}

void FrameLayerView::update(PicturePtr image, const ColorParams& color, const ChromaKeyParams& key) {
  // Image first, then the pair; both only mark and schedule, and the filtering itself happens
  // once, at the next paint.
  setImage(std::move(image));
  setColor(color, key);
}

void FrameLayerView::filtersChanged() {
  stale_ = true;
  QWidget::update();
}

QRectF FrameLayerView::fitRect(const QSizeF& picture, const QRectF& bounds) {
  if (picture.width() <= 0 || picture.height() <= 0) return {};
  const double scale = std::min(bounds.width() / picture.width(), bounds.height() / picture.height());
  const QSizeF size(picture.width() * scale, picture.height() * scale);
  return QRectF(bounds.center().x() - size.width() / 2, bounds.center().y() - size.height() / 2, size.width(),
                size.height());
}

const PicturePtr& FrameLayerView::filteredFrame() {
  if (!image_) {
    // Dropping the cache along with the image lets the last frames be released.
    shown_.reset();
    shownSource_.reset();
    return shown_;
  }
  if (stale_ || shownSource_ != image_) {
    // An identity filter shares the source frame instead of running the filter.
    shown_ = filter().isIdentity() ? image_ : run_(image_, filter());
    shownSource_ = image_;
    stale_ = false;
  }
  return shown_;
}

void FrameLayerView::paintEvent(QPaintEvent*) {
  const PicturePtr& frame = filteredFrame();
  if (!frame || frame->isNull()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // Aspect-fitted and centred; the strips left over stay unpainted, so the background shows there
  // as well.
  painter.drawImage(fitRect(QSizeF(frame->width(), frame->height()), QRectF(rect())), frame->image());
}

}  // namespace ox
