/*
 * Maps a real range lo..hi onto the integer positions of a horizontal QSlider at a given number of
 * steps per unit, converting both ways so callers work in real values only. The file also has a
 * Readout label that reports double clicks.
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

ValueSlider::ValueSlider(double lo, double hi, double resolution, QWidget* parent)
    : QSlider(Qt::Horizontal, parent), lo_(lo), hi_(hi), resolution_(resolution) {
  // Positions run from 0 to (hi − lo) × resolution. For example, lo −1, hi 1 and resolution 100
  // give positions 0..200.
  setRange(0, static_cast<int>(std::lround((hi - lo) * resolution)));
  setFocusPolicy(Qt::NoFocus);
  connect(this, &QSlider::valueChanged, this, [this](int position) {
    // Converts a position back from the rounded scaled low end. Continuing the example, position
    // 150 gives (−100 + 150) / 100 = 0.5. Every user move emits that value through delivered.
    emit delivered((std::round(lo_ * resolution_) + position) / resolution_);
  });
}

int ValueSlider::positionOf(double value) const {
  // Out-of-range values are clamped first, so the position always stays within the slider's range.
  const double v = toolbar::clampedTo(value, lo_, hi_);
  return static_cast<int>(std::lround((v - lo_) * resolution_));
}

// Blocks signals so that showing a value from outside emits no delivered. slideTo, by contrast,
// lets the signal through.
void ValueSlider::showValue(double value) {
  const QSignalBlocker quiet(this);
  setValue(positionOf(value));
}

double ValueSlider::shownValue() const { return (std::round(lo_ * resolution_) + value()) / resolution_; }

void ValueSlider::slideTo(double value) { setValue(positionOf(value)); }

QRect ValueSlider::knobRect() const {
  QStyleOptionSlider opt;
  initStyleOption(&opt);
  return style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
}

// The preferred width doubles as the maximum width and as the size hint's width, so the slider
// never grows past it.
void ValueSlider::setWidths(int preferred, int minimum) {
  preferredWidth_ = preferred;
  setMinimumWidth(minimum);
  setMaximumWidth(preferred);
  updateGeometry();
}

QSize ValueSlider::sizeHint() const {
  QSize hint = QSlider::sizeHint();
  if (preferredWidth_ > 0) hint.setWidth(preferredWidth_);
  return hint;
}

void Readout::setTextColour(const QColor& c) { ox::setTextColour(this, c); }

void Readout::mouseDoubleClickEvent(QMouseEvent* event) {
  event->accept();
  emit doubleClicked();
}

}  // namespace ox
