/*
 * Implements the transport tile. The setters store the face and the dimmed flag and repaint only
 * when something changed, and paintEvent hands the stored face and a fitted caption font to the
 * static paint routine. The mouse handlers tell a click from a hold: a press starts a hold timer,
 * either the injected After function or a Qt single-shot, tagged with a press serial. The timer
 * runs onHold only if that same press is still down and has not moved past the slop. A release
 * runs onClick unless the hold fired, the pointer left the tile, or a press on a tile that can be
 * held strayed.
 */
#include "ui/footer/control_tile.h"

#include <QFontMetricsF>
#include <QLineF>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include "tools/look.h"
#include "ui/footer/footer_look.h"

namespace ox {

namespace {
// kWidth also bounds the caption fit in captionFont.
constexpr double kWidth = 44;
constexpr double kHeight = 40;
constexpr double kSymbolPoints = 20;
constexpr double kTextPoints = 12;
constexpr double kCaptionPoints = 8;
constexpr double kGap = 3;
}  // namespace

ControlTile::ControlTile(QWidget* parent) : QWidget(parent) {
  setFixedSize(static_cast<int>(kWidth), static_cast<int>(kHeight));
  setCursor(Qt::PointingHandCursor);
}

void ControlTile::setFace(const Face& face) {
  if (face == face_) return;
  face_ = face;
  update();
}

void ControlTile::setDimmed(bool dimmed) {
  if (dimmed == dimmed_) return;
  dimmed_ = dimmed;
  update();
}

QFont ControlTile::captionFont() const {
  QFont f = look::textFont(kCaptionPoints, QFont::Bold);
  if (!face_.captionShrinks) return f;
  // Shrink in small steps down to 60 %; what still does not fit is cut.
  for (double scale = 1.0; scale >= 0.6 - 1e-9; scale -= 0.05) {
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(kCaptionPoints * scale))));
    // 40 is the caption box's width: paint insets it by 2 on each side.
    if (QFontMetricsF(f).horizontalAdvance(face_.caption) <= kWidth - 4) break;
  }
  return f;
}

void ControlTile::paint(QPainter& p, QSizeF size, const Face& face, const QFont& captionFont) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const QRectF r(QPointF(0, 0), size);
  footer::paintContour(p, r, face.active, face.tint);
  const QColor main = face.active ? face.tint : look::white(0.8);
  const QFontMetricsF cm(captionFont);
  // A symbol is laid out kSymbolPoints tall, and text takes the bold 12-point font's line height.
  const double mainHeight = face.symbol.empty() ? QFontMetricsF(look::textFont(kTextPoints, QFont::Bold)).height()
                                                : kSymbolPoints;
  // Centres the stack of main line, gap and caption. With a caption height of 10, top = (40 − (20
  // + 3 + 10)) / 2 = 3.5.
  const double top = (size.height() - (mainHeight + kGap + cm.height())) / 2;
  const QRectF mainBox(0, top, size.width(), mainHeight);
  if (!face.symbol.empty()) {
    look::paintSymbol(p, face.symbol, mainBox.center(), kSymbolPoints, main);
  } else {
    p.setFont(look::textFont(kTextPoints, QFont::Bold));
    p.setPen(main);
    p.drawText(mainBox, Qt::AlignCenter, face.text);
  }
  p.setFont(captionFont);
  p.setPen(face.captionColour);
  const QRectF captionBox(2, mainBox.bottom() + kGap, size.width() - 4, cm.height());
  p.drawText(captionBox, Qt::AlignCenter, cm.elidedText(face.caption, Qt::ElideRight, captionBox.width()));
  p.restore();
}

void ControlTile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The opacity applies to everything paint draws, contour included.
  if (dimmed_) p.setOpacity(0.35);
  paint(p, size(), face_, captionFont());
}

void ControlTile::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  pressing_ = true;
  held_ = false;
  strayed_ = false;
  pressAt_ = e->position();
  // Each press gets a new serial, so a timer left over from an earlier press finds a different
  // serial and does nothing.
  const int serial = ++pressSerial_;
  if (!onHold) return;
  // If the tile is destroyed before an injected timer runs, self becomes null and the check
  // returns.
  QPointer<ControlTile> self(this);
  auto check = [self, serial] {
    if (!self || self->pressSerial_ != serial || !self->pressing_ || self->strayed_) return;
    self->held_ = true;
    if (self->onHold) self->onHold();
  };
  if (after_) after_(kHoldMilliseconds, check);
  else QTimer::singleShot(kHoldMilliseconds, this, check);
}

void ControlTile::mouseMoveEvent(QMouseEvent* e) {
  // Once set, strayed stays true until the next press, even if the pointer comes back.
  if (pressing_ && QLineF(pressAt_, e->position()).length() > kHoldSlop) strayed_ = true;
}

void ControlTile::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !pressing_) return;
  pressing_ = false;
  // A hold that fired is not also a click.
  if (held_ || !rect().contains(e->position().toPoint())) return;
  // With onHold set, moving past the slop cancels the click too. Without it, a moved press still
  // clicks if it is released inside the tile.
  if (onHold && strayed_) return;
  if (onClick) onClick();
}

}  // namespace ox
