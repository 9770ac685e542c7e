/*
 * Checks TakeMarks' frame arithmetic at 25 frames per second. This covers a take's length for disk
 * and live views, position and marker texts taken from each input's own take, and IN/OUT durations
 * with their texts. It also covers the active input's duration while a live take is recording.
 * Seconds become frames by multiplying by 25; for example, 93079 frames are 1 h 2 min 3 s and 4
 * frames.
 */
#include <QDateTime>

#include "app/inputs_state.h"
#include "app/take_marks.h"
#include "app/take_state.h"
#include "playback_fixture.h"

namespace ox::test {
namespace {

using I = InputSource;

class PlaybackTimecode : public PlaybackFixture {};

TEST_F(PlaybackTimecode, TakeLengthOfDiskAndLiveViews) {
  const Clip c = addTake(false);
  load(I::input1, c, 10.02);  // 250.5 frames: halves away from zero
  EXPECT_EQ(s().marks().takeDurationFrames(I::input1), 251);
  EXPECT_EQ(s().marks().takeDurationFrames(I::input2), 0);  // live, nothing recording

  // While a take runs every live view reports its length by the wall clock.
  s().take().setIsRecording(true);
  s().take().setRecordingStartedAt(QDateTime::currentDateTime().addSecs(-4));
  const auto frames = s().marks().takeDurationFrames(I::input2);
  // A start 4 s ago gives at least 100 frames; the upper bound allows up to 30 s more for a slow
  // test run.
  EXPECT_GE(frames, 100);
  EXPECT_LT(frames, 100 + 25 * 30);
  EXPECT_EQ(s().marks().takeDurationFrames(I::input1), 251);
  // A start in the future yields 0 frames rather than a negative count.
  s().take().setRecordingStartedAt(QDateTime::currentDateTime().addSecs(60));  // clock went back
  EXPECT_EQ(s().marks().currentTakeFrames(), 0);
}

TEST_F(PlaybackTimecode, PositionAndMarkerTextsUseEachInputsTake) {
  const Clip a = addTake(false, "A");
  const Clip b = addTake(false, "B");
  load(I::input1, a, 10, 0.999);
  load(I::input2, b, 20, 0.5);
  // 0.999 of 10 s is 249.75 frames, shown as 249 frames, which is 9 s 24 f; 0.5 of 20 s is 10 s.
  EXPECT_EQ(s().marks().playbackTimecodeText(I::input1), "00:00:09:24");
  EXPECT_EQ(s().marks().playbackTimecodeText(I::input2), "00:00:10:00");
  EXPECT_EQ(s().marks().markerFraction("00:00:05:00", I::input1), 0.5);
  EXPECT_EQ(s().marks().markerFraction("00:00:05:00", I::input2), 0.25);
  EXPECT_EQ(s().marks().markerFraction(std::nullopt, I::input2), std::nullopt);
  s().frameCount = 93079;
  EXPECT_EQ(s().marks().currentTimecode(), "01:02:03:04");
  // Hours do not wrap at 24: 2250000 frames are 90000 s.
  EXPECT_EQ(TakeMarks::timecode(2250000), "25:00:00:00");
}

TEST_F(PlaybackTimecode, InOutDuration) {
  const Clip c = addTake(false);
  // From 1 s to 3 s 10 f is frames 25 to 85, so 60 frames. An OUT before the IN gives 0. A missing
  // or unparsable mark falls back to the take's start or end, and the text then shows --. With
  // neither mark there is no duration at all.
  struct Case {
    std::optional<std::string> in, out;
    std::optional<std::int64_t> frames;
    const char* text;
  } cases[] = {
      {"00:00:01:00", "00:00:03:10", 60, "2s 10f"},
      {"00:00:03:10", "00:00:01:00", 0, "0s 00f"},
      {"00:00:01:00", std::nullopt, 250 - 25, "--"},  // to the end of the take
      {std::nullopt, "00:00:02:00", 50, "--"},
      {std::nullopt, std::nullopt, std::nullopt, "--"},
      {"junk", "00:00:02:00", 50, "--"},
      {"00:00:01:00", "junk", 250 - 25, "--"},
  };
  for (I input : {I::input1, I::input2}) {
    // Input 1 stays active, so input 2 covers the non-active case, which gives the same results.
    s().inputs().setActiveInput(I::input1);
    load(input, c, 10);
    for (const auto& c : cases) {
      edit(input, [&](PlayerState& p) {
        p.inPoint = c.in;
        p.outPoint = c.out;
      });
      EXPECT_EQ(s().marks().inOutDurationFrames(input), c.frames) << c.in.value_or("nil") << " " << c.out.value_or("nil");
      EXPECT_EQ(s().marks().inOutDurationText(input), c.text) << c.in.value_or("nil") << " " << c.out.value_or("nil");
    }
  }
}

TEST_F(PlaybackTimecode, ActiveInputCountsTheTakeMarksWhileRecordingLive) {
  edit(I::input1, [](PlayerState& p) { p.inPoint = "00:00:01:00"; });
  s().take().setIsRecording(true);
  s().take().setRecordingStartedAt(QDateTime::currentDateTime());
  s().take().setTakeMarks({"00:00:02:00", "00:00:05:00", {}});
  // With input 1 live during a recording, the take's marks from 2 s to 5 s give 75 frames.
  EXPECT_EQ(s().marks().inOutDurationFrames(I::input1), 75);
  // The text shows the player's own marks, never the take's.
  EXPECT_EQ(s().marks().inOutDurationText(I::input1), "--");
  s().take().setIsRecording(false);
  EXPECT_EQ(s().marks().inOutDurationFrames(I::input1), 0);  // IN at 1 s, live length 0
}

}  // namespace
}  // namespace ox::test
