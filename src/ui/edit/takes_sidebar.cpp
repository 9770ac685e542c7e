/*
 * Shows every library clip as a hand-painted row in TakesTable, inside a TakesScroll under a
 * header giving the count on the timeline. The columns come from TakesColumns::fittedTo, which
 * narrows name, source and then timecode when the viewport cannot hold a full row. TakesScroll
 * refits the table on each viewport resize, and refresh refits and repaints on clip, timeline or
 * accent changes. Clicks and tooltips find their row with rowAt. A click asks editRoom to put the
 * take on the timeline or take it off, and the resulting state signals call refresh.
 */
#include "ui/edit/takes_sidebar.h"

#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/app_state.h"
#include "app/appearance_state.h"
#include "app/clip_library_operations.h"
#include "app/edit_room_operations.h"
#include "app/edit_state.h"
#include "app/library_state.h"
#include "tools/look.h"
#include "ui/edit/edit_widgets.h"

namespace ox {

namespace {

const QString kTakesHeader = QStringLiteral("TAKES");
const QString kOnTimelineSuffix = QStringLiteral("/3 on timeline");
const QString kNoTakes = QStringLiteral("No takes yet");
const QString kRemoveTip = QStringLiteral("Click to remove from the timeline");
const QString kPutTip = QStringLiteral("Click to put on the timeline");
const QString kTitles[] = {QStringLiteral("#"), QStringLiteral("Name"), QStringLiteral("Source"),
                           QStringLiteral("TC In")};

// These must agree with the literals in TakesColumns::rowWidth (12 padding, 8 between cells), or
// fitting and painting disagree.
constexpr double kSidebarPadX = 12;
constexpr double kSidebarSpacing = 8;
constexpr double kCircle = 18;
// The opacity of takes that cannot be added while the timeline is full.
constexpr double kDimmed = 0.4;

// Keeps the table as wide and tall as the visible area at least.
class TakesScroll final : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;
  // Set by TakesSidebar right after construction. The null check covers resizes that come before
  // that.
  TakesTable* table = nullptr;

 protected:
  // The viewport also changes size when a scroll bar comes or goes.
  bool viewportEvent(QEvent* e) override {
    // A scroll bar appearing or vanishing changes the viewport width, so the columns are refitted
    // each time.
    if (e->type() == QEvent::Resize && table) table->fitTo(viewport()->size());
    return QScrollArea::viewportEvent(e);
  }
};

}  // namespace

TakesColumns TakesColumns::fittedTo(double visibleWidth, double timecodeText) const {
  TakesColumns out = *this;
  // The timecode column only shrinks as far as the widest actual timecode text needs.
  const double tc = std::min(timecode, timecodeText);
  // The shortfall assumes the timecode is already at its narrowest. With the defaults the row
  // needs 418; for a visible width of 330 and timecode text 80, shortBy is 418 - 110 + 80 - 330 =
  // 58.
  const double shortBy = (rowWidth() - timecode + tc) - visibleWidth;
  const double nameRoom = std::max(0.0, name - kNarrowestName);
  const double sourceRoom = std::max(0.0, source - kNarrowestSource);
  // Name and source give way in proportion to their room above their narrowest. With room 60 and
  // 40, giving 58 takes 34.8 and 23.2, so name becomes 95 and source 66.
  if (shortBy > 0 && nameRoom + sourceRoom > 0) {
    const double give = std::min(shortBy, nameRoom + sourceRoom);
    out.name = std::floor(name - give * nameRoom / (nameRoom + sourceRoom));
    out.source = std::floor(source - give * sourceRoom / (nameRoom + sourceRoom));
  }
  // The timecode takes whatever width remains, kept between the text's need and its full width. In
  // the example, the rest of the row is 249, so the timecode is 81 and the row is exactly 330.
  // When it still does not fit, the table grows wider than the view and scrolls.
  out.timecode = std::clamp(visibleWidth - (out.rowWidth() - out.timecode), tc, timecode);
  return out;
}

QString TakesSidebar::toolTipFor(bool onTimeline) { return onTimeline ? kRemoveTip : kPutTip; }

