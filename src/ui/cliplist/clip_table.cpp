/*
 * Implements the clip table in four classes. The model copies the displayed takes and their
 * numbers out of the library state. The delegate paints each cell and turns a tap on a star into a
 * rating. The header paints the column titles with the sort chevron and toggles the sort on a
 * click. The view class is configured either as the pinned half or as the scrolling half. The
 * model rebuilds itself with a full reset when the clips or their order change. For selection,
 * accent and loaded-take changes it only emits dataChanged. The delegate and the header read
 * selection, accent and sort straight from AppState while painting, so a repaint is enough to show
 * a change.
 */
#include "ui/cliplist/clip_table.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <utility>

#include "app/app_state.h"
#include "app/appearance_state.h"
#include "app/clip_library_operations.h"
#include "app/inputs_state.h"
#include "app/library_state.h"
#include "app/players_state.h"
#include "tools/look.h"
#include "ui/settings/plain_text.h"

namespace ox {

using ClipCells::Column;

namespace {
// Relies on the model's column numbers following the order of ClipCells::Column one to one.
Column columnOf(const QModelIndex& index) { return Column(index.column()); }

// Shared by the header sections and both views' palettes, so the header and the empty area below
// the rows match.
QColor background() { return look::grey(0.045); }
}  // namespace

// --- model ---

ClipTableModel::ClipTableModel(AppState& state, std::function<QDateTime()> now, QObject* parent)
    : QAbstractTableModel(parent), state_(state), now_(std::move(now)) {
  if (!now_) now_ = [] { return QDateTime::currentDateTime(); };
  // The first fill needs no begin/endResetModel because no view can be attached to the model yet.
  rebuild();
  // A change of the clips or of their sort can change the row count and every row, so a full reset
  // is used instead of dataChanged.
  auto reset = [this] {
    beginResetModel();
    rebuild();
    endResetModel();
  };
  connect(&state_.library(), &LibraryState::clipsChanged, this, reset);
  connect(&state_.library(), &LibraryState::clipSortChanged, this, reset);
  // Selection and accent only change how rows are painted, so the rows stay and are merely
  // repainted.
  connect(&state_.library(), &LibraryState::selectedClipIDsChanged, this, &ClipTableModel::repaintAll);
  connect(&state_.appearance(), &AppearanceState::accentColorChoiceChanged, this, &ClipTableModel::repaintAll);
  connect(&state_.inputs(), &InputsState::activeInputChanged, this, &ClipTableModel::loadedMayHaveChanged);
  connect(&state_.players(), &PlayersState::playerStateChanged, this, &ClipTableModel::loadedMayHaveChanged);
}

void ClipTableModel::rebuild() {
  // Numbers are computed over the library's whole clip list and then looked up by ID for each
  // displayed row, so sorting does not renumber takes; a row whose ID is missing from the map
  // keeps 0.
  rows_ = state_.clipLibrary().displayedClips();
  const auto byID = ClipCells::clipNumbers(state_.library().clips());
  numbers_.assign(size_t(rows_.size()), 0);
  for (qsizetype i = 0; i < rows_.size(); ++i)
    if (auto it = byID.find(rows_[i].id); it != byID.end()) numbers_[size_t(i)] = it->second;
  const PlayerState ps = state_.players().playerState(state_.inputs().activeInput());
  // A take counts as loaded only while the active input plays from disk; any other mode leaves no
  // loaded take.
  loaded_ = ps.mode == ViewSourceMode::disk ? ps.loadedClipID : std::nullopt;
}

void ClipTableModel::loadedMayHaveChanged() {
  // Playback progress changes the player state many times a second: only a
  // change of the loaded take repaints the rows.
  const PlayerState ps = state_.players().playerState(state_.inputs().activeInput());
  const std::optional<Uuid> loaded = ps.mode == ViewSourceMode::disk ? ps.loadedClipID : std::nullopt;
  if (loaded == loaded_) return;
  // Only the rows of the take shown before and of the one shown now change.
  for (const std::optional<Uuid>& id : {std::exchange(loaded_, loaded), loaded}) {
    // A take that is not displayed has row -1 and is skipped.
    const int row = id ? rowOf(*id) : -1;
    if (row >= 0) emit dataChanged(index(row, 0), index(row, ClipCells::kColumnCount - 1));
  }
}

void ClipTableModel::repaintAll() {
  // Guarded because an empty model would give index(-1, …), an invalid index.
  if (!rows_.isEmpty()) emit dataChanged(index(0, 0), index(int(rows_.size()) - 1, ClipCells::kColumnCount - 1));
}

// Flat table: any valid parent has no children.
int ClipTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }
int ClipTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : ClipCells::kColumnCount;
}

