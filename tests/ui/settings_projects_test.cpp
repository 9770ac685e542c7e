// The Projects page on a temporary project tree: every result text, the
// busy gating, the "Current" row and the row dialogs.
#include <QDateTime>
#include <QScopeGuard>
#include <condition_variable>
#include <mutex>
#include <QElapsedTimer>
#include <QThread>
#include <QLocale>
#include <QMenu>
#include <QToolButton>
#include <QScrollArea>
#include <QScrollBar>

#include "app/appearance_state.h"
#include "app/library_state.h"
#include "app/notices_state.h"
#include "app/project_files.h"
#include "app/project_state.h"
#include "app/take_state.h"
#include "settings_support.h"
#include "tools/look.h"
#include "ui/settings/projects_page.h"

namespace ox::settings_test {
namespace {

class SettingsProjects : public SettingsTest {
 protected:
  ProjectsPage& page() { return *view().projectsPage(); }
  // The operations report once their waits are over.
  void settle() { EXPECT_TRUE(test::waitUntil([&] { return !page().awaitsReport(); })); }
  QString status() {
    settle();
    return page().statusLabel()->text();
  }
  bool statusIsError() {
    settle();
    return page().projectMessage() && page().projectMessage()->isError;
  }
  // The rows come once the project files are read, off the window's thread.
  const std::vector<ProjectRow*>& listedRows() {
    settle();
    EXPECT_TRUE(test::waitUntil([&] { return !page().isListing(); }));
    return page().rows();
  }
  ProjectRow* row(const QString& name) {
    for (auto* r : listedRows())
      if (QString::fromStdString(r->summary().name) == name) return r;
    ADD_FAILURE() << "no row " << name.toStdString();
    return nullptr;
  }
  QAction* item(ProjectRow* r, const QString& text) {
    for (auto* a : r->menu()->actions())
      if (a->text() == text) return a;
    ADD_FAILURE() << "no item " << text.toStdString();
    return nullptr;
  }
  void waitIdle() { ASSERT_TRUE(test::waitUntil([&] { return !page().busyMessage(); })); }
};

TEST_F(SettingsProjects, RenameButtonRules) {
  QDir().mkpath(root_ + "/Taken");
  struct Case {
    QString draft;
    bool enabled;
  };
  const Case cases[] = {
      {"First", false},   {"  First \t", false}, {"first", true},      {"", false},
      {"   ", false},     {"A/B", false},        {"A:B", false},       {".hidden", false},
      {QString(256, 'x'), false},                {QString("Tab\tIn"), false}, {"Second", true},
  };
  for (const auto& c : cases) {
    page().nameField()->setText(c.draft);
    EXPECT_EQ(page().renameButton()->isEnabled(), c.enabled) << c.draft.toStdString();
  }
  // Return with a disabled button does nothing and writes no message.
  page().nameField()->setText(" First ");
  emit page().nameField()->returnPressed();
  EXPECT_FALSE(page().projectMessage().has_value());
  state_->take().setIsRecording(true);
  page().nameField()->setText("Second");
  EXPECT_FALSE(page().renameButton()->isEnabled());
}

TEST_F(SettingsProjects, RenameTheCurrentProject) {
  EXPECT_EQ(page().folderPathLabel()->text(), root_ + "/First");
  EXPECT_EQ(page().clipCountLabel()->text(), "0 clips");
  state_->library().setClips({Clip{}});
  EXPECT_EQ(page().clipCountLabel()->text(), "1 clips");

  QDir().mkpath(root_ + "/Taken");
  page().nameField()->setText("Taken");
  page().renameButton()->click();
  EXPECT_EQ(status(), "A folder named “Taken” already exists in " + root_ + ".");
  EXPECT_TRUE(statusIsError());
  EXPECT_EQ(page().nameField()->text(), "First");

  page().nameField()->setText("  Day One ");
  emit page().nameField()->returnPressed();
  EXPECT_EQ(status(), "Renamed to “Day One”.");
  EXPECT_FALSE(statusIsError());
  EXPECT_EQ(state_->project().projectName(), "Day One");
  EXPECT_EQ(page().folderPathLabel()->text(), root_ + "/Day One");
  ASSERT_NE(row("Day One"), nullptr);
  EXPECT_TRUE(row("Day One")->isCurrent());
  // The log keeps both results, newest first, without a banner.
  ASSERT_GE(state_->notices().noticeLog().size(), 2);
  EXPECT_EQ(state_->notices().noticeLog()[0].text, "Renamed to “Day One”.");
  EXPECT_EQ(state_->notices().noticeLog()[0].level, NoticesState::Notice::Level::info);
  EXPECT_EQ(state_->notices().noticeLog()[1].level, NoticesState::Notice::Level::warning);
  EXPECT_FALSE(state_->notices().notice().has_value());
}

TEST_F(SettingsProjects, NewProjectTexts) {
  QDir().mkpath(root_ + "/Taken");
  EXPECT_EQ(page().createdInNote()->text(),
            "Created in " + root_ +
                ", next to the current project — never inside it. Inputs, tools and output settings carry over; clips "
                "and slate start empty. The current project is saved first.");
  EXPECT_FALSE(page().createButton()->isEnabled());
  emit page().newNameField()->returnPressed();
  EXPECT_EQ(status(), "Enter a project name.");
  EXPECT_TRUE(statusIsError());
  EXPECT_EQ(state_->notices().noticeLog()[0].level, NoticesState::Notice::Level::warning);

  struct Case {
    QString name;
    QString text;
  };
  const Case cases[] = {
      {"Day/Night", "A project name can't contain / or :."},
      {".x", "A project name can't start with a dot."},
      {QString(300, 'n'), "A project name can't be longer than 255 bytes."},
      {QString("Bell") + QChar(7), "A project name can't contain control characters."},
      {"Taken", "A folder named “Taken” already exists in " + root_ + ". Pick another name, or open it from the list."},
  };
  for (const auto& c : cases) {
    page().newNameField()->setText(c.name);
    page().createProject();
    EXPECT_EQ(status(), c.text) << c.name.toStdString();
    EXPECT_EQ(page().newNameField()->text(), c.name);  // kept after a failure
  }
  state_->take().setIsRecording(true);
  page().newNameField()->setText("Fine");
  EXPECT_FALSE(page().createButton()->isEnabled());
  emit page().newNameField()->returnPressed();
  EXPECT_EQ(status(), "Stop recording before starting a new project.");
  state_->take().setIsRecording(false);
  EXPECT_TRUE(page().createButton()->isEnabled());

  page().createButton()->click();
  EXPECT_EQ(status(), "Created “Fine”.");
  EXPECT_FALSE(statusIsError());
  EXPECT_TRUE(page().newNameField()->text().isEmpty());
  // A name typed while the project is being made is the operator's next one.
  page().newNameField()->setText("Fine Too");
  page().createButton()->click();
  page().newNameField()->setText("Next");
  EXPECT_EQ(status(), "Created “Fine Too”.");
  EXPECT_EQ(page().newNameField()->text(), "Next");
  ASSERT_NE(row("Fine Too"), nullptr);
  EXPECT_TRUE(row("Fine Too")->isCurrent());
  EXPECT_FALSE(row("First")->isCurrent());
}

TEST_F(SettingsProjects, NewProjectWhoseWriteFailsIsNotReportedCreated) {
  failWritesUnder = root_ + "/Doomed/";
  page().newNameField()->setText("Doomed");
  page().createProject();
  EXPECT_TRUE(statusIsError());
  EXPECT_FALSE(status().startsWith("Created")) << status().toStdString();
  EXPECT_TRUE(status().contains("Permission denied")) << status().toStdString();
  // The project's file refused stands as the one condition, with the page
  // telling it too; nothing closable says it once more.
  EXPECT_FALSE(state_->notices().notice().has_value());
  ASSERT_EQ(standingConditions(*state_).size(), 1u);
  EXPECT_EQ(standingConditions(*state_)[0].kind, Condition::Kind::saveRefused);
  EXPECT_EQ(standingConditions(*state_)[0].text,
            "Not saved to the project file: permission denied; make the folder writable, then change anything to save "
            "again. Your changes are kept while Oxbrill runs. Couldn't save " + root_ + "/Doomed/project.oxproj.json.");

  // The open project's own save failing: nothing is created, and the line
  // names the folder that could not be written.
  failWrites = true;
  page().newNameField()->setText("Later");
  page().createProject();
  EXPECT_TRUE(statusIsError());
  EXPECT_EQ(status(), "Couldn't save the open project to " + state_->projectFolderPath() +
                          ": Permission denied. It stays open with your changes; make the folder writable, then try "
                          "again.");
  EXPECT_FALSE(QFileInfo::exists(root_ + "/Later"));
  EXPECT_EQ(page().newNameField()->text(), "Later");
}

// Return typed twice in the New Project field makes one project: the second
// comes while the first is still being made, asks for nothing, and is told.
TEST_F(SettingsProjects, ReturnTwiceInTheNewProjectFieldMakesOneProject) {
  page().newNameField()->setText("Twice");
  emit page().newNameField()->returnPressed();
  emit page().newNameField()->returnPressed();
  EXPECT_EQ(status(), "Created “Twice”.");
  EXPECT_FALSE(statusIsError());
  EXPECT_FALSE(QFileInfo::exists(root_ + "/Twice 2"));
  int told = 0;
  for (const auto& e : state_->notices().noticeLog())
    if (e.text == "Another project operation is still under way; try again once it is done.") {
      ++told;
      EXPECT_EQ(e.level, NoticesState::Notice::Level::warning);
    }
  EXPECT_EQ(told, 1);
}

// A refused destination puts the stored one back in the field, Apply off,
// and a result of an operation asked for from the page is told in the status
// log and, while the page is not on screen, as a banner.
TEST_F(SettingsProjects, ARefusedDestinationShowsTheStoredOneAndEveryResultIsInTheLog) {
  makeProject("Drive B/First");
  const QString drive = root_ + "/Drive B";
  page().destinationField()->setText(drive);
  page().applyButton()->click();
  EXPECT_EQ(status(), drive + " already holds a project named “First”; open it, or rename this project first.");
  EXPECT_EQ(page().destinationField()->text(), state_->project().recordingDestinationPath());
  EXPECT_FALSE(page().applyButton()->isEnabled());
  ASSERT_FALSE(state_->notices().noticeLog().isEmpty());
  EXPECT_EQ(state_->notices().noticeLog().front().text, status());

  // The page hidden while the operation waits: the refusal still reaches
  // the operator.
  makeProject("Other");
  state_->take().setIsRecording(true);
  page().hide();
  page().setDestination(dir_.path() + "/Elsewhere");
  settle();
  ASSERT_TRUE(state_->notices().notice());
  EXPECT_EQ(state_->notices().notice()->text, "Stop recording before changing the recording destination.");
  state_->take().setIsRecording(false);
}

TEST_F(SettingsProjects, RecordingDestination) {
  // The same folder written another way enables Apply and changes nothing.
  const QString home = QDir::homePath();
  state_->project().setRecordingDestinationPath("~/OxbrillSettingsTest");
  page().destinationField()->setText(home + "/OxbrillSettingsTest");
  EXPECT_TRUE(page().applyButton()->isEnabled());
  page().destinationField()->setText("   ");
  EXPECT_FALSE(page().applyButton()->isEnabled());
  state_->project().setRecordingDestinationPath(root_);

  // A project folder as destination keeps projects next to it.
  makeProject("Other");
  page().destinationField()->setText(root_ + "/Other/Videos");
  page().applyButton()->click();
  settle();
  EXPECT_EQ(state_->project().recordingDestinationPath(), root_);
  EXPECT_EQ(page().destinationField()->text(), root_);
  ASSERT_TRUE(state_->notices().notice().has_value());
  EXPECT_EQ(state_->notices().notice()->text,
            "“Other” is already a project, so no project folder is made inside it. Projects "
            "are kept next to it, in " +
                root_ + ".");

  // While recording the destination stays: the take is written into the
  // project folder the change would move away from.
  state_->take().setIsRecording(true);
  page().destinationField()->setText(dir_.path() + "/Elsewhere");
  EXPECT_TRUE(page().applyButton()->isEnabled());
  EXPECT_TRUE(page().chooseButton()->isEnabled());
  page().applyButton()->click();
  EXPECT_EQ(status(), "Stop recording before changing the recording destination.");
  EXPECT_TRUE(statusIsError());
  fakes.openAnswers = {dir_.path() + "/Elsewhere"};
  page().chooseButton()->click();
  settle();
  EXPECT_EQ(state_->project().recordingDestinationPath(), root_);
  state_->take().setIsRecording(false);

  fakes.openAnswers = {std::nullopt, dir_.path() + "/Chosen"};
  page().chooseButton()->click();  // cancelled
  EXPECT_EQ(state_->project().recordingDestinationPath(), root_);
  page().chooseButton()->click();
  settle();
  EXPECT_EQ(fakes.opened.back().prompt, "Choose");
  EXPECT_EQ(fakes.opened.back().kind, ChooserKind::folder);
  EXPECT_EQ(state_->project().recordingDestinationPath(), dir_.path() + "/Chosen");
  EXPECT_EQ(page().destinationField()->text(), dir_.path() + "/Chosen");
  state_->waitForSaves();
  EXPECT_TRUE(QFileInfo::exists(dir_.path() + "/Chosen/First/project.oxproj.json"));
  // The project's row follows it: its menu acts on the new place, not the one it left.
  ASSERT_NE(row("First"), nullptr);
  EXPECT_EQ(row("First")->summary().folderURL.toLocalFile().toStdString(), (dir_.path() + "/Chosen/First").toStdString());
  EXPECT_NE(row("First")->currentLabel(), nullptr);
}

TEST_F(SettingsProjects, CurrentRowAndBusyGating) {
  makeProject("Other", 3);
  page().reloadProjects();
  ProjectRow* current = row("First");
  ProjectRow* other = row("Other");
  ASSERT_TRUE(current && other);
  EXPECT_EQ(current->currentLabel()->text(), "Current");
  EXPECT_EQ(current->openButton(), nullptr);
  EXPECT_FALSE(item(current, "Delete…")->isEnabled());
  EXPECT_EQ(item(current, "Delete…")->toolTip(), "Open another project before deleting this one.");
  EXPECT_EQ(other->currentLabel(), nullptr);
  EXPECT_TRUE(other->openButton()->isEnabled());
  EXPECT_EQ(other->clipCountLabel()->text(), "3 clips");
  ASSERT_NE(other->dateLabel(), nullptr);
  EXPECT_EQ(other->dateLabel()->width(), 140);
  EXPECT_EQ(other->menuButton()->toolTip(), "Rename, duplicate, export or delete");
  EXPECT_TRUE(item(other, "Delete…")->toolTip().isEmpty() || item(other, "Delete…")->toolTip() == "Delete…");

  state_->take().setIsRecording(true);
  EXPECT_FALSE(other->openButton()->isEnabled());
  EXPECT_FALSE(page().openOtherButton()->isEnabled());
  EXPECT_FALSE(page().importButton()->isEnabled());
  for (const char* text : {"Rename…", "Duplicate…", "Export…", "Delete…"})
    EXPECT_FALSE(item(other, text)->isEnabled()) << text;
  ASSERT_TRUE(item(other, "Show in File Manager")->isEnabled());
  item(other, "Show in File Manager")->trigger();
  EXPECT_EQ(fakes.revealed, QStringList{root_ + "/Other"});
}

// A list of thousands is made in one go: no style sheet reaches its rows
// (one is parsed, or matched, per widget), and they still look as the page
// does, in colours made once for the list.
TEST_F(SettingsProjects, RowsTakeNoStyleSheet) {
  makeProject("Other", 3);
  page().reloadProjects();
  ASSERT_EQ(listedRows().size(), 2u);
  for (QWidget* above = listedRows()[0]->parentWidget(); above; above = above->parentWidget())
    EXPECT_TRUE(above->styleSheet().isEmpty()) << above->metaObject()->className();
  for (ProjectRow* r : listedRows()) {
    EXPECT_TRUE(r->styleSheet().isEmpty());
    for (QWidget* w : r->findChildren<QWidget*>())
      EXPECT_TRUE(w->styleSheet().isEmpty()) << w->metaObject()->className() << " " << w->objectName().toStdString();
  }
  ProjectRow* other = row("Other");
  ASSERT_NE(other, nullptr);
  struct Case {
    QWidget* widget;
    QPalette::ColorRole role;
    QColor colour;
  } cases[] = {
      {other->clipCountLabel(), QPalette::WindowText, look::white(0.4)},
      {other->dateLabel(), QPalette::WindowText, look::white(0.4)},
      {other->openButton(), QPalette::ButtonText, look::white(0.9)},
      {row("First")->currentLabel(), QPalette::WindowText, look::accent(state_->appearance().accentColorChoice())},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.widget, nullptr);
    c.widget->ensurePolished();
    EXPECT_EQ(c.widget->palette().color(c.role), c.colour) << c.widget->objectName().toStdString();
  }
}

// The list is read off the window's thread; the open project's row counts
// the takes the section above counts, also while a take that has just
// landed is still on its way into the file.
TEST_F(SettingsProjects, TheCurrentRowAgreesWithTheSectionAfterATakeLands) {
  makeProject("Other", 3);
  page().reloadProjects();
  EXPECT_TRUE(page().isListing());
  ASSERT_NE(row("Other"), nullptr);
  EXPECT_EQ(row("Other")->clipCountLabel()->text(), "3 clips");
  EXPECT_EQ(row("First")->clipCountLabel()->text(), "0 clips");
  Clip landed;
  landed.name = "Clip 001";
  state_->library().setClips({landed});
  EXPECT_EQ(page().clipCountLabel()->text(), "1 clips");
  EXPECT_EQ(row("First")->clipCountLabel()->text(), "1 clips");
  page().reloadProjects();  // the file may still hold none
  EXPECT_EQ(row("First")->clipCountLabel()->text(), "1 clips");
}

// A long list is made a slice at a time, the window served between slices.
// Rows made late take the page's state as the first ones do, and a list
// made again while the last one is still coming holds each project once.
TEST_F(SettingsProjects, ALongListComesInSlicesAndEndsWholeAndInOrder) {
  for (int i = 0; i < 350; ++i) makeProject(QStringLiteral("Day %1").arg(i, 3, 10, QChar('0')));
  state_->take().setIsRecording(true);  // every Open waits for the take
  page().reloadProjects();
  QElapsedTimer t;
  t.start();
  // One pass of the window's events at a time: a slice, then the window.
  while (page().rows().empty() && t.elapsed() < 60000) {
    QCoreApplication::processEvents();
    QThread::msleep(1);
  }
  ASSERT_FALSE(page().rows().empty());
  ASSERT_LT(page().rows().size(), 350u) << "the whole list was made in one turn";
  EXPECT_TRUE(page().isListing());
  // Made again while coming: the accent is every row's own colour.
  state_->appearance().setAccentColorChoice(AccentColorChoice::green);
  ASSERT_TRUE(test::waitUntil([&] { return !page().isListing(); }));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  const auto& rows = page().rows();
  ASSERT_EQ(rows.size(), page().projects().size());
  EXPECT_EQ(page().findChildren<ProjectRow*>().size(), rows.size()) << "rows of the list made before are gone";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i]->summary().identity(), page().projects()[i].identity()) << i;
    // Scrolled to, each row shows (those far from the view wait hidden).
    view().findChild<QScrollArea*>()->ensureWidgetVisible(rows[i]);
    EXPECT_TRUE(rows[i]->isVisible()) << i;
    if (i > 0) {
      EXPECT_GE(rows[i]->mapTo(&page(), QPoint()).y(), rows[i - 1]->mapTo(&page(), QPoint()).y() + rows[i - 1]->height()) << i;
    }
    if (rows[i]->isCurrent()) {
      EXPECT_EQ(rows[i]->currentLabel()->palette().color(QPalette::WindowText), look::accent(AccentColorChoice::green));
    } else {
      EXPECT_FALSE(rows[i]->openButton()->isEnabled()) << i;
    }
  }
  state_->take().setIsRecording(false);
  for (const ProjectRow* r : rows) {
    if (!r->isCurrent()) {
      EXPECT_TRUE(r->openButton()->isEnabled());
    }
  }

  // Made again seen from its end: the rows shown stay, and so does the
  // place the page is scrolled to, until the new ones are all made.
  QScrollBar* bar = view().findChild<QScrollArea*>()->verticalScrollBar();
  bar->setValue(bar->maximum());
  const int end = bar->value();
  ASSERT_GT(end, 0);
  const std::vector<ProjectRow*> shown = page().rows();
  state_->appearance().setAccentColorChoice(AccentColorChoice::blue);
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  ASSERT_TRUE(page().isListing()) << "the whole list was made again in one turn";
  EXPECT_EQ(page().rows(), shown);
  EXPECT_EQ(bar->value(), end);
  ASSERT_TRUE(test::waitUntil([&] { return !page().isListing(); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(bar->value(), end);
  for (const ProjectRow* r : page().rows()) {
    if (r->isCurrent()) {
      EXPECT_EQ(r->currentLabel()->palette().color(QPalette::WindowText), look::accent(AccentColorChoice::blue));
    }
  }
}

// Open from the end of a long list: the view, left at the list's end,
// shows rows all the while; only the two rows whose state changed are made
// again, and the list ends in its new order.
TEST_F(SettingsProjects, OpenFromTheEndOfALongListKeepsItsRowsShown) {
  for (int i = 0; i < 300; ++i) makeProject(QStringLiteral("Day %1").arg(i, 3, 10, QChar('0')));
  page().reloadProjects();
  const std::vector<ProjectRow*> before = listedRows();
  ASSERT_EQ(before.size(), 301u);
  // The last row that can be opened (the open project, made first, is the oldest).
  ProjectRow* last = *std::find_if(before.rbegin(), before.rend(), [](const ProjectRow* r) { return !r->isCurrent(); });
  const std::string name = last->summary().name;
  QScrollArea* area = view().findChild<QScrollArea*>();
  QScrollBar* bar = area->verticalScrollBar();
  bar->setValue(bar->maximum());
  QCoreApplication::processEvents();
  const int end = bar->value();
  QWidget* viewport = area->viewport();
  // A row under the view's middle.
  const auto rowShown = [&] {
    QWidget* w = viewport->childAt(viewport->width() / 2, viewport->height() / 2);
    while (w && !qobject_cast<ProjectRow*>(w)) w = w->parentWidget();
    return w != nullptr;
  };
  ASSERT_TRUE(rowShown());
  last->openButton()->click();
  const auto opened = [&] {
    return std::any_of(page().rows().begin(), page().rows().end(),
                       [&](const ProjectRow* r) { return r->isCurrent() && r->summary().name == name; });
  };
  int turns = 0, blank = 0;
  QElapsedTimer t;
  t.start();
  // One pass of the window's events at a time, each looked at.
  while (t.elapsed() < 60000 && (page().awaitsReport() || page().isListing() || !opened())) {
    QCoreApplication::processEvents();
    ++turns;
    if (!rowShown()) ++blank;
    QThread::msleep(1);
  }
  ASSERT_TRUE(opened());
  EXPECT_EQ(blank, 0) << "of " << turns << " turns";
  EXPECT_EQ(bar->value(), end);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  const auto& after = page().rows();
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(page().findChildren<ProjectRow*>().size(), after.size());
  int madeAgain = 0;
  for (const ProjectRow* r : after) madeAgain += std::find(before.begin(), before.end(), r) == before.end();
  EXPECT_EQ(madeAgain, 2) << "the opened row and the one that was current";
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i]->summary().identity(), page().projects()[i].identity()) << i;
    EXPECT_EQ(after[i]->isCurrent(), after[i]->summary().name == name) << i;
  }
}

