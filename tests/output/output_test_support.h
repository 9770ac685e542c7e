#pragma once
// Helpers the output tests share.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>

#include <functional>
#include <string>

namespace ox::test {

// One application object per test process; a GUI one, since the output draws
// pictures (offscreen in tests).
inline QCoreApplication* ensureApp() {
  if (QCoreApplication::instance()) return QCoreApplication::instance();
  static int argc = 1;
  static char name[] = "output_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QGuiApplication(argc, argv);
  return app;
}

// What `fn` printed to standard output.
inline std::string captured(const std::function<void()>& fn) {
  ::testing::internal::CaptureStdout();
  fn();
  return ::testing::internal::GetCapturedStdout();
}

}  // namespace ox::test
