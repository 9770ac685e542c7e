/*
 * Checks how marking and clearing IN and OUT edits the mark set on a playback view. Input 1's
 * playhead is placed with a progress fraction, marks are changed through the marks state, and the
 * current marks are compared with the clip stored for the loaded take. On a disk view, each change
 * goes straight into the loaded take and counts one project save. On a live view, marks stay on
 * the player or, while a take is recording, go to the running take. The file also covers the
 * fractional ranges drawn for a running take and for archived ranges.
 */
#include <QDateTime>

#include "app/inputs_state.h"
#include "app/library_state.h"
#include "app/playback_control.h"
#include "app/players_state.h"
#include "app/take_marks.h"
#include "app/take_state.h"
#include "playback_fixture.h"
#include "playback/timecode.h"

namespace ox::test {
namespace {

using I = InputSource;
using Marks = MarkSet;

class MarksInOut : public PlaybackFixture {
 protected:
  // A 10 s take on input 1 from disk; positions are given in frames.
  void SetUp() override {
    PlaybackFixture::SetUp();
    take = addTake(false);
    load(I::input1, take, 10);
  }
  // Maps a frame to a fraction of the 10 s take, with 250 frames spanning it, so 25 frames make a
  // second; frame 50 gives progress 0.2, which is 2 s or 00:00:02:00.
  void at(int frame) {
    edit(I::input1, [&](PlayerState& p) { p.playbackProgress = frame / 250.0; });
  }
  Marks marks() { return s().marks().currentMarks(); }
  Clip take;
};

TEST_F(MarksInOut, SequencesOnADiskView) {
  struct Op {
    char what;  // 'I' mark IN, 'O' mark OUT, 'i' clear IN, 'o' clear OUT
    int frame;
  };
  // Each case lists operations and the expected IN, OUT and filed ranges. A second IN with no OUT
  // replaces the first. An IN after a full pair files that pair and starts a new open IN. An OUT
  // must come at least three frames after IN: 25 to 27 is refused, while 25 to 28 gives
  // 00:00:01:03. An IN must come at least three frames before OUT: 50 to 48 is refused, while 50
  // to 47 gives 00:00:01:22.
  struct Case {
    const char* name;
    std::vector<Op> ops;
    Marks expected;
  } cases[] = {
      {"IN twice replaces", {{'I', 25}, {'I', 50}}, {"00:00:02:00", std::nullopt, {}}},
      {"IN OUT IN files the pair", {{'I', 25}, {'O', 75}, {'I', 100}},
       {"00:00:04:00", std::nullopt, {{"00:00:01:00", "00:00:03:00"}}}},
      {"OUT two frames after IN refused", {{'I', 25}, {'O', 27}}, {"00:00:01:00", std::nullopt, {}}},
      {"OUT three frames after IN taken", {{'I', 25}, {'O', 28}}, {"00:00:01:00", "00:00:01:03", {}}},
      {"OUT before IN refused", {{'I', 25}, {'O', 10}}, {"00:00:01:00", std::nullopt, {}}},
      {"OUT replaces OUT", {{'I', 25}, {'O', 50}, {'O', 60}}, {"00:00:01:00", "00:00:02:10", {}}},
      {"IN two before OUT refused", {{'O', 50}, {'I', 48}}, {std::nullopt, "00:00:02:00", {}}},
      {"IN after OUT refused", {{'O', 50}, {'I', 60}}, {std::nullopt, "00:00:02:00", {}}},
      {"IN three before OUT taken", {{'O', 50}, {'I', 47}}, {"00:00:01:22", "00:00:02:00", {}}},
      {"clear IN", {{'I', 25}, {'O', 50}, {'i', 0}}, {std::nullopt, "00:00:02:00", {}}},
      {"clear OUT", {{'I', 25}, {'O', 50}, {'o', 0}}, {"00:00:01:00", std::nullopt, {}}},
  };
  for (const auto& c : cases) {
    // Every case starts with no IN, OUT or ranges; at() then sets the playhead before each
    // operation.
    s().marks().clearInOut();
    for (const Op& op : c.ops) {
      at(op.frame);
      switch (op.what) {
        case 'I': s().marks().markIn(); break;
        case 'O': s().marks().markOut(); break;
        case 'i': s().marks().clearInOnly(); break;
        case 'o': s().marks().clearOutOnly(); break;
      }
    }
    EXPECT_EQ(marks(), c.expected) << c.name;
    // Every change is in the loaded take at once.
    const auto saved = stored(take.id);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->inPoint, c.expected.inPoint) << c.name;
    EXPECT_EQ(saved->outPoint, c.expected.outPoint) << c.name;
    // A take with no filed ranges may hold no list at all rather than an empty one, so a missing
    // list is compared as empty.
    EXPECT_EQ(saved->markedRanges.value_or(std::vector<MarkerPair>{}), c.expected.markedRanges) << c.name;
  }
}

// An IN that is not a timecode cannot be measured against, so an OUT at frame 1 is accepted even
// though it sits right next to the start.
TEST_F(MarksInOut, UnreadableMarksSkipTheGapCheck) {
  edit(I::input1, [](PlayerState& p) { p.inPoint = "not a timecode"; });
  at(1);
  s().marks().markOut();
  EXPECT_EQ(marks().outPoint, "00:00:00:01");
}

// Each mark change on a disk view saves once. The take has no range list until a pair is filed,
// and clearing IN and OUT separately costs two saves.
TEST_F(MarksInOut, DiskViewSavesEveryChangeWithoutEmptyRangeList) {
  at(25);
  saves = 0;
  s().marks().markIn();
  EXPECT_EQ(saves, 1);
  at(75);
  s().marks().markOut();
  EXPECT_EQ(saves, 2);
  EXPECT_FALSE(stored(take.id)->markedRanges.has_value());  // none, not an empty list
  s().marks().markIn();
  EXPECT_EQ(saves, 3);
  EXPECT_EQ(stored(take.id)->markedRanges->size(), 1u);
  s().marks().clearInOnly();
  s().marks().clearOutOnly();
  EXPECT_EQ(saves, 5);
}

// clearInOut drops IN, OUT and the filed ranges in one save and sends the disk playhead back to
// progress 0.
TEST_F(MarksInOut, ClearInOutOnADiskViewGoesBackToTheStart) {
  at(100);
  s().marks().markIn();
  at(150);
  s().marks().markOut();
  s().marks().markIn();
  saves = 0;
  s().marks().clearInOut();
  const PlayerState p = s().players().playerState(I::input1);
  EXPECT_EQ(marks(), Marks{});
  EXPECT_EQ(p.playbackProgress, 0);
  EXPECT_EQ(saves, 1);
  const auto saved = stored(take.id);
  EXPECT_FALSE(saved->inPoint || saved->outPoint || saved->markedRanges);
}

// Input 2 is a live view. With a take recording for 2 s, marks go to the take's own marks and are
// timed by the wall clock, so at 25 fps the IN is at least 50 frames; the player's marks stay
// empty and nothing is saved.
TEST_F(MarksInOut, MarksGoToTheRunningTakeOnALiveView) {
  s().inputs().setActiveInput(I::input2);  // live
  s().take().setIsRecording(true);
  s().take().setRecordingStartedAt(QDateTime::currentDateTime().addSecs(-2));
  saves = 0;
  ASSERT_TRUE(s().marks().marksGoToTake());
  s().marks().markIn();
  s().marks().markIn();  // replaces, no range
  const Marks m = s().take().takeMarks();
  ASSERT_TRUE(m.inPoint);
  EXPECT_TRUE(m.markedRanges.empty());
  const auto frames = frameCountFromTimecode(*m.inPoint);
  ASSERT_TRUE(frames);
  EXPECT_GE(*frames, 50);  // wall-clock frames since the take began
  EXPECT_FALSE(s().players().playerState(I::input2).inPoint);
  s().marks().clearInOut();
  EXPECT_EQ(s().take().takeMarks(), Marks{});
  EXPECT_EQ(saves, 0);

  // A disk view never sends marks to the take, even while recording.
  s().inputs().setActiveInput(I::input1);
  EXPECT_FALSE(s().marks().marksGoToTake());
  at(10);
  s().marks().markIn();
  EXPECT_EQ(stored(take.id)->inPoint, "00:00:00:10");
  EXPECT_EQ(s().take().takeMarks(), Marks{});
}

// With no running take, a live IN is read from the state's frame count: 93079 frames at 25 fps is
// 3723 s plus 4 frames, which gives 01:02:03:04. It is set on the player only, with no save and no
// clip changed.
TEST_F(MarksInOut, LiveViewMarksStayOnThePlayer) {
  s().inputs().setActiveInput(I::input2);
  s().frameCount = 93079;
  saves = 0;
  s().marks().markIn();
  EXPECT_EQ(s().players().playerState(I::input2).inPoint, "01:02:03:04");
  EXPECT_EQ(saves, 0);
  for (const Clip& c : s().library().clips()) EXPECT_FALSE(c.inPoint.has_value());
}

// The play sync entry for input 1 names the take, 00:00:08:00 and the player's current
// 00:00:06:00. saveMarksToLoadedClip stores 00:00:08:00 in the take, but an OUT later marked at
// frame 175 (7 s) is stored as set.
TEST_F(MarksInOut, PlaySyncOutNeverReachesTheSavedTake) {
  edit(I::input1, [](PlayerState& p) {
    p.inPoint = "00:00:01:00";
    p.outPoint = "00:00:06:00";
  });
  s().playback().playSyncOriginalOuts[I::input1] = {take.id, "00:00:08:00", "00:00:06:00"};
  s().marks().saveMarksToLoadedClip();
  EXPECT_EQ(stored(take.id)->outPoint, "00:00:08:00");
  // An OUT the operator sets is saved.
  at(175);
  s().marks().markOut();
  EXPECT_EQ(stored(take.id)->outPoint, "00:00:07:00");
}

}  // namespace
}  // namespace ox::test

