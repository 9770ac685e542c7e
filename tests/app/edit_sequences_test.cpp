/*
 * Tests the Edit room's sequences, timeline and transport through the editRoom operations, reading
 * the results back from the edit state. Each test works on PlaybackFixture's state s() with four
 * takes added in SetUp, and checks the fixture's saves counter, setting it to 0 just before the
 * steps it measures. Creating a sequence, deleting one, and loading or removing takes of a
 * selected sequence save. Loading with no sequence selected, selecting, and transport changes do
 * not save.
 */
#include "app/edit_room_operations.h"
#include "app/edit_state.h"
#include "app/library_state.h"
#include "playback_fixture.h"

namespace ox::test {
namespace {

class EditSequences : public PlaybackFixture {
 protected:
  void SetUp() override {
    PlaybackFixture::SetUp();
    // Adds four takes named t0 to t3, passing true to addTake for t0 and t2 and false for t1 and
    // t3.
    for (int i = 0; i < 4; ++i) takes.push_back(addTake(i % 2 == 0, "t" + std::to_string(i)).id);
  }
  // Dereferences without a check, so call it only while a sequence is selected.
  Uuid sequenceID() { return *s().edit().selectedSequenceID(); }
  QList<Uuid> timeline() { return s().edit().editLoadedClipIDs(); }
  std::vector<Uuid> takes;
};

TEST_F(EditSequences, CreateSelectsAndEmptiesTheTimeline) {
  // With no sequence selected yet, the take goes onto the timeline alone, gets the focus and is
  // not saved.
  s().editRoom().loadTakeOntoTimeline(takes[0]);  // no sequence: timeline only
  EXPECT_EQ(timeline(), QList<Uuid>{takes[0]});
  EXPECT_EQ(s().edit().editFocusedClipID(), takes[0]);
  EXPECT_EQ(saves, 0);

  // Creating a sequence saves once, selects it and empties the timeline, which also drops the
  // focus set above.
  s().editRoom().createSequence("Scene 4");
  EXPECT_EQ(saves, 1);
  ASSERT_EQ(s().edit().sequences().size(), 1);
  EXPECT_EQ(s().edit().sequences()[0].name, "Scene 4");
  EXPECT_EQ(s().editRoom().selectedSequence(), s().edit().sequences()[0]);
  EXPECT_TRUE(timeline().isEmpty());
  EXPECT_FALSE(s().edit().editFocusedClipID());
}

TEST_F(EditSequences, AtMostThreeTakesAndNoTwice) {
  s().editRoom().createSequence("A");
  saves = 0;
  // Of four loads into the sequence only the first three are kept; the repeat of takes[1] below is
  // refused as well, so only three loads save.
  for (const Uuid& id : takes) s().editRoom().loadTakeOntoTimeline(id);
  s().editRoom().loadTakeOntoTimeline(takes[1]);
  EXPECT_EQ(timeline(), (QList<Uuid>{takes[0], takes[1], takes[2]}));
  EXPECT_EQ(s().editRoom().selectedSequence()->clipIDs, (std::vector<Uuid>{takes[0], takes[1], takes[2]}));
  // The focus follows the last load that was accepted, takes[2], not the refused takes[3].
  EXPECT_EQ(s().edit().editFocusedClipID(), takes[2]);
  EXPECT_EQ(saves, 3);  // only the sequence changes save
}

TEST_F(EditSequences, RemoveMovesTheFocusToTheLastTake) {
  s().editRoom().createSequence("A");
  for (int i = 0; i < 3; ++i) s().editRoom().loadTakeOntoTimeline(takes[i]);
  saves = 0;
  s().editRoom().removeClipFromSequence(takes[2]);  // focused
  EXPECT_EQ(timeline(), (QList<Uuid>{takes[0], takes[1]}));
  // Removing the focused take moves the focus to the last take left, takes[1].
  EXPECT_EQ(s().edit().editFocusedClipID(), takes[1]);
  EXPECT_EQ(s().editRoom().selectedSequence()->clipIDs, (std::vector<Uuid>{takes[0], takes[1]}));
  EXPECT_EQ(saves, 1);
  s().editRoom().removeClipFromSequence(takes[0]);  // not focused
  EXPECT_EQ(s().edit().editFocusedClipID(), takes[1]);
  s().editRoom().removeClipFromSequence(takes[1]);
  // With the sequence's last take removed, nothing is focused.
  EXPECT_FALSE(s().edit().editFocusedClipID());

  // Without a selected sequence nothing happens at all.
  s().editRoom().selectSequence(std::nullopt);
  // With no sequence selected the take sits on the timeline alone, so the removal below changes
  // neither the timeline nor the save count.
  s().editRoom().loadTakeOntoTimeline(takes[3]);
  saves = 0;
  s().editRoom().removeClipFromSequence(takes[3]);
  EXPECT_EQ(timeline(), QList<Uuid>{takes[3]});
  EXPECT_EQ(saves, 0);
}

TEST_F(EditSequences, SelectFillsTheTimelineWithTakesThatExist) {
  s().editRoom().createSequence("A");
  const Uuid a = sequenceID();
  for (int i = 0; i < 3; ++i) s().editRoom().loadTakeOntoTimeline(takes[i]);
  s().editRoom().createSequence("B");
  const Uuid b = sequenceID();
  s().editRoom().loadTakeOntoTimeline(takes[3]);
  saves = 0;

  // Selecting a sequence fills the timeline from its clip list and focuses the first take.
  s().editRoom().selectSequence(a);
  EXPECT_EQ(timeline(), (QList<Uuid>{takes[0], takes[1], takes[2]}));
  EXPECT_EQ(s().edit().editFocusedClipID(), takes[0]);
  s().edit().setEditFocusedClipID(takes[2]);
  s().editRoom().selectSequence(a);  // the same again: timeline and focus stay
  EXPECT_EQ(s().edit().editFocusedClipID(), takes[2]);

  // The first take is deleted: two remain.
  auto list = s().library().clips();
  list.removeIf([&](const Clip& c) { return c.id == takes[0]; });
  s().library().setClips(list);
  // Selecting a again straight away would keep the timeline as it is (shown above), so b is
  // selected first; a's timeline is then rebuilt without the deleted takes[0], and the focus goes
  // to takes[1].
  s().editRoom().selectSequence(b);
  s().editRoom().selectSequence(a);
  EXPECT_EQ(timeline(), (QList<Uuid>{takes[1], takes[2]}));
  EXPECT_EQ(s().edit().editFocusedClipID(), takes[1]);
  s().editRoom().selectSequence(Uuid::random());  // not found
  EXPECT_TRUE(timeline().isEmpty());
  EXPECT_FALSE(s().edit().editFocusedClipID());
  EXPECT_EQ(saves, 0);  // selecting never saves
}

TEST_F(EditSequences, Delete) {
  s().editRoom().createSequence("A");
  const Uuid a = sequenceID();
  s().editRoom().createSequence("B");
  s().editRoom().loadTakeOntoTimeline(takes[0]);
  saves = 0;
  s().editRoom().deleteSequence(a);  // not selected: selection and timeline stay
  EXPECT_EQ(s().edit().sequences().size(), 1);
  EXPECT_EQ(timeline(), QList<Uuid>{takes[0]});
  EXPECT_EQ(saves, 1);
  // Deleting the selected sequence clears the selection, the timeline and the focus, and saves a
  // second time.
  s().editRoom().deleteSequence(sequenceID());
  EXPECT_TRUE(s().edit().sequences().isEmpty());
  EXPECT_FALSE(s().edit().selectedSequenceID());
  EXPECT_TRUE(timeline().isEmpty());
  EXPECT_FALSE(s().edit().editFocusedClipID());
  EXPECT_EQ(saves, 2);
  EXPECT_EQ(s().library().clips().size(), 6);  // takes are never deleted
}

TEST_F(EditSequences, TransportOfTheFocusedTake) {
  s().editRoom().setEditPlayback(PlaybackState::playing);  // nothing focused
  EXPECT_TRUE(s().edit().editPlaybackStatesByClip().empty());
  // Even with no focused take, the reported state carries a duration of 10.
  EXPECT_EQ(s().editRoom().focusedEditPlaybackState().durationSeconds, 10);

  const Uuid placeholder = takes[1];
  s().editRoom().loadTakeOntoTimeline(placeholder);
  s().editRoom().setEditInFraction(0.25, placeholder);
  // The take is paused at 0.6 with a duration of 8; playing starts from its edit in at 0.25 rather
  // than 0.6 and keeps the duration of 8.
  s().editRoom().setEditPlaybackState({PlaybackState::paused, 0.6, 8}, placeholder);
  saves = 0;
  s().editRoom().setEditPlayback(PlaybackState::playing);
  auto st = s().editRoom().focusedEditPlaybackState();
  EXPECT_EQ(st.playbackState, PlaybackState::playing);
  EXPECT_EQ(st.playbackProgress, 0.25);
  EXPECT_EQ(st.durationSeconds, 8);
  EXPECT_TRUE(s().edit().editPlaybackTimers().contains(placeholder));
  // Pausing leaves the progress at 0.25 and removes the take's timer.
  s().editRoom().setEditPlayback(PlaybackState::paused);
  EXPECT_EQ(s().editRoom().focusedEditPlaybackState().playbackProgress, 0.25);
  EXPECT_FALSE(s().edit().editPlaybackTimers().contains(placeholder));
  s().editRoom().setEditPlayback(PlaybackState::reverse);  // no edit OUT: from the end
  EXPECT_EQ(s().editRoom().focusedEditPlaybackState().playbackProgress, 1.0);
  EXPECT_EQ(saves, 0);

  // Taking it off the timeline keeps its state and its timer.
  s().editRoom().selectSequence(std::nullopt);
  // createSequence empties the timeline, so the placeholder is no longer on it.
  s().editRoom().createSequence("A");
  EXPECT_TRUE(s().edit().editPlaybackTimers().contains(placeholder));
  EXPECT_EQ(s().editRoom().editPlaybackState(placeholder).playbackState, PlaybackState::reverse);
}

}  // namespace
}  // namespace ox::test
