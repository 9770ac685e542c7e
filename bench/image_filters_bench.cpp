// Frames per second of the monitoring picture's filters on a 1920x1080
// frame, beside a plain copy of the same frame as the memory limit.
#include "model/image/picture_filter.h"
#include "model/image/row_pool.h"
#include "model/image/simd.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

namespace {

// A green-screen scene: backdrop, a skin-toned subject over about a third
// of the frame, and noise.
QImage testFrame() {
  QImage img(1920, 1080, QImage::Format_ARGB32_Premultiplied);
  std::mt19937 rng(11);
  for (int y = 0; y < img.height(); ++y) {
    auto* row = reinterpret_cast<uint32_t*>(img.scanLine(y));
    for (int x = 0; x < img.width(); ++x) {
      const bool subject = (x - 960) * (x - 960) * 4 + (y - 540) * (y - 540) * 9 < 1200 * 1200;
      const int n = int(rng() % 24) - 12;
      const int r = (subject ? 220 : 40) + n, g = (subject ? 170 : 190) + n, b = (subject ? 140 : 60) + n;
      row[x] = 0xff000000u | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
    }
  }
  return img;
}

const QImage& frame() {
  static const QImage f = testFrame();
  return f;
}

const ox::ChromaKeyParams kKey{true, ox::ChromaKeyParams::Screen::green, 40, 25};
const ox::ColorParams kColor{true, 0.5, 15, -20, 10};

// Arg 0: slices (threads); arg 1: 1 the best paths this CPU has, 0 the
// portable ones, 2 AVX2 without AVX-512, as on machines without them.
void run(benchmark::State& state, const ox::ChromaKeyParams& key, const ox::ColorParams& color) {
  const int parts = int(state.range(0));
  const int paths = int(state.range(1));
  ox::simd::setAvx2Enabled(paths != 0);
  ox::simd::setAvx512Enabled(paths == 1);
  const QImage& src = frame();
  for (auto _ : state) {
    // A new filter per frame, as the renderers make one.
    QImage out = ox::PictureFilter(key, color).apply(src, parts);
    benchmark::DoNotOptimize(out.constBits());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["threads"] = std::min(parts, ox::RowPool::shared().workerCount() + 1);
  state.counters["avx2"] = ox::simd::useAvx2() ? 1 : 0;
  state.counters["avx512"] = ox::simd::useAvx512() ? 1 : 0;
  ox::simd::setAvx2Enabled(true);
  ox::simd::setAvx512Enabled(true);
}

void BM_PlainCopy(benchmark::State& state) {
  const QImage& src = frame();
  for (auto _ : state) {
    QImage out(src.size(), src.format());
    std::memcpy(out.bits(), src.constBits(), size_t(src.sizeInBytes()));
    benchmark::DoNotOptimize(out.constBits());
  }
  state.SetItemsProcessed(state.iterations());
}
void BM_ColorChain(benchmark::State& state) { run(state, ox::ChromaKeyParams{}, kColor); }
void BM_ChromaKey(benchmark::State& state) { run(state, kKey, ox::ColorParams{}); }
void BM_KeyThenColor(benchmark::State& state) { run(state, kKey, kColor); }

// A cache miss: what a slider step to a new integer value costs once.
void BM_CubeBuild(benchmark::State& state) {
  for (auto _ : state) {
    auto table = ox::ChromaKeyCube::build(ox::ChromaKeyParams::Screen::green, 40, 25);
    benchmark::DoNotOptimize(table.data());
  }
}

}  // namespace

BENCHMARK(BM_CubeBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
// One core, portable and the best paths, then the thread scaling, then AVX2
// without AVX-512 on one core.
#define OX_FILTER_ARGS \
  ->Args({1, 0})->Args({1, 1})->Args({2, 1})->Args({4, 1})->Args({8, 1})->Args({1, 2})
BENCHMARK(BM_ColorChain) OX_FILTER_ARGS->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChromaKey) OX_FILTER_ARGS->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KeyThenColor) OX_FILTER_ARGS->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
