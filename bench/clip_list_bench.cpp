// How long the GUI thread is held when the clip list of 10,000 takes sorts,
// scrolls a page and changes its selection: the operation and the repaint it
// causes, per iteration; "max_ms" is the worst stall seen.
#include "app/clip_library_operations.h"
#include "app/library_state.h"
#include "ui/cliplist/clip_list_sidebar.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <benchmark/benchmark.h>

#include "gui_bench_support.h"

#include <ctime>
#include <memory>

#include "app/app_state.h"
#include "ui/cliplist/clip_table.h"

namespace {

using ox::bench::app;

QList<ox::Clip> takes(int n) {
  QList<ox::Clip> out;
  out.reserve(n);
  const ox::Date start = ox::Date::fromUnixSeconds(1.7e9);
  for (int i = n; i >= 1; --i) {
    ox::Clip c;
    c.name = "A001C" + std::to_string(i);
    c.cameraLetter = i % 3 ? "A" : "B";
    c.rating = i % 6;
    c.recordedAt = ox::Date{start.secondsSinceReferenceDate + i * 37.0};
    c.durationFrames = (i * 7919) % 9000;
    c.scene = std::to_string(i % 40);
    c.shot = std::to_string(i % 7);
    c.take = std::to_string(i % 12);
    c.comment = i % 5 ? "steady, good focus" : "";
    c.timecodeIn = "10:00:00:00";
    c.sourceLabel = "Input 1";
    c.fileURL = QUrl::fromLocalFile(QString("/media/take%1.mov").arg(i));
    out << c;
  }
  return out;
}

struct Scene {
  ox::AppState state;
  std::unique_ptr<ox::ClipListSidebar> sidebar;
  explicit Scene(int n) {
    state.library().setClips(takes(n));
    sidebar = std::make_unique<ox::ClipListSidebar>(state);
    sidebar->resize(500, 900);
    sidebar->show();
    QApplication::processEvents();
  }
  double worstCpu = 0;
  // The operation and the repaint it asks for, as the event loop would run
  // them: wall time, and the GUI thread's own CPU time (a loaded machine
  // inflates the first, not the second).
  double stall(const std::function<void()>& op) { return ox::bench::stall(*sidebar, worstCpu, op); }
};

void report(benchmark::State& st, const Scene& s, double worst) { ox::bench::reportStalls(st, worst, s.worstCpu); }

void BM_ClipListSort(benchmark::State& st) {
  app();
  Scene s(int(st.range(0)));
  const ox::ClipSort::Key keys[] = {ox::ClipSort::Key::name, ox::ClipSort::Key::rating, ox::ClipSort::Key::start,
                                    ox::ClipSort::Key::scene, ox::ClipSort::Key::comment, ox::ClipSort::Key::duration};
  size_t i = 0;
  double worst = 0;
  for (auto _ : st) {
    const double ms = s.stall([&] { s.state.clipLibrary().toggleClipSort(keys[i++ % std::size(keys)]); });
    worst = std::max(worst, ms);
    st.SetIterationTime(ms / 1000);
  }
  report(st, s, worst);
}
BENCHMARK(BM_ClipListSort)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ClipListScrollPage(benchmark::State& st) {
  app();
  Scene s(int(st.range(0)));
  QScrollBar* bar = s.sidebar->scrollingView()->verticalScrollBar();
  double worst = 0;
  for (auto _ : st) {
    const double ms = s.stall([&] {
      const int next = bar->value() + bar->pageStep();
      bar->setValue(next > bar->maximum() ? 0 : next);
    });
    worst = std::max(worst, ms);
    st.SetIterationTime(ms / 1000);
  }
  report(st, s, worst);
}
BENCHMARK(BM_ClipListScrollPage)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ClipListSelect(benchmark::State& st) {
  app();
  Scene s(int(st.range(0)));
  int row = 0;
  double worst = 0;
  for (auto _ : st) {
    const double ms = s.stall([&] { s.sidebar->handleTap(s.sidebar->model()->clipAt(row++ % 20)); });
    worst = std::max(worst, ms);
    st.SetIterationTime(ms / 1000);
  }
  report(st, s, worst);
}
BENCHMARK(BM_ClipListSelect)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
