/*
 * Builds a rounded card with an upper-case heading above an inner column where callers place their
 * rows, and paints its own translucent fill and border.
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

ToolCard::ToolCard(const QString& title, QWidget* parent) : QFrame(parent), title_(title) {
  setObjectName(title);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(10, 8, 10, 8);
  v->setSpacing(6);
  auto* heading = new QLabel(title.toUpper(), this);
  QFont f = textFont(9, QFont::Bold);
  heading->setFont(f);
  setTextColour(heading, white(0.35));
  v->addWidget(heading, 0, Qt::AlignLeft | Qt::AlignTop);
  content_ = new QVBoxLayout();
  content_->setSpacing(6);
  content_->setContentsMargins(0, 0, 0, 0);
  v->addLayout(content_);
  // The trailing stretch keeps the heading and rows packed at the top when the card is taller than
  // its content.
  v->addStretch(1);
}

void ToolCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset centres the 1-pixel border on pixels inside the widget so its outer half
  // is not clipped.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath path;
  path.addRoundedRect(r, 6, 6);
  p.fillPath(path, white(0.035));
  p.setPen(QPen(white(0.06), 1));
  p.drawPath(path);
}

}  // namespace ox
