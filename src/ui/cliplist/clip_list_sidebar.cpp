#include "ui/cliplist/clip_list_sidebar.h"

#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "app/app_state.h"
#include "base/print.h"
#include "library/clip_sort.h"
#include "library/thumbnails/clip_thumbnails.h"
#include "ui/cliplist/clip_card.h"
#include "ui/cliplist/clip_export_sheet.h"
#include "ui/cliplist/clip_table.h"

#include "tools/look.h"
#include "ui/settings/plain_text.h"

namespace ox {

namespace {
constexpr int kHoverWaitMs = 500;
constexpr int kHoverEndMs = 50;

QColor grey(double level, double alpha = 1) { return QColor::fromRgbF(float(level), float(level), float(level), float(alpha)); }
QColor white(double alpha) { return QColor::fromRgbF(1, 1, 1, float(alpha)); }
using look::css;

QWidget* divider(QWidget* parent, double alpha = 0.08) {
  auto* line = new QWidget(parent);
  line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  QPalette pal = line->palette();
  pal.setColor(QPalette::Window, white(alpha));
  line->setPalette(pal);
  return line;
}

ClipListEnvironment withDefaults(ClipListEnvironment env, QObject* context) {
  if (!env.modifiers) env.modifiers = [] { return QGuiApplication::queryKeyboardModifiers(); };
  if (!env.after)
    env.after = [context](int ms, std::function<void()> fn) { QTimer::singleShot(ms, context, std::move(fn)); };
  if (!env.thumbnail)
    env.thumbnail = [](const QUrl& file, std::function<void(PicturePtr)> done) {
      ClipThumbnails::shared().image(file, std::move(done));
    };
  if (!env.chooseImportFiles)
    env.chooseImportFiles = [](QWidget* parent) {
      QFileDialog panel(parent);
      panel.setFileMode(QFileDialog::ExistingFiles);
      panel.setLabelText(QFileDialog::Accept, QStringLiteral("Import"));
      return panel.exec() == QDialog::Accepted ? panel.selectedUrls() : QList<QUrl>{};
    };
  if (!env.chooseExportFolder)
    env.chooseExportFolder = [](QWidget* parent) -> std::optional<QString> {
      QFileDialog panel(parent);
      panel.setFileMode(QFileDialog::Directory);
      panel.setOption(QFileDialog::ShowDirsOnly);
      panel.setLabelText(QFileDialog::Accept, QStringLiteral("Export Here"));
      if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty()) return std::nullopt;
      return panel.selectedFiles().first();
    };
  if (!env.confirmDelete)
    env.confirmDelete = [](QWidget* parent, const ClipCells::DeleteConfirmation& c) {
      QMessageBox box(QMessageBox::Warning, c.title, c.title, QMessageBox::NoButton, parent);
      setPlainTexts(box, c.title, c.title, c.message);
      QPushButton* del = box.addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
      box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
      box.exec();
      return box.clickedButton() == del;
    };
  if (!env.now) env.now = [] { return QDateTime::currentDateTime(); };
  return env;
}

QPushButton* footerButton(const QString& title, QWidget* parent) {
  auto* b = new QPushButton(title, parent);
  b->setFlat(true);
  b->setCursor(Qt::PointingHandCursor);
  b->setMinimumHeight(26);
  return b;
}

void styleFooterButton(QPushButton* b, const QColor& text, const QColor& back, const QColor& border = Qt::transparent) {
  // Setting a style sheet polishes the widget again: only on a change.
  const QString sheet = QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %3; border-radius: 5px;"
                                  " font-size: 11px; font-weight: 500; padding: 6px; }")
                            .arg(css(text), css(back), css(border));
  if (b->styleSheet() != sheet) b->setStyleSheet(sheet);
}

void setSheet(QWidget* w, const QString& sheet) {
  if (w->styleSheet() != sheet) w->setStyleSheet(sheet);
}
}  // namespace