int ClipTableModel::rowOf(const Uuid& id) const {
  for (qsizetype i = 0; i < rows_.size(); ++i)
    if (rows_[i].id == id) return int(i);
  return -1;
}

QVariant ClipTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_.size()) return {};
  const Clip& clip = rows_[index.row()];
  const Column c = columnOf(index);
  switch (role) {
    // The clock is read for each cell painted, so "Today" and "Yesterday" follow the time of
    // painting, not the time of the last rebuild.
    case Qt::DisplayRole: return ClipCells::cellText(c, clip, numbers_[size_t(index.row())], now_());
    case Qt::ToolTipRole: {
      // Names and comments are shown as typed.
      const QString tip = ClipCells::toolTip(c, clip);
      // An empty tip returns a null variant, so that cell shows no tooltip at all.
      return tip.isEmpty() ? QVariant() : QVariant(plainToolTip(tip));
    }
    case ClipRowRole: return index.row();
    case DimmedRole: return ClipCells::isDimmed(c, clip);
    case LoadedRole: return loaded_ && *loaded_ == clip.id;
    case SelectedRole:
      // Selection is read live from the library rather than cached, which is why repaintAll alone
      // keeps it current.
      return state_.library().selectedClipIDs().count(clip.id) > 0;
    default: return {};
  }
}

QVariant ClipTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Only horizontal sections within the column table have titles; the hidden vertical header gets
  // nothing.
  if (orientation != Qt::Horizontal || section < 0 || section >= ClipCells::kColumnCount) return {};
  const auto& col = ClipCells::columns()[size_t(section)];
  if (role == Qt::DisplayRole) return QString::fromLatin1(col.title);
  if (role == Qt::ToolTipRole) return QStringLiteral("Sort by ") + QString::fromLatin1(col.title);
  return {};
}

// --- delegate ---

ClipCellDelegate::ClipCellDelegate(AppState& state, QObject* parent) : QStyledItemDelegate(parent), state_(state) {}

void ClipCellDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // Saved and restored around the cell, so the fonts, pens, brush and antialiasing set below do
  // not carry into the next cell.
  p->save();
  const QRect r = option.rect;
  const QColor accent = look::accent(state_.appearance().accentColorChoice());
  const Column c = columnOf(index);
  // Loaded wins over selected.
  if (index.data(ClipTableModel::LoadedRole).toBool()) {
    p->fillRect(r, look::withOpacity(accent, 0.15));
  } else if (index.data(ClipTableModel::SelectedRole).toBool()) {
    p->fillRect(r, look::white(0.10));
    // A faint fill alone is easy to miss on the near-black list: a bar in the
    // accent colour marks each selected row at its leading edge.
    if (c == Column::number) p->fillRect(QRect(r.left(), r.top(), 3, r.height()), accent);
  }
  // The row separator is drawn after the highlight, so it stays visible on loaded and selected
  // rows.
  p->setPen(look::white(0.05));
  p->drawLine(r.bottomLeft(), r.bottomRight());

  // ClipTableView installs this delegate on a view whose model is a ClipTableModel, which is what
  // makes this cast hold.
  const auto* model = static_cast<const ClipTableModel*>(index.model());
  const Clip& clip = model->clipAt(index.row());
  // Content uses the column's own width from ClipCells, not the section width, so text is cut at
  // the same place even in the stretched last section.
  const int x = r.left() + ClipCells::contentInset(c);
  const int width = ClipCells::info(c).width;
  const QRect content(x, r.top(), width, r.height());

  if (c == Column::camera) {
    // A 16 by 16 badge, vertically centred: its top sits 8 px above the row's centre.
    const QRect badge(x, r.center().y() - 8, 16, 16);
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(Qt::NoPen);
    p->setBrush(ClipCells::badgeColor(clip.cameraLetter));
    p->drawRoundedRect(badge, 3, 3);
    p->setFont(look::textFont(10, QFont::Bold));
    p->setPen(Qt::black);
    p->drawText(badge, Qt::AlignCenter, QString::fromStdString(clip.cameraLetter));
  } else if (c == Column::rating) {
    const int filled = ClipCells::starsFilled(clip.rating);
    p->setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 5; ++i) {
      // Stars sit 12 px apart, with centres at x + i·12 + 5.5; the third star (i = 2) is centred
      // at x + 29.5. The first `filled` stars use the accent colour and the rest are faint.
      const QPointF centre(x + i * 12 + 5.5, r.center().y() + 0.5);
      look::paintSymbol(*p, i < filled ? "star.fill" : "star", centre, 9, i < filled ? accent : look::white(0.2));
    }
  } else {
    QFont f = look::textFont(12);
    double opacity = 0.8;
    if (c == Column::number) {
      f.setBold(true);
    } else if (c == Column::start || c == Column::duration || c == Column::timecode || c == Column::date) {
      f = look::monoFont(11);  // digits that do not move
      opacity = 0.6;  // muted
    } else if (c >= Column::episode && c <= Column::take) {
      opacity = index.data(ClipTableModel::DimmedRole).toBool() ? 0.25 : 0.75;
    }
    p->setFont(f);
    p->setPen(look::white(opacity));
    const QString text = index.data(Qt::DisplayRole).toString();
    // Each column cuts its text at its own side, chosen by ClipCells::elideMode.
    const QString shown = QFontMetrics(f).elidedText(text, ClipCells::elideMode(c), width);
    p->drawText(content, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
  }
  p->restore();
}

