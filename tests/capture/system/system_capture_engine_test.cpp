#include "capture/system/system_capture_engine.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <random>
#include <thread>

#include "base/host_clock.h"
#include "capture/system/capture_device_manager.h"
#include "capture/system/fake_movie_writer.h"
#include "movie_probe.h"
#include "writer_test_support.h"

namespace ox {
namespace {

QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "capture_tests";
  static char* argv[] = {name, nullptr};
  static auto* a = new QCoreApplication(argc, argv);
  return *a;
}

bool spinUntil(const std::function<bool()>& done, double seconds = 30) {
  app();
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

using test::TempDir;

TEST(SystemCaptureDevice, OnlyAllowListedTestSourcesAndExistingDevicesResolve) {
  const struct {
    const char* id;
    const char* wantGraph;  // null: refused
  } cases[] = {
      {"lavfi:testsrc2", "testsrc2=size=1280x720:rate=25"},
      {"lavfi:smptebars=size=320x180:rate=30000/1001", "smptebars=size=320x180:rate=30000/1001"},
      {"lavfi:color=c=red:s=64x36:r=50", "color=c=red:size=64x36:rate=50"},
      {"lavfi:testsrc2=d=3", "testsrc2=size=1280x720:rate=25:duration=3"},
      {"lavfi:testsrc2=d=3s", nullptr},
      {"lavfi:movie=/etc/passwd", nullptr},
      {"lavfi:testsrc2=size=320x180:filename=/etc/passwd", nullptr},
      {"lavfi:testsrc2=size=320x180,movie=x", nullptr},
      {"lavfi:color=c=red;movie", nullptr},
      {"lavfi:testsrc2=size=320x180[out]", nullptr},
      {"lavfi:sine", nullptr},
      {"lavfi:testsrc2=size=4096x2160:rate=120", "testsrc2=size=4096x2160:rate=120"},
      {"lavfi:testsrc2=size=2160x4096:rate=120000/1001", "testsrc2=size=2160x4096:rate=120000/1001"},
      {"lavfi:testsrc2=size=9999x9999:rate=999", nullptr},
      {"lavfi:testsrc2=size=4097x2160", nullptr},
      {"lavfi:testsrc2=size=4096x4096", nullptr},
      {"lavfi:smptebars=rate=121", nullptr},
      {"lavfi:smptebars=rate=1000/1", nullptr},
      {"lavfi:smptebars=rate=1/2", nullptr},
      {"v4l2:/dev/oxbrill-no-such-device", nullptr},
      {"v4l2:/etc/passwd", nullptr},
      {"v4l2:/dev/../etc/passwd", nullptr},
      {"v4l2:/dev/null", nullptr},  // a character device, but no camera
      {"v4l2:/dev/shm", nullptr},
      {"aja:0:1", nullptr},
      {"bmd:0", nullptr},
  };
  for (const auto& c : cases) {
    const auto r = resolveSystemCaptureDevice(c.id);
    if (!c.wantGraph) {
      EXPECT_FALSE(r) << c.id;
      continue;
    }
    ASSERT_TRUE(r) << c.id;
    EXPECT_EQ(r->format, "lavfi");
    EXPECT_EQ(r->url, c.wantGraph);
  }
}

TEST(SystemCaptureEngine, AMissingDeviceCannotRecord) {
  app();
  SystemCaptureEngine engine("v4l2:/dev/oxbrill-no-such-device");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(engine.startRecording("/tmp/never.mov", {}));
  const auto out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[REC] system capture: not configured (Device not found — check the Thunderbolt/USB "
                     "connection.), can't record"),
            std::string::npos)
      << out;
  EXPECT_TRUE(engine.errorMessage());
}

TEST(SystemCaptureEngine, RecordsATestSourceIntoAMovie) {
  app();
  TempDir dir;
  const auto path = (dir.path / "cam.MP4").string();
  SystemCaptureEngine engine("lavfi:testsrc2=size=320x180:rate=25");
  ASSERT_TRUE(engine.startRecording(path, {MovieVideoCodecType::h264, "h264", 2}));
  ASSERT_TRUE(spinUntil([&] { return engine.appendedFrameCount() >= 25; }));
  bool done = false;
  std::optional<std::string> got;
  engine.stopRecording([&](std::optional<std::string> p) {
    done = true;
    got = p;
  });
  ASSERT_TRUE(spinUntil([&] { return done; }));
  ASSERT_EQ(got, path);
  const auto m = test::probeMovie(path);
  EXPECT_EQ(m.majorBrand, "iso5");  // MPEG-4 from the upper-case extension
  EXPECT_EQ(m.video.codec, "h264");
  EXPECT_EQ(m.video.width, 160);
  EXPECT_EQ(m.video.height, 90);
  ASSERT_GE(m.video.pts.size(), 25u);
  EXPECT_TRUE(test::strictlyIncreasing(m.video.pts));
  // Stamps follow the source's 25 fps clock. A loaded machine's encoder may
  // not be ready for a frame: that frame is dropped and counted, and leaves a
  // gap of whole frame periods.
  int missing = 0;
  for (size_t i = 1; i < m.video.pts.size(); ++i) {
    const double periods = (m.video.pts[i] - m.video.pts[i - 1]) / 0.04;
    EXPECT_NEAR(periods, std::round(periods), 0.025) << "frame " << i;
    missing += int(std::lround(periods)) - 1;
  }
  EXPECT_LE(missing, engine.drops().counts().dropped);
  EXPECT_FALSE(m.audio.present);
  EXPECT_FALSE(engine.latestPicture()) << "no panel shows the camera";
}

// Shown small, the camera's one conversion also scales the frame down; a
// take gets whole frames from its first to its last while the screen's
// picture stays at the panel's size, and the frames are small again once it
// ends.
TEST(SystemCaptureEngine, FramesAtTheScreenSizeExceptForATake) {
  app();
  TempDir dir;
  const auto path = (dir.path / "cam.mov").string();
  SystemCaptureEngine engine("lavfi:color=c=red:size=640x360:rate=25");
  int panel = 0;
  engine.screenReaders()->show(&panel, QSize(150, 80));
  engine.start();
  ASSERT_TRUE(spinUntil([&] { return engine.latestFrame() != nullptr && engine.latestPicture() != nullptr; }));
  auto frame = engine.latestFrame();
  EXPECT_EQ(QSize(frame->width, frame->height), QSize(142, 80));
  EXPECT_TRUE(frame->reduced);
  const PicturePtr picture = engine.latestPicture();
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->image().size(), QSize(142, 80));
  const QRgb red = picture->image().pixel(80, 45);
  EXPECT_GE(qRed(red), 250);
  EXPECT_LE(qGreen(red), 4);
  EXPECT_LE(qBlue(red), 4);

