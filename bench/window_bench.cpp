// What the window costs the GUI thread: painting both header bars (the clock
// repaints the tab bar every second, every state change the controls bar),
// a key that no monitor wants passing all of them, a room key that changes
// the Live Shoot layout (Dual / Full), and switching rooms (the project is
// saved each time), and the first paint of both rooms from a last session
// whose lists are far past their bounds. "max_ms" is the worst stall seen.
#include "app/appearance_state.h"
#include "app/project_state.h"
#include "ui/window/root_window.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QWindow>
#include <benchmark/benchmark.h>

#include "gui_bench_support.h"

#include <algorithm>
#include <memory>
#include <string>

#include "app/app_state.h"
#include "bridges/sim/sim_hardware.h"
#include "library/project_store.h"
#include "model/json.h"
#include "model/project_snapshot.h"
#include "ui/window/header_controls_bar.h"
#include "ui/window/header_tab_bar.h"
#include "../tests/support/json_list_repeat.h"

namespace {

using ox::bench::app;

struct Scene {
  QTemporaryDir dir;
  std::unique_ptr<ox::AppState> state;
  std::unique_ptr<ox::RootWindow> window;
  Scene() {
    app();
    ox::sim::setDeckLinkDevices({});
    ox::AppEnvironment env;
    env.freeSpaceReader = [](const QString&) { return std::optional<std::int64_t>(500'000'000'000); };
    env.sessionFolder = dir.path() + "/session";  // saves are written, as in the program
    state = std::make_unique<ox::AppState>(std::move(env));
    state->project().setRecordingDestinationPath(dir.path() + "/dest");
    ox::WindowEnvironment wenv;
    wenv.testHostPlaceholder = false;
    window = std::make_unique<ox::RootWindow>(*state, std::move(wenv));
    window->resize(1100, 720);
    window->show();
    window->activateWindow();
    QApplication::processEvents();
  }
  void press(int key, const QString& text, quint32 scan) {
    QKeyEvent ev(QEvent::KeyPress, key, Qt::NoModifier, scan, 0, 0, text);
    QApplication::sendEvent(window->windowHandle(), &ev);
  }
};

void BM_HeaderBarsPaint(benchmark::State& st) {
  Scene s;
  QImage image(1100, 49 + 53, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : st) {
    QPainter p(&image);
    s.window->tabBar()->render(&p);
    p.translate(0, 49);
    s.window->controlsBar()->render(&p);
  }
}
BENCHMARK(BM_HeaderBarsPaint)->Unit(benchmark::kMicrosecond);

void BM_KeyNobodyWants(benchmark::State& st) {
  Scene s;
  for (auto _ : st) s.press(Qt::Key_X, "x", 53);
}
BENCHMARK(BM_KeyNobodyWants)->Unit(benchmark::kMicrosecond);

void BM_LayoutKey(benchmark::State& st) {
  Scene s;
  double worst = 0;
  for (auto _ : st) {
    QElapsedTimer t;
    t.start();
    s.press(Qt::Key_D, "d", 40);
    QApplication::processEvents();
    s.window->repaint();
    worst = std::max(worst, double(t.nsecsElapsed()) / 1e6);
  }
  st.counters["max_ms"] = worst;
}
BENCHMARK(BM_LayoutKey)->Unit(benchmark::kMillisecond);

void BM_RoomSwitch(benchmark::State& st) {
  Scene s;
  double worst = 0;
  bool edit = false;
  for (auto _ : st) {
    QElapsedTimer t;
    t.start();
    edit = !edit;
    s.state->appearance().setSelectedRoom(edit ? ox::AppRoom::edit : ox::AppRoom::liveShoot);
    QApplication::processEvents();
    s.window->repaint();
    worst = std::max(worst, double(t.nsecsElapsed()) / 1e6);
  }
  s.state->waitForSaves();
  st.counters["max_ms"] = worst;
}
BENCHMARK(BM_RoomSwitch)->Unit(benchmark::kMillisecond);

// A last session with 300,000 frame lines and 200,000 sequences: loaded, then
// the window made and both rooms painted. The time is the first paint's.
void BM_FirstPaintOfASessionPastItsBounds(benchmark::State& st) {
  app();
  ox::sim::setDeckLinkDevices({});
  QTemporaryDir dir;
  {
    ox::AppEnvironment env;
    env.sessionFolder = dir.path() + "/session";
    ox::AppState probe(std::move(env));
    ox::ProjectSnapshot record = probe.makeSnapshot();
    record.projectName = "Big";
    record.recordingDestinationPath = (dir.path() + "/dest").toStdString();
    ox::FrameLineLayer line;
    line.isEnabled = true;
    record.input1MaskSettings.isEnabled = true;
    record.input1MaskSettings.frameLines = {line};
    record.toolEnabled["Mask"] = true;
    const ox::EditSequence sequence{ox::Uuid::random(), "Many", {}};
    record.sequences = std::vector<ox::EditSequence>{sequence};
    std::string json = ox::encodeJSON(record).value();
    if (!ox::test::repeatListItem(json, "\"frameLines\":[", ox::encodeJSON(line).value(), 300000) ||
        !ox::test::repeatListItem(json, "\"sequences\":[", ox::encodeJSON(sequence).value(), 200000)) {
      st.SkipWithError("the session's lists were not where the bench writes them");
      return;
    }
    QDir().mkpath(dir.path() + "/session");
    QFile f(dir.path() + "/session/" + ox::ProjectStore::kLastSessionFileName);
    f.open(QIODevice::WriteOnly);
    f.write(json.data(), static_cast<qint64>(json.size()));
  }
  double worst = 0;
  for (auto _ : st) {
    st.PauseTiming();
    ox::AppEnvironment env;
    env.sessionFolder = dir.path() + "/session";
    env.freeSpaceReader = [](const QString&) { return std::optional<std::int64_t>(500'000'000'000); };
    auto state = std::make_unique<ox::AppState>(std::move(env));
    state->loadLastSession();
    st.ResumeTiming();
    QElapsedTimer t;
    t.start();
    ox::WindowEnvironment wenv;
    wenv.testHostPlaceholder = false;
    auto window = std::make_unique<ox::RootWindow>(*state, std::move(wenv));
    window->resize(1100, 720);
    window->show();
    window->grab();
    state->appearance().setSelectedRoom(ox::AppRoom::edit);
    window->grab();
    worst = std::max(worst, double(t.nsecsElapsed()) / 1e6);
    st.PauseTiming();
    window.reset();
    state->waitForSaves();
    state.reset();
    st.ResumeTiming();
  }
  st.counters["max_ms"] = worst;
}
BENCHMARK(BM_FirstPaintOfASessionPastItsBounds)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
