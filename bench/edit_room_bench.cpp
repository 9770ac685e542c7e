// How long the GUI thread is held by the Edit room in a project of many
// takes: one step of a trim handle drag (the take's record changes, so every
// column that lists takes redraws), one scrub step, and a click in the takes
// list. Per iteration: the operation and the repaint it causes; "max_ms" is
// the worst stall seen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <ctime>
#include <memory>

#include "app/app_state.h"
#include "app/edit_room_operations.h"
#include "app/edit_state.h"
#include "app/library_state.h"
#include "gui_bench_support.h"
#include "ui/edit/edit_room_view.h"
#include "ui/edit/filmstrip_timeline.h"
#include "ui/edit/takes_sidebar.h"

namespace {

using ox::bench::app;

QList<ox::Clip> takes(int n) {
  QList<ox::Clip> out;
  out.reserve(n);
  for (int i = n; i >= 1; --i) {
    ox::Clip c;
    c.name = "A001C" + std::to_string(i);
    c.timecodeIn = "10:00:00:00";
    c.sourceLabel = i % 2 ? "Input 1" : "Input 2";
    out << c;  // placeholders: no decoding in the way of the measure
  }
  return out;
}

struct Scene {
  ox::AppState state;
  std::unique_ptr<ox::EditRoomView> room;
  explicit Scene(int n) {
    state.library().setClips(takes(n));
    state.edit().setSequences({});
    state.editRoom().createSequence("Scene");
    for (int i = 0; i < 3; ++i) state.editRoom().loadTakeOntoTimeline(state.library().clips()[i].id);
    ox::EditRoomEnvironment env;
    env.thumbnail = [](const QUrl&, std::function<void(ox::PicturePtr)>) {};
    room = std::make_unique<ox::EditRoomView>(state, env);
    room->resize(1100, 620);
    room->show();
    QApplication::processEvents();
  }
  double worstCpu = 0;
  double stall(const std::function<void()>& op) { return ox::bench::stall(*room, worstCpu, op); }
};

void report(benchmark::State& st, const Scene& s, double worst) { ox::bench::reportStalls(st, worst, s.worstCpu); }

void BM_EditTrimStep(benchmark::State& st) {
  app();
  Scene s(int(st.range(0)));
  const ox::Uuid id = s.state.library().clips()[0].id;
  int i = 0;
  double worst = 0;
  for (auto _ : st) {
    const double ms = s.stall([&] { s.state.editRoom().setEditInFraction(0.1 + 0.001 * (i++ % 100), id); });
    worst = std::max(worst, ms);
    st.SetIterationTime(ms / 1000);
  }
  report(st, s, worst);
}
BENCHMARK(BM_EditTrimStep)->Arg(100)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_EditScrubStep(benchmark::State& st) {
  app();
  Scene s(int(st.range(0)));
  QWidget* strip = s.room->filmstrip();
  int i = 0;
  double worst = 0;
  for (auto _ : st) {
    const double ms = s.stall([&] {
      // Pressed inside the first block, away from its handles, then dragged.
      const QPointF from(strip->width() / 6.0, 20);
      const QPointF at(20 + (i++ % 40) * strip->width() / 45.0, 20);
      QMouseEvent press(QEvent::MouseButtonPress, from, strip->mapToGlobal(from), Qt::LeftButton, Qt::LeftButton,
                        Qt::NoModifier);
      QApplication::sendEvent(strip, &press);
      QMouseEvent move(QEvent::MouseMove, at, strip->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(strip, &move);
      QMouseEvent release(QEvent::MouseButtonRelease, at, strip->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                          Qt::NoModifier);
      QApplication::sendEvent(strip, &release);
    });
    worst = std::max(worst, ms);
    st.SetIterationTime(ms / 1000);
  }
  report(st, s, worst);
}
BENCHMARK(BM_EditScrubStep)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_EditTakesListClick(benchmark::State& st) {
  app();
  Scene s(int(st.range(0)));
  ox::TakesTable* table = s.room->takesList()->table();
  double worst = 0;
  for (auto _ : st) {
    // The third take goes off the timeline and back on.
    const double ms = s.stall([&] { table->clickRow(2); });
    worst = std::max(worst, ms);
    st.SetIterationTime(ms / 1000);
  }
  report(st, s, worst);
}
BENCHMARK(BM_EditTakesListClick)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
