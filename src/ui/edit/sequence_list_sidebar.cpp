/*
 * Builds the Edit room's sequence column: a header with a plus button that toggles a naming row,
 * an empty-state label, and a scroll area whose list widget holds only the rows that can be seen.
 * placeRows builds throwaway SequenceRow widgets from EditState's sequences. It runs when the
 * list, the selection or the accent changes, and again on scroll or list resize. The placed_ tuple
 * skips the rebuild when the visible range and width are unchanged. Selecting, creating and
 * deleting go through editRoom operations. The column then redraws from the EditState signals they
 * cause, never by editing rows in place.
 */
#include "ui/edit/sequence_list_sidebar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/app_state.h"
#include "app/appearance_state.h"
#include "app/edit_room_operations.h"
#include "app/edit_state.h"
#include "library/restored_names.h"
#include "tools/look.h"
#include "ui/restored_length_validator.h"
#include "ui/edit/edit_widgets.h"
#include "ui/settings/question_box.h"

namespace ox {

namespace {

const QString kHeader = QStringLiteral("SEQUENCES");
const QString kNewSequence = QStringLiteral("New Sequence");
const QString kPlaceholder = QStringLiteral("Sequence name");
const QString kEmpty = QStringLiteral("No sequences yet");
const QString kDeleteTooltip = QStringLiteral("Delete sequence");
const QString kConfirmTitle = QStringLiteral("Delete this sequence?");
const QString kConfirmMessage =
    QStringLiteral("The takes themselves aren't deleted — just this sequence's grouping of them.");

// Whitespace-only names count as empty, for both canCreate and create.
QString trimmed(const QString& text) { return text.trimmed(); }

// Top padding 8, name line, gap 2, count line, bottom padding 8, rounded up. SequenceRow's fixed
// height and rowPitch both come from here, so rows and their y positions agree. For example, a
// name height of 14.3 and a count height of 11.2 give 43.5, which rounds to 44, so the pitch is
// 45.
int rowHeight() {
  const QFontMetricsF name(look::textFont(11, QFont::Medium));
  const QFontMetricsF count(look::textFont(9));
  return static_cast<int>(std::ceil(8 + name.height() + 2 + count.height() + 8));
}
// A row and the divider below it.
int rowPitch() { return rowHeight() + 1; }

}  // namespace

// The title serves as both window title and main text, and the only action is the confirm button
// at index 0. The result is therefore true only when ask reports index 0; cancelling yields any
// other value.
bool askToDeleteSequence(QWidget* parent, const SequenceDeleteConfirmation& texts) {
  Question q;
  q.windowTitle = texts.title;
  q.text = texts.title;
  q.detail = texts.message;
  q.actions = {texts.confirmButton};
  q.destructive = 0;
  q.cancel = texts.cancelButton;
  return ask(parent, q) == 0;
}

namespace {

// One sequence: symbol, name, take count and a trash button.
class SequenceRow final : public QWidget {
 public:
  // The name and count are copied once, so a row is a snapshot. A renamed or regrouped sequence
  // only shows after placeRows builds new rows. Both callbacks already carry the sequence's id.
  SequenceRow(const EditSequence& sequence, bool selected, QColor accent, std::function<void()> select,
              std::function<void()> askDelete, QWidget* parent)
      : QWidget(parent),
        name_(QString::fromStdString(sequence.name)),
        count_(SequenceListSidebar::takeCountText(sequence.clipIDs.size())),
        selected_(selected),
        accent_(accent),
        select_(std::move(select)) {
    setObjectName(name_);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(rowHeight());
    // The button's position is set in resizeEvent, not here, because the row's width is not known
    // yet.
    trash_ = new SymbolButton("trash", 10, this);
    trash_->setColour(look::white(0.2));
    trash_->setToolTip(kDeleteTooltip);
    trash_->setFixedSize(trash_->sizeHint());
    // The button accepts its own press, so clicking the trash does not also reach mousePressEvent
    // and select the row.
    QObject::connect(trash_, &QAbstractButton::clicked, this, [fn = std::move(askDelete)] { fn(); });
  }
  SymbolButton* trash() const { return trash_; }
  bool isSelected() const { return selected_; }
  QString countText() const { return count_; }