  ASSERT_TRUE(engine.startRecording(path, {MovieVideoCodecType::h264, "h264", 1}));
  ASSERT_TRUE(spinUntil([&] { return engine.appendedFrameCount() >= 5; }));
  frame = engine.latestFrame();
  EXPECT_EQ(QSize(frame->width, frame->height), QSize(640, 360));
  EXPECT_EQ(engine.latestPicture()->image().size(), QSize(142, 80)) << "the screen's size while recording";
  bool done = false;
  std::optional<std::string> got;
  engine.stopRecording([&](std::optional<std::string> p) {
    done = true;
    got = p;
  });
  ASSERT_TRUE(spinUntil([&] { return done; }));
  ASSERT_EQ(got, path);
  const auto m = test::probeMovie(path);
  EXPECT_EQ(m.video.width, 640);
  EXPECT_EQ(m.video.height, 360);
  EXPECT_GE(m.video.pts.size(), 5u);
  EXPECT_EQ(int(m.video.pts.size()), engine.appendedFrameCount()) << "every frame the take got was whole";
  ASSERT_TRUE(spinUntil([&] {
    const auto f = engine.latestFrame();
    return f && f->width == 142;
  }));
  // No panel: frames are not converted at all, yet a take armed as one came gets it whole.
  engine.screenReaders()->hide(&panel);
  ASSERT_TRUE(spinUntil([&] {
    const auto f = engine.latestFrame();
    return f && f->reduced && f->bytes.empty() && f->whole;
  }));
}

