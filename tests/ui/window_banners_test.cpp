// Banners over the room: where they show, what closing one does, and the
// AJA conflict warning that only goes when the tools quit.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include "app/appearance_state.h"
#include "app/capture_management.h"
#include "app/inputs_state.h"
#include "app/notices_state.h"
#include "app/project_files.h"
#include "app/project_operations.h"
#include "app/slate_state.h"
#include "model/json.h"
#include "model/project_snapshot.h"
#include "library/project_store.h"
#include "../app/project_file_support.h"
#include "app/tools_state.h"
#include "ui/footer/footer_view.h"
#include "ui/settings/project_settings_view.h"
#include "ui/settings/projects_page.h"
#include "ui/status/status_panel_view.h"
#include "ui/window/live_shoot_view.h"
#include "ui/window/notice_banners.h"
#include "window_test_support.h"

namespace ox {
namespace {

using namespace window_test;

class WindowBanners : public ::testing::Test, public WindowFixture {
 protected:
  bool shown() {
    QApplication::processEvents();
    return window->banners()->isVisible();
  }
};

TEST_F(WindowBanners, ShowOverOtherRoomsAndTheZoomButNotInTheLiveShootRoom) {
  state->notices().postNotice("Disk almost full", NoticesState::Notice::Level::critical);
  struct Case {
    AppRoom room;
    bool zoomed;
    bool statusPanel;
    bool banners;
  } cases[] = {
      {AppRoom::liveShoot, false, true, false}, {AppRoom::liveShoot, true, true, true},
      {AppRoom::edit, false, true, true},       {AppRoom::project, false, true, true},
      {AppRoom::edit, false, false, false},     {AppRoom::liveShoot, true, false, false},
  };
  for (const Case& c : cases) {
    state->appearance().setSelectedRoom(c.room);
    state->inputs().setIsPreviewZoomed(c.zoomed);
    state->appearance().setShowStatusPanel(c.statusPanel);
    EXPECT_EQ(shown(), c.banners) << int(c.room) << c.zoomed << c.statusPanel;
  }
}

TEST_F(WindowBanners, ClosingTheNoticeKeepsTheConflictWarningAndTheLog) {
  state->appearance().setSelectedRoom(AppRoom::edit);
  state->inputs().setConflictingAJAApps({"AJA Control Room"});
  state->notices().postNotice("Recording stopped", NoticesState::Notice::Level::warning);
  ASSERT_TRUE(shown());
  const auto banners = window->banners()->banners();
  ASSERT_EQ(banners.size(), 2u);
  EXPECT_FALSE(banners[0].closable) << "the conflict warning comes first, without a close button";
  EXPECT_EQ(banners[0].text, state->capture().ajaConflictText());
  EXPECT_FALSE(banners[1].critical);
  const auto& hits = window->banners()->hits();
  ASSERT_EQ(hits.size(), 1u) << "one close button";
  hits[0].action();
  EXPECT_EQ(state->notices().notice(), std::nullopt);
  EXPECT_EQ(state->notices().noticeLog().size(), 1);
  EXPECT_TRUE(shown());
  state->inputs().setConflictingAJAApps({});
  EXPECT_FALSE(shown());
}

TEST_F(WindowBanners, StayTenBelowTheRoomAsTheToolBarOpensAndCloses) {
  state->appearance().setSelectedRoom(AppRoom::edit);
  state->notices().postNotice("Disk almost full", NoticesState::Notice::Level::warning);
  ASSERT_TRUE(shown());
  auto gap = [&] {
    QApplication::processEvents();
    const int roomTop = window->roomView()->mapTo(window.get(), QPoint(0, 0)).y();
    return window->banners()->geometry().top() + NoticeBanners::kShadowMargin - roomTop;
  };
  EXPECT_EQ(gap(), 10);
  const int roomTopBefore = window->roomView()->mapTo(window.get(), QPoint(0, 0)).y();
  state->tools().setExpandedTool(MonitorTool::transform);
  EXPECT_EQ(gap(), 10) << "the tool bar pushed the room down; the banner followed";
  EXPECT_GT(window->roomView()->mapTo(window.get(), QPoint(0, 0)).y(), roomTopBefore);
  EXPECT_GE(window->banners()->geometry().top() + NoticeBanners::kShadowMargin,
            window->toolBar()->mapTo(window.get(), QPoint(0, window->toolBar()->height())).y())
      << "no banner box over the tool bar";
  state->tools().setExpandedTool(std::nullopt);
  EXPECT_EQ(gap(), 10) << "closing the bar leaves no banner floating";
}

// A window on the project "Day 1", saved in `dir`'s Projects folder.
struct SavedProjectWindow {
  std::unique_ptr<AppState> state;
  std::unique_ptr<RootWindow> window;
  QString folder;
};
SavedProjectWindow windowOnASavedProject(const QTemporaryDir& dir,
                                         decltype(AppEnvironment::projectFileWriter) writer = {}) {
  ensureWidgetsApp();
  AppEnvironment env;
  env.sessionFolder = dir.path() + "/support";
  env.projectFileWriter = std::move(writer);
  SavedProjectWindow made{std::make_unique<AppState>(std::move(env)), nullptr, dir.path() + "/Projects/Day 1"};
  made.state->project().setRecordingDestinationPath(dir.path() + "/Projects");
  made.state->project().setProjectName("Day 1");
  made.state->library().setClips({});
  EXPECT_EQ(made.state->saveProjectAndWait(), std::nullopt);
  WindowEnvironment wenv;
  wenv.testHostPlaceholder = false;
  made.window = std::make_unique<RootWindow>(*made.state, std::move(wenv));
  made.window->show();
  return made;
}

// A project file another program changed stands as a banner without a close
// button, offering its two ways out; each runs its operation and tells what
// became of the project, and the banner goes once the project saves again.
TEST(WindowBannersProjectFile, AChangedProjectFileOffersItsWaysOutInTheBanner) {
  QTemporaryDir dir;
  auto [state, window, first] = windowOnASavedProject(dir);
  ASSERT_FALSE(HasFailure());
  state->appearance().setSelectedRoom(AppRoom::edit);
  int asked = 0;
  bool answer = false;
  window->banners()->confirmOpenFileOnDisk = [&](QWidget*, const QString& name) {
    ++asked;
    EXPECT_EQ(name, "Day 1");
    return answer;
  };
  const auto changeElsewhere = [&](const std::string& comment) {
    auto record = test::readProjectFile(first);
    record.slateComment = comment;
    test::writeFile(first + "/project.oxproj.json", QByteArray::fromStdString(encodeJSON(record).value()));
    state->slate().setSlateComment("mine");
    state->saveProject();
    ASSERT_TRUE(state->waitForSaves());
    QApplication::processEvents();
  };

  changeElsewhere("theirs");
  ASSERT_TRUE(window->banners()->isVisible());
  auto banners = window->banners()->banners();
  ASSERT_EQ(banners.size(), 1u);
  EXPECT_FALSE(banners[0].closable);
  EXPECT_TRUE(banners[0].text.startsWith(
      "Not saved to the project file: another program changed the project file of “Day 1”"));
  ASSERT_NE(window->banners()->hitWithTooltip("Open File on Disk"), nullptr);
  // Declined: nothing changes.
  window->banners()->hitWithTooltip("Open File on Disk")->action();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(state->files().conflict());
  answer = true;
  window->banners()->hitWithTooltip("Open File on Disk")->action();
  ASSERT_TRUE(test::waitUntil([&] { return !state->projects().operationInProgress() && !state->files().conflict(); }));
  EXPECT_EQ(state->slate().slateComment(), "theirs");
  ASSERT_TRUE(state->notices().notice());
  EXPECT_EQ(state->notices().notice()->text, "Opened “Day 1” as its project file on disk holds it.");

  changeElsewhere("theirs again");
  ASSERT_NE(window->banners()->hitWithTooltip("Keep My Version"), nullptr);
  window->banners()->hitWithTooltip("Keep My Version")->action();
  ASSERT_TRUE(test::waitUntil([&] { return !state->projects().operationInProgress() && !state->files().conflict(); }));
  EXPECT_EQ(state->project().projectName(), "Day 1 2");
  EXPECT_EQ(state->slate().slateComment(), "mine");
  ASSERT_TRUE(state->notices().notice());
  EXPECT_TRUE(state->notices().notice()->text.startsWith("Your version of “Day 1” is kept as the project “Day 1 2”"))
      << state->notices().notice()->text.toStdString();
  EXPECT_EQ(test::readProjectFile(first).slateComment, std::optional<std::string>("theirs again"));
  window.reset();
  state.reset();
}

// The project not saved to its file is a condition, told as the AJA conflict
// is: in Live Shoot an emphasized status row with no time and no close
// button that the take's log lines don't push out; with the status panel
// off no banner anywhere, and its ways out on the Projects page.
TEST(WindowBannersProjectFile, ANotSavedProjectFileStandsWhateverTheLogAndThePanel) {
  QTemporaryDir dir;
  auto [state, window, first] = windowOnASavedProject(dir);
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(state->appearance().selectedRoom(), AppRoom::liveShoot);
  auto record = test::readProjectFile(first);
  record.slateComment = "theirs";
  test::writeFile(first + "/project.oxproj.json", QByteArray::fromStdString(encodeJSON(record).value()));
  state->slate().setSlateComment("mine");
  state->saveProject();
  ASSERT_TRUE(state->waitForSaves());
  QApplication::processEvents();
  ASSERT_TRUE(state->files().conflict());
  // The banner, the status row and the page tell the same text.
  ASSERT_EQ(window->banners()->banners().size(), 1u);
  const QString text = window->banners()->banners()[0].text;
  EXPECT_TRUE(text.startsWith("Not saved to the project file: another program changed the project file of “Day 1”"))
      << text.toStdString();

  auto* panel = static_cast<FooterView*>(window->liveShoot()->footer())->statusPanel();
  ASSERT_NE(panel, nullptr);
  for (int line = 0; line < 3; ++line)
    state->notices().logNotice(QStringLiteral("Take %1 recorded").arg(line), NoticesState::Notice::Level::info);
  ASSERT_FALSE(panel->model().lines.empty());
  EXPECT_EQ(panel->model().lines[0], (StatusLine{text, NoticeLevel::warning, std::nullopt, true, false}));
  EXPECT_FALSE(window->banners()->isVisible()) << "in Live Shoot the panel tells it";
  auto* page = window->findChild<ProjectSettingsView*>()->projectsPage();
  state->appearance().setSelectedRoom(AppRoom::project);
  QApplication::processEvents();
  EXPECT_FALSE(window->banners()->isVisible()) << "the Projects page tells it, beside its fields";
  EXPECT_TRUE(page->fileChoice()->isVisible());
  EXPECT_TRUE(page->keepMyVersionButton()->isVisible());
  state->appearance().setProjectSettingsTab(ProjectSettingsTab::camera);
  QApplication::processEvents();
  EXPECT_TRUE(window->banners()->isVisible()) << "another page: the banner offers the ways out";
  state->appearance().setProjectSettingsTab(ProjectSettingsTab::projects);
  QApplication::processEvents();
  EXPECT_FALSE(window->banners()->isVisible());

  state->appearance().setShowStatusPanel(false);
  QApplication::processEvents();
  EXPECT_FALSE(window->banners()->isVisible()) << "the panel off: no banner anywhere";
  ASSERT_TRUE(page->fileChoice()->isVisible());
  EXPECT_EQ(page->fileChoice()->findChild<QLabel*>()->text(), text);
  int asked = 0;
  page->confirmOpenFileOnDisk = [&](QWidget*, const QString&) {
    ++asked;
    return false;
  };
  page->openFileOnDiskButton()->click();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(state->files().conflict()) << "declined";
  page->keepMyVersionButton()->setFocus(Qt::MouseFocusReason);  // as a click gives it
  page->keepMyVersionButton()->click();
  ASSERT_TRUE(test::waitUntil([&] { return !state->projects().operationInProgress() && !state->files().conflict(); }));
  EXPECT_EQ(state->project().projectName(), "Day 1 2");
  EXPECT_EQ(state->slate().slateComment(), "mine");
  EXPECT_FALSE(page->fileChoice()->isVisible());
  EXPECT_FALSE(qobject_cast<QLineEdit*>(QApplication::focusWidget())) << "the button's focus went to no field";
  EXPECT_TRUE(panel->model().lines.empty() || panel->model().lines[0].text != text);
  window.reset();
  state.reset();
}

// A save the drive refuses (a project folder that can't be written) stands
// without a close button until a save lands. In the Project room the
// Projects page tells it beside its fields, and no banner (another notice,
// or the condition on another page) lies over the Project Name field or
// Rename: the banners stand on a strip of their own above the room.
TEST(WindowBannersProjectFile, ARefusedSaveStandsAndNoBannerCoversTheProjectRoomsFields) {
  QTemporaryDir dir;
  const auto refusing = std::make_shared<std::atomic<bool>>(false);
  const std::string folder = (dir.path() + "/Projects/Day 1/").toStdString();
  auto [state, window, first] = windowOnASavedProject(
      dir, [refusing, folder](const std::string& path, std::string_view bytes,
                              const ProjectStore::RenameCheck& rename) -> std::optional<std::string> {
        if (*refusing && path.starts_with(folder)) return std::string(std::strerror(EACCES));
        return ProjectStore::writeFileAtomically(path, bytes, rename);
      });
  ASSERT_FALSE(HasFailure());
  window->resize(1100, 720);
  const auto save = [&](const char* comment) {
    state->slate().setSlateComment(comment);
    state->saveProject();
    ASSERT_TRUE(state->waitForSaves());
    QApplication::processEvents();
  };
  *refusing = true;
  save("mine");
  const auto conditions = standingConditions(*state);
  ASSERT_EQ(conditions.size(), 1u);
  const QString text = conditions[0].text;
  EXPECT_TRUE(text.startsWith("Not saved to the project file: couldn't save " + first + "/project.oxproj.json: "))
      << text.toStdString();

  state->appearance().setSelectedRoom(AppRoom::edit);
  QApplication::processEvents();
  ASSERT_TRUE(window->banners()->isVisible());
  ASSERT_EQ(window->banners()->banners().size(), 1u);
  EXPECT_EQ(window->banners()->banners()[0].text, text);
  EXPECT_TRUE(window->banners()->hits().empty()) << "no close button, no ways out";

  auto* view = window->findChild<ProjectSettingsView*>();
  auto* page = view->projectsPage();
  const auto inWindow = [&](QWidget* w) { return QRect(w->mapTo(window.get(), QPoint(0, 0)), w->size()); };
  const auto reachable = [&](QWidget* w) {
    const QPoint centre = inWindow(w).center();
    QWidget* at = window->childAt(centre);
    return at && (at == w || w->isAncestorOf(at));
  };
  struct Case {
    const char* what;
    ProjectSettingsTab tab;
    bool notice;
    std::size_t banners;
  } cases[] = {
      {"the Projects page alone", ProjectSettingsTab::projects, false, 0},
      {"a notice over the Projects page", ProjectSettingsTab::projects, true, 1},
      {"the condition and a notice over another page", ProjectSettingsTab::audio, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.notice) state->notices().postNotice("A take was recovered", NoticesState::Notice::Level::warning);
    state->appearance().setSelectedRoom(AppRoom::project);
    state->appearance().setProjectSettingsTab(c.tab);
    QApplication::processEvents();
    ASSERT_EQ(window->banners()->banners().size(), c.banners);
    EXPECT_EQ(window->banners()->isVisible(), c.banners > 0);
    const QRect room = inWindow(window->roomView());
    if (c.banners > 0) {
      EXPECT_LE(window->banners()->geometry().bottom(), room.top() - 1) << "the banners lie over no part of the room";
      EXPECT_GE(window->banners()->geometry().top() + NoticeBanners::kShadowMargin,
                inWindow(window->headerGroup()).bottom() + 1)
          << "nor over the header";
    }
    if (c.tab == ProjectSettingsTab::projects) {
      for (QWidget* control : {static_cast<QWidget*>(page->nameField()), static_cast<QWidget*>(page->renameButton())})
        EXPECT_TRUE(reachable(control)) << control->metaObject()->className();
      ASSERT_TRUE(page->fileChoice()->isVisible()) << "the page tells it";
      EXPECT_EQ(page->fileChoice()->findChild<QLabel*>()->text(), text);
      EXPECT_FALSE(page->keepMyVersionButton()->isVisible()) << "no other program's file: nothing to choose";
    }
    state->notices().setNotice(std::nullopt);
  }

  // The panel off: no banner anywhere, the page still tells it.
  state->appearance().setProjectSettingsTab(ProjectSettingsTab::projects);
  state->appearance().setShowStatusPanel(false);
  QApplication::processEvents();
  EXPECT_FALSE(window->banners()->isVisible());
  EXPECT_TRUE(page->fileChoice()->isVisible());
  state->appearance().setShowStatusPanel(true);

  // The folder writable again: the next save lands and it goes everywhere.
  *refusing = false;
  save("landed");
  EXPECT_TRUE(standingConditions(*state).empty());
  EXPECT_FALSE(page->fileChoice()->isVisible());
  state->appearance().setSelectedRoom(AppRoom::edit);
  QApplication::processEvents();
  EXPECT_FALSE(window->banners()->isVisible());
  EXPECT_EQ(test::readProjectFile(first).slateComment, std::optional<std::string>("landed"));
  window.reset();
  state.reset();
}

}  // namespace
}  // namespace ox
