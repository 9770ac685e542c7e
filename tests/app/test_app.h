#pragma once
// A Qt application object for tests that need an event loop; made once.
#include <QCoreApplication>

namespace ox::test {

inline QCoreApplication* ensureApp() {
  if (QCoreApplication::instance()) return QCoreApplication::instance();
  static int argc = 1;
  static char name[] = "app_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return app;
}

}  // namespace ox::test
