/*
 * Draws the footer's status strip and owns the popover with the full log. refresh rebuilds the
 * model from AppState on every notice, log or condition change. layout recomputes all geometry
 * from the model and the widget size each time it is asked, so painting, hit tests and the test
 * accessors agree without any cached geometry. Rows that do not fit are dropped, with two-line
 * rows first falling back to one line. A click on the close button dismisses the current notice;
 * anywhere else it sets isStatusLogOpen, which syncPopover follows and the popover's hideEvent
 * clears.
 */
#include "ui/status/status_panel_view.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/app_state.h"
#include "app/appearance_state.h"
#include "app/notices_state.h"
#include "base/print.h"
#include "base/text_limits.h"
#include "tools/look.h"
#include "ui/footer/footer_look.h"
#include "ui/status/status_log_view.h"

namespace ox {

namespace {

// Paddings and gaps of the strip, in pixels; usualHeight adds them up the same way layout places
// them.
constexpr double kStatusPadX = 14;
constexpr double kStatusPadY = 7;
constexpr double kStatusGap = 4;
constexpr double kHeaderHeight = 14;
constexpr double kRowGap = 6;

QFont lineFont(bool emphasized) { return look::textFont(11, emphasized ? QFont::Medium : QFont::Normal); }

// Up to `maxLines` lines of `text` in `width`, the last one cut with an ellipsis.
QStringList wrapped(const QString& text, const QFont& font, double width, int maxLines) {
  QStringList out;
  // No room gives no lines, and rowParts still reserves one line's height.
  if (width <= 0) return out;
  QTextLayout layout(text, font);
  layout.beginLayout();
  int consumed = 0;
  while (out.size() < maxLines) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    // The last allowed line takes all the remaining text, with whitespace collapsed, elided to the
    // width. With maxLines 2, the first line is the layout's own break, and the second ends in an
    // ellipsis when text remains.
    if (out.size() == maxLines - 1) {
      out << QFontMetricsF(font).elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight, width);
      consumed = static_cast<int>(text.size());
      break;
    }
    // Trimming drops the space the layout leaves at a break.
    out << text.mid(line.textStart(), line.textLength()).trimmed();
    consumed = line.textStart() + line.textLength();
  }
  layout.endLayout();
  (void)consumed;
  return out;
}

struct RowParts {
  QRectF symbol;
  QRectF time;
  QRectF text;
  QRectF close;
  QStringList lines;
  double height = 0;
};

// Where the parts of one status row go inside `width`, starting at `origin`.
int mostLines(const StatusLine& line) { return line.emphasized ? 2 : 1; }

RowParts rowParts(const StatusLine& line, QPointF origin, double width, const StatusTimeFormat& format,
                  int maxLines) {
  RowParts r;
  // Emphasized rows get an inset for their rounded box: 8 across and 3 down.
  const double padX = line.emphasized ? 8 : 0;
  const double padY = line.emphasized ? 3 : 0;
  const QFont textFont = lineFont(line.emphasized);
  const QFontMetricsF tm(textFont);
  double x = origin.x() + padX;
  const double y = origin.y() + padY;
  // The 10-pixel symbol is centred on the first text line.
  r.symbol = QRectF(x, y + (tm.height() - 10) / 2, 10, 10);
  x += 10 + kRowGap;
  if (line.date) {
    const QFontMetricsF mm(look::monoFont(10));
    const double w = mm.horizontalAdvance(format.time(*line.date));
    // Lines up the time's baseline with the text's, despite the smaller monospaced font.
    r.time = QRectF(x, y + tm.ascent() - mm.ascent(), w, mm.height());
    x += w + kRowGap;
  }
  double right = origin.x() + width - padX;
  if (line.closable) {
    // The hit area is a square made of the 9-pixel cross plus 6 pixels of padding.
    const double side = 9 + 6;
    r.close = QRectF(right - side, y + (tm.height() - side) / 2, side, side);
    right -= side + kRowGap;
  }
  // Shaping cost grows with the text; only a few lines of it can show.
  r.lines = wrapped(elidedMiddle(line.text), textFont, right - x, maxLines);
  const int count = std::max<int>(1, static_cast<int>(r.lines.size()));
  r.text = QRectF(x, y, std::max(0.0, right - x), tm.height() * count);
  // An empty list still counts as one line, so no row has zero height. An emphasized two-line row
  // with a 14-pixel line is 2*14 + 2*3 = 34 high.
  r.height = tm.height() * count + 2 * padY;
  return r;
}

