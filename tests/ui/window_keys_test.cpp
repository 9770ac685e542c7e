// Every window-wide key, pressed as the platform delivers it: which effect it
// has, whether it was swallowed, and how a text field or a modal dialog
// changes that.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>

#include "app/appearance_state.h"
#include "app/capture_management.h"
#include "app/inputs_state.h"
#include "app/library_state.h"
#include "app/players_state.h"
#include "app/project_operations.h"
#include "app/take_marks.h"
#include "app/tools_state.h"
#include "ui/settings/project_settings_view.h"
#include "ui/settings/projects_page.h"
#include "ui/window/header_tab_bar.h"
#include "ui/window/live_shoot_view.h"
#include "ui/window/root_window.h"
#include "window_test_support.h"

namespace ox {
namespace {

using namespace window_test;

// Keys go through the fixture's press, which returns true when the key goes on past the window and
// false when something swallowed it.
class WindowKeys : public ::testing::Test, public WindowFixture {
 protected:
  ToolsState& tools() { return state->tools(); }
  AppearanceState& look() { return state->appearance(); }
};

TEST_F(WindowKeys, EscapeClosesTheTopmostPanelOnly) {
  // With no panel open, Escape has nothing to close and must not be swallowed.
  EXPECT_TRUE(press({Qt::Key_Escape})) << "nothing open: the key goes on";

  tools().setExpandedTool(MonitorTool::mask);
  // Both the rating picker and the tool bar are open. Each Escape closes only the topmost: the
  // picker on the first press, the bar on the second.
  look().setIsRatingPickerOpen(true);
  EXPECT_FALSE(press({Qt::Key_Escape}));
  EXPECT_FALSE(look().isRatingPickerOpen());
  EXPECT_EQ(tools().expandedTool(), MonitorTool::mask);
  EXPECT_FALSE(press({Qt::Key_Escape}));
  EXPECT_EQ(tools().expandedTool(), std::nullopt);

  struct Case {
    const char* what;
    Press key;
    bool inTextField;
  } passing[] = {
      {"Caps Lock on", {Qt::Key_Escape, Qt::NoModifier, {}, 0, true}, false},
      {"Shift held", {Qt::Key_Escape, Qt::ShiftModifier}, false},
      {"typing in a text field", {Qt::Key_Escape}, true},
  };
  for (const Case& c : passing) {
    tools().setExpandedTool(MonitorTool::crop);
    if (c.inTextField) focusTextField();
    EXPECT_TRUE(press(c.key)) << c.what;
    EXPECT_EQ(tools().expandedTool(), MonitorTool::crop) << c.what;
  }
}

TEST_F(WindowKeys, AnOpenMenuTakesItsKeys) {
  tools().setExpandedTool(MonitorTool::crop);
  QMenu menu(window.get());
  menu.addAction("Rename");
  menu.popup(window->mapToGlobal(QPoint(100, 100)));
  // The popup appears asynchronously. The test waits for an active popup before sending Escape
  // straight to the menu.
  ASSERT_TRUE(test::waitUntil([] { return QApplication::activePopupWidget() != nullptr; }, 5000));
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(&menu, &escape);
  EXPECT_EQ(tools().expandedTool(), MonitorTool::crop) << "Escape closes the menu, not the tool bar";
  EXPECT_FALSE(menu.isVisible());
}

TEST_F(WindowKeys, ControlDigitOpensAndClosesToolsEvenWhileTyping) {
  struct Case {
    int digit;
    MonitorTool tool;
  } cases[] = {{1, MonitorTool::crop}, {5, MonitorTool::mixOverlay}, {9, MonitorTool::color}, {0, MonitorTool::speed}};
  for (const Case& c : cases) {
    EXPECT_FALSE(press(digitKey(c.digit, Qt::ControlModifier)));
    EXPECT_EQ(tools().expandedTool(), c.tool) << c.digit;
  }
  // Pressing the key of the tool already open closes the bar.
  EXPECT_FALSE(press(digitKey(0, Qt::ControlModifier)));
  EXPECT_EQ(tools().expandedTool(), std::nullopt) << "the same key again closes the bar";

  // With a text field focused, Ctrl+5 still opens a tool and types nothing into the field.
  QLineEdit* field = focusTextField();
  EXPECT_FALSE(press(digitKey(5, Qt::ControlModifier)));
  EXPECT_EQ(tools().expandedTool(), MonitorTool::mixOverlay);
  EXPECT_TRUE(field->text().isEmpty());
}

TEST_F(WindowKeys, ControlDigitWithAnyOtherModifierOrUnderADialogDoesNothing) {
  Press capsLocked = digitKey(1, Qt::ControlModifier);
  capsLocked.capsLock = true;
  // Each press adds something to a bare Ctrl+1: Shift, Alt, the keypad digit, or Caps Lock. None
  // may open a tool. Whether the key was swallowed is not checked here.
  const Press ignored[] = {digitKey(1, Qt::ControlModifier | Qt::ShiftModifier),
                           digitKey(1, Qt::ControlModifier | Qt::AltModifier), keypadKey(1, Qt::ControlModifier),
                           capsLocked};
  for (const Press& p : ignored) {
    press(p);
    EXPECT_EQ(tools().expandedTool(), std::nullopt) << p.key << " " << p.mods;
  }

  // open() returns before the window-modal dialog is active, so the test waits for Qt to report an
  // active modal widget.
  QDialog sheet(window.get());
  sheet.setWindowModality(Qt::WindowModal);
  sheet.open();
  ASSERT_TRUE(test::waitUntil([] { return QApplication::activeModalWidget() != nullptr; }, 5000));
  press(digitKey(1, Qt::ControlModifier));
  EXPECT_EQ(tools().expandedTool(), std::nullopt);
  // The bar is opened directly while the sheet is up. Escape leaving it open shows that the window
  // ignores its keys under the sheet.
  tools().setExpandedTool(MonitorTool::crop);
  press({Qt::Key_Escape});
  EXPECT_EQ(tools().expandedTool(), MonitorTool::crop) << "Escape leaves the panels alone under a sheet";
  sheet.close();
}

TEST_F(WindowKeys, ControlDigitLeavesTheZoomAndBringsTheHeaderBack) {
  // Zooming hides the header. Ctrl+2 must end the zoom as well as open a tool, or the tool bar
  // would open out of sight.
  state->inputs().setIsPreviewZoomed(true);
  EXPECT_FALSE(window->headerGroup()->isVisible());
  press(digitKey(2, Qt::ControlModifier));
  EXPECT_FALSE(state->inputs().isPreviewZoomed());
  EXPECT_TRUE(window->headerGroup()->isVisible());
  ASSERT_NE(window->toolBar(), nullptr);
  EXPECT_TRUE(window->toolBar()->isVisible());
}

TEST_F(WindowKeys, ShiftDigitChoosesRoomsOutsideTextFields) {
  struct Case {
    int digit;
    AppRoom room;
  } cases[] = {{1, AppRoom::project}, {3, AppRoom::edit}, {2, AppRoom::liveShoot}};
  for (const Case& c : cases) {
    EXPECT_FALSE(press(digitKey(c.digit, Qt::ShiftModifier)));
    EXPECT_EQ(look().selectedRoom(), c.room);
  }
  // saves is the fixture's save counter; each of the three room changes adds one.
  EXPECT_EQ(saves, 3) << "each room change saves";

  Press capsLocked = digitKey(1, Qt::ShiftModifier);
  capsLocked.capsLock = true;
  const Press ignored[] = {digitKey(1, Qt::ShiftModifier | Qt::ControlModifier),
                           digitKey(2, Qt::ShiftModifier | Qt::AltModifier), keypadKey(1, Qt::ShiftModifier),
                           capsLocked, digitKey(4, Qt::ShiftModifier)};
  for (const Press& p : ignored) {
    press(p);
    EXPECT_EQ(look().selectedRoom(), AppRoom::liveShoot) << p.key << " " << p.mods;
  }

  // In a text field Shift+1 is typed as "!" and the room stays.
  QLineEdit* field = focusTextField();
  EXPECT_TRUE(press(digitKey(1, Qt::ShiftModifier)));
  EXPECT_EQ(field->text(), "!");
  EXPECT_EQ(look().selectedRoom(), AppRoom::liveShoot);
}

TEST_F(WindowKeys, ShiftDigitDoesNothingWhileZoomed) {
  state->inputs().setIsPreviewZoomed(true);
  // While zoomed the room shortcut is not installed, so Shift+1 does nothing until the zoom ends.
  EXPECT_FALSE(window->tabBar()->isRoomShortcutInstalled());
  press(digitKey(1, Qt::ShiftModifier));
  EXPECT_EQ(look().selectedRoom(), AppRoom::liveShoot);
  state->inputs().setIsPreviewZoomed(false);
  press(digitKey(1, Qt::ShiftModifier));
  EXPECT_EQ(look().selectedRoom(), AppRoom::project);
}

TEST_F(WindowKeys, RoomKeysActOnTheState) {
  // Clip 002 is added last, so it is the newest take, the one the 0 key loads first.
  const Clip older = addTake("Clip 001");
  const Clip newest = addTake("Clip 002");
  struct Case {
    const char* what;
    Press key;
    std::function<bool()> effect;
  };
  const Case cases[] = {
      {"2 makes input 2 active", digitKey(2), [&] { return state->inputs().activeInput() == InputSource::input2; }},
      {"keypad 1 acts like 1", keypadKey(1), [&] { return state->inputs().activeInput() == InputSource::input1; }},
      {"D switches to Full", letterKey('d'), [&] { return state->inputs().viewLayoutMode() == ViewLayoutMode::full; }},
      {"Shift+D switches back", letterKey('d', Qt::ShiftModifier),
       [&] { return state->inputs().viewLayoutMode() == ViewLayoutMode::dual; }},
      {"F zooms", letterKey('f'), [&] { return state->inputs().isPreviewZoomed(); }},
      {"F again unzooms", letterKey('f'), [&] { return !state->inputs().isPreviewZoomed(); }},
      {"0 shows a take", digitKey(0),
       [&] { return state->players().playerState(InputSource::input1).loadedClipID == std::optional(newest.id); }},
      {"Down steps to the next take", {Qt::Key_Down},
       [&] { return state->players().playerState(InputSource::input1).loadedClipID == std::optional(older.id); }},
      {"Up steps back", {Qt::Key_Up, Qt::ShiftModifier},
       [&] { return state->players().playerState(InputSource::input1).loadedClipID == std::optional(newest.id); }},
      {"I marks IN", letterKey('i'), [&] { return state->players().playerState(InputSource::input1).inPoint.has_value(); }},
      {"Space plays", {Qt::Key_Space, Qt::NoModifier, " "},
       [&] { return state->players().playerState(InputSource::input1).playbackState == PlaybackState::playing; }},
      {"B plays in reverse", letterKey('b'),
       [&] { return state->players().playerState(InputSource::input1).playbackState == PlaybackState::reverse; }},
      {"9 goes live", digitKey(9), [&] { return state->players().playerState(InputSource::input1).mode == ViewSourceMode::live; }},
  };
  for (const Case& c : cases) {
    // Each key must be swallowed as well as have its effect.
    EXPECT_FALSE(press(c.key)) << c.what << ": handled keys stop at the room";
    EXPECT_TRUE(c.effect()) << c.what;
  }
}

TEST_F(WindowKeys, RoomKeysIgnoreTypingAndForeignModifiers) {
  // Alt+D, Ctrl+D, Shift+5 and the unbound X must all pass through with the layout and the active
  // input unchanged.
  const Press ignored[] = {letterKey('d', Qt::AltModifier), letterKey('d', Qt::ControlModifier),
                           digitKey(5, Qt::ShiftModifier) /* "%" */, {Qt::Key_X, Qt::NoModifier, "x"}};
  for (const Press& p : ignored) {
    EXPECT_TRUE(press(p)) << p.text.toStdString() << " goes on";
    EXPECT_EQ(state->inputs().viewLayoutMode(), ViewLayoutMode::dual);
    EXPECT_EQ(state->inputs().activeInput(), InputSource::input1);
  }
  QLineEdit* field = focusTextField();
  // With the field focused, d, f and 2 are typed and Backspace removes the 2. The room acts on
  // none of them.
  for (const Press& p : {letterKey('d'), letterKey('f'), digitKey(2), Press{Qt::Key_Backspace}}) press(p);
  EXPECT_EQ(field->text(), "df") << "the field got the letters; 2 typed, then Backspace deleted it";
  EXPECT_EQ(state->inputs().viewLayoutMode(), ViewLayoutMode::dual);
  EXPECT_FALSE(state->inputs().isPreviewZoomed());
  EXPECT_EQ(state->inputs().activeInput(), InputSource::input1);
}

TEST_F(WindowKeys, DWithOneInputAndSelectAllOutsideSelectModeAreConsumed) {
  // With one input, D is still swallowed but the layout stays dual. 2 still switches the active
  // input.
  state->capture().setInputCount(1);
  EXPECT_FALSE(press(letterKey('d')));
  EXPECT_EQ(state->inputs().viewLayoutMode(), ViewLayoutMode::dual);
  EXPECT_FALSE(press(digitKey(2)));
  EXPECT_EQ(state->inputs().activeInput(), InputSource::input2) << "2 still selects input 2";

  addTake("Clip 001");
  // Outside select mode, Ctrl+A is swallowed and selects nothing. In select mode it selects the
  // one take.
  EXPECT_FALSE(press(letterKey('a', Qt::ControlModifier)));
  EXPECT_TRUE(state->library().selectedClipIDs().empty());
  state->library().setIsClipSelectModeActive(true);
  EXPECT_FALSE(press(letterKey('a', Qt::ControlModifier)));
  EXPECT_EQ(state->library().selectedClipIDs().size(), 1u);
}

TEST_F(WindowKeys, DeleteClearsTheMarksUnlessTyping) {
  const Clip take = addTake("Clip 001");
  // The take is loaded and marked IN so that clearing the marks can be seen.
  loadTake(take);
  state->marks().markIn();
  ASSERT_TRUE(state->players().playerState(InputSource::input1).inPoint);
  focusTextField()->setText("abc");
  // Delete in a field holding text edits the field and leaves the mark.
  EXPECT_TRUE(press({Qt::Key_Delete}));
  EXPECT_TRUE(state->players().playerState(InputSource::input1).inPoint) << "typing keeps the marks";
  // With focus back on the Live Shoot view, Shift+Backspace is swallowed and clears the marks.
  window->liveShoot()->setFocus();
  EXPECT_FALSE(press({Qt::Key_Backspace, Qt::ShiftModifier}));
  EXPECT_FALSE(state->players().playerState(InputSource::input1).inPoint);
}

TEST_F(WindowKeys, NoKeyActsThroughADialog) {
  const Clip take = addTake("Clip 001");
  loadTake(take);
  state->marks().markIn();
  ASSERT_TRUE(state->players().playerState(InputSource::input1).inPoint);
  QMessageBox box(QMessageBox::Warning, "Oxbrill", "Delete the take?", QMessageBox::Ok | QMessageBox::Cancel,
                  window.get());
  box.open();
  ASSERT_TRUE(test::waitUntil([] { return QApplication::activeModalWidget() != nullptr; }, 5000));
  // Reset so that only saves made while the message box is open are counted.
  saves = 0;
  // Each press would act without the dialog: Backspace and Delete clear marks, Alt+A opens the
  // rating picker, F zooms, Shift+1 changes room and Space plays.
  for (const Press& p : {Press{Qt::Key_Backspace}, Press{Qt::Key_Delete}, letterKey('a', Qt::AltModifier),
                         letterKey('f'), digitKey(1, Qt::ShiftModifier), Press{Qt::Key_Space, Qt::NoModifier, " "}})
    press(p);
  const PlayerState& player = state->players().playerState(InputSource::input1);
  EXPECT_TRUE(player.inPoint) << "the marks stay";
  EXPECT_FALSE(look().isRatingPickerOpen()) << "Alt+A opens nothing behind the dialog";
  EXPECT_FALSE(state->inputs().isPreviewZoomed());
  EXPECT_EQ(look().selectedRoom(), AppRoom::liveShoot);
  EXPECT_EQ(saves, 0);
  box.close();

  // An open picker stays open while a key goes to another window.
  look().setIsRatingPickerOpen(true);
  // A second dialog, not modal. The key goes to its window, not the main one, so the marks stay
  // and the open picker stays open.
  QDialog other(window.get());
  other.show();
  ASSERT_TRUE(test::waitUntil([&] { return other.windowHandle() && other.isVisible(); }, 5000));
  QKeyEvent backspace(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
  QApplication::sendEvent(other.windowHandle(), &backspace);
  EXPECT_TRUE(state->players().playerState(InputSource::input1).inPoint);
  EXPECT_TRUE(look().isRatingPickerOpen());
}

TEST_F(WindowKeys, AFocusedControlKeepsTheKeysItUses) {
  addTake("Clip 001");
  const Clip newest = addTake("Clip 002");
  loadTake(newest);
  // The slider is focused with the Tab reason. It keeps the arrow keys: Right moves it to 6, and
  // Down moves it back to 5 instead of stepping to another take.
  auto* slider = new QSlider(Qt::Horizontal, window.get());
  slider->setRange(0, 10);
  slider->setValue(5);
  slider->show();
  slider->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(test::waitUntil([&] { return QApplication::focusWidget() == slider; }, 2000));
  EXPECT_TRUE(press({Qt::Key_Right}));
  EXPECT_EQ(slider->value(), 6) << "the slider moved";
  EXPECT_TRUE(press({Qt::Key_Down}));
  EXPECT_EQ(slider->value(), 5);
  EXPECT_EQ(state->players().playerState(InputSource::input1).loadedClipID, std::optional(newest.id))
      << "the take stayed";
  // F means nothing to the slider, so it reaches the room, which zooms and swallows it. The zoom
  // is then undone for the button part.
  EXPECT_FALSE(press(letterKey('f'))) << "a key the slider has no use for is the room's";
  EXPECT_TRUE(state->inputs().isPreviewZoomed());
  state->inputs().setIsPreviewZoomed(false);

  int clicks = 0;
  auto* button = new QPushButton("Mark", window.get());
  QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
  button->show();
  button->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(test::waitUntil([&] { return QApplication::focusWidget() == button; }, 2000));
  EXPECT_TRUE(press({Qt::Key_Space, Qt::NoModifier, " "}));
  // A QPushButton clicks when Space is released, so the release is sent by hand for clicks to
  // reach 1. The focused button took Space, so playback did not start.
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ");
  QApplication::sendEvent(button, &release);
  EXPECT_EQ(clicks, 1) << "Space pressed the button";
  EXPECT_NE(state->players().playerState(InputSource::input1).playbackState, PlaybackState::playing);

  // A button focused by a click keeps nothing: Space plays.
  QFocusEvent out(QEvent::FocusOut, Qt::MouseFocusReason);
  QApplication::sendEvent(button, &out);
  QFocusEvent in(QEvent::FocusIn, Qt::MouseFocusReason);
  QApplication::sendEvent(button, &in);
  EXPECT_FALSE(press({Qt::Key_Space, Qt::NoModifier, " "}));
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(state->players().playerState(InputSource::input1).playbackState, PlaybackState::playing);
}

TEST_F(WindowKeys, QuitAsksFirstAndSavesOnlyWhenConfirmed) {
  // The first Q only asks. The answer declines, so there is no quit and no save. Once the answer
  // is yes, Shift+Q quits and saves exactly once.
  press(letterKey('q'));
  EXPECT_EQ(quitQuestions, 1);
  EXPECT_EQ(quits, 0);
  EXPECT_EQ(saves, 0);
  answerQuit = true;
  press(letterKey('q', Qt::ShiftModifier));
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(saves, 1);
}

TEST_F(WindowKeys, HMinimisesTheWindowAndFullScreenIsLeftFirst) {
  // H is swallowed. Minimising happens asynchronously, so the test waits for it.
  EXPECT_FALSE(press(letterKey('h')));
  EXPECT_TRUE(test::waitUntil([&] { return window->isMinimized(); }, 5000));
  window->showFullScreen();
  ASSERT_TRUE(test::waitUntil([&] { return window->isFullScreen(); }, 5000));
  window->activateWindow();
  // From full screen, minimizeWindow must leave full screen as well as minimise the window.
  window->liveShoot()->minimizeWindow();
  EXPECT_TRUE(test::waitUntil([&] { return window->isMinimized() && !window->isFullScreen(); }, 5000));
}

TEST_F(WindowKeys, RoomKeysStopOutsideTheLiveShootRoom) {
  look().setSelectedRoom(AppRoom::edit);
  // Outside Live Shoot the monitors are not installed. Delete, F and Alt+A then leave the mark,
  // the zoom and the picker untouched.
  EXPECT_FALSE(window->liveShoot()->monitorsInstalled());
  const Clip take = addTake("Clip 001");
  loadTake(take);
  state->marks().markIn();
  press({Qt::Key_Delete});
  press(letterKey('f'));
  press(letterKey('a', Qt::AltModifier));
  EXPECT_TRUE(state->players().playerState(InputSource::input1).inPoint);
  EXPECT_FALSE(state->inputs().isPreviewZoomed());
  EXPECT_FALSE(look().isRatingPickerOpen());
}

// Each visit of the Project room starts as a new view would: a visit that
// typed in New Project and was left by the tab bar leaves no field holding
// the keys, so Shift+digit changes rooms on every later visit, and nothing
// typed then can be undone back.
TEST_F(WindowKeys, EachVisitOfTheProjectRoomLeavesTheRoomKeysToTheWindow) {
  // Shift+1 opens the Project room. Even on this first visit, no line edit holds the focus.
  EXPECT_FALSE(press(digitKey(1, Qt::ShiftModifier)));
  ASSERT_EQ(look().selectedRoom(), AppRoom::project);
  auto* room = window->findChild<ProjectSettingsView*>();
  ASSERT_NE(room, nullptr);
  EXPECT_FALSE(qobject_cast<QLineEdit*>(QApplication::focusWidget())) << "the first visit too";
  QLineEdit* newName = room->projectsPage()->newNameField();
  newName->setFocus(Qt::MouseFocusReason);
  ASSERT_TRUE(test::waitUntil([&] { return QApplication::focusWidget() == newName; }, 2000));
  // The letters are typed into New Project. In that field Shift+2 is taken as text, "@", and the
  // room stays.
  for (char c : std::string("day")) EXPECT_TRUE(press(letterKey(c)));
  EXPECT_TRUE(press(digitKey(2, Qt::ShiftModifier))) << "while typing the field takes it";
  EXPECT_EQ(newName->text(), "day@");
  EXPECT_EQ(look().selectedRoom(), AppRoom::project);
  // The room is left the way a tab click leaves it, not by a key, so the field still held focus
  // and text when it left.
  look().setSelectedRoom(AppRoom::liveShoot);  // the Live Shoot tab clicked

  // On each later visit no line edit has the focus, and the earlier name is gone with no undo.
  // Shift+2 is swallowed and leaves the room, so the next Shift+1 makes a fresh visit.
  for (int visit = 2; visit <= 3; ++visit) {
    SCOPED_TRACE(visit);
    EXPECT_FALSE(press(digitKey(1, Qt::ShiftModifier)));
    ASSERT_EQ(look().selectedRoom(), AppRoom::project);
    QWidget* focus = QApplication::focusWidget();
    EXPECT_FALSE(qobject_cast<QLineEdit*>(focus)) << (focus ? focus->objectName().toStdString() : "");
    EXPECT_TRUE(newName->text().isEmpty());
    EXPECT_FALSE(newName->isUndoAvailable()) << "the earlier visit's name is not undone back";
    EXPECT_FALSE(press(digitKey(2, Qt::ShiftModifier)));
    EXPECT_EQ(look().selectedRoom(), AppRoom::liveShoot);
    EXPECT_TRUE(newName->text().isEmpty());
  }
}


// After a question or a chooser, and after an operation takes away the
// control that had the keys, the keys are the room's again, as on entering
// it: no field or button holds them, Shift+2 changes rooms and types
// nothing, Space presses nothing. Under a window manager the window is
// active again only a moment after a dialog closes, and the operation the
// answer started may already have taken the control away by then: the
// window stays away here until the operation is done.
TEST_F(WindowKeys, AfterAQuestionOrAChooserTheKeysAreTheRoomsAgain) {
  auto* room = window->findChild<ProjectSettingsView*>();
  ASSERT_NE(room, nullptr);
  ProjectsPage* page = room->projectsPage();
  struct Case {
    const char* what;
    std::function<void()> dialog;  // none: the window stays active throughout
  };
  // The question and the chooser are each rejected by the onNextModal handler. The third case runs
  // the same steps with no dialog.
  const Case cases[] = {
      {"a question", [&] { askQuitAnyway(window.get(), QStringLiteral("Couldn't save the open project.")); }},
      {"a chooser",
       [&] {
         OpenPanelRequest request;
         request.prompt = QStringLiteral("Open Project");
         request.kind = ChooserKind::fileOrFolder;
         request.folder = dir.path();
         SettingsEnvironment{}.withDefaults().openPanel(window.get(), request);
       }},
      {"no dialog", nullptr},
  };
  // moves gives each case its own destination path.
  int moves = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(press(digitKey(1, Qt::ShiftModifier)));
    ASSERT_EQ(look().selectedRoom(), AppRoom::project);
    QAbstractButton* control = page->chooseButton();
    control->setFocus(Qt::MouseFocusReason);  // as a click gives it
    ASSERT_TRUE(test::waitUntil([&] { return QApplication::focusWidget() == control; }, 2000));
    if (c.dialog) {
      // onNextModal rejects the next modal dialog, so the blocking dialog call returns.
      onNextModal<QDialog>([](QDialog* d) { d->reject(); });
      c.dialog();
    }
    // The answer's operation: its controls (Choose… among them) wait it out.
    page->setDestination(dir.path() + "/elsewhere " + QString::number(++moves));
    EXPECT_FALSE(control->isEnabled());
    // The window is activated only after the operation is done, as in the window-manager case the
    // header comment describes.
    ASSERT_TRUE(test::waitUntil([&] { return !state->projects().operationInProgress(); }));
    window->activateWindow();
    ASSERT_TRUE(test::waitUntil([&] { return QApplication::activeWindow() == window.get(); }, 5000));
    QWidget* focus = QApplication::focusWidget();
    // The holder's class and object name go into the failure messages.
    const std::string holder = focus ? focus->metaObject()->className() + (" " + focus->objectName().toStdString()) : "";
    EXPECT_FALSE(qobject_cast<QLineEdit*>(focus)) << holder;
    EXPECT_FALSE(qobject_cast<QAbstractButton*>(focus)) << holder;
    // Space must press no button; a pressed button would have left its mark, so the room must
    // still be the Project room.
    press({Qt::Key_Space, Qt::NoModifier, QStringLiteral(" ")});
    EXPECT_EQ(look().selectedRoom(), AppRoom::project) << "Space pressed no button";
    // Shift+2 is swallowed and moves to Live Shoot. The next case's Shift+1 then starts a new
    // visit.
    EXPECT_FALSE(press(digitKey(2, Qt::ShiftModifier)));
    EXPECT_EQ(look().selectedRoom(), AppRoom::liveShoot);
    // Shift+2 typed into a field would show as "@".
    for (QLineEdit* field : {page->nameField(), page->newNameField()}) EXPECT_FALSE(field->text().contains('@'));
    EXPECT_TRUE(page->newNameField()->text().isEmpty());
  }
}

}  // namespace
}  // namespace ox
