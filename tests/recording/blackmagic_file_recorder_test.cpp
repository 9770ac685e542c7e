#include "recording/blackmagic_file_recorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <vector>
#include <mutex>

#include <QThread>

#include <cerrno>

#include "../capture/system/movie_probe.h"
#include "base/host_clock.h"
#include "capture/system/stream_clock.h"
#include "recording/audio_track_writer.h"
#include "recorder_test_support.h"

namespace ox {
namespace {

struct FakeBmd {
  static inline BlackmagicFrameCallback callback = nullptr;
  static inline void* context = nullptr;
  // As the device's: each subscription has a handle of its own, a stop ends
  // only its own, and no frame arrives after it returns.
  static inline int64_t live = 0;
  static inline int64_t issued = 0;
  // Runs as a subscription opens, before it sees a frame (a slow one: the device hands frames to others meanwhile).
  static inline std::function<void()> subscribing;
  static int64_t start(int32_t, BlackmagicFrameCallback cb, void* ctx) {
    if (subscribing) subscribing();
    std::lock_guard g(inFlight());
    callback = cb;
    context = ctx;
    live = 3 + issued++;
    return live;
  }
  static void stop(int64_t handle) {
    std::lock_guard g(inFlight());
    if (handle != live) return;
    callback = nullptr;
    context = nullptr;
    live = 0;
  }
  static std::mutex& inFlight() {
    static std::mutex m;
    return m;
  }
  static BlackmagicCaptureApi api() {
    live = 0;
    issued = 0;
    subscribing = nullptr;
    return {&FakeBmd::start, &FakeBmd::stop};
  }
  static void deliver(uint8_t shade, int w, int h, int64_t streamTime, int64_t duration = 1000, int64_t scale = 25000,
                      bool valid = true, const std::vector<int32_t>& audio = {}) {
    std::lock_guard g(inFlight());
    ASSERT_TRUE(callback);
    const auto pixels = test::solidFrame(w, h, shade);
    BlackmagicFrameInfo info{};
    info.width = w;
    info.height = h;
    info.bytesPerRow = w * 4;
    info.hasValidInput = valid ? 1 : 0;
    info.streamTime = streamTime;
    info.streamDuration = duration;
    info.timeScale = scale;
    info.audioSamples = audio.empty() ? nullptr : audio.data();
    info.audioByteCount = static_cast<int32_t>(audio.size() * 4);
    info.audioChannels = audio.empty() ? 0 : 2;
    callback(pixels.data(), &info, context);
  }
};

void stopAndWait(BlackmagicFileRecorder& r, std::optional<std::string>* path = nullptr) {
  bool called = false;
  r.stop([&](std::optional<std::string> p) {
    called = true;
    if (path) *path = p;
  });
  ASSERT_TRUE(test::spinUntil([&] { return called; }));
}

TEST(BlackmagicFileRecorder, StampsFromStreamTimeAndRepairsRepeats) {
  const struct {
    const char* name;
    std::vector<BlackmagicFileRecorder::Timing> frames;
    std::vector<int64_t> want;  // stamp values; -1 = no stamp
  } cases[] = {
      {"regular", {{0, 1000, 25000}, {1000, 1000, 25000}, {2000, 1000, 25000}}, {0, 1000, 2000}},
      {"starts where the take starts", {{50000, 1000, 25000}, {51000, 1000, 25000}}, {0, 1000}},
      {"a repeat moves the rest later",
       {{0, 1000, 25000}, {1000, 1000, 25000}, {1000, 1000, 25000}, {2000, 1000, 25000}},
       {0, 1000, 2000, 3000}},
      {"no duration: one tick later", {{0, 0, 25000}, {0, 0, 25000}}, {0, 1}},
      {"backwards", {{5000, 1000, 25000}, {3000, 1000, 25000}, {6000, 1000, 25000}}, {0, 1000, 4000}},
      {"no time scale", {{0, 1000, 0}}, {-1}},
  };
  for (const auto& c : cases) {
    BlackmagicFileRecorder::Take take;
    for (size_t i = 0; i < c.frames.size(); ++i) {
      const auto s = BlackmagicFileRecorder::presentationTime(take, c.frames[i]);
      if (c.want[i] < 0) {
        EXPECT_FALSE(s) << c.name;
        continue;
      }
      ASSERT_TRUE(s) << c.name;
      EXPECT_EQ(s->value, c.want[i]) << c.name << " frame " << i;
      take.lastPresentationTime = *s;
    }
  }
}

TEST(BlackmagicFileRecorder, WritesNoFrameWithoutPictureOrTimeAndCountsStreamGaps) {
  test::app();
  test::FakeWriters writers;
  FakeClock clock(10);
  BlackmagicFileRecorder rec(FakeBmd::api(), writers.factory(), clock);
  ASSERT_TRUE(rec.start(0, "/tmp/x/t.mov", {MovieVideoCodecType::proRes422HQ, "proRes422HQ", 1}, false, true));
  // The host clock moves once each frame is written, as frames come 40 ms apart.
  FakeBmd::deliver(1, 16, 8, 0);
  ASSERT_TRUE(test::spinUntil([&] { return rec.appendedFrameCount() == 1; }));
  clock.advance(0.04);
  FakeBmd::deliver(4, 16, 8, 1000);
  ASSERT_TRUE(test::spinUntil([&] { return rec.appendedFrameCount() == 2; }));
  clock.advance(0.04);
  FakeBmd::deliver(2, 16, 8, 2000, 1000, 25000, false);  // no picture: not written, a frame time missed
  FakeBmd::deliver(3, 16, 8, 0, 1000, 0);                 // no time scale: not written, not counted
  clock.advance(0.08);
  FakeBmd::deliver(5, 16, 8, 4000);  // the frame time before it never came
  testing::internal::CaptureStdout();
  stopAndWait(rec);
  const auto out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(writers.made.size(), 1u);
  auto& st = *writers.made[0];
  ASSERT_EQ(st.video_appends.size(), 3u);
  EXPECT_EQ(st.video_appends[2].firstByte,
            test::copiedFirstByte(5, {MovieVideoCodecType::proRes422HQ, "proRes422HQ", 1}, 16, 8));
  EXPECT_EQ(st.video_appends[2].time.value, 4000);
  EXPECT_EQ(rec.drops().counts().missed, 2);
  EXPECT_NE(out.find("[BMD-REC] stop: writer status=1 error=nil appendedFrames=3 received=4 skippedNotReady=0 "
                     "firstAppendDelay=0.000s"),
            std::string::npos)
      << out;
}

// The device's stream clock ran before the take: the start is placed on it
// by the host clock, and the frame times between it and the take's first
// frame are missed from the input. A device never seen before the take
// (its stream starts after R, as when the take opens its session) missed none.
TEST(BlackmagicFileRecorder, FramesBetweenTheStartAndTheFirstFrameAreMissed) {
  test::app();
  const struct {
    int firstAt;  // the frame time of the first frame, counted from the first after R
    bool seenBefore;
    int wantMissed;
  } rows[] = {{0, true, 0}, {12, true, 12}, {0, false, 0}, {7, false, 0}, {12, false, 0}};
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.seenBefore ? "seen" : "never seen") + " before R, first frame at frame time " +
                 std::to_string(r.firstAt));
    test::FakeWriters writers;
    FakeClock clock(10);
    // The live view's frames of the last two seconds before R, on time: the
    // device's frame times fall 20 ms after R and every 40 ms from there.
    static std::shared_ptr<StreamClock> live;
    live = std::make_shared<StreamClock>();
    if (r.seenBefore)
      for (int64_t i = -50; i < 0; ++i) live->note((90000 + 1000 * double(i)) / 25000, 10.02 + 0.04 * double(i));
    BlackmagicCaptureApi api = FakeBmd::api();
    api.streamClock = [](int) { return live; };
    BlackmagicFileRecorder rec(api, writers.factory(), clock);
    ASSERT_TRUE(rec.start(0, "/tmp/x/t.mov", {MovieVideoCodecType::proRes422HQ, "proRes422HQ", 1}, false, true));
    // The stream's frame times run on from the live view's (or begin at the first frame).
    const int64_t first = r.seenBefore ? 90000 + 1000 * r.firstAt : 0;
    clock.set(10.02 + 0.04 * r.firstAt + 0.001);
    for (int64_t i = 0; i < 4; ++i, clock.advance(0.04)) FakeBmd::deliver(1, 16, 8, first + 1000 * i);
    clock.advance(-0.02);
    stopAndWait(rec);
    EXPECT_EQ(rec.drops().counts().missed, r.wantMissed);
  }
}

