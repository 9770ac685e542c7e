/*
 * Assembles the clip-list sidebar at a fixed width: a header with a count, the live row, the
 * two-part table or a "No clips yet" text, the footer, and finally the floating hover card. The
 * constructor connects library, appearance, input and player signals to the refresh methods, then
 * runs those methods once so the first paint matches the state. The table is two views over one
 * model, the pinned columns and the scrolling ones, kept at the same vertical position and the
 * same bottom. Environment hooks are filled with system defaults in the initialiser list, before
 * any part is built.
 */
#include "ui/cliplist/clip_list_sidebar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/app_state.h"
#include "app/appearance_state.h"
#include "app/inputs_state.h"
#include "app/library_state.h"
#include "app/players_state.h"
#include "tools/look.h"
#include "ui/cliplist/clip_card.h"
#include "ui/cliplist/clip_footer_button.h"
#include "ui/cliplist/clip_table.h"

namespace ox {

namespace {
using look::grey;
using look::white;

// Creates a one-pixel line of translucent white that separates the sidebar's parts.
QWidget* divider(QWidget* parent, double alpha = 0.08) {
  auto* line = new QWidget(parent);
  line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  QPalette pal = line->palette();
  pal.setColor(QPalette::Window, white(alpha));
  line->setPalette(pal);
  return line;
}
}  // namespace

ClipListSidebar::ClipListSidebar(AppState& state, ClipListEnvironment env, QWidget* parent)
    : QWidget(parent), state_(state), env_(withSystemDefaults(std::move(env), this, state)) {
  setFixedWidth(ClipCells::kSidebarWidth);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, grey(0.045));
  pal.setColor(QPalette::WindowText, white(0.8));
  setPalette(pal);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QWidget(this);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(12, 12, 12, 12);
  auto* clipsTitle = look::label(QStringLiteral("CLIPS"), look::captionFont(QFont::Bold), white(0.4), header);
  countLabel_ = look::label(QString(), look::captionFont(), white(0.3), header);
  headerRow->addWidget(clipsTitle);
  headerRow->addStretch(1);
  headerRow->addWidget(countLabel_);
  column->addWidget(header);
  column->addWidget(divider(this));

  // The live row asks for its highlight and accent through these callbacks when it paints, so a
  // change only needs an update.
  liveRow_ = new ClipLiveRow([this] { return isLiveHighlighted(); },
                             [this] { return look::accent(state_.appearance().accentColorChoice()); }, this);
  liveRow_->onTap = [this] { handleLiveTap(); };
  column->addWidget(liveRow_);
  column->addWidget(divider(this));

  auto* area = new QWidget(this);
  auto* areaLayout = new QVBoxLayout(area);
  areaLayout->setContentsMargins(0, 0, 0, 0);
  emptyText_ = look::label(QStringLiteral("No clips yet"), look::captionFont(), white(0.3), area);
  emptyText_->setAlignment(Qt::AlignCenter);
  areaLayout->addWidget(emptyText_, 1);
  buildTable(area);
  areaLayout->addWidget(table_, 1);
  column->addWidget(area, 1);
  column->addWidget(divider(this));
  column->addWidget(buildFooter());

  // The card starts as the sidebar's child; refreshCard moves it into the window when it is shown.
  card_ = new ClipThumbnailCard(this);

  connect(&state_.library(), &LibraryState::clipsChanged, this, [this] {
    refreshHeader();
    refreshArea();
    refreshCard();  // a take removed takes its card along
  });
  connect(&state_.library(), &LibraryState::selectedClipIDsChanged, this, [this] {
    refreshHeader();
    refreshFooter();
  });
  connect(&state_.library(), &LibraryState::isClipSelectModeActiveChanged, this, &ClipListSidebar::refreshFooter);
  connect(&state_.library(), &LibraryState::libraryStatusMessageChanged, this, &ClipListSidebar::refreshFooter);
  connect(&state_.appearance(), &AppearanceState::accentColorChoiceChanged, this, [this] {
    refreshHeader();
    refreshFooter();
    liveRow_->update();
  });
  connect(&state_.inputs(), &InputsState::activeInputChanged, liveRow_, qOverload<>(&QWidget::update));
  connect(&state_.players(), &PlayersState::playerStateChanged, liveRow_, qOverload<>(&QWidget::update));
  connect(&state_.appearance(), &AppearanceState::isRatingPickerOpenChanged, this, &ClipListSidebar::refreshCard);
  connect(&state_.appearance(), &AppearanceState::showClipThumbnailsChanged, this, [this] {
    // Turning thumbnails off ends any hover and drops a pending picture; turning them on does
    // nothing until the next move.
    if (!state_.appearance().showClipThumbnails()) endHover();
  });
  refreshHeader();
  refreshArea();
  refreshFooter();
}

