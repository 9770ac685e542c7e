/*
 * A flat, rounded "Copy to <other view>" button with a swap symbol. setNames builds the label and
 * the tool tip, and touches the widget only when one of them changes. sizeHint, minimumSizeHint,
 * paintEvent and shownText share one horizontal layout: 8 px padding, a 12 px symbol, a 5 px gap,
 * the text and 8 px padding. The label is elided to whatever width the layout finally gives.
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
#include "ui/settings/plain_text.h"

namespace ox {

using namespace look;

CopyToOtherViewButton::CopyToOtherViewButton(QWidget* parent) : QAbstractButton(parent) {
  setObjectName("copyToOtherView");
  setFont(textFont(11, QFont::Medium));
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::ArrowCursor);
}

void CopyToOtherViewButton::setNames(const QString& activeName, const QString& otherName, const QString& toolTitle) {
  const QString label = QStringLiteral("Copy to ") + otherName;
  const QString tip = QStringLiteral("Copy ") + activeName + QStringLiteral("'s ") + toolTitle +
                      QStringLiteral(" settings to ") + otherName;
  // Geometry and repaint are requested only on a real change, so a refresh that repeats the same
  // names causes no relayout.
  if (text() != label) {
    setText(label);
    updateGeometry();
    update();
  }
  if (toolTip() != plainToolTip(tip)) setToolTip(plainToolTip(tip));
}

QSize CopyToOtherViewButton::sizeHint() const {
  // Rounded up: a text of 80.4 px in a room of 80 would lose its end.
  const int textWidth = int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text())));
  // Example: a text 80.4 px wide becomes 81, and the width is 8+12+5+81+8 = 114. The height is the
  // font height, at least 12, plus 8.
  return QSize(8 + 12 + 5 + textWidth + 8, std::max(12, QFontMetrics(font()).height()) + 8);
}

QSize CopyToOtherViewButton::minimumSizeHint() const {
  // The smallest width fits just an ellipsis, so layouts can squeeze the button and shownText
  // elides the label down to that.
  const int shortest = QFontMetrics(font()).horizontalAdvance(QStringLiteral("\u2026"));
  return QSize(8 + 12 + 5 + shortest + 8, sizeHint().height());
}

void CopyToOtherViewButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), 5, 5);
  p.fillPath(path, isDown() ? white(0.12) : white(0.06));
  paintSymbol(p, "arrow.left.arrow.right", QPointF(8 + 6, height() / 2.0), 10, white(0.7));
  p.setFont(font());
  p.setPen(white(0.7));
  p.drawText(QRectF(8 + 12 + 5, 0, width() - 25, height()), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

QString CopyToOtherViewButton::shownText() const {
  // Example: a width of 100 leaves 100-25-8 = 67 px for the elided text.
  const double room = width() - (8 + 12 + 5) - 8;
  return QFontMetricsF(font()).elidedText(text(), Qt::ElideRight, room);
}

}  // namespace ox
