#pragma once
// Helpers shared by the tools tests: one application object per process,
// and waiting while serving events.
#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

namespace ox::testing {

inline QApplication& toolsApp() {
  if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
  static int argc = 1;
  static char name[] = "tools_tests";
  static char* argv[] = {name, nullptr};
  static auto* a = new QApplication(argc, argv);
  return *a;
}

// Serves events until `done` or `seconds` have passed.
inline bool waitFor(const std::function<bool()>& done, double seconds = 20) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < seconds * 1000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  return done();
}

}  // namespace ox::testing
