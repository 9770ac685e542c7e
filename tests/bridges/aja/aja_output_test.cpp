/*
 * Tests the AJA output bridge against simulated cards: the A,R,G,B to 8-bit 4:2:2 video-range
 * BT.709 conversion, listing of outputs, formats and channels, the codes that starting an output
 * or a passthrough returns, format choice and raster, pushed frames going on air after black, bad
 * frames being dropped with one warning, and passthrough routing with the reference lock. The
 * fixture resets the cards and output warnings, turns on stepped mode and captures stdout before
 * each test. Tests move time on only through sim::advanceFrames. They read what was printed
 * through log(), and every output and capture is stopped afterwards so no session reaches the next
 * test.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bridges/aja/aja_capture.h"
#include "bridges/aja/aja_internal.h"
#include "bridges/sim/sim_hardware.h"

using namespace ox;

namespace {

class AJAOutput : public testing::Test {
 protected:
  // Warnings are reset here so that tests counting a once-only warning start from zero, since a
  // warning given in an earlier test would otherwise not print again.
  void SetUp() override {
    sim::setAjaCards(sim::defaultAjaCards());
    sim::setStepped(true);
    aja::resetOutputWarnings();
    testing::internal::CaptureStdout();
  }
  // Outputs are stopped before captures, and reading the captured stdout closes the capture opened
  // by SetUp or by the last log() call.
  void TearDown() override {
    AJAStopAllOutputs();
    AJAStopAllCaptures();
    testing::internal::GetCapturedStdout();
  }
  // Returns everything printed since capture last began and then starts capturing again, so each
  // call sees only the lines printed after the previous call.
  std::string log() {
    const std::string out = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    return out;
  }
};

// Builds w*h pixels as A,R,G,B bytes with alpha 255; for example 2x1 red gives {255,255,0,0,
// 255,255,0,0}. The size_t cast makes the multiplication happen in size_t rather than int.
std::vector<uint8_t> solidARGB(int w, int h, std::array<uint8_t, 3> rgb) {
  std::vector<uint8_t> px(size_t(w) * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = 255;
    px[i + 1] = rgb[0];
    px[i + 2] = rgb[1];
    px[i + 3] = rgb[2];
  }
  return px;
}

// Capture callback that ignores every frame; it is used only to hold an input channel in use.
void noCapture(const uint8_t*, const AJAFrameInfo*, void*) {}

// Counts every match by searching again one byte after the last match, so overlapping matches are
// counted too.
int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}


// Each case packs two pixels and expects one Cb,Y0,Cr,Y1 group. Black maps to luma 16 and white to
// luma 235, with chroma 128 for both. For red|green the chroma is the mean of the two colours' own
// values: Cb (102+42)/2 = 72 and Cr (240+26)/2 = 133.
TEST(AJAOutputColour, VideoRange709) {
  struct Case {
    const char* name;
    std::array<uint8_t, 3> left, right;
    std::array<int, 4> cbY0CrY1;
  };
  const Case cases[] = {
      {"black", {0, 0, 0}, {0, 0, 0}, {128, 16, 128, 16}},
      {"white", {255, 255, 255}, {255, 255, 255}, {128, 235, 128, 235}},
      {"red", {255, 0, 0}, {255, 0, 0}, {102, 63, 240, 63}},
      {"green", {0, 255, 0}, {0, 255, 0}, {42, 173, 26, 173}},
      {"blue", {0, 0, 255}, {0, 0, 255}, {240, 32, 118, 32}},
      {"75% white", {191, 191, 191}, {191, 191, 191}, {128, 180, 128, 180}},
      {"75% yellow", {191, 191, 0}, {191, 191, 0}, {44, 168, 136, 168}},
      {"75% cyan", {0, 191, 191}, {0, 191, 191}, {147, 145, 44, 145}},
      {"75% green", {0, 191, 0}, {0, 191, 0}, {63, 133, 52, 133}},
      {"75% magenta", {191, 0, 191}, {191, 0, 191}, {193, 63, 204, 63}},
      {"75% red", {191, 0, 0}, {191, 0, 0}, {109, 51, 212, 51}},
      {"75% blue", {0, 0, 191}, {0, 0, 191}, {212, 28, 120, 28}},
      // A pair shares the mean of its chroma; each keeps its own luma.
      {"black|white", {0, 0, 0}, {255, 255, 255}, {128, 16, 128, 235}},
      {"red|green", {255, 0, 0}, {0, 255, 0}, {72, 63, 133, 173}},
  };
  for (const auto& c : cases) {
    // The right pixel's alpha is 0, yet the expected values are the same as for the colour at full
    // alpha, so alpha plays no part. The call converts 2 pixels by 1 row, with 8 source bytes and
    // 4 destination bytes per row.
    const uint8_t in[8] = {255, c.left[0], c.left[1], c.left[2], 0, c.right[0], c.right[1], c.right[2]};
    uint8_t out[4] = {};
    aja::argbToVideoRange709(in, 2, 1, 8, out, 4);
    EXPECT_EQ((std::array<int, 4>{out[0], out[1], out[2], out[3]}), c.cbY0CrY1) << c.name;
  }
  // An odd last pixel pairs with itself and writes no byte past its own.
  const uint8_t one[4] = {255, 255, 0, 0};
  // The 0x5A in the last byte is a sentinel that the Y1 slot must still hold after the call.
  uint8_t out[4] = {0, 0, 0, 0x5A};
  aja::argbToVideoRange709(one, 1, 1, 4, out, 4);
  EXPECT_EQ((std::array<int, 4>{out[0], out[1], out[2], out[3]}), (std::array<int, 4>{102, 63, 240, 0x5A}));
}

// The second card is set up with 12 SDI outputs and three format ids, but the bridge reports 8
// outputs and 2 formats for it. The default card reports 2 outputs.
TEST_F(AJAOutput, OutputsFormatsAndChannels) {
  AJAOutputInfo info;
  sim::setAjaCards({sim::AjaCardConfig{}, [] {
                      sim::AjaCardConfig c;
                      c.sdiOutputs = 12;
                      c.outputFormats = {5, 10, 33};
                      return c;
                    }()});
  EXPECT_EQ(AJAGetOutputCount(0), 2);
  ASSERT_EQ(AJAGetOutputCount(1), 8);
  ASSERT_EQ(AJAGetOutputInfo(1, 7, &info), 0);
  EXPECT_STREQ(info.label, "SDI 8");
  // Every byte is filled with 0x5A so that any write made by the failing call would show.
  std::memset(&info, 0x5A, sizeof info);
  EXPECT_EQ(AJAGetOutputInfo(1, 8, &info), -1);
  EXPECT_EQ(uint8_t(info.label[0]), 0x5A);  // untouched after a failure
  // A null info pointer fails with -1 even though the indices are valid.
  EXPECT_EQ(AJAGetOutputInfo(0, 0, nullptr), -1);

  ASSERT_EQ(AJAGetOutputFormatCount(1), 2);
  AJAOutputFormatInfo f;
  ASSERT_EQ(AJAGetOutputFormatInfo(1, 1, &f), 0);
  EXPECT_EQ(f.formatID, 5);
  EXPECT_STREQ(f.label, "720p 60");
  ASSERT_EQ(AJAGetOutputFormatInfo(0, 5, &f), 0);
  EXPECT_EQ(f.formatID, 23);
  EXPECT_STREQ(f.label, "1080p 50");
  // An out-of-range device gives a count of 0 rather than an error code.
  EXPECT_EQ(AJAGetOutputFormatCount(-1), 0);
  EXPECT_EQ(AJAGetOutputFormatCount(2), 0);

  EXPECT_EQ(AJAGetOutputChannel(0, 1), 1);
  EXPECT_EQ(AJAGetOutputChannel(0, 2), -1);
  EXPECT_EQ(AJAGetInputChannel(0, 1), 1);  // SDI 2
  EXPECT_EQ(AJAGetInputChannel(0, 2), 0);  // HDMI 1
  EXPECT_EQ(AJAGetInputChannel(0, 3), -1);
  // None of the listing calls leaves the card open.
  EXPECT_EQ(sim::ajaCardState(0).openCount, 0);
}

// Codes: -1 for a bad index or an unplayable forced format, -2 for a source with no signal, -3
// when the card cannot stream, and -4 when a capture holds the channel. Each failure must leave
// the card's holders, task mode and open count as they were, with output 1 not playing.
TEST_F(AJAOutput, StartCodesLeaveNothingBehind) {
  struct Case {
    const char* name;
    std::function<void()> setUp;
    bool passthrough;
    int device, output, input, forced;
    int64_t code;
  };
  // Format 0 on input 1 stands for no signal on that input.
  const auto noSignal = [] { sim::updateAjaInput(0, 1, [](auto& in) { in.format = 0; }); };
  // Input 1 of card 0 uses channel 1, the same channel as output 1, so this capture makes starting
  // output 1 fail.
  const auto capture1 = [] { ASSERT_GT(AJAStartCapture(0, 1, noCapture, nullptr), 0); };
  const Case cases[] = {
      {"no such device", {}, false, 3, 0, -1, 0, -1},
      {"negative device", {}, true, -1, 0, 0, 0, -1},
      {"output past the list", {}, false, 0, 2, -1, 0, -1},
      {"input past the list", {}, false, 0, 1, 3, 0, -1},
      {"passthrough input past the list", {}, true, 0, 1, 3, 0, -1},
      {"forced format the card cannot play", [] { sim::updateAjaCard(0, [](auto& c) { c.outputFormats = {10}; }); },
       false, 0, 1, 0, 9, -1},
      {"source without signal", noSignal, false, 0, 0, 1, 0, -2},
      {"passthrough source without signal", noSignal, true, 0, 0, 1, 0, -2},
      {"card not ready", [] { sim::updateAjaCard(0, [](auto& c) { c.ready = false; }); }, false, 0, 1, -1, 0, -3},
      {"stream held elsewhere", [] { sim::updateAjaCard(0, [](auto& c) { c.busy = true; }); }, false, 0, 1, -1, 0,
       -3},
      {"playout refused", [] { sim::updateAjaCard(0, [](auto& c) { c.playoutFails = true; }); }, false, 0, 1, -1, 0,
       -3},
      {"channel used by a capture", capture1, false, 0, 1, -1, 0, -4},
      {"passthrough channel used by a capture", capture1, true, 0, 1, 0, 0, -4},
  };
  for (const auto& c : cases) {
    // The cards are reset for every case so that one case's setUp does not affect the next.
    sim::setAjaCards(sim::defaultAjaCards());
    if (c.setUp) c.setUp();
    const auto before = sim::ajaCardState(0);
    const int64_t code = c.passthrough ? AJAStartHardwarePassthrough(c.device, c.output, c.input)
                                       : AJAStartOutput(c.device, c.output, c.input, c.forced);
    EXPECT_EQ(code, c.code) << c.name;
    const auto after = sim::ajaCardState(0);
    EXPECT_EQ(after.streamHolders, before.streamHolders) << c.name;
    EXPECT_EQ(after.everyFrameTaskMode, before.everyFrameTaskMode) << c.name;
    EXPECT_EQ(after.openCount, before.openCount) << c.name;
    EXPECT_FALSE(after.outputs[1].playing) << c.name;
    // In the -4 cases the capture started by setUp has its own paced consumer, so the count is not
    // checked there.
    if (c.code != -4) { EXPECT_EQ(sim::pacedConsumerCount(), 0) << c.name; }
    AJAStopAllCaptures();
  }
  const std::string out = log();
  // The refusal is printed once, even though two cases fail with -4.
  EXPECT_EQ(countOf(out, "[AJA-OUT] AJAStartOutput refused: channel 1 already in use for input capture\n"), 1);
  // The line showing that init succeeded and start failed appears exactly once across all the
  // cases.
  EXPECT_EQ(countOf(out, "AutoCirculateInitForOutput=1 AutoCirculateStart=0 channel=1 format=1080p25"), 1);
}

// The output is started first with no source (-1). Asking again for the same output, with a source
// or as a passthrough, returns the same handle, so a running output keeps its first session.
// Stopping the output returns the card's task mode to 1.
TEST_F(AJAOutput, FormatChoiceRasterAndOneSessionPerOutput) {
  sim::updateAjaInput(0, 0, [](auto& in) { in.format = 17; });  // 720p50
  // No source: 1080p 25 whatever the inputs carry.
  const int64_t a = AJAStartOutput(0, 1, -1, 0);
  ASSERT_GT(a, 0);
  int32_t w = 0, h = 0;
  double fps = 0;
  ASSERT_EQ(AJAGetOutputRaster(a, &w, &h, &fps), 0);
  EXPECT_EQ(std::tuple(w, h, fps), std::tuple(1920, 1080, 25.0));
  // The handle is unchanged even though input 0 now carries a different format.
  EXPECT_EQ(AJAStartOutput(0, 1, 0, 0), a);
  EXPECT_EQ(AJAStartHardwarePassthrough(0, 1, 0), a);
  EXPECT_EQ(sim::ajaCardState(0).everyFrameTaskMode, 2);
  EXPECT_EQ(sim::ajaCardState(0).channelFormats[1], 10);
  AJAStopOutput(a);
  EXPECT_EQ(AJAGetOutputRaster(a, &w, &h, &fps), -1);
  EXPECT_EQ(sim::ajaCardState(0).everyFrameTaskMode, 1);  // given back
  EXPECT_EQ(sim::ajaCardState(0).streamHolders, 0);

  // Following the source; a forced format wins over it.
  const int64_t b = AJAStartOutput(0, 1, 0, 0);
  ASSERT_GT(b, 0);
  // A new session gets a new handle, so the old handle a cannot reach it.
  EXPECT_NE(b, a);
  // Any out-parameter may be null, and only the ones given are filled.
  ASSERT_EQ(AJAGetOutputRaster(b, &w, &h, nullptr), 0);
  EXPECT_EQ(std::tuple(w, h), std::tuple(1280, 720));
  AJAStopOutput(b);
  const int64_t c = AJAStartOutput(0, 1, 0, 24);
  ASSERT_EQ(AJAGetOutputRaster(c, nullptr, nullptr, &fps), 0);
  EXPECT_NEAR(fps, 59.94, 0.001);
  // Neither the stale handle a nor handle 0 may stop session c, which the next raster query
  // confirms is still running.
  AJAStopOutput(a);  // stale: ignored
  AJAStopOutput(0);
  EXPECT_EQ(AJAGetOutputRaster(c, nullptr, nullptr, nullptr), 0);
  EXPECT_NE(log().find("[AJA-OUT] AJAStartOutput deviceIndex=0 outputIndex=1 channel=1 sourceInputIndex=-1 "
                       "format=1080p25 outputRaster=1920x1080\n"),
            std::string::npos);
}

// The first frames on air are black. After a push, the newest frame stays on air. In the log, the
// transfer buffer of 4147200 bytes is 1920*1080*2 and its row of 3840 bytes is 1920*2.
TEST_F(AJAOutput, BlackFirstThenTheNewestFrameStaysOnAir) {
  const int64_t h = AJAStartOutput(0, 1, -1, 0);
  ASSERT_GT(h, 0);
  ASSERT_TRUE(sim::advanceFrames(2));
  auto st = sim::ajaCardState(0).outputs[1];
  ASSERT_TRUE(st.onAir);
  // 4:2:2 uses 2 bytes per pixel, so a 1080p frame is 1920*2*1080 bytes.
  ASSERT_EQ(st.onAir->size(), 1920u * 2 * 1080);
  EXPECT_EQ(std::vector<uint8_t>(st.onAir->begin(), st.onAir->begin() + 4), (std::vector<uint8_t>{128, 16, 128, 16}));
  EXPECT_TRUE(st.routedFrameBuffer);
  EXPECT_TRUE(st.frameBufferYUV);

  const auto red = solidARGB(1920, 1080, {255, 0, 0});
  AJAPushOutputFrame(h, red.data(), 1920, 1080, 1920 * 4);
  ASSERT_TRUE(sim::advanceFrames(2));
  st = sim::ajaCardState(0).outputs[1];
  const auto& air = *st.onAir;
  // Checking the last four bytes shows the whole red frame was converted, not just its first row.
  EXPECT_EQ(std::vector<uint8_t>(air.end() - 4, air.end()), (std::vector<uint8_t>{102, 63, 240, 63}));
  // No newer frame: the card keeps being fed the last one.
  const int64_t played = st.framesPlayed;
  ASSERT_TRUE(sim::advanceFrames(5));
  st = sim::ajaCardState(0).outputs[1];
  EXPECT_EQ(st.framesPlayed, played + 5);
  EXPECT_EQ(std::vector<uint8_t>(st.onAir->begin(), st.onAir->begin() + 4), (std::vector<uint8_t>{102, 63, 240, 63}));

  const std::string out = log();
  EXPECT_EQ(countOf(out, "[AJA-OUT] first source frame reached output\n"), 1);
  EXPECT_NE(out.find("[AJA-OUT] transferBuffer size=4147200 (width=1920 height=1080 bytesPerRow=3840)\n"),
            std::string::npos);
  EXPECT_NE(out.find("[AJA-OUT] transferred frame #2 state=5 running=1"), std::string::npos);
  AJAStopOutput(h);
  EXPECT_FALSE(sim::ajaCardState(0).outputs[1].playing);
}

// Output a gets a frame of the wrong size, rows shorter than the width, a zero stride, null pixels
// and an unknown handle. Output b gets only the wrong size. Nothing reaches the air, which stays
// black, and no "first source frame" line is printed.
TEST_F(AJAOutput, WrongFramesAreDroppedAndWarnedOnce) {
  const int64_t a = AJAStartOutput(0, 1, -1, 0);
  const int64_t b = AJAStartOutput(0, 0, -1, 0);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  const auto small = solidARGB(1280, 720, {255, 255, 255});
  AJAPushOutputFrame(a, small.data(), 1280, 720, 1280 * 4);
  AJAPushOutputFrame(b, small.data(), 1280, 720, 1280 * 4);
  // Rows shorter than the width would be read past their end.
  const auto white = solidARGB(1920, 1080, {255, 255, 255});
  AJAPushOutputFrame(a, white.data(), 1920, 1080, 1920);
  AJAPushOutputFrame(a, white.data(), 1920, 1080, 0);
  AJAPushOutputFrame(a, nullptr, 1920, 1080, 1920 * 4);
  // a+b+100 is larger than both live handles, so no session has this handle.
  AJAPushOutputFrame(a + b + 100, white.data(), 1920, 1080, 1920 * 4);
  ASSERT_TRUE(sim::advanceFrames(3));
  const auto& air = *sim::ajaCardState(0).outputs[1].onAir;
  EXPECT_EQ(std::vector<uint8_t>(air.begin(), air.begin() + 4), (std::vector<uint8_t>{128, 16, 128, 16}));
  const std::string out = log();
  // The wrong-size warning is printed once, even though both outputs were pushed a wrong-size
  // frame.
  EXPECT_EQ(countOf(out, "[AJA-OUT] pushed frame 1280x720 != output raster 1920x1080 — every frame is being dropped\n"),
            1);
  EXPECT_EQ(countOf(out, "first source frame"), 0);
}

// Each passthrough routes its input to its output with no frame buffer, holds no stream, starts no
// paced consumer and leaves the task mode at 1. The reference follows the latest passthrough's
// input until the last passthrough stops, when it returns to 0.
TEST_F(AJAOutput, PassthroughRoutesTheInputAndLocksTheReference) {
  const int64_t p1 = AJAStartHardwarePassthrough(0, 0, 2);  // HDMI 1 -> SDI 1
  const int64_t p2 = AJAStartHardwarePassthrough(0, 1, 1);  // SDI 2 -> SDI 2
  ASSERT_GT(p1, 0);
  ASSERT_GT(p2, 0);
  auto st = sim::ajaCardState(0);
  EXPECT_EQ(st.outputs[0].routedInputSource, sim::kSourceHDMI1);
  EXPECT_EQ(st.outputs[1].routedInputSource, sim::kSourceSDI1 + 1);
  EXPECT_FALSE(st.outputs[1].routedFrameBuffer);
  EXPECT_EQ(st.reference, 1 + sim::kSourceSDI1 + 1);  // the latest passthrough's input
  EXPECT_EQ(st.streamHolders, 0);
  EXPECT_EQ(st.everyFrameTaskMode, 1);
  EXPECT_EQ(sim::pacedConsumerCount(), 0);  // no thread
  EXPECT_EQ(aja::hardwarePassthroughCount(0), 2);
  int32_t w = 0;
  // A passthrough still reports the raster of its format.
  ASSERT_EQ(AJAGetOutputRaster(p2, &w, nullptr, nullptr), 0);
  EXPECT_EQ(w, 1920);
  const auto white = solidARGB(1920, 1080, {255, 255, 255});
  AJAPushOutputFrame(p2, white.data(), 1920, 1080, 1920 * 4);  // nothing to feed: ignored

  AJAStopOutput(p1);
  st = sim::ajaCardState(0);
  EXPECT_EQ(st.outputs[0].routedInputSource, -1);
  // Stopping the older passthrough leaves the reference on p2's input.
  EXPECT_EQ(st.reference, 1 + sim::kSourceSDI1 + 1);
  AJAStopOutput(p2);
  EXPECT_EQ(sim::ajaCardState(0).reference, 0);  // free run after the last one
  EXPECT_EQ(aja::hardwarePassthroughCount(0), 0);
  EXPECT_NE(log().find("[AJA-OUT] hardware passthrough: input 1 -> output channel 1, 1080p25, reference locked to "
                       "input\n"),
            std::string::npos);
}

}  // namespace
