#include "ui/settings/projects_page.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLocale>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "app/app_state.h"
#include "app/appearance_state.h"
#include "app/library_state.h"
#include "app/notices_state.h"
#include "app/project_operations.h"
#include "app/project_state.h"
#include "app/system_monitor.h"
#include "app/take_state.h"
#include "base/quoted_text.h"
#include "library/project_folders.h"
#include "library/project_store.h"
#include "tools/look.h"
#include "tools/look_style.h"
#include "ui/settings/save_check.h"
#include "ui/settings/settings_widgets.h"

namespace ox {

QString projectRowDateFormat(const QLocale& locale) {
  // The locale's long date without the weekday and with the month's short name.
  QString format = locale.dateFormat(QLocale::LongFormat);
  format.remove(QRegularExpression(QStringLiteral("d{4}[^dMy]*")));
  format.replace(QRegularExpression(QStringLiteral("M{4}")), QStringLiteral("MMM"));
  return format.trimmed();
}

QString projectRowDateText(const QDateTime& local, const QLocale& locale, const QString& dateFormat) {
  return locale.toString(local.date(), dateFormat) + QStringLiteral(", ") +
         locale.toString(local.time(), QLocale::ShortFormat);
}

QString projectRowDateText(const QDateTime& local, const QLocale& locale) {
  return projectRowDateText(local, locale, projectRowDateFormat(locale));
}

using namespace settings;

namespace {

const QString kShowInFileManager = QStringLiteral("Show in File Manager");
const QString kDeleteCurrentTip = QStringLiteral("Open another project before deleting this one.");
const QString kNoProjects = QStringLiteral("No saved projects found yet.");
const QString kLookingForProjects = QStringLiteral("Looking for projects…");

QString qstr(const std::string& s) { return QString::fromStdString(s); }
QString clipsText(std::int64_t n) { return QString::number(n) + QStringLiteral(" clips"); }

// White space and line breaks removed from both ends.
QString trimmedAll(const QString& s) { return s.trimmed(); }

// Spaces and tabs removed from both ends; line breaks stay.
QString trimmedSpaces(const QString& s) {
  qsizetype from = 0, to = s.size();
  while (from < to && (s[from] == ' ' || s[from] == '\t')) ++from;
  while (to > from && (s[to - 1] == ' ' || s[to - 1] == '\t')) --to;
  return s.mid(from, to - from);
}

QString expandTilde(const QString& path) {
  return QString::fromStdString(ProjectStore::expandTilde(path.toStdString()));
}

QString standardized(const QString& path) { return ProjectFolders::standardized(path); }

QString folderOf(const ProjectSummary& s) { return s.folderURL.toLocalFile(); }

QString rowDateText(const Date& modified, const ProjectRowLook& look) {
  return projectRowDateText(modified.toQDateTime().toLocalTime(), QLocale(), look.dateFormat);
}

}  // namespace

// The list's rows one under another, each as tall as the first, placed by
// hand: a row added, moved or taken away moves the others and lays none of
// them out again, where a layout of thousands of rows held the window.
// They stand in blocks of a slice's rows each: Qt walks a widget's
// siblings for each one shown, moved or drawn, which with thousands of
// rows side by side held the window for a second at each showing of the
// room. A row not (or no longer) in the list is parked above its block's
// top, where nothing of it is drawn: made ready there, it shows by a move,
// and taken away, it goes by a move too. Only the blocks in or near the
// view are shown: showing the room shows each of its widgets, which for
// thousands of rows held the window for a quarter of a second; a block
// shows as it is scrolled near.
class ProjectRowStack : public QWidget {
 public:
  static constexpr std::size_t kBlockRows = 100;
  explicit ProjectRowStack(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize) showInView();
    return QWidget::eventFilter(watched, event);
  }
  // `rows` from the top, with room below them for `more` still to come.
  void showRows(const std::vector<ProjectRow*>& rows, std::size_t more) {
    rows_ = rows;
    const int height = int(std::min<std::size_t>((rows_.size() + more) * std::size_t(rowHeight_), QWIDGETSIZE_MAX));
    if (minimumHeight() != height || maximumHeight() != height) setFixedHeight(height);
    place();
  }
  // The block a row made for place `at` is made in.
  QWidget* blockFor(std::size_t at) { return block(at / kBlockRows); }
  // `row` made, or taken away, where it stands.
  void park(ProjectRow* row) {
    if (rowHeight_ == 0) rowHeight_ = row->sizeHint().height();
    row->setGeometry(0, -2 * rowHeight_, width(), rowHeight_);
    if (row->isHidden()) row->show();
  }
  QSize sizeHint() const override { return {0, minimumHeight()}; }

 protected:
  void resizeEvent(QResizeEvent*) override { place(); }
  void moveEvent(QMoveEvent*) override { showInView(); }
  void showEvent(QShowEvent*) override { showInView(); }

