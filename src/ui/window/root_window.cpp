#include "ui/window/root_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QPointer>
#include <QScopedValueRollback>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

#include "app/app_state.h"
#include "app/appearance_state.h"
#include "app/inputs_state.h"
#include "app/project_files.h"
#include "app/notices_state.h"
#include "app/project_operations.h"
#include "app/recording_control.h"
#include "app/tool_switching.h"
#include "app/tools_state.h"
#include "base/print.h"
#include "tools/look.h"
#include "ui/edit/edit_room_view.h"
#include "ui/settings/project_settings_view.h"
#include "ui/settings/question_box.h"
#include "ui/tools/tool_submenu_bar_view.h"
#include "ui/window/header_controls_bar.h"
#include "ui/window/header_tab_bar.h"
#include "ui/window/notice_banners.h"

namespace ox {

namespace {
const QString kRunningTests = QStringLiteral("Running tests");

void fillWith(QWidget* w, const QColor& colour) {
  w->setAutoFillBackground(true);
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, colour);
  w->setPalette(pal);
}

QWidget* rootDivider(QWidget* parent) {
  auto* line = new QWidget(parent);
  line->setFixedHeight(1);
  fillWith(line, look::white(0.08));
  return line;
}

}  // namespace

bool askQuitAnyway(QWidget* parent, const QString& detail) {
  Question q;
  q.windowTitle = QStringLiteral("Oxbrill");
  q.text = QStringLiteral("Quit anyway?");
  q.detail = detail;
  q.actions = {QStringLiteral("Quit Anyway")};
  // The changes since the last save go with the quit: Return and Space cancel.
  q.destructive = 0;
  q.warning = true;
  return ask(parent, q) == 0;
}

RootWindow::RootWindow(AppState& state, WindowEnvironment env, QWidget* parent)
    : QWidget(parent), state_(state), env_(std::move(env)), monitors_(this) {
  setWindowTitle(QStringLiteral("Oxbrill"));
  setMinimumSize(980, 680);
  resize(1100, 720);
  fillWith(this, look::grey(0.03));
  placeholder_ = env_.testHostPlaceholder.value_or(AppState::isUnderTest());
  if (!env_.quitAnyway) env_.quitAnyway = askQuitAnyway;
  // The room's quit key ends the run only once the project is saved, or the
  // operator said to quit anyway.
  std::function<void()> quit = env_.room.quit ? env_.room.quit : [] { QApplication::quit(); };
  env_.room.quit = [this, quit] { requestQuit(true, quit); };
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  if (placeholder_) {
    auto* label = new QLabel(kRunningTests, this);
    label->setAlignment(Qt::AlignCenter);
    column->addWidget(label);
    return;
  }

  header_ = new QWidget(this);
  auto* headerColumn = new QVBoxLayout(header_);
  headerColumn->setContentsMargins(0, 0, 0, 0);
  headerColumn->setSpacing(0);
  tabBar_ = new HeaderTabBarView(state_, monitors_, header_);
  headerColumn->addWidget(tabBar_);
  headerColumn->addWidget(rootDivider(header_));
  controlsBar_ = new HeaderControlsBarView(state_, header_);
  headerColumn->addWidget(controlsBar_);
  toolEdge_ = rootDivider(header_);
  headerColumn->addWidget(toolEdge_);
  headerColumn->addWidget(rootDivider(header_));
  column->addWidget(header_);

  rooms_ = new QStackedWidget(this);
  // Every room is made once, here, and kept: making the Project room (its
  // pages, style sheets and texts) takes the main thread far longer than
  // showing it, and each showing refreshes what it shows.
  projectRoom_ = env_.makeProjectRoom ? env_.makeProjectRoom(state_, rooms_) : new ProjectSettingsView(state_, rooms_);
  liveShoot_ = new LiveShootView(state_, monitors_, env_.room, rooms_);
  editRoom_ = env_.makeEditRoom ? env_.makeEditRoom(state_, rooms_) : new EditRoomView(state_, rooms_);
  rooms_->addWidget(projectRoom_);
  rooms_->addWidget(liveShoot_);
  rooms_->addWidget(editRoom_);
  column->addWidget(rooms_, 1);
  // What holds the keys when the operator put them nowhere: the room shown.
  monitors_.setHome([this] { return roomView(); });

  banners_ = new NoticeBanners(state_, this);
  // The banners follow the room's top edge, wherever the header's bars put it.
  rooms_->installEventFilter(this);
  // The application's quit closes the window: no question then.
  QCoreApplication::instance()->installEventFilter(this);

  connect(&state_.appearance(), &AppearanceState::selectedRoomChanged, this, &RootWindow::roomChanged);
  connect(&state_.inputs(), &InputsState::isPreviewZoomedChanged, this, &RootWindow::updateHeader);
  connect(&state_.tools(), &ToolsState::expandedToolChanged, this, &RootWindow::updateToolBar);
  connect(&state_.appearance(), &AppearanceState::showStatusPanelChanged, this, &RootWindow::placeBanners);
  connect(&state_.appearance(), &AppearanceState::projectSettingsTabChanged, this, &RootWindow::placeBanners);
  connect(&state_.notices(), &NoticesState::noticeChanged, this, &RootWindow::placeBanners);
  onConditionsChanged(state_, this, [this] { placeBanners(); });

  rooms_->setCurrentWidget(roomView());
  updateHeader();
  updateToolBar();
}

