/*
 * Implements the self-polling readout. A precise timer ticks every kPollMilliseconds, but only
 * between a show and a hide. Each tick calls refresh, which asks the content function and repaints
 * only when the (text, lit) pair differs from the last one. apply swaps content and style and
 * repaints on a style change even if the text is unchanged.
 */
#include "ui/footer/live_text_label.h"

#include <QFontMetricsF>
#include <QPainter>

#include "tools/look.h"

namespace ox {

LiveTextLabel::LiveTextLabel(QWidget* parent) : QWidget(parent), font_(look::monoFont(11, QFont::Medium)) {
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setInterval(kPollMilliseconds);
  connect(&timer_, &QTimer::timeout, this, &LiveTextLabel::refresh);
}

void LiveTextLabel::apply(Content content, QColor onColor, QColor offColor, QFont font) {
  // Compared before the assignments: refresh alone would skip the repaint when only colours or
  // font change.
  const bool restyled = onColor != onColor_ || offColor != offColor_ || font != font_;
  content_ = std::move(content);
  onColor_ = onColor;
  offColor_ = offColor;
  font_ = std::move(font);
  if (restyled) {
    ++repaintRequests_;
    update();
  }
  refresh();
}

void LiveTextLabel::refresh() {
  // With no content set, the last shown text stays as it is.
  if (!content_) return;
  Shown now = content_();
  if (now == shown_) return;
  shown_ = std::move(now);
  ++repaintRequests_;
  update();
}

void LiveTextLabel::paint(QPainter& p, QSizeF size, const Shown& shown, const QFont& font, const QColor& colour) {
  const QFontMetricsF m(font, p.device());
  const double w = m.horizontalAdvance(shown.text);
  const double h = m.height();
  p.setFont(font);
  p.setPen(colour);
  // x is the width minus the text's advance, so the text ends at the right edge; longer text
  // starts at negative x and is cut on the left. The baseline is centred: for a height of 20, line
  // height 14 and ascent 11, y is 3 + 11 = 14.
  p.drawText(QPointF(size.width() - w, (size.height() - h) / 2 + m.ascent()), shown.text);
}

void LiveTextLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  paint(p, size(), shown_, font_, shown_.isOn ? onColor_ : offColor_);
}

// Polls only while shown; one timer, restarted on every show.
void LiveTextLabel::showEvent(QShowEvent*) {
  timer_.start();
  refresh();
}

void LiveTextLabel::hideEvent(QHideEvent*) { timer_.stop(); }

}  // namespace ox
