/*
 * Implements SegmentedRow: an optional caption, then a strip of checkable buttons in an exclusive
 * QButtonGroup whose ids are the options' indexes. The group's idClicked becomes chosen(index), so
 * clicks and choose() are reported, while showIndex only checks buttons and emits nothing.
 * options() rebuilds the list by reading buttons by id from 0 upwards. setOptions compares the new
 * list with it and rebuilds the buttons only when the texts differ.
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

#include <algorithm>
#include <cmath>

#include "tools/look.h"
#include "ui/tools/tool_bar_text.h"

namespace ox {

using namespace look;

namespace {

// The segments' strip: `preferred` wide where there is room; its layout
// keeps it from going narrower than the segments' texts.
class SegmentStrip : public QWidget {
 public:
  // Fixed height and at most `preferred` wide, but the layout's minimum from the segment texts
  // still wins.
  SegmentStrip(int preferred, QWidget* parent) : QWidget(parent), preferred_(preferred) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Layouts let the texts' minimum win over this.
    setMaximumWidth(preferred);
  }
  QSize sizeHint() const override {
    QSize hint = QWidget::sizeHint();
    // For example, with preferred 90 and texts that need 120, the hint is 120 wide; with texts
    // that need 60, it is 90.
    hint.setWidth(std::max(hint.width(), preferred_));
    return hint;
  }

 private:
  int preferred_;
};

}  // namespace

SegmentedRow::SegmentedRow(const QString& title, const QStringList& options, int width, QWidget* parent)
    : QWidget(parent) {
  setObjectName(title);
  auto* h = new QHBoxLayout(this);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(8);
  // The caption is added only for a non-empty title; SpeedPanel passes none.
  if (!title.isEmpty()) h->addWidget(plainLabel(title, captionFont(), 0.45, this));
  segments_ = new SegmentStrip(width, this);
  segmentLayout_ = new QHBoxLayout(segments_);
  segmentLayout_->setContentsMargins(0, 0, 0, 0);
  segmentLayout_->setSpacing(0);
  h->addWidget(segments_);
  group_ = new QButtonGroup(this);
  group_->setExclusive(true);
  // idClicked fires for clicks and click(), not for setChecked, which is why showIndex stays
  // silent.
  connect(group_, &QButtonGroup::idClicked, this, [this](int id) { emit chosen(id); });
  setOptions(options);
}

void SegmentedRow::setOptions(const QStringList& options) {
  // The same texts in the same order keep the existing buttons and their checked state.
  if (this->options() == options) return;
  // Old buttons leave the group first, so their ids are free for the new ones. Hiding takes them
  // out of the layout at once, and deleteLater defers their deletion to the event loop.
  for (auto* b : group_->buttons()) {
    group_->removeButton(b);
    b->hide();
    b->deleteLater();
  }
  for (int i = 0; i < options.size(); ++i) {
    auto* b = new QPushButton(options[i], segments_);
    b->setCheckable(true);
    b->setFont(textFont(11, QFont::Medium));
    // Tells the style sheet how to round each segment. With three options the marks are first,
    // middle and last; a single option gets "first".
    b->setProperty("oxSegment", i == 0 ? "first" : i + 1 == options.size() ? "last" : "middle");
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The id is the index, which options(), showIndex and choose rely on.
    group_->addButton(b, i);
    segmentLayout_->addWidget(b);
  }
}

QStringList SegmentedRow::options() const {
  QStringList out;
  // setOptions gives contiguous ids from 0, so stopping at the first missing id reads every
  // button. An empty group gives an empty list.
  for (int i = 0;; ++i) {
    auto* b = group_->button(i);
    if (!b) break;
    out << b->text();
  }
  return out;
}

void SegmentedRow::showIndex(int index) {
  auto* b = group_->button(index);
  if (!b) {
    // An exclusive group will not let its checked button be unchecked, so exclusivity is switched
    // off while all are cleared, then restored.
    group_->setExclusive(false);
    for (auto* x : group_->buttons()) x->setChecked(false);
    group_->setExclusive(true);
    return;
  }
  // Checking one button of the exclusive group unchecks the others.
  if (!b->isChecked()) b->setChecked(true);
}

// QButtonGroup gives -1 when no segment is checked.
int SegmentedRow::shownIndex() const { return group_->checkedId(); }

void SegmentedRow::choose(int index) {
  // click() emits idClicked and so chosen(); an index with no button does nothing.
  if (auto* b = group_->button(index)) b->click();
}

}  // namespace ox
