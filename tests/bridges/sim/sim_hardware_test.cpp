/*
 * Checks the simulator's pure helpers against tabled values: timecode packing, per-frame 48 kHz
 * sample counts, the test picture and the tone. It also checks how hardware configuration is
 * loaded from the environment or JSON, and stepped frame pacing. Configuration is read once, on
 * first use, so those cases run their checks in a re-executed child process through
 * expectInFreshProcess. The parent's hardware and environment are left untouched, and the child
 * reports through its exit code and stderr. The JSON parsers are called directly, with no child
 * process.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <atomic>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "bridges/sim/sim_formats.h"
#include "bridges/sim/sim_hardware.h"
#include "bridges/sim/sim_signal.h"

using namespace ox::sim;

// The table fixes the packing. For 23:59:59:29 the low word holds one digit per byte: frame units,
// frame tens, second units and second tens (0x05090209). The high word holds minutes and hours the
// same way (0x02030509). The BCD form reads hhmmssff as nibble pairs (0x23595929).
TEST(SimTimecode, WordsAndBCDFollowTheTimecodeLayout) {
  struct Case {
    int64_t count;
    int base;
    const char* text;
    uint32_t low, high, bcd;
  } cases[] = {
      {0, 25, "00:00:00:00", 0x00000000, 0x00000000, 0x00000000},
      {int64_t(3600) * 25 + 1, 25, "01:00:00:01", 0x00000001, 0x00010000, 0x01000001},
      {((23 * 60 + 59) * 60 + 59) * int64_t(30) + 29, 30, "23:59:59:29", 0x05090209, 0x02030509, 0x23595929},
      {int64_t(24) * 3600 * 25, 25, "00:00:00:00", 0, 0, 0},  // wraps at midnight
      {(12 * 60 + 34) * int64_t(24) + 17, 24, "00:12:34:17", 0x03040107, 0x00000102, 0x00123417},
  };
  for (const auto& c : cases) {
    const auto tc = timecodeFromCount(c.count, c.base);
    EXPECT_EQ(timecodeText(tc), c.text);
    EXPECT_EQ(timecodeLowWord(tc), c.low) << c.text;
    EXPECT_EQ(timecodeHighWord(tc), c.high) << c.text;
    EXPECT_EQ(timecodeBCD(tc), c.bcd) << c.text;
  }
  // Both 60 fps and 30000/1001 count frames in a base of 30.
  EXPECT_EQ(timecodeFrameBase(60.0), 30);
  EXPECT_EQ(timecodeFrameBase(30000.0 / 1001), 30);
  EXPECT_EQ(timecodeFrameBase(25.0), 25);
}

// Each frame carries its share of 48 kHz audio: whole runs of frames add up
// to their time exactly, so the sound never drifts from the picture.
TEST(SimAudio, SamplesPerFrameFollowTheRateWithoutDrift) {
  // Fractional rates alternate whole counts. At 30000/1001 a frame owns 48000*1001/30000 = 1601.6
  // samples, so five frames give 1602+1601+1602+1601+1602 = 8008. At 60000/1001 (800.8 each),
  // 801,801,800,801,801 also sums to 4004.
  const struct {
    int64_t num, den;
    std::vector<int> firstFive;
  } cases[] = {
      {25, 1, {1920, 1920, 1920, 1920, 1920}},      {50, 1, {960, 960, 960, 960, 960}},
      {30000, 1001, {1602, 1601, 1602, 1601, 1602}}, {60000, 1001, {801, 801, 800, 801, 801}},
      {24000, 1001, {2002, 2002, 2002, 2002, 2002}}, {24, 1, {2000, 2000, 2000, 2000, 2000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.num) + "/" + std::to_string(c.den));
    std::vector<int> first;
    int64_t total = 0;
    for (int64_t n = 0; n < 100000; ++n) {
      const int samples = audioSamplesInFrame(n, c.num, c.den);
      if (n < 5) first.push_back(samples);
      total += samples;
    }
    EXPECT_EQ(first, c.firstFive);
    // The running total must land within half a sample of exact time. For example, 100000 frames
    // at 30000/1001 make 160,160,000 samples.
    EXPECT_NEAR(double(total), 100000.0 * 48000 * c.den / c.num, 0.5);
  }
  // A zero numerator yields zero samples.
  EXPECT_EQ(audioSamplesInFrame(0, 0, 1), 0);
}

namespace {

// The hardware reads its configuration from the environment once, when it
// is first reached. Each case runs in a process of its own (re-executed,
// not forked, so nothing is loaded yet) with the variables it names; the
// check returns what was wrong, empty when nothing was, and this process
// keeps its own hardware and environment.
template <class Check>
void expectInFreshProcess(const char* aja, const char* deckLink, Check check) {
  // The empty message pattern accepts any stderr, so only the exit code decides. The child's
  // printed reason appears in the failure output.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        for (auto [name, value] : {std::pair{"OXBRILL_SIM_AJA", aja}, std::pair{"OXBRILL_SIM_DECKLINK", deckLink}}) {
          // A null value unsets the variable, so the child sees that kind's default hardware.
          if (value)
            setenv(name, value, 1);
          else
            unsetenv(name);
        }
        const std::string wrong = check();
        if (!wrong.empty()) std::fprintf(stderr, "%s\n", wrong.c_str());
        std::fflush(stderr);
        std::_Exit(wrong.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Returns empty when both counts match, otherwise both actual counts as the reason.
std::string countsWrong(int cards, int decks) {
  if (ajaCardCount() == cards && deckLinkDeviceCount() == decks) return {};
  return "cards " + std::to_string(ajaCardCount()) + ", DeckLink devices " + std::to_string(deckLinkDeviceCount());
}

}  // namespace

// With neither variable set, the check requires one card with two SDI inputs, one HDMI input and
// two SDI outputs, plus two DeckLink devices with these names.
TEST(SimConfig, DefaultHardwareIsOneCardAndTwoDeckLinks) {
  expectInFreshProcess(nullptr, nullptr, [] {
    if (auto wrong = countsWrong(1, 2); !wrong.empty()) return wrong;
    const auto card = ajaCard(0);
    if (card->name != "Simulated SDI Card" || card->sdiInputs != 2 || card->hdmiInputs != 1 || card->sdiOutputs != 2)
      return "card " + card->name;
    if (deckLinkDevice(0)->displayName != "Simulated DeckLink 1" ||
        deckLinkDevice(1)->displayName != "Simulated DeckLink 2")
      return "devices " + deckLinkDevice(0)->displayName + ", " + deckLinkDevice(1)->displayName;
    return std::string();
  });
}

// The value "none" for both variables gives no hardware of either kind.
TEST(SimConfig, NoneMeansNoHardware) {
  expectInFreshProcess("none", "none", [] { return countsWrong(0, 0); });
}

// Only the AJA variable names a file, so DeckLink keeps its default count of two.
TEST(SimConfig, FileNamedByTheEnvironmentIsLoaded) {
  const std::string path = testing::TempDir() + "/sim_aja.json";
  std::ofstream(path) << R"({"cards":[{"name":"Stage Card","sdiInputs":4,"hdmiInputs":0,
     "inputs":[{"format":"720p50","timecode":"record"},{"format":"none"}]}]})";
  expectInFreshProcess(path.c_str(), nullptr, [] {
    if (auto wrong = countsWrong(1, 2); !wrong.empty()) return wrong;
    const auto card = ajaCard(0);
    if (card->name != "Stage Card" || card->sdiInputs != 4) return "card " + card->name;
    if (card->inputs.size() != 2u) return "inputs " + std::to_string(card->inputs.size());
    // "720p50" must parse to format 17, "record" to RecordRun and "none" to 0.
    if (card->inputs[0].format != 17 || card->inputs[0].timecode != TimecodeMode::RecordRun ||
        card->inputs[1].format != 0)
      return std::string("input formats or timecode");
    return std::string();
  });
}

// Each broken document must fail, and its error text must contain the part that broke it.
TEST(SimConfig, BrokenConfigurationsAreRefusedWithAReason) {
  struct Case {
    const char* json;
    const char* reasonPart;
  } cases[] = {
      {"{", "parse"},
      {R"({"cards":[{"inputs":[{"format":"999p"}]}]})", "999p"},
      {R"({"cards":[{"inputs":[{"timecode":"sometimes"}]}]})", "sometimes"},
      {R"({"nothing":1})", "cards"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(parseAjaConfig(c.json, &error)) << c.json;
    EXPECT_NE(error.find(c.reasonPart), std::string::npos) << error;
  }
  std::string error;
  // An unknown mode, a ppm of 20000 and a negative break length must each be refused.
  EXPECT_FALSE(parseDeckLinkConfig(R"({"devices":[{"mode":"Hx99"}]})", &error));
  EXPECT_FALSE(parseDeckLinkConfig(R"({"devices":[{"ppm":20000}]})", &error));
  EXPECT_FALSE(parseDeckLinkConfig(R"({"devices":[{"restartBreakFrames":-1}]})", &error));
  // The second device sets only capture, so it must take its default name by position.
  const auto ok = parseDeckLinkConfig(R"({"devices":[{"mode":"720p50","ppm":-150.5,"restartEveryFrames":300,
      "restartBreakFrames":5,"flashEveryFrames":25},{"capture":false}]})",
                                      &error);
  ASSERT_TRUE(ok) << error;
  // "720p50" selects the four-character code "hp50".
  EXPECT_EQ((*ok)[0].mode, fourCC("hp50"));
  EXPECT_EQ((*ok)[0].ppm, -150.5);
  EXPECT_EQ((*ok)[0].restartEveryFrames, 300);
  EXPECT_EQ((*ok)[0].restartBreakFrames, 5);
  EXPECT_EQ((*ok)[0].flashEveryFrames, 25);
  EXPECT_EQ((*ok)[1].displayName, "Simulated DeckLink 2");
  EXPECT_FALSE((*ok)[1].supportsCapture);
  const auto card = parseAjaConfig(R"({"cards":[{"inputs":[{"ppm":80}]}]})", &error);
  ASSERT_TRUE(card) << error;
  EXPECT_EQ((*card)[0].inputs[0].ppm, 80);
}

// An unreadable DeckLink file leaves zero devices of that kind, while the cards stay at their
// default of one.
TEST(SimConfig, UnreadableFileMeansNoHardwareOfThatKind) {
  expectInFreshProcess(nullptr, "/nonexistent/sim.json", [] { return countsWrong(1, 0); });
}

// In stepped mode each advanced frame releases one waitTick, and the simulated clock moves by the
// period: 5 frames of 0.04 s make 0.2 s.
TEST(SimPacing, SteppedFramesAreHandedOutOneAtATime) {
  setStepped(true);
  std::atomic<bool> stop{false};
  std::atomic<int> ticks{0};
  std::thread t([&] {
    PacedConsumer c;
    while (c.waitTick(0.04, stop)) ++ticks;
  });
  while (pacedConsumerCount() < 1) std::this_thread::yield();
  const double t0 = ox::sim::clock().now();
  ASSERT_TRUE(advanceFrames(5));
  EXPECT_EQ(ticks.load(), 5);
  EXPECT_NEAR(ox::sim::clock().now() - t0, 0.2, 1e-9);
  stop = true;
  t.join();
  // The consumer left with its thread, so the count must fall back to 0.
  EXPECT_EQ(pacedConsumerCount(), 0);
}

// ARGB stores alpha first, hence 255 then 191 for red. The 4:2:2 buffer starts Cb, Y, Cr, so Y =
// 180 sits at index 1.
TEST(SimPicture, TestPictureShowsBarsInBothLayouts) {
  const int w = 1280, h = 720;
  std::vector<uint8_t> argb(size_t(w) * h * 4), yuv(size_t(w) * h * 2);
  drawTestPicture(argb.data(), w, h, w * 4, false, 7, "01:00:00:00");
  drawTestPicture(yuv.data(), w, h, w * 2, true, 7, "01:00:00:00");
  // First bar is 75% grey.
  EXPECT_EQ(argb[0], 255);
  EXPECT_EQ(argb[1], 191);
  EXPECT_EQ(argb[3], 191);
  // Same grey in video range: Y = 16 + 219 * 0.749, no colour.
  EXPECT_EQ(yuv[0], 128);
  EXPECT_EQ(yuv[1], 180);
  EXPECT_EQ(yuv[2], 128);
  // The moving box: frame 7 and frame 8 differ.
  std::vector<uint8_t> next(argb.size());
  drawTestPicture(next.data(), w, h, w * 4, false, 8, "01:00:00:00");
  EXPECT_NE(next, argb);
}

// A stream repaints only what moved, yet every frame must equal the picture
// drawn from scratch: across the box's turn at the edge, labels and frame
// numbers of other lengths, and changes of raster and layout.
TEST(SimPicture, StreamFramesEqualWholePictures) {
  struct Step {
    int w, h;
    bool yuv;
    int64_t frame;
    const char* label;
  };
  std::vector<Step> steps;
  // Every third frame swaps to a dashed label, so the repainted label region changes often.
  for (int64_t f = 0; f < 30; ++f) steps.push_back({64, 48, true, f, f % 3 ? "01:00:00:00" : "--:--:--:--"});
  // A seven-digit frame number and a shorter label change the lengths of what is drawn.
  steps.push_back({64, 48, true, 1234567, "REC"});
  // An odd width of 63 is checked in the 4:2:2 layout.
  steps.push_back({63, 48, true, 5, "01:00:00:00"});
  steps.push_back({63, 48, true, 9, "01:00:00:01"});
  // A switch to ARGB at the same raster follows.
  steps.push_back({64, 48, false, 9, "01:00:00:01"});
  steps.push_back({64, 48, false, 12, "01:00:00:02"});
  // Finally the raster jumps to 1280x720.
  steps.push_back({1280, 720, true, 40, "01:00:01:15"});
  steps.push_back({1280, 720, true, 41, "01:00:01:16"});
  TestPictureStream stream;
  for (const auto& s : steps) {
    const int rowBytes = s.w * (s.yuv ? 2 : 4);
    std::vector<uint8_t> whole(size_t(rowBytes) * s.h);
    drawTestPicture(whole.data(), s.w, s.h, rowBytes, s.yuv, s.frame, s.label);
    // The stream's returned buffer is compared byte for byte with a picture drawn from scratch.
    const uint8_t* frame = stream.draw(s.w, s.h, rowBytes, s.yuv, s.frame, s.label);
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(std::vector<uint8_t>(frame, frame + whole.size()), whole)
        << s.w << "x" << s.h << (s.yuv ? " 4:2:2" : " ARGB") << " frame " << s.frame << " " << s.label;
  }
}

// The tone runs on without a seam from one frame's samples to the next.
TEST(SimAudio, ToneIsContinuousAcrossCalls) {
  // The 1920 samples are split at 1001, so the seam falls at an uneven point. The start index
  // 96000 + 7 is 2000 whole cycles of 1 kHz at 48 kHz past 7, so the expected phase is (7 + i).
  const int channels = 2, first = 1001, rest = 1920 - first;
  std::vector<int32_t> samples(size_t(1920) * channels);
  fillTone(samples.data(), first, channels, 96000 + 7);
  fillTone(samples.data() + size_t(first) * channels, rest, channels, 96000 + 7 + first);
  for (int i = 0; i < 1920; ++i) {
    // The expected amplitude is a tenth of full scale.
    const double want = 0.1 * 2147483647.0 * std::sin(2 * M_PI * 1000.0 * (7 + i) / 48000.0);
    ASSERT_NEAR(samples[size_t(i) * channels], want, 2.0) << "sample " << i;
    // The second channel must carry the same sample as the first.
    ASSERT_EQ(samples[size_t(i) * channels + 1], samples[size_t(i) * channels]);
  }
}
