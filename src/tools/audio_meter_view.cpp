/*
 * Draws a two-bar level meter whose polling timer runs only while the widget is visible. Each tick
 * reads the levels closure and stores the reading in shown_ when either channel moved by more than
 * kMinChange, then schedules a repaint. That repaint draws shown_ through the static paint
 * routine, which image rendering can also call directly.
 */
#include "tools/audio_meter_view.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace ox {

namespace {

// Segment colours: green to 70 %, yellow to 90 %, red to the end.
struct Segment {
  double end;
  QColor colour;
};
const Segment kSegments[] = {
    {0.7, QColor(52, 199, 89)},
    {0.9, QColor(255, 204, 0)},
    {1.0, QColor(255, 59, 48)},
};
// Vertical space between the left and right bars, in paint units.
constexpr double kGap = 2.0;
constexpr float kMinChange = 0.002f;

}  // namespace

AudioMeterView::AudioMeterView(Levels levels, QWidget* parent) : QWidget(parent), levels_(std::move(levels)) {
  timer_.setInterval(40);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &AudioMeterView::tick);
}

void AudioMeterView::tick() {
  if (!levels_) return;
  const MeterLevels l = levels_();
  // Compared against what is shown, not against the last poll, so a slow drift still repaints once
  // it adds up past the threshold.
  if (std::fabs(l.left - shown_.left) > kMinChange || std::fabs(l.right - shown_.right) > kMinChange) {
    shown_ = l;
    // Counts update() requests, which Qt may merge into fewer actual paints.
    ++repaintRequests_;
    update();
  }
}

double AudioMeterView::fraction(float level) {
  // Written as !(level > 0) so that zero, negative and NaN levels all give an empty bar.
  if (!(level > 0)) return 0;
  // Maps decibels linearly onto 0..1: a level of 0.1 is -20 dB, giving (-20 + 60) / 60 ≈ 0.667.
  return std::clamp((20.0 * std::log10(double(level)) + 60.0) / 60.0, 0.0, 1.0);
}

void AudioMeterView::paint(QPainter& p, QSizeF size, MeterLevels levels) {
  const double barHeight = (size.height() - kGap) / 2;
  const float values[2] = {levels.left, levels.right};
  for (int i = 0; i < 2; ++i) {
    const double y = (barHeight + kGap) * i;
    p.fillRect(QRectF(0, y, size.width(), barHeight), QColor(255, 255, 255, qRound(0.08 * 255)));
    const double filled = size.width() * fraction(values[i]);
    double x = 0;
    for (const auto& s : kSegments) {
      // Each segment ends at its share of the width or at the fill, whichever is less; with width
      // 100 and fill 80, green covers 0–70, yellow covers 70–80, and red is skipped by the break
      // below.
      const double end = std::min(size.width() * s.end, filled);
      if (end <= x) break;
      p.fillRect(QRectF(x, y, end - x, barHeight), s.colour);
      x = end;
    }
  }
}

void AudioMeterView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint(p, size(), shown_);
}

// Polling follows visibility, so a hidden meter reads no levels.
void AudioMeterView::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  timer_.start();
}

void AudioMeterView::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  timer_.stop();
}

}  // namespace ox