 private:
  QWidget* block(std::size_t n) {
    while (blocks_.size() <= n) {
      auto* b = new QWidget(this);
      b->setGeometry(0, int(blocks_.size() * kBlockRows) * rowHeight_, width(), int(kBlockRows) * rowHeight_);
      b->setVisible(inView(b->geometry()));
      blocks_.push_back(b);
    }
    return blocks_[n];
  }
  // The scrolled area the list stands in, once it stands in one; it tells
  // where the view is.
  QScrollArea* area() {
    if (!area_) {
      for (QWidget* w = parentWidget(); w && !area_; w = w->parentWidget()) area_ = qobject_cast<QScrollArea*>(w);
      if (area_) {
        connect(area_->verticalScrollBar(), &QScrollBar::valueChanged, this, &ProjectRowStack::showInView);
        area_->viewport()->installEventFilter(this);
      }
    }
    return area_;
  }
  // Whether `r` (in the stack) lies in the view or within a view's height of it.
  bool inView(const QRect& r) {
    QScrollArea* a = area();
    if (!a) return true;
    const QWidget* view = a->viewport();
    const QRect seen(mapFrom(view, QPoint(0, 0)), view->size());
    return r.intersects(seen.adjusted(0, -view->height(), 0, view->height()));
  }
  void showInView() {
    for (QWidget* b : blocks_) {
      const bool shown = inView(b->geometry());
      if (b->isHidden() == shown) b->setVisible(shown);
    }
  }
  static void moveTo(ProjectRow* row, QWidget* block) {
    if (row->parentWidget() == block) return;
    row->setParent(block);
    row->show();
  }
  void place() {
    for (std::size_t n = 0; n < blocks_.size(); ++n) {
      const QRect r(0, int(n * kBlockRows) * rowHeight_, width(), int(kBlockRows) * rowHeight_);
      if (blocks_[n]->geometry() != r) blocks_[n]->setGeometry(r);
    }
    showInView();
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      moveTo(rows_[i], block(i / kBlockRows));
      const QRect r(0, int(i % kBlockRows) * rowHeight_, width(), rowHeight_);
      if (rows_[i]->geometry() != r) rows_[i]->setGeometry(r);
    }
  }

  std::vector<ProjectRow*> rows_;
  std::vector<QWidget*> blocks_;
  int rowHeight_ = 0;
  QPointer<QScrollArea> area_;
};

