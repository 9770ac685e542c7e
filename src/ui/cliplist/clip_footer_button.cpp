/*
 * Paints a footer push button by hand: a rounded fill, a one-pixel border when its colour is not
 * fully transparent, and then the symbol and title centred together as one block. setColours keeps
 * the three colours and repaints only when one of them differs, so the footer can set them on
 * every refresh. sizeHint measures the same block that paintEvent draws, plus padding, and
 * paintEvent elides the title when the button is narrower than that.
 */
#include "ui/cliplist/clip_footer_button.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "tools/look.h"

namespace ox {

namespace {
constexpr double kPoints = 10;  // symbol and title
constexpr double kButtonGap = 5;
constexpr double kButtonPadY = 6;
constexpr double kRadius = 5;

QFont titleFont() { return look::textFont(kPoints, QFont::Medium); }
}  // namespace

ClipFooterButton::ClipFooterButton(std::string_view symbol, const QString& title, QWidget* parent)
    : QPushButton(title, parent), symbol_(symbol) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
  setFont(titleFont());
  setColours(look::white(0.8), look::white(0.06));
}

void ClipFooterButton::setColours(const QColor& label, const QColor& background, const QColor& border) {
  if (label == label_ && background == background_ && border == border_) return;
  label_ = label;
  background_ = background;
  border_ = border;
  update();
}

QSize ClipFooterButton::sizeHint() const {
  const QFontMetricsF fm(font());
  // The width is symbol, gap, title and 8 on each side; for example, a title 40 wide gives 10 + 5
  // + 40 + 16 = 71.
  const double w = kPoints + kButtonGap + fm.horizontalAdvance(text()) + 2 * 8;
  const double h = std::max(fm.height(), kPoints) + 2 * kButtonPadY;
  return QSize(int(std::ceil(w)), int(std::ceil(h)));
}

// The minimum lets a layout squeeze the button to 20 wide, below its title's width; paintEvent
// then elides the title.
QSize ClipFooterButton::minimumSizeHint() const { return QSize(int(kPoints * 2), sizeHint().height()); }

void ClipFooterButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset puts the centre of the one-pixel stroke inside the widget's edge.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath shape;
  shape.addRoundedRect(box, kRadius, kRadius);
  p.fillPath(shape, background_);
  if (border_.alpha() > 0) p.strokePath(shape, QPen(border_, 1));
  const QFontMetricsF fm(font());
  // The title's room is the width less 4 on each side, the symbol and the gap; contentWidth uses
  // the elided title, so a shortened block still centres.
  const double available = width() - 2 * 4 - kPoints - kButtonGap;
  const QString title = fm.elidedText(text(), Qt::ElideRight, available);
  const double contentWidth = kPoints + kButtonGap + fm.horizontalAdvance(title);
  const double left = (width() - contentWidth) / 2;
  const double mid = height() / 2.0;
  look::paintSymbol(p, symbol_, QPointF(left + kPoints / 2, mid), kPoints, label_);
  p.setFont(font());
  p.setPen(label_);
  p.drawText(QRectF(left + kPoints + kButtonGap, 0, width() - left - kPoints - kButtonGap, height()),
             Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, title);
}

}  // namespace ox