TakesSidebar::TakesSidebar(AppState& state, TakesColumns columns, QWidget* parent) : QWidget(parent), state_(state) {
  setFixedWidth(kWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  const SidebarHeader header(kTakesHeader, this, column);
  count_ = new QLabel(header.widget());
  count_->setFont(look::caption2Font());
  count_->setStyleSheet("color: " + look::css(look::white(0.3)) + ";");
  header.row()->addWidget(count_);

  emptyText_ = new QLabel(kNoTakes, this);
  emptyText_->setAlignment(Qt::AlignCenter);
  emptyText_->setFont(look::captionFont());
  emptyText_->setStyleSheet("color: " + look::css(look::white(0.3)) + ";");
  column->addWidget(emptyText_, 1);

  auto* scroll = new TakesScroll(this);
  scroll_ = scroll;
  scroll_->setFrameShape(QFrame::NoFrame);
  // The table is not resized by the scroll area; fitTo sets its size itself.
  scroll_->setWidgetResizable(false);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll_->setStyleSheet("QScrollArea { background: transparent; }");
  scroll_->viewport()->setAutoFillBackground(false);
  table_ = new TakesTable(state_, columns);
  scroll->table = table_;
  scroll_->setWidget(table_);
  column->addWidget(scroll_, 1);

  const EditState& edit = state_.edit();
  // The count, the row numbers and the dimming all depend on which takes are on the timeline.
  connect(&edit, &EditState::editLoadedClipIDsChanged, this, &TakesSidebar::refresh);
  connect(&state_.library(), &LibraryState::clipsChanged, this, &TakesSidebar::refresh);
  connect(&state_.appearance(), &AppearanceState::accentColorChoiceChanged, this, &TakesSidebar::refresh);
  refresh();
}

QString TakesSidebar::headerCountText() const { return count_->text(); }

bool TakesSidebar::isShowingEmptyText() const { return !emptyText_->isHidden(); }

// The count comes from clipLibrary's loaded clips, while emptiness comes from the library's clips.
// fitTo runs because the row count changes the height and new timecodes can change the column
// widths.
void TakesSidebar::refresh() {
  count_->setText(QString::number(state_.clipLibrary().editLoadedClips().size()) + kOnTimelineSuffix);
  const bool empty = state_.library().clips().isEmpty();
  emptyText_->setVisible(empty);
  scroll_->setVisible(!empty);
  table_->fitTo(scroll_->viewport()->size());
  table_->update();
}

void TakesSidebar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), look::grey(0.045));
}

TakesTable::TakesTable(AppState& state, TakesColumns columns, QWidget* parent)
    : QWidget(parent), state_(state), columns_(columns) {
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  setCursor(Qt::PointingHandCursor);
  // With no viewport yet, the size comes purely from what the content needs.
  fitTo(QSize(0, 0));
}

double TakesTable::headerHeight() const {
  return std::ceil(6 + QFontMetricsF(look::textFont(9, QFont::Bold)).height() + 6);
}

double TakesTable::rowHeight() const {
  // A row is at least as tall as the number circle, whatever the font.
  return std::ceil(8 + std::max(kCircle, QFontMetricsF(look::textFont(11)).height()) + 8);
}

int TakesTable::rowCount() const { return static_cast<int>(state_.library().clips().size()); }

// The header plus its line, then each row plus its divider. A header of 24 and rows of 36 with 10
// clips give 24 + 1 + 10 * 37 = 395.
double TakesTable::contentHeight() const { return headerHeight() + 1 + rowCount() * (rowHeight() + 1); }

double TakesTable::widestTimecode() const {
  const QFontMetricsF metrics(look::monoFont(11));
  // Starts from the width of an all-zero timecode, so the timecode column never drops below that
  // even with no clips. Every clip is measured on each call.
  double widest = metrics.horizontalAdvance(QStringLiteral("00:00:00:00"));
  for (const Clip& clip : state_.library().clips())
    widest = std::max(widest, metrics.horizontalAdvance(QString::fromStdString(clip.timecodeIn)));
  return std::ceil(widest);
}

void TakesTable::fitTo(QSize visible) {
  shown_ = columns_.fittedTo(visible.width(), widestTimecode());
  // The table is at least as wide as the viewport and the fitted row and table widths, so overflow
  // scrolls horizontally. An equal size is not set again, which avoids needless resize events.
  const int w = static_cast<int>(std::ceil(std::max({static_cast<double>(visible.width()), shown_.tableWidth(), shown_.rowWidth()})));
  const int h = static_cast<int>(std::ceil(std::max<double>(visible.height(), contentHeight())));
  if (size() != QSize(w, h)) resize(w, h);
}

QRectF TakesTable::rowRect(int row) const {
  return QRectF(0, headerHeight() + 1 + row * (rowHeight() + 1), width(), rowHeight());
}

std::optional<int> TakesTable::rowAt(QPointF point) const {
  // Rows start below the header and its one-point line. Points above that or beyond the sides hit
  // nothing.
  const double y = point.y() - (headerHeight() + 1);
  if (y < 0 || point.x() < 0 || point.x() >= width()) return std::nullopt;
  const int r = static_cast<int>(y / (rowHeight() + 1));
  // Dividing by the pitch can land on the divider below a row. The contains check rejects that
  // point, since it lies below rowRect's bottom.
  if (r >= rowCount() || !rowRect(r).contains(point)) return std::nullopt;
  return r;
}

bool TakesTable::isOnTimeline(int row) const {
  // Takes a row index that is in range; callers check this first.
  return state_.edit().editLoadedClipIDs().contains(state_.library().clips()[row].id);
}

std::optional<int> TakesTable::numberShown(int row) const {
  if (row < 0 || row >= rowCount()) return std::nullopt;
  // The number is the take's position in timeline order plus one, not its library position.
  const auto at = state_.edit().editLoadedClipIDs().indexOf(state_.library().clips()[row].id);
  if (at < 0) return std::nullopt;
  return static_cast<int>(at) + 1;
}

