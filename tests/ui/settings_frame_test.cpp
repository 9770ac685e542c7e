// The Project room's frame: tabs, pages, the save bar and the reactions to a
// changed project name or destination.
#include <QLabel>

#include "app/appearance_state.h"
#include "app/notices_state.h"
#include "app/project_operations.h"
#include "app/project_settings_tab.h"
#include "app/project_state.h"
#include "app/slate_state.h"
#include "settings_support.h"
#include <QLocale>
#include <QPointer>

#include "app/recording_format_state.h"
#include "bridges/sim/sim_hardware.h"
#include "capture/aja/aja_device_manager.h"
#include "ui/settings/output_format_page.h"
#include "ui/settings/projects_page.h"
#include "ui/window/root_window.h"

namespace ox::settings_test {
namespace {

using SettingsFrame = SettingsTest;

// Parsing matches only the exact shown title: "Output Format" maps to the output tab, while the
// lowercase case name "output" gives nullopt.
TEST_F(SettingsFrame, TabTitlesParseExactly) {
  EXPECT_EQ(enumFromRaw<ProjectSettingsTab>("Output Format"), ProjectSettingsTab::output);
  EXPECT_EQ(enumFromRaw<ProjectSettingsTab>("output"), std::nullopt);
}

// Clicking the tab that is already shown must not emit projectSettingsTabChanged, so the counter
// stays at 0 until a different tab is chosen.
TEST_F(SettingsFrame, SidebarShowsOnePageAndTheShownTabChangesNothing) {
  auto& v = view();
  EXPECT_EQ(v.currentPage(), v.projectsPage());
  int changes = 0;
  QObject::connect(&state_->appearance(), &AppearanceState::projectSettingsTabChanged, [&] { ++changes; });
  v.sidebarButton(ProjectSettingsTab::projects)->click();
  EXPECT_EQ(changes, 0);
  v.sidebarButton(ProjectSettingsTab::output)->click();
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(state_->appearance().projectSettingsTab(), ProjectSettingsTab::output);
  EXPECT_TRUE(v.currentPage()->isVisible());
  // Only the chosen page is visible; the sidebar never shows the projects page beside another.
  EXPECT_FALSE(v.projectsPage()->isVisible());
  // A new room opens on the tab last shown.
  view_.reset();
  // view() is called again after view_ is reset, so the tab shown here can come only from the
  // appearance state, which still holds output.
  EXPECT_EQ(view().currentPage()->isVisible(), true);
  EXPECT_FALSE(view().projectsPage()->isVisible());
}

// The room is set to project first, so the switch to liveShoot after a save can be observed.
TEST_F(SettingsFrame, SaveWritesThenGoesToLiveShoot) {
  state_->appearance().setSelectedRoom(AppRoom::project);
  auto& v = view();
  EXPECT_FALSE(v.savedAtLabel()->isVisible());
  state_->slate().setSlateScene("42");
  v.saveButton()->click();
  // The save is checked asynchronously, so the test polls until the check ends before reading its
  // result.
  ASSERT_TRUE(test::waitUntil([&] { return !v.isCheckingSave(); }));
  EXPECT_TRUE(v.lastSavedAt().has_value());
  EXPECT_TRUE(v.savedAtLabel()->text().startsWith("Saved at "));
  EXPECT_TRUE(v.savedAtLabel()->text().contains(v.lastSavedAt()->toString("mm:ss")));
  EXPECT_EQ(state_->appearance().selectedRoom(), AppRoom::liveShoot);
  // The file is read only after pending saves finish; the quoted "42" shows the scene was stored
  // as a JSON string.
  state_->waitForSaves();
  QFile f(state_->projectFolderPath() + "/project.oxproj.json");
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(f.readAll().contains("\"42\""));
}

// The fixture's failWrites flag makes every project write fail, so no time is recorded, the label
// stays hidden and the room does not change.
TEST_F(SettingsFrame, FailedSaveIsNeverShownAsDone) {
  state_->appearance().setSelectedRoom(AppRoom::project);
  auto& v = view();
  failWrites = true;
  v.saveNow();
  ASSERT_TRUE(test::waitUntil([&] { return !v.isCheckingSave(); }));
  EXPECT_FALSE(v.lastSavedAt().has_value());
  EXPECT_FALSE(v.savedAtLabel()->isVisible());
  EXPECT_EQ(state_->appearance().selectedRoom(), AppRoom::project);
  // The save refused stands until one lands; nothing closable says it again.
  EXPECT_FALSE(state_->notices().notice().has_value());
  // Exactly one standing condition is expected, of kind saveRefused, whose text names the cause
  // and the remedy.
  const auto conditions = standingConditions(*state_);
  ASSERT_EQ(conditions.size(), 1u);
  EXPECT_EQ(conditions[0].kind, Condition::Kind::saveRefused);
  EXPECT_TRUE(conditions[0].text.startsWith("Not saved to the project file: permission denied; make the folder writable"))
      << conditions[0].text.toStdString();
}

// Unlike a refused write, a folder that cannot be made is reported as a critical notice.
TEST_F(SettingsFrame, FailedFolderCreationIsNeverShownAsDone) {
  state_->appearance().setSelectedRoom(AppRoom::project);
  auto& v = view();
  // A file where the project's "Videos" folder belongs.
  QDir(state_->projectFolderPath() + "/Videos").removeRecursively();
  // A regular file at the Videos path stops the folder from being created.
  writeFile(state_->projectFolderPath() + "/Videos", "not a folder");
  v.saveNow();
  ASSERT_TRUE(test::waitUntil([&] { return !v.isCheckingSave(); }));
  EXPECT_FALSE(v.lastSavedAt().has_value());
  ASSERT_TRUE(state_->notices().notice().has_value());
  EXPECT_EQ(state_->notices().notice()->level, NoticesState::Notice::Level::critical);
  EXPECT_TRUE(
      state_->notices().notice()->text.startsWith("Couldn't create " + state_->projectFolderPath() + "/Videos: "))
      << state_->notices().notice()->text.toStdString();
}

TEST_F(SettingsFrame, NameAndDestinationChangesRefreshTheDrafts) {
  auto& v = view();
  auto* page = v.projectsPage();
  EXPECT_EQ(page->nameField()->text(), "First");
  EXPECT_EQ(page->destinationField()->text(), root_);
  // renameProject returns nullopt on success, so any value here fails the test.
  ASSERT_EQ(state_->projects().renameProject(state_->projectFolderPath(), "Renamed"), std::nullopt);
  EXPECT_EQ(page->nameField()->text(), "Renamed");
  ASSERT_TRUE(test::waitUntil([&] { return !page->isListing(); }));  // the rows are read off the window's thread
  ASSERT_EQ(page->projects().size(), 1u);
  EXPECT_EQ(page->projects()[0].name, "Renamed");

  // A second project is made here; the list still holding one row afterwards shows that a
  // destination change does not re-read it.
  makeProject("Other");
  const QString elsewhere = dir_.path() + "/Elsewhere";
  // Changing the destination writes the project file and its Videos folder under the new path, in
  // a folder named Renamed.
  state_->project().setRecordingDestinationPath(elsewhere);
  EXPECT_EQ(page->destinationField()->text(), elsewhere);
  state_->waitForSaves();
  EXPECT_TRUE(QFileInfo::exists(elsewhere + "/Renamed/project.oxproj.json"));
  EXPECT_TRUE(QFileInfo(elsewhere + "/Renamed/Videos").isDir());
  EXPECT_EQ(page->projects().size(), 1u);  // the list is not re-read
}

}  // namespace
}  // namespace ox::settings_test