ClipListSidebar::ClipListSidebar(AppState& state, ClipListEnvironment env, QWidget* parent)
    : QWidget(parent), state_(state), env_(withDefaults(std::move(env), this)) {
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
  auto* clipsTitle = new QLabel(QStringLiteral("CLIPS"), header);
  clipsTitle->setStyleSheet(QStringLiteral("color: %1; font-size: 10px; font-weight: bold;").arg(css(white(0.4))));
  countLabel_ = new QLabel(header);
  headerRow->addWidget(clipsTitle);
  headerRow->addStretch(1);
  headerRow->addWidget(countLabel_);
  column->addWidget(header);
  column->addWidget(divider(this));

  liveRow_ = new ClipLiveRow([this] { return isLiveHighlighted(); },
                             [this] { return ClipCells::accent(state_.appearance().accentColorChoice()); }, this);
  liveRow_->onTap = [this] { handleLiveTap(); };
  column->addWidget(liveRow_);
  column->addWidget(divider(this));

  auto* area = new QWidget(this);
  auto* areaLayout = new QVBoxLayout(area);
  areaLayout->setContentsMargins(0, 0, 0, 0);
  emptyText_ = new QLabel(QStringLiteral("No clips yet"), area);
  emptyText_->setAlignment(Qt::AlignCenter);
  emptyText_->setStyleSheet(QStringLiteral("color: %1; font-size: 10px;").arg(css(white(0.3))));
  areaLayout->addWidget(emptyText_, 1);
  buildTable(area);
  areaLayout->addWidget(table_, 1);
  column->addWidget(area, 1);
  column->addWidget(divider(this));
  column->addWidget(buildFooter());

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
  connect(&state_.appearance(), &AppearanceState::showClipThumbnailsChanged, this, [this] {
    if (!state_.appearance().showClipThumbnails()) endHover();
  });
  refreshHeader();
  refreshArea();
  refreshFooter();
}

ClipListSidebar::~ClipListSidebar() {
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
  line->setFixedHeight(QWIDGETSIZE_MAX);
  line->setMinimumHeight(0);
  line->setFixedWidth(1);
  row->addWidget(line);
  row->addWidget(scrolling_, 1);
  pinned_->setFixedWidth(ClipCells::kPinnedWidth - 1);
  // One vertical position for both halves of every row.
  connect(scrolling_->verticalScrollBar(), &QScrollBar::valueChanged, pinned_->verticalScrollBar(),
          &QScrollBar::setValue);
  connect(pinned_->verticalScrollBar(), &QScrollBar::valueChanged, scrolling_->verticalScrollBar(),
          &QScrollBar::setValue);
  for (ClipTableView* view : {pinned_, scrolling_}) {
    view->viewport()->installEventFilter(this);
    connect(view, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
      if (index.isValid()) handleTap(model_->clipAt(index.row()));
    });
  }
}

QWidget* ClipListSidebar::buildFooter() {
  auto* footer = new QWidget(this);
  footer->setAutoFillBackground(true);
  QPalette pal = footer->palette();
  pal.setColor(QPalette::Window, grey(0.035));
  footer->setPalette(pal);
  auto* column = new QVBoxLayout(footer);
  column->setContentsMargins(10, 10, 10, 10);
  column->setSpacing(8);
  selectButton_ = footerButton(QStringLiteral("Select"), footer);
  importButton_ = footerButton(QStringLiteral("Import"), footer);
  exportButton_ = footerButton(QStringLiteral("Export"), footer);
  deleteButton_ = footerButton(QStringLiteral("Delete"), footer);
  statusLine_ = new QLabel(footer);
  statusLine_->setTextFormat(Qt::PlainText);
  column->addWidget(selectButton_);
  auto* pair = new QHBoxLayout();
  pair->setSpacing(8);
  pair->addWidget(importButton_, 1);
  pair->addWidget(exportButton_, 1);
  column->addLayout(pair);
  column->addWidget(deleteButton_);
  column->addWidget(statusLine_);
  connect(selectButton_, &QPushButton::clicked, this, [this] { state_.clipLibrary().toggleClipSelectMode(); });
  connect(importButton_, &QPushButton::clicked, this, &ClipListSidebar::importClips);
  connect(exportButton_, &QPushButton::clicked, this, &ClipListSidebar::openExportSheet);
  connect(deleteButton_, &QPushButton::clicked, this, &ClipListSidebar::confirmAndDelete);
  return footer;
}

