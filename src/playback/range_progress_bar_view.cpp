/*
 * Draws a take's position bar and turns left-button presses and drags into play-head fractions.
 * Setters store a value and repaint, but the play head and OUT go through animate(), which eases
 * the drawn values towards the set ones over 200 ms. paintEvent reads only the drawn values, IN
 * and the ranges, and drag() reports back through onPress and onProgressChange.
 */
#include "playback/range_progress_bar_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace ox {

namespace {

constexpr int kAnimationMs = 200;
// The narrowest highlight drawn, in points, so that a range whose lower equals its upper still
// shows.
constexpr double kMinRangeWidth = 3.0;

QColor withOpacity(QColor c, double opacity) {
  c.setAlphaF(static_cast<float>(c.alphaF() * opacity));
  return c;
}

void fillCapsule(QPainter& p, const QRectF& r, const QColor& color) {
  if (r.width() <= 0 || r.height() <= 0) return;
  // Half the shorter side gives fully round ends: a 200 by 12 track gets radius 6.
  const double radius = std::min(r.width(), r.height()) / 2;
  QPainterPath path;
  path.addRoundedRect(r, radius, radius);
  p.fillPath(path, color);
}

}  // namespace

RangeProgressBarView::RangeProgressBarView(QWidget* parent) : QWidget(parent) {
  for (auto* a : {&progressAnimation_, &outAnimation_}) {
    a->setDuration(kAnimationMs);
    a->setEasingCurve(QEasingCurve::Linear);
  }
  // Each animation step writes the drawn value and repaints; the set value (progress_, out_) is
  // already final.
  connect(&progressAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    shownProgress_ = v.toDouble();
    update();
  });
  connect(&outAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    shownOut_ = v.toDouble();
    update();
  });
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void RangeProgressBarView::animate(QVariantAnimation& animation, double& shown, double target) {
  animation.stop();
  // Jumps straight to the target when presses drive the head, when the bar is hidden, or when
  // there is nothing to move.
  if (interactive_ || !isVisible() || shown == target) {
    shown = target;
    update();
    return;
  }
  animation.setStartValue(shown);
  animation.setEndValue(target);
  animation.start();
}

void RangeProgressBarView::setProgress(double value) {
  progress_ = value;
  animate(progressAnimation_, shownProgress_, value);
}

void RangeProgressBarView::setInFraction(std::optional<double> value) {
  in_ = value;
  update();
}

void RangeProgressBarView::setOutFraction(std::optional<double> value) {
  out_ = value;
  // No OUT means the end of the track, fraction 1.
  animate(outAnimation_, shownOut_, value.value_or(1.0));
}

void RangeProgressBarView::setFillColor(const QColor& color) {
  fill_ = color;
  update();
}

void RangeProgressBarView::setShowFill(bool on) {
  showFill_ = on;
  update();
}

void RangeProgressBarView::setShowThumb(bool on) {
  showThumb_ = on;
  update();
}

void RangeProgressBarView::setInteractive(bool on) {
  interactive_ = on;
  if (on) {
    progressAnimation_.stop();
    outAnimation_.stop();
    shownProgress_ = progress_;
    shownOut_ = out_.value_or(1.0);
    update();
  }
}

void RangeProgressBarView::setHighlightRanges(std::vector<Range> ranges) {
  ranges_ = std::move(ranges);
  update();
}

void RangeProgressBarView::setHighlightColor(const QColor& color) {
  highlight_ = color;
  update();
}

void RangeProgressBarView::setTrackHeight(double points) {
  trackHeight_ = points;
  updateGeometry();
  update();
}

void RangeProgressBarView::setThumbSize(double points) {
  thumbSize_ = points;
  updateGeometry();
  update();
}

QSize RangeProgressBarView::sizeHint() const {
  // Tall enough for the larger of the track and the thumb, so the defaults 12 and 13 give 13.
  return QSize(200, static_cast<int>(std::ceil(std::max(trackHeight_, thumbSize_))));
}

QSize RangeProgressBarView::minimumSizeHint() const { return QSize(0, sizeHint().height()); }

void RangeProgressBarView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double w = width();
  const double h = trackHeight_;
  const double top = (height() - h) / 2;

  fillCapsule(p, QRectF(0, top, w, h), withOpacity(Qt::white, 0.08));
  if (showFill_) {
    // IN is drawn at once and the OUT end at its animated place; a drawn OUT left of IN leaves no
    // fill.
    const double inX = w * in_.value_or(0.0);
    const double outX = w * shownOut_;
    fillCapsule(p, QRectF(inX, top, std::max(0.0, outX - inX), h), withOpacity(fill_, 0.85));
  }
  for (const auto& [lower, upper] : ranges_) {
    fillCapsule(p, QRectF(lower * w, top, std::max((upper - lower) * w, kMinRangeWidth), h),
                withOpacity(highlight_, 0.9));
  }
  // Stroked inside its border: the pen's centre line sits half a point in.
  if (w > 1 && h > 1) {
    const QRectF outline(0.5, top + 0.5, w - 1, h - 1);
    const double radius = std::min(outline.width(), outline.height()) / 2;
    p.setPen(QPen(withOpacity(Qt::white, 0.85), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(outline, radius, radius);
  }
  if (showThumb_) {
    // Centres the thumb on the play head, so at 0 or 1 half of it hangs past the track's ends.
    const double x = w * shownProgress_ - thumbSize_ / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(x, (height() - thumbSize_) / 2, thumbSize_, thumbSize_));
  }
}

void RangeProgressBarView::drag(double x) {
  if (!interactive_) return;
  const double w = width();
  // A press left of the bar gives 0 and one right of it gives 1; a zero-width bar gives 0.
  const double f = w > 0 ? std::clamp(x / w, 0.0, 1.0) : 0.0;
  // onPress fires once per press, before setProgress moves the head, so the owner sees the start
  // first.
  if (!pressing_) {
    pressing_ = true;
    if (onPress) onPress(f);
  }
  setProgress(f);
  if (onProgressChange) onProgressChange(f);
}

void RangeProgressBarView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  drag(event->position().x());
}

void RangeProgressBarView::mouseMoveEvent(QMouseEvent* event) {
  if (event->buttons() & Qt::LeftButton) drag(event->position().x());
}

void RangeProgressBarView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) pressing_ = false;
}

}  // namespace ox