// A list read slowly (a year of projects, a slow drive) shows the rows read
// so far, and they stay while the rest come. A later listing takes no row
// away before it is whole.
TEST_F(SettingsProjects, TheFirstRowsShowWhileTheRestAreReadAndAReloadTakesNoneAwayBeforeItIsWhole) {
  for (int i = 0; i < 60; ++i) makeProject(QStringLiteral("Day %1").arg(i, 2, 10, QChar('0')));
  listedRows();
  // The list's worker stops once it has counted 20 rows, until let go.
  std::mutex m;
  std::condition_variable cv;
  bool held = false, go = false;
  state_->projects().setAfterProjectCounted([&](std::size_t counted) {
    std::unique_lock lock(m);
    if (counted != 20) return;
    held = true;
    cv.wait(lock, [&] { return go; });
  });
  const auto letGo = [&] {
    std::lock_guard lock(m);
    go = true;
    cv.notify_all();
  };
  const auto isHeld = [&] {
    std::lock_guard lock(m);
    return held;
  };
  const auto hold = [&] {
    std::lock_guard lock(m);
    held = go = false;
  };
  auto cleanup = qScopeGuard(letGo);

  // A new page: its first listing.
  auto* fresh = new ProjectsPage(*state_, fakeEnvironment(), &view());
  fresh->reloadProjects();
  ASSERT_TRUE(test::waitUntil([&] { return fresh->rows().size() == 20; }));
  EXPECT_TRUE(isHeld());
  EXPECT_TRUE(fresh->isListing());
  EXPECT_TRUE(fresh->emptyListLabel()->isHidden());
  const std::vector<ProjectRow*> first = fresh->rows();
  letGo();
  ASSERT_TRUE(test::waitUntil([&] { return !fresh->isListing(); }));
  ASSERT_EQ(fresh->rows().size(), page().rows().size());
  for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(fresh->rows()[i], first[i]) << "row " << i << " was made again";
  for (std::size_t i = 0; i < fresh->rows().size(); ++i)
    EXPECT_EQ(fresh->rows()[i]->summary().identity(), page().rows()[i]->summary().identity()) << i;

  // The oldest project saved again comes first: a part of the new list
  // would take rows away, so the rows shown stand until it is whole.
  const std::string oldest = fresh->rows().back()->summary().name;
  hold();
  makeProject(QString::fromStdString(oldest));
  const std::vector<ProjectRow*> shown = fresh->rows();
  fresh->reloadProjects();
  ASSERT_TRUE(test::waitUntil(isHeld));
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(fresh->rows(), shown);
  EXPECT_TRUE(fresh->isListing());
  letGo();
  ASSERT_TRUE(test::waitUntil([&] { return !fresh->isListing(); }));
  ASSERT_EQ(fresh->rows().size(), shown.size());
  EXPECT_EQ(fresh->rows().front()->summary().name, oldest);
  state_->projects().setAfterProjectCounted({});
}

