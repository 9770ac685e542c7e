/*
 * Tests AJARecordStateDetector, which turns per-frame SDI data into REC start and stop reports.
 * Driver feeds it one frame every 0.04 s of host time, with an optional timecode and a record-flag
 * register, and keeps every result. A result is nullopt when the state is unchanged, and true or
 * false on a change. The tests cover when the SDI flag is trusted, and the arming, starting and
 * stopping of the Rec Run timecode. They also cover turning either source off.
 */
#include "capture/aja/aja_record_state_detector.h"

#include <gtest/gtest.h>

#include "capture_test_support.h"

using namespace ox;
using ox::test::contains;
using ox::test::occurrences;

namespace {

// One frame every 40 ms; `tc` is the low timecode word, -1 for no timecode.
struct Driver {
  AJARecordStateDetector detector;
  // Both REC sources start enabled; tests switch them off one at a time.
  AutoRecSources sources{true, true};
  double now = 100.0;
  std::vector<std::optional<bool>> results;

  // Builds one frame and advances the clock 40 ms before calling the detector, so each frame gets
  // a later timestamp; the high timecode word stays fixed.
  std::optional<bool> frame(long tc, uint32_t reg = 0) {
    AJAFrameInfo info{};
    info.recordFlagRegister = reg;
    if (tc >= 0) {
      info.hasTimecode = 1;
      info.tcLow = uint32_t(tc);
      info.tcHigh = 0x00010000;
    }
    now += 0.04;
    auto r = detector.updateRecordingState(info, sources, now);
    results.push_back(r);
    return r;
  }
  // `n` frames of a timecode standing at `tc`.
  void still(long tc, int n) {
    for (int i = 0; i < n; ++i) frame(tc);
  }
  // `n` frames of a running timecode starting after `tc`; returns the last.
  long run(long tc, int n) {
    for (int i = 0; i < n; ++i) frame(++tc);
    return tc;
  }
  // Counts the frames whose result reported a change of state.
  int reports() const {
    int n = 0;
    for (const auto& r : results) n += r.has_value();
    return n;
  }
};

}  // namespace

// The flag counts only once a clear frame has been seen; each later change is reported once, and
// the register is logged for the first value and for each change.
TEST(AJARecordStateDetector, RecordFlagRisingAfterAClearFrameDrivesTheState) {
  Driver d;
  ox::test::LogCapture log;
  EXPECT_EQ(d.frame(-1, 0), std::nullopt);
  EXPECT_EQ(d.frame(-1, 0x100), true);
  EXPECT_EQ(d.frame(-1, 0x100), std::nullopt);
  EXPECT_EQ(d.frame(-1, 0x0), false);
  const std::string out = log.take();
  EXPECT_EQ(occurrences(out, "[REC-FLAG] camera sends an SDI REC flag — using it as the REC source"), 1u);
  EXPECT_TRUE(contains(out, "[REC-FLAG] register 109 = 0x100\n"));
  EXPECT_TRUE(contains(out, "[REC-SIGNAL] -> RECORDING (source: SDI REC flag)\n"));
  EXPECT_TRUE(contains(out, "[REC-SIGNAL] -> STOPPED (source: SDI REC flag)\n"));
  EXPECT_EQ(occurrences(out, "[REC-FLAG] register 109 = "), 3u);  // only on changes
}

// A flag already set on the first frame never becomes the source, since no clear frame came before
// it.
TEST(AJARecordStateDetector, FlagSetFromTheFirstFrameIsNeverUsed) {
  Driver d;
  ox::test::LogCapture log;
  for (int i = 0; i < 10; ++i) d.frame(-1, 0x100);
  EXPECT_EQ(d.reports(), 0);
  EXPECT_FALSE(contains(log.take(), "camera sends"));
}

