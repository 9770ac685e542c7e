/*
 * Builds the popover's log list and keeps it in step with the notices log. Every noticeLogChanged
 * calls rebuild, which updates the count, the buttons and the empty text at once. It makes rows
 * only while the view is visible; otherwise it leaves rowsStale_ set for showEvent. Rows come in
 * batches of kBatch through addRows, and maybeMore asks for the next batch whenever the scroll
 * bar's value or range puts the view within a page of the end. Copy All and Clear act on the log
 * through NoticesState, so their effects come back here through the same signal.
 */
#include "ui/status/status_log_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/notices_state.h"
#include "tools/look.h"
#include "ui/footer/footer_look.h"

namespace ox {

namespace {

QColor secondary() { return look::white(0.55); }

using look::label;

}  // namespace

StatusLogView::StatusLogView(NoticesState& notices, StatusTimeFormat format,
                             std::function<void(const QString&)> setClipboardText, QWidget* parent)
    : QWidget(parent), notices_(notices), format_(std::move(format)), setClipboardText_(std::move(setClipboardText)) {
  setFixedSize(560, 420);
  // Dark whatever the application's palette is: the popover is its own window.
  QPalette pal = palette();
  for (auto role : {QPalette::Window, QPalette::Base}) pal.setColor(role, look::grey(0.13));
  pal.setColor(QPalette::WindowText, look::white(0.92));
  pal.setColor(QPalette::Text, look::white(0.92));
  pal.setColor(QPalette::Button, look::grey(0.22));
  pal.setColor(QPalette::ButtonText, look::white(0.9));
  // Disabled buttons, as Copy All and Clear are on an empty log, get a dimmer text.
  pal.setColor(QPalette::Disabled, QPalette::ButtonText, look::white(0.3));
  setPalette(pal);
  setAutoFillBackground(true);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QWidget(this);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(12, 12, 12, 12);
  row->setSpacing(8);
  row->addWidget(label(QStringLiteral("Log"), look::textFont(13, QFont::DemiBold), look::white(0.92), header));
  count_ = label(QString(), look::textFont(11), secondary(), header);
  row->addWidget(count_);
  row->addStretch(1);
  copyAll_ = new QPushButton(QStringLiteral("Copy All"), header);
  clear_ = new QPushButton(QStringLiteral("Clear"), header);
  row->addWidget(copyAll_);
  row->addWidget(clear_);
  column->addWidget(header);
  column->addWidget(new footer::DividerLine(false, 0.15, 0, this));

  // The stack holds the empty text and the scroll area; rebuild picks one by whether the log is
  // empty, and showsEmptyText checks which is current.
  body_ = new QStackedWidget(this);
  empty_ = label(QStringLiteral("Nothing logged yet."), look::textFont(12), secondary(), body_);
  empty_->setAlignment(Qt::AlignCenter);
  body_->addWidget(empty_);
  scroll_ = new QScrollArea(body_);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  body_->addWidget(scroll_);
  column->addWidget(body_, 1);

  connect(copyAll_, &QPushButton::clicked, this, &StatusLogView::copyAll);
  connect(clear_, &QPushButton::clicked, this, &StatusLogView::clear);
  // Every change to the log rebuilds, including the one Clear makes.
  connect(&notices_, &NoticesState::noticeLogChanged, this, &StatusLogView::rebuild);
  connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, &StatusLogView::maybeMore);
  // rangeChanged is needed as well as valueChanged. When a batch does not fill the viewport, the
  // scroll bar's maximum stays small, so the grown range asks again. Batches keep coming until the
  // list overflows a page or the log runs out.
  connect(scroll_->verticalScrollBar(), &QScrollBar::rangeChanged, this, &StatusLogView::maybeMore);
  rebuild();
}

void StatusLogView::showEvent(QShowEvent*) {
  // Catches up on changes that arrived while the view was hidden; a visible view has already
  // rebuilt.
  if (rowsStale_) rebuild();
}

bool StatusLogView::showsEmptyText() const { return body_->currentWidget() == empty_; }

void StatusLogView::copyAll() {
  // Copies the whole log, not just the rows made so far; with no clipboard function, nothing
  // happens.
  if (setClipboardText_) setClipboardText_(statusLogText(notices_.noticeLog(), format_));
}

void StatusLogView::clear() {
  notices_.setNoticeLog({});
  notices_.setNotice(std::nullopt);
}

void StatusLogView::rebuild() {
  const auto& log = notices_.noticeLog();
  // The count is the full log size, however many rows exist.
  count_->setText(QString::number(log.size()));
  copyAll_->setEnabled(!log.isEmpty());
  clear_->setEnabled(!log.isEmpty());
  body_->setCurrentWidget(log.isEmpty() ? static_cast<QWidget*>(empty_) : scroll_);
  // Rows only for a log someone looks at; a closed log catches up when shown.
  rowsStale_ = !isVisible();
  if (rowsStale_) return;
  // A fresh list widget: the old rows go with it.
  rows_ = new QWidget();
  rowsLayout_ = new QVBoxLayout(rows_);
  rowsLayout_->setContentsMargins(0, 0, 0, 0);
  rowsLayout_->setSpacing(0);
  rowsLayout_->addStretch(1);
  rowsMade_ = 0;
  // Filled before it is shown: rows added to a shown list lay it out again each.
  addRows(kBatch);
  scroll_->setWidget(rows_);
}

void StatusLogView::addRows(int count) {
  const auto& log = notices_.noticeLog();
  // Caps the batch at the log's end: with 33 entries and 20 made, a batch of 20 stops at 33.
  const int end = std::min<int>(static_cast<int>(log.size()), rowsMade_ + count);
  for (; rowsMade_ < end; ++rowsMade_) {
    const auto& entry = log[rowsMade_];
    const LevelStyle style = levelStyle(entry.level);
    auto* row = new QWidget(rows_);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(12, 6, 12, 6);
    h->setSpacing(8);
    h->addWidget(new footer::SymbolLabel(style.symbol, 11, style.colour, row), 0, Qt::AlignTop);
    h->addWidget(label(format_.time(entry.date), look::monoFont(11), secondary(), row), 0, Qt::AlignTop);
    auto* text = label(entry.text, look::textFont(12), look::white(0.92), row);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    h->addWidget(text, 1, Qt::AlignTop);
    // The stretch at the end keeps the rows packed at the top, so each row and its divider go just
    // before it.
    const int at = rowsLayout_->count() - 1;  // before the stretch
    rowsLayout_->insertWidget(at, row);
    // Dividers between rows use half the opacity of the one under the header.
    rowsLayout_->insertWidget(at + 1, new footer::DividerLine(false, 0.5 * 0.15, 0, rows_));
  }
}

// More rows once the list is scrolled near its end.
void StatusLogView::maybeMore() {
  // There is nothing to extend while rows are stale or before a visible rebuild has made a list.
  if (rowsStale_ || !rows_) return;
  QScrollBar* bar = scroll_->verticalScrollBar();
  // Within one page of the bottom counts as near: with a maximum of 900 and a page of 300, any
  // value from 600 on loads another batch.
  if (rowsMade_ < static_cast<int>(notices_.noticeLog().size()) &&
      bar->value() >= bar->maximum() - bar->pageStep())
    addRows(kBatch);
}

}  // namespace ox