ProjectsPage::ProjectsPage(AppState& state, const SettingsEnvironment& env, QWidget* parent)
    : QWidget(parent), state_(state), env_(env) {
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(28);

  // Current Project
  auto* current = new Section(QStringLiteral("Current Project"), this);
  auto* nameRow = new QHBoxLayout;
  nameField_ = makeField(QStringLiteral("Project Name"), current, 15, QFont::DemiBold);
  nameField_->setObjectName(QStringLiteral("projectNameField"));
  renameButton_ = makeButton(QStringLiteral("Rename"), current);
  nameRow->addWidget(nameField_, 1);
  nameRow->addWidget(renameButton_);
  current->content()->addLayout(nameRow);
  folderPath_ = makeLabel(QString(), look::monoFont(10), look::white(0.55), current);
  folderPath_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  current->content()->addWidget(folderPath_);
  auto* countRow = new QHBoxLayout;
  clipCount_ = makeLabel(QString(), look::textFont(12), look::white(0.7), current);
  auto* showCurrent = makeButton(kShowInFileManager, current);
  countRow->addWidget(clipCount_);
  countRow->addWidget(showCurrent);
  countRow->addStretch(1);
  current->content()->addLayout(countRow);
  current->content()->addWidget(makeLabel(QStringLiteral("Rename renames the project's folder, recorded takes included."),
                                          look::captionFont(), look::white(0.4), current, true));
  page->addWidget(current);

  // Recording Destination
  auto* destination = new Section(QStringLiteral("Recording Destination"), this);
  auto* destRow = new QHBoxLayout;
  destinationField_ = makeField(QStringLiteral("Path"), destination);
  destinationField_->setObjectName(QStringLiteral("destinationField"));
  applyButton_ = makeButton(QStringLiteral("Apply"), destination);
  chooseButton_ = makeButton(QStringLiteral("Choose…"), destination);
  destRow->addWidget(destinationField_, 1);
  destRow->addWidget(applyButton_);
  destRow->addWidget(chooseButton_);
  destination->content()->addLayout(destRow);
  destination->content()->addWidget(
      makeLabel(QStringLiteral("The folder projects are kept in; this project's folder is made inside it. A folder that "
                               "is already a project is never used — the folder next to it is."),
                look::captionFont(), look::white(0.4), destination, true));
  page->addWidget(destination);

  // New Project
  auto* fresh = new Section(QStringLiteral("New Project"), this);
  auto* newRow = new QHBoxLayout;
  newNameField_ = makeField(QStringLiteral("Project name"), fresh);
  newNameField_->setObjectName(QStringLiteral("newProjectField"));
  createButton_ = new QPushButton(QStringLiteral("Create"), fresh);
  createButton_->setFont(look::textFont(12, QFont::DemiBold));
  newRow->addWidget(newNameField_, 1);
  newRow->addWidget(createButton_);
  fresh->content()->addLayout(newRow);
  createdInNote_ = makeLabel(QString(), look::captionFont(), look::white(0.4), fresh, true);
  fresh->content()->addWidget(createdInNote_);
  page->addWidget(fresh);

  // The status line
  auto* statusRow = new QHBoxLayout;
  statusRow->setSpacing(8);
  auto* spinner = new QProgressBar(this);
  spinner->setRange(0, 0);
  spinner->setFixedSize(60, 6);
  spinner->setTextVisible(false);
  spinner_ = spinner;
  status_ = makeLabel(QString(), look::textFont(12), look::white(0.7), this, true);
  status_->setObjectName(QStringLiteral("projectStatus"));
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  statusRow->addWidget(spinner_);
  statusRow->addWidget(status_, 1);
  page->addLayout(statusRow);

  // Projects
  auto* projects = new Section(QStringLiteral("Projects"), this);
  stack_ = new ProjectRowStack(projects);
  projects->content()->addWidget(stack_);
  emptyList_ = makeLabel(kLookingForProjects, look::captionFont(), look::white(0.4), projects);
  projects->content()->addWidget(emptyList_);
  auto* listButtons = new QHBoxLayout;
  openOther_ = makeButton(QStringLiteral("Open Other…"), projects);
  import_ = makeButton(QStringLiteral("Import…"), projects);
  listButtons->addWidget(openOther_);
  listButtons->addWidget(import_);
  listButtons->addStretch(1);
  projects->content()->addLayout(listButtons);
  page->addWidget(projects);
  page->addStretch(1);

  connect(renameButton_, &QPushButton::clicked, this, &ProjectsPage::applyRename);
  connect(nameField_, &QLineEdit::returnPressed, this, &ProjectsPage::applyRename);
  connect(nameField_, &QLineEdit::textChanged, this, &ProjectsPage::refresh);
  connect(showCurrent, &QPushButton::clicked, this, [this] { env_.reveal(state_.projectFolderPath()); });
  connect(applyButton_, &QPushButton::clicked, this, &ProjectsPage::applyDestination);
  connect(destinationField_, &QLineEdit::returnPressed, this, &ProjectsPage::applyDestination);
  connect(destinationField_, &QLineEdit::textChanged, this, &ProjectsPage::refresh);
  connect(chooseButton_, &QPushButton::clicked, this, &ProjectsPage::chooseFolder);
  connect(createButton_, &QPushButton::clicked, this, &ProjectsPage::createProject);
  connect(newNameField_, &QLineEdit::returnPressed, this, &ProjectsPage::createProject);
  connect(newNameField_, &QLineEdit::textChanged, this, &ProjectsPage::refresh);
  connect(openOther_, &QPushButton::clicked, this, &ProjectsPage::openOtherProject);
  connect(import_, &QPushButton::clicked, this, &ProjectsPage::importProject);

  connect(&state_.take(), &TakeState::isRecordingChanged, this, &ProjectsPage::refresh);
  // Controls that would clash with a project operation under way wait it out.
  connect(&state_.projects(), &ProjectOperations::operationInProgressChanged, this, &ProjectsPage::refresh);
  connect(&state_.project(), &ProjectState::projectNameChanged, this, &ProjectsPage::refresh);
  connect(&state_.project(), &ProjectState::recordingDestinationPathChanged, this, &ProjectsPage::refresh);
  connect(&state_.library(), &LibraryState::clipsChanged, this, &ProjectsPage::refresh);
  connect(&state_.appearance(), &AppearanceState::accentColorChoiceChanged, this, [this] {
    rowLook_ = std::make_shared<const ProjectRowLook>(look::accent(state_.appearance().accentColorChoice()));
    arrangeRows();
  });
  rowLook_ = std::make_shared<const ProjectRowLook>(look::accent(state_.appearance().accentColorChoice()));
  arrangeRows();
  showStatus();
}

void ProjectsPage::fill() {
  // Each opening of the room starts without a new name or a message.
  newNameField_->clear();
  projectMessage_.reset();
  setProjectNameDraft(state_.project().projectName());
  setDestinationDraft(state_.project().recordingDestinationPath());
  reloadProjects();
}

void ProjectsPage::setProjectNameDraft(const QString& text) {
  if (nameField_->text() != text) nameField_->setText(text);
  refresh();
}

void ProjectsPage::setDestinationDraft(const QString& text) {
  if (destinationField_->text() != text) destinationField_->setText(text);
  refresh();
}

void ProjectsPage::reloadProjects() {
  if (listing_) {
    listAgain_ = true;
    return;
  }
  listing_ = true;
  // The rows come counted, only those whose project files read; a long
  // list as it is read, then whole.
  state_.projects().loadKnownProjects(this, [this](ProjectOperations::ProjectRows rows, bool whole) {
    if (whole) listing_ = false;
    const auto sameRow = [](const ProjectSummary& a, const ProjectSummary& b) {
      return a.identity() == b.identity() && a.modified == b.modified && a.name == b.name;
    };
    const bool keepsShown =
        listed_ && rows.size() >= projects_.size() &&
        std::equal(projects_.begin(), projects_.end(), rows.begin(), sameRow) &&
        std::all_of(rows_.begin(), rows_.end(), [this](const ProjectRow* r) { return r->isCurrent() == isCurrent(r->summary()); });
    // Part of a list is shown only where it takes no row away: nothing goes
    // again under the pointer until the whole list says it must.
    if (!whole && listed_ && !keepsShown) return;
    listed_ = true;
    projects_ = std::move(rows);
    arrangeRows();
    if (whole && std::exchange(listAgain_, false)) reloadProjects();
  });
}