bool ClipCellDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) {
  // Only the rating column reacts to mouse events here; any other column gets the view's default
  // handling.
  if (columnOf(index) != Column::rating) return false;
  if (event->type() != QEvent::MouseButtonRelease && event->type() != QEvent::MouseButtonPress &&
      event->type() != QEvent::MouseButtonDblClick)
    return false;
  auto* me = static_cast<QMouseEvent*>(event);
  // x is measured from the first star's left edge and y from the row's vertical centre, the same
  // origin that paint uses for the stars.
  const double x = me->position().x() - option.rect.left() - ClipCells::contentInset(Column::rating);
  const double y = me->position().y() - option.rect.center().y();
  // A tap more than 7 px above or below the centre misses every star. A miss returns false, so the
  // view handles the event as usual.
  const int star = std::abs(y) <= 7 ? ClipCells::starAt(x) : 0;
  if (star == 0) return false;
  // The star takes the whole tap: no row selection underneath.
  if (event->type() == QEvent::MouseButtonRelease) {
    const Clip& clip = static_cast<ClipTableModel*>(model)->clipAt(index.row());
    // The new rating depends on both the current rating and the star tapped, through
    // ratingAfterTap.
    state_.clipLibrary().setRating(ClipCells::ratingAfterTap(clip.rating, star), clip.id);
  }
  return true;
}

// --- header ---

ClipHeaderView::ClipHeaderView(AppState& state, QWidget* parent)
    : QHeaderView(Qt::Horizontal, parent), state_(state) {
  // Highlighting and the built-in sort indicator are off because the sort state is drawn in
  // paintSection from the library's sort instead.
  setSectionsClickable(true);
  setHighlightSections(false);
  setSortIndicatorShown(false);
  setSectionResizeMode(QHeaderView::Fixed);
  setMinimumSectionSize(1);
  setFixedHeight(ClipCells::kHeaderHeight);
  // The logical section indexes ClipCells::columns(), whose key is what toggleClipSort receives.
  connect(this, &QHeaderView::sectionClicked, this, [this](int section) {
    state_.clipLibrary().toggleClipSort(ClipCells::columns()[size_t(section)].key);
  });
  // Title colour and chevron are computed at paint time, so a sort or accent change only needs the
  // viewport repainted.
  connect(&state_.library(), &LibraryState::clipSortChanged, viewport(), qOverload<>(&QWidget::update));
  connect(&state_.appearance(), &AppearanceState::accentColorChoiceChanged, viewport(), qOverload<>(&QWidget::update));
}

