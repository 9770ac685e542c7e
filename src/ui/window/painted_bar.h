#pragma once
// A view painted in one pass that also lays out its clickable areas: a click
// runs the area's action on release inside it, hovering shows its tooltip.
#include <QWidget>

#include "ui/window/window_paint.h"

namespace ox {

class PaintedBar : public QWidget {
 public:
  explicit PaintedBar(QWidget* parent = nullptr);

  // The areas of the current size and state (lays out afresh).
  const std::vector<paint::Hit>& hits();
  // The first area whose tooltip is `tooltip` (tests click through it).
  const paint::Hit* hitWithTooltip(const QString& tooltip);

 protected:
  // Paints everything and adds the clickable areas to `hits`.
  virtual void draw(QPainter& p, paint::HitList& hits) = 0;

  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  paint::HitList hits_;
  QRectF pressed_;
};

}  // namespace ox
