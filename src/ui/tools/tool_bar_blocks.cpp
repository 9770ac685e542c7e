/*
 * Provides the free helpers shared by the tool panels: setTextColour, the plain and hint labels,
 * and smallButton, which can draw a symbol icon into its button.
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

void setTextColour(QWidget* w, const QColor& c) {
  QPalette pal = w->palette();
  // Panels redraw on every change of the state: a palette set again would
  // still cost a polish and a repaint.
  if (pal.color(QPalette::WindowText) == c && pal.color(QPalette::ButtonText) == c && pal.color(QPalette::Text) == c)
    return;
  // Sets all three text roles, so labels, buttons and edit fields all take the colour.
  pal.setColor(QPalette::WindowText, c);
  pal.setColor(QPalette::ButtonText, c);
  pal.setColor(QPalette::Text, c);
  w->setPalette(pal);
}

QLabel* plainLabel(const QString& text, const QFont& font, double opacity, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  // PlainText makes text that looks like markup show literally.
  l->setTextFormat(Qt::PlainText);
  l->setFont(font);
  setTextColour(l, white(opacity));
  return l;
}

QLabel* hintLabel(const QString& text, QWidget* parent) {
  auto* l = plainLabel(text, caption2Font(), 0.35, parent);
  // Hints stay on one line.
  l->setWordWrap(false);
  return l;
}

QPushButton* smallButton(const QString& title, QWidget* parent, const std::string& symbol) {
  auto* b = new QPushButton(title, parent);
  b->setFont(textFont(11, QFont::Medium));
  b->setProperty("oxSmall", true);
  if (!symbol.empty()) {
    // A 28×28 pixmap at pixel ratio 2 is 14×14 logical, matching the icon size, so the symbol is
    // centred at (7, 7).
    QPixmap pm(28, 28);
    pm.setDevicePixelRatio(2);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    paintSymbol(p, symbol, QPointF(7, 7), 12, white(0.85));
    // The painter is ended before the pixmap is handed to QIcon.
    p.end();
    b->setIcon(QIcon(pm));
    b->setIconSize(QSize(14, 14));
  }
  b->setCursor(Qt::ArrowCursor);
  return b;
}

}  // namespace ox