// A subscription slow to open (a run's first take, 5 ms here): the frame the
// device hands over meanwhile, to the live view only, came before the take's
// start, and the take, its first frame the next one, misses nothing.
TEST(BlackmagicFileRecorder, AFrameHandedOverWhileTheTakeSubscribesIsNoneOfIts) {
  test::app();
  test::FakeWriters writers;
  FakeClock clock(10);
  // The live view's frames, on time: the device's frame times fall 2 ms after R and every 40 ms from there.
  static std::shared_ptr<StreamClock> live;
  live = std::make_shared<StreamClock>();
  for (int64_t i = -50; i < 0; ++i) live->note((90000 + 1000 * double(i)) / 25000, 10.002 + 0.04 * double(i));
  BlackmagicCaptureApi api = FakeBmd::api();
  api.streamClock = [](int) { return live; };
  FakeBmd::subscribing = [&] {
    clock.set(10.0025);
    live->note(3.6, 10.0025);  // to the live view only
    clock.set(10.005);
  };
  BlackmagicFileRecorder rec(api, writers.factory(), clock);
  ASSERT_TRUE(rec.start(0, "/tmp/x/t.mov", {MovieVideoCodecType::proRes422HQ, "proRes422HQ", 1}, false, true));
  for (int64_t i = 1; i < 5; ++i) {
    clock.set(10.0025 + 0.04 * double(i));
    FakeBmd::deliver(1, 16, 8, 90000 + 1000 * i);
  }
  clock.advance(0.02);
  stopAndWait(rec);
  EXPECT_EQ(rec.drops().counts().missed, 0);
  EXPECT_EQ(rec.drops().missedAtEdges().atStart, 0);
  EXPECT_EQ(writers.made[0]->video_appends.size(), 4u);
}

