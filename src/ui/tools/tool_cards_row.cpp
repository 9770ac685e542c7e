/*
 * Lays tool cards side by side in a scroll area with hidden scroll bars, with a caption
 * underneath. fit() pins the scroll area's height to the strip's ideal height; it runs when a card
 * is added and whenever the strip asks for a new layout. Wheel turns over the viewport scroll the
 * cards sideways.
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

ToolCardsRow::ToolCardsRow(const QString& caption, QWidget* parent) : QWidget(parent) {
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(6);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("cardsScroll");
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidgetResizable(true);
  scroll->viewport()->setAutoFillBackground(false);
  strip_ = new QWidget(scroll);
  strip_->setObjectName("cardsStrip");
  strip_->setAutoFillBackground(false);
  cards_ = new QHBoxLayout(strip_);
  cards_->setContentsMargins(0, 0, 0, 0);
  cards_->setSpacing(10);
  // The stretch stays last: addCard inserts each card just before it, so the cards pack to the
  // left.
  cards_->addStretch(1);
  scroll->setWidget(strip_);
  strip_->setAutoFillBackground(false);
  v->addWidget(scroll);
  caption_ = hintLabel(caption, this);
  v->addWidget(caption_);
  // The strip keeps its ideal height; the scroll area follows it.
  scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  scroll->setMinimumHeight(0);
  // scroll_ has to be set before fit(), which reads it.
  scroll_ = scroll;
  fit();
  strip_->installEventFilter(this);
  scroll->viewport()->installEventFilter(this);
}

void ToolCardsRow::fit() {
  const int h = strip_->sizeHint().height();
  if (scroll_->height() != h || scroll_->minimumHeight() != h) scroll_->setFixedHeight(h);
}

bool ToolCardsRow::eventFilter(QObject* watched, QEvent* event) {
  // A card that gains or loses rows changes the strip's ideal height.
  if (watched == strip_ && event->type() == QEvent::LayoutRequest) fit();
  // Without a vertical direction to go, an ordinary wheel scrolls the cards sideways.
  if (watched == scroll_->viewport() && event->type() == QEvent::Wheel) {
    auto* wheel = static_cast<QWheelEvent*>(event);
    const QPoint d = wheel->angleDelta();
    QScrollBar* bar = scroll_->horizontalScrollBar();
    // Whichever axis moved more decides. A 120-unit notch with a singleStep of 20 moves the bar
    // 120 * 20 / 40 = 60, three single steps, and a downward turn (negative) moves it right.
    const int step = std::abs(d.x()) > std::abs(d.y()) ? d.x() : d.y();
    // With no movement or nothing to scroll, the event is left to Qt; otherwise returning true
    // consumes it.
    if (step != 0 && bar->maximum() > 0) {
      bar->setValue(bar->value() - step * bar->singleStep() / 40);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void ToolCardsRow::addCard(ToolCard* card, bool mayNarrow) {
  cards_->insertWidget(cards_->count() - 1, card, 0);
  // Maximum lets a card shrink below its ideal width while Fixed holds it; vertically each card
  // fills the row's height.
  card->setSizePolicy(mayNarrow ? QSizePolicy::Maximum : QSizePolicy::Fixed, QSizePolicy::Expanding);
  fit();
}

std::vector<ToolCard*> ToolCardsRow::visibleCards() const {
  std::vector<ToolCard*> out;
  for (int i = 0; i < cards_->count(); ++i)
    if (auto* c = dynamic_cast<ToolCard*>(cards_->itemAt(i)->widget()))
      if (!c->isHidden()) out.push_back(c);
  return out;
}

}  // namespace ox