namespace ox::settings_test {
namespace {

// The factory counts how many rooms are built, so the test can show that one room serves every
// visit and that each visit starts clean.
TEST_F(SettingsFrame, TheWindowKeepsOneProjectRoomThatEachVisitShowsAsNew) {
  int made = 0;
  WindowEnvironment env;
  env.testHostPlaceholder = false;
  env.makeProjectRoom = [this, &made](AppState& s, QWidget* parent) -> QWidget* {
    ++made;
    return new ProjectSettingsView(s, fakeEnvironment(), parent);
  };
  // Starting on liveShoot means the room is built with the window but stays hidden.
  state_->appearance().setSelectedRoom(AppRoom::liveShoot);
  RootWindow window(*state_, env);
  window.show();
  // QPointer reads as null if the room is deleted, so the later checks cannot touch a freed
  // widget.
  QPointer<ProjectSettingsView> room = window.findChild<ProjectSettingsView*>();
  ASSERT_TRUE(room);
  EXPECT_EQ(made, 1) << "made with the window";
  EXPECT_FALSE(room->isVisible());
  auto* page = room->projectsPage();

  state_->appearance().setSelectedRoom(AppRoom::project);
  ASSERT_TRUE(room->isVisible());
  ASSERT_TRUE(test::waitUntil([&] { return !page->isListing(); }));
  ASSERT_EQ(page->projects().size(), 1u);
  // Waiting for AJA inputs here is what makes the later empty list prove that the devices were
  // read again.
  ASSERT_TRUE(test::waitUntil([&] { return !room->ajaManager().inputs().empty(); }));
  // What this visit leaves behind: a typed name, a message and a saved time.
  page->newNameField()->setText("Half typed");
  page->report(std::nullopt, "Done.");
  room->saveNow();
  ASSERT_TRUE(test::waitUntil([&] { return !room->isCheckingSave(); }));
  ASSERT_TRUE(room->lastSavedAt().has_value());
  // A save that succeeds switches to liveShoot, which hides the room and ends this visit.
  EXPECT_EQ(state_->appearance().selectedRoom(), AppRoom::liveShoot);

  // Changes made while the room is not shown, which it neither saves nor lists then.
  makeProject("Other");
  ASSERT_EQ(state_->projects().renameProject(state_->projectFolderPath(), "Renamed"), std::nullopt);
  state_->recordingFormat().setVideoCodec(VideoCodec::h264);
  // The destructor restores the default AJA cards even if an ASSERT below returns early.
  struct CardsBack {
    ~CardsBack() { sim::setAjaCards(sim::defaultAjaCards()); }
  } cardsBack;
  sim::setAjaCards({});

  state_->appearance().setSelectedRoom(AppRoom::project);
  // The same object comes back on the next visit, and made stays at 1, so nothing is rebuilt.
  EXPECT_EQ(window.findChild<ProjectSettingsView*>(), room.data());
  EXPECT_EQ(made, 1);
  // The saved time, the typed name and the message are cleared, while the name and codec changes
  // made in the meantime are shown.
  EXPECT_FALSE(room->lastSavedAt().has_value());
  EXPECT_FALSE(room->savedAtLabel()->isVisible());
  EXPECT_TRUE(page->newNameField()->text().isEmpty());
  EXPECT_FALSE(page->projectMessage().has_value());
  EXPECT_FALSE(page->statusLabel()->isVisible());
  EXPECT_EQ(page->nameField()->text(), "Renamed");
  EXPECT_EQ(room->outputPage()->codecPicker()->currentText(), "H.264");
  ASSERT_TRUE(test::waitUntil([&] { return room->ajaManager().inputs().empty(); })) << "the device lists are read anew";
  // Two rows are expected, Renamed and Other; exactly one of them, the renamed one, is marked
  // current.
  ASSERT_TRUE(test::waitUntil([&] { return !page->isListing() && page->rows().size() == 2; }));
  for (const ProjectRow* row : page->rows()) EXPECT_EQ(row->isCurrent(), row->summary().name == "Renamed");
}

}  // namespace
}  // namespace ox::settings_test