bool ProjectsPage::canRename() const {
  const QString t = trimmedAll(nameField_->text());
  if (t == state_.project().projectName()) return false;
  if (ProjectOperations::projectNameProblem(t)) return false;
  return !state_.take().isRecording() && !operationUnderWay();
}

void ProjectsPage::applyRename() {
  if (!canRename()) return;
  const QString t = trimmedAll(nameField_->text());
  QPointer<ProjectsPage> self(this);
  ++awaiting_;
  state_.projects().renameProject(state_.projectFolderPath(), nameField_->text(),
                                  [self, state = &state_, t](const std::optional<QString>& error) {
    tell(*state, self, error, "Renamed to " + quoted(t) + ".");
    if (!self) return;
    --self->awaiting_;
    self->setProjectNameDraft(self->state_.project().projectName());
    self->reloadProjects();
  });
}

bool ProjectsPage::canApplyDestination() const {
  const QString t = trimmedAll(destinationField_->text());
  return !t.isEmpty() && t != state_.project().recordingDestinationPath() && !operationUnderWay();
}

void ProjectsPage::applyDestination() {
  if (!canApplyDestination()) return;
  setDestination(expandTilde(trimmedAll(destinationField_->text())));
}

void ProjectsPage::setDestination(const QString& folder) {
  QPointer<ProjectsPage> self(this);
  ++awaiting_;
  state_.projects().setRecordingDestination(folder, [self, state = &state_](const std::optional<QString>& refusal) {
    if (refusal) tell(*state, self, refusal, QString());
    if (!self) return;
    --self->awaiting_;
    // Refused or not, the field shows the destination as it is stored.
    self->setDestinationDraft(self->state_.project().recordingDestinationPath());
    // A project moved to the new folder: its row names (and acts on) the new place.
    if (!refusal) self->reloadProjects();
  });
}

void ProjectsPage::chooseFolder() {
  OpenPanelRequest request;
  request.prompt = QStringLiteral("Choose");
  request.kind = ChooserKind::folder;
  request.folder = destinationFolder();
  const auto folder = env_.openPanel(window(), request);
  if (!folder || folder->isEmpty()) return;
  setDestination(*folder);
}

void ProjectsPage::createProject() {
  // A second Return while the first one's project is being made would ask
  // for a folder the first has just made: it is told, not run.
  if (awaiting_ > 0) return report(ProjectOperations::anotherOperationUnderWay(), QString());
  QPointer<ProjectsPage> self(this);
  ++awaiting_;
  AppState* state = &state_;
  const QString typed = newNameField_->text();
  state_.projects().createNewProject(typed, [self, state, typed](const std::optional<QString>& error) {
    auto done = [self, state, error, typed](const std::optional<QString>& failedWrite) {
      if (failedWrite) postSaveProblem(*state, *failedWrite);
      tell(*state, self, error ? error : failedWrite, "Created " + quoted(state->project().projectName()) + ".");
      if (!self) return;
      --self->awaiting_;
      if (!error) {
        // A name typed since is the operator's next one: it stays.
        if (self->newNameField_->text() == typed) self->newNameField_->clear();
        self->reloadProjects();
      }
    };
    if (error) return done(std::nullopt);
    whenProjectSaved(*state, state, done);
  });
}

void ProjectsPage::report(const std::optional<QString>& error, const QString& success) {
  tell(state_, this, error, success);
}

void ProjectsPage::tell(AppState& state, const QPointer<ProjectsPage>& page, const std::optional<QString>& error,
                        const QString& success) {
  const QString text = error.value_or(success);
  const auto level = error ? NoticesState::Notice::Level::warning : NoticesState::Notice::Level::info;
  // Told whatever became of the page that asked: a refusal it can't show
  // (gone, or not on screen) is a banner, which the status log keeps too.
  if (error && (!page || !page->isVisible()))
    state.notices().postNotice(text, level);
  else
    state.notices().logNotice(text, level);
  if (!page) return;
  page->projectMessage_ = ProjectMessage{text, error.has_value()};
  page->showStatus();
}

void ProjectsPage::open(const QString& folder) {
  QPointer<ProjectsPage> self(this);
  ++awaiting_;
  state_.projects().openProject(folder, [self, state = &state_](const std::optional<QString>& error) {
    tell(*state, self, error, "Opened " + quoted(state->project().projectName()) + ".");
    if (!self) return;
    --self->awaiting_;
    self->reloadProjects();
  });
}

void ProjectsPage::openOtherProject() {
  OpenPanelRequest request;
  request.prompt = QStringLiteral("Open Project");
  request.message = QStringLiteral("Choose a project folder or its project.oxproj.json");
  request.kind = ChooserKind::fileOrFolder;
  request.folder = state_.projects().projectsRootPath();
  const auto chosen = env_.openPanel(window(), request);
  if (!chosen || chosen->isEmpty()) return;
  const QFileInfo info(*chosen);
  open(info.suffix() == QLatin1String("json") ? info.path() : *chosen);
}

