#include "recording/aja_file_recorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <mutex>
#include <thread>

#include "../capture/system/movie_probe.h"
#include "base/host_clock.h"
#include "recorder_test_support.h"

namespace ox {
namespace {

// The AJA capture interface as tests see it: one subscriber at a time, frames
// delivered by the test (standing in for the capture thread).
struct FakeAja {
  static inline AJAFrameCallback callback = nullptr;
  static inline void* context = nullptr;
  static inline int64_t nextResult = 7;
  static inline int stops = 0;
  // As the card's: each subscription has a handle of its own, and a stop ends only its own.
  static inline int64_t live = 0;
  static inline int64_t issued = 0;
  static int64_t start(int32_t, int32_t, AJAFrameCallback cb, void* ctx) {
    if (nextResult <= 0) return nextResult;
    std::lock_guard g(inFlight());
    callback = cb;
    context = ctx;
    live = nextResult + issued++;
    return live;
  }
  static void stop(int64_t handle) {
    std::lock_guard g(inFlight());  // as a card's: no frame arrives after this returns
    if (handle == live) {
      callback = nullptr;
      context = nullptr;
      live = 0;
    }
    ++stops;
  }
  static AJACaptureApi api() {
    callback = nullptr;
    context = nullptr;
    nextResult = 7;
    stops = 0;
    live = 0;
    issued = 0;
    return {&FakeAja::start, &FakeAja::stop};
  }
  static void deliver(const std::vector<uint8_t>& pixels, int w, int h, int bpr = 0,
                      const std::vector<int32_t>& audio = {}, int channels = 2, double cardTime = 0) {
    std::lock_guard g(inFlight());
    ASSERT_TRUE(callback);
    hand(pixels, w, h, bpr, audio, channels, cardTime);
  }
  // A frame the card hands over only while the subscription is still open
  // (a stop may come first).
  static void offer(const std::vector<uint8_t>& pixels, int w, int h, double cardTime) {
    std::lock_guard g(inFlight());
    if (callback) hand(pixels, w, h, 0, {}, 2, cardTime);
  }
  static void hand(const std::vector<uint8_t>& pixels, int w, int h, int bpr, const std::vector<int32_t>& audio,
                   int channels, double cardTime) {
    AJAFrameInfo info{};
    info.frameTime = static_cast<int64_t>(std::llround(cardTime * 1e7));
    info.width = w;
    info.height = h;
    info.bytesPerRow = bpr ? bpr : w * 4;
    info.audioSamples = audio.empty() ? nullptr : audio.data();
    info.audioByteCount = static_cast<int32_t>(audio.size() * 4);
    info.audioChannelCount = audio.empty() ? 0 : channels;
    callback(pixels.data(), &info, context);
  }
  static std::mutex& inFlight() {
    static std::mutex m;
    return m;
  }
};

RecordingChoice choice(MovieVideoCodecType codec = MovieVideoCodecType::proRes422HQ, int scale = 1,
                       std::string name = "proRes422HQ") {
  return {codec, std::move(name), scale};
}

struct Stopped {
  bool called = false;
  std::optional<std::string> path;
};

void stopAndWait(AJAFileRecorder& r, Stopped& s) {
  r.stop([&s](std::optional<std::string> p) {
    s.called = true;
    s.path = std::move(p);
  });
  ASSERT_TRUE(test::spinUntil([&] { return s.called; }));
}

TEST(AJAFileRecorder, StampsByArrivalAndSkipsRepeatsAndOtherSizes) {
  test::app();
  test::FakeWriters writers;
  FakeClock clock(500);
  AJAFileRecorder rec(FakeAja::api(), writers.factory(), clock);
  ASSERT_TRUE(rec.start(0, 1, "/tmp/x/take.mov", choice(MovieVideoCodecType::proRes422, 2, "dnxhd"), false, true));
  const auto big = test::solidFrame(64, 36, 1);
  const auto small = test::solidFrame(32, 18, 9);
  testing::internal::CaptureStdout();
  FakeAja::deliver(big, 64, 36);  // time zero
  clock.advance(0.04);
  FakeAja::deliver(test::solidFrame(64, 36, 2), 64, 36);  // 3600 ticks
  clock.advance(0.000001);
  FakeAja::deliver(big, 64, 36);  // same tick: not written, told lost
  clock.advance(0.04);
  FakeAja::deliver(small, 32, 18);  // other size: not written, logged once, told lost
  clock.advance(0.04);
  FakeAja::deliver(small, 32, 18);
  clock.advance(0.04);
  FakeAja::deliver(test::solidFrame(64, 36, 3), 64, 36);  // matches again
  Stopped s;
  stopAndWait(rec, s);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(s.path, "/tmp/x/take.mov");
  ASSERT_EQ(writers.made.size(), 1u);
  auto& st = *writers.made[0];
  EXPECT_EQ(st.video.width, 32);  // half of 64x36
  EXPECT_EQ(st.video.height, 18);
  EXPECT_EQ(st.video.codec, MovieVideoCodecType::proRes422);
  EXPECT_EQ(st.sourceWidth, 64);
  EXPECT_EQ(st.fragmentInterval, 2.0);
  ASSERT_EQ(st.video_appends.size(), 3u);
  EXPECT_EQ(st.video_appends[0].time.value, 0);
  EXPECT_EQ(st.video_appends[1].time.value, 3600);
  const RecordingChoice dnxhd = choice(MovieVideoCodecType::proRes422, 2, "dnxhd");
  EXPECT_EQ(st.video_appends[1].firstByte, test::copiedFirstByte(2, dnxhd, 64, 36));
  EXPECT_EQ(st.video_appends[2].firstByte, test::copiedFirstByte(3, dnxhd, 64, 36));
  EXPECT_NE(test::copiedFirstByte(2, dnxhd, 64, 36), test::copiedFirstByte(3, dnxhd, 64, 36));
  EXPECT_EQ(rec.drops().counts().dropped, 3) << "every frame handed over is written or told lost";
  EXPECT_NE(out.find("not after the last one written: dropped"), std::string::npos) << out;
  EXPECT_NE(out.find("[REC] startWriting()=true status=1 error=nil size=64x36 bytesPerRow=256 codec=dnxhd"),
            std::string::npos)
      << out;
  const std::string change =
      "[REC] source changed to 32x18 mid-take (file is 64x36) — skipping frames until it matches again";
  const auto at = out.find(change);
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.find(change, at + 1), std::string::npos);
  EXPECT_NE(out.find("[REC] stop: writer status=1 error=nil appendedFrames=3"), std::string::npos);
  EXPECT_NE(out.find("[REC] finishWriting completed: status=2 error=nil"), std::string::npos);
}

TEST(AJAFileRecorder, CountsDroppedFramesAndMissingArrivals) {
  test::app();
  test::FakeWriters writers;
  FakeClock clock(500);
  AJAFileRecorder rec(FakeAja::api(), writers.factory(), clock);
  ASSERT_TRUE(rec.start(0, 0, "/tmp/x/take.mov", choice(), false, true));
  const auto f = test::solidFrame(16, 8, 1);
  FakeAja::deliver(f, 16, 8);
  ASSERT_TRUE(test::spinUntil([&] { return rec.appendedFrameCount() == 1; }));
  writers.made[0]->mutex.lock();
  writers.made[0]->videoReady = false;
  writers.made[0]->mutex.unlock();
  for (int i = 0; i < 3; ++i) {
    clock.advance(0.04);
    FakeAja::deliver(f, 16, 8);
  }
  clock.advance(0.12);  // two frames never arrived
  FakeAja::deliver(f, 16, 8);
  Stopped s;
  stopAndWait(rec, s);
  EXPECT_EQ(rec.drops().counts().dropped, 4);
  EXPECT_EQ(rec.drops().counts().missed, 2);
}

// Frame times between the start and the take's first frame never reached
// the take: they are missed from the input.
TEST(AJAFileRecorder, FramesBetweenTheStartAndTheFirstFrameAreMissed) {
  test::app();
  for (const auto& [delay, wantMissed] : {std::pair{0.03, 0}, std::pair{0.5, 12}}) {
    test::FakeWriters writers;
    FakeClock clock(500);
    AJAFileRecorder rec(FakeAja::api(), writers.factory(), clock);
    ASSERT_TRUE(rec.start(0, 0, "/tmp/x/take.mov", choice(), false, true));
    clock.advance(delay);
    const auto f = test::solidFrame(16, 8, 1);
    for (int i = 0; i < 4; ++i, clock.advance(0.04)) FakeAja::deliver(f, 16, 8);
    Stopped s;
    stopAndWait(rec, s);
    EXPECT_EQ(rec.drops().counts().missed, wantMissed) << "first frame " << delay << " s after the start";
    EXPECT_NEAR(*rec.drops().firstFrameDelay(), delay, 1e-9);
  }
}

// Frames a late host took from the card's ring at once keep their own times
// in the file: stamped at the card's time of each frame, not at arrival.
TEST(AJAFileRecorder, StampsByTheCardsTimeOfEachFrame) {
  test::app();
  test::FakeWriters writers;
  FakeClock clock(500);
  AJAFileRecorder rec(FakeAja::api(), writers.factory(), clock);
  ASSERT_TRUE(rec.start(0, 0, "/tmp/x/take.mov", choice(), false, true));
  const auto f = test::solidFrame(16, 8, 1);
  // Frames 0 and 1 on time, 2 to 4 held 90 ms and then handed over 1 ms apart.
  const double arrivals[] = {500.002, 500.042, 500.170, 500.171, 500.172, 500.202};
  for (int k = 0; k < 6; ++k) {
    clock.set(arrivals[k]);
    FakeAja::deliver(f, 16, 8, 0, {}, 2, 500 + 0.04 * k);
  }
  Stopped s;
  stopAndWait(rec, s);
  ASSERT_EQ(writers.made.size(), 1u);
  const auto& appends = writers.made[0]->video_appends;
  ASSERT_EQ(appends.size(), 6u);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(appends[size_t(k)].time.value, 3600 * k) << "frame " << k;
  EXPECT_EQ(rec.drops().counts().missed, 0);
}

// A stop while a frame due before it is still on its way (the card's ring
// behind a late host): the take waits for it and writes it; frames due after
// the stop are no part of the take. A card whose input stopped leaves the
// frame times up to the stop missed.
TEST(AJAFileRecorder, ATakeEndsAtItsStopOnTheCardsClock) {
  test::app();
  for (const bool inputStops : {false, true}) {
    SCOPED_TRACE(inputStops ? "the input stops" : "a frame on its way");
    test::FakeWriters writers;
    FakeClock clock(500);
    AJAFileRecorder rec(FakeAja::api(), writers.factory(), clock);
    ASSERT_TRUE(rec.start(0, 0, "/tmp/x/take.mov", choice(), false, true));
    const auto f = test::solidFrame(16, 8, 1);
    for (int k = 0; k < 20; ++k) {
      clock.set(500.01 + k * 0.04 + 0.002);
      FakeAja::deliver(f, 16, 8, 0, {}, 2, 500.01 + k * 0.04);
    }
    // Frame 20 was stamped 500.81, 22 ms before the stop, and has not come.
    clock.set(500.832);
    Stopped s;
    rec.stop([&s](std::optional<std::string> p) {
      s.called = true;
      s.path = std::move(p);
    });
    if (inputStops) {
      clock.set(502);  // long past any frame the card could still hand over
    } else {
      // A busy host: the recorder's thread sleeps longer than the card's
      // ring lasts, but on the card's clock the frame is barely late.
      std::this_thread::sleep_for(std::chrono::milliseconds(800));
      clock.set(500.89);
      FakeAja::deliver(f, 16, 8, 0, {}, 2, 500.81);  // due before the stop: written
      FakeAja::offer(f, 16, 8, 500.85);  // after it: no part of the take
    }
    ASSERT_TRUE(test::spinUntil([&] { return s.called; }));
    ASSERT_EQ(writers.made.size(), 1u);
    EXPECT_EQ(writers.made[0]->video_appends.size(), inputStops ? 20u : 21u);
    EXPECT_EQ(rec.drops().counts().missed, inputStops ? 1 : 0);
  }
}

TEST(AJAFileRecorder, EachTakeReportsItsOwnLossesWithItsCompletion) {
  // A slow writer: the first take's frames are still queued when it is
  // stopped and the next take starts.
  test::app();
  test::FakeWriters writers;
  int made = 0;
  writers.script = [&](FakeMovieWriter::State& s) {
    s.readyDelayMs = 30;
    s.videoReady = made++ > 0;  // the first take's encoder never keeps up
  };
  FakeClock clock(500);
  AJAFileRecorder rec(FakeAja::api(), writers.factory(), clock);
  const auto f = test::solidFrame(16, 8, 1);
  struct Done {
    bool called = false;
    FrameDropCounter::Counts drops;
  } first, second;
  ASSERT_TRUE(rec.start(0, 0, "/tmp/x/t1.mov", choice(), false, true));
  for (int i = 0; i < 4; ++i) {
    FakeAja::deliver(f, 16, 8);
    clock.advance(0.04);
  }
  rec.stop([&](std::optional<std::string>, FrameDropCounter::Counts d, MovieWriterFailure, std::optional<double>) {
    first.called = true;
    first.drops = d;
  });
  ASSERT_TRUE(rec.start(0, 0, "/tmp/x/t2.mov", choice(), false, true));
  for (double gap : {0.04, 0.04, 0.12}) {  // two frames of the second take never came
    FakeAja::deliver(f, 16, 8);
    clock.advance(gap);
  }
  FakeAja::deliver(f, 16, 8);
  rec.stop([&](std::optional<std::string>, FrameDropCounter::Counts d, MovieWriterFailure, std::optional<double>) {
    second.called = true;
    second.drops = d;
  });
  ASSERT_TRUE(test::spinUntil([&] { return first.called && second.called; }));
  EXPECT_EQ(first.drops.dropped, 4);
  EXPECT_EQ(first.drops.missed, 0);
  EXPECT_EQ(second.drops.dropped, 0);
  EXPECT_EQ(second.drops.missed, 2);
}

TEST(AJAFileRecorder, FramePeriodOfTheInputsFormat) {
  const struct {
    const char* name;
    double period;  // 0: none
  } cases[] = {{"1080p25", 0.04},          {"1080i50", 0.04},          {"1080psf23.98", 1001.0 / 24000},
               {"720p59.94", 1001.0 / 60000}, {"525i59.94", 1001.0 / 30000}, {"1080psf24", 1.0 / 24},
               {"720p60", 1.0 / 60},       {"No Signal", 0},           {"1080p", 0},
               {"", 0},                    {"Unknown", 0}};
  for (const auto& c : cases) {
    const auto p = ajaFramePeriod(c.name);
    if (c.period == 0) {
      EXPECT_FALSE(p) << c.name;
      continue;
    }
    ASSERT_TRUE(p) << c.name;
    EXPECT_NEAR(*p, c.period, 1e-12) << c.name;
  }
}

TEST(AJAFileRecorder, AFailedSubscriptionLeavesNoFileAndStopCompletesAtOnce) {
  test::app();
  test::TempDir dir;
  FakeClock clock;
  auto api = FakeAja::api();
  FakeAja::nextResult = -3;
  AJAFileRecorder rec(api, test::patientFfmpegWriters(), clock);
  const auto path = dir.file("take.mov");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(rec.start(0, 0, path, choice(), false, true));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[REC] AJAStartCapture handle=-3"), std::string::npos);
  EXPECT_FALSE(rec.isSubscribed());
  EXPECT_FALSE(std::filesystem::exists(path));
  bool called = false;
  rec.stop([&](std::optional<std::string> p) {
    called = true;
    EXPECT_FALSE(p);
  });
  EXPECT_TRUE(called);  // at once, on this thread
}

TEST(AJAFileRecorder, RefusesToOverwriteAnExistingTake) {
  test::app();
  test::TempDir dir;
  FakeClock clock;
  AJAFileRecorder rec(FakeAja::api(), test::patientFfmpegWriters(), clock);
  const auto path = dir.file("take.mov");
  { std::ofstream(path) << "earlier"; }
  testing::internal::CaptureStdout();
  EXPECT_FALSE(rec.start(0, 0, path, choice(), false, true));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[REC] AVAssetWriter init failed: a file already exists at " + path), std::string::npos) << out;
  EXPECT_EQ(std::filesystem::file_size(path), 7u);
  EXPECT_FALSE(FakeAja::callback);
}

TEST(AJAFileRecorder, ProResUnderAnMp4NameSaysItIsWrittenAsQuickTime) {
  test::app();
  const struct {
    const char* path;
    MovieVideoCodecType codec;
    bool wantNote;
  } cases[] = {{"/tmp/x/a.MP4", MovieVideoCodecType::proRes422HQ, true},
               {"/tmp/x/b.mp4", MovieVideoCodecType::h264, false},
               {"/tmp/x/c.mxf", MovieVideoCodecType::proRes422, false}};
  for (const auto& c : cases) {
    test::FakeWriters writers;
    FakeClock clock;
    AJAFileRecorder rec(FakeAja::api(), writers.factory(), clock);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(rec.start(0, 0, c.path, {c.codec, "x", 1}, false, true));
    const auto out = testing::internal::GetCapturedStdout();
    const std::string note = std::string("[REC] MPEG-4 can't carry ProRes: writing ") + c.path +
                             " as a QuickTime movie under its .mp4 name";
    EXPECT_EQ(out.find(note) != std::string::npos, c.wantNote) << c.path << "\n" << out;
    Stopped s;
    stopAndWait(rec, s);
  }
}

TEST(AJAFileRecorder, StopBeforeAnyFrameGivesNoFile) {
  test::app();
  test::TempDir dir;
  FakeClock clock;
  AJAFileRecorder rec(FakeAja::api(), test::patientFfmpegWriters(), clock);
  const auto path = dir.file("take.mov");
  ASSERT_TRUE(rec.start(0, 0, path, choice(), true, false));
  testing::internal::CaptureStdout();
  Stopped s;
  stopAndWait(rec, s);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("[REC] stop: writer status=0 error=nil appendedFrames=0"),
            std::string::npos);
  EXPECT_FALSE(s.path);
  EXPECT_FALSE(std::filesystem::exists(path));
}

