/*
 * Painted helpers for the Edit room's columns. A button draws a named symbol through
 * look::paintSymbol over an optional rounded fill. A divider is a one-point line, and a sidebar
 * header adds a caption row and a divider to a given column.
 */
#include "ui/edit/edit_widgets.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>

#include <cmath>

#include "tools/look.h"

namespace ox {

SymbolButton::SymbolButton(std::string symbol, double points, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), points_(points) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
}

void SymbolButton::setSymbol(std::string symbol) {
  // Equal values return early, so repeated calls cause no repaint.
  if (symbol == symbol_) return;
  symbol_ = std::move(symbol);
  update();
}

void SymbolButton::setColour(const QColor& colour) {
  if (colour == colour_) return;
  colour_ = colour;
  update();
}

void SymbolButton::setBackground(const QColor& fill, double radius) {
  fill_ = fill;
  radius_ = radius;
  update();
}

QSize SymbolButton::sizeHint() const {
  // A square slightly larger than the symbol: 17.5 points gives ceil 18 plus 4, so 22 × 22.
  const int side = static_cast<int>(std::ceil(points_)) + 4;
  return {side, side};
}

void SymbolButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // A fully transparent fill, the default, skips the rounded square.
  if (fill_.alpha() > 0) {
    p.setPen(Qt::NoPen);
    p.setBrush(fill_);
    p.drawRoundedRect(QRectF(rect()), radius_, radius_);
  }
  look::paintSymbol(p, symbol_, QRectF(rect()).center(), points_, colour_);
}

Divider::Divider(Qt::Orientation orientation, QColor colour, QWidget* parent)
    : QWidget(parent), colour_(colour) {
  // The divider is one point thick across the orientation and stretches along it in layouts.
  if (orientation == Qt::Horizontal) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  } else {
    setFixedWidth(1);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  }
}

void Divider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), colour_);
}

SidebarHeader::SidebarHeader(const QString& title, QWidget* owner, QBoxLayout* column)
    : widget_(new QWidget(owner)), row_(new QHBoxLayout(widget_)) {
  row_->setContentsMargins(12, 12, 12, 12);
  row_->setSpacing(8);
  auto* caption = new QLabel(title, widget_);
  caption->setFont(look::captionFont(QFont::Bold));
  caption->setStyleSheet("color: " + look::css(look::white(0.4)) + ";");
  row_->addWidget(caption);
  row_->addStretch(1);
  column->addWidget(widget_);
  // Added after the header row, so the divider sits under it in the column.
  column->addWidget(new Divider(Qt::Horizontal, look::white(0.08), owner));
}

}  // namespace ox