void ProjectsPage::importProject() {
  OpenPanelRequest request;
  request.prompt = QStringLiteral("Import");
  request.message = QStringLiteral("Choose an exported project (.zip) or a project folder");
  request.kind = ChooserKind::fileOrFolder;
  request.nameFilters = {QStringLiteral("Projects (*.zip *.json)")};
  request.folder = destinationFolder();
  const auto chosen = env_.openPanel(window(), request);
  if (!chosen || chosen->isEmpty()) return;
  busyMessage_ = "Importing " + quoted(QFileInfo(*chosen).fileName()) + "…";
  refresh();
  QPointer<ProjectsPage> self(this);
  state_.projects().importProject(*chosen, [self, state = &state_](const std::optional<QString>& name,
                                                                   const std::optional<QString>& error) {
    tell(*state, self, error, "Imported " + quoted(name.value_or(QString())) + " into " +
                                  state->projects().projectsRootPath() + ". Open it from the list.");
    if (!self) return;
    self->busyMessage_.reset();
    self->reloadProjects();
    self->refresh();
  });
}

void ProjectsPage::rename(const ProjectSummary& s) {
  // The dialog's text is handed over as `renameDraft`.
  QPointer<ProjectsPage> self(this);
  const QString success = "Renamed " + quoted(qstr(s.name)) + " to " + quoted(trimmedAll(renameDraft_)) + ".";
  ++awaiting_;
  state_.projects().renameProject(folderOf(s), renameDraft_,
                                  [self, state = &state_, success](const std::optional<QString>& error) {
    tell(*state, self, error, success);
    if (!self) return;
    --self->awaiting_;
    self->setProjectNameDraft(self->state_.project().projectName());
    self->reloadProjects();
  });
}

void ProjectsPage::duplicate(const ProjectSummary& s) {
  busyMessage_ = "Duplicating " + quoted(qstr(s.name)) + " (" + targetSizeText_ + ")…";
  refresh();
  QPointer<ProjectsPage> self(this);
  const QString name = qstr(s.name);
  state_.projects().duplicateProject(folderOf(s), [self, state = &state_, name](const std::optional<QString>& error) {
    tell(*state, self, error, "Duplicated " + quoted(name) + ".");
    if (!self) return;
    self->busyMessage_.reset();
    self->reloadProjects();
    self->refresh();
  });
}

void ProjectsPage::trash(const ProjectSummary& s) {
  QPointer<ProjectsPage> self(this);
  const QString success = quoted(qstr(s.name)) + " moved to the Trash.";
  ++awaiting_;
  state_.projects().trashProject(folderOf(s), [self, state = &state_, success](const std::optional<QString>& error) {
    tell(*state, self, error, success);
    if (!self) return;
    --self->awaiting_;
    self->reloadProjects();
  });
}

void ProjectsPage::exportProject(const ProjectSummary& s, bool includeMedia) {
  SavePanelRequest request;
  request.prompt = QStringLiteral("Export");
  request.proposedName = qstr(s.name) + ".zip";
  request.nameFilters = {QStringLiteral("Zip archives (*.zip)")};
  request.folder = destinationFolder();
  const auto archive = env_.savePanel(window(), request);
  if (!archive || archive->isEmpty()) return;
  busyMessage_ = "Exporting " + quoted(qstr(s.name)) + "…";
  refresh();
  QPointer<ProjectsPage> self(this);
  const QString name = qstr(s.name);
  const QString path = *archive;
  state_.projects().exportProject(folderOf(s), path, includeMedia,
                                  [self, state = &state_, name, path](const std::optional<QString>& error) {
    tell(*state, self, error, "Exported " + quoted(name) + " to " + path + ".");
    if (!self) return;
    self->busyMessage_.reset();
    if (!error) self->env_.reveal(path);
    self->refresh();
  });
}

void ProjectsPage::askRename(const ProjectSummary& s) {
  renameDraft_ = qstr(s.name);
  TextAlertRequest request;
  request.title = QStringLiteral("Rename Project");
  request.message = QStringLiteral("The project's folder is renamed, recorded takes included.");
  request.placeholder = QStringLiteral("Project name");
  request.text = renameDraft_;
  request.confirmButton = QStringLiteral("Rename");
  const auto text = env_.textAlert(window(), request);
  if (!text) return;
  renameDraft_ = *text;
  rename(s);
}

void ProjectsPage::askDuplicate(const ProjectSummary& s) {
  targetSizeText_ = sizeText(s);
  AlertRequest request;
  request.title = "Duplicate " + quoted(qstr(s.name)) + "?";
  request.message = "Copies the whole project folder (" + targetSizeText_ +
                    ") — clips, takes, marks and settings — to a new project next to it.";
  request.buttons = {QStringLiteral("Duplicate")};
  if (env_.alert(window(), request) == 0) duplicate(s);
}

void ProjectsPage::askDelete(const ProjectSummary& s) {
  targetSizeText_ = sizeText(s);
  AlertRequest request;
  request.title = "Delete " + quoted(qstr(s.name)) + "?";
  request.message = "Do you want to delete this project? Its folder — " + clipsText(s.clipCount) + ", " +
                    targetSizeText_ +
                    " — goes to the Trash, where it can still be put back from.";
  request.buttons = {QStringLiteral("Move to Trash")};
  request.destructiveButton = 0;
  if (env_.alert(window(), request) == 0) trash(s);
}

