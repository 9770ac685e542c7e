// The rating picker by keys and clicks, its automatic close on a fake clock,
// and what its panel says.
#include <gtest/gtest.h>

#include <QStringList>

#include <functional>

#include "app/appearance_state.h"
#include "app/clip_library_operations.h"
#include "app/inputs_state.h"
#include "app/playback_control.h"
#include "app/players_state.h"
#include "app/slate_state.h"
#include "app/take_state.h"
#include "app/tools_state.h"
#include "ui/cliplist/clip_card.h"
#include "ui/cliplist/clip_list_sidebar.h"
#include "ui/window/live_shoot_view.h"
#include "ui/window/rating_picker.h"
#include "window_test_support.h"

namespace ox {
namespace {

using namespace window_test;

class WindowRatingPicker : public ::testing::Test, public WindowFixture {
 protected:
  bool isOpen() { return state->appearance().isRatingPickerOpen(); }
  int rating(const Clip& c) { return int(state->playback().clip(c.id)->rating); }
  Press optionA() { return letterKey('a', Qt::AltModifier); }
};

// Pressing 3 rates the loaded take and leaves the picker up; closing comes only after a delay
// counted from the latest choice. Its end lies between 0.59 and 0.61 seconds: the picker is still
// open at 0.59 after the keypad 4 and closed by 0.61.
TEST_F(WindowRatingPicker, AChoiceRatesTheLoadedTakeAndClosesAfterADelay) {
  const Clip take = addTake("Clip 007");
  loadTake(take);
  // press returns false when a monitor swallowed the key before it reached the focused widget, so
  // a false result means Option+A was taken by the window.
  EXPECT_FALSE(press(optionA()));
  ASSERT_TRUE(isOpen());
  EXPECT_EQ(RatingPicker::title(*state), "Rating — Clip 007");
  EXPECT_FALSE(press(digitKey(3)));
  EXPECT_EQ(rating(take), 3);
  EXPECT_EQ(RatingPicker::currentRating(*state), 3);
  clock.advance(0.59);
  EXPECT_TRUE(isOpen()) << "the stars stay in view for a moment";
  EXPECT_FALSE(press(keypadKey(4)));
  EXPECT_EQ(rating(take), 4);
  clock.advance(0.59);
  EXPECT_TRUE(isOpen()) << "only the last choice's close counts";
  clock.advance(0.02);
  EXPECT_FALSE(isOpen());
}

// The bare Alt press carries the Alt modifier itself; it must not count as "another key" that
// closes the picker, so the second Option+A still finds the picker open and toggles it shut.
TEST_F(WindowRatingPicker, AltPressedOnItsOwnLeavesThePickerOpenSoAltAClosesIt) {
  press(optionA());
  ASSERT_TRUE(isOpen());
  press({Qt::Key_Alt, Qt::AltModifier, {}, 64});
  EXPECT_TRUE(isOpen());
  press(optionA());
  EXPECT_FALSE(isOpen());
}

// Option+A after a rating cancels the pending close: two seconds is far past the close delay, yet
// the picker stays until Option+A is pressed again.
TEST_F(WindowRatingPicker, OptionAAfterAChoiceKeepsThePickerOpen) {
  const Clip take = addTake("Clip 001");
  loadTake(take);
  press(optionA());
  press(digitKey(2));
  press(optionA());
  clock.advance(2);
  EXPECT_TRUE(isOpen());
  press(optionA());
  EXPECT_FALSE(isOpen());
}

TEST_F(WindowRatingPicker, KeysWhileOpen) {
  const Clip take = addTake("Clip 001");
  loadTake(take);
  // Starting from 4 makes each case's rating change, or lack of one, visible.
  state->clipLibrary().setRating(4, take.id);
  struct Case {
    const char* what;
    Press key;
    bool swallowed;
    int ratingAfter;
  } cases[] = {
      {"0 clears", digitKey(0), true, 0},
      {"keypad 5", keypadKey(5), true, 5},
      {"Shift+4 only closes", digitKey(4, Qt::ShiftModifier), false, 5},
      {"Ctrl+3 only closes", digitKey(3, Qt::ControlModifier), true /* then opens the mask tool */, 5},
      {"6 is no star key", digitKey(6), false, 5},
      {"Esc closes", {Qt::Key_Escape}, true, 5},
  };
  // Each case opens the picker fresh and must leave it closed, so the next case starts from the
  // same state.
  for (const Case& c : cases) {
    press(optionA());
    ASSERT_TRUE(isOpen()) << c.what;
    // press reports whether the key reached the focused widget, so its negation is whether the
    // window swallowed it.
    EXPECT_EQ(!press(c.key), c.swallowed) << c.what;
    EXPECT_EQ(rating(take), c.ratingAfter) << c.what;
    // Only the two keys that rate keep the picker up for the close delay; one second runs past it.
    // Every other key closes at once.
    if (c.ratingAfter == 0 || std::string(c.what) == "keypad 5") {
      EXPECT_TRUE(isOpen()) << c.what;
      clock.advance(1);
    }
    EXPECT_FALSE(isOpen()) << c.what;
  }
}

// Whatever the key, the picker is closed before the key does its own job:
// no monitor of the window or the room acts while it is still up.
TEST_F(WindowRatingPicker, EveryOtherKeyClosesThePickerBeforeItsJob) {
  // The take is loaded again in every case because some keys change the player it sits in.
  const Clip take = addTake("Clip 001");
  struct Case {
    const char* what;
    Press key;
    std::function<bool()> jobDone;
  };
  // Delete and Backspace both count as done when the seeded in and out points and the 0.2 progress
  // are all gone.
  auto marksCleared = [this] {
    const PlayerState p = state->players().playerState(InputSource::input1);
    return !p.inPoint && !p.outPoint && p.playbackProgress == 0;
  };
  // "I" counts as done when the IN point moved away from the seeded one.
  const Case cases[] = {
      {"Delete", {Qt::Key_Delete}, marksCleared},
      {"Backspace", {Qt::Key_Backspace}, marksCleared},
      {"I marks IN", letterKey('i'),
       [this] { return state->players().playerState(InputSource::input1).inPoint != "00:00:01:00"; }},
      {"9 goes live",
       digitKey(9),
       [this] { return state->players().playerState(InputSource::input1).mode == ViewSourceMode::live; }},
      {"F zooms", letterKey('f'), [this] { return state->inputs().isPreviewZoomed(); }},
      {"Ctrl+3 opens the mask tool", digitKey(3, Qt::ControlModifier),
       [this] { return state->tools().expandedTool() == MonitorTool::mask; }},
      {"Shift+3 goes to the Edit room", digitKey(3, Qt::ShiftModifier),
       [this] { return state->appearance().selectedRoom() == AppRoom::edit; }},
  };
  // Room, zoom, tool and marks are reset before each key, so any job the key does shows up as a
  // state change and a signal.
  for (const Case& c : cases) {
    state->appearance().setSelectedRoom(AppRoom::liveShoot);
    state->inputs().setIsPreviewZoomed(false);
    state->tools().setExpandedTool(std::nullopt);
    loadTake(take);
    PlayerState p = state->players().playerState(InputSource::input1);
    p.inPoint = "00:00:01:00";
    p.outPoint = "00:00:04:00";
    p.playbackProgress = 0.2;
    state->players().setPlayerState(p, InputSource::input1);
    press(optionA());
    ASSERT_TRUE(isOpen()) << c.what;

    // What happened first: the picker closing, or anything the key does.
    QStringList order;
    // Used as the context of every connection; it is destroyed at the end of the iteration, so
    // these connections do not carry over into the next case.
    QObject watch;
    // Each slot appends its label, so order keeps the order the signals were emitted in.
    auto note = [&order](const char* what) { return [&order, what] { order << what; }; };
    QObject::connect(&state->appearance(), &AppearanceState::isRatingPickerOpenChanged, &watch, note("closed"));
    QObject::connect(&state->players(), &PlayersState::playerStateChanged, &watch, note("job"));
    QObject::connect(&state->inputs(), &InputsState::isPreviewZoomedChanged, &watch, note("job"));
    QObject::connect(&state->tools(), &ToolsState::expandedToolChanged, &watch, note("job"));
    QObject::connect(&state->appearance(), &AppearanceState::selectedRoomChanged, &watch, note("job"));
    press(c.key);
    EXPECT_FALSE(isOpen()) << c.what;
    EXPECT_TRUE(c.jobDone()) << c.what;
    ASSERT_FALSE(order.isEmpty()) << c.what;
    // The joined list is printed on failure to show which job ran before the close.
    EXPECT_EQ(order.first(), "closed") << c.what << ": " << order.join(", ").toStdString();
  }
  // None of these keys is a rating key, so the take's rating stays 0 through all cases.
  EXPECT_EQ(rating(take), 0);
}

TEST_F(WindowRatingPicker, NineClosesThePickerAndStillGoesLive) {
  const Clip take = addTake("Clip 001");
  loadTake(take);
  press(optionA());
  press(digitKey(9));
  EXPECT_FALSE(isOpen());
  EXPECT_EQ(state->players().playerState(InputSource::input1).mode, ViewSourceMode::live);
  EXPECT_EQ(rating(take), 0);
}

// With no take loaded, the chosen rating goes to the slate, and the title follows the recording
// flag.
TEST_F(WindowRatingPicker, WithoutATakeTheSlateGetsTheRating) {
  press(optionA());
  EXPECT_EQ(RatingPicker::title(*state), "Rating — next take");
  press(digitKey(2));
  EXPECT_EQ(state->slate().slateRating(), 2);
  state->take().setIsRecording(true);
  EXPECT_EQ(RatingPicker::title(*state), "Rating — this take");
  // Recording is switched off again so the fixture does not tear down mid-take.
  state->take().setIsRecording(false);
}

TEST_F(WindowRatingPicker, TypingNeitherRatesNorCloses) {
  const Clip take = addTake("Clip 001");
  loadTake(take);
  press(optionA());
  // With a text field focused, a digit is typing: it reaches the field, neither rates nor closes
  // the picker.
  QLineEdit* field = focusTextField();
  EXPECT_TRUE(press(digitKey(3)));
  EXPECT_EQ(field->text(), "3");
  EXPECT_TRUE(isOpen());
  EXPECT_EQ(rating(take), 0);
}

TEST_F(WindowRatingPicker, ClickingAStarRatesAndLeavingTheRoomCloses) {
  const Clip take = addTake("Clip 001");
  loadTake(take);
  press(optionA());
  RatingPickerView* view = window->liveShoot()->ratingPicker();
  ASSERT_TRUE(view->isVisible());
  const auto& hits = view->hits();
  // Five stars; index 3 is the fourth, hence rating 4.
  ASSERT_EQ(hits.size(), 5u);
  hits[3].action();
  EXPECT_EQ(rating(take), 4);
  // Leaving the Live Shoot room closes the picker without any key.
  state->appearance().setSelectedRoom(AppRoom::edit);
  EXPECT_FALSE(isOpen());
}


// With the pointer resting on a take's row its card floats beside the list.
// The rating keys open the picker over the room: no card lies over it while
// it is open, the rating's change included, and the card is back once it
// has closed.
TEST_F(WindowRatingPicker, TheHoverCardNeverCoversTheOpenPicker) {
  // The take is given a file in the temporary folder before being put in the library.
  Clip take;
  take.name = "Clip 007";
  take.fileURL = QUrl::fromLocalFile(dir.path() + "/Clip 007.mov");
  state->library().setClips({take});
  loadTake(take);
  // A fixed size lets the list and the picker both have room; the events are processed so the
  // layout is settled before geometry is read.
  window->resize(1100, 720);
  QApplication::processEvents();
  auto* list = window->findChild<ClipListSidebar*>();
  ASSERT_NE(list, nullptr);
  RatingPickerView* picker = window->liveShoot()->ratingPicker();
  // Card and picker sit under different parents, so both rectangles are mapped into window
  // coordinates before being compared.
  const auto inWindow = [&](QWidget* w) { return QRect(w->mapTo(window.get(), QPoint(0, 0)), w->size()); };
  const auto cardCovers = [&] {
    return list->card()->isPresented() && picker->isVisible() && inWindow(list->card()).intersects(inWindow(picker));
  };
  // Resting in the middle of the list, level with the picker.
  list->hoverActive(take, list->mapFrom(window.get(), QPoint(0, window->height() / 2)).y());
  ASSERT_TRUE(test::waitUntil([&] { return list->card()->isPresented() && list->card()->isVisible(); }, 5000));

  EXPECT_FALSE(press(optionA()));
  ASSERT_TRUE(isOpen());
  QApplication::processEvents();
  EXPECT_FALSE(cardCovers()) << "the picker opened";
  EXPECT_FALSE(press(digitKey(3)));
  EXPECT_EQ(rating(take), 3);
  QApplication::processEvents();
  EXPECT_FALSE(cardCovers()) << "the take's rating changed";
  // 0.61 seconds is past the close delay found in the first test.
  clock.advance(0.61);
  ASSERT_FALSE(isOpen());
  // The card comes back by itself because the hover never ended.
  EXPECT_TRUE(list->card()->isPresented()) << "the pointer still rests on the row";
}

}  // namespace
}  // namespace ox