// A paced camera that loses nothing, shown at a quarter of its width: the
// frame being made small as a take is armed (or stopped) is still one of the
// take's, and reaches its file whole. Takes armed and stopped at random
// instants tell no loss, and every frame they wrote is whole. The camera is
// small so that it keeps its pace on a busy machine under the sanitizers: a
// generator that falls behind its own times loses frames for real.
// Writers of fake files, each take's state kept in `writers`.
auto fakeWritersInto(std::mutex& mutex, std::vector<std::shared_ptr<FakeMovieWriter::State>>& writers) {
  return [&mutex, &writers](const std::string& p, MovieFileType t, std::string*) -> std::unique_ptr<MovieWriter> {
    auto st = std::make_shared<FakeMovieWriter::State>();
    st->path = p;
    st->type = t;
    std::lock_guard g(mutex);
    writers.push_back(st);
    return std::make_unique<FakeMovieWriter>(st);
  };
}

TEST(SystemCaptureEngine, TakesArmedAnywhereWhileShownSmallTellNoLoss) {
  app();
  TempDir dir;
  std::mutex mutex;
  std::vector<std::shared_ptr<FakeMovieWriter::State>> writers;
  SystemCaptureEngine engine("lavfi:testsrc2=size=320x180:rate=25", fakeWritersInto(mutex, writers));
  int panel = 0;
  engine.screenReaders()->show(&panel, QSize(80, 45));
  engine.start();
  ASSERT_TRUE(spinUntil([&] {
    const auto f = engine.latestFrame();
    return f && f->reduced && f->width == 80;
  }));
  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> instant(0.0, 0.08);
  for (int take = 0; take < 40; ++take) {
    SCOPED_TRACE("take " + std::to_string(take) + ", seed " + std::to_string(seed));
    // Shown small again between takes, then armed anywhere within two frame times.
    ASSERT_TRUE(spinUntil([&] {
      const auto f = engine.latestFrame();
      return f && f->reduced;
    }));
    const auto armAt = std::chrono::steady_clock::now() + std::chrono::duration<double>(instant(rng));
    ASSERT_TRUE(spinUntil([&] { return std::chrono::steady_clock::now() >= armAt; }));
    ASSERT_TRUE(engine.startRecording((dir.path / ("take" + std::to_string(take) + ".mov")).string(), {}));
    const int frames = 2 + take % 4;
    // The count is the last take's until the arming reaches the capture queue: this take's own writer says.
    ASSERT_TRUE(spinUntil([&] {
      std::lock_guard g(mutex);
      if (int(writers.size()) <= take) return false;
      std::lock_guard w(writers.back()->mutex);
      return int(writers.back()->video_appends.size()) >= frames;
    }));
    const auto stopAt = std::chrono::steady_clock::now() + std::chrono::duration<double>(instant(rng));
    ASSERT_TRUE(spinUntil([&] { return std::chrono::steady_clock::now() >= stopAt; }));
    bool done = false;
    FrameDropCounter::Counts counts;
    engine.stopRecording([&](std::optional<std::string>, FrameDropCounter::Counts c, MovieWriterFailure,
                             std::optional<double>) {
      counts = c;
      done = true;
    });
    ASSERT_TRUE(spinUntil([&] { return done; }));
    EXPECT_EQ(counts.missed, 0);
    EXPECT_EQ(counts.dropped, 0);
    std::lock_guard g(mutex);
    ASSERT_EQ(int(writers.size()), take + 1);
    std::lock_guard w(writers.back()->mutex);
    EXPECT_EQ(writers.back()->sourceWidth, 320);
    EXPECT_EQ(int(writers.back()->video_appends.size()), engine.appendedFrameCount());
    for (const auto& a : writers.back()->video_appends) EXPECT_EQ(QSize(a.width, a.height), QSize(320, 180));
  }
}

