// Capture engine throughput and capture-to-main latency on simulated 1080p25
// inputs, beside a plain frame copy.
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <thread>
#include <vector>

#include "bridges/aja/aja_capture.h"
#include "bridges/blackmagic/blackmagic_capture.h"
#include "model/image/yuv_converter.h"
#include "bridges/sim/sim_hardware.h"
#include "bridges/sim/sim_signal.h"
#include "capture/aja/aja_capture_engine.h"
#include "capture/blackmagic/blackmagic_capture_engine.h"

using namespace ox;

namespace {

constexpr int kW = 1920, kH = 1080;

void pumpUntil(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done() && std::chrono::steady_clock::now() < limit)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

double cpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

void BM_PlainFrameCopy1080p(benchmark::State& state) {
  std::vector<uint8_t> src(size_t(kW) * kH * 4, 7), dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainFrameCopy1080p);

// The engine's per-frame picture: one copy out of the device buffer.
void BM_PictureFromDeviceFrame1080p(benchmark::State& state) {
  std::vector<uint8_t> src(size_t(kW) * kH * 4, 7);
  for (auto _ : state) benchmark::DoNotOptimize(Picture::fromDeviceARGB(src.data(), kW, kH, kW * 4));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PictureFromDeviceFrame1080p);

// The DeckLink interface's 4:2:2 to ARGB conversion.
void BM_YUV422ToARGB1080p(benchmark::State& state) {
  std::vector<uint8_t> src(size_t(kW) * kH * 2, 128), dst(size_t(kW) * kH * 4);
  for (auto _ : state)
    yuv::convert422ToARGB(src.data(), kW * 2, dst.data(), kW * 4, kW, kH, yuv::Matrix::BT709);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_YUV422ToARGB1080p);

// Buffers out of every cache, as a frame arrives from the device (untimed).
void flushFromCaches(benchmark::State& state, std::initializer_list<std::vector<uint8_t>*> buffers) {
#if defined(__x86_64__)
  state.PauseTiming();
  for (auto* v : buffers)
    for (size_t i = 0; i < v->size(); i += 64) _mm_clflush(v->data() + i);
  _mm_mfence();
  state.ResumeTiming();
#else
  (void)state;
  (void)buffers;
#endif
}

// As a frame arrives from the device: neither the source nor the picture's
// pixels in any cache.
void BM_YUV422ToARGB1080pCold(benchmark::State& state) {
  std::vector<uint8_t> src(size_t(kW) * kH * 2, 128), dst(size_t(kW) * kH * 4);
  for (auto _ : state) {
    flushFromCaches(state, {&src, &dst});
    yuv::convert422ToARGB(src.data(), kW * 2, dst.data(), kW * 4, kW, kH, yuv::Matrix::BT709);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_YUV422ToARGB1080pCold);

// The engine's per-frame picture now: 4:2:2 converted straight into pooled picture pixels.
void BM_YUV422IntoPicture1080p(benchmark::State& state) {
  std::vector<uint8_t> src(size_t(kW) * kH * 2, 128);
  for (auto _ : state) {
    Picture::Writer writer(kW, kH);
    yuv::convert422ToARGB(src.data(), kW * 2, writer.bits(), writer.bytesPerRow(), kW, kH, yuv::Matrix::BT709,
                          yuv::Layout::HostWords);
    benchmark::DoNotOptimize(writer.finish());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_YUV422IntoPicture1080p);

// A live picture made at a panel's size in the conversion: a 4:2:2 frame
// (from the DeckLink interface, range(0) 1) or an A,R,G,B one (from the SDI
// card, 0) to 540 x 304 host words, the frame cold as it comes from the
// device; beside it, a whole 1080p picture scaled down to that size.
void BM_FrameToPanelSize(benchmark::State& state) {
  const bool yuv422 = state.range(0) == 1;
  std::vector<uint8_t> src(size_t(kW) * kH * (yuv422 ? 2 : 4));
  for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 2654435761u >> 13);
  for (auto _ : state) {
    flushFromCaches(state, {&src});
    Picture::Writer writer(540, 304);
    if (yuv422)
      yuv::scale422ToARGB(src.data(), kW * 2, writer.bits(), writer.bytesPerRow(), kW, kH, 540, 304,
                          yuv::Matrix::BT709, yuv::Layout::HostWords);
    else
      yuv::scaleARGB(src.data(), kW * 4, writer.bits(), writer.bytesPerRow(), kW, kH, 540, 304,
                     yuv::Layout::HostWords);
    benchmark::DoNotOptimize(writer.finish());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FrameToPanelSize)->Arg(1)->Arg(0);

void BM_PictureScaledToPanelSize(benchmark::State& state) {
  std::vector<uint8_t> src(size_t(kW) * kH * 4);
  for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 2654435761u >> 13);
  const PicturePtr whole = Picture::fromDeviceARGB(src.data(), kW, kH, kW * 4);
  for (auto _ : state) benchmark::DoNotOptimize(Picture::scaled(whole, QSize(540, 304)));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PictureScaledToPanelSize);

// What the simulated card spends drawing a frame (not part of an engine's cost).
void BM_SimulatedTestPicture1080p(benchmark::State& state) {
  std::vector<uint8_t> dst(size_t(kW) * kH * 4);
  int64_t n = 0;
  for (auto _ : state) sim::drawTestPicture(dst.data(), kW, kH, kW * 4, false, n++, "01:00:00:00");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SimulatedTestPicture1080p);

// Stepped: one frame at a time through card, engine, box and main-thread publish.
template <typename Engine>
void steppedEngine(benchmark::State& state, const std::function<void(Engine&)>& start) {
  sim::setStepped(true);
  Engine engine(sim::clock());
  engine.screenReaders()->show(&state, QSize(540, 304));
  start(engine);
  pumpUntil([&] { return sim::pacedConsumerCount() == 1 && !engine.isReconnecting(); });
  for (auto _ : state) {
    const auto before = engine.latestImage();
    sim::advanceFrames(1);
    pumpUntil([&] { return engine.latestImage() != before; });
  }
  state.SetItemsProcessed(state.iterations());
  engine.stop();
  pumpUntil([] { return sim::pacedConsumerCount() == 0; });
  sim::setStepped(false);
}

void BM_AJAEngineStepped1080p(benchmark::State& state) {
  steppedEngine<AJACaptureEngine>(state, [](auto& e) { e.start(0, 0); });
}
BENCHMARK(BM_AJAEngineStepped1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BlackmagicEngineStepped1080p(benchmark::State& state) {
  steppedEngine<BlackmagicCaptureEngine>(state, [](auto& e) { e.start(0); });
}
BENCHMARK(BM_BlackmagicEngineStepped1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

// Real time at 25 fps for 4 s, the picture shown on a panel of 540 x 304
// pixels (and, with `whole`, the box held to full size as the SDI output and
// the stream hold it): CPU share of the process, the part of it the
// simulated card spends drawing pictures and tone (hardware on a real card),
// what remains (the capture path: conversion, picture, box, publication),
// and the delay from the box store to the main-thread publish.
template <typename Engine>
void realTimeEngine(benchmark::State& state, const std::function<void(Engine&)>& start, bool whole = false) {
  for (auto _ : state) {
    sim::setStepped(false);
    Engine engine;
    engine.screenReaders()->show(&state, QSize(540, 304));
    LatestFrameBox::FullSizeHold hold = whole ? engine.outputFrame()->holdFullSize() : nullptr;
    std::vector<double> lags;
    QObject::connect(&engine, &Engine::latestImageChanged, [&] {
      const auto snap = engine.outputFrame()->read();
      if (engine.latestImage() == snap.image || whole) lags.push_back(systemClock().now() - snap.setAt);
    });
    start(engine);
    pumpUntil([&] { return engine.latestImage() != nullptr; });
    lags.clear();
    const double cpu0 = cpuSeconds(), sig0 = sim::signalCpuSeconds(), wall0 = systemClock().now();
    QEventLoop loop;
    QTimer::singleShot(4000, &loop, &QEventLoop::quit);
    loop.exec();
    const double cpu = cpuSeconds() - cpu0, sig = sim::signalCpuSeconds() - sig0, wall = systemClock().now() - wall0;
    engine.stop();
    pumpUntil([] { return sim::pacedConsumerCount() == 0; });
    std::sort(lags.begin(), lags.end());
    state.counters["frames"] = double(lags.size());
    state.counters["fps"] = double(lags.size()) / wall;
    state.counters["cpu_pct_core"] = 100.0 * cpu / wall;
    state.counters["card_pct_core"] = 100.0 * sig / wall;
    state.counters["capture_pct_core"] = 100.0 * (cpu - sig) / wall;
    if (!lags.empty()) {
      state.counters["lag_median_ms"] = 1000 * lags[lags.size() / 2];
      state.counters["lag_p99_ms"] = 1000 * lags[std::min(lags.size() - 1, lags.size() * 99 / 100)];
    }
  }
}

void BM_AJAEngineRealTime1080p25(benchmark::State& state) {
  realTimeEngine<AJACaptureEngine>(state, [](auto& e) { e.start(0, 0); });
}
BENCHMARK(BM_AJAEngineRealTime1080p25)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The DeckLink path adds the 4:2:2 to ARGB conversion.
void BM_BlackmagicEngineRealTime1080p25(benchmark::State& state) {
  realTimeEngine<BlackmagicCaptureEngine>(state, [](auto& e) { e.start(0); });
}
BENCHMARK(BM_BlackmagicEngineRealTime1080p25)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// With the SDI output or the stream on: whole pictures for the box, the
// screen's made from them.
void BM_AJAEngineRealTime1080p25Whole(benchmark::State& state) {
  realTimeEngine<AJACaptureEngine>(state, [](auto& e) { e.start(0, 0); }, true);
}
BENCHMARK(BM_AJAEngineRealTime1080p25Whole)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BlackmagicEngineRealTime1080p25Whole(benchmark::State& state) {
  realTimeEngine<BlackmagicCaptureEngine>(state, [](auto& e) { e.start(0); }, true);
}
BENCHMARK(BM_BlackmagicEngineRealTime1080p25Whole)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  AJAStopAllCaptures();
  BlackmagicStopAllCaptures();
  return 0;
}
