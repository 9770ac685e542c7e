/*
 * Builds a titled row with a 0–100 ValueSlider and a right-aligned percent readout. Slider
 * deliveries are passed on unchanged as valueChanged. The readout changes only in showValue, so
 * after a drag it updates when the owner calls showValue with the stored value.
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

OpacityRow::OpacityRow(const QString& title, QWidget* parent) : QWidget(parent) {
  setObjectName(title);
  auto* h = new QHBoxLayout(this);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(8);
  h->addWidget(plainLabel(title, captionFont(), 0.45, this));
  slider_ = new ValueSlider(0, 100, 100, this);
  slider_->setFixedWidth(140);
  h->addWidget(slider_);
  readout_ = plainLabel({}, monoFont(11), 0.6, this);
  readout_->setFixedWidth(36);
  readout_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  h->addWidget(readout_);
  connect(slider_, &ValueSlider::delivered, this, &OpacityRow::valueChanged);
}

void OpacityRow::showValue(double value) {
  slider_->showValue(value);
  readout_->setText(toolbar::wholeNumberText(value, QStringLiteral("%")));
}

}  // namespace ox
