// The file recorders on the simulated card and DeckLink device, stepped one
// frame at a time, writing real takes.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "../capture/system/movie_probe.h"
#include "base/print.h"
#include "bridges/sim/sim_formats.h"
#include "bridges/sim/sim_hardware.h"
#include "capture/system/stream_clock.h"
#include "recorder_test_support.h"
#include "recording/aja_file_recorder.h"
#include "recording/blackmagic_file_recorder.h"

namespace ox {
namespace {

struct SteppedHardware {
  SteppedHardware() {
    sim::setAjaCards(sim::defaultAjaCards());
    sim::setDeckLinkDevices(sim::defaultDeckLinkDevices());
    sim::setStepped(true);
  }
  ~SteppedHardware() {
    AJAStopAllCaptures();
    BlackmagicStopAllCaptures();
    sim::setStepped(false);
  }
};

bool waitForCaptureThreads(int n) {
  return test::spinUntil([&] { return sim::pacedConsumerCount() >= n; }, 20);
}

// `timeRunsOn`: the card's clock moves on while the stop waits, as it does
// when frames due before the stop never come.
template <typename Recorder>
std::optional<std::string> stoppedPath(Recorder& r, bool timeRunsOn = false) {
  bool called = false;
  std::optional<std::string> path;
  r.stop([&](std::optional<std::string> p) {
    called = true;
    path = p;
  });
  EXPECT_TRUE(test::spinUntil(
      [&] {
        if (!called && timeRunsOn) sim::advanceFrames(1);
        return called;
      },
      60));
  return path;
}

TEST(SimulatedCardRecording, AjaTakesForEachCodecAndScale) {
  test::app();
  SteppedHardware hw;
  AJASetAudioCaptureEnabled(true);
  const struct {
    const char* file;
    RecordingChoice choice;
    bool audio;
    const char* wantCodec;
    int wantProfile;
    int wantW, wantH;
    const char* wantAudio;
  } cases[] = {
      {"hq_full.mov", {MovieVideoCodecType::proRes422HQ, "proRes422HQ", 1}, true, "prores", 3, 1920, 1080,
       "pcm_s16le"},
      {"h264_half.mp4", {MovieVideoCodecType::h264, "h264", 2}, true, "h264", -99, 960, 540, "aac"},
      {"dnxhd_quarter.mxf", {MovieVideoCodecType::proRes422, "dnxhd", 4}, false, "prores", 2, 480, 270, nullptr},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    AJAFileRecorder rec(AJACaptureApi::device(), test::patientFfmpegWriters(), sim::clock());
    const auto path = dir.file(c.file);
    ASSERT_TRUE(rec.start(0, 0, path, c.choice, c.audio, true));
    ASSERT_TRUE(waitForCaptureThreads(1));
    ASSERT_TRUE(sim::advanceFrames(25));
    ASSERT_EQ(stoppedPath(rec), path);
    const auto m = test::probeMovie(path);
    ASSERT_TRUE(m.opened);
    EXPECT_EQ(m.video.codec, c.wantCodec);
    if (c.wantProfile != -99) {
      EXPECT_EQ(m.video.profile, c.wantProfile);
    }
    EXPECT_EQ(m.video.width, c.wantW);
    EXPECT_EQ(m.video.height, c.wantH);
    EXPECT_EQ(m.video.pts.size(), 25u);
    EXPECT_TRUE(test::strictlyIncreasing(m.video.pts));
    EXPECT_NEAR(m.video.durationSeconds(), 24 * 0.04, 1e-3);
    EXPECT_EQ(m.audio.present, c.audio);
    if (c.audio) {
      EXPECT_EQ(m.audio.codec, c.wantAudio);
      EXPECT_EQ(m.audio.sampleRate, 48000);
      EXPECT_EQ(m.audio.channels, 2);
    }
    EXPECT_EQ(rec.drops().counts().dropped, 0);
    EXPECT_EQ(rec.drops().counts().missed, 0);
  }
}

// A 3 s take of each input through the real recorders and writer holds the
// input's own rate and 3 s of its frames, its sound as long as its picture,
// and tells no frame lost. The clock moves in steps that are no frame period:
// each input brings its frames at its own times.
TEST(SimulatedCardRecording, ATakeHoldsItsInputsRateAndThreeSecondsOfFrames) {
  test::app();
  const struct {
    const char* name;
    bool deckLink;
    int format;        // the card input's
    const char* mode;  // the DeckLink device's
    int rateNum, rateDen;
  } cases[] = {
      {"AJA 720p50", false, 17, nullptr, 50, 1},
      {"AJA 1080p50", false, 23, nullptr, 50, 1},
      {"AJA 1080p29.97", false, 8, nullptr, 30000, 1001},
      {"AJA 1080p23.98", false, 11, nullptr, 24000, 1001},
      {"DeckLink 720p50", true, 0, "720p50", 50, 1},
  };
  test::TempDir dir;
  AJASetAudioCaptureEnabled(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SteppedHardware hw;
    if (c.deckLink) {
      sim::updateDeckLink(0, [&](sim::DeckLinkConfig& d) { d.mode = sim::displayModeNamed(c.mode)->code; });
    } else {
      sim::updateAjaInput(0, 0, [&](sim::AjaInputConfig& in) { in.format = c.format; });
    }
    const RecordingChoice quarter{MovieVideoCodecType::proRes422, "proRes422", 4};
    const auto path = dir.file(std::string(c.name).replace(std::string(c.name).find(' '), 1, "_") + ".mov");
    AJAFileRecorder aja(AJACaptureApi::device(), test::patientFfmpegWriters(), sim::clock());
    BlackmagicFileRecorder bmd(BlackmagicCaptureApi::device(), test::patientFfmpegWriters(), sim::clock());
    ASSERT_TRUE(c.deckLink ? bmd.start(0, path, quarter, true, true) : aja.start(0, 0, path, quarter, true, true));
    ASSERT_TRUE(waitForCaptureThreads(1));
    ASSERT_TRUE(sim::advanceFrames(600, 0.005));
    ASSERT_EQ(c.deckLink ? stoppedPath(bmd) : stoppedPath(aja), path);
    const auto counts = c.deckLink ? bmd.drops().counts() : aja.drops().counts();
    EXPECT_EQ(counts.missed, 0) << "frames told lost";
    EXPECT_EQ(counts.dropped, 0);

    const double fps = double(c.rateNum) / c.rateDen;
    const auto m = test::probeMovie(path);
    ASSERT_TRUE(m.opened);
    const auto& pts = m.video.pts;
    EXPECT_LT(std::abs(double(pts.size()) - 3 * fps), 1.0) << pts.size() << " frames";
    EXPECT_NEAR(m.video.averageFrameRate, fps, fps * 1e-4);
    EXPECT_NEAR(m.video.baseFrameRate, fps, fps * 1e-4);
    for (size_t i = 1; i < pts.size(); ++i)
      EXPECT_NEAR(pts[i] - pts[i - 1], 1 / fps, 1.0 / 90000) << "frame " << i;
    EXPECT_NEAR(m.video.durationSeconds() + 1 / fps, 3.0, 1 / fps);
    ASSERT_TRUE(m.audio.present);
    EXPECT_NEAR(double(m.audioSamples), double(pts.size()) * 48000 / fps, 1.0) << "sound as long as the picture";
  }
  AJASetAudioCaptureEnabled(false);
}

TEST(SimulatedCardRecording, AjaStallsCountAsMissedFramesAndBurstsDoNot) {
  test::app();
  SteppedHardware hw;
  test::FakeWriters writers;
  AJAFileRecorder rec(AJACaptureApi::device(), writers.factory(), sim::clock());
  ASSERT_TRUE(rec.start(0, 0, "/tmp/never-written.mov", {}, false, true));
  ASSERT_TRUE(waitForCaptureThreads(1));
  ASSERT_TRUE(sim::advanceFrames(10));
  sim::updateAjaInput(0, 0, [](sim::AjaInputConfig& in) { in.stalled = true; });
  ASSERT_TRUE(sim::advanceFrames(3));
  sim::updateAjaInput(0, 0, [](sim::AjaInputConfig& in) { in.stalled = false; });
  ASSERT_TRUE(sim::advanceFrames(10));
  sim::burstAjaInput(0, 0, 3);
  ASSERT_TRUE(sim::advanceFrames(10));
  stoppedPath(rec);
  const auto counts = rec.drops().counts();
  ox::printf("[TEST] AJA stall of 3 + burst of 3: missed=%d dropped=%d period=%.4f", counts.missed, counts.dropped,
             rec.drops().framePeriod().value_or(0));
  EXPECT_EQ(counts.missed, 3);
  EXPECT_EQ(counts.dropped, 0);
}

TEST(SimulatedCardRecording, AjaStallAmongTheFirstFramesCountsAsMissed) {
  // The input's format gives the period, so a stall right at the start is
  // not taken for it.
  test::app();
  SteppedHardware hw;
  test::FakeWriters writers;
  AJAFileRecorder rec(AJACaptureApi::device(), writers.factory(), sim::clock());
  ASSERT_TRUE(rec.start(0, 0, "/tmp/never-written.mov", {}, false, true));
  ASSERT_TRUE(waitForCaptureThreads(1));
  ASSERT_TRUE(sim::advanceFrames(1));
  sim::updateAjaInput(0, 0, [](sim::AjaInputConfig& in) { in.stalled = true; });
  ASSERT_TRUE(sim::advanceFrames(3));
  sim::updateAjaInput(0, 0, [](sim::AjaInputConfig& in) { in.stalled = false; });
  ASSERT_TRUE(sim::advanceFrames(10));
  stoppedPath(rec);
  EXPECT_EQ(rec.drops().counts().missed, 3);
  ASSERT_TRUE(rec.drops().framePeriod());
  EXPECT_NEAR(*rec.drops().framePeriod(), 0.04, 1e-9) << "the card's period, by its stamps";
}

// The input stops mid-take (a camera unplugged, the card still locked): the
// take tells every frame time from its last frame to the stop as missed.
TEST(SimulatedCardRecording, ATakeWhoseInputStopsTellsTheFramesLost) {
  test::app();
  for (const bool deckLink : {false, true}) {
    SCOPED_TRACE(deckLink ? "DeckLink" : "AJA");
    SteppedHardware hw;
    test::FakeWriters writers;
    AJAFileRecorder aja(AJACaptureApi::device(), writers.factory(), sim::clock());
    BlackmagicFileRecorder bmd(BlackmagicCaptureApi::device(), writers.factory(), sim::clock());
    ASSERT_TRUE(deckLink ? bmd.start(0, "/tmp/never-written.mov", {}, false, true)
                         : aja.start(0, 0, "/tmp/never-written.mov", {}, false, true));
    ASSERT_TRUE(waitForCaptureThreads(1));
    ASSERT_TRUE(sim::advanceFrames(10));
    if (deckLink) {
      sim::updateDeckLink(0, [](sim::DeckLinkConfig& d) { d.stalled = true; });
    } else {
      sim::updateAjaInput(0, 0, [](sim::AjaInputConfig& in) { in.stalled = true; });
    }
    ASSERT_TRUE(sim::advanceFrames(15));
    if (deckLink) {
      stoppedPath(bmd, true);
    } else {
      stoppedPath(aja, true);
    }
    // Fifteen frame times passed without a frame; the last of them is the
    // stop's own instant on the stepped clock, and no part of the take.
    const auto counts = deckLink ? bmd.drops().counts() : aja.drops().counts();
    EXPECT_EQ(counts.missed, 14);
    ASSERT_EQ(writers.made.size(), 1u);
    EXPECT_EQ(writers.made[0]->video_appends.size(), 10u);
  }
}

// Before R, while the input's format is known, a recorder makes ready what
// its next take needs from the first frame: the frame copies of the input's
// size, and the encoders of the recording format.
TEST(SimulatedCardRecording, ARecorderMakesItsNextTakeReadyBeforeR) {
  test::app();
  SteppedHardware hw;
  test::FakeWriters writers;
  AJAFileRecorder rec(AJACaptureApi::device(), writers.factory(), sim::clock());
  const RecordingChoice hq{MovieVideoCodecType::proRes422HQ, "proRes422HQ", 1};
  rec.prepare(0, 0, hq);
  EXPECT_FALSE(rec.framesReadyFor(hq, 1920, 1080)) << "a test's writers: nothing unless asked";
  rec.setPreparesAhead(true);
  rec.prepare(0, 0, hq);
  EXPECT_TRUE(test::spinUntil([&] { return rec.framesReadyFor(hq, 1920, 1080); }, 60));
  const MovieVideoSettings settings = recordingVideoSettings(hq, 1920, 1080);
  EXPECT_TRUE(test::spinUntil([&] { return preparedVideoEncoders(settings) >= 2; }, 120));
}

// Minor page faults of the calling thread so far.
long threadPageFaults() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_minflt;
}

// A take's first frame is the one the device delivers at R: the start
// subscribes before any slow work (its frame copies, 8 MB each at 1080p, are
// faulted in on the pool's own thread, not on the main thread before the
// subscription), so no frame the live view got after R is missing from the
// take. Timed on the device's stepped clock, whatever else the machine does.
TEST(SimulatedCardRecording, ATakesFirstFrameIsTheOneTheDeviceDeliversAtTheStart) {
  test::app();
  SteppedHardware hw;
  static std::atomic<int> liveFrames{0};
  liveFrames = 0;
  // The live view, noting each frame on the device's clock as the live engine does.
  const int64_t live = BlackmagicStartCapture(
      0,
      [](const uint8_t*, const BlackmagicFrameInfo* info, void*) {
        ++liveFrames;
        if (info->timeScale > 0)
          deckLinkStreamClock(0)->note(double(info->streamTime) / double(info->timeScale), sim::clock().now());
      },
      nullptr);
  ASSERT_GT(live, 0);
  ASSERT_TRUE(waitForCaptureThreads(1));
  ASSERT_TRUE(sim::advanceFrames(5));
  test::FakeWriters writers;
  BlackmagicFileRecorder rec(BlackmagicCaptureApi::device(), writers.factory(), sim::clock());
  const long faultsBefore = threadPageFaults();
  ASSERT_TRUE(rec.start(0, "/tmp/never-written.mov", {MovieVideoCodecType::proRes422HQ, "proRes422HQ", 1}, false,
                        true));
  const long startFaults = threadPageFaults() - faultsBefore;
  ASSERT_TRUE(sim::advanceFrames(3));
  stoppedPath(rec);
  BlackmagicStopCapture(live);
  EXPECT_LT(startFaults, 1920 * 1080 * 4 / 4096 / 2) << "the start faulted in frame memory";
  EXPECT_EQ(liveFrames, 8);
  ASSERT_EQ(writers.made.size(), 1u);
  EXPECT_EQ(writers.made[0]->video_appends.size(), 3u) << "every frame the device delivered after R";
  ASSERT_TRUE(rec.drops().firstFrameDelay());
  EXPECT_LE(*rec.drops().firstFrameDelay(), 0.04 + 1e-9) << "R to the first frame: at most one frame period";
  EXPECT_EQ(rec.drops().counts().missed, 0);
}

// A drive slow to open the take's file costs no frame: a frame the input
// delivers while the file opens is the take's first, and none is told lost.
TEST(SimulatedCardRecording, AFrameThatComesWhileTheFileOpensIsWritten) {
  test::app();
  for (const bool deckLink : {false, true}) {
    SCOPED_TRACE(deckLink ? "DeckLink" : "AJA");
    SteppedHardware hw;
    static std::atomic<int> liveFrames{0};
    liveFrames = 0;
    auto count = [](const uint8_t*, const auto*, void*) { ++liveFrames; };
    // The live view, noting each frame on the device's clock as the live engine does.
    auto countAndNote = [](const uint8_t*, const BlackmagicFrameInfo* info, void*) {
      ++liveFrames;
      if (info->timeScale > 0)
        deckLinkStreamClock(0)->note(double(info->streamTime) / double(info->timeScale), sim::clock().now());
    };
    const int64_t live =
        deckLink ? BlackmagicStartCapture(0, countAndNote, nullptr) : AJAStartCapture(0, 0, count, nullptr);
    ASSERT_GT(live, 0);
    ASSERT_TRUE(waitForCaptureThreads(1));
    ASSERT_TRUE(sim::advanceFrames(5));
    test::FakeWriters writers;
    writers.script = [](FakeMovieWriter::State&) { EXPECT_TRUE(sim::advanceFrames(1)); };  // the open takes a frame
    AJAFileRecorder aja(AJACaptureApi::device(), writers.factory(), sim::clock());
    BlackmagicFileRecorder bmd(BlackmagicCaptureApi::device(), writers.factory(), sim::clock());
    ASSERT_TRUE(deckLink ? bmd.start(0, "/tmp/never-written.mov", {}, false, true)
                         : aja.start(0, 0, "/tmp/never-written.mov", {}, false, true));
    ASSERT_TRUE(sim::advanceFrames(3));
    if (deckLink) {
      stoppedPath(bmd);
    } else {
      stoppedPath(aja);
    }
    deckLink ? BlackmagicStopCapture(live) : AJAStopCapture(live);
    EXPECT_EQ(liveFrames, 9);
    ASSERT_EQ(writers.made.size(), 1u);
    EXPECT_EQ(writers.made[0]->video_appends.size(), 4u) << "the frame that came while the file opened, and three";
    EXPECT_EQ((deckLink ? bmd.drops() : aja.drops()).counts().missed, 0);
  }
}

// The close of a DeckLink held where the bridge tells the device's stream
// ended, until a take opened meanwhile has run (or, where the open waits for
// the close, half a second).
struct HeldClose {
  static inline std::mutex mutex;
  static inline std::condition_variable cv;
  static inline bool closing = false;
  static inline bool takeRan = false;
  static void ended(int32_t device) {
    {
      std::unique_lock g(mutex);
      closing = true;
      cv.notify_all();
      cv.wait_for(g, std::chrono::milliseconds(500), [] { return takeRan; });
    }
    deckLinkStreamClock(device)->end();
  }
  static void set(bool& flag) {
    std::lock_guard g(mutex);
    flag = true;
    cv.notify_all();
  }
};

// The live view closes the DeckLink (its last subscriber goes) and a take
// opens it again before the close is done, the device taking five frame
// times to start: the take starts as on a device never seen, its start-up
// no break of the closing stream, no frame time told missed.
TEST(SimulatedCardRecording, ADeckLinkOpenedDuringItsCloseCountsNoStartUpAsMissed) {
  test::app();
  SteppedHardware hw;
  const int64_t live = BlackmagicStartCapture(
      0,
      [](const uint8_t*, const BlackmagicFrameInfo* info, void*) {
        if (info->timeScale > 0)
          deckLinkStreamClock(0)->note(double(info->streamTime) / double(info->timeScale), sim::clock().now());
      },
      nullptr);
  ASSERT_GT(live, 0);
  ASSERT_TRUE(waitForCaptureThreads(1));
  ASSERT_TRUE(sim::advanceFrames(50));
  ASSERT_TRUE(deckLinkStreamClock(0)->known());
  HeldClose::closing = HeldClose::takeRan = false;
  BlackmagicSetSessionEndedCallback(&HeldClose::ended);
  std::thread closer([live] { BlackmagicStopCapture(live); });
  {
    std::unique_lock g(HeldClose::mutex);
    ASSERT_TRUE(HeldClose::cv.wait_for(g, std::chrono::seconds(30), [] { return HeldClose::closing; }));
  }
  sim::updateDeckLink(0, [](sim::DeckLinkConfig& d) { d.stalled = true; });
  test::FakeWriters writers;
  BlackmagicFileRecorder rec(BlackmagicCaptureApi::device(), writers.factory(), sim::clock());
  ASSERT_TRUE(rec.start(0, "/tmp/never-written.mov", {MovieVideoCodecType::proRes422HQ, "proRes422HQ", 1}, false,
                        true));
  ASSERT_TRUE(waitForCaptureThreads(1));
  ASSERT_TRUE(sim::advanceFrames(5));
  sim::updateDeckLink(0, [](sim::DeckLinkConfig& d) { d.stalled = false; });
  ASSERT_TRUE(sim::advanceFrames(10));
  HeldClose::set(HeldClose::takeRan);
  closer.join();
  BlackmagicSetSessionEndedCallback([](int32_t device) { deckLinkStreamClock(device)->end(); });
  ASSERT_TRUE(sim::advanceFrames(10));
  stoppedPath(rec);
  ASSERT_EQ(writers.made.size(), 1u);
  EXPECT_EQ(writers.made[0]->video_appends.size(), 20u);
  EXPECT_EQ(rec.drops().counts().missed, 0);
  EXPECT_EQ(rec.drops().strays().restarts, 0);
}

TEST(SimulatedCardRecording, DeckLinkTakeWithAudioAndAStall) {
  test::app();
  SteppedHardware hw;
  test::TempDir dir;
  BlackmagicFileRecorder rec(BlackmagicCaptureApi::device(), test::patientFfmpegWriters(), sim::clock());
  const auto path = dir.file("bmd.mov");
  ASSERT_TRUE(rec.start(0, path, {MovieVideoCodecType::proRes422HQ, "proRes422HQ", 1}, true, true));
  ASSERT_TRUE(waitForCaptureThreads(1));
  ASSERT_TRUE(sim::advanceFrames(20));
  sim::updateDeckLink(0, [](sim::DeckLinkConfig& d) { d.stalled = true; });
  ASSERT_TRUE(sim::advanceFrames(2));
  sim::updateDeckLink(0, [](sim::DeckLinkConfig& d) { d.stalled = false; });
  ASSERT_TRUE(sim::advanceFrames(20));
  ASSERT_EQ(stoppedPath(rec), path);
  const auto counts = rec.drops().counts();
  ox::printf("[TEST] DeckLink stall of 2: missed=%d dropped=%d", counts.missed, counts.dropped);
  const auto m = test::probeMovie(path);
  EXPECT_EQ(m.video.codec, "prores");
  EXPECT_EQ(m.video.profile, 3);
  EXPECT_EQ(m.video.width, 1920);
  EXPECT_EQ(m.video.pts.size(), 40u);
  EXPECT_TRUE(test::strictlyIncreasing(m.video.pts));
  EXPECT_TRUE(m.audio.present);
  EXPECT_EQ(m.audio.codec, "pcm_s16le");
  // Missed frames follow the device's stream time, which keeps counting
  // through the stall: the two frame times without a frame are missed.
  EXPECT_EQ(counts.missed, 2);
  EXPECT_EQ(counts.dropped, 0);
  // The stall leaves a two-frame gap in the file's time stamps.
  ASSERT_EQ(m.video.pts.size(), 40u);
  EXPECT_NEAR(m.video.pts[20] - m.video.pts[19], 3 * (m.video.pts[19] - m.video.pts[18]), 1e-6);
}

// A card whose input runs 100 ppm slow or fast against the host's clock, a
// DeckLink whose stream clock does, after 8 h of live view, and a DeckLink
// whose stream starts over mid-take (its time back to 0), at once or after
// a break of 5 frame times: every frame the device hands over during the
// take is in the file, none refused, and the file runs on across the
// restart at the frame period, the break a gap in it told as frames missed.
TEST(SimulatedCardRecording, TakesAcrossDriftAndAStreamRestart) {
  test::app();
  const struct {
    const char* name;
    bool deckLink;
    double ppm;  // a frame time's length on the host's clock, off its period
    int restartAt;
    int breakFrames = 0;
  } rows[] = {
      {"card 100 ppm slow", false, 100, -1},
      {"card 100 ppm fast", false, -100, -1},
      {"stream clock 100 ppm slow after 8 h of live view", true, 100, -1},
      {"stream clock 100 ppm fast after 8 h of live view", true, -100, -1},
      {"stream restarting at the take's 38th frame, 100 ppm slow after 8 h", true, 100, 38},
      {"stream restarting at the take's 38th frame after a break of 5, 200 ppm fast after 8 h", true, -200, 38, 5},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    SteppedHardware hw;
    if (r.deckLink) {
      sim::updateDeckLink(0, [&](sim::DeckLinkConfig& d) {
        d.mode = sim::fourCC("pal ");
        d.ppm = r.ppm;
      });
    } else {
      sim::updateAjaInput(0, 0, [&](sim::AjaInputConfig& in) { in.ppm = r.ppm; });
    }
    test::TempDir dir;
    // The live view: every frame's stream time and arrival go to the device's clock.
    struct Live {
      std::shared_ptr<StreamClock> clock = deckLinkStreamClock(0);
      std::atomic<int> frames{0};
    } live;
    const int64_t handle =
        r.deckLink ? BlackmagicStartCapture(
                         0,
                         [](const uint8_t*, const BlackmagicFrameInfo* info, void* ctx) {
                           auto* l = static_cast<Live*>(ctx);
                           if (info->timeScale > 0)
                             l->clock->note(double(info->streamTime) / double(info->timeScale), sim::clock().now());
                           ++l->frames;
                         },
                         &live)
                   : AJAStartCapture(
                         0, 0, [](const uint8_t*, const AJAFrameInfo*, void* ctx) { ++static_cast<Live*>(ctx)->frames; },
                         &live);
    ASSERT_GT(handle, 0);
    ASSERT_TRUE(waitForCaptureThreads(1));
    if (r.deckLink) {
      // 8 h of live view, a frame now and then, then its last 30 s whole.
      for (int i = 0; i < 48; ++i) ASSERT_TRUE(sim::advanceFrames(1, 600));
      ASSERT_TRUE(sim::advanceFrames(30 * 25));
    } else {
      ASSERT_TRUE(sim::advanceFrames(25));
    }
    AJAFileRecorder aja(AJACaptureApi::device(), test::patientFfmpegWriters(), sim::clock());
    BlackmagicFileRecorder bmd(BlackmagicCaptureApi::device(), test::patientFfmpegWriters(), sim::clock());
    const auto path = dir.file("drift.mov");
    const RecordingChoice choice{MovieVideoCodecType::proRes422, "proRes422", 1};
    ASSERT_TRUE(r.deckLink ? bmd.start(0, path, choice, false, false) : aja.start(0, 0, path, choice, false, false));
    const int before = live.frames;
    if (r.restartAt >= 0) {
      ASSERT_TRUE(sim::advanceFrames(r.restartAt));
      sim::updateDeckLink(0, [&](sim::DeckLinkConfig& d) {
        d.restartBreakFrames = r.breakFrames;
        ++d.streamRestarts;
      });
      ASSERT_TRUE(sim::advanceFrames(75 - r.restartAt));
    } else {
      ASSERT_TRUE(sim::advanceFrames(75));
    }
    const int handed = live.frames - before;
    ASSERT_EQ(r.deckLink ? stoppedPath(bmd) : stoppedPath(aja), path);
    r.deckLink ? BlackmagicStopCapture(handle) : AJAStopCapture(handle);
    FrameDropCounter& drops = r.deckLink ? bmd.drops() : aja.drops();
    const auto counts = drops.counts();
    const auto strays = drops.strays();
    EXPECT_EQ(counts.missed, r.breakFrames);
    EXPECT_EQ(counts.dropped, 0);
    EXPECT_EQ(strays.beforeStart + strays.afterStop + strays.unplaced, 0) << "no frame of the take refused";
    EXPECT_EQ(strays.restarts, r.restartAt >= 0 ? 1 : 0);
    EXPECT_EQ(drops.framesReceived(), handed);
    const auto m = test::probeMovie(path);
    EXPECT_EQ(int(m.video.pts.size()), handed) << "every frame handed over in the file";
    EXPECT_TRUE(test::strictlyIncreasing(m.video.pts));
    int breaks = 0;  // the one gap a break leaves
    for (size_t i = 1; i < m.video.pts.size(); ++i) {
      const double gap = m.video.pts[i] - m.video.pts[i - 1];
      if (r.breakFrames > 0 && std::abs(gap - 0.04 * (1 + r.breakFrames)) < 0.001) {
        ++breaks;
        continue;
      }
      EXPECT_NEAR(gap, 0.04, 0.001) << "frame " << i;
    }
    EXPECT_EQ(breaks, r.breakFrames > 0 ? 1 : 0);
  }
}

}  // namespace
}  // namespace ox
