// What entering the Project room costs the GUI thread: the settings window
// is made anew on each visit and reads every known project's file on the
// main thread, so the stall grows with the projects next to the current one
// (each here with 100 takes). Also one reload of the list, as after every
// project operation. "max_ms" is the worst stall seen.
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

#include <algorithm>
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
    benchmark::DoNotOptimize(view.projectsPage()->rows().size());
  }
  st.counters["max_ms"] = worst;
}
BENCHMARK(BM_EnterProjectRoom)->Arg(10)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_ReloadProjectList(benchmark::State& st) {
  Scene scene(int(st.range(0)));
  ox::ProjectSettingsView view(*scene.state, quietEnvironment());
  view.resize(1100, 720);
  view.show();
  double worst = 0;
  for (auto _ : st) {
    QElapsedTimer t;
    t.start();
    view.projectsPage()->reloadProjects();
    QApplication::processEvents();
    worst = std::max(worst, t.nsecsElapsed() / 1e6);
  }
  st.counters["max_ms"] = worst;
}
BENCHMARK(BM_ReloadProjectList)->Arg(10)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
