/*
 * Drawing helpers and two small widgets for the footer: the panel title, the tile contour, a
 * divider line and a symbol glyph. The free paint helpers save and restore the painter, so the
 * caller's pen, font and hints are left as they were.
 */
#include "ui/footer/footer_look.h"

#include <QPainter>
#include <QPainterPath>

#include "tools/look.h"

namespace ox::footer {

QColor orange() { return look::orange(); }

QString panelTitle(const QString& title) { return title.toUpper(); }

void paintPanelTitle(QPainter& p, const QString& title, QPointF topLeft) {
  p.save();
  const QFont f = look::textFont(9, QFont::Bold);
  p.setFont(f);
  p.setPen(look::white(0.3));
  // Drawn uppercase in 9-point bold at 30 % white, anchored top-left in a box 400 wide and 12
  // high.
  p.drawText(QRectF(topLeft, QSizeF(400, 12)), Qt::AlignLeft | Qt::AlignTop, panelTitle(title));
  p.restore();
}

void paintContour(QPainter& p, const QRectF& rect, bool active, const QColor& tint) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  // The half-pixel inset puts the 1-wide pen on pixel centres, so the stroke stays inside rect.
  const QRectF r = rect.adjusted(0.5, 0.5, -0.5, -0.5);
  path.addRoundedRect(r, 6, 6);
  // Active: the tint at 15 % fill and 50 % stroke. Inactive: white at 4 % and 10 %.
  p.fillPath(path, active ? look::withOpacity(tint, 0.15) : look::white(0.04));
  p.setPen(QPen(active ? look::withOpacity(tint, 0.5) : look::white(0.10), 1));
  p.drawPath(path);
  p.restore();
}

DividerLine::DividerLine(bool vertical, double opacity, int length, QWidget* parent)
    : QWidget(parent), opacity_(opacity) {
  // A length of 0 or less fixes only the 1-pixel side and leaves the long side to the layout.
  if (vertical) {
    setFixedWidth(1);
    if (length > 0) setFixedHeight(length);
  } else {
    setFixedHeight(1);
    if (length > 0) setFixedWidth(length);
  }
  // Mouse events pass through to whatever lies beneath.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void DividerLine::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), look::white(opacity_));
}

SymbolLabel::SymbolLabel(std::string_view symbol, double points, QColor colour, QWidget* parent)
    : QWidget(parent), symbol_(symbol), points_(points), colour_(colour) {
  // Truncated points plus 2; 20 points gives a 22 × 22 widget.
  const int side = static_cast<int>(points + 2);
  setFixedSize(side, side);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SymbolLabel::setSymbol(std::string_view symbol, QColor colour) {
  // An unchanged symbol and colour cause no repaint.
  if (symbol == symbol_ && colour == colour_) return;
  symbol_ = symbol;
  colour_ = colour;
  update();
}

void SymbolLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  look::paintSymbol(p, symbol_, QRectF(rect()).center(), points_, colour_);
}

}  // namespace ox::footer