void ProjectsPage::askExport(const ProjectSummary& s) {
  targetSizeText_ = sizeText(s);
  AlertRequest request;
  request.title = "Export " + quoted(qstr(s.name));
  request.message = QStringLiteral("Packs the project into one .zip that Import opens on any computer.");
  request.buttons = {"With Recorded Takes (" + targetSizeText_ + ")",
                     QStringLiteral("Project Only — Clip List, Marks, Screenshots")};
  const int answer = env_.alert(window(), request);
  if (answer == 0 || answer == 1) exportProject(s, answer == 0);
}

QString ProjectsPage::destinationFolder() const { return QFileInfo(state_.projectFolderPath()).path(); }

bool ProjectsPage::isBusy() const {
  return state_.take().isRecording() || busyMessage_.has_value() || operationUnderWay();
}

bool ProjectsPage::operationUnderWay() const { return state_.projects().operationInProgress().has_value(); }

bool ProjectsPage::isCurrent(const ProjectSummary& s) const {
  return standardized(folderOf(s)) == standardized(state_.projectFolderPath());
}

QString ProjectsPage::sizeText(const ProjectSummary& s) const {
  return SystemMonitor::formatBytes(ProjectOperations::folderSize(folderOf(s)));
}

void ProjectsPage::refresh() {
  // A control disabled or hidden here under the focus hands the keys to the
  // room, not on to the next field (the window's key handling sees to it).
  renameButton_->setEnabled(canRename());
  folderPath_->setText(state_.projectFolderPath());
  clipCount_->setText(clipsText(state_.library().clips().size()));
  applyButton_->setEnabled(canApplyDestination());
  chooseButton_->setEnabled(!operationUnderWay());
  createButton_->setEnabled(!trimmedSpaces(newNameField_->text()).isEmpty() && !state_.take().isRecording() &&
                            !operationUnderWay());
  const QColor accent = look::accent(state_.appearance().accentColorChoice());
  createButton_->setStyleSheet(QStringLiteral("QPushButton { color: white; background: %1; border: none;"
                                              " border-radius: 5px; padding: 4px 14px; }"
                                              "QPushButton:disabled { color: %2; background: %3; }")
                                   .arg(css(accent), css(look::white(0.35)), css(look::withOpacity(accent, 0.3))));
  createdInNote_->setText("Created in " + state_.projects().projectsRootPath() +
                          ", next to the current project — never inside it. Inputs, tools and output settings carry "
                          "over; clips and slate start empty. The current project is saved first.");
  const bool busy = isBusy();
  openOther_->setEnabled(!busy);
  import_->setEnabled(!busy);
  for (auto* row : rows_) refreshRow(row);
  showStatus();
}

void ProjectsPage::refreshRow(ProjectRow* row) {
  row->refreshEnabled();
  // The open project's takes as the section above counts them: its file
  // may not hold a take that has just landed yet.
  if (row->isCurrent()) row->clipCountLabel()->setText(clipsText(state_.library().clips().size()));
}

void ProjectsPage::showStatus() {
  if (busyMessage_) {
    spinner_->show();
    status_->setText(*busyMessage_);
    setLabelColour(status_, look::white(0.7));
    status_->show();
  } else if (projectMessage_) {
    spinner_->hide();
    status_->setText(projectMessage_->text);
    setLabelColour(status_, projectMessage_->isError ? look::orange() : look::white(0.7));
    status_->show();
  } else {
    spinner_->hide();
    status_->clear();
    status_->hide();
  }
}

