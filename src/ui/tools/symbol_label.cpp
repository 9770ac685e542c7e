/*
 * Implements SymbolLabel, which draws one symbol centred in a square with paintSymbol. The size is
 * fixed once from sizeHint in the constructor. The setters only repaint, and only when the symbol
 * or colour actually changes.
 */
#include "ui/tools/tool_bar_blocks.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QWheelEvent>
#include <QVBoxLayout>

#include <cmath>

#include "tools/look.h"
#include "ui/tools/tool_bar_text.h"

namespace ox {

using namespace look;

SymbolLabel::SymbolLabel(std::string symbol, double points, QColor colour, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), points_(points), colour_(colour) {
  setFixedSize(sizeHint());
}

void SymbolLabel::setSymbol(std::string symbol) {
  if (symbol_ == symbol) return;
  symbol_ = std::move(symbol);
  update();
}

void SymbolLabel::setColour(const QColor& c) {
  if (colour_ == c) return;
  colour_ = c;
  update();
}

QSize SymbolLabel::sizeHint() const {
  // Rounds the point size up and adds 2; for example, 11.5 points gives a 14×14 square.
  const int s = static_cast<int>(std::ceil(points_)) + 2;
  return QSize(s, s);
}

void SymbolLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  paintSymbol(p, symbol_, QRectF(rect()).center(), points_, colour_);
}

}  // namespace ox