double TakesTable::rowOpacity(int row) const {
  if (isOnTimeline(row)) return 1.0;
  // Takes off the timeline dim only once the timeline holds kMaxTimelineTakes.
  return state_.edit().editLoadedClipIDs().size() >= EditState::kMaxTimelineTakes ? kDimmed : 1.0;
}

QString TakesTable::rowToolTip(int row) const { return TakesSidebar::toolTipFor(isOnTimeline(row)); }

// A click toggles the take; the repaint comes later, from the state signals via refresh.
void TakesTable::clickRow(int row) {
  if (row < 0 || row >= rowCount()) return;
  const Uuid id = state_.library().clips()[row].id;
  if (state_.edit().editLoadedClipIDs().contains(id)) {
    state_.editRoom().takeClipOffTimeline(id);
  } else {
    state_.editRoom().loadTakeOntoTimeline(id);
  }
}

bool TakesTable::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    if (auto row = rowAt(help->pos())) {
      // The rectangle keeps the tooltip up while the pointer stays in the same row. Returning true
      // in both cases keeps QWidget from running its own tooltip handling.
      QToolTip::showText(help->globalPos(), rowToolTip(*row), this, rowRect(*row).toAlignedRect());
    } else {
      QToolTip::hideText();
      event->ignore();
    }
    return true;
  }
  return QWidget::event(event);
}

void TakesTable::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // Acts on release, not press, and only over a row.
  if (auto row = rowAt(event->position())) clickRow(*row);
}

void TakesTable::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // In the same order as kTitles, so header and row cells line up.
  const double widths[] = {shown_.number, shown_.name, shown_.source, shown_.timecode};

  // Column titles.
  const double hh = headerHeight();
  p.setFont(look::textFont(9, QFont::Bold));
  p.setPen(look::white(0.35));
  double x = kSidebarPadX;
  for (int c = 0; c < 4; ++c) {
    p.drawText(QRectF(x, 0, widths[c], hh), Qt::AlignLeft | Qt::AlignVCenter, kTitles[c].toUpper());
    x += widths[c] + kSidebarSpacing;
  }
  p.fillRect(QRectF(0, hh, width(), 1), look::white(0.08));

  const QColor accent = look::accent(state_.appearance().accentColorChoice());
  const QList<Clip>& clips = state_.library().clips();
  const QFont nameFont = look::textFont(11, QFont::Medium);
  const QFont sourceFont = look::textFont(11);
  const QFont tcFont = look::monoFont(11);
  QFont numberFont = look::textFont(10, QFont::Bold);
  // Only the rows in the exposed area: a project can hold thousands.
  const double pitch = rowHeight() + 1;
  const double top = hh + 1;
  // Only rows touching the exposed rectangle are painted. With top 25 and pitch 37, an exposed
  // span of 0 to 400 gives first 0 (the negative quotient truncates and is clamped) and last 10.
  const int first = std::max(0, static_cast<int>((event->rect().top() - top) / pitch));
  // With no clips, last is -1 and the loop does not run.
  const int last = std::min(static_cast<int>(clips.size()) - 1, static_cast<int>((event->rect().bottom() - top) / pitch));
  for (int r = first; r <= last; ++r) {
    const Clip& clip = clips[r];
    const QRectF row = rowRect(r);
    const auto number = numberShown(r);
    // The dimming covers the whole row, circle and highlight included. It is reset before the
    // divider so the divider stays at full strength.
    p.setOpacity(rowOpacity(r));
    if (number) p.fillRect(row, look::withOpacity(accent, 0.12));

    x = kSidebarPadX;
    QRectF circle(x, row.center().y() - kCircle / 2, kCircle, kCircle);
    if (number) {
      p.setPen(Qt::NoPen);
      p.setBrush(accent);
      p.drawEllipse(circle);
      p.setFont(numberFont);
      p.setPen(Qt::black);
      p.drawText(circle, Qt::AlignCenter, QString::number(*number));
    } else {
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(look::white(0.2), 1));
      // Inset by half a point so the one-point outline lands on whole pixels and stays inside the
      // circle box.
      p.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
    }
    x += shown_.number + kSidebarSpacing;

    // The lambda advances the shared x, so each call places the next cell after the previous one
    // and its spacing.
    auto cell = [&](const QString& text, const QFont& font, const QColor& colour, double w) {
      p.setFont(font);
      p.setPen(colour);
      p.drawText(QRectF(x, row.top(), w, row.height()), Qt::AlignLeft | Qt::AlignVCenter,
                 p.fontMetrics().elidedText(text, Qt::ElideRight, static_cast<int>(w)));
      x += w + kSidebarSpacing;
    };
    cell(QString::fromStdString(clip.name), nameFont, look::white(0.85), shown_.name);
    cell(QString::fromStdString(clip.sourceLabel), sourceFont, look::white(0.6), shown_.source);
    cell(QString::fromStdString(clip.timecodeIn), tcFont, look::white(0.5), shown_.timecode);

    p.setOpacity(1);
    p.fillRect(QRectF(0, row.bottom(), width(), 1), look::white(0.05));
  }
}

}  // namespace ox
