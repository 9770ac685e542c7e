// What entering the Project room costs the GUI thread: the settings window
// is made anew on each visit, and the rows of its project list come from
// every known project's file (each here with 100 takes), read off the GUI
// thread. Also one reload of the list, as after every project operation.
// The time of an iteration runs until the rows are shown; "max_ms" is the
// worst stall of the GUI thread meanwhile.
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

void BM_EnterProjectRoom(benchmark::State& st) {
  Scene scene(int(st.range(0)));
  double worst = 0;
  for (auto _ : st) {
    QElapsedTimer t;
    t.start();
    ox::ProjectSettingsView view(*scene.state, quietEnvironment());
    view.resize(1100, 720);
    view.show();
    QApplication::processEvents();
    worst = std::max(worst, t.nsecsElapsed() / 1e6);
    worst = std::max(worst, serveUntilDone([&] { return !view.projectsPage()->isListing(); }));
    benchmark::DoNotOptimize(view.projectsPage()->rows().size());
  }
  st.counters["max_ms"] = worst;
}
BENCHMARK(BM_EnterProjectRoom)->Arg(10)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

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