RootWindow::~RootWindow() {
  // The views remove their key monitors as they go: they go first.
  hide();
  // A view may take a floating child of the window with it.
  std::vector<QPointer<QWidget>> children;
  for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) children.emplace_back(child);
  for (auto& child : children) delete child.data();
}

QWidget* RootWindow::roomView() const {
  if (placeholder_) return nullptr;
  switch (state_.appearance().selectedRoom()) {
    case AppRoom::project: return projectRoom_;
    case AppRoom::liveShoot: return liveShoot_;
    case AppRoom::edit: return editRoom_;
  }
  return liveShoot_;
}

bool RootWindow::showsBanners() const {
  if (placeholder_) return false;
  const AppRoom room = state_.appearance().selectedRoom();
  // The Project room tells the standing conditions with the panel off too
  // (the notice only with it on): their ways out are there.
  if (room == AppRoom::project) return true;
  return state_.appearance().showStatusPanel() && (room != AppRoom::liveShoot || state_.inputs().isPreviewZoomed());
}

void RootWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (placeholder_ || event->spontaneous()) return;
  if (!escapeMonitor_)
    escapeMonitor_ = monitors_.install([this](const KeyChord& key) { return escapeKey(key); },
                                       KeyMonitors::Reach::notTyping);
  // Ctrl+digit opens a tool even while a text field is being edited.
  if (!toolMonitor_)
    toolMonitor_ = monitors_.install([this](const KeyChord& key) { return toolKey(key); },
                                     KeyMonitors::Reach::evenTyping);
  placeBanners();
}

bool RootWindow::escapeKey(const KeyChord& key) {
  if (key.key != Qt::Key_Escape || !key.noFlags()) return false;
  return state_.toolSwitching().closeTopPanel();
}

bool RootWindow::toolKey(const KeyChord& key) {
  if (!key.exactly(false, true, false)) return false;
  const std::optional<int> digit = key.rowDigit();
  if (!digit) return false;
  const std::optional<MonitorTool> tool = monitorToolForDigit(*digit);
  if (!tool) return false;
  state_.toolSwitching().openToolFromShortcut(*tool);
  return true;
}

void RootWindow::roomChanged() {
  rooms_->setCurrentWidget(roomView());
  updateHeader();
  state_.saveProject();
}

void RootWindow::updateHeader() {
  const bool zoomedLiveShoot = state_.appearance().selectedRoom() == AppRoom::liveShoot && state_.inputs().isPreviewZoomed();
  header_->setVisible(!zoomedLiveShoot);
  placeBanners();
}

void RootWindow::updateToolBar() {
  const std::optional<MonitorTool> tool = state_.tools().expandedTool();
  if (tool != toolBarTool_) {
    delete toolBar_;
    toolBar_ = nullptr;
    toolBarTool_ = tool;
    if (tool) {
      toolBar_ = env_.makeToolBar ? env_.makeToolBar(state_, *tool, header_) : new ToolSubmenuBarView(state_, header_);
      auto* column = static_cast<QVBoxLayout*>(header_->layout());
      column->insertWidget(column->indexOf(toolEdge_) + 1, toolBar_);
      toolBar_->show();
    }
  }
  toolEdge_->setVisible(toolBar_ != nullptr);
  placeBanners();
}