TEST_F(SettingsProjects, EmptyListSaysSo) {
  state_->files().setRecentProjectPaths({});
  state_->project().setRecordingDestinationPath(dir_.path() + "/Empty/Root");
  page().reloadProjects();
  EXPECT_TRUE(listedRows().empty());
  EXPECT_FALSE(page().emptyListLabel()->isHidden());
  EXPECT_EQ(page().emptyListLabel()->text(), "No saved projects found yet.");
}

TEST_F(SettingsProjects, OpenOtherAndOpenFromTheList) {
  const QString other = makeProject("Other", 2);
  writeFile(dir_.path() + "/Loose/PROJECT.JSON", "{}");
  fakes.openAnswers = {std::nullopt, other + "/project.oxproj.json", dir_.path() + "/Loose/PROJECT.JSON"};
  page().openOtherButton()->click();  // cancelled: nothing at all
  EXPECT_FALSE(page().projectMessage().has_value());
  EXPECT_EQ(fakes.opened.back().prompt, "Open Project");
  EXPECT_EQ(fakes.opened.back().message, "Choose a project folder or its project.oxproj.json");
  EXPECT_EQ(fakes.opened.back().kind, ChooserKind::fileOrFolder);
  page().openOtherButton()->click();
  EXPECT_EQ(status(), "Opened “Other”.");
  EXPECT_EQ(state_->project().projectName(), "Other");
  EXPECT_EQ(state_->library().clips().size(), 2);
  EXPECT_TRUE(row("Other")->isCurrent());
  page().openOtherButton()->click();
  EXPECT_EQ(status(), "No readable project.oxproj.json in " + dir_.path() + "/Loose/PROJECT.JSON.");
  EXPECT_TRUE(statusIsError());

  row("First")->openButton()->click();
  EXPECT_EQ(status(), "Opened “First”.");
  EXPECT_EQ(page().nameField()->text(), "First");

  // Renaming the current project from its row also renames the field's text.
  fakes.textAnswers = {QString("Main Unit")};
  item(row("First"), "Rename…")->trigger();
  EXPECT_EQ(status(), "Renamed “First” to “Main Unit”.");
  EXPECT_EQ(page().nameField()->text(), "Main Unit");
  EXPECT_TRUE(row("Main Unit")->isCurrent());
  for (auto* b : page().findChildren<QPushButton*>())
    if (b->text() == "Show in File Manager") b->click();
  EXPECT_EQ(fakes.revealed, QStringList{root_ + "/Main Unit"});
}

