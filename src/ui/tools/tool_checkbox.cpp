/*
 * A small unfocusable tool-bar checkbox whose showValue mirrors the state without emitting change
 * signals.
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

ToolCheckbox::ToolCheckbox(const QString& label, QWidget* parent, double points) : QCheckBox(label, parent) {
  setObjectName(label);
  setFont(textFont(points));
  setTextColour(this, white(0.7));
  setFocusPolicy(Qt::NoFocus);
}

void ToolCheckbox::showValue(bool on) {
  if (isChecked() == on) return;
  // The blocker stops toggled and stateChanged while the box shows the state, so a shown value is
  // not taken for a user change and written back.
  const QSignalBlocker quiet(this);
  setChecked(on);
}

}  // namespace ox