void ClipListSidebar::setTextColour(QLabel* label, const QColor& colour) {
  QPalette pal = label->palette();
  // An equal colour leaves the palette untouched, so refreshes that change nothing do not reset
  // it.
  if (pal.color(QPalette::WindowText) == colour) return;
  pal.setColor(QPalette::WindowText, colour);
  label->setPalette(pal);
}

ClipListSidebar::~ClipListSidebar() {
  // Once refreshCard has moved the card to the window, the sidebar no longer owns it, so it is
  // deleted here to avoid outliving the sidebar.
  if (card_ && card_->parent() != this) delete card_.data();
}

void ClipListSidebar::buildTable(QWidget* area) {
  model_ = new ClipTableModel(state_, env_.now, this);
  table_ = new QWidget(area);
  auto* row = new QHBoxLayout(table_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  pinned_ = new ClipTableView(state_, model_, true, table_);
  scrolling_ = new ClipTableView(state_, model_, false, table_);
  row->addWidget(pinned_);
  auto* line = divider(table_, 0.10);
  // A fixed maximum height followed by a zero minimum lets the line stretch to the table's full
  // height while staying one pixel wide.
  line->setFixedHeight(QWIDGETSIZE_MAX);
  line->setMinimumHeight(0);
  line->setFixedWidth(1);
  row->addWidget(line);
  row->addWidget(scrolling_, 1);
  // The pinned half gets 140 less the line's pixel, so the two together keep the pinned width of
  // 140.
  pinned_->setFixedWidth(ClipCells::kPinnedWidth - 1);
  // One vertical position for both halves of every row.
  connect(scrolling_->verticalScrollBar(), &QScrollBar::valueChanged, pinned_->verticalScrollBar(),
          &QScrollBar::setValue);
  // The scroll bars are linked both ways; setValue emits nothing when the value is already equal,
  // which stops the pair from looping.
  connect(pinned_->verticalScrollBar(), &QScrollBar::valueChanged, scrolling_->verticalScrollBar(),
          &QScrollBar::setValue);
  // The scrolling half's horizontal bar takes height from its rows: the pinned
  // half keeps the same room below its rows, so both reach the same bottom.
  auto matchBottoms = [this] {
    const QScrollBar* bar = scrolling_->horizontalScrollBar();
    // When the horizontal range is not empty, the pinned view gets a bottom margin of the bar's
    // hinted height; otherwise it gets 0.
    pinned_->setBottomMargin(bar->maximum() > bar->minimum() ? bar->sizeHint().height() : 0);
  };
  connect(scrolling_->horizontalScrollBar(), &QScrollBar::rangeChanged, this, matchBottoms);
  // It runs once now because rangeChanged fires only on later changes.
  matchBottoms();
  for (ClipTableView* view : {pinned_, scrolling_}) {
    // Both viewports report moves and leaves to eventFilter, which drives the hover card.
    view->viewport()->installEventFilter(this);
    connect(view, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
      if (index.isValid()) handleTap(model_->clipAt(index.row()));
    });
  }
}

// --- shown state ---

QString ClipListSidebar::headerCountText() const { return countLabel_->text(); }

bool ClipListSidebar::isLiveHighlighted() const {
  // Live is highlighted while the active input's player is in live mode.
  return state_.players().playerState(state_.inputs().activeInput()).mode == ViewSourceMode::live;
}

void ClipListSidebar::refreshHeader() {
  const auto& selected = state_.library().selectedClipIDs();
  const QColor accent = look::accent(state_.appearance().accentColorChoice());
  if (!selected.empty()) {
    // With a selection the header reads, for example, "3 selected" in the accent colour; without
    // one, it shows the total number of takes in dim white.
    countLabel_->setText(QString::number(selected.size()) + QStringLiteral(" selected"));
    setTextColour(countLabel_, accent);
  } else {
    countLabel_->setText(QString::number(state_.library().clips().size()));
    setTextColour(countLabel_, white(0.3));
  }
}

void ClipListSidebar::refreshArea() {
  const bool empty = state_.library().clips().isEmpty();
  emptyText_->setVisible(empty);
  table_->setVisible(!empty);
}

}  // namespace ox