// The microphone and the card stamp on the host's clock: the file's time zero
// is the first picture's stamp, however late it reached the recorder, and
// sound heard before it is cut.
TEST(AJAFileRecorder, PlacesMicrophoneSoundAtTheFirstPicturesStamp) {
  test::app();
  test::FakeWriters writers;
  FakeClock clock(100);
  auto rec = std::make_shared<AJAFileRecorder>(FakeAja::api(), writers.factory(), clock);
  ASSERT_TRUE(rec->start(0, 0, "/tmp/x/take.mov", choice(), true, false));
  auto send = [&](int16_t value, double heard) {
    const std::vector<int16_t> block(480 * 2, value);
    rec->appendExternalAudio(reinterpret_cast<const uint8_t*>(block.data()), block.size() * 2, 480, heard);
  };
  send(1, 99.9);     // heard before the first picture: cut whole
  send(2, 100.045);  // its last 240 samples from time zero on
  clock.set(100.3);
  FakeAja::deliver(test::solidFrame(16, 8, 1), 16, 8, 0, {1 << 16, 1 << 16}, 2, 100.05);  // 250 ms late; SDI audio ignored
  send(3, 100.055);  // follows by sample count
  Stopped s;
  stopAndWait(*rec, s);
  auto& st = *writers.made[0];
  ASSERT_EQ(st.audio_appends.size(), 2u);
  EXPECT_TRUE(st.audio_appends[0].time == MediaTime::make(0, 48000));
  EXPECT_EQ(st.audio_appends[0].frames, 240);
  EXPECT_EQ(st.audio_appends[0].samples[0], 2);
  EXPECT_TRUE(st.audio_appends[1].time == MediaTime::make(240, 48000));
  EXPECT_EQ(st.audio_appends[1].samples[0], 3);
}

