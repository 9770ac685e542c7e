/*
 * Counts project saves through the fixture's save hook over a long run of operations on one state,
 * to pin down which operations save. SetUp loads two takes paused halfway, gives input 1 an IN, an
 * OUT and one filed range, and creates a sequence. Steps run in order and share state, so each
 * step's expected count relies on the steps before it.
 */
#include "app/edit_room_operations.h"
#include "app/edit_state.h"
#include "app/playback_control.h"
#include "app/players_state.h"
#include "app/take_marks.h"
#include "playback_fixture.h"

namespace ox::test {
namespace {

using I = InputSource;

// Which operations save the project, and that nothing else does.
class PlaybackSaves : public PlaybackFixture {
 protected:
  void SetUp() override {
    PlaybackFixture::SetUp();
    take = addTake(false, "take");
    other = addTake(false, "other");
    load(I::input1, take, 10, 0.5);
    load(I::input2, other, 10, 0.5);
    edit(I::input1, [](PlayerState& p) {
      p.inPoint = "00:00:02:00";
      p.outPoint = "00:00:04:00";
      p.markedRanges = {{"00:00:06:00", "00:00:07:00"}};
    });
    s().editRoom().createSequence("Seq");
    // Loading, editing and creating the sequence may have saved, so the count is reset and only
    // saves made by the steps are counted.
    saves = 0;
  }
  Clip take, other;
};

TEST_F(PlaybackSaves, OnlyTheOperationsThatChangeSavedMarksOrSequencesSave) {
  struct Step {
    const char* name;
    std::function<void()> run;
    int saves;
  };
  // Changing a take's saved marks, comment or rating, or a sequence, saves once. Storing a player,
  // timer ticks, pause, frame steps, speed, play sync, a synced start and edit-room transport,
  // marks and trims save nothing. Repeating a selection or a load that changes nothing also saves
  // nothing.
  const Step steps[] = {
      {"store a player", [&] { s().players().setPlayerState(s().players().playerState(I::input1), I::input1); }, 0},
      {"play selects the span after the playhead", [&] { s().playback().setPlayback(PlaybackState::playing); }, 1},
      {"timer ticks", [&] { clock.advance(0.2); }, 0},
      {"pause", [&] { s().playback().setPlayback(PlaybackState::paused); }, 0},
      {"frame step", [&] { s().playback().stepActiveViewFrame(2); }, 0},
      {"mark IN", [&] { s().marks().markIn(); }, 1},
      {"mark OUT", [&] { s().marks().markOut(); }, 1},
      {"clear IN", [&] { s().marks().clearInOnly(); }, 1},
      {"clear OUT", [&] { s().marks().clearOutOnly(); }, 1},
      {"select a span of the active input", [&] { s().playback().selectSpan(0, I::input1); }, 1},
      {"select the current span again",
       [&] { s().playback().selectSpan(*currentSpanIndex(s().playback().markedSpans(I::input1)), I::input1); }, 0},
      {"select a span of the other input",
       [&] {
         // Input 2 is not the active input, so selecting one of its spans changes its marks
         // without a save.
         edit(I::input2, [](PlayerState& p) { p.markedRanges = {{"00:00:01:00", "00:00:02:00"}}; p.inPoint = "00:00:05:00"; });
         s().playback().selectSpan(0, I::input2);
       },
       0},
      {"jump to the next span selects it", [&] { s().playback().jumpToNextSpan(); }, 1},
      {"jumps at the last span park without saving",
       [&] {
         // These jumps come after the previous jump, at the last span, and they save nothing.
         s().playback().jumpToNextSpan();
         s().playback().jumpToNextSpan();
       },
       0},
      {"clear IN and OUT", [&] { s().marks().clearInOut(); }, 1},
      {"comment", [&] { s().playback().setLoadedClipComment("x", I::input1); }, 1},
      {"rating", [&] { s().playback().setLoadedClipRating(2, I::input1); }, 1},
      {"speed",
       [&] {
         s().playback().setActiveSpeedSettings({true, SpeedUnit::percent, 50, 25});
       },
       0},
      {"play sync",
       [&] {
         s().players().setPlaySyncEnabled(true);
         s().playback().applyPlaySync();
         s().playback().restorePlaySyncOuts();
       },
       0},
      {"synchronised start",
       [&] {
         s().playback().beginSyncedStart({I::input1, I::input2});
         clock.advance(2);
       },
       0},
      {"put a take on the timeline", [&] { s().editRoom().loadTakeOntoTimeline(take.id); }, 1},
      {"the same take again", [&] { s().editRoom().loadTakeOntoTimeline(take.id); }, 0},
      {"edit transport",
       [&] {
         s().editRoom().setEditPlayback(PlaybackState::playing);
         clock.advance(0.2);
         s().editRoom().setEditPlayback(PlaybackState::paused);
       },
       0},
      {"edit marks and trims",
       [&] {
         s().editRoom().editMarkIn();
         s().editRoom().editMarkOut();
         s().editRoom().editClearIn();
         s().editRoom().editClearOut();
         s().editRoom().setEditInFraction(0.1, take.id);
         s().editRoom().setEditOutFraction(0.9, take.id);
         s().editRoom().cycleEditLoopMode();
       },
       0},
      {"select no sequence", [&] { s().editRoom().selectSequence(std::nullopt); }, 0},
      {"remove without a sequence", [&] { s().editRoom().removeClipFromSequence(take.id); }, 0},
      {"create a sequence", [&] { s().editRoom().createSequence("B"); }, 1},
      {"remove from the selected sequence", [&] { s().editRoom().removeClipFromSequence(take.id); }, 1},
      {"delete a sequence", [&] { s().editRoom().deleteSequence(*s().edit().selectedSequenceID()); }, 1},
  };
  // Each step's saves are measured as the difference across its own run.
  for (const auto& step : steps) {
    const int before = saves;
    step.run();
    EXPECT_EQ(saves - before, step.saves) << step.name;
  }
}

// The playhead starts at 1 s, before the IN at 2 s, and starting play saves nothing here. After
// 2.1 s, the player's IN has moved to the filed range's 00:00:06:00, the stored take has the same
// IN, and one save has been made.
TEST_F(PlaybackSaves, RangePlayAcrossSpansSavesTheActiveInputsMarks) {
  // Play crosses from the open pair into the next range: the marks change
  // and go into the take.
  edit(I::input1, [](PlayerState& p) { p.playbackProgress = 0.1; });
  s().playback().setPlayback(PlaybackState::playing);
  EXPECT_EQ(saves, 0);
  clock.advance(2.1);
  EXPECT_EQ(s().players().playerState(I::input1).inPoint, "00:00:06:00");
  EXPECT_EQ(stored(take.id)->inPoint, "00:00:06:00");
  EXPECT_EQ(saves, 1);
}

}  // namespace
}  // namespace ox::test