// The file's time zero is the first picture's stream time on the host's
// clock, as the frames that came soonest place it: not when the first
// picture came (200 ms late here). Sound heard before the take's clock is
// placed waits for it.
TEST(BlackmagicFileRecorder, PlacesMicrophoneSoundByTheStreamClock) {
  test::app();
  test::FakeWriters writers;
  FakeClock clock(10);
  BlackmagicFileRecorder rec(FakeBmd::api(), writers.factory(), clock);
  ASSERT_TRUE(rec.start(0, "/tmp/x/t.mov", {MovieVideoCodecType::h264, "h264", 1}, true, false));
  auto send = [&](int16_t value, double heard) {
    const std::vector<int16_t> block(480 * 2, value);
    rec.appendExternalAudio(reinterpret_cast<const uint8_t*>(block.data()), block.size() * 2, 480, heard);
  };
  send(1, 10.1);  // stream time 1000 + 0.1 s
  for (int64_t k = 0; k < 20; ++k) {
    clock.set(10 + 0.04 * k + (k == 0 ? 0.2 : 0.001));
    FakeBmd::deliver(1, 16, 8, 25000 + 1000 * k);
  }
  send(2, 10.5);
  stopAndWait(rec);
  auto& st = *writers.made[0];
  ASSERT_EQ(st.audio_appends.size(), 2u);
  EXPECT_NEAR(st.audio_appends[0].time.seconds(), 0.099, 1e-4);
  EXPECT_EQ(st.audio_appends[0].samples[0], 1);
  EXPECT_NEAR(st.audio_appends[1].time.seconds(), 0.099 + 0.01, 1e-4);
}

