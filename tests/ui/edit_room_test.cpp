// The Edit room as a whole: the column widths, what the viewer shows, the
// take player that follows the focus, and the transport row.
#include "app/edit_room_operations.h"
#include "app/edit_state.h"
#include "app/library_state.h"
#include "edit_fixture.h"
#include "ui/edit/edit_transport_row.h"
#include "ui/edit/edit_viewer.h"
#include "ui/edit/sequence_list_sidebar.h"
#include "ui/edit/takes_sidebar.h"
#include "ui/playback/edit_take_player_view.h"

namespace ox::edit_test {
namespace {

using testing::ClipKind;
using testing::ClipRecipe;
using testing::indexedClip;

// Takes built from this recipe are expected to report 2.0 s, so fractions map to seconds by
// multiplying by 2.
const ClipRecipe kShort{ClipKind::proResIntra, 25, 50};  // 2 s

class EditRoomTest : public EditFixture {
 protected:
  // Both accessors need makeRoom to have run, since they dereference `room`.
  EditViewer& viewer() { return *room->viewer(); }
  EditTransportRow& transport() { return *room->transport(); }
  void tap(QWidget* w) { click(w); }
};

// Worked widths at 1100 × 600: sidebars of 220 and 340, a centre of 1100 − 220 − 340 − 2 = 538,
// and a viewer of 600 − 56 − 56 − 2 = 486 beneath the filmstrip and transport rows.
TEST_F(EditRoomTest, ThreeColumnsWithTheCentreTakingTheRest) {
  makeRoom(QSize(1100, 600));
  EXPECT_EQ(room->sequenceList()->geometry(), QRect(0, 0, 220, 600));
  EXPECT_EQ(room->takesList()->geometry(), QRect(1100 - 340, 0, 340, 600));
  EXPECT_EQ(room->filmstrip()->height(), 56);
  EXPECT_EQ(room->filmstrip()->width(), 1100 - 220 - 340 - 2);
  EXPECT_EQ(transport().height(), 56);
  EXPECT_EQ(viewer().height(), 600 - 56 - 56 - 2);
}

TEST_F(EditRoomTest, TheViewerShowsAHintUntilATakeIsFocused) {
  const Clip a = addTake("Placeholder take");
  makeRoom();
  EXPECT_EQ(viewer().message(), "Select or create a sequence to start editing");
  // Loading a take without a sequence leaves the hint about sequences in place.
  s().editRoom().loadTakeOntoTimeline(a.id);  // on the timeline, but no sequence
  EXPECT_EQ(viewer().message(), "Select or create a sequence to start editing");
  s().editRoom().createSequence("Scene");
  EXPECT_EQ(viewer().message(), "Select up to 3 takes from the list to load them onto the timeline");
  s().editRoom().loadTakeOntoTimeline(a.id);
  EXPECT_EQ(viewer().message(), "");
  EXPECT_EQ(viewer().shownClip()->id, a.id);
  EXPECT_FALSE(viewer().player()) << "a placeholder take has no player";
  const QRectF r = viewer().contentRect();
  // The content area keeps a 16:9 shape, at least 12 in from the viewer's top-left.
  EXPECT_NEAR(r.width() / r.height(), 16.0 / 9.0, 1e-9);
  EXPECT_GE(r.left(), 12);
  EXPECT_GE(r.top(), 12);
  // Its record deleted: back to the hint.
  s().library().setClips({});
  EXPECT_EQ(viewer().message(), "Select up to 3 takes from the list to load them onto the timeline");
}

TEST_F(EditRoomTest, ANewPlayerFollowsTheFocusAndTheOldOneGoes) {
  const Clip a = addTake("A", indexedClip(kShort).string());
  const Clip b = addTake("B", indexedClip(kShort).string());
  sequenceOf({a, b});
  makeRoom();
  // QPointer turns null once the player is deleted, which is how the test sees that the old player
  // is gone.
  QPointer<EditTakePlayerView> first = viewer().player();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->clipID(), b.id);
  EXPECT_DOUBLE_EQ(at(b).durationSeconds, 2.0) << "the player wrote the take's length";
  s().edit().setEditFocusedClipID(a.id);
  EXPECT_FALSE(first) << "the old player is gone";
  ASSERT_TRUE(viewer().player());
  EXPECT_EQ(viewer().player()->clipID(), a.id);
  EXPECT_TRUE(viewer().player()->isVisible());
  EXPECT_TRUE(QRectF(viewer().contentRect()).contains(QRectF(viewer().player()->geometry())));