 protected:
  // Pins the trash 12 points from the right edge, centred vertically. paintEvent reads trash_->x()
  // to end the text, so the text width follows this position.
  void resizeEvent(QResizeEvent*) override {
    trash_->move(width() - 12 - trash_->width(), (height() - trash_->height()) / 2);
  }
  // selected_ is not changed here. The editRoom selection fires selectedSequenceIDChanged, and
  // rebuildRows replaces every row with freshly selected state.
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) select_();
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (selected_) p.fillRect(rect(), look::withOpacity(accent_, 0.15));
    const QFont nameFont = look::textFont(11, QFont::Medium);
    const QFont countFont = look::textFont(9);
    const double nameH = QFontMetricsF(nameFont).height();
    const double countH = QFontMetricsF(countFont).height();
    // The symbol sits in an 11-point box starting 12 points in, and the text starts after it at 12
    // + 11 + 8 = 31.
    look::paintSymbol(p, "rectangle.stack", QPointF(12 + 5.5, height() / 2.0), 11,
                      selected_ ? accent_ : look::white(0.4));
    const double left = 12 + 11 + 8;
    // The text ends 4 points before the trash button, never below zero. With the trash at x 188,
    // the text width is 188 - 4 - 31 = 153.
    const double textWidth = std::max(0.0, trash_->x() - 4 - left);
    p.setFont(nameFont);
    p.setPen(selected_ ? QColor(Qt::white) : look::white(0.75));
    p.drawText(QRectF(left, 8, textWidth, nameH), Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(name_, Qt::ElideRight, static_cast<int>(textWidth)));
    p.setFont(countFont);
    p.setPen(look::white(0.3));
    p.drawText(QRectF(left, 8 + nameH + 2, textWidth, countH), Qt::AlignLeft | Qt::AlignVCenter, count_);
  }

 private:
  QString name_;
  QString count_;
  bool selected_;
  QColor accent_;
  std::function<void()> select_;
  SymbolButton* trash_ = nullptr;
};

}  // namespace

SequenceDeleteConfirmation SequenceListSidebar::deleteConfirmation() {
  return {kConfirmTitle, kConfirmMessage, QStringLiteral("Delete"), QStringLiteral("Cancel")};
}

// Only exactly 1 stays singular: 0 gives "0 takes", 1 gives "1 take", 2 gives "2 takes".
QString SequenceListSidebar::takeCountText(std::size_t count) {
  return QString::number(count) + QStringLiteral(" take") + (count == 1 ? QString() : QStringLiteral("s"));
}