// --- shown state ---

QString ClipListSidebar::headerCountText() const { return countLabel_->text(); }

bool ClipListSidebar::isLiveHighlighted() const {
  return state_.players().playerState(state_.inputs().activeInput()).mode == ViewSourceMode::live;
}

void ClipListSidebar::refreshHeader() {
  const auto& selected = state_.library().selectedClipIDs();
  const QColor accent = ClipCells::accent(state_.appearance().accentColorChoice());
  if (!selected.empty()) {
    countLabel_->setText(QString::number(selected.size()) + QStringLiteral(" selected"));
    setSheet(countLabel_, QStringLiteral("color: %1; font-size: 10px;").arg(css(accent)));
  } else {
    countLabel_->setText(QString::number(state_.library().clips().size()));
    setSheet(countLabel_, QStringLiteral("color: %1; font-size: 10px;").arg(css(white(0.3))));
  }
}

void ClipListSidebar::refreshArea() {
  const bool empty = state_.library().clips().isEmpty();
  emptyText_->setVisible(empty);
  table_->setVisible(!empty);
}

void ClipListSidebar::refreshFooter() {
  const qsizetype n = qsizetype(state_.library().selectedClipIDs().size());
  const QColor accent = ClipCells::accent(state_.appearance().accentColorChoice());
  const bool selectMode = state_.library().isClipSelectModeActive();
  if (selectMode)
    styleFooterButton(selectButton_, Qt::black, accent);
  else
    styleFooterButton(selectButton_, white(0.8), white(0.06));
  styleFooterButton(importButton_, white(0.8), white(0.06));
  exportButton_->setEnabled(n >= 1);
  styleFooterButton(exportButton_, white(n >= 1 ? 0.8 : 0.25), white(0.06));
  deleteButton_->setVisible(selectMode);
  deleteButton_->setEnabled(n >= 1);
  deleteButton_->setText(n == 0 ? QStringLiteral("Delete") : ClipLibrary::countText(QStringLiteral("Delete"), n));
  QColor red(255, 59, 48);
  QColor text = red, back = red, border = red;
  text.setAlphaF(n ? 1.0f : 0.4f);
  back.setAlphaF(n ? 0.12f : 0.05f);
  border.setAlphaF(n ? 0.4f : 0.15f);
  styleFooterButton(deleteButton_, text, back, border);
  const auto& status = state_.library().libraryStatusMessage();
  statusLine_->setVisible(status.has_value());
  if (status) {
    statusLine_->setText(QFontMetrics(statusLine_->font()).elidedText(*status, Qt::ElideMiddle, 480));
    statusLine_->setToolTip(plainToolTip(*status));
  }
  setSheet(statusLine_, QStringLiteral("color: %1; font-size: 10px;").arg(css(accent)));
}

// --- taps ---

void ClipListSidebar::handleTap(const Clip& clip) {
  if (!state_.library().isClipSelectModeActive()) {
    state_.library().setSelectedClipIDs({clip.id});
    lastClickedClipID_ = clip.id;
    state_.clipLibrary().loadClipIntoActiveView(clip);
    return;
  }
  const Qt::KeyboardModifiers mods = env_.modifiers();
  if (mods.testFlag(Qt::ShiftModifier) && lastClickedClipID_) {
    const QList<Clip> shown = state_.clipLibrary().displayedClips();
    qsizetype anchor = -1, tapped = -1;
    for (qsizetype i = 0; i < shown.size() && (anchor < 0 || tapped < 0); ++i) {
      if (anchor < 0 && shown[i].id == *lastClickedClipID_) anchor = i;
      if (tapped < 0 && shown[i].id == clip.id) tapped = i;
    }
    if (anchor >= 0 && tapped >= 0) {
      auto selection = state_.library().selectedClipIDs();
      for (qsizetype i = std::min(anchor, tapped); i <= std::max(anchor, tapped); ++i) selection.insert(shown[i].id);
      state_.library().setSelectedClipIDs(selection);
      return;  // the anchor stays
    }
  }
  // Ctrl stands where other desktops use Command.
  if (mods.testFlag(Qt::ControlModifier))
    state_.clipLibrary().toggleClipSelection(clip.id);
  else
    state_.library().setSelectedClipIDs({clip.id});
  lastClickedClipID_ = clip.id;
}