void paintRow(QPainter& p, const StatusLine& line, const QRectF& rect, const RowParts& parts,
              const StatusTimeFormat& format) {
  const LevelStyle style = levelStyle(line.level);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  if (line.emphasized) {
    QPainterPath path;
    // The half-pixel inset puts the 1-pixel border on whole pixels.
    path.addRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    p.fillPath(path, look::withOpacity(style.colour, 0.12));
    p.setPen(QPen(look::withOpacity(style.colour, 0.5), 1));
    p.drawPath(path);
  }
  look::paintSymbol(p, style.symbol, parts.symbol.center(), 10, style.colour);
  if (line.date) {
    p.setFont(look::monoFont(10));
    p.setPen(look::white(0.35));
    p.drawText(parts.time, Qt::AlignLeft | Qt::AlignTop, format.time(*line.date));
  }
  const QFont font = lineFont(line.emphasized);
  p.setFont(font);
  p.setPen(look::white(line.emphasized ? 0.92 : 0.55));
  const double lh = QFontMetricsF(font).height();
  // Each line gets its own rect, one line height below the last. The rect is a pixel wider than
  // measured, so an elided line that fits exactly is not clipped.
  for (int i = 0; i < parts.lines.size(); ++i)
    p.drawText(QRectF(parts.text.x(), parts.text.y() + i * lh, parts.text.width() + 1, lh),
               Qt::AlignLeft | Qt::AlignVCenter, parts.lines[i]);
  if (!parts.close.isEmpty())
    look::paintSymbol(p, "xmark", parts.close.center(), 9, look::white(0.5));
  p.restore();
}

}  // namespace

// ---------------------------------------------------------------- popover

StatusLogPopover::StatusLogPopover(AppState& state, const StatusEnvironment& env, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint), state_(state) {
  // Pressing outside to close the popup is not replayed to the widget under it, such as the panel,
  // whose click would open the log again.
  setAttribute(Qt::WA_NoMouseReplay);
  auto* box = new QVBoxLayout(this);
  // The 1-pixel margin leaves room for the border drawn in paintEvent.
  box->setContentsMargins(1, 1, 1, 1);
  log_ = new StatusLogView(state.notices(), env.format, env.setClipboardText, this);
  box->addWidget(log_);
}

void StatusLogPopover::placeAt(const QRect& anchor, const QRect& bounds) {
  adjustSize();
  const QSize s = sizeHint();
  int x = anchor.center().x() - s.width() / 2;
  int y = anchor.bottom() + 6;
  // When there is no room below within bounds, the popover flips above with the same 6-pixel gap.
  // An anchor from 700 to 730, a height of 420 and a bounds bottom of 900 give y = 700 - 6 - 420 =
  // 274.
  if (y + s.height() > bounds.bottom()) y = anchor.top() - 6 - s.height();
  // The max keeps the upper limit at least the lower one, as std::clamp requires, when the popover
  // is wider than the bounds; it then sits at the left edge.
  x = std::clamp(x, bounds.left(), std::max(bounds.left(), bounds.right() - s.width()));
  y = std::max(y, bounds.top());
  setGeometry(QRect(QPoint(x, y), s));
}

void StatusLogPopover::hideEvent(QHideEvent*) {
  // Closing by Escape or by an outside click clears the flag. The check stops a hide caused by the
  // flag going false from setting it again.
  if (state_.appearance().isStatusLogOpen()) state_.appearance().setIsStatusLogOpen(false);
}

void StatusLogPopover::keyPressEvent(QKeyEvent* e) {
  // Only a bare Escape closes; other keys go to the base class.
  if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
    close();
    return;
  }
  QWidget::keyPressEvent(e);
}

void StatusLogPopover::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), look::grey(0.13));
  p.setPen(look::white(0.12));
  p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

// ---------------------------------------------------------------- panel

StatusPanelView::StatusPanelView(AppState& state, QWidget* parent) : StatusPanelView(state, {}, parent) {}

