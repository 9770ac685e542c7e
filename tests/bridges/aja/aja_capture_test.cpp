/*
 * Drives the AJA capture bridge against the simulated hardware. Each test starts captures with
 * Collector as the frame callback, moves time with sim::advanceFrames and then checks the
 * delivered frame records, the card state that sim::ajaCardState reports and the bridge's printed
 * log. SetUp resets the cards to the defaults in stepped mode, and TearDown stops every capture so
 * no session outlives its test. Start calls return a positive handle on success and a negative
 * code on failure.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "bridges/aja/aja_capture.h"
#include "bridges/aja/aja_internal.h"
#include "bridges/sim/sim_hardware.h"

using namespace ox;

namespace {

// callback may run on a thread other than the test's, so it and every reader hold the mutex;
// last() needs at least one collected frame.
struct Collector {
  std::mutex mutex;
  std::vector<AJAFrameInfo> frames;
  std::vector<uint8_t> firstPixel;  // A,R,G,B of pixel 0 of the last frame

  // Copies the info record and pixel 0's four bytes before returning, so nothing here keeps a
  // pointer the bridge handed over.
  static void callback(const uint8_t* pixels, const AJAFrameInfo* info, void* context) {
    auto* c = static_cast<Collector*>(context);
    std::lock_guard lock(c->mutex);
    c->frames.push_back(*info);
    c->firstPixel.assign(pixels, pixels + 4);
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return frames.size();
  }
  AJAFrameInfo last() {
    std::lock_guard lock(mutex);
    return frames.back();
  }
};

// Polls up to 2000 times at 5 ms, about 10 s, for the simulator's paced consumer count to reach n.
// Frames are therefore stepped only once every capture loop has started, or only after all loops
// have ended when n is 0.
void waitForCaptureThreads(int n) {
  for (int i = 0; i < 2000 && sim::pacedConsumerCount() != n; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(sim::pacedConsumerCount(), n);
}

class AJACapture : public testing::Test {
 protected:
  void SetUp() override {
    sim::setAjaCards(sim::defaultAjaCards());
    sim::setStepped(true);
  }
  // Stops every capture, so no session from one test reaches into the next.
  void TearDown() override { AJAStopAllCaptures(); }
};

// Returns what fn printed, so tests can look for the bridge's log lines.
std::string capturedRun(const std::function<void()>& fn) {
  testing::internal::CaptureStdout();
  fn();
  return testing::internal::GetCapturedStdout();
}


TEST_F(AJACapture, SummaryAndInputListFollowTheCard) {
  sim::AjaCardConfig card;
  // A 200-character name comes back as its first 127 characters; all 12 SDI inputs are counted,
  // but only 8 are listed.
  card.name = std::string(200, 'n');
  card.sdiInputs = 12;
  card.hdmiInputs = 1;
  card.analogInputs = 1;
  // The second input is built with 0, which reads as No Signal with hasSignal 0; the first keeps
  // the default and is reported as 1080p25.
  card.inputs = {sim::AjaInputConfig{}, sim::AjaInputConfig{0}};
  sim::setAjaCards({card});
  ASSERT_EQ(AJADeviceCount(), 1);
  AJADeviceSummary s;
  ASSERT_EQ(AJAGetDeviceSummary(0, &s), 0);
  EXPECT_EQ(std::string(s.name), std::string(127, 'n'));
  EXPECT_EQ(std::string(s.serial), "SIM-AJA-0001");
  EXPECT_EQ(s.sdiInputCount, 12u);
  ASSERT_EQ(AJAGetInputStatusCount(0), 10);  // 8 SDI at most, HDMI 1, analog
  const char* labels[] = {"SDI 1", "SDI 2", "SDI 3", "SDI 4", "SDI 5", "SDI 6", "SDI 7", "SDI 8", "HDMI 1",
                          "Analog In"};
  for (int i = 0; i < 10; ++i) {
    AJAInputStatus st;
    ASSERT_EQ(AJAGetInputStatus(0, i, &st), 0);
    EXPECT_STREQ(st.label, labels[i]);
  }
  AJAInputStatus st;
  ASSERT_EQ(AJAGetInputStatus(0, 0, &st), 0);
  EXPECT_STREQ(st.format, "1080p25");
  EXPECT_EQ(st.hasSignal, 1);
  ASSERT_EQ(AJAGetInputStatus(0, 1, &st), 0);
  EXPECT_STREQ(st.format, "No Signal");
  EXPECT_EQ(st.hasSignal, 0);
}

TEST_F(AJACapture, FailedQueriesLeaveTheRecordUntouched) {
  AJADeviceSummary s;
  // Each record is filled with 0x5A first; its first byte still reading 0x5A shows that the
  // failing call wrote nothing.
  std::memset(&s, 0x5A, sizeof s);
  EXPECT_EQ(AJAGetDeviceSummary(-1, &s), -1);
  EXPECT_EQ(AJAGetDeviceSummary(1, &s), -1);
  EXPECT_EQ(AJAGetDeviceSummary(0, nullptr), -1);
  EXPECT_EQ(uint8_t(s.name[0]), 0x5A);
  AJAInputStatus st;
  std::memset(&st, 0x5A, sizeof st);
  EXPECT_EQ(AJAGetInputStatus(0, 3, &st), -1);
  EXPECT_EQ(AJAGetInputStatus(0, -1, &st), -1);
  EXPECT_EQ(uint8_t(st.label[0]), 0x5A);
  EXPECT_EQ(AJAGetInputStatusCount(-1), 0);
  EXPECT_EQ(AJAGetInputStatusCount(4), 0);
}

TEST_F(AJACapture, OutputQueries) {
  ASSERT_EQ(AJAGetOutputCount(0), 2);
  AJAOutputInfo info;
  ASSERT_EQ(AJAGetOutputInfo(0, 1, &info), 0);
  EXPECT_STREQ(info.label, "SDI 2");
  EXPECT_EQ(AJAGetOutputInfo(0, 2, &info), -1);
  EXPECT_EQ(AJAGetOutputCount(-1), 0);
  // The default card offers 13 output formats; with 17, 33 and 10 configured only two remain, and
  // index 2 is past the end.
  ASSERT_EQ(AJAGetOutputFormatCount(0), 13);
  sim::updateAjaCard(0, [](auto& c) { c.outputFormats = {17, 33, 10}; });  // 625i50 is no output candidate
  ASSERT_EQ(AJAGetOutputFormatCount(0), 2);
  AJAOutputFormatInfo f;
  ASSERT_EQ(AJAGetOutputFormatInfo(0, 0, &f), 0);  // candidate order, not configuration order
  EXPECT_EQ(f.formatID, 10);
  EXPECT_STREQ(f.label, "1080p 25");
  EXPECT_EQ(AJAGetOutputFormatInfo(0, 2, &f), -1);
}

TEST_F(AJACapture, StartErrorsAndTheCardLeftUntouched) {
  // Input 1 gets format 0, no signal, so starting it returns -2; an absent callback, or an unknown
  // device or input, returns -1.
  sim::updateAjaInput(0, 1, [](auto& in) { in.format = 0; });
  struct Case {
    int device, input;
    bool callback;
    int64_t code;
  } cases[] = {{0, 0, false, -1}, {-1, 0, true, -1}, {1, 0, true, -1}, {0, 3, true, -1}, {0, -1, true, -1},
               {0, 1, true, -2}};
  Collector c;
  for (const auto& k : cases)
    EXPECT_EQ(AJAStartCapture(k.device, k.input, k.callback ? Collector::callback : nullptr, &c), k.code)
        << k.device << ":" << k.input;
  // After all six failures nothing is held: there is no stream holder and no open device, and the
  // every-frame task mode is still 1.
  auto state = sim::ajaCardState(0);
  EXPECT_EQ(state.streamHolders, 0);
  EXPECT_EQ(state.everyFrameTaskMode, 1);
  EXPECT_EQ(state.openCount, 0);
  sim::updateAjaCard(0, [](auto& card) { card.busy = true; });
  EXPECT_EQ(AJAStartCapture(0, 0, Collector::callback, &c), -3);
  // The comma operator sets both fields, so this -3 comes from a card that is idle but not ready.
  sim::updateAjaCard(0, [](auto& card) { card.busy = false, card.ready = false; });
  EXPECT_EQ(AJAStartCapture(0, 0, Collector::callback, &c), -3);
  EXPECT_EQ(sim::ajaCardState(0).everyFrameTaskMode, 1);
}

TEST_F(AJACapture, OneSessionSharedBySubscribersAndEndedWithTheLast) {
  Collector a, b;
  const int64_t ha = AJAStartCapture(0, 0, Collector::callback, &a);
  const int64_t hb = AJAStartCapture(0, 0, Collector::callback, &b);
  // Two subscribers to one input get distinct handles but share one stream and one capture thread.
  ASSERT_GT(ha, 0);
  ASSERT_GT(hb, 0);
  EXPECT_NE(ha, hb);
  waitForCaptureThreads(1);
  EXPECT_EQ(sim::ajaCardState(0).streamHolders, 1);
  EXPECT_EQ(sim::ajaCardState(0).everyFrameTaskMode, 2);
  EXPECT_FALSE(sim::ajaCardState(0).sdiTransmit[0]);  // the connector now receives
  EXPECT_TRUE(sim::ajaCardState(0).sdiTransmit[1]);
  EXPECT_EQ(sim::ajaCardState(0).reference, 0);        // free run
  EXPECT_TRUE(sim::ajaCardState(0).multiFormat);
  ASSERT_TRUE(sim::advanceFrames(3));
  EXPECT_EQ(a.count(), 3u);
  EXPECT_EQ(b.count(), 3u);
  const auto f = a.last();
  EXPECT_EQ(f.width, 1920);
  EXPECT_EQ(f.height, 1080);
  EXPECT_EQ(f.bytesPerRow, 1920 * 4);
  EXPECT_EQ(f.hasTimecode, 1);
  EXPECT_EQ(f.tcHigh, 0x00010000u);  // 01:00
  EXPECT_EQ(f.tcLow, 0x00000003u);   // 00:03, the camera's third frame
  EXPECT_EQ(a.firstPixel, (std::vector<uint8_t>{255, 191, 191, 191}));

  AJAStopCapture(ha);
  ASSERT_TRUE(sim::advanceFrames(2));
  EXPECT_EQ(a.count(), 3u);  // never called after its stop returned
  EXPECT_EQ(b.count(), 5u);
  // A handle that was already stopped and handle 0 are both ignored; b keeps receiving frames.
  AJAStopCapture(ha);  // stale: harmless
  AJAStopCapture(0);
  ASSERT_TRUE(sim::advanceFrames(1));
  EXPECT_EQ(b.count(), 6u);
  AJAStopCapture(hb);
  // The session ends only once the last subscriber is gone, and the card then returns to mode 1
  // with nothing open.
  waitForCaptureThreads(0);
  EXPECT_EQ(sim::ajaCardState(0).streamHolders, 0);
  EXPECT_EQ(sim::ajaCardState(0).everyFrameTaskMode, 1);  // restored
  EXPECT_EQ(sim::ajaCardState(0).openCount, 0);
  // A new session for the same input hands out a new handle, never an old one.
  const int64_t hc = AJAStartCapture(0, 0, Collector::callback, &a);
  EXPECT_GT(hc, hb);
}

TEST_F(AJACapture, TwoInputsRunTwoSessions) {
  Collector a, b;
  ASSERT_GT(AJAStartCapture(0, 0, Collector::callback, &a), 0);
  // Input 2 is the HDMI input, so each session keeps its own frames and timecode.
  ASSERT_GT(AJAStartCapture(0, 2, Collector::callback, &b), 0);
  waitForCaptureThreads(2);
  ASSERT_TRUE(sim::advanceFrames(2));
  EXPECT_EQ(a.count(), 2u);
  EXPECT_EQ(b.count(), 2u);
  EXPECT_EQ(b.last().hasTimecode, 0);  // the HDMI camera sends none
}

TEST_F(AJACapture, FormatChangeRestartsOnTheSecondSighting) {
  Collector c;
  ASSERT_GT(AJAStartCapture(0, 0, Collector::callback, &c), 0);
  waitForCaptureThreads(1);
  const std::string out = capturedRun([&] {
    ASSERT_TRUE(sim::advanceFrames(2));
    sim::updateAjaInput(0, 0, [](auto& in) { in.format = 5; });
    ASSERT_TRUE(sim::advanceFrames(8));  // one check sees it: no restart yet
    EXPECT_EQ(c.last().width, 1920);
    // Ten more frames bring the second sighting, after which frames arrive at 1280 by 720.
    ASSERT_TRUE(sim::advanceFrames(10));
  });
  EXPECT_NE(out.find("[AJA] input format changed 1080p25 -> 720p60 on channel 0 — reconfiguring capture"),
            std::string::npos)
      << out;
  EXPECT_EQ(c.last().width, 1280);
  EXPECT_EQ(c.last().height, 720);
  EXPECT_EQ(c.last().bytesPerRow, 1280 * 4);
}

TEST_F(AJACapture, OneCheckWithAnotherFormatOrNoSignalDoesNotRestart) {
  Collector c;
  ASSERT_GT(AJAStartCapture(0, 0, Collector::callback, &c), 0);
  waitForCaptureThreads(1);
  const std::string out = capturedRun([&] {
    ASSERT_TRUE(sim::advanceFrames(2));
    // Format 5 is seen once, then the input goes back to 10, the format it started with; a single
    // sighting followed by a return to the starting format does not restart capture.
    sim::updateAjaInput(0, 0, [](auto& in) { in.format = 5; });
    ASSERT_TRUE(sim::advanceFrames(7));
    sim::updateAjaInput(0, 0, [](auto& in) { in.format = 10; });
    ASSERT_TRUE(sim::advanceFrames(14));
  });
  EXPECT_EQ(out.find("input format changed"), std::string::npos) << out;
  EXPECT_EQ(c.last().width, 1920);
}

TEST_F(AJACapture, StaleFormatIsCorrectedByTheLoop) {
  // This variable makes the session start programmed at 720p60 although the input sends 1080p25;
  // the loop's checks then find the mismatch and reprogram the capture.
  setenv("OXBRILL_TEST_STALE_CAPTURE_FORMAT", "1", 1);
  Collector c;
  ASSERT_GT(AJAStartCapture(0, 0, Collector::callback, &c), 0);
  waitForCaptureThreads(1);
  const std::string out = capturedRun([&] {
    ASSERT_TRUE(sim::advanceFrames(1));
    EXPECT_EQ(c.last().width, 1280);  // programmed at 720p60 on purpose
    ASSERT_TRUE(sim::advanceFrames(20));
  });
  EXPECT_NE(out.find("[AJA] input format changed 720p60 -> 1080p25 on channel 0"), std::string::npos) << out;
  EXPECT_EQ(c.last().width, 1920);
  unsetenv("OXBRILL_TEST_STALE_CAPTURE_FORMAT");
}

TEST_F(AJACapture, AudioSwitchFollowsTheProcessFlag) {
  Collector sdi, hdmi;
  ASSERT_GT(AJAStartCapture(0, 0, Collector::callback, &sdi), 0);
  ASSERT_GT(AJAStartCapture(0, 2, Collector::callback, &hdmi), 0);
  waitForCaptureThreads(2);
  ASSERT_TRUE(sim::advanceFrames(1));
  EXPECT_EQ(sdi.last().audioSamples, nullptr);
  const std::string out = capturedRun([&] {
    // The audio switch is process-wide: one call turns audio on for both running sessions, the SDI
    // one with 16 channels and the HDMI one with none.
    AJASetAudioCaptureEnabled(true);
    ASSERT_TRUE(sim::advanceFrames(2));
  });
  EXPECT_NE(out.find("[AJA] audio capture ON on channel 0 (16 channels)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[AJA] audio capture ON on channel 0 (0 channels)\n"), std::string::npos) << out;  // HDMI 1
  auto f = sdi.last();
  ASSERT_NE(f.audioSamples, nullptr);
  EXPECT_EQ(f.audioChannelCount, 16);
  // At 1080p25, 48000 samples a second over 25 frames gives 1920 samples a frame; times 16
  // channels of 4 bytes, that is 122,880 bytes.
  EXPECT_EQ(f.audioByteCount, 1920 * 16 * 4);
  EXPECT_EQ(hdmi.last().audioSamples, nullptr);
  AJASetAudioCaptureEnabled(false);
  ASSERT_TRUE(sim::advanceFrames(2));
  EXPECT_EQ(sdi.last().audioSamples, nullptr);
}

TEST_F(AJACapture, RecordFlagAndBurstsAndStalls) {
  Collector c;
  ASSERT_GT(AJAStartCapture(0, 0, Collector::callback, &c), 0);
  waitForCaptureThreads(1);
  ASSERT_TRUE(sim::advanceFrames(1));
  EXPECT_EQ(c.last().recordFlagRegister, 0u);
  sim::updateAjaInput(0, 0, [](auto& in) { in.cameraRecording = true; });
  ASSERT_TRUE(sim::advanceFrames(1));
  // While the camera records, the record flag register reads 0x100 instead of 0.
  EXPECT_EQ(c.last().recordFlagRegister, 0x100u);
  // A host that sleeps through three frame times takes their frames from the
  // ring with the fourth, each stamped at its own vertical interrupt.
  sim::burstAjaInput(0, 0, 4);
  ASSERT_TRUE(sim::advanceFrames(3));
  EXPECT_EQ(c.count(), 2u);
  ASSERT_TRUE(sim::advanceFrames(1));
  ASSERT_EQ(c.count(), 6u);
  {
    std::lock_guard lock(c.mutex);
    for (size_t i = 1; i < c.frames.size(); ++i)
      EXPECT_EQ(c.frames[i].frameTime - c.frames[i - 1].frameTime, 400000) << "40 ms in 100 ns units, frame " << i;
  }
  sim::updateAjaInput(0, 0, [](auto& in) { in.stalled = true; });
  ASSERT_TRUE(sim::advanceFrames(3));
  // No frame arrives while the input is stalled; the next frame is stamped 4 frame times, 160 ms,
  // after the last one before the stall.
  EXPECT_EQ(c.count(), 6u);
  sim::updateAjaInput(0, 0, [](auto& in) { in.stalled = false; });
  ASSERT_TRUE(sim::advanceFrames(1));
  EXPECT_EQ(c.count(), 7u);
  EXPECT_EQ(c.last().frameTime - c.frames[5].frameTime, 4 * 400000) << "the stall's frame times have no frame";
}

// A timecode's frames since midnight at `base` frames a second, from the
// RP188 words.
int64_t timecodeFrames(uint32_t lo, uint32_t hi, int base) {
  const int frames = int(lo & 0xF) + 10 * int((lo >> 8) & 0x3);
  const int seconds = int((lo >> 16) & 0xF) + 10 * int((lo >> 24) & 0x7);
  const int minutes = int(hi & 0xF) + 10 * int((hi >> 8) & 0x7);
  const int hours = int((hi >> 16) & 0xF) + 10 * int((hi >> 24) & 0x3);
  EXPECT_LT(frames, base);
  return ((int64_t(hours) * 60 + minutes) * 60 + seconds) * base + frames;
}

// Every input runs at its own format's rate, whatever the steps of the
// clock: the frames' stamps, their count, the audio each carries (48 kHz,
// no drift) and the timecode (a frame pair per value above 30 frames a
// second, the pair's second frame flagged).
TEST_F(AJACapture, EachInputRunsAtItsOwnFormatsRate) {
  AJASetAudioCaptureEnabled(true);
  // Each case gives the capture format, its exact rate as a fraction, the timecode's frames per
  // second, how many frames share one timecode value, and the bit that marks a pair's second frame
  // in the low or high word.
  const struct {
    int format;
    int rateNum, rateDen;
    int base;
    int framesPerValue;
    uint32_t pairFlagLow, pairFlagHigh;
  } cases[] = {
      {17, 50, 1, 25, 2, 0, 1u << 27},          // 720p50
      {23, 50, 1, 25, 2, 0, 1u << 27},          // 1080p50
      {8, 30000, 1001, 30, 1, 0, 0},            // 1080p29.97
      {11, 24000, 1001, 24, 1, 0, 0},           // 1080p23.98
      {4, 60000, 1001, 30, 2, 1u << 27, 0},     // 720p59.94
      {10, 25, 1, 25, 1, 0, 0},                 // 1080p25
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("format " + std::to_string(c.format));
    // The cards are reset each round, so the format set below is the only change.
    sim::setAjaCards(sim::defaultAjaCards());
    sim::updateAjaInput(0, 0, [&](auto& in) { in.format = c.format; });
    Collector got;
    const int64_t handle = AJAStartCapture(0, 0, Collector::callback, &got);
    ASSERT_GT(handle, 0);
    waitForCaptureThreads(1);
    // Two seconds in steps that are no frame period.
    ASSERT_TRUE(sim::advanceFrames(400, 0.005));
    AJAStopCapture(handle);
    const double fps = double(c.rateNum) / c.rateDen;
    const auto& f = got.frames;
    ASSERT_GE(f.size(), 2u);
    EXPECT_NEAR(double(f.size()), 2 * fps, 1.0);
    int64_t samples = 0;
    for (size_t i = 0; i < f.size(); ++i) {
      ASSERT_EQ(f[i].audioChannelCount, 16);
      const int frameSamples = f[i].audioByteCount / (16 * 4);
      // A tolerance just under 1 lets the count round either way but never miss by a whole sample:
      // at 29.97 fps, 48000 / 29.97 is about 1601.6, so each frame carries 1601 or 1602 samples.
      EXPECT_NEAR(frameSamples, 48000 / fps, 1 - 1e-9) << "frame " << i;
      samples += frameSamples;
      if (i == 0) continue;
      // Stamps are in 100 ns units, so the gap between frames is 1e7 / fps, for example 200,000 at
      // 50 fps.
      EXPECT_NEAR(double(f[i].frameTime - f[i - 1].frameTime), 1e7 / fps, 1.0) << "frame " << i;
      const int64_t step =
          timecodeFrames(f[i].tcLow, f[i].tcHigh, c.base) - timecodeFrames(f[i - 1].tcLow, f[i - 1].tcHigh, c.base);
      const bool second = (f[i].tcLow & c.pairFlagLow) || (f[i].tcHigh & c.pairFlagHigh);
      if (c.framesPerValue == 1) {
        EXPECT_EQ(step, 1) << "frame " << i;
      } else {
        // For paired formats the flagged frame repeats the previous value (a step of 0) and the
        // flag alternates from frame to frame, so the values advance at half the frame rate.
        EXPECT_EQ(step, second ? 0 : 1) << "frame " << i;
        EXPECT_NE(second, bool((f[i - 1].tcLow & c.pairFlagLow) || (f[i - 1].tcHigh & c.pairFlagHigh)));
      }
    }
    EXPECT_NEAR(double(samples), double(f.size()) * 48000 / fps, 1.0) << "the audio keeps pace with the frames";
  }
  AJASetAudioCaptureEnabled(false);
}

TEST_F(AJACapture, TimecodeTraceReportsFirstFrozenAndAdvancing) {
  // Earlier sessions on channel 0 of this process have been traced already.
  Collector earlier;
  ASSERT_GT(AJAStartCapture(0, 0, Collector::callback, &earlier), 0);
  waitForCaptureThreads(1);
  ASSERT_TRUE(sim::advanceFrames(3));
  AJAStopAllCaptures();
  sim::setAjaCards(sim::defaultAjaCards());
  // Clears the trace, so channel 0's first timecode is reported again in this session.
  ox::aja::resetTimecodeTrace();

  // In RecordRun mode the timecode holds while the camera is idle and advances once it records,
  // which the frozen and advancing lines below show.
  sim::updateAjaInput(0, 0, [](auto& in) { in.timecode = sim::TimecodeMode::RecordRun; });
  Collector c;
  ASSERT_GT(AJAStartCapture(0, 0, Collector::callback, &c), 0);
  waitForCaptureThreads(1);
  const std::string out = capturedRun([&] {
    ASSERT_TRUE(sim::advanceFrames(5));
    sim::updateAjaInput(0, 0, [](auto& in) { in.cameraRecording = true; });
    ASSERT_TRUE(sim::advanceFrames(1));
  });
  EXPECT_NE(out.find("[TC-ALL] ch0 VITC1 first tc=01:00:00:00 lo=0x00000000 hi=0x00010000"), std::string::npos)
      << out;
  EXPECT_NE(out.find("[TC-ALL] ch0 VITC1 frozen tc=01:00:00:00"), std::string::npos) << out;
  EXPECT_NE(out.find("[TC-ALL] ch0 VITC1 advancing tc=01:00:00:01"), std::string::npos) << out;
}

TEST_F(AJACapture, StopAllEndsEverySession) {
  Collector a, b;
  const int64_t ha = AJAStartCapture(0, 0, Collector::callback, &a);
  ASSERT_GT(AJAStartCapture(0, 1, Collector::callback, &b), 0);
  waitForCaptureThreads(2);
  AJAStopAllCaptures();
  // This is checked without waiting, so AJAStopAllCaptures has already ended the capture threads
  // by the time it returns.
  EXPECT_EQ(sim::pacedConsumerCount(), 0);
  EXPECT_EQ(sim::ajaCardState(0).streamHolders, 0);
  AJAStopCapture(ha);  // unknown now
}

TEST_F(AJACapture, RunningPassthroughKeepsTheCardsReference) {
  // Input 1 straight to SDI 2 locks the card's reference to that input.
  testing::internal::CaptureStdout();
  const int64_t pass = AJAStartHardwarePassthrough(0, 1, 1);
  testing::internal::GetCapturedStdout();
  ASSERT_GT(pass, 0);
  const int locked = sim::ajaCardState(0).reference;
  EXPECT_GT(locked, 0);
  Collector c;
  ASSERT_GT(AJAStartCapture(0, 0, Collector::callback, &c), 0);
  // Starting a capture keeps the locked reference, where a capture on its own sets free run, 0.
  EXPECT_EQ(sim::ajaCardState(0).reference, locked);
  AJAStopAllOutputs();
  AJAStopAllCaptures();
  // Another card's passthrough does not keep this card's reference.
  sim::setAjaCards({sim::AjaCardConfig{}, sim::AjaCardConfig{}});
  testing::internal::CaptureStdout();
  ASSERT_GT(AJAStartHardwarePassthrough(1, 1, 1), 0);
  testing::internal::GetCapturedStdout();
  ASSERT_GT(AJAStartCapture(0, 0, Collector::callback, &c), 0);
  // With the passthrough running on card 1, card 0's capture sets card 0's reference to free run.
  EXPECT_EQ(sim::ajaCardState(0).reference, 0);
  AJAStopAllOutputs();
}

}  // namespace