TEST(BlackmagicFileRecorder, WritesARealTakeAndSkipsFramesOfAnotherSize) {
  test::app();
  test::TempDir dir;
  FakeClock clock(10);
  BlackmagicFileRecorder rec(FakeBmd::api(), test::patientFfmpegWriters(), clock);
  const auto path = dir.file("take.mp4");
  ASSERT_TRUE(rec.start(0, path, {MovieVideoCodecType::h264, "h264", 1}, true, true));
  const std::vector<int32_t> audio(1920 * 2, 1 << 20);
  for (int i = 0; i < 26; ++i) {
    if (i == 10) {
      FakeBmd::deliver(0, 160, 90, i * 1000, 1000, 25000, true, audio);
      continue;
    }
    FakeBmd::deliver(static_cast<uint8_t>(i * 5), 320, 180, i * 1000, 1000, 25000, true, audio);
  }
  std::optional<std::string> got;
  stopAndWait(rec, &got);
  ASSERT_EQ(got, path);
  const auto m = test::probeMovie(path);
  EXPECT_EQ(m.video.codec, "h264");
  EXPECT_EQ(m.video.width, 320);
  ASSERT_EQ(m.video.pts.size(), 25u);
  EXPECT_TRUE(test::strictlyIncreasing(m.video.pts));
  EXPECT_EQ(m.audio.codec, "aac");
  EXPECT_EQ(m.audio.sampleRate, 48000);
  EXPECT_EQ(rec.drops().counts().dropped, 1) << "the frame of another size, not written, is told lost";
  EXPECT_EQ(rec.drops().counts().missed, 0);
}

}  // namespace
}  // namespace ox