StatusPanelView::StatusPanelView(AppState& state, StatusEnvironment env, QWidget* parent)
    : QWidget(parent), state_(state), env_(std::move(env)) {
  // With no clipboard function given, copying goes to the application clipboard.
  if (!env_.setClipboardText)
    env_.setClipboardText = [](const QString& text) { QGuiApplication::clipboard()->setText(text); };
  setCursor(Qt::PointingHandCursor);
  auto& notices = state_.notices();
  connect(&notices, &NoticesState::noticeChanged, this, &StatusPanelView::refresh);
  connect(&notices, &NoticesState::noticeLogChanged, this, &StatusPanelView::refresh);
  // Condition changes alter the model too, so they refresh it alongside the two notice signals.
  onConditionsChanged(state_, this, [this] { refresh(); });
  connect(&state_.appearance(), &AppearanceState::isStatusLogOpenChanged, this, &StatusPanelView::syncPopover);
  // Builds the first model before the first paint.
  refresh();
}

StatusPanelView::~StatusPanelView() = default;

void StatusPanelView::refresh() {
  // The model is remade whole, and layout reads it again at each paint.
  model_ = makeStatusPanelModel(state_);
  update();
}

StatusPanelView::Layout StatusPanelView::layout() const {
  Layout l;
  const double w = width();
  l.header = QRectF(kStatusPadX, kStatusPadY, std::max(0.0, w - 2 * kStatusPadX), kHeaderHeight);
  const QFontMetricsF title(look::textFont(9, QFont::Bold));
  const double titleW = title.horizontalAdvance(QStringLiteral("STATUS"));
  // The badge shows only for at least one problem. Its width is the number's width plus 10, and
  // its height the title's height plus 2.
  if (model_.problemCount >= 1) {
    const double bw = title.horizontalAdvance(QString::number(model_.problemCount)) + 10;
    l.badge = QRectF(l.header.left() + titleW + 8, l.header.center().y() - (title.height() + 2) / 2, bw,
                     title.height() + 2);
  }
  const QFontMetricsF logFont(look::textFont(10, QFont::DemiBold));
  // Leaves room for "Log", a 3-pixel gap and the 10-pixel chevron, flush right.
  const double logW = logFont.horizontalAdvance(QStringLiteral("Log")) + 3 + 10;
  l.logButton = QRectF(l.header.right() - logW, l.header.top(), logW, kHeaderHeight);
  double y = l.header.bottom() + kStatusGap;
  const double bottom = height() - kStatusPadY;
  for (const auto& line : model_.lines) {
    int count = mostLines(line);
    RowParts parts = rowParts(line, QPointF(kStatusPadX, y), l.header.width(), env_.format, count);
    // Shrinks a two-line row to one line before giving up. Once a row does not fit, the loop stops
    // and later rows are not shown.
    while (y + parts.height > bottom && count > 1)
      parts = rowParts(line, QPointF(kStatusPadX, y), l.header.width(), env_.format, --count);
    if (y + parts.height > bottom) break;  // a row cut by the edge would be unreadable
    l.lines.push_back(QRectF(kStatusPadX, y, l.header.width(), parts.height));
    l.lineCounts.push_back(count);
    // The close rect is set only when the notice's row is shown; otherwise it stays empty and
    // every click opens the log.
    if (line.closable) l.close = parts.close;
    y += parts.height + kStatusGap;
  }
  return l;
}

int StatusPanelView::usualHeight() {
  const double emphasized = 2 * QFontMetricsF(lineFont(true)).height() + 2 * 3;
  const double plain = QFontMetricsF(lineFont(false)).height();
  // Adds the header, a two-line emphasized row with its 3-pixel insets, one plain line and the
  // gaps between them, rounded up. No gap comes after the last row, since layout stops at the
  // height minus the bottom padding.
  return static_cast<int>(std::ceil(kStatusPadY + kHeaderHeight + kStatusGap + emphasized + kStatusGap + plain + kStatusPadY));
}

std::vector<QStringList> StatusPanelView::shownTexts() const {
  const Layout l = layout();
  std::vector<QStringList> out;
  for (std::size_t i = 0; i < l.lines.size(); ++i)
    out.push_back(rowParts(model_.lines[i], l.lines[i].topLeft(), l.lines[i].width(), env_.format, l.lineCounts[i]).lines);
  return out;
}

QRectF StatusPanelView::logButtonRect() const { return layout().logButton; }
QRectF StatusPanelView::closeButtonRect() const { return layout().close; }