SequenceListSidebar::SequenceListSidebar(AppState& state, ConfirmSequenceDelete confirm, QWidget* parent)
    : QWidget(parent), state_(state), confirm_(confirm ? std::move(confirm) : askToDeleteSequence) {
  setFixedWidth(kWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  const SidebarHeader header(kHeader, this, column);
  headerButton_ = new SymbolButton("plus", 11, header.widget());
  headerButton_->setColour(look::white(0.5));
  headerButton_->setToolTip(kNewSequence);
  headerButton_->setFixedSize(headerButton_->sizeHint());
  connect(headerButton_, &QAbstractButton::clicked, this, &SequenceListSidebar::toggleCreateRow);
  header.row()->addWidget(headerButton_);

  createRow_ = new QWidget(this);
  auto* createColumn = new QVBoxLayout(createRow_);
  createColumn->setContentsMargins(0, 0, 0, 0);
  createColumn->setSpacing(0);
  auto* fieldRow = new QHBoxLayout;
  fieldRow->setContentsMargins(10, 10, 10, 10);
  fieldRow->setSpacing(6);
  nameField_ = new QLineEdit(createRow_);
  nameField_->setPlaceholderText(kPlaceholder);
  nameField_->setValidator(new RestoredLengthValidator(RestoredNames::kMaxNameBytes, false, nameField_));
  nameField_->setFont(look::textFont(11));
  nameField_->setFrame(false);
  nameField_->setStyleSheet("QLineEdit { background: " + look::css(look::white(0.06)) +
                            "; color: white; border: none; border-radius: 5px; padding: 5px 8px; }");
  // Enter and the checkmark both end in create, which ignores a blank name, so a disabled button
  // and Enter behave alike.
  connect(nameField_, &QLineEdit::returnPressed, this, &SequenceListSidebar::create);
  // clear() also emits textChanged, so every clear in toggleCreateRow and create refreshes the
  // button too.
  connect(nameField_, &QLineEdit::textChanged, this, &SequenceListSidebar::refreshCreateButton);
  fieldRow->addWidget(nameField_, 1);
  createButton_ = new SymbolButton("checkmark", 10, createRow_);
  createButton_->setFixedSize(22, 22);
  connect(createButton_, &QAbstractButton::clicked, this, &SequenceListSidebar::create);
  fieldRow->addWidget(createButton_);
  createColumn->addLayout(fieldRow);
  createColumn->addWidget(new Divider(Qt::Horizontal, look::white(0.08), createRow_));
  createRow_->hide();
  column->addWidget(createRow_);

  emptyText_ = new QLabel(kEmpty, this);
  emptyText_->setAlignment(Qt::AlignCenter);
  emptyText_->setFont(look::captionFont());
  emptyText_->setStyleSheet("color: " + look::css(look::white(0.3)) + ";");
  // The label and the scroll area both stretch. rebuildRows shows exactly one of them, so
  // whichever is shown fills the column.
  column->addWidget(emptyText_, 1);

  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setStyleSheet("QScrollArea { background: transparent; }");
  scroll_->viewport()->setAutoFillBackground(false);
  // list_ has no layout. Rows are placed by hand at y = index * pitch, and the minimum height set
  // in rebuildRows gives the scroll bar its full range even when few rows exist.
  list_ = new QWidget;
  list_->setAutoFillBackground(false);
  scroll_->setWidget(list_);
  // A filter catches list_'s resizes, because the row widths follow the list width.
  list_->installEventFilter(this);
  // Scrolling changes which indices are visible, so placeRows builds the rows that come into view.
  connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, &SequenceListSidebar::placeRows);
  column->addWidget(scroll_, 1);

  const EditState& edit = state_.edit();
  connect(&edit, &EditState::sequencesChanged, this, &SequenceListSidebar::rebuildRows);
  connect(&edit, &EditState::selectedSequenceIDChanged, this, &SequenceListSidebar::rebuildRows);
  // The accent colours the selected row and the enabled create button, so both are redrawn.
  connect(&state_.appearance(), &AppearanceState::accentColorChoiceChanged, this, [this] {
    rebuildRows();
    refreshCreateButton();
  });
  rebuildRows();
  refreshCreateButton();
}

QString SequenceListSidebar::newSequenceName() const { return nameField_->text(); }

bool SequenceListSidebar::canCreate() const { return !trimmed(nameField_->text()).isEmpty(); }

// isHidden reflects the explicit hide state, so this answers correctly before the sidebar itself
// is shown.
bool SequenceListSidebar::isShowingEmptyText() const { return !emptyText_->isHidden(); }

// shown_ alternates row and divider, and the cast keeps the rows only. The result holds just the
// rows that exist, which are the visible range, not every sequence.
std::vector<QWidget*> SequenceListSidebar::rows() const {
  std::vector<QWidget*> out;
  for (QWidget* w : shown_)
    if (dynamic_cast<SequenceRow*>(w)) out.push_back(w);
  return out;
}

// The field is cleared when the row opens and when it closes, so a reopened row always starts
// blank.
void SequenceListSidebar::toggleCreateRow() {
  isCreatingSequence_ = !isCreatingSequence_;
  nameField_->clear();
  createRow_->setVisible(isCreatingSequence_);
  headerButton_->setSymbol(isCreatingSequence_ ? "xmark" : "plus");
  if (isCreatingSequence_) nameField_->setFocus();
}

// The trimmed name is what gets stored. Afterwards the create row closes as in toggleCreateRow,
// and the new sequence arrives through sequencesChanged.
void SequenceListSidebar::create() {
  const QString name = trimmed(nameField_->text());
  if (name.isEmpty()) return;
  state_.editRoom().createSequence(name.toStdString());
  nameField_->clear();
  isCreatingSequence_ = false;
  createRow_->hide();
  headerButton_->setSymbol("plus");
}