TEST(AJAFileRecorder, SdiAudioOfDroppedFramesStillReachesTheTrack) {
  test::app();
  test::FakeWriters writers;
  FakeClock clock(100);
  AJAFileRecorder rec(FakeAja::api(), writers.factory(), clock);
  ASSERT_TRUE(rec.start(0, 0, "/tmp/x/take.mov", choice(), true, true));
  const std::vector<int32_t> audio(1920 * 2, 3 << 16);
  FakeAja::deliver(test::solidFrame(16, 8, 1), 16, 8, 0, audio);
  ASSERT_TRUE(test::spinUntil([&] { return rec.appendedFrameCount() == 1; }));
  writers.made[0]->mutex.lock();
  writers.made[0]->videoReady = false;
  writers.made[0]->mutex.unlock();
  clock.advance(0.04);
  FakeAja::deliver(test::solidFrame(16, 8, 2), 16, 8, 0, audio);
  Stopped s;
  stopAndWait(rec, s);
  auto& st = *writers.made[0];
  EXPECT_EQ(st.video_appends.size(), 1u);
  ASSERT_EQ(st.audio_appends.size(), 2u);
  EXPECT_TRUE(st.audio_appends[1].time == MediaTime::make(1920, 48000));
  EXPECT_EQ(st.audio_appends[1].samples[0], 3);
}

