// Encode throughput of a 1920x1080 take through our recorder, beside the
// ffmpeg command-line encoder with the same codec and settings on the same
// frames, and two real-time ProRes 422 HQ takes at once. The process pins
// itself to two CPUs so the figures are those of a two-core machine.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/host_clock.h"
#include "capture/system/ffmpeg_movie_writer.h"
#include "recording/aja_file_recorder.h"

namespace ox {
namespace {

constexpr int kW = 1920;
constexpr int kH = 1080;
constexpr int kDistinctFrames = 8;

const std::vector<std::vector<uint8_t>>& frames() {
  static const auto f = [] {
    std::vector<std::vector<uint8_t>> out(kDistinctFrames, std::vector<uint8_t>(size_t(kW) * kH * 4));
    for (int i = 0; i < kDistinctFrames; ++i) {
      auto& b = out[i];
      for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
          uint8_t* p = &b[(size_t(y) * kW + x) * 4];
          p[0] = 255;
          p[1] = uint8_t(x / 8 + i * 16);
          p[2] = uint8_t(y / 4 + ((x ^ y) & 15));
          p[3] = uint8_t((x + y + i * 32) / 6);
        }
      }
    }
    return out;
  }();
  return f;
}

std::filesystem::path benchDir() {
  static const std::filesystem::path d = [] {
    char tmpl[] = "/tmp/oxbrill_bench_XXXXXX";
    return std::filesystem::path(mkdtemp(tmpl));
  }();
  return d;
}

// One subscriber at a time; the benchmark delivers frames itself.
struct BenchAja {
  static inline AJAFrameCallback cb = nullptr;
  static inline void* ctx = nullptr;
  static int64_t start(int32_t, int32_t, AJAFrameCallback c, void* x) {
    cb = c;
    ctx = x;
    return 1;
  }
  static void stop(int64_t) { cb = nullptr; }
};

// Per-recorder fake subscriptions for the two-take case.
struct TwoAja {
  static inline AJAFrameCallback cb[2] = {nullptr, nullptr};
  static inline void* ctx[2] = {nullptr, nullptr};
  static int64_t start(int32_t, int32_t input, AJAFrameCallback c, void* x) {
    cb[input] = c;
    ctx[input] = x;
    return input + 1;
  }
  static void stop(int64_t h) { cb[h - 1] = nullptr; }
};

void deliver(AJAFrameCallback cb, void* ctx, int i) {
  AJAFrameInfo info{};
  info.width = kW;
  info.height = kH;
  info.bytesPerRow = kW * 4;
  cb(frames()[i % kDistinctFrames].data(), &info, ctx);
}