ClipHeaderView::TitleLook ClipHeaderView::look(int section) const {
  const auto& col = ClipCells::columns()[size_t(section)];
  const auto& sort = state_.library().clipSort();
  const bool active = sort && sort->key == col.key;
  TitleLook out;
  out.text = QString::fromLatin1(col.title).toUpper();
  out.colour = active ? look::accent(state_.appearance().accentColorChoice()) : look::white(0.35);
  // sort is only dereferenced when `active` is true, which requires it to hold a value.
  out.chevron = !active ? Chevron::none : sort->ascending ? Chevron::up : Chevron::down;
  return out;
}

void ClipHeaderView::paintSection(QPainter* p, const QRect& rect, int logicalIndex) const {
  p->save();
  p->fillRect(rect, background());
  const auto& col = ClipCells::columns()[size_t(logicalIndex)];
  const TitleLook l = look(logicalIndex);
  const QFont f = look::textFont(9, QFont::Bold);
  p->setFont(f);
  p->setPen(l.colour);
  const int x = rect.left() + ClipCells::contentInset(col.column);
  const QRect text(x, rect.top(), col.width + 8, rect.height());
  p->drawText(text, Qt::AlignVCenter | Qt::AlignLeft, l.text);
  if (l.chevron != Chevron::none) {
    // The chevron starts 2 px after the title and its centre lies 3.5 px further on. A 30 px title
    // at x = 10 puts the centre at 45.5.
    const double cx = x + QFontMetrics(f).horizontalAdvance(l.text) + 2 + 3.5;
    p->setRenderHint(QPainter::Antialiasing);
    look::paintSymbol(*p, l.chevron == Chevron::up ? "chevron.up" : "chevron.down",
                      QPointF(cx, rect.center().y() + 0.5), 9, l.colour);
  }
  // The last pinned column carries a vertical rule that separates the pinned half from the
  // scrolling half.
  if (logicalIndex == ClipCells::kPinnedCount - 1) {
    p->setPen(look::white(0.10));
    p->drawLine(rect.topRight(), rect.bottomRight());
  }
  p->restore();
}

// --- view ---

ClipTableView::ClipTableView(AppState& state, ClipTableModel* model, bool pinned, QWidget* parent)
    : QTableView(parent), pinned_(pinned) {
  setHorizontalHeader(new ClipHeaderView(state, this));
  setModel(model);
  setItemDelegate(new ClipCellDelegate(state, this));
  setShowGrid(false);
  // Qt's own selection is off: selection lives in the library state and the delegate paints it.
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setFocusPolicy(Qt::NoFocus);
  // Tracking makes move events arrive even without a button held.
  setMouseTracking(true);
  setFrameShape(QFrame::NoFrame);
  setWordWrap(false);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setMinimumSectionSize(1);
  verticalHeader()->setDefaultSectionSize(ClipCells::kRowHeight);
  for (int c = 0; c < ClipCells::kColumnCount; ++c) {
    const Column col = Column(c);
    // Each view hides the columns of the other half; both use the same model rows, so the two
    // halves line up row for row.
    setColumnHidden(c, ClipCells::isPinned(col) != pinned);
    horizontalHeader()->resizeSection(c, ClipCells::sectionWidth(col));
  }
  // The pinned half has no scroll bars of its own and keeps a fixed width.
  if (pinned) {
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFixedWidth(ClipCells::kPinnedWidth);
  } else {
    horizontalHeader()->setStretchLastSection(true);  // fills a wide area
    // The rows' scroll bar keeps its room however many takes there are, so
    // the part in view ends where a column ends (Cam to Duration), with a
    // few takes as with many, instead of showing the first letter of "Ep".
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  }
  QPalette pal = palette();
  pal.setColor(QPalette::Base, background());
  pal.setColor(QPalette::Window, background());
  setPalette(pal);
}

void ClipTableView::setBottomMargin(int margin) {
  // An unchanged margin skips the relayout.
  if (bottomMargin_ == margin) return;
  bottomMargin_ = margin;
  updateGeometries();
}

void ClipTableView::updateGeometries() {
  // The table sets its margins for its headers here: the bottom room goes on top.
  QTableView::updateGeometries();
  QMargins margins = viewportMargins();
  if (margins.bottom() == bottomMargin_) return;
  margins.setBottom(bottomMargin_);
  setViewportMargins(margins);
}

}  // namespace ox
