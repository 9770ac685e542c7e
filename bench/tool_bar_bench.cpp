// How long the GUI thread is held while a colour slider of the tool bar is
// dragged at 30 changes a second over both live inputs of simulated DeckLink
// devices, each view re-filtering its picture with the new look. A 1 ms
// heartbeat timer on the GUI thread measures the longest gap between its
// fires ("max_stall_ms"); "idle_max_stall_ms" is the same without a drag.
//
// With OXBRILL_TOOL_BAR_SHOTS set to a folder, the program instead saves
// pictures of the bar for three tools there (tools-<tool>.png).
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <benchmark/benchmark.h>

#include "app/capture_management.h"
#include "app/inputs_state.h"
#include "app/players_state.h"
#include "app/project_state.h"
#include "app/tool_switching.h"
#include "app/tools_state.h"
#include "gui_bench_support.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "app/app_state.h"
#include "bridges/sim/sim_hardware.h"
#include "model/image/settings_params.h"
#include "tools/preview_panel_view.h"
#include "ui/tools/tool_submenu_bar_view.h"
#include "ui/window/root_window.h"

namespace {

QApplication& app(int& argc, char** argv) {
  static QApplication* a = [&] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
      qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XCTestConfigurationFilePath", "");  // no start-up work, no saving
    return new QApplication(argc, argv);
  }();
  return *a;
}

// Runs the event loop as the program does (no polling) for `ms`.
void serve(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

// The program's window in the Live Shoot room, both inputs live; the window
// hosts the bar of the expanded tool under its header.
struct Scene {
  ox::AppState state;
  std::unique_ptr<ox::RootWindow> window;

  Scene() {
    ox::sim::setDeckLinkDevices(ox::sim::defaultDeckLinkDevices());
    state.capture().setInputCount(2);
    state.inputs().setInput1CaptureDeviceID(QString("bmd:0"));
    state.inputs().setInput2CaptureDeviceID(QString("bmd:1"));
    ox::WindowEnvironment env;
    env.testHostPlaceholder = false;
    window = std::make_unique<ox::RootWindow>(state, env);
    window->resize(1500, 900);
    window->show();
  }
  ~Scene() {
    window.reset();
    ox::sim::setDeckLinkDevices({});
  }
  ox::ToolSubmenuBarView* bar() const { return qobject_cast<ox::ToolSubmenuBarView*>(window->toolBar()); }
  bool live(int timeoutMs = 30000) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
      int showing = 0;
      for (auto* v : window->findChildren<ox::PreviewPanelView*>())
        if (v->isVisible() && v->shownPicture()) ++showing;
      if (showing >= 2) return true;
      serve(20);
    }
    return false;
  }
};

using ox::bench::threadCpuMs;

// The longest gap between fires of a 1 ms timer, less the timer's own
// period; and the most CPU time the GUI thread spent within one gap (on a
// loaded machine a gap can be mostly waiting for a core).
struct Heartbeat {
  QTimer timer;
  QElapsedTimer clock;
  qint64 last = -1;
  double lastCpu = 0;
  double maxGapMs = 0;
  double maxBusyMs = 0;
  std::vector<double> gaps;
  Heartbeat() {
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      const qint64 now = clock.nsecsElapsed();
      const double cpu = threadCpuMs();
      if (last >= 0) {
        const double gap = double(now - last) / 1e6 - 1.0;
        maxGapMs = std::max(maxGapMs, gap);
        maxBusyMs = std::max(maxBusyMs, cpu - lastCpu);
        gaps.push_back(gap);
      }
      last = now;
      lastCpu = cpu;
    });
  }
  void start() {
    clock.start();
    last = -1;
    maxGapMs = 0;
    maxBusyMs = 0;
    gaps.clear();
    timer.start();
  }
  void stop() { timer.stop(); }
  double percentile(double p) {
    if (gaps.empty()) return 0;
    std::sort(gaps.begin(), gaps.end());
    return gaps[std::min(gaps.size() - 1, std::size_t(p * double(gaps.size())))];
  }
};

