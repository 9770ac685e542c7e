// Disk playback at camera size: how long an exact seek and a frame step take
// (intra-only ProRes and long-GOP H.264 at 1920x1080), and what steady
// playback costs in processor time, forward and in reverse.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <random>
#include <vector>

#include "playback/media_player.h"

namespace {

namespace fs = std::filesystem;

void ensureApp() {
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char arg0[] = "media_player_bench";
  static char* argv[] = {arg0, nullptr};
  new QCoreApplication(argc, argv);
}

// Ten seconds of a moving test picture at 1080p25, made once per machine.
fs::path clip(bool intra) {
  const fs::path dir = fs::temp_directory_path() / "oxbrill_media_player_bench";
  fs::create_directories(dir);
  const fs::path path = dir / (intra ? "prores_1080p25.mov" : "h264_gop25_1080p25.mov");
  if (fs::exists(path)) return path;
  QStringList args{"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=25:d=10"};
  if (intra) {
    args << "-pix_fmt" << "yuv422p10le" << "-c:v" << "prores_ks" << "-profile:v" << "2";
  } else {
    args << "-pix_fmt" << "yuv420p" << "-c:v" << "libx264" << "-preset" << "veryfast" << "-b:v" << "30M"
         << "-g" << "25" << "-bf" << "2";
  }
  const fs::path partial = path.string() + ".part.mov";
  args << QString::fromStdString(partial.string());
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", args);
  ffmpeg.waitForFinished(600000);
  fs::rename(partial, path);
  return path;
}

bool waitUntil(const std::function<bool()>& done, int ms = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  }
  return done();
}

double cpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

void report(benchmark::State& state, std::vector<double> ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, static_cast<size_t>(ms.size() * 0.99))];
  state.counters["max_ms"] = ms.back();
}

// From one random frame to another: the time until the frame is decoded.
void BM_SeekToFrame(benchmark::State& state) {
  ensureApp();
  ox::MediaPlayer player(clip(state.range(0) == 1));
  if (!player.isOpen()) {
    state.SkipWithError("fixture clip could not be opened");
    return;
  }
  std::mt19937 random(7);
  std::uniform_int_distribution<int> frame(0, 249);
  std::vector<double> ms;
  for (auto _ : state) {
    const double target = frame(random) / 25.0;
    bool done = false;
    QElapsedTimer timer;
    timer.start();
    player.seek(target, [&] { done = true; });
    waitUntil([&] { return done; });
    const double elapsed = timer.nsecsElapsed() / 1e6;
    state.SetIterationTime(elapsed / 1000.0);
    ms.push_back(elapsed);
  }
  report(state, ms);
}
BENCHMARK(BM_SeekToFrame)->Arg(1)->Arg(0)->ArgName("intra")->UseManualTime()->Iterations(120)->Unit(benchmark::kMillisecond);

// One frame forward or back from a shown frame, alternating.
void BM_StepFrame(benchmark::State& state) {
  ensureApp();
  ox::MediaPlayer player(clip(state.range(0) == 1));
  if (!player.isOpen()) {
    state.SkipWithError("fixture clip could not be opened");
    return;
  }
  bool done = false;
  player.seek(5.0, [&] { done = true; });
  waitUntil([&] { return done; });
  std::vector<double> ms;
  int i = 0;
  for (auto _ : state) {
    const int delta = (i++ / 10) % 2 == 0 ? 1 : -1;
    QElapsedTimer timer;
    timer.start();
    const double target = player.stepFrames(delta);
    waitUntil([&] {
      auto f = player.currentFrame();
      return f && std::abs(f->time - target) < 0.001;
    });
    const double elapsed = timer.nsecsElapsed() / 1e6;
    state.SetIterationTime(elapsed / 1000.0);
    ms.push_back(elapsed);
  }
  report(state, ms);
}
BENCHMARK(BM_StepFrame)->Arg(1)->Arg(0)->ArgName("intra")->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

// Four seconds of play at rate 1 (forward) or -1 (reverse) with a reader
// taking each frame as the screen would: processor time per second of
// play (1.0 = one core) and the share of frames that were ready in time.
void BM_PlaybackCpu(benchmark::State& state) {
  ensureApp();
  const bool intra = state.range(0) == 1;
  const double rate = state.range(1) == 1 ? 1.0 : -1.0;
  ox::MediaPlayer player(clip(intra));
  if (!player.isOpen()) {
    state.SkipWithError("fixture clip could not be opened");
    return;
  }
  double cores = 0, delivered = 0;
  for (auto _ : state) {
    bool done = false;
    player.seek(rate > 0 ? 1.0 : 9.0, [&] { done = true; });
    waitUntil([&] { return done; });
    ox::FrameTapReader screen(player.tap());
    const double cpu0 = cpuSeconds();
    QElapsedTimer timer;
    timer.start();
    player.play(rate);
    int frames = 0;
    while (timer.elapsed() < 4000) {
      if (screen.newFrame(ox::hostTimeNow())) ++frames;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
      QThread::usleep(2000);
    }
    player.pause();
    const double wall = timer.nsecsElapsed() / 1e9;
    cores = (cpuSeconds() - cpu0) / wall;
    delivered = frames / (wall * 25.0);
  }
  state.counters["cores"] = cores;
  state.counters["frames_in_time"] = delivered;
}
BENCHMARK(BM_PlaybackCpu)
    ->Args({1, 1})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({0, 0})
    ->ArgNames({"intra", "forward"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