// Feeds `frames` frames of a moving picture, 40 ms apart, with 1920 frames of SDI audio each.
void feedTake(FakeClock& clock, int frames, int w, int h, uint8_t base) {
  std::vector<int32_t> audio(1920 * 2);
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<int32_t>((i % 100) * 20000000) - 1000000000;
  for (int i = 0; i < frames; ++i) {
    auto f = test::solidFrame(w, h, static_cast<uint8_t>(base + i));
    FakeAja::deliver(f, w, h, 0, audio);
    clock.advance(0.04);
  }
}

TEST(AJAFileRecorder, WritesRealTakesForEachCodecContainerAndScale) {
  test::app();
  struct Case {
    const char* file;
    MovieVideoCodecType codec;
    const char* name;
    int scale;
    int w, h;
    bool audio;
    const char* wantCodec;
    int wantProfile;
    int wantW, wantH;
    const char* wantAudio;
    int wantSampleFormat;
  };
  const Case cases[] = {
      {"a.mov", MovieVideoCodecType::proRes422HQ, "proRes422HQ", 1, 320, 180, true, "prores", 3, 320, 180,
       "pcm_s16le", AV_SAMPLE_FMT_S16},
      {"b.MP4", MovieVideoCodecType::h264, "h264", 2, 320, 180, true, "h264", -99, 160, 90, "aac", AV_SAMPLE_FMT_FLTP},
      {"c.mxf", MovieVideoCodecType::proRes422, "dnxhd", 3, 320, 180, false, "prores", 2, 106, 60, nullptr, 0},
      {"d.mp4", MovieVideoCodecType::proRes422, "proRes422", 4, 1920, 1080, false, "prores", 2, 480, 270, nullptr,
       0},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    FakeClock clock(1000);
    AJAFileRecorder rec(FakeAja::api(), test::patientFfmpegWriters(), clock);
    const auto path = dir.file(c.file);
    ASSERT_TRUE(rec.start(0, 0, path, {c.codec, c.name, c.scale}, c.audio, true));
    feedTake(clock, 25, c.w, c.h, 10);
    Stopped s;
    stopAndWait(rec, s);
    ASSERT_EQ(s.path, path);
    const auto m = test::probeMovie(path);
    ASSERT_TRUE(m.opened);
    EXPECT_EQ(m.video.codec, c.wantCodec);
    if (c.wantProfile != -99) {
      EXPECT_EQ(m.video.profile, c.wantProfile);
    }
    EXPECT_EQ(m.video.width, c.wantW);
    EXPECT_EQ(m.video.height, c.wantH);
    ASSERT_EQ(m.video.pts.size(), 25u);
    EXPECT_TRUE(test::strictlyIncreasing(m.video.pts));
    EXPECT_NEAR(m.video.durationSeconds() / 24, 0.04, 1e-4);  // 25 fps
    EXPECT_EQ(m.audio.present, c.audio);
    if (c.audio) {
      EXPECT_EQ(m.audio.codec, c.wantAudio);
      EXPECT_EQ(m.audio.sampleRate, 48000);
      EXPECT_EQ(m.audio.channels, 2);
      EXPECT_EQ(m.audio.sampleFormat, c.wantSampleFormat);
    }
    EXPECT_EQ(rec.drops().counts().dropped, 0);
    EXPECT_EQ(rec.drops().counts().missed, 0);
  }
}