TEST(AJARecordStateDetector, FlagSourceOffLeavesItToTheTimecode) {
  Driver d;
  d.sources.recordFlag = false;
  d.frame(10, 0);
  d.frame(11, 0x100);
  d.frame(12, 0x100);
  EXPECT_EQ(d.reports(), 0);
  EXPECT_FALSE(d.detector.inferredRecording());
}

// Three repeats then running timecode do not arm. 49 still frames (1.96 s) stay under 2.0 s, and
// 52 (2.08 s) arm the start. Two running frames followed by a repeat start nothing, and the third
// running frame in a row reports RECORDING.
TEST(AJARecordStateDetector, RecRunArmsAfterTwoSecondsStillAndStartsOnTheThirdRunningFrame) {
  Driver d;
  ox::test::LogCapture log;
  d.frame(100);
  d.still(100, 3);  // exactly 3 repeats, then it runs: nothing
  long tc = d.run(100, 5);
  EXPECT_EQ(d.reports(), 0);
  EXPECT_FALSE(d.detector.recRunArmed());
  d.still(tc, 49);  // under 2.0 s
  EXPECT_FALSE(d.detector.recRunArmed());
  d.still(tc, 3);  // 2.0 s and more
  EXPECT_TRUE(d.detector.recRunArmed());
  EXPECT_EQ(d.reports(), 0);  // already stopped: no STOPPED report
  tc = d.run(tc, 2);
  d.frame(tc);  // 2 running frames then a repeat: no RECORDING
  EXPECT_EQ(d.reports(), 0);
  EXPECT_EQ(d.frame(tc + 1), std::nullopt);
  EXPECT_EQ(d.frame(tc + 2), std::nullopt);
  EXPECT_EQ(d.frame(tc + 3), true);
  EXPECT_EQ(d.frame(tc + 4), std::nullopt);  // one report per change
  tc += 4;
  // 60 still frames (2.4 s) report STOPPED; that report came earlier, so the final frame returns
  // nullopt.
  d.still(tc, 60);
  EXPECT_EQ(d.reports(), 2);
  EXPECT_EQ(d.results.back(), std::nullopt);
  EXPECT_FALSE(d.detector.inferredRecording());
  const std::string out = log.take();
  EXPECT_EQ(occurrences(out, "[TC] Rec Run timecode detected — auto-REC start armed"), 1u);
  EXPECT_TRUE(contains(out, "[TC] frozen lo=0x69 dbb=0x0\n"));
  EXPECT_TRUE(contains(out, "[TC] advancing lo=0x65 dbb=0x0 armed=false\n"));
  EXPECT_TRUE(contains(out, "armed=true\n"));
  EXPECT_TRUE(contains(out, "[REC-SIGNAL] -> RECORDING (source: timecode)\n"));
  EXPECT_TRUE(contains(out, "[REC-SIGNAL] -> STOPPED (source: timecode)\n"));
}

// 500 running frames with no standstill never arm the start.
TEST(AJARecordStateDetector, FreeRunningTimecodeNeverStartsATake) {
  Driver d;
  d.run(0, 500);
  EXPECT_EQ(d.reports(), 0);
  EXPECT_FALSE(d.detector.recRunArmed());
}

TEST(AJARecordStateDetector, TimecodeSourceOffTouchesNoTimecodeState) {
  Driver d;
  d.sources.timecode = false;
  // 80 still frames (3.2 s) while timecode is off leave it unarmed, so the running frames after it
  // is switched on start nothing.
  d.still(7, 80);
  EXPECT_FALSE(d.detector.recRunArmed());
  d.sources.timecode = true;
  d.run(7, 5);
  EXPECT_EQ(d.reports(), 0);
}

TEST(AJARecordStateDetector, ResetNeedsANewStandstillBeforeAStart) {
  Driver d;
  d.still(5, 60);
  ASSERT_TRUE(d.detector.recRunArmed());
  // Resetting drops the armed state, so running timecode alone cannot start a take.
  d.detector.resetTimecodeState();
  d.run(5, 10);
  EXPECT_EQ(d.reports(), 0);
}
