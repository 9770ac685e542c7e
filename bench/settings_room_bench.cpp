// What the Project room costs the GUI thread: making it (once, with the
// window) and its first showing, and each later visit of the kept room, whose
// opening work reads the rows of its project list anew from every known
// project's file (each here with 100 takes), off the GUI thread. Also one
// reload of the list, as after every project operation. The time of an
// iteration runs until the rows are shown; "max_ms" is the worst stall of
// the GUI thread meanwhile and "cpu_ms" the GUI thread's CPU time, which a
// loaded machine does not inflate.
#include "app/project_state.h"
#include "model/json.h"
#include "ui/settings/project_settings_view.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "gui_bench_support.h"

#include <QThread>

#include <algorithm>
#include <functional>
#include <memory>

#include "app/app_state.h"
#include "app/library_state.h"
#include "model/project_snapshot.h"
#include "ui/settings/projects_page.h"

namespace {

using ox::bench::app;

struct Scene {
  QTemporaryDir dir;
  std::unique_ptr<ox::AppState> state;
  explicit Scene(int projects) {
    app();
    ox::AppEnvironment env;
    env.sessionFolder = dir.path() + "/session";
    state = std::make_unique<ox::AppState>(std::move(env));
    const QString root = dir.path() + "/Projects";
    state->project().setRecordingDestinationPath(root);
    state->project().setProjectName("Current");
    ox::ProjectSnapshot s;
    for (int i = 0; i < 100; ++i) {
      ox::Clip c;
      c.name = "Clip " + std::to_string(i + 1);
      s.clips.push_back(c);
    }
    const std::string bytes = ox::encodeJSON(s).value();
    for (int i = 0; i < projects; ++i) {
      const QString folder = root + QStringLiteral("/Day %1").arg(i + 1);
      QDir().mkpath(folder);
      QFile f(folder + "/project.oxproj.json");
      f.open(QIODevice::WriteOnly);
      f.write(bytes.data(), qint64(bytes.size()));
    }
    state->saveProject();
    state->waitForSaves();
  }
};

ox::SettingsEnvironment quietEnvironment() {
  ox::SettingsEnvironment env;
  env.audioDevices = [] { return std::vector<ox::AudioInputDevice>{}; };
  env.reveal = [](const QString&) {};
  return env;
}

using ox::bench::threadCpuMs;

// Serves events until `done`; the longest turn of the loop (ms) is the GUI
// thread's worst stall meanwhile.
double serveUntilDone(const std::function<bool()>& done) {
  double worst = 0;
  while (!done()) {
    QElapsedTimer turn;
    turn.start();
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    worst = std::max(worst, turn.nsecsElapsed() / 1e6);
    QThread::usleep(200);
  }
  return worst;
}

// Shows the room (a visit: its opening work) and serves events until its
// rows are shown: the first turn's time, when the first rows showed (the
// project files read off the GUI thread), the worst turn's and the GUI
// thread's CPU time, in ms.
struct Visit {
  double firstTurn = 0, firstRows = 0, worst = 0, cpu = 0, all = 0;  // `all`: when every row showed
};
Visit visit(ox::ProjectSettingsView& view) {
  Visit v;
  QElapsedTimer t;
  t.start();
  const double cpu0 = threadCpuMs();
  view.show();
  QApplication::processEvents();
  v.firstTurn = t.nsecsElapsed() / 1e6;
  v.worst = std::max(v.firstTurn, serveUntilDone([&] {
    if (v.firstRows == 0 && !view.projectsPage()->rows().empty()) v.firstRows = t.nsecsElapsed() / 1e6;
    return !view.projectsPage()->isListing();
  }));
  v.cpu = threadCpuMs() - cpu0;
  v.all = t.nsecsElapsed() / 1e6;
  benchmark::DoNotOptimize(view.projectsPage()->rows().size());
  return v;
}

// The room made as the window makes it, then shown for the first time.
void BM_MakeProjectRoom(benchmark::State& st) {
  Scene scene(int(st.range(0)));
  double make = 0, firstShow = 0, worst = 0, cpu = 0;
  for (auto _ : st) {
    QElapsedTimer t;
    t.start();
    const double cpu0 = threadCpuMs();
    ox::ProjectSettingsView view(*scene.state, quietEnvironment());
    view.resize(1100, 720);
    make = std::max(make, t.nsecsElapsed() / 1e6);
    const double makeCpu = threadCpuMs() - cpu0;
    const Visit first = visit(view);
    firstShow = std::max(firstShow, first.firstTurn);
    worst = std::max({worst, make, first.worst});
    cpu = std::max(cpu, makeCpu + first.cpu);
  }
  st.counters["make_ms"] = make;
  st.counters["first_show_ms"] = firstShow;
  st.counters["max_ms"] = worst;
  st.counters["cpu_ms"] = cpu;
}
BENCHMARK(BM_MakeProjectRoom)->Arg(10)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

// A visit of the kept room: hidden by another room, shown again.
void BM_EnterProjectRoom(benchmark::State& st) {
  Scene scene(int(st.range(0)));
  ox::ProjectSettingsView view(*scene.state, quietEnvironment());
  view.resize(1100, 720);
  visit(view);
  double worst = 0, cpu = 0;
  for (auto _ : st) {
    view.hide();
    QApplication::processEvents();
    const Visit again = visit(view);
    worst = std::max(worst, again.worst);
    cpu = std::max(cpu, again.cpu);
  }
  st.counters["max_ms"] = worst;
  st.counters["cpu_ms"] = cpu;
}
BENCHMARK(BM_EnterProjectRoom)->Arg(10)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

// The room's first entry with a year of projects and more beside the open
// one: every row is made. "rows_per_s" counts the rows made a second of
// the GUI thread's time; "max_ms" is the longest the window went unserved;
// "first_rows_ms" is when the first rows showed, "entry_ms" when the last
// did (the project files are read off the GUI thread meanwhile). Then a
// take in Live Shoot (the open project's file saved with one more take)
// and the second visit: "second_max_ms" is the longest the window went
// unserved from its start until its rows are shown, "second_ms" when they
// were, and "second_cpu_ms" the GUI thread's time meanwhile.
void BM_FirstEntryWithManyProjects(benchmark::State& st) {
  Scene scene(int(st.range(0)));
  double entry = 0, firstRows = 0, worst = 0, cpu = 0, second = 0, secondWorst = 0, secondCpu = 0;
  std::size_t rows = 0;
  for (auto _ : st) {
    st.PauseTiming();
    ox::ProjectSettingsView view(*scene.state, quietEnvironment());
    view.resize(1100, 720);
    st.ResumeTiming();
    const Visit first = visit(view);
    entry = std::max(entry, first.all);
    firstRows = std::max(firstRows, first.firstRows);
    worst = std::max(worst, first.worst);
    cpu = std::max(cpu, first.cpu);
    rows = view.projectsPage()->rows().size();

    view.hide();
    QApplication::processEvents();
    QList<ox::Clip> clips = scene.state->library().clips();
    ox::Clip take;
    take.name = "Clip " + std::to_string(clips.size() + 1);
    clips.prepend(take);
    scene.state->library().setClips(clips);
    scene.state->saveProject();
    scene.state->waitForSaves();
    const Visit next = visit(view);
    second = std::max(second, next.all);
    secondWorst = std::max(secondWorst, next.worst);
    secondCpu = std::max(secondCpu, next.cpu);
  }
  st.counters["entry_ms"] = entry;
  st.counters["second_ms"] = second;
  st.counters["second_max_ms"] = secondWorst;
  st.counters["second_cpu_ms"] = secondCpu;
  st.counters["first_rows_ms"] = firstRows;
  st.counters["max_ms"] = worst;
  st.counters["cpu_ms"] = cpu;
  st.counters["rows"] = double(rows);
  st.counters["rows_per_s"] = cpu > 0 ? double(rows) / (cpu / 1e3) : 0;
}
BENCHMARK(BM_FirstEntryWithManyProjects)->Arg(100)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(3);

void BM_ReloadProjectList(benchmark::State& st) {
  Scene scene(int(st.range(0)));
  ox::ProjectSettingsView view(*scene.state, quietEnvironment());
  view.resize(1100, 720);
  view.show();
  serveUntilDone([&] { return !view.projectsPage()->isListing(); });
  double worst = 0;
  for (auto _ : st) {
    QElapsedTimer t;
    t.start();
    view.projectsPage()->reloadProjects();
    QApplication::processEvents();
    worst = std::max(worst, t.nsecsElapsed() / 1e6);
    worst = std::max(worst, serveUntilDone([&] { return !view.projectsPage()->isListing(); }));
  }
  st.counters["max_ms"] = worst;
}
BENCHMARK(BM_ReloadProjectList)->Arg(10)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
