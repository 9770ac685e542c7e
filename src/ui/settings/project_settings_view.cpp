#include "ui/settings/project_settings_view.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>

#include "app/app_state.h"
#include "app/project_files.h"
#include "app/appearance_state.h"
#include "app/notices_state.h"
#include "app/project_settings_tab.h"
#include "app/project_state.h"
#include "capture/aja/aja_device_manager.h"
#include "capture/system/capture_device_manager.h"
#include "output/stream/network_stream_service.h"
#include "tools/look.h"
#include "ui/settings/appearance_pages.h"
#include "ui/settings/audio_page.h"
#include "ui/settings/camera_page.h"
#include "ui/settings/output_format_page.h"
#include "ui/settings/projects_page.h"
#include "ui/settings/save_check.h"
#include "ui/settings/settings_widgets.h"
#include "ui/settings/stream_page.h"

namespace ox {

using namespace settings;

namespace {

// The page's margins, and its column's widest.
constexpr int kPageMargin = 28;
constexpr int kColumnWidth = 640;

const char* iconOf(ProjectSettingsTab tab) {
  switch (tab) {
    case ProjectSettingsTab::projects: return "square.stack";
    case ProjectSettingsTab::camera: return "camera";
    case ProjectSettingsTab::audio: return "waveform";
    case ProjectSettingsTab::output: return "film";
    case ProjectSettingsTab::appearance: return "paintpalette";
    case ProjectSettingsTab::automation: return "bolt";
    case ProjectSettingsTab::stream: return "antenna.radiowaves.left.and.right";
  }
  return "";
}

QString titleOf(ProjectSettingsTab tab) {
  const auto raw = rawValue(tab);
  return QString::fromUtf8(raw.data(), qsizetype(raw.size()));
}

// The Save button: symbol and text in white on the accent.
class SaveButton : public QAbstractButton {
 public:
  SaveButton(AppState& state, QWidget* parent) : QAbstractButton(parent), state_(state) {
    setText(QStringLiteral("Save"));
    setCursor(Qt::PointingHandCursor);
    setFont(look::textFont(12, QFont::DemiBold));
  }
  QSize sizeHint() const override {
    return QSize(16 + 14 + 6 + QFontMetrics(font()).horizontalAdvance(text()) + 16, 8 + 16 + 8);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(look::withOpacity(look::accent(state_.appearance().accentColorChoice()), isDown() ? 0.65 : 0.85));
    p.drawRoundedRect(QRectF(rect()), 6, 6);
    look::paintSymbol(p, "checkmark.circle.fill", QPointF(16 + 7, height() / 2.0), 12, Qt::white);
    p.setPen(Qt::white);
    p.setFont(font());
    p.drawText(QRectF(16 + 14 + 6, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft, text());
  }

 private:
  AppState& state_;
};

// The locale's short time style with seconds, without a time zone.
QString timeWithSeconds() {
  QString format = QLocale().timeFormat(QLocale::ShortFormat);
  if (!format.contains('s')) {
    const qsizetype minutes = format.indexOf(QStringLiteral("mm"));
    if (minutes >= 0) format.insert(minutes + 2, QStringLiteral(":ss"));
  }
  return format;
}

// A page in its section frame, for the pages whose frame adds the heading.
QWidget* framed(const QString& heading, QWidget* page, QWidget* parent) {
  if (heading.isEmpty()) return page;
  auto* section = new Section(heading, parent);
  page->setParent(section);
  section->content()->addWidget(page);
  return section;
}

}  // namespace

SidebarButton::SidebarButton(AppState& state, ProjectSettingsTab tab, QWidget* parent)
    : QAbstractButton(parent), state_(state), tab_(tab) {
  setText(titleOf(tab));
  setFont(look::textFont(12.5, QFont::Medium));
  setCursor(Qt::PointingHandCursor);
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (!isShown()) state_.appearance().setProjectSettingsTab(tab_);
  });
  connect(&state_.appearance(), &AppearanceState::projectSettingsTabChanged, this, qOverload<>(&QWidget::update));
  connect(&state_.appearance(), &AppearanceState::accentColorChoiceChanged, this, qOverload<>(&QWidget::update));
}

bool SidebarButton::isShown() const { return state_.appearance().projectSettingsTab() == tab_; }

QSize SidebarButton::sizeHint() const { return QSize(170, 8 + QFontMetrics(font()).height() + 8); }

void SidebarButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool shown = isShown();
  if (shown) {
    p.setPen(Qt::NoPen);
    p.setBrush(look::withOpacity(look::accent(state_.appearance().accentColorChoice()), 0.22));
    p.drawRoundedRect(QRectF(rect()), 6, 6);
  }
  const QColor ink = shown ? QColor(Qt::white) : look::white(0.5);
  look::paintSymbol(p, iconOf(tab_), QPointF(10 + 8, height() / 2.0), 12, ink);
  p.setPen(ink);
  p.setFont(font());
  p.drawText(QRectF(10 + 16 + 8, 0, width() - 34, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

ProjectSettingsView::ProjectSettingsView(AppState& state, QWidget* parent)
    : ProjectSettingsView(state, SettingsEnvironment{}, parent) {}

ProjectSettingsView::ProjectSettingsView(AppState& state, SettingsEnvironment env, QWidget* parent)
    : QWidget(parent),
      state_(state),
      env_(env.withDefaults()),
      captureManager_(std::make_unique<CaptureDeviceManager>(env.videoDeviceRoot)),
      ajaManager_(std::make_unique<AJADeviceManager>()) {
  if (!env_.hostName) env_.hostName = [&state] { return state.networkStream().advertisedName(); };
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, look::grey(0.03));
  setPalette(pal);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* row = new QHBoxLayout;
  row->setSpacing(0);

  auto* sidebar = new QWidget(this);
  sidebar->setFixedWidth(190);
  sidebar->setAutoFillBackground(true);
  QPalette side = sidebar->palette();
  side.setColor(QPalette::Window, look::grey(0.045));
  sidebar->setPalette(side);
  auto* tabs = new QVBoxLayout(sidebar);
  tabs->setContentsMargins(10, 10, 10, 10);
  tabs->setSpacing(2);
  for (ProjectSettingsTab tab : allCases<ProjectSettingsTab>()) {
    auto* b = new SidebarButton(state_, tab, sidebar);
    sidebar_[tab] = b;
    tabs->addWidget(b);
  }
  tabs->addStretch(1);
  row->addWidget(sidebar);
  auto* divider = new QWidget(this);
  divider->setFixedWidth(1);
  divider->setStyleSheet(QStringLiteral("background: %1;").arg(css(look::white(0.08))));
  row->addWidget(divider);

  scroll_ = new QScrollArea(this);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* area = new QWidget;
  area->setAutoFillBackground(true);
  area->setPalette(pal);
  auto* areaLayout = new QVBoxLayout(area);
  areaLayout->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
  auto* column = new QWidget(area);
  column->setMaximumWidth(kColumnWidth);
  auto* columnLayout = new QVBoxLayout(column);
  columnLayout->setContentsMargins(0, 0, 0, 0);
  columnLayout->setSpacing(28);

  projects_ = new ProjectsPage(state_, env_, column);
  camera_ = new CameraPage(state_, *captureManager_, *ajaManager_, column);
  audio_ = new AudioPage(state_, env_.audioDevices, column);
  output_ = new OutputFormatPage(state_, column);
  appearance_ = new AppearancePage(state_, column);
  automation_ = new AutomationPage(state_, column);
  stream_ = new StreamPage(state_, state_.networkStream(), env_.hostName, column);
  pages_[ProjectSettingsTab::projects] = projects_;
  pages_[ProjectSettingsTab::camera] = camera_;
  pages_[ProjectSettingsTab::audio] = framed(QStringLiteral("Audio"), audio_, column);
  pages_[ProjectSettingsTab::output] = framed(QStringLiteral("Output Format"), output_, column);
  pages_[ProjectSettingsTab::appearance] = appearance_;
  pages_[ProjectSettingsTab::automation] = framed(QStringLiteral("Auto-REC"), automation_, column);
  pages_[ProjectSettingsTab::stream] = framed(QStringLiteral("Network Stream"), stream_, column);
  for (auto& [tab, page] : pages_) {
    page->hide();
    columnLayout->addWidget(page);
  }
  columnLayout->addStretch(1);
  // At most 640 wide, at the top left; no alignment flags, so wrapped texts
  // get their height for the column's real width.
  auto* columnRow = new QHBoxLayout;
  columnRow->setContentsMargins(0, 0, 0, 0);
  columnRow->addWidget(column, kColumnWidth);
  columnRow->addStretch(1);
  areaLayout->addLayout(columnRow);
  areaLayout->addStretch(1);
  noticeRoom_ = new QWidget(area);
  noticeRoom_->setFixedHeight(0);
  areaLayout->addWidget(noticeRoom_);
  scroll_->setWidget(area);
  // A block of a page that grows (the list's rows, a status line) is laid
  // out with everything around it at once, not a level a turn.
  for (QWidget* w : column->findChildren<QWidget*>())
    if (w->layout()) w->installEventFilter(this);
  row->addWidget(scroll_, 1);
  outer->addLayout(row, 1);

  auto* bottomDivider = new QWidget(this);
  bottomDivider->setFixedHeight(1);
  bottomDivider->setStyleSheet(QStringLiteral("background: %1;").arg(css(look::white(0.08))));
  outer->addWidget(bottomDivider);
  auto* bar = new QWidget(this);
  bar->setAutoFillBackground(true);
  bar->setPalette(side);
  auto* barLayout = new QHBoxLayout(bar);
  barLayout->setContentsMargins(16, 10, 16, 10);
  barLayout->setSpacing(12);
  savedAt_ = makeLabel(QString(), look::textFont(11), look::white(0.4), bar);
  savedAt_->hide();
  barLayout->addWidget(savedAt_);
  barLayout->addStretch(1);
  save_ = new SaveButton(state_, bar);
  barLayout->addWidget(save_);
  outer->addWidget(bar);

  connect(save_, &QAbstractButton::clicked, this, &ProjectSettingsView::saveNow);
  connect(&state_.appearance(), &AppearanceState::projectSettingsTabChanged, this, &ProjectSettingsView::showTab);
  connect(&state_.appearance(), &AppearanceState::accentColorChoiceChanged, save_, qOverload<>(&QWidget::update));
  // While the room is shown; the next opening reads both anew.
  connect(&state_.project(), &ProjectState::projectNameChanged, this, [this] {
    if (!isVisible()) return;
    projects_->setProjectNameDraft(state_.project().projectName());
    state_.createProjectFolderStructure();
    state_.saveProject();
    projects_->reloadProjects();
  });
  connect(&state_.project(), &ProjectState::recordingDestinationPathChanged, this, [this] {
    if (!isVisible()) return;
    projects_->setDestinationDraft(state_.project().recordingDestinationPath());
    state_.createProjectFolderStructure();
    state_.saveProject();
  });
  showTab();
}

ProjectSettingsView::~ProjectSettingsView() = default;

bool ProjectSettingsView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::LayoutRequest) settle(static_cast<QWidget*>(watched));
  return QWidget::eventFilter(watched, event);
}