namespace {

// The rows take no style sheet, not even one on the box that holds them: a
// sheet is parsed, or matched against, per widget, which froze the window
// for seconds with a year of projects. Their colours are palettes made once
// for the list, and the Open button draws the page's bordered look itself.
QPalette rowPalette(QPalette::ColorRole role, const QColor& colour) {
  QPalette palette;
  palette.setColor(role, colour);
  palette.setColor(QPalette::Disabled, role, look::white(0.3));
  return palette;
}

class ProjectRowOpenButton : public QPushButton {
 public:
  ProjectRowOpenButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setAttribute(Qt::WA_Hover);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool on = isEnabled();
    const QColor fill = !on ? look::white(0.04) : (underMouse() || isDown()) ? look::white(0.16) : look::white(0.1);
    p.setPen(QPen(look::white(0.15), 1));
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    p.setPen(palette().color(on ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
  }
};

QLabel* rowLabel(const QString& text, const QFont& font, const QPalette& palette, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  l->setFont(font);
  l->setPalette(palette);
  return l;
}

}  // namespace

ProjectRowLook::ProjectRowLook(const QColor& accentColour)
    : accent(accentColour),
      nameFont(look::textFont(13, QFont::DemiBold)),
      pathFont(look::monoFont(10)),
      detailFont(look::captionFont()),
      currentFont(look::textFont(12, QFont::DemiBold)),
      buttonFont(look::textFont(12)),
      iconFont(look::iconFont(16)),
      menuSymbol(look::iconName("ellipsis.circle")),
      dateFormat(projectRowDateFormat(QLocale())),
      namePalette(rowPalette(QPalette::WindowText, look::white(0.95))),
      detailPalette(rowPalette(QPalette::WindowText, look::white(0.4))),
      currentPalette(rowPalette(QPalette::WindowText, accent)),
      buttonPalette(rowPalette(QPalette::ButtonText, look::white(0.9))),
      menuPalette(rowPalette(QPalette::ButtonText, look::white(0.7))) {}

void ProjectsPage::arrangeRows() {
  // Every row made, shown or still waiting to be, may serve again.
  const std::unordered_set<ProjectRow*> shown(rows_.begin(), rows_.end());
  std::unordered_map<std::string, ProjectRow*> made;
  for (ProjectRow* r : rows_) made.emplace(r->summary().identity(), r);
  for (ProjectRow* r : next_)
    if (r && !shown.count(r) && !made.emplace(r->summary().identity(), r).second) retire(r);
  std::vector<ProjectRow*> next(projects_.size(), nullptr);
  for (std::size_t i = 0; i < projects_.size(); ++i) {
    const ProjectSummary& s = projects_[i];
    const auto it = made.find(s.identity());
    if (it == made.end()) continue;
    ProjectRow* r = it->second;
    made.erase(it);
    if (r->fits(s, isCurrent(s), rowLook_.get())) {
      r->follow(s);
      next[i] = r;
    } else if (!shown.count(r)) {
      retire(r);
    }
  }
  // Those shown go when the new rows show.
  for (const auto& [identity, r] : made)
    if (!shown.count(r)) retire(r);
  next_ = std::move(next);
  // Never a blank section: until the first rows come, it says it is looking.
  emptyList_->setText(listed_ ? kNoProjects : kLookingForProjects);
  emptyList_->setVisible(!listed_ || projects_.empty());
  // The first slice is made at once.
  makeMoreRows();
  refresh();
}

void ProjectsPage::makeMoreRows() {
  // A year of projects makes thousands of widgets: a slice is bounded in
  // time and in rows.
  constexpr int kSliceRows = int(ProjectRowStack::kBlockRows);
  constexpr qint64 kSliceNanoseconds = 20'000'000;
  QElapsedTimer slice;
  slice.start();
  int madeNow = 0;
  for (std::size_t i = 0; i < next_.size() && madeNow < kSliceRows; ++i) {
    if (next_[i]) continue;
    const ProjectSummary& s = projects_[i];
    auto* row = new ProjectRow(*this, s, isCurrent(s), rowLook_, stack_->blockFor(i));
    refreshRow(row);
    // Laid out and shown within the slice, out of sight until its turn.
    stack_->park(row);
    next_[i] = row;
    ++madeNow;
    if (slice.nsecsElapsed() >= kSliceNanoseconds) break;
  }
  // A row's teardown costs about what making it does: the rows taken away
  // go a slice a turn. Later, never at once: one may hold the menu whose
  // action made the list again.
  for (int n = 0; !retired_.empty() && n < kSliceRows; ++n) {
    retired_.back()->deleteLater();
    retired_.pop_back();
  }
  showArranged();
}

void ProjectsPage::showArranged() {
  std::size_t ready = 0;
  while (ready < next_.size() && next_[ready]) ++ready;
  const bool adds = rows_.size() <= ready && std::equal(rows_.begin(), rows_.end(), next_.begin());
  if (adds || ready == next_.size()) {
    if (!adds) {
      const std::unordered_set<ProjectRow*> kept(next_.begin(), next_.end());
      for (ProjectRow* r : rows_)
        if (!kept.count(r)) retire(r);
    }
    const std::unordered_set<ProjectRow*> before(rows_.begin(), rows_.end());
    rows_.assign(next_.begin(), next_.begin() + std::ptrdiff_t(ready));
    // The page's state may have changed while they waited.
    for (ProjectRow* r : rows_)
      if (!before.count(r)) refreshRow(r);
    // Room for the rows still to come: the page keeps its height, and the
    // place it is scrolled to, while they are made.
    stack_->showRows(rows_, next_.size() - ready);
  }
  planRowsLeft();
}

void ProjectsPage::retire(ProjectRow* row) {
  // Its control under the keyboard goes with it; the page keeps the focus.
  if (row->isAncestorOf(QApplication::focusWidget())) setFocus(Qt::OtherFocusReason);
  stack_->park(row);
  retired_.push_back(row);
}

void ProjectsPage::planRowsLeft() {
  if (!moreRows_) {
    moreRows_ = new QTimer(this);
    moreRows_->setSingleShot(true);
    connect(moreRows_, &QTimer::timeout, this, &ProjectsPage::makeMoreRows);
  }
  if (rows_ == next_ && retired_.empty()) moreRows_->stop();
  else if (!moreRows_->isActive()) moreRows_->start(0);
}

// --- rows --------------------------------------------------------------------

ProjectRow::ProjectRow(ProjectsPage& page, const ProjectSummary& summary, bool isCurrent,
                       std::shared_ptr<const Look> look, QWidget* parent)
    : QWidget(parent), page_(page), summary_(summary), isCurrent_(isCurrent), look_(std::move(look)) {
  const Look& rowLook = *look_;
  auto* h = new QHBoxLayout(this);
  // The divider under the row is painted, in the bottom margin's last line.
  h->setContentsMargins(0, 8, 0, 9);
  h->setSpacing(10);
  auto* nameBlock = new QVBoxLayout;
  nameBlock->setSpacing(2);
  nameBlock->addWidget(rowLabel(qstr(summary.name), rowLook.nameFont, rowLook.namePalette, this));
  const QString parentPath = QFileInfo(folderOf(summary)).path();
  nameBlock->addWidget(new ElidedLabel(parentPath, rowLook.pathFont, look::white(0.4), this));
  h->addLayout(nameBlock, 1);
  count_ = rowLabel(clipsText(summary.clipCount), rowLook.detailFont, rowLook.detailPalette, this);
  h->addWidget(count_);
  if (summary.modified) {
    date_ = rowLabel(rowDateText(*summary.modified, rowLook), rowLook.detailFont, rowLook.detailPalette, this);
    date_->setFixedWidth(140);
    date_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    h->addWidget(date_);
  }
  if (isCurrent) {
    current_ = rowLabel(QStringLiteral("Current"), rowLook.currentFont, rowLook.currentPalette, this);
    current_->setFixedWidth(60);
    current_->setAlignment(Qt::AlignCenter);
    h->addWidget(current_);
  } else {
    open_ = new ProjectRowOpenButton(QStringLiteral("Open"), this);
    open_->setFont(rowLook.buttonFont);
    open_->setPalette(rowLook.buttonPalette);
    open_->setFixedWidth(60);
    h->addWidget(open_);
    const QString folder = folderOf(summary);
    connect(open_, &QPushButton::clicked, this, [this, folder] { page_.open(folder); });
  }
  menuButton_ = new QToolButton(this);
  menuButton_->setText(rowLook.menuSymbol);
  menuButton_->setFont(rowLook.iconFont);
  menuButton_->setPalette(rowLook.menuPalette);
  menuButton_->setAutoRaise(true);
  menuButton_->setToolTip(QStringLiteral("Rename, duplicate, export or delete"));
  // The menu is made when first asked for: a long list builds fast.
  connect(menuButton_, &QToolButton::clicked, this,
          [this] { menu()->exec(menuButton_->mapToGlobal(QPoint(0, menuButton_->height()))); });
  h->addWidget(menuButton_);
}

void ProjectRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(QRect(0, height() - 1, width(), 1), look::white(0.08));
}