TEST_F(SettingsProjects, RenameDuplicateAndTrashARow) {
  makeProject("Other", 1);
  page().reloadProjects();
  fakes.textAnswers = {std::nullopt, QString(" Third ")};
  item(row("Other"), "Rename…")->trigger();  // cancelled
  ASSERT_EQ(fakes.textAlerts.size(), 1u);
  EXPECT_EQ(fakes.textAlerts[0].title, "Rename Project");
  EXPECT_EQ(fakes.textAlerts[0].text, "Other");
  EXPECT_EQ(fakes.textAlerts[0].placeholder, "Project name");
  EXPECT_EQ(fakes.textAlerts[0].message, "The project's folder is renamed, recorded takes included.");
  EXPECT_FALSE(page().projectMessage().has_value());
  item(row("Other"), "Rename…")->trigger();
  EXPECT_EQ(status(), "Renamed “Other” to “Third”.");
  EXPECT_TRUE(QFileInfo(root_ + "/Third").isDir());

  fakes.alertAnswers = {0};
  item(row("Third"), "Duplicate…")->trigger();
  ASSERT_EQ(fakes.alerts.size(), 1u);
  EXPECT_EQ(fakes.alerts[0].title, "Duplicate “Third”?");
  const QString size = page().targetSizeText();
  EXPECT_TRUE(size.endsWith(" MB")) << size.toStdString();
  EXPECT_EQ(fakes.alerts[0].message, "Copies the whole project folder (" + size +
                                         ") — clips, takes, marks and settings — to a new project next to it.");
  // Busy while copying: the list actions wait.
  if (page().busyMessage()) {
    EXPECT_EQ(*page().busyMessage(), "Duplicating “Third” (" + size + ")…");
    EXPECT_EQ(status(), *page().busyMessage());
    EXPECT_FALSE(page().importButton()->isEnabled());
  }
  waitIdle();
  EXPECT_EQ(status(), "Duplicated “Third”.");
  ASSERT_NE(row("Third copy"), nullptr);

  fakes.alertAnswers = {-1, 0};
  item(row("Third copy"), "Delete…")->trigger();  // cancelled
  EXPECT_EQ(fakes.alerts.back().title, "Delete “Third copy”?");
  EXPECT_EQ(fakes.alerts.back().message, "Do you want to delete this project? Its folder — 1 clips, " +
                                             page().targetSizeText() +
                                             " — goes to the Trash, where it can still be put back from.");
  EXPECT_EQ(fakes.alerts.back().buttons, QStringList{"Move to Trash"});
  EXPECT_TRUE(QFileInfo(root_ + "/Third copy").isDir());
  item(row("Third copy"), "Delete…")->trigger();
  EXPECT_EQ(status(), "“Third copy” moved to the Trash.");
  EXPECT_FALSE(QFileInfo::exists(root_ + "/Third copy"));
  for (auto* r : listedRows()) EXPECT_NE(r->summary().name, "Third copy");
}

