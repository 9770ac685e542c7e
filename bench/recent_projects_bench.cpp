// A recent-projects file of 1,000,000 entries (about 39 MB) with the open
// project first, beside no such file: the time until the window is up (the
// state's first save, which reads the list, then the root window shown and
// drawn; "window_up_ms"), the main thread's worst time for a save after that
// ("save_max_ms", wall, and "save_max_cpu_ms"; under 5 ms is wanted), and the
// entries the file holds once the first save is written ("entries", at most
// 50).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QWindow>

#include <algorithm>
#include <memory>
#include <string>

#include "app/app_state.h"
#include "app/project_state.h"
#include "app/slate_state.h"
#include "gui_bench_support.h"
#include "library/project_store.h"
#include "model/json.h"
#include "ui/window/root_window.h"

namespace {

constexpr long kEntries = 1'000'000;

void writeRecentList(const QString& file, const std::string& first) {
  std::string bytes = "[\"" + first + "\"";
  bytes.reserve(static_cast<std::size_t>(kEntries) * 40);
  for (long i = 1; i < kEntries; ++i) bytes += ",\"/home/operator/Movies/Oxbrill/Shoot " + std::to_string(i) + "\"";
  bytes += "]";
  QFile f(file);
  f.open(QIODevice::WriteOnly | QIODevice::Truncate);
  f.write(bytes.data(), qint64(bytes.size()));
}

void BM_RecentListAtStartAndSave(benchmark::State& st) {
  const bool withFile = st.range(0) != 0;
  ox::bench::app();
  double windowUp = 0, saveMax = 0, saveCpuMax = 0;
  std::size_t entries = 0;
  for (auto _ : st) {
    st.PauseTiming();
    QTemporaryDir dir;
    const QString session = dir.path() + "/session";
    const QString root = dir.path() + "/Projects";
    QDir().mkpath(session);
    if (withFile) writeRecentList(session + "/recentProjects.json", (root + "/Day 1").toStdString());
    st.ResumeTiming();

    QElapsedTimer up;
    up.start();
    ox::AppEnvironment env;
    env.sessionFolder = session;
    auto state = std::make_unique<ox::AppState>(std::move(env));
    state->project().setRecordingDestinationPath(root);
    state->project().setProjectName("Day 1");
    state->saveProject();  // the start-up's save
    ox::WindowEnvironment wenv;
    wenv.testHostPlaceholder = false;
    auto window = std::make_unique<ox::RootWindow>(*state, std::move(wenv));
    window->show();
    while (!window->windowHandle() || !window->windowHandle()->isExposed())
      QApplication::processEvents(QEventLoop::AllEvents, 5);
    window->repaint();
    windowUp = std::max(windowUp, double(up.nsecsElapsed()) / 1e6);

    state->waitForSaves();
    entries = ox::ProjectStore::decodeRecentList(
                  ox::ProjectStore::readWholeFile((session + "/recentProjects.json").toStdString()).value_or("[]"))
                  .size();
    if (withFile) {
      // Everything the file holds, not only what the reader keeps.
      auto all = ox::decodeJSON<std::vector<std::string>>(
          ox::ProjectStore::readWholeFile((session + "/recentProjects.json").toStdString()).value_or("[]"));
      entries = all ? all.value().size() : 0;
    }
    for (int i = 0; i < 50; ++i) {
      state->slate().setSlateComment(QString("note %1").arg(i));
      QElapsedTimer t;
      t.start();
      const double cpu0 = ox::bench::threadCpuMs();
      state->saveProject();
      saveCpuMax = std::max(saveCpuMax, ox::bench::threadCpuMs() - cpu0);
      saveMax = std::max(saveMax, double(t.nsecsElapsed()) / 1e6);
      QApplication::processEvents();
    }
    st.PauseTiming();
    state->waitForSaves();
    window.reset();
    state.reset();
    st.ResumeTiming();
  }
  st.counters["window_up_ms"] = windowUp;
  st.counters["save_max_ms"] = saveMax;
  st.counters["save_max_cpu_ms"] = saveCpuMax;
  st.counters["entries"] = double(entries);
  st.SetLabel(withFile ? "1,000,000 recent entries, open project first" : "no recent-projects file");
}
BENCHMARK(BM_RecentListAtStartAndSave)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