void waitForCompletion(bool& done) {
  while (!done) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Frames are handed over as soon as the recorder has appended the previous
// batch, so the figure is the encoder's throughput, with no frame dropped.
void BM_RecorderEncode1080(benchmark::State& state, MovieVideoCodecType codec, const char* name) {
  const int n = 50;
  FakeClock clock(100);
  for (auto _ : state) {
    const auto path = (benchDir() / (std::string(name) + "_ours.mov")).string();
    std::filesystem::remove(path);
    // A deep input so readiness never drops a frame; the feeder keeps four in flight.
    AJAFileRecorder rec({&BenchAja::start, &BenchAja::stop},
                        [](const std::string& p, MovieFileType t, std::string* e) {
                          return makeFfmpegMovieWriter(p, t, e, FfmpegMovieWriterOptions{64});
                        },
                        clock);
    const auto t0 = std::chrono::steady_clock::now();
    rec.start(0, 0, path, {codec, name, 1}, false, true);
    int sent = 0;
    while (sent < n) {
      if (rec.appendedFrameCount() + 4 > sent) {
        deliver(BenchAja::cb, BenchAja::ctx, sent++);
        clock.advance(0.04);
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
    bool done = false;
    rec.stop([&](std::optional<std::string>) { done = true; });
    waitForCompletion(done);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["fps"] = n / secs;
    state.counters["dropped"] = rec.drops().counts().dropped;
    state.counters["written"] = rec.appendedFrameCount();
  }
}

// The ffmpeg tool on the same frames, read from a raw file.
void BM_FfmpegToolEncode1080(benchmark::State& state, const char* args, const char* name) {
  const int n = 50;
  const auto raw = benchDir() / "frames.argb";
  if (!std::filesystem::exists(raw)) {
    std::ofstream out(raw, std::ios::binary);
    for (int i = 0; i < n; ++i) out.write(reinterpret_cast<const char*>(frames()[i % kDistinctFrames].data()), kW * kH * 4);
  }
  for (auto _ : state) {
    const auto path = benchDir() / (std::string(name) + "_tool.mov");
    const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f rawvideo -pix_fmt argb -s 1920x1080 -r 25 -i " +
                            raw.string() + " " + args + " " + path.string();
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = std::system(cmd.c_str());
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (rc != 0) state.SkipWithError("ffmpeg failed");
    state.counters["fps"] = n / secs;
  }
}

// Two ProRes 422 HQ takes fed at 25 fps in real time for 4 s each.
void BM_TwoRealTimeProResHQTakes(benchmark::State& state) {
  const int n = 100;
  for (auto _ : state) {
    AJAFileRecorder a({&TwoAja::start, &TwoAja::stop}, ffmpegMovieWriterFactory(), systemClock());
    AJAFileRecorder b({&TwoAja::start, &TwoAja::stop}, ffmpegMovieWriterFactory(), systemClock());
    const auto pa = (benchDir() / "two_a.mov").string();
    const auto pb = (benchDir() / "two_b.mov").string();
    std::filesystem::remove(pa);
    std::filesystem::remove(pb);
    const RecordingChoice hq{MovieVideoCodecType::proRes422HQ, "proRes422HQ", 1};
    a.start(0, 0, pa, hq, false, true);
    b.start(0, 1, pb, hq, false, true);
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
      std::this_thread::sleep_until(t0 + std::chrono::milliseconds(40 * i));
      deliver(TwoAja::cb[0], TwoAja::ctx[0], i);
      deliver(TwoAja::cb[1], TwoAja::ctx[1], i + 3);
    }
    bool da = false;
    bool db = false;
    a.stop([&](std::optional<std::string>) { da = true; });
    b.stop([&](std::optional<std::string>) { db = true; });
    waitForCompletion(da);
    waitForCompletion(db);
    state.counters["dropped_a"] = a.drops().counts().dropped;
    state.counters["dropped_b"] = b.drops().counts().dropped;
    state.counters["missed_a"] = a.drops().counts().missed;
    state.counters["missed_b"] = b.drops().counts().missed;
  }
}

BENCHMARK_CAPTURE(BM_RecorderEncode1080, prores422, MovieVideoCodecType::proRes422, "proRes422")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_FfmpegToolEncode1080, prores422_aw, "-c:v prores_aw -profile:v 2 -pix_fmt yuv422p10le", "p422aw")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_RecorderEncode1080, prores422hq, MovieVideoCodecType::proRes422HQ, "proRes422HQ")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_FfmpegToolEncode1080, prores422hq_aw, "-c:v prores_aw -profile:v 3 -pix_fmt yuv422p10le",
                  "phqaw")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_FfmpegToolEncode1080, prores422hq_ks, "-c:v prores_ks -profile:v 3 -pix_fmt yuv422p10le",
                  "phqks")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_RecorderEncode1080, h264, MovieVideoCodecType::h264, "h264")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_FfmpegToolEncode1080, h264,
                  "-c:v libx264 -preset veryfast -crf 18 -bf 0 -pix_fmt yuv420p -g 50", "h264")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_TwoRealTimeProResHQTakes)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace ox

int main(int argc, char** argv) {
  cpu_set_t two;
  CPU_ZERO(&two);
  CPU_SET(0, &two);
  CPU_SET(1, &two);
  sched_setaffinity(0, sizeof two, &two);
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(ox::benchDir());
  return 0;
}