// A camera whose driver starts its times over (back to 0 after a format
// change or a reconnect, or far ahead) before, within or just after a take,
// or hands one frame over without a time:
// the take goes on across the break, its new stream where it was handed
// over, every frame the camera handed over between R and the stop is in the
// file, in order, and the loss told is the frames the camera really lost,
// none across a break that lost no frame time.
TEST(SystemCaptureEngine, TakesAcrossARestartOfTheCamerasTimes) {
  app();
  constexpr double kPeriod = 0.04;
  enum class When { inTake, beforeR, afterStop };
  const struct {
    const char* name;
    When when;
    double restartTo;    // the first new frame's time, or above 0: this far ahead of the last
    int lostAfter = -1;  // the camera loses 3 frames this many frames after the restart
    bool queued = false;  // a slow encoder holds frames of both streams on the capture queue
    bool stopQueued = false;  // and still holds them at the stop
    bool untimed = false;     // instead of a restart, one frame handed over without a time
    bool bounded = false;     // the writer refuses pictures past 12 unencoded, as the FFmpeg writer does
  } rows[] = {
      {"back to 0 mid-take", When::inTake, 0},
      {"back to 0 mid-take, frames of both streams queued", When::inTake, 0, -1, true},
      // Every frame of the new stream waits on the queue: when each came is
      // when the camera handed it over, not when the queue got to it.
      {"back to 0 mid-take, frames queued until the stop", When::inTake, 0, -1, true, true},
      {"back to 0 mid-take, 3 frames lost after it", When::inTake, 0, 5},
      // A break: the new stream is held for its placement (a second), then
      // goes to a writer that takes a few pictures at a time.
      {"back to 0 mid-take after a break of 3 frames, a bounded writer", When::inTake, 0, 0, false, false, false, true},
      {"1000 s ahead mid-take", When::inTake, 1000},
      {"a frame without a time mid-take", When::inTake, 0, -1, false, false, true},
      {"back to 0 in the live view just before R", When::beforeR, 0},
      {"back to 0 just after the stop", When::afterStop, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The camera: each frame's time as it hands it over, and when.
    struct Handed {
      double at = 0;      // host time it was handed over
      double device = 0;  // its time on the camera's clock
      int stream = 0;
      double made = 0;  // when the source made it, on its own clock, which no restart moves
    };
    struct Camera {
      std::mutex mutex;
      bool restartNext = false;
      bool untimedNext = false;
      double restartTo = 0;
      double base = 0;  // device time - host-placed time, in this stream
      int stream = 0;
      int loseAt = -1;  // index in handed of the first frame lost
      int lost = 0;
      std::vector<Handed> handed;
    };
    auto camera = std::make_shared<Camera>();
    auto times = [camera](double t) -> std::optional<double> {
      std::lock_guard g(camera->mutex);
      if (camera->loseAt >= 0 && int(camera->handed.size()) == camera->loseAt && camera->lost < 3) {
        ++camera->lost;
        return std::nullopt;
      }
      if (camera->untimedNext) {
        // Where the take should place it: the camera's own time.
        camera->untimedNext = false;
        camera->handed.push_back({hostTimeNow(), t + camera->base, camera->stream, t});
        return std::numeric_limits<double>::quiet_NaN();
      }
      if (camera->restartNext) {
        camera->restartNext = false;
        const double last = camera->handed.empty() ? t : camera->handed.back().device;
        camera->base = (camera->restartTo > 0 ? last + camera->restartTo : camera->restartTo) - t;
        ++camera->stream;
      }
      camera->handed.push_back({hostTimeNow(), t + camera->base, camera->stream, t});
      return t + camera->base;
    };
    std::mutex mutex;
    std::vector<std::shared_ptr<FakeMovieWriter::State>> writers;
    TempDir dir;
    SystemCaptureEngine engine("lavfi:testsrc2=size=320x180:rate=25", fakeWritersInto(mutex, writers), times);
    auto handedCount = [&] {
      std::lock_guard g(camera->mutex);
      return int(camera->handed.size());
    };
    auto appended = [&] {
      std::lock_guard g(mutex);
      if (writers.empty()) return 0;
      std::lock_guard w(writers.back()->mutex);
      return int(writers.back()->video_appends.size());
    };
    auto restart = [&] {
      std::lock_guard g(camera->mutex);
      if (row.untimed) {
        camera->untimedNext = true;
        return;
      }
      camera->restartNext = true;
      camera->restartTo = row.restartTo;
      if (row.lostAfter >= 0) camera->loseAt = int(camera->handed.size()) + row.lostAfter;
    };
    int handedAtRestart = 0;
    auto afterRestart = [&](int frames) {
      if (row.untimed) return spinUntil([&] { return handedCount() >= handedAtRestart + frames; });
      return spinUntil([&] {
        std::lock_guard g(camera->mutex);
        return std::count_if(camera->handed.begin(), camera->handed.end(), [](const Handed& h) { return h.stream > 0; }) >=
               frames;
      });
    };
    engine.start();
    // A second of live view places the camera's clock.
    ASSERT_TRUE(spinUntil([&] { return handedCount() >= 25; }));
    if (row.when == When::beforeR) {
      restart();
      ASSERT_TRUE(afterRestart(2));
    }
    const double r0 = hostTimeNow();
    ASSERT_TRUE(engine.startRecording((dir.path / "take.mov").string(), {}));
    const double r1 = hostTimeNow();
    ASSERT_TRUE(spinUntil([&] { return appended() >= 15; }));
    if (row.bounded) {
      std::lock_guard g(mutex);
      std::lock_guard w(writers.back()->mutex);
      writers.back()->unencodedBound = 12;
    }
    if (row.when == When::inTake) {
      if (row.queued) {
        std::lock_guard g(mutex);
        std::lock_guard w(writers.back()->mutex);
        writers.back()->readyDelayMs = 100;
      }
      if (row.queued) std::this_thread::sleep_for(std::chrono::milliseconds(200));
      handedAtRestart = handedCount();
      restart();
      ASSERT_TRUE(afterRestart(row.queued ? 8 : 3));
      if (row.queued && !row.stopQueued) {
        std::lock_guard g(mutex);
        std::lock_guard w(writers.back()->mutex);
        writers.back()->readyDelayMs = 0;
      }
      ASSERT_TRUE(afterRestart(row.bounded ? 40 : 15));
    }
    bool done = false;
    FrameDropCounter::Counts counts;
    const double s0 = hostTimeNow();
    engine.stopRecording(
        [&](std::optional<std::string>, FrameDropCounter::Counts c, MovieWriterFailure, std::optional<double>) {
          counts = c;
          done = true;
        });
    if (row.when == When::afterStop) restart();
    ASSERT_TRUE(spinUntil([&] { return done; }));
    if (row.when == When::afterStop) {
      ASSERT_TRUE(afterRestart(2));
    }
    const auto strays = engine.drops().strays();
    std::vector<Handed> handed;
    {
      std::lock_guard g(camera->mutex);
      handed = camera->handed;
    }
    std::vector<double> file;
    {
      std::lock_guard g(mutex);
      ASSERT_EQ(writers.size(), 1u);
      std::lock_guard w(writers.back()->mutex);
      for (const auto& a : writers.back()->video_appends) file.push_back(a.time.seconds());
    }
    ASSERT_GE(file.size(), 15u);
    // The camera lost 3 frames, or none. A new stream that came late
    // throughout its hold (a busy host) stands late, by its least late frame:
    // the counter can't tell that from a break, but the file lacks every
    // frame time it told, no more, no less.
    int gaps = 0;
    for (size_t i = 1; i < file.size(); ++i)
      gaps += int(std::max(0L, std::lround((file[i] - file[i - 1]) / kPeriod) - 1));
    const auto edges = engine.drops().missedAtEdges();
    // A picture the writer refused leaves its gap too.
    EXPECT_EQ(counts.missed - edges.atStart - edges.atEnd + counts.dropped, gaps) << "told as many as the file lacks";
    EXPECT_GE(gaps, row.lostAfter >= 0 ? 3 : 0);
    if (row.bounded && counts.dropped > 0) {
      // A busy host kept the bounded writer from keeping up, so it refused
      // pictures that came placed, as it should. Those held for the new
      // stream's placement are never refused: each is in the file, where
      // the new stream's frames (placed at the take's times, not at its
      // own) keep its own gaps from its first.
      std::vector<double> held, placed;
      double heldFrom = -1;
      for (const Handed& h : handed) {
        if (h.stream == 0) continue;
        if (heldFrom < 0) heldFrom = h.at;
        // (a frame's arrival is seen a little later by the take than here)
        if (h.at < heldFrom + FrameDropCounter::kHold - 2 * kPeriod && h.at < s0 - kPeriod / 2) held.push_back(h.device);
      }
      for (double t : file)
        if (std::none_of(handed.begin(), handed.end(),
                         [&](const Handed& h) { return h.stream == 0 && std::abs(h.device - t) < 1e-4; }))
          placed.push_back(t);
      ASSERT_FALSE(held.empty());
      ASSERT_GE(placed.size(), held.size()) << "frames held for their placement were refused";
      for (size_t i = 0; i < held.size(); ++i)
        EXPECT_NEAR(placed[i] - placed[0], held[i] - held[0], 1e-4)
            << "frame " << i << " of the new stream, held for its placement, is not in its place in the file";
      continue;
    }
    EXPECT_EQ(counts.dropped, 0);
    EXPECT_EQ(strays.restarts, row.when == When::inTake && !row.untimed ? 1 : 0);
    EXPECT_TRUE(test::strictlyIncreasing(file));
    // The file's first frame is a frame the camera handed over at its own time;
    // from there the file holds the frames it handed over one by one, each
    // after the last by the camera's own gap, or across a break a frame time
    // on or more (a new stream is placed by its own line, within the margin
    // that line is known to), by as long as passed between them on the
    // host's clock (less the last one's lateness, which a loaded host may
    // make a while).
    size_t first = 0;
    while (first < handed.size() && std::abs(handed[first].device - file[0]) > 1e-4) ++first;
    ASSERT_LT(first, handed.size()) << "the file's first frame is one the camera handed over";
    ASSERT_LE(first + file.size(), handed.size());
    for (size_t i = 1; i < file.size(); ++i) {
      const Handed& h = handed[first + i];
      const Handed& before = handed[first + i - 1];
      if (h.stream == before.stream) {
        EXPECT_NEAR(file[i] - file[i - 1], h.device - before.device, 1e-4) << "frame " << i;
      } else {
        EXPECT_GE(file[i] - file[i - 1], kPeriod - FrameDropCounter::kShownMargin)
            << "frame " << i << ", the new stream's first";
        // A busy host hands the frames over late and in bursts: the source's
        // own clock tells how long passed between them when their arrivals can't.
        EXPECT_LE(file[i] - file[i - 1], std::max({kPeriod, h.at - before.at, h.made - before.made}) + 0.1)
            << "frame " << i;
      }
    }
    // Every frame handed over between R and the stop is in it.
    for (size_t k = 0; k < handed.size(); ++k) {
      if (handed[k].at >= r1 && handed[k].at < s0 - kPeriod / 2) {
        EXPECT_TRUE(k >= first && k < first + file.size())
            << "frame " << k << " of " << handed.size() << ", stream " << handed[k].stream << ", handed over "
            << handed[k].at - r1 << " s after R and " << s0 - handed[k].at << " s before the stop; the file holds "
            << first << " to " << first + file.size() - 1;
      }
    }
    EXPECT_GT(handed[first].at, r0 - 2 * kPeriod) << "no frame long before R";
  }
}

TEST(SystemCaptureEngine, StopRightAfterArmingGivesNoFile) {
  app();
  TempDir dir;
  const auto path = (dir.path / "cam.mov").string();
  SystemCaptureEngine engine("lavfi:color=c=blue:size=64x36:rate=5");
  testing::internal::CaptureStdout();
  ASSERT_TRUE(engine.startRecording(path, {}));
  bool done = false;
  std::optional<std::string> got = "unset";
  engine.stopRecording([&](std::optional<std::string> p) {
    done = true;
    got = p;
  });
  ASSERT_TRUE(spinUntil([&] { return done; }));
  const auto out = testing::internal::GetCapturedStdout();
  if (out.find("[REC] system capture: writing") != std::string::npos) {
    // On a busy machine the first frame can beat the stop: then the take is complete with what came.
    EXPECT_EQ(got, path);
    EXPECT_GE(test::probeMovie(path).video.pts.size(), 1u);
    return;
  }
  EXPECT_FALSE(got);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_NE(out.find("[REC] system capture stop: writer status=-1 error=nil appendedFrames=0"), std::string::npos)
      << out;
}

TEST(SystemCaptureEngine, OpensTheDeviceOffTheMainThread) {
  app();
  TempDir dir;
  SystemCaptureEngine engine("lavfi:color=c=blue:size=64x36:rate=25");
  ASSERT_TRUE(engine.startRecording((dir.path / "cam.mov").string(), {}));
  // Armed at once; the device opens on the capture queue and reports later.
  EXPECT_FALSE(engine.isConfigured());
  ASSERT_TRUE(spinUntil([&] { return engine.isConfigured() && engine.appendedFrameCount() >= 3; }));
  bool done = false;
  engine.stopRecording([&](std::optional<std::string>) { done = true; });
  ASSERT_TRUE(spinUntil([&] { return done; }));
}

TEST(SystemCaptureEngine, ADeviceThatStopsDeliveringIsOpenedAgain) {
  // The source ends after one second, as an unplugged camera does; the take
  // running across the gap goes on once the device is back.
  app();
  TempDir dir;
  const auto path = (dir.path / "cam.mov").string();
  SystemCaptureEngine engine("lavfi:color=c=red:size=64x36:rate=25:duration=1");
  std::vector<std::optional<QString>> messages;
  QObject::connect(&engine, &SystemCaptureEngine::errorMessageChanged, [&] { messages.push_back(engine.errorMessage()); });
  testing::internal::CaptureStdout();
  ASSERT_TRUE(engine.startRecording(path, {MovieVideoCodecType::h264, "h264", 1}));
  ASSERT_TRUE(spinUntil([&] { return engine.errorMessage().has_value(); }, 20));
  const int beforeGap = engine.appendedFrameCount();
  EXPECT_GT(beforeGap, 10);
  ASSERT_TRUE(spinUntil([&] { return !engine.errorMessage() && engine.appendedFrameCount() > beforeGap + 5; }, 20));
  bool done = false;
  std::optional<std::string> got;
  FrameDropCounter::Counts drops;
  engine.stopRecording([&](std::optional<std::string> p, FrameDropCounter::Counts d, MovieWriterFailure, std::optional<double>) {
    done = true;
    got = p;
    drops = d;
  });
  ASSERT_TRUE(spinUntil([&] { return done; }));
  const auto out = testing::internal::GetCapturedStdout();
  const std::string name = "lavfi:color=c=red:size=64x36:rate=25:duration=1";
  EXPECT_NE(out.find("[REC] system capture: read failed for " + name + ": End of file"), std::string::npos) << out;
  // The first watchdog tick after 3 s without frames (3 or 4 s on a busy machine).
  const bool three = out.find("[REC] system capture: no frames for 3s — reconnecting " + name) != std::string::npos;
  const bool four = out.find("[REC] system capture: no frames for 4s — reconnecting " + name) != std::string::npos;
  EXPECT_TRUE(three || four) << out;
  EXPECT_NE(out.find("[REC] system capture: (re)connect succeeded for " + name), std::string::npos) << out;
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[0], "Couldn't read " + QString::fromStdString(name) + ": End of file");
  EXPECT_EQ(messages[1], std::nullopt);
  ASSERT_EQ(got, path);
  // The gap of about three seconds is counted as frames that never came, not
  // as frames the encoder refused (a starved encoder on a busy machine may
  // refuse a few of the frames that did come).
  EXPECT_GT(drops.missed, 50);
  EXPECT_LT(drops.dropped, drops.missed);
  const auto m = test::probeMovie(path);
  EXPECT_EQ(static_cast<int>(m.video.pts.size()), engine.appendedFrameCount());
  EXPECT_TRUE(test::strictlyIncreasing(m.video.pts));
  EXPECT_GT(m.video.durationSeconds(), 3.0);
}

TEST(SystemCaptureEngine, NeverOverwritesAnExistingFile) {
  app();
  TempDir dir;
  const auto path = (dir.path / "cam.mov").string();
  { std::ofstream(path) << "earlier"; }
  SystemCaptureEngine engine("lavfi:color=c=blue:size=64x36:rate=5");
  EXPECT_FALSE(engine.startRecording(path, {}));
  EXPECT_EQ(std::filesystem::file_size(path), 7u);
}

TEST(CaptureDeviceManager, ListsOnlyVideoCaptureNodes) {
  TempDir dir;
  { std::ofstream(dir.path / "video0") << "not a device"; }
  EXPECT_TRUE(CaptureDeviceManager::discover(QString::fromStdString(dir.path.string())).isEmpty());
  for (const auto& d : CaptureDeviceManager::discover("/dev")) {
    EXPECT_TRUE(d.id.startsWith("v4l2:")) << d.id.toStdString();
  }
}

}  // namespace
}  // namespace ox
