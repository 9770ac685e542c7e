#pragma once
// Helpers shared by the library tests.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QThread>

#include <functional>

namespace ox::testing {

// The library's pictures and PDFs need a GUI application object.
inline void ensureApp() {
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char arg0[] = "library_tests";
  static char* argv[] = {arg0, nullptr};
  new QGuiApplication(argc, argv);
}

// Serves events until `done` or a minute has passed.
inline bool waitFor(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 60000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return done();
}

}  // namespace ox::testing