void BM_ColourSliderDragStall(benchmark::State& st) {
  for (auto _ : st) {
    Scene s;
    // Arg 0: the colour tool off, so the views filter nothing and only the
    // writes and the live pictures remain; arg 1: on, as an operator drags it.
    ox::ColorSettings on;
    on.isEnabled = st.range(0) != 0;
    s.state.tools().setColorSettings(on, ox::InputSource::input1);
    s.state.tools().setColorSettings(on, ox::InputSource::input2);
    s.state.tools().setExpandedTool(ox::MonitorTool::color);
    if (!s.live()) return st.SkipWithError("the inputs did not go live");
    if (!s.bar()) return st.SkipWithError("the window shows no tool bar");
    serve(1500);

    Heartbeat beat;
    beat.start();
    serve(8000);
    beat.stop();
    st.counters["idle_max_stall_ms"] = beat.maxGapMs;
    st.counters["idle_max_busy_ms"] = beat.maxBusyMs;
    st.counters["idle_p999_stall_ms"] = beat.percentile(0.999);

    // Both views follow the active one: copy the look across on every change.
    const char* names[] = {"Exposure", "Contrast", "Saturation", "Temperature"};
    std::vector<ox::AdjustmentSlider*> sliders;
    for (const char* n : names) sliders.push_back(s.bar()->panel()->findChild<ox::AdjustmentSlider*>(n));
    if (std::count(sliders.begin(), sliders.end(), nullptr)) return st.SkipWithError("no colour sliders");
    int step = 0;
    double writeMaxMs = 0;
    QTimer drag;
    drag.setTimerType(Qt::PreciseTimer);
    drag.setInterval(33);  // 30 changes a second
    QObject::connect(&drag, &QTimer::timeout, [&] {
      ox::AdjustmentSlider* a = sliders[std::size_t(step / 60) % sliders.size()];
      const double phase = std::sin(double(step) * 0.21);
      QElapsedTimer write;
      write.start();
      a->slider()->slideTo(a->slider()->lo() + (phase + 1) / 2 * (a->slider()->hi() - a->slider()->lo()));
      s.state.toolSwitching().copyColorSettingsToOtherView();
      writeMaxMs = std::max(writeMaxMs, double(write.nsecsElapsed()) / 1e6);
      ++step;
    });
    beat.start();
    drag.start();
    serve(8000);
    drag.stop();
    beat.stop();
    st.counters["max_stall_ms"] = beat.maxGapMs;
    st.counters["max_busy_ms"] = beat.maxBusyMs;
    st.counters["p999_stall_ms"] = beat.percentile(0.999);
    // The slider's own write: state, both records, the bar's redraw.
    st.counters["write_max_ms"] = writeMaxMs;
    st.counters["changes"] = step;
  }
}
BENCHMARK(BM_ColourSliderDragStall)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// What one colour change costs the view before it filters again: the key and
// colour filters made anew from the settings (the key's table comes from its
// cache while only the colour moves), with and without the key on.
// Arg 2 moves the key's tolerance instead, as its slider does: every value
// is a table the cache has not seen.
void BM_LookRebuildPerColourChange(benchmark::State& st) {
  ox::ChromaKeySettings key;
  key.isEnabled = st.range(0) != 0;
  ox::ColorSettings color;
  color.isEnabled = true;
  int i = 0;
  for (auto _ : st) {
    if (st.range(0) == 2)
      key.tolerance = double(i % 100) + double(i / 100 % 1000) / 1000;
    else {
      color.exposure = double(i % 41 - 20) / 10;
      color.temperature = double(i % 201 - 100);
    }
    ++i;
    benchmark::DoNotOptimize(ox::PictureFilter(ox::chromaKeyParams(key), ox::colorParams(color)));
  }
}
BENCHMARK(BM_LookRebuildPerColourChange)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// Pictures of the bar for three tools, with a few values away from their defaults.
int saveShots(const QString& folder) {
  QDir().mkpath(folder);
  Scene s;
  s.live(10000);
  s.state.project().setInputName("A cam", ox::InputSource::input1);
  s.state.project().setInputName("B cam", ox::InputSource::input2);
  s.state.toolSwitching().setToolEnabled(ox::MonitorTool::transform, true);
  s.state.toolSwitching().setActiveTransformSettings({true, {125, 100, true, -12, 4, 15}});
  ox::SpeedSettings speed;
  speed.isEnabled = true;
  speed.percent = 50;
  s.state.tools().setSpeedSettings(speed, ox::InputSource::input1);
  s.state.players().setClipSyncEnabled(true);
  s.state.tools().setColorSettings({true, 0.5, 12, 0, -20}, ox::InputSource::input1);
  const std::pair<ox::MonitorTool, const char*> shots[] = {
      {ox::MonitorTool::transform, "tools-transform.png"},
      {ox::MonitorTool::speed, "tools-speed.png"},
      {ox::MonitorTool::color, "tools-color.png"},
  };
  for (const auto& [tool, file] : shots) {
    s.state.tools().setExpandedTool(tool);
    serve(400);
    if (!s.window->grab().save(QDir(folder).filePath(file))) return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  app(argc, argv);
  const QString shots = qEnvironmentVariable("OXBRILL_TOOL_BAR_SHOTS");
  if (!shots.isEmpty()) return saveShots(shots);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