bool RootWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit) applicationQuitting_ = true;
  if (watched == rooms_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) placeBanners();
  return QWidget::eventFilter(watched, event);
}

void RootWindow::placeBanners() {
  if (!banners_ || placingBanners_) return;
  const QScopedValueRollback<bool> placing(placingBanners_, true);
  header_->layout()->activate();
  layout()->activate();
  const auto show = [this](const QRect& place) {
    banners_->setGeometry(place);
    banners_->show();
    banners_->raise();
    banners_->update();
  };
  // In the Project room they stand at the foot of the page, where their
  // coming and going moves neither the sidebar nor a field.
  auto* settings = state_.appearance().selectedRoom() == AppRoom::project
                       ? qobject_cast<ProjectSettingsView*>(projectRoom_)
                       : nullptr;
  banners_->setStandsOnFoot(settings != nullptr);
  if (settings) {
    const int width = std::min<int>(int(NoticeBanners::kMaxWidth), settings->noticeWidth()) + 2 * NoticeBanners::kShadowMargin;
    const int height = showsBanners() ? int(std::ceil(banners_->stackHeight(width))) : 0;
    const QRect place = settings->placeNotices(width, height);
    if (height <= 0) return banners_->hide();
    return show(QRect(settings->mapTo(this, place.topLeft()), place.size()));
  }
  const double width = std::min<double>(NoticeBanners::kMaxWidth + 28, rooms_->width() - 32 + 28);
  const double height = showsBanners() ? banners_->stackHeight(width) : 0;
  if (height <= 0) return banners_->hide();
  // The first banner's box sits 10 below the room's top; its shadow margin lies around it.
  const QRect room = rooms_->geometry();
  show(QRect(int(room.left() + (rooms_->width() - width) / 2), room.top() + 10 - NoticeBanners::kShadowMargin,
             int(width), int(height)));
}

void RootWindow::requestQuit(bool saved, std::function<void()> quit) {
  if (quitAsked_) return;
  quitAsked_ = true;
  // Asked after the operation under way, never inside it: a switch ends
  // (done or refused) before the quit is answered, and the project the run
  // ends with is the one then open, the one the last session names.
  const bool afterAnOperation = state_.projects().operationInProgress().has_value();
  if (afterAnOperation) printLine("[APP] quit asked during " + state_.projects().operationInProgress()->toStdString() +
                                  "; answered once it is done");
  QPointer<RootWindow> self(this);
  state_.projects().afterOperation([self, saved, afterAnOperation, quit = std::move(quit)] {
    if (!self) return;
    // The operation may have left the project saved just before: it is saved anew.
    self->state_.recording().quitProblem(!saved || afterAnOperation, [self, quit](const std::optional<QString>& problem) {
      if (!self) return;
      self->quitAsked_ = false;
      if (problem) {
        printLine("[APP] quit asked while the project can't be saved: " + problem->toStdString());
        if (!self->env_.quitAnyway(self, *problem)) return;
      }
      quit();
    });
  });
}

void RootWindow::closeEvent(QCloseEvent* event) {
  // Closing the window (its close button) is the operator's quit; a quit of
  // the application (the quit key, asked before; a signal; a scenario's
  // end) closes it unasked.
  const bool applicationQuit = std::exchange(applicationQuitting_, false);
  if (placeholder_ || applicationQuit || std::exchange(closeNow_, false)) {
    QWidget::closeEvent(event);
    return;
  }
  // The window closes once the quit is answered; it may be answered at once.
  event->ignore();
  QPointer<RootWindow> self(this);
  inCloseEvent_ = true;
  requestQuit(false, [self] {
    if (!self) return;
    self->closeNow_ = true;
    if (!self->inCloseEvent_) self->close();
  });
  inCloseEvent_ = false;
  if (std::exchange(closeNow_, false)) {
    event->accept();
    QWidget::closeEvent(event);
  }
}

void RootWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeBanners();
}

}  // namespace ox
