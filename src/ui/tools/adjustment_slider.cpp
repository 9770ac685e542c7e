/*
 * A labelled slider with a fixed-width numeric readout for one adjustment value. Moving the slider
 * forwards the slider's delivered value as valueChanged, and double-clicking the readout emits
 * valueChanged with 0. showValue pushes a value back into both the slider and the readout,
 * formatting the text with the given format and colouring it by whether the value is zero.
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

const char* const kResetTip = "Double-click to reset";
// Short of room (the colour and key rows at the default window size) the
// slider gives way before anything is cut or the row scrolls.
constexpr int kSliderWidth = 110;
constexpr int kNarrowestSlider = 72;

}  // namespace

AdjustmentSlider::AdjustmentSlider(const QString& label, double lo, double hi, double step, Format format,
                                   QWidget* parent)
    : QWidget(parent), step_(step), format_(std::move(format)) {
  setObjectName(label);
  auto* h = new QHBoxLayout(this);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(8);
  h->addWidget(plainLabel(label, captionFont(), 0.45, this));
  // The third argument is the inverse of the step: a step of 0.1 passes 10.
  slider_ = new ValueSlider(lo, hi, 1.0 / step, this);
  slider_->setWidths(kSliderWidth, kNarrowestSlider);
  h->addWidget(slider_);
  readout_ = new Readout(this);
  readout_->setFont(monoFont(11));
  readout_->setFixedWidth(36);
  readout_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  readout_->setToolTip(kResetTip);
  h->addWidget(readout_);
  connect(slider_, &ValueSlider::delivered, this, &AdjustmentSlider::valueChanged);
  // Double-clicking the readout asks for a reset to zero, the action its tooltip names.
  connect(readout_, &Readout::doubleClicked, this, [this] { emit valueChanged(0); });
}

void AdjustmentSlider::showValue(double value, const ToolBarColours& colours) {
  slider_->showValue(value);
  readout_->setText(format_(value));
  // Nonzero values show in the accent colour, zero in dim white.
  readout_->setTextColour(value != 0 ? colours.accent : white(0.4));
}

}  // namespace ox