  // Leaving the room ends the player; coming back makes one for the focused take.
  QPointer<EditTakePlayerView> second = viewer().player();
  // The player is expected to be gone right after hide, with no event processing in between.
  room->hide();
  EXPECT_FALSE(second);
  room->show();
  ASSERT_TRUE(viewer().player());
  EXPECT_EQ(viewer().player()->clipID(), a.id);
}

// A's OUT of 0.2 on a 2 s take is 0.4 s in. The loop allows up to 60 ticks of 0.02 s (1.2 s of
// clock) and stops as soon as the focus leaves A. A is then left paused exactly at its OUT.
TEST_F(EditRoomTest, SequencePlaybackHandsOverFromOneTakePlayerToTheNext) {
  const Clip a = addTake("A", indexedClip(kShort).string());
  const Clip b = addTake("B", indexedClip(kShort).string());
  sequenceOf({a, b});
  auto list = s().library().clips();
  list[0].editOutFraction = 0.2;
  s().library().setClips(list);
  makeRoom();
  tap(transport().sequenceButton());
  ASSERT_EQ(s().edit().editFocusedClipID(), a.id);
  // The first take's player reaches its OUT and the room makes the next one's.
  for (int i = 0; i < 60 && s().edit().editFocusedClipID() == a.id; ++i) {
    clock.advance(0.02);
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(s().edit().editFocusedClipID(), b.id);
  EXPECT_EQ(at(a).playbackState, PlaybackState::paused);
  EXPECT_DOUBLE_EQ(at(a).playbackProgress, 0.2);
  EXPECT_EQ(at(b).playbackState, PlaybackState::playing);
  ASSERT_TRUE(viewer().player());
  EXPECT_EQ(viewer().player()->clipID(), b.id);
}

// Each take plays from 0.25 to its file's end, which is 1.5 s of a 2 s file. The loop allows up to
// 600 ticks (12 s) and stops once seven focus changes are recorded: a, b, c twice round, then a
// again. C ends paused at 1.0, and A's new player runs forward.
TEST_F(EditRoomTest, SequencePlaybackHandsOverAtTheEndOfAFileWithoutAnOut) {
  // Three takes without edit OUTs, the sequence looped: each file's end
  // hands over to the next take's player, twice round.
  const Clip a = addTake("A", indexedClip(kShort).string());
  const Clip b = addTake("B", indexedClip(kShort).string());
  const Clip c = addTake("C", indexedClip(kShort).string());
  sequenceOf({a, b, c});
  // From a quarter in: each file ends between two position ticks.
  auto list = s().library().clips();
  for (Clip& take : list) take.editInFraction = 0.25;
  s().library().setClips(list);
  s().edit().setEditLoopMode(EditLoopMode::sequence);
  makeRoom();
  tap(transport().sequenceButton());
  std::vector<Uuid> focused{*s().edit().editFocusedClipID()};
  // Records the focus only when it changes, so `focused` holds the order of handovers.
  for (int i = 0; i < 600 && focused.size() < 7; ++i) {
    clock.advance(0.02);
    QCoreApplication::processEvents();
    if (s().edit().editFocusedClipID() != focused.back()) focused.push_back(*s().edit().editFocusedClipID());
  }
  EXPECT_EQ(focused, (std::vector<Uuid>{a.id, b.id, c.id, a.id, b.id, c.id, a.id}));
  EXPECT_EQ(at(c).playbackState, PlaybackState::paused);
  EXPECT_DOUBLE_EQ(at(c).playbackProgress, 1.0);
  ASSERT_TRUE(viewer().player());
  EXPECT_EQ(viewer().player()->clipID(), a.id);
  EXPECT_GT(viewer().player()->player().rate(), 0);
}

// No take is focused, so the transport is disabled: the play and loop taps change nothing, and
// pause shows as active.
TEST_F(EditRoomTest, WithoutAFocusedTakeTheTransportIsDimmedAndDead) {
  const Clip a = addTake("A");
  makeRoom();
  EXPECT_FALSE(transport().isEnabled());
  EXPECT_TRUE(transport().pauseButton()->isActive());
  tap(transport().playButton());
  tap(transport().loopButton());
  EXPECT_EQ(s().edit().editLoopMode(), EditLoopMode::off);
  EXPECT_TRUE(s().edit().editPlaybackStatesByClip().empty());
  s().editRoom().createSequence("Scene");
  s().editRoom().loadTakeOntoTimeline(a.id);
  EXPECT_TRUE(transport().isEnabled());
  tap(transport().playButton());
  EXPECT_EQ(at(a).playbackState, PlaybackState::playing);
  EXPECT_TRUE(transport().playButton()->isActive());
  EXPECT_FALSE(transport().pauseButton()->isActive());
  tap(transport().reverseButton());
  EXPECT_EQ(at(a).playbackState, PlaybackState::reverse);
  tap(transport().pauseButton());
  EXPECT_EQ(at(a).playbackState, PlaybackState::paused);
}

// The hold is measured on the fake delays: after 999 ms the mark stays, and the 1000th clears it;
// the release that follows does not mark. A press released at 500 ms marks IN at 0.6, and the
// later delays do not clear it. A press that moves 11 points, then waits 1000 ms, neither clears
// nor marks.
TEST_F(EditRoomTest, MarkButtonsMarkOnAClickAndClearOnAOneSecondHold) {
  const Clip a = addTake("A");
  sequenceOf({a});
  makeRoom();
  auto* in = transport().inButton();
  auto* out = transport().outButton();
  EXPECT_EQ(in->toolTip(), "Tap to mark IN — hold 1s to clear it");
  EXPECT_EQ(out->toolTip(), "Tap to mark OUT — hold 1s to clear it");
  s().editRoom().setEditPlaybackState({PlaybackState::paused, 0.3, 10}, a.id);
  tap(out);
  EXPECT_EQ(stored(a)->editOutFraction, 0.3);
  EXPECT_TRUE(out->isActive());
  EXPECT_FALSE(in->isActive());

  s().editRoom().setEditPlaybackState({PlaybackState::paused, 0.6, 10}, a.id);
  press(out, QPointF(20, 18));
  delays.advance(999);
  EXPECT_EQ(stored(a)->editOutFraction, 0.3);
  delays.advance(1);
  release(out, QPointF(20, 18));
  EXPECT_FALSE(stored(a)->editOutFraction) << "held: cleared, not marked";
  EXPECT_FALSE(out->isActive());

  // A hold cut short is a click; a press that wanders off is no hold.
  press(in, QPointF(20, 18));
  delays.advance(500);
  release(in, QPointF(20, 18));
  delays.advance(1000);
  EXPECT_EQ(stored(a)->editInFraction, 0.6);
  press(in, QPointF(20, 18));
  moveTo(in, QPointF(20 + 11, 18));
  delays.advance(1000);
  EXPECT_EQ(stored(a)->editInFraction, 0.6);
}

// Step 0 checks the starting mode with no tap; each later step taps once, so the loop goes off →
// this take → whole sequence → off.
TEST_F(EditRoomTest, TheLoopButtonStepsThroughItsModes) {
  const Clip a = addTake("A");
  sequenceOf({a});
  makeRoom();
  struct Step {
    EditLoopMode mode;
    const char* symbol;
    bool active;
    const char* tip;
  } steps[] = {
      {EditLoopMode::off, "repeat", false, "Loop: off — click to loop just this take"},
      {EditLoopMode::oneTake, "repeat.1", true, "Loop: this take — click to loop the whole sequence instead"},
      {EditLoopMode::sequence, "repeat", true, "Loop: whole sequence — click to turn looping off"},
      {EditLoopMode::off, "repeat", false, "Loop: off — click to loop just this take"},
  };
  auto* loop = transport().loopButton();
  for (int i = 0; i < 4; ++i) {
    if (i) tap(loop);
    EXPECT_EQ(s().edit().editLoopMode(), steps[i].mode) << i;
    EXPECT_EQ(loop->symbol(), steps[i].symbol) << i;
    EXPECT_EQ(loop->isActive(), steps[i].active) << i;
    EXPECT_EQ(loop->toolTip(), steps[i].tip) << i;
  }
}

// With only placeholders, sequence play starts nothing and the focus stays on b. Once c (a take
// with a file) is loaded, and with its IN at 0.25 (it is the last clip in the list), sequence play
// passes over a and b and starts c from its IN.
TEST_F(EditRoomTest, SequencePlayStartsTheFirstTakeWithAFileAndPassesOverPlaceholders) {
  const Clip a = addTake("A");
  const Clip b = addTake("B");
  sequenceOf({a, b});
  makeRoom();
  EXPECT_EQ(transport().sequenceButton()->toolTip(), "Play every loaded take in order, each from its own IN to OUT");
  tap(transport().sequenceButton());
  EXPECT_TRUE(s().edit().editPlaybackStatesByClip().empty());
  EXPECT_EQ(s().edit().editFocusedClipID(), b.id);

  const Clip c = addTake("C", indexedClip(kShort).string());
  s().editRoom().loadTakeOntoTimeline(c.id);
  s().edit().setEditFocusedClipID(a.id);
  auto list = s().library().clips();
  list.back().editInFraction = 0.25;
  s().library().setClips(list);
  tap(transport().sequenceButton());
  EXPECT_EQ(s().edit().editFocusedClipID(), c.id);
  EXPECT_EQ(at(c).playbackState, PlaybackState::playing);
  EXPECT_NEAR(at(c).playbackProgress, 0.25, 0.01);
}

}  // namespace
}  // namespace ox::edit_test
