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

// A window on the project "Day 1", saved in `dir`'s Projects folder (or in
// `projects` inside it).
struct SavedProjectWindow {
  std::unique_ptr<AppState> state;
  std::unique_ptr<RootWindow> window;
  QString folder;
};
SavedProjectWindow windowOnASavedProject(const QTemporaryDir& dir,
                                         decltype(AppEnvironment::projectFileWriter) writer = {},
                                         const QString& projects = QStringLiteral("Projects")) {
  ensureWidgetsApp();
  AppEnvironment env;
  env.sessionFolder = dir.path() + "/support";
  env.projectFileWriter = std::move(writer);
  const QString root = dir.path() + "/" + projects;
  SavedProjectWindow made{std::make_unique<AppState>(std::move(env)), nullptr, root + "/Day 1"};
  made.state->project().setRecordingDestinationPath(root);
  made.state->project().setProjectName("Day 1");
  made.state->library().setClips({});
  EXPECT_EQ(made.state->saveProjectAndWait(), std::nullopt);
  WindowEnvironment wenv;
  wenv.testHostPlaceholder = false;
  made.window = std::make_unique<RootWindow>(*made.state, std::move(wenv));
  made.window->show();
  return made;
}

// Another program writes the project file, then the program's own save
// finds it changed: the conflict stands.
void saveOverAnotherProgramsWrite(AppState& state, const QString& folder) {
  auto record = test::readProjectFile(folder);
  record.slateComment = "theirs";
  test::writeFile(folder + "/project.oxproj.json", QByteArray::fromStdString(encodeJSON(record).value()));
  state.slate().setSlateComment("mine");
  state.saveProject();
  ASSERT_TRUE(state.waitForSaves());
  QApplication::processEvents();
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

// At the Project room's foot the stack grows upward: a notice that comes or
// goes under a standing condition leaves the condition's ways out where the
// pointer may be.
TEST(WindowBannersProjectFile, ANoticeAtTheFootMovesNoneOfTheConditionsWaysOut) {
  QTemporaryDir dir;
  auto [state, window, first] = windowOnASavedProject(dir);
  ASSERT_FALSE(HasFailure());
  state->appearance().setSelectedRoom(AppRoom::project);
  ASSERT_NO_FATAL_FAILURE(saveOverAnotherProgramsWrite(*state, first));
  const auto wayOut = [&](const QString& title) {
    const paint::Hit* hit = window->banners()->hitWithTooltip(title);
    return hit ? hit->rect.translated(window->banners()->geometry().topLeft()) : QRectF();
  };
  for (const QSize size : {QSize(1100, 720), QSize(1920, 1080)}) {
    SCOPED_TRACE(size.width());
    window->resize(size);
    QApplication::processEvents();
    const QRectF keep = wayOut("Keep My Version"), open = wayOut("Open File on Disk");
    ASSERT_FALSE(keep.isEmpty());
    state->notices().postNotice("A take was recovered", NoticesState::Notice::Level::warning);
    QApplication::processEvents();
    ASSERT_EQ(window->banners()->banners().size(), 2u);
    EXPECT_EQ(wayOut("Keep My Version"), keep) << "the notice came";
    EXPECT_EQ(wayOut("Open File on Disk"), open) << "the notice came";
    state->notices().setNotice(std::nullopt);
    QApplication::processEvents();
    EXPECT_EQ(wayOut("Keep My Version"), keep) << "the notice went";
  }
  window.reset();
  state.reset();
}

// The project not saved to its file is a condition, told as the AJA conflict
// is: in Live Shoot an emphasized status row with no time and no close
// button that the take's log lines don't push out; in the Project room at
// the foot of every page with its ways out, the status panel on or off.
TEST(WindowBannersProjectFile, ANotSavedProjectFileStandsWhateverTheLogAndThePanel) {
  QTemporaryDir dir;
  auto [state, window, first] = windowOnASavedProject(dir);
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(state->appearance().selectedRoom(), AppRoom::liveShoot);
  ASSERT_NO_FATAL_FAILURE(saveOverAnotherProgramsWrite(*state, first));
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
  // The Project room tells it at the foot of every page, with its ways out.
  state->appearance().setSelectedRoom(AppRoom::project);
  for (ProjectSettingsTab tab : {ProjectSettingsTab::projects, ProjectSettingsTab::camera}) {
    state->appearance().setProjectSettingsTab(tab);
    QApplication::processEvents();
    EXPECT_TRUE(window->banners()->isVisible()) << rawValue(tab);
    ASSERT_EQ(window->banners()->banners().size(), 1u);
    EXPECT_EQ(window->banners()->banners()[0].text, text);
    EXPECT_NE(window->banners()->hitWithTooltip("Keep My Version"), nullptr);
  }
  state->appearance().setProjectSettingsTab(ProjectSettingsTab::projects);

  // The panel off: no notice anywhere, the condition still in the Project room.
  state->appearance().setShowStatusPanel(false);
  state->notices().postNotice("A take was recovered", NoticesState::Notice::Level::warning);
  QApplication::processEvents();
  ASSERT_TRUE(window->banners()->isVisible());
  ASSERT_EQ(window->banners()->banners().size(), 1u);
  EXPECT_EQ(window->banners()->banners()[0].text, text);
  state->appearance().setSelectedRoom(AppRoom::edit);
  QApplication::processEvents();
  EXPECT_FALSE(window->banners()->isVisible()) << "the panel off: no banner in the other rooms";
  state->appearance().setSelectedRoom(AppRoom::project);
  QApplication::processEvents();
  int asked = 0;
  window->banners()->confirmOpenFileOnDisk = [&](QWidget*, const QString&) {
    ++asked;
    return false;
  };
  window->banners()->hitWithTooltip("Open File on Disk")->action();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(state->files().conflict()) << "declined";
  window->banners()->hitWithTooltip("Keep My Version")->action();
  ASSERT_TRUE(test::waitUntil([&] { return !state->projects().operationInProgress() && !state->files().conflict(); }));
  EXPECT_EQ(state->project().projectName(), "Day 1 2");
  EXPECT_EQ(state->slate().slateComment(), "mine");
  QApplication::processEvents();
  EXPECT_FALSE(window->banners()->isVisible());
  EXPECT_TRUE(panel->model().lines.empty() || panel->model().lines[0].text != text);
  window.reset();
  state.reset();
}

// The Project room, its sidebar and the fields of its pages, as the window
// places them.
std::vector<QRect> projectRoomPlaces(RootWindow& window) {
  auto* view = window.findChild<ProjectSettingsView*>();
  std::vector<QRect> out;
  std::vector<QWidget*> parts{view, view->saveButton()};
  for (ProjectSettingsTab tab : allCases<ProjectSettingsTab>()) parts.push_back(view->sidebarButton(tab));
  if (view->projectsPage()->isVisible())
    for (QWidget* field : {static_cast<QWidget*>(view->projectsPage()->nameField()),
                           static_cast<QWidget*>(view->projectsPage()->renameButton()),
                           static_cast<QWidget*>(view->projectsPage()->destinationField())})
      parts.push_back(field);
  for (QWidget* w : parts) out.emplace_back(w->mapTo(&window, QPoint(0, 0)), w->size());
  return out;
}

// A save the drive refuses (a project folder that can't be written) stands
// without a close button until a save lands. In the Project room a notice
// and the condition stand at the foot of the page, the same on every page:
// as they come and go, and as the pages change, the sidebar and the page's
// fields stay where they are, each under the pointer resting on it, and no
// banner lies over them or the save bar. So at both of the window's sizes.
TEST(WindowBannersProjectFile, ARefusedSaveStandsAndTheProjectRoomStaysWhereItIs) {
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
  const auto save = [&](const char* comment) {
    state->slate().setSlateComment(comment);
    state->saveProject();
    ASSERT_TRUE(state->waitForSaves());
    QApplication::processEvents();
  };
  auto* view = window->findChild<ProjectSettingsView*>();
  const auto inWindow = [&](QWidget* w) { return QRect(w->mapTo(window.get(), QPoint(0, 0)), w->size()); };
  const auto underThePointer = [&](QWidget* w) {
    QWidget* at = window->childAt(inWindow(w).center());
    return at && (at == w || w->isAncestorOf(at));
  };
  const auto bannersClear = [&] {
    const QRect banners = window->banners()->geometry();
    for (QWidget* w : {static_cast<QWidget*>(view->sidebarButton(ProjectSettingsTab::stream)),
                       static_cast<QWidget*>(view->saveButton()), static_cast<QWidget*>(view->projectsPage()->nameField())})
      if (banners.intersects(inWindow(w))) return false;
    return true;
  };

  // Where the room's parts are once its layout (a level at a time) is done.
  const auto settled = [&] {
    auto now = projectRoomPlaces(*window);
    for (int round = 0; round < 50; ++round) {
      QApplication::processEvents();
      auto next = projectRoomPlaces(*window);
      if (next == now) break;
      now = std::move(next);
    }
    return now;
  };

  for (const QSize size : {QSize(1100, 720), QSize(1920, 1080)}) {
    SCOPED_TRACE(size.width());
    window->resize(size);
    state->appearance().setSelectedRoom(AppRoom::project);
    state->appearance().setProjectSettingsTab(ProjectSettingsTab::projects);
    const auto places = settled();
    EXPECT_FALSE(window->banners()->isVisible());

    // A notice comes and goes.
    state->notices().postNotice("A take was recovered", NoticesState::Notice::Level::warning);
    QApplication::processEvents();
    ASSERT_TRUE(window->banners()->isVisible());
    EXPECT_EQ(settled(), places) << "the notice came";
    EXPECT_TRUE(bannersClear());
    for (ProjectSettingsTab tab : allCases<ProjectSettingsTab>())
      EXPECT_TRUE(underThePointer(view->sidebarButton(tab))) << rawValue(tab);
    EXPECT_TRUE(underThePointer(view->projectsPage()->nameField()));
    state->notices().setNotice(std::nullopt);
    QApplication::processEvents();
    EXPECT_FALSE(window->banners()->isVisible());
    EXPECT_EQ(settled(), places) << "the notice went";

    // The condition stands, the same on every page; the sidebar stays.
    *refusing = true;
    save("mine");
    const auto conditions = standingConditions(*state);
    ASSERT_EQ(conditions.size(), 1u);
    const QString text = conditions[0].text;
    EXPECT_EQ(settled(), places) << "the condition came";
    for (ProjectSettingsTab tab : allCases<ProjectSettingsTab>()) {
      state->appearance().setProjectSettingsTab(tab);
      QApplication::processEvents();
      EXPECT_EQ(settled().front(), places.front()) << rawValue(tab);
      for (ProjectSettingsTab other : allCases<ProjectSettingsTab>())
        EXPECT_EQ(inWindow(view->sidebarButton(other)), places[2 + std::size_t(other)]) << rawValue(tab);
      ASSERT_TRUE(window->banners()->isVisible()) << rawValue(tab);
      ASSERT_EQ(window->banners()->banners().size(), 1u);
      EXPECT_EQ(window->banners()->banners()[0].text, text);
      EXPECT_TRUE(window->banners()->hits().empty()) << "no close button, no ways out";
      EXPECT_TRUE(bannersClear()) << rawValue(tab);
    }
    state->appearance().setProjectSettingsTab(ProjectSettingsTab::projects);
    // The page shown again is laid out anew, a level at a time.
    EXPECT_TRUE(test::waitUntil([&] { return projectRoomPlaces(*window) == places; }, 2000));

    // The folder writable again: the next save lands and it goes everywhere.
    *refusing = false;
    save("landed");
    EXPECT_TRUE(standingConditions(*state).empty());
    EXPECT_FALSE(window->banners()->isVisible());
    EXPECT_EQ(settled(), places) << "the condition went";
    EXPECT_EQ(test::readProjectFile(first).slateComment, std::optional<std::string>("landed"));
  }
  window.reset();
  state.reset();
}

// The "Not saved to the project file" row of Live Shoot's status panel shows
// what happened and what to do within its two lines, however long the
// project's path: the path comes last.
TEST(WindowBannersProjectFile, TheNotSavedRowShowsItsCauseAndRemedyBeforeThePath) {
  QTemporaryDir dir;
  const QString projects = QStringLiteral("Shoots of the season/Second unit pickups and inserts/Stage B/Cards");
  const std::string folder = (dir.path() + "/" + projects + "/Day 1/").toStdString();
  const auto refusing = std::make_shared<std::atomic<bool>>(false);
  auto [state, window, first] = windowOnASavedProject(
      dir, [refusing, folder](const std::string& path, std::string_view bytes,
                              const ProjectStore::RenameCheck& rename) -> std::optional<std::string> {
        if (*refusing && path.starts_with(folder)) return std::string(std::strerror(EPERM));
        return ProjectStore::writeFileAtomically(path, bytes, rename);
      }, projects);
  ASSERT_FALSE(HasFailure());
  *refusing = true;
  ASSERT_EQ(state->appearance().selectedRoom(), AppRoom::liveShoot);
  state->slate().setSlateComment("mine");
  state->saveProject();
  ASSERT_TRUE(state->waitForSaves());
  ASSERT_EQ(standingConditions(*state).size(), 1u);
  const QString text = standingConditions(*state)[0].text;
  EXPECT_TRUE(text.endsWith(first + "/project.oxproj.json.")) << text.toStdString();
  auto* panel = static_cast<FooterView*>(window->liveShoot()->footer())->statusPanel();
  ASSERT_NE(panel, nullptr);
  for (const QSize size : {QSize(1100, 720), QSize(1920, 1080)}) {
    window->resize(size);
    QApplication::processEvents();
    const auto rows = panel->shownTexts();
    ASSERT_FALSE(rows.empty()) << size.width();
    ASSERT_EQ(rows[0].size(), 2) << size.width();
    const QString shown = rows[0].join(' ');
    EXPECT_TRUE(shown.startsWith("Not saved to the project file")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QString::fromLocal8Bit(std::strerror(EPERM)), Qt::CaseInsensitive))
        << size.width() << ": " << shown.toStdString();
    EXPECT_TRUE(shown.contains("make the folder writable")) << size.width() << ": " << shown.toStdString();
  }
  window.reset();
  state.reset();
}

}  // namespace
}  // namespace ox
