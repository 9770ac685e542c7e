/*
 * Base for bars painted by a subclass's draw, which both paints and records clickable hit
 * rectangles. Each paint rebuilds the hit list. A click runs an action only when press and release
 * land on the same enabled hit, and tooltips come from the hit under the pointer.
 */
#include "ui/window/painted_bar.h"

#include <QHelpEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include "ui/settings/plain_text.h"

namespace ox {

PaintedBar::PaintedBar(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_OpaquePaintEvent, false);
}

// Draws into a throwaway image at least 1×1 so the hit list is current without waiting for a
// paint.
const std::vector<paint::Hit>& PaintedBar::hits() {
  QImage scratch(std::max(1, width()), std::max(1, height()), QImage::Format_ARGB32_Premultiplied);
  QPainter p(&scratch);
  hits_.clear();
  draw(p, hits_);
  return hits_.all();
}

const paint::Hit* PaintedBar::hitWithTooltip(const QString& tooltip) {
  for (const auto& h : hits())
    if (h.tooltip == tooltip) return &h;
  return nullptr;
}

void PaintedBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  hits_.clear();
  draw(p, hits_);
}

void PaintedBar::mousePressEvent(QMouseEvent* event) {
  const paint::Hit* hit = hits_.at(event->position());
  // pressed_ stays null when the press is not on an enabled hit with an action.
  pressed_ = hit && hit->enabled && hit->action ? hit->rect : QRectF();
  event->accept();
}

void PaintedBar::mouseReleaseEvent(QMouseEvent* event) {
  const QRectF pressed = pressed_;
  pressed_ = {};
  // Dragging off the pressed rect before release cancels the click; the hit must also still have
  // the same rect after any repaints.
  if (pressed.isNull() || !pressed.contains(event->position())) return;
  const paint::Hit* hit = hits_.at(event->position());
  if (hit && hit->enabled && hit->action && hit->rect == pressed) {
    auto action = hit->action;  // the action may repaint and replace the list
    action();
  }
}

bool PaintedBar::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const paint::Hit* hit = hits_.at(help->pos());
    if (hit && !hit->tooltip.isEmpty())
      QToolTip::showText(help->globalPos(), plainToolTip(hit->tooltip), this);
    else
      QToolTip::hideText();
    // Every tooltip event is consumed here; the tooltip is hidden when the hit under the pointer
    // has none.
    return true;
  }
  return QWidget::event(event);
}

}  // namespace ox
