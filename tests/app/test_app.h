#pragma once
// A Qt application object for tests that need an event loop (a GUI one: the
// clip export draws PDF pages); made once, on the offscreen platform.
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

#include <gtest/gtest.h>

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

// Set before any AppState asks: every AppState in these tests is built as
// under a test host, with no start-up work.
inline const bool kUnderTestHost = [] {
  qputenv("XCTestConfigurationFilePath", "");
  return true;
}();

// A file's bytes, or none when it cannot be read.
inline QByteArray readAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

// Writes `bytes` over the file at `path`, making its folder first.
inline void writeFile(const QString& path, const QByteArray& bytes = "media") {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

}  // namespace ox::test