namespace ox::test {
namespace {

class MarkRanges : public PlaybackFixture {};

// Recording began 4 s ago, so the running take spans about 100 frames and 00:00:01:00 (25 frames)
// maps to about 0.25. The results keep the order of the pairs: the reversed pair is dropped, the
// unreadable IN "x" is read as 0, and the open IN at 0.5 runs to 1.0.
TEST_F(MarkRanges, RunningTakeAndArchivedRangesAsFractions) {
  EXPECT_TRUE(s().marks().currentTakeMarkedRanges().empty());  // nothing recording
  s().take().setIsRecording(true);
  s().take().setRecordingStartedAt(QDateTime::currentDateTime().addSecs(-4));  // about 100 frames
  s().take().setTakeMarks({"00:00:02:00", std::nullopt,
                    {{"00:00:01:00", "00:00:02:00"}, {"00:00:03:00", "00:00:01:00"}, {"x", "00:00:01:00"}}});
  const auto ranges = s().marks().currentTakeMarkedRanges();
  // The reversed range is dropped; an unreadable IN counts as the start.
  ASSERT_EQ(ranges.size(), 3u);
  EXPECT_NEAR(ranges[0].first, 0.25, 0.02);
  EXPECT_NEAR(ranges[0].second, 0.5, 0.02);
  EXPECT_EQ(ranges[1].first, 0.0);
  EXPECT_NEAR(ranges[1].second, 0.25, 0.02);
  EXPECT_NEAR(ranges[2].first, 0.5, 0.02);
  EXPECT_EQ(ranges[2].second, 1.0);  // open pair without OUT
  s().take().setIsRecording(false);
  // Once recording stops, there is no running take, so no ranges are returned.
  EXPECT_TRUE(s().marks().currentTakeMarkedRanges().empty());

  const Clip c = addTake(false);
  load(InputSource::input2, c, 10);
  edit(InputSource::input2, [](PlayerState& p) {
    p.markedRanges = {{"00:00:01:00", "00:00:02:00"}, {"00:00:05:00", "00:00:30:00"}, {"00:00:05:00", "00:00:04:00"},
                      {"bad", "00:00:01:00"}};
  });
  // Archived ranges are fractions of the player's 10 s duration. 1 to 2 s gives 0.1 to 0.2, and 5
  // to 30 s is clamped to 0.5 to 1.0. The reversed pair and the pair with an unreadable IN are
  // both dropped, unlike for a running take.
  EXPECT_EQ(s().marks().archivedMarkedRanges(InputSource::input2),
            (std::vector<std::pair<double, double>>{{0.1, 0.2}, {0.5, 1.0}}));
  // With a zero duration there is nothing to divide by, so no ranges are returned.
  edit(InputSource::input2, [](PlayerState& p) { p.durationSeconds = 0; });
  EXPECT_TRUE(s().marks().archivedMarkedRanges(InputSource::input2).empty());
}

}  // namespace
}  // namespace ox::test
