#pragma once
// What the GUI benches share: one offscreen application that does no
// start-up work and saves nothing, and the stall of one operation together
// with the repaint it causes.
#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <functional>

namespace ox::bench {

inline QApplication& app() {
  static int argc = 1;
  static char name[] = "oxbrill_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* a = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XCTestConfigurationFilePath", "");  // no start-up work, no saving
    return new QApplication(argc, argv);
  }();
  return *a;
}

// CPU time of the calling thread: a loaded machine inflates wall time, not this.
inline double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The operation and the repaint of `view` it asks for, as the event loop
// would run them: the wall time in ms; `worstCpu` keeps the most GUI-thread
// CPU time seen.
inline double stall(QWidget& view, double& worstCpu, const std::function<void()>& op) {
  QElapsedTimer t;
  t.start();
  const double cpu0 = threadCpuMs();
  op();
  QApplication::processEvents();
  view.repaint();
  worstCpu = std::max(worstCpu, threadCpuMs() - cpu0);
  return double(t.nsecsElapsed()) / 1e6;
}

inline void reportStalls(benchmark::State& st, double worst, double worstCpu) {
  st.counters["max_ms"] = worst;
  st.counters["max_cpu_ms"] = worstCpu;
}

}  // namespace ox::bench