void ProjectSettingsView::settle(QWidget* changed) {
  // Qt lays a change out a level a turn, each level in the room it had
  // before: for a few turns the fields above a block that grew were
  // squeezed and moved under the pointer. Each level is laid out now, then
  // the area is given its new height, which lays them out again in full.
  for (QWidget* w = changed; w && w != scroll_->viewport(); w = w->parentWidget())
    if (QLayout* l = w->layout()) l->activate();
  QEvent request(QEvent::LayoutRequest);
  QCoreApplication::sendEvent(scroll_, &request);
}

QWidget* ProjectSettingsView::pageFor(ProjectSettingsTab tab) const { return pages_.at(tab); }

QWidget* ProjectSettingsView::currentPage() const { return pageFor(state_.appearance().projectSettingsTab()); }

void ProjectSettingsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!event->spontaneous()) opened();  // not the window coming back
}

void ProjectSettingsView::opened() {
  // A new view: no field holds the keyboard focus, so the window's keys
  // (Shift+digit for the rooms) reach it, and no field keeps what an earlier
  // visit selected or could undo. The room itself takes the focus: the
  // window hands it, on a room change, to the field that had it last.
  if (QWidget* kept = focusWidget(); kept && kept != this) kept->clearFocus();
  setFocus(Qt::OtherFocusReason);
  ++openings_;
  checkingSave_ = false;
  lastSavedAt_.reset();
  savedAt_->hide();
  captureManager_->requestAccessIfNeeded();
  ajaManager_->refresh();
  projects_->fill();
  for (QLineEdit* field : findChildren<QLineEdit*>()) field->setText(field->text());
  // The window places what stands now once the room is shown.
  noticeHeight_ = 0;
  noticeRoom_->setFixedHeight(0);
  scroll_->verticalScrollBar()->setValue(0);
}

void ProjectSettingsView::showTab() {
  QWidget* shown = currentPage();
  for (auto& [tab, page] : pages_)
    if (page != shown) page->hide();
  shown->show();
  // Room a notice gone left below the last page's end goes with it.
  noticeRoom_->setFixedHeight(noticeHeight_);
  settle(shown);
}

int ProjectSettingsView::noticeWidth() const {
  return std::clamp(scroll_->viewport()->width() - 2 * kPageMargin, 0, kColumnWidth);
}

QRect ProjectSettingsView::placeNotices(int width, int height) {
  noticeHeight_ = height;
  // Room once given stays until the next opening or page: a page scrolled
  // to its end would slide down into the room a notice leaves.
  if (height > noticeRoom_->height()) {
    noticeRoom_->setFixedHeight(height);
    settle(noticeRoom_);
  }
  const QWidget* page = scroll_->viewport();
  const QPoint origin = page->mapTo(this, QPoint(0, 0));
  return QRect(origin.x() + kPageMargin + (noticeWidth() - width) / 2, origin.y() + page->height() - height, width,
               height);
}

void ProjectSettingsView::saveNow() {
  state_.createProjectFolderStructure();
  state_.saveProject();
  checkingSave_ = true;
  whenProjectSaved(state_, this, [this, opening = openings_](const std::optional<QString>& problem) {
    if (problem) postSaveProblem(state_, *problem);
    if (opening != openings_) return;
    checkingSave_ = false;
    if (problem) return;
    lastSavedAt_ = QDateTime::currentDateTime();
    savedAt_->setText(QStringLiteral("Saved at ") + QLocale().toString(lastSavedAt_->time(), timeWithSeconds()));
    savedAt_->show();
    if (state_.appearance().selectedRoom() != AppRoom::liveShoot)
      state_.appearance().setSelectedRoom(AppRoom::liveShoot);
  });
}

}  // namespace ox