TEST_F(SettingsProjects, ExportAndImport) {
  const QString other = makeProject("Other", 1);
  writeFile(other + "/Videos/Clip 001.mov", QByteArray(2000, 'v'));
  page().reloadProjects();
  const QString zip = dir_.path() + "/out/Other.zip";
  QDir().mkpath(dir_.path() + "/out");

  fakes.alertAnswers = {0, 1};
  fakes.saveAnswers = {std::nullopt, zip};
  item(row("Other"), "Export…")->trigger();  // save panel cancelled
  EXPECT_EQ(fakes.alerts.back().title, "Export “Other”");
  EXPECT_EQ(fakes.alerts.back().buttons,
            (QStringList{"With Recorded Takes (" + page().targetSizeText() + ")",
                         "Project Only — Clip List, Marks, Screenshots"}));
  EXPECT_EQ(fakes.saved.back().proposedName, "Other.zip");
  EXPECT_EQ(fakes.saved.back().prompt, "Export");
  EXPECT_FALSE(page().projectMessage().has_value());
  EXPECT_TRUE(fakes.revealed.isEmpty());
  item(row("Other"), "Export…")->trigger();
  waitIdle();
  EXPECT_EQ(status(), "Exported “Other” to " + zip + ".");
  EXPECT_EQ(fakes.revealed, QStringList{zip});
  EXPECT_TRUE(QFileInfo(zip).size() > 0);

  fakes.openAnswers = {zip};
  page().importButton()->click();
  EXPECT_EQ(fakes.opened.back().prompt, "Import");
  EXPECT_EQ(fakes.opened.back().message, "Choose an exported project (.zip) or a project folder");
  EXPECT_EQ(fakes.opened.back().kind, ChooserKind::fileOrFolder);
  waitIdle();
  EXPECT_EQ(status(), "Imported “Other 2” into " + root_ + ". Open it from the list.");
  EXPECT_NE(row("Other 2"), nullptr);
  EXPECT_EQ(state_->project().projectName(), "First");  // not opened

  QDir().mkpath(dir_.path() + "/NotAProject");
  fakes.openAnswers = {dir_.path() + "/NotAProject"};
  page().importButton()->click();
  waitIdle();
  EXPECT_EQ(status(), "“NotAProject” isn't a Oxbrill project folder (no project.oxproj.json).");
  EXPECT_TRUE(statusIsError());
}

TEST(ProjectRowDate, TheDateIsAbbreviatedInTheLocalesOwnWords) {
  const QDateTime at(QDate(2025, 12, 13), QTime(15, 4));
  struct Case {
    QLocale::Language language;
    QLocale::Territory territory;
    const char* datePart;
  } cases[] = {
      {QLocale::English, QLocale::UnitedStates, "Dec 13, 2025, "},
      {QLocale::English, QLocale::UnitedKingdom, "13 Dec 2025, "},
  };
  for (const Case& c : cases) {
    const QLocale locale(c.language, c.territory);
    const QString text = ox::projectRowDateText(at, locale);
    EXPECT_TRUE(text.startsWith(QString::fromLatin1(c.datePart))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(locale.toString(at.time(), QLocale::ShortFormat))) << text.toStdString();
  }
}

}  // namespace
}  // namespace ox::settings_test
