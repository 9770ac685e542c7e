/*
 * Implements SwitchToggle, a checkable button drawn by hand: the label on the left, a 6-px gap,
 * then a rounded track with a round knob. The regular track is 30×17 and the mini one 22×13.
 * showValue changes the check state with signals blocked, so toggled reports only the operator's
 * clicks. setTint and showValue repaint only when something actually changes.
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

SwitchToggle::SwitchToggle(const QString& label, Size size, QWidget* parent)
    : QAbstractButton(parent), size_(size), tint_(accent(AccentColorChoice::blue)) {
  setObjectName(label);
  setText(label);
  setCheckable(true);
  setFocusPolicy(Qt::NoFocus);
  // Both sizes use 11-point text; the mini one uses medium weight.
  setFont(size == Size::regular ? textFont(11) : textFont(11, QFont::Medium));
  setCursor(Qt::ArrowCursor);
}

void SwitchToggle::showValue(bool on) {
  if (isChecked() == on) return;
  const QSignalBlocker quiet(this);
  setChecked(on);
  update();
}

void SwitchToggle::setTint(const QColor& c) {
  if (tint_ == c) return;
  tint_ = c;
  update();
}

QSize SwitchToggle::sizeHint() const {
  const QSize track = size_ == Size::regular ? QSize(30, 17) : QSize(22, 13);
  const int textWidth = QFontMetrics(font()).horizontalAdvance(text());
  // For a mini switch with text 60 px wide, the width is 60 + 6 + 22 = 88. The height is the
  // larger of the track and the font height, plus 2.
  return QSize(textWidth + 6 + track.width(), std::max(track.height(), QFontMetrics(font()).height()) + 2);
}

void SwitchToggle::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QSizeF track = size_ == Size::regular ? QSizeF(30, 17) : QSizeF(22, 13);
  const double textWidth = QFontMetrics(font()).horizontalAdvance(text());
  p.setFont(font());
  p.setPen(isEnabled() ? white(0.85) : white(0.35));
  p.drawText(QRectF(0, 0, textWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
  // The track starts 6 px after the text and is centred vertically.
  QRectF t(textWidth + 6, (height() - track.height()) / 2, track.width(), track.height());
  const double r = track.height() / 2;
  QColor fill = isChecked() ? tint_ : white(0.18);
  // When disabled, the fill is shown at half its opacity, whether it is the tint or grey.
  if (!isEnabled()) fill = withOpacity(fill, 0.5);
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(t, r, r);
  // The knob is 4 px smaller than the track height and inset 2 px, so the mini knob is 9 px. A
  // checked switch puts it at the right end.
  const double knob = track.height() - 4;
  const double x = isChecked() ? t.right() - 2 - knob : t.left() + 2;
  p.setBrush(isEnabled() ? QColor(Qt::white) : white(0.6));
  p.drawEllipse(QRectF(x, t.top() + 2, knob, knob));
}

}  // namespace ox