void ClipListSidebar::handleLiveTap() {
  state_.library().setSelectedClipIDs({});
  lastClickedClipID_.reset();
  state_.clipLibrary().loadClipIntoActiveView(std::nullopt);
}

// --- hover ---

void ClipListSidebar::later(int ms, std::function<void()> fn) {
  QPointer<ClipListSidebar> self(this);
  env_.after(ms, [self, fn = std::move(fn)] {
    if (self) fn();
  });
}

void ClipListSidebar::hoverActive(const Clip& clip, double y) {
  ++hoverGeneration_;
  hoverY_ = y;
  if (hoverClipID_ == clip.id) {
    refreshCard();  // follows the pointer's height
    return;
  }
  hoverClipID_ = clip.id;
  previewClipID_.reset();
  previewImage_.reset();
  ++hoverTask_;
  refreshCard();
  if (!state_.appearance().showClipThumbnails() || !clip.fileURL) return;
  startPreviewTask(clip);
}

void ClipListSidebar::startPreviewTask(const Clip& clip) {
  const std::uint64_t task = hoverTask_;
  const Uuid id = clip.id;
  const QUrl file = *clip.fileURL;
  auto current = [this, task, id] { return hoverTask_ == task && hoverClipID_ == id; };
  later(kHoverWaitMs, [this, current, file, id] {
    if (!current()) return;  // crossed in under half a second: nothing asked
    QPointer<ClipListSidebar> self(this);
    env_.thumbnail(file, [self, current, id](PicturePtr image) {
      if (!self || !current()) return;
      self->previewImage_ = std::move(image);
      self->previewClipID_ = id;
      self->refreshCard();
    });
  });
}

void ClipListSidebar::hoverEnded(const Clip& clip) {
  const std::int64_t generation = hoverGeneration_;
  const Uuid id = clip.id;
  later(kHoverEndMs, [this, generation, id] {
    if (hoverGeneration_ == generation && hoverClipID_ == id) endHover();
  });
}

void ClipListSidebar::endHover() {
  ++hoverTask_;
  hoverClipID_.reset();
  previewClipID_.reset();
  previewImage_.reset();
  refreshCard();
}

std::optional<QRectF> ClipListSidebar::cardRect() const {
  if (!state_.appearance().showClipThumbnails() || !previewClipID_) return std::nullopt;
  std::optional<QSizeF> size;
  if (previewImage_) size = QSizeF(previewImage_->width(), previewImage_->height());
  const double h = ClipCells::imageHeight(size) + 32;
  return QRectF(ClipCells::kCardX, ClipCells::cardTop(height(), hoverY_, h), ClipCells::kPreviewWidth, h);
}

void ClipListSidebar::refreshCard() {
  if (!card_) return;
  const std::optional<QRectF> place = cardRect();
  const Clip* clip = nullptr;
  if (place)
    for (const Clip& c : state_.library().clips())
      if (c.id == *previewClipID_) {
        clip = &c;
        break;
      }
  if (!clip) {
    card_->dismiss();
    return;
  }
  // The card floats left of the sidebar over the preview panels: it lives in
  // the window, not in the sidebar that would clip it.
  QWidget* host = window() != this ? window() : this;
  if (card_->parentWidget() != host) card_->setParent(host);
  const QPoint topLeft = mapTo(host, place->topLeft().toPoint()) - QPoint(16, 16);
  card_->move(topLeft);
  card_->present(*clip, previewImage_);
}

