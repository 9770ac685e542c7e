// Cost of the rules that run on every placeholder tick and every redraw of a
// player's range bar: parsing timecodes and building the span list.
#include <benchmark/benchmark.h>

#include "playback/marked_spans.h"
#include "playback/timecode.h"

namespace {

void BM_FrameCountFromTimecode(benchmark::State& state) {
  const std::string tc = "01:02:03:04";
  for (auto _ : state) benchmark::DoNotOptimize(ox::frameCountFromTimecode(tc));
}
BENCHMARK(BM_FrameCountFromTimecode);

void BM_TimecodeFromFrames(benchmark::State& state) {
  std::int64_t f = 93079;
  for (auto _ : state) benchmark::DoNotOptimize(ox::timecodeFromFrames(f++));
}
BENCHMARK(BM_TimecodeFromFrames);

// A long take with many marked ranges, as a busy day of marking leaves it.
void BM_BuildMarkedSpans(benchmark::State& state) {
  ox::PlayerState p;
  p.mode = ox::ViewSourceMode::disk;
  p.durationSeconds = 3600;
  for (int i = 0; i < state.range(0); ++i) {
    const std::int64_t in = (static_cast<std::int64_t>(i) * 7919) % 89000;
    p.markedRanges.push_back({ox::timecodeFromFrames(in), ox::timecodeFromFrames(in + 200)});
  }
  p.inPoint = "00:30:00:00";
  p.outPoint = "00:31:00:00";
  for (auto _ : state) benchmark::DoNotOptimize(ox::buildMarkedSpans(p));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BuildMarkedSpans)->Arg(3)->Arg(30)->Arg(300);

void BM_SelectSpan(benchmark::State& state) {
  ox::PlayerState p;
  p.mode = ox::ViewSourceMode::disk;
  p.durationSeconds = 3600;
  for (int i = 0; i < state.range(0); ++i) {
    p.markedRanges.push_back({ox::timecodeFromFrames(i * 250), ox::timecodeFromFrames(i * 250 + 100)});
  }
  p.inPoint = "00:00:00:10";
  for (auto _ : state) benchmark::DoNotOptimize(ox::playerWithSpanSelected(p, 2));
}
BENCHMARK(BM_SelectSpan)->Arg(30);

}  // namespace

BENCHMARK_MAIN();