// The id is stored before asking, so pendingDeleteSequenceID() can be read while the confirmation
// is open. Declining leaves it set and deletes nothing.
void SequenceListSidebar::requestDelete(const Uuid& sequenceID) {
  pendingDeleteSequenceID_ = sequenceID;
  if (!confirm_(this, deleteConfirmation())) return;
  if (pendingDeleteSequenceID_) state_.editRoom().deleteSequence(*pendingDeleteSequenceID_);
}

// Enabled means a black checkmark on the accent colour; disabled means a dim checkmark on a faint
// box.
void SequenceListSidebar::refreshCreateButton() {
  const bool enabled = canCreate();
  createButton_->setEnabled(enabled);
  createButton_->setColour(enabled ? QColor(Qt::black) : look::white(0.3));
  createButton_->setBackground(enabled ? look::accent(state_.appearance().accentColorChoice()) : look::white(0.06), 5);
}

// The list's height covers every sequence: 10 sequences at pitch 45 give 450. placed_ is reset
// because contents or selection may have changed even when the visible range has not, so placeRows
// must rebuild.
void SequenceListSidebar::rebuildRows() {
  const auto& sequences = state_.edit().sequences();
  list_->setMinimumHeight(static_cast<int>(sequences.size()) * rowPitch());
  emptyText_->setVisible(sequences.isEmpty());
  scroll_->setVisible(!sequences.isEmpty());
  placed_.reset();
  placeRows();
}

void SequenceListSidebar::placeRows() {
  const auto& sequences = state_.edit().sequences();
  // What the window can show: its viewport, or the screen before it is laid out.
  const int pitch = rowPitch();
  // Before layout the viewport may be tiny, so the screen height is used when it is larger. Enough
  // rows then exist for the first real viewport size.
  const int tall = std::max(scroll_->viewport()->height(), screen() ? screen()->availableGeometry().height() : 0);
  // first is the index at the top of the viewport, clamped to the count. With scroll value 100 and
  // pitch 45, first is 2.
  const qsizetype first = std::min<qsizetype>(scroll_->verticalScrollBar()->value() / pitch, sequences.size());
  // The extra 2 covers partly visible rows at the top and bottom. With a height of 900 and pitch
  // 45, last is min(count, 2 + 20 + 2) = min(count, 24).
  const qsizetype last = std::min<qsizetype>(sequences.size(), first + tall / pitch + 2);
  const auto placing = std::make_tuple(first, last, list_->width());
  if (placed_ == placing) return;
  placed_ = placing;
  // Old widgets are hidden at once but deleted later. This can run inside a row's own mouse
  // handler, through select, the selection signal and rebuildRows.
  for (QWidget* w : shown_) {
    w->hide();
    w->deleteLater();
  }
  shown_.clear();
  const auto& selected = state_.edit().selectedSequenceID();
  const QColor accent = look::accent(state_.appearance().accentColorChoice());
  for (qsizetype i = first; i < last; ++i) {
    const EditSequence& s = sequences[i];
    const Uuid id = s.id;
    // The lambdas capture the id by value, not the sequence reference, because the rows outlive
    // this call and the vector may change.
    auto* row = new SequenceRow(
        s, selected == id, accent, [this, id] { state_.editRoom().selectSequence(id); },
        [this, id] { requestDelete(id); }, list_);
    auto* divider = new Divider(Qt::Horizontal, look::white(0.05), list_);
    // The row is at i * pitch and its divider on the single point below it, matching rowPitch.
    const int y = static_cast<int>(i) * pitch;
    row->setGeometry(0, y, list_->width(), row->height());
    divider->setGeometry(0, y + row->height(), list_->width(), 1);
    row->show();
    divider->show();
    shown_.push_back(row);
    shown_.push_back(divider);
  }
}

bool SequenceListSidebar::eventFilter(QObject* watched, QEvent* event) {
  // The list follows the viewport's size.
  if (watched == list_ && event->type() == QEvent::Resize) placeRows();
  return QWidget::eventFilter(watched, event);
}

void SequenceListSidebar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Paints the column's flat background; the rows and the list are transparent over it.
  p.fillRect(rect(), look::grey(0.045));
}

}  // namespace ox