bool ClipListSidebar::eventFilter(QObject* watched, QEvent* event) {
  const int half = watched == pinned_->viewport() ? 0 : watched == scrolling_->viewport() ? 1 : -1;
  if (half < 0) return QWidget::eventFilter(watched, event);
  auto* viewport = static_cast<QWidget*>(watched);
  ClipTableView* view = half == 0 ? pinned_ : scrolling_;
  std::optional<Uuid>& under = underPointer_[half];
  auto leave = [&] {
    if (!under) return;
    for (const Clip& c : state_.library().clips())
      if (c.id == *under) {
        hoverEnded(c);
        break;
      }
    under.reset();
  };
  if (event->type() == QEvent::MouseMove) {
    const QPoint pos = static_cast<QMouseEvent*>(event)->position().toPoint();
    const QModelIndex index = view->indexAt(pos);
    if (!index.isValid()) {
      leave();
    } else {
      const Clip& clip = model_->clipAt(index.row());
      if (under && *under != clip.id) leave();
      under = clip.id;
      hoverActive(clip, viewport->mapTo(this, pos).y());
    }
  } else if (event->type() == QEvent::Leave) {
    leave();
  }
  return QWidget::eventFilter(watched, event);
}

void ClipListSidebar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  refreshCard();
}

void ClipListSidebar::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  refreshCard();
}

void ClipListSidebar::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  selfTestHoverIfRequested();
}

void ClipListSidebar::selfTestHoverIfRequested() {
  if (!qEnvironmentVariableIsSet("OXBRILL_SELFTEST_THUMB")) return;
  later(3000, [this] {
    const QList<Clip> shown = state_.clipLibrary().displayedClips();
    if (shown.size() < 3) return;
    const Clip clip = shown[2];
    hoverActive(clip, 183);
    later(2000, [this, clip] {
      const bool shownCard = previewClipID_ == clip.id;
      const QString image = previewImage_ ? QStringLiteral("%1x%2").arg(previewImage_->width()).arg(previewImage_->height())
                                          : QStringLiteral("none");
      printLine(QStringLiteral("[SELFTEST] hover %1: preview shown=%2 image=%3")
                    .arg(QString::fromStdString(clip.name), shownCard ? "true" : "false", image)
                    .toStdString());
    });
  });
}

// --- footer actions ---

void ClipListSidebar::importClips() {
  const QList<QUrl> files = env_.chooseImportFiles(this);
  if (files.isEmpty()) return;
  state_.clipLibrary().importClips(files);
}

void ClipListSidebar::openExportSheet() {
  if (state_.library().selectedClipIDs().empty() || exportSheet_) return;
  exportSheet_ = new ClipExportSheet(qsizetype(state_.library().selectedClipIDs().size()), exportOptions_, this);
  exportSheet_->setAttribute(Qt::WA_DeleteOnClose);
  connect(exportSheet_, &QDialog::accepted, this, &ClipListSidebar::exportChosen);
  connect(exportSheet_, &QDialog::finished, this, [this] {
    if (exportSheet_) exportSheet_->deleteLater();
    exportSheet_ = nullptr;
  });
  exportSheet_->open();
}

void ClipListSidebar::exportChosen() {
  // The sheet is already closed; the folder panel comes next.
  QPointer<ClipListSidebar> self(this);
  const std::optional<QString> folder = env_.chooseExportFolder(this);
  if (!self || !folder || folder->isEmpty()) return;
  state_.clipLibrary().exportSelectedClips(*folder, exportOptions_);
}

void ClipListSidebar::confirmAndDelete() {
  if (state_.library().selectedClipIDs().empty()) return;
  const auto confirmation = ClipCells::deleteConfirmation(state_.library().clips(), state_.library().selectedClipIDs(),
                                                          state_.projectFolderPath());
  if (env_.confirmDelete(this, confirmation)) state_.clipLibrary().deleteSelectedClips();
}

}  // namespace ox