namespace ox {
namespace {

// The writer fails at the fourth frame: the recorder tells its handler at
// once, on the main thread, with the take's file and the error number; the
// frames the writer can no longer take count as lost to the drive when the
// drive failed, and as dropped when the encoder did.
TEST(BlackmagicFileRecorder, AWriterFailureIsReportedAsItHappens) {
  struct Case {
    const char* name;
    int code;
    int lost, dropped;
  };
  const Case cases[] = {{"drive full", ENOSPC, 4, 0}, {"drive gone", EIO, 4, 0}, {"encoder", 0, 0, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::app();
    test::FakeWriters writers;
    writers.script = [&](FakeMovieWriter::State& s) {
      s.failAtFrame = 3;
      s.failErrorCode = c.code;
    };
    FakeClock clock(10);
    BlackmagicFileRecorder rec(FakeBmd::api(), writers.factory(), clock);
    std::vector<std::pair<std::string, MovieWriterFailure>> reported;
    bool onMain = true;
    rec.setFailureHandler([&](const std::string& path, const MovieWriterFailure& f) {
      onMain = onMain && QThread::currentThread() == QCoreApplication::instance()->thread();
      reported.emplace_back(path, f);
    });
    ASSERT_TRUE(rec.start(0, "/tmp/x/t.mov", {MovieVideoCodecType::h264, "h264", 1}, false, false));
    for (int i = 0; i < 4; ++i) FakeBmd::deliver(static_cast<uint8_t>(i), 16, 8, i * 1000);
    ASSERT_TRUE(test::spinUntil([&] { return !reported.empty(); }));
    EXPECT_TRUE(onMain);
    EXPECT_EQ(reported[0].first, "/tmp/x/t.mov");
    EXPECT_EQ(reported[0].second.errorCode, c.code);
    EXPECT_EQ(reported[0].second.drive(), c.code != 0);
    for (int i = 4; i < 7; ++i) FakeBmd::deliver(static_cast<uint8_t>(i), 16, 8, i * 1000);
    std::optional<MovieWriterFailure> failure;
    FrameDropCounter::Counts drops;
    rec.stop([&](std::optional<std::string>, FrameDropCounter::Counts d, MovieWriterFailure f, std::optional<double>) {
      drops = d;
      failure = f;
    });
    ASSERT_TRUE(test::spinUntil([&] { return failure.has_value(); }));
    EXPECT_EQ(reported.size(), 1u) << "told once";
    EXPECT_EQ(failure->errorCode, c.code);
    EXPECT_EQ(drops.lostToDrive, c.lost);
    EXPECT_EQ(drops.dropped, c.dropped);
    EXPECT_EQ(writers.made[0]->video_appends.size(), 3u);
  }
}

// A writer whose sound queue is full (its encoder busy, its drive held up):
// the input's own sound waits for it in order and follows once it takes more,
// none lost; a writer that takes none for the whole take (longer than the
// wait holds) loses the rest, and the take tells it with its losses.
TEST(BlackmagicFileRecorder, SoundTheWriterCannotTakeWaitsAndWhatIsStillLostIsTold) {
  struct Case {
    const char* name;
    int fullFor;  // frames from the start the writer takes no sound for
    double lost;  // seconds of sound the take tells lost
  };
  constexpr int kFrames = 175;  // 7 s at 25 fps, 1920 samples of sound each
  const Case cases[] = {{"full for 4 s", 100, 0.0}, {"full all along", kFrames, 7.0 - AudioTrackWriter::kMaxWaitingSeconds}};
  std::vector<int32_t> sound(1920 * 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::app();
    test::FakeWriters writers;
    writers.script = [](FakeMovieWriter::State& st) { st.audioReady = false; };
    FakeClock clock(10);
    BlackmagicFileRecorder rec(FakeBmd::api(), writers.factory(), clock);
    ASSERT_TRUE(rec.start(0, "/tmp/x/t.mov", {MovieVideoCodecType::proRes422HQ, "proRes422HQ", 1}, true, true));
    for (int i = 0; i < kFrames; ++i) {
      if (i == c.fullFor) {
        ASSERT_TRUE(test::spinUntil([&] { return rec.appendedFrameCount() == i; }));
        std::lock_guard g(writers.made[0]->mutex);
        writers.made[0]->audioReady = true;
      }
      for (auto& v : sound) v = (i + 1) << 16;  // each frame's sound its own
      if (i > 0) clock.advance(0.04);
      FakeBmd::deliver(1, 16, 8, i * 1000, 1000, 25000, true, sound);
    }
    std::optional<TakeLosses> losses;
    rec.stop([&](std::optional<std::string>, TakeLosses l, MovieWriterFailure, std::optional<double>) { losses = l; });
    ASSERT_TRUE(test::spinUntil([&] { return losses.has_value(); }));
    EXPECT_DOUBLE_EQ(losses->soundSeconds, c.lost);
    EXPECT_EQ(losses->dropped + losses->missed + losses->lostToDrive, 0);
    // What the writer got: the take's sound from its start, in order, each block at its place.
    const auto& blocks = writers.made[0]->audio_appends;
    ASSERT_EQ(blocks.size(), size_t(std::lround((7.0 - c.lost) * 25)));
    for (size_t i = 0; i < blocks.size(); ++i) {
      ASSERT_EQ(blocks[i].frames, 1920);
      EXPECT_EQ(blocks[i].samples[0], int16_t(i + 1)) << i;
      EXPECT_TRUE(blocks[i].time == blocks[0].time + MediaTime::make(int64_t(i) * 1920, 48000)) << i;
    }
  }
}

}  // namespace
}  // namespace ox
