#pragma once
// A Qt application object for tests that need an event loop (a GUI one: the
// clip export draws PDF pages); made once, on the offscreen platform.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

namespace ox::test {

inline QCoreApplication* ensureApp() {
  if (QCoreApplication::instance()) return QCoreApplication::instance();
  static int argc = 1;
  static char name[] = "app_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QGuiApplication(argc, argv);
  return app;
}

// Serves events until `done` holds or the time is up; returns `done()`. The
// default deadline is generous: a loaded machine can take many seconds.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 60000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < timeoutMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return done();
}

}  // namespace ox::test