TEST(AJAFileRecorder, ATakeStartedWhileTheLastOneFinishesIsASeparateFile) {
  test::app();
  test::TempDir dir;
  FakeClock clock(1000);
  AJAFileRecorder rec(FakeAja::api(), test::patientFfmpegWriters(), clock);
  const auto first = dir.file("t1.mov");
  const auto second = dir.file("t2.mov");
  ASSERT_TRUE(rec.start(0, 0, first, {MovieVideoCodecType::proRes422, "proRes422", 1}, true, true));
  feedTake(clock, 30, 320, 180, 0);
  Stopped s1;
  rec.stop([&](std::optional<std::string> p) {
    s1.called = true;
    s1.path = p;
  });
  // The next take starts at once, before the first one's finishing work has run.
  ASSERT_TRUE(rec.start(0, 0, second, {MovieVideoCodecType::proRes422, "proRes422", 1}, true, true));
  feedTake(clock, 25, 320, 180, 100);
  Stopped s2;
  stopAndWait(rec, s2);
  ASSERT_TRUE(test::spinUntil([&] { return s1.called; }));
  EXPECT_EQ(s1.path, first);
  EXPECT_EQ(s2.path, second);
  const auto m1 = test::probeMovie(first);
  const auto m2 = test::probeMovie(second);
  EXPECT_EQ(m1.video.pts.size(), 30u);
  EXPECT_EQ(m2.video.pts.size(), 25u);
  ASSERT_FALSE(m2.video.pts.empty());
  EXPECT_EQ(m2.video.pts.front(), 0.0);  // the second take has its own time zero
  EXPECT_NEAR(m1.audioSamples, 30 * 1920, 1024);
  EXPECT_NEAR(m2.audioSamples, 25 * 1920, 1024);
}

}  // namespace
}  // namespace ox