void StatusPanelView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setClipRect(rect());
  const Layout l = layout();
  const QFont titleFont = look::textFont(9, QFont::Bold);
  p.setFont(titleFont);
  p.setPen(look::white(0.3));
  p.drawText(l.header, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("STATUS"));
  if (!l.badge.isEmpty()) {
    QPainterPath capsule;
    capsule.addRoundedRect(l.badge, l.badge.height() / 2, l.badge.height() / 2);
    // Red when any critical entry is in the log, orange otherwise.
    p.fillPath(capsule, model_.badgeCritical ? look::red() : footer::orange());
    p.setPen(Qt::black);
    p.drawText(l.badge, Qt::AlignCenter, QString::number(model_.problemCount));
  }
  // "Log" and its chevron.
  p.setFont(look::textFont(10, QFont::DemiBold));
  p.setPen(look::white(0.5));
  // The right 13 pixels are kept for the chevron.
  p.drawText(l.logButton.adjusted(0, 0, -13, 0), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("Log"));
  look::paintSymbol(p, "chevron.up", QPointF(l.logButton.right() - 5, l.logButton.center().y()), 10,
                    look::white(0.5));

  for (std::size_t i = 0; i < l.lines.size(); ++i) {
    const RowParts parts =
        rowParts(model_.lines[i], l.lines[i].topLeft(), l.lines[i].width(), env_.format, l.lineCounts[i]);
    paintRow(p, model_.lines[i], l.lines[i], parts, env_.format);
  }
  // This holds only with no conditions, no notice and an empty log, so the model has no rows and
  // this line takes the first row's place.
  if (model_.showsNoWarnings) {
    const QFont f = look::textFont(11);
    const QFontMetricsF m(f);
    const double y = l.header.bottom() + kStatusGap;
    look::paintSymbol(p, "checkmark.circle.fill", QPointF(kStatusPadX + 6, y + m.height() / 2), 11,
                      look::withOpacity(look::green(), 0.8));
    p.setFont(f);
    p.setPen(look::white(0.45));
    p.drawText(QRectF(kStatusPadX + 12 + 6, y, width(), m.height()), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("No warnings"));
  }
}

void StatusPanelView::mousePressEvent(QMouseEvent* e) {
  // Only a left press arms the release; accepting the press keeps the release coming here.
  pressed_ = e->button() == Qt::LeftButton;
  e->accept();
}

void StatusPanelView::mouseReleaseEvent(QMouseEvent* e) {
  if (!pressed_ || e->button() != Qt::LeftButton) return;
  pressed_ = false;
  // Releasing outside the strip cancels the click.
  if (!rect().contains(e->position().toPoint())) return;
  const QRectF close = closeButtonRect();
  if (!close.isEmpty() && close.contains(e->position())) {
    state_.notices().setNotice(std::nullopt);  // the log keeps the entry
    return;
  }
  // Any other spot, badge and rows included, opens the log; syncPopover follows the flag.
  state_.appearance().setIsStatusLogOpen(true);
}

bool StatusPanelView::event(QEvent* e) {
  if (e->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(e);
    const QRectF close = closeButtonRect();
    // The tip offers dismissing over the close button and opening the log everywhere else.
    const bool onClose = !close.isEmpty() && close.contains(help->pos());
    // fromUtf8 because the dismiss tip holds a non-ASCII dash.
    QToolTip::showText(help->globalPos(), QString::fromUtf8(onClose ? kDismissToolTip : kToolTip), this);
    return true;
  }
  return QWidget::event(e);
}

// Layout is worked out from the size at paint time, so a repaint is all a resize needs.
void StatusPanelView::resizeEvent(QResizeEvent*) { update(); }

// The log goes with the panel (the footer hides while the preview is zoomed).
void StatusPanelView::hideEvent(QHideEvent*) {
  // Hiding the popover lets its hideEvent clear isStatusLogOpen.
  if (popover_ && popover_->isVisible()) popover_->hide();
}

void StatusPanelView::syncPopover() {
  const bool open = state_.appearance().isStatusLogOpen();
  if (!open) {
    if (popover_ && popover_->isVisible()) popover_->hide();
    return;
  }
  // A flag set while the strip is hidden stays set, with nothing shown.
  if (!isVisible()) return;
  // The popover is made once, on first open, as a child of the panel; the QPointer goes null if it
  // is deleted.
  if (!popover_) popover_ = new StatusLogPopover(state_, env_, this);
  // Inside the window: the panel sits low, so the log usually opens above it.
  QWidget* top = window();
  // The anchor is the panel's rect on screen and the bounds are the top window's, so placeAt keeps
  // the popover inside the window.
  popover_->placeAt(QRect(mapToGlobal(QPoint(0, 0)), size()), QRect(top->mapToGlobal(QPoint(0, 0)), top->size()));
  popover_->show();
}

}  // namespace ox
