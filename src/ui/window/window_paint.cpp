/*
 * Shared painting helpers for the painted bars. roundedBox and text save and restore the painter
 * around their changes, so the caller's pen, brush and font stay as they were. HitList keeps the
 * clickable areas in the order a paint added them.
 */
#include "ui/window/window_paint.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "tools/look.h"

namespace ox::paint {

QColor orange() { return look::orange(); }
QColor red() { return look::red(); }

double textWidth(const QFont& font, const QString& text) { return QFontMetricsF(font).horizontalAdvance(text); }

double textHeight(const QFont& font) { return QFontMetricsF(font).height(); }

void roundedBox(QPainter& p, const QRectF& r, double radius, const QColor& fill, const QColor& stroke,
                double strokeWidth) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(r, radius, radius);
  // A fully transparent fill or stroke is skipped, which lets callers pass transparent for "none".
  if (fill.alpha() > 0) p.fillPath(path, fill);
  if (stroke.alpha() > 0 && strokeWidth > 0) {
    QPainterPath inner;
    const double h = strokeWidth / 2;
    // The stroke is inset by half its width so it lies wholly inside r. A width of 1 gives an
    // inset of 0.5.
    inner.addRoundedRect(r.adjusted(h, h, -h, -h), radius, radius);
    p.setPen(QPen(stroke, strokeWidth));
    p.setBrush(Qt::NoBrush);
    p.drawPath(inner);
  }
  p.restore();
}

void text(QPainter& p, const QRectF& r, const QFont& font, const QColor& colour, const QString& s, int flags) {
  p.save();
  p.setFont(font);
  p.setPen(colour);
  // TextDontClip lets text that overflows r still show rather than be cut at its edge.
  p.drawText(r, flags | Qt::TextDontClip, s);
  p.restore();
}

QFont spaced(QFont font, double spacing) {
  font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
  return font;
}

const Hit* HitList::at(QPointF point) const {
  // Searching from the last area added means the one painted on top wins where areas overlap.
  for (auto it = hits_.rbegin(); it != hits_.rend(); ++it)
    if (it->rect.contains(point)) return &*it;
  return nullptr;
}

}  // namespace ox::paint