QMenu* ProjectRow::menu() {
  if (!menu_) {
    menu_ = new QMenu(this);
    menu_->setToolTipsVisible(true);
    // The row may be taken away by its own action; the page outlives it.
    // The project as the row shows it when chosen: its count and date
    // follow each listing.
    ProjectsPage* page = &page_;
    const auto on = [this, page](void (ProjectsPage::*ask)(const ProjectSummary&)) {
      return [this, page, ask] {
        const ProjectSummary s = summary_;
        (page->*ask)(s);
      };
    };
    menu_->addAction(QStringLiteral("Rename…"), page, on(&ProjectsPage::askRename))->setObjectName("rename");
    menu_->addAction(QStringLiteral("Duplicate…"), page, on(&ProjectsPage::askDuplicate))->setObjectName("duplicate");
    menu_->addAction(QStringLiteral("Export…"), page, on(&ProjectsPage::askExport))->setObjectName("export");
    const ProjectSummary s = summary_;
    menu_->addAction(kShowInFileManager, page, [page, s] { page->env().reveal(folderOf(s)); })->setObjectName("reveal");
    menu_->addSeparator();
    auto* del = menu_->addAction(QStringLiteral("Delete…"), page, on(&ProjectsPage::askDelete));
    del->setObjectName("delete");
    look::markDestructive(del);
    if (isCurrent_) del->setToolTip(kDeleteCurrentTip);
  }
  refreshEnabled();
  return menu_;
}

void ProjectRow::setClipCount(std::int64_t count) {
  summary_.clipCount = count;
  // The open project's count is the page's own (refresh()).
  if (!isCurrent_) count_->setText(clipsText(count));
}

bool ProjectRow::fits(const ProjectSummary& s, bool isCurrent, const Look* look) const {
  return isCurrent == isCurrent_ && look == look_.get() && s.folderURL == summary_.folderURL &&
         s.name == summary_.name && s.modified.has_value() == summary_.modified.has_value();
}

void ProjectRow::follow(const ProjectSummary& s) {
  if (date_ && s.modified && s.modified != summary_.modified) date_->setText(rowDateText(*s.modified, *look_));
  summary_ = s;
  setClipCount(s.clipCount);
}

void ProjectRow::refreshEnabled() {
  const bool busy = page_.isBusy();
  if (open_) open_->setEnabled(!busy);
  if (!menu_) return;
  for (auto* a : menu_->actions()) {
    const QString n = a->objectName();
    if (n == "rename" || n == "duplicate" || n == "export") a->setEnabled(!busy);
    if (n == "delete") a->setEnabled(!busy && !isCurrent_);
  }
}

void ProjectRow::contextMenuEvent(QContextMenuEvent* e) {
  menu()->exec(e->globalPos());
}

}  // namespace ox
