/*
 * Implements SliderRow as a 40-px label, a ValueSlider at 100 positions per unit and a 38-px mono
 * readout. Slider deliveries go through toolbar::roundedSliderValue before valueChanged. A double
 * click on the readout emits reset_ exactly. showValue only displays a value and never emits.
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

namespace {

const char* const kSliderResetTip = "Double-click to reset";
constexpr int kSliderRowWidth = 110;
constexpr int kNarrowestSliderRow = 60;

}  // namespace

SliderRow::SliderRow(const QString& label, double lo, double hi, double reset, const QString& unit, QWidget* parent)
    : QWidget(parent), reset_(reset), unit_(unit) {
  setObjectName(label);
  auto* h = new QHBoxLayout(this);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(6);
  auto* l = plainLabel(label, textFont(10), 0.45, this);
  l->setFixedWidth(40);
  h->addWidget(l);
  // At 100 positions per unit the knob can land between whole numbers; the connection below rounds
  // what it delivers.
  slider_ = new ValueSlider(lo, hi, 100, this);
  slider_->setProperty("oxSmall", true);
  // 110 wide; narrower where the bar is short of room.
  slider_->setWidths(kSliderRowWidth, kNarrowestSliderRow);
  h->addWidget(slider_);
  readout_ = new Readout(this);
  readout_->setFont(monoFont(10));
  readout_->setFixedWidth(38);
  readout_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  readout_->setToolTip(kSliderResetTip);
  h->addWidget(readout_);
  connect(slider_, &ValueSlider::delivered, this, [this](double v) { emit valueChanged(toolbar::roundedSliderValue(v)); });
  connect(readout_, &Readout::doubleClicked, this, [this] { emit valueChanged(reset_); });
}

void SliderRow::showValue(double value, const ToolBarColours& colours) {
  slider_->showValue(value);
  readout_->setText(toolbar::wholeNumberText(value, unit_));
  // An exact comparison: Scale at 100 shows grey, while 101 or 99.5 shows the accent.
  readout_->setTextColour(value != reset_ ? colours.accent : white(0.4));
}

}  // namespace ox
