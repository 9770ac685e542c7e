/*
 * Tests build everything through BarFixture, which depends on a QApplication: app() makes one and
 * then keeps returning it, and inheriting AppFirst makes it exist before any member widget is
 * built. The constructor points the project's recording destination at a temporary directory,
 * which keeps the files a test writes out of other locations. It then gives the bar an environment
 * whose chooser records each request. Tests call open() to expand one tool, then use find() to
 * look up named widgets inside the bar's current panel. Helpers such as doubleClick send input to
 * those widgets.
 */
#pragma once
// A tool bar on a state made for the test, with the overlay chooser faked
// and saves counted.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTemporaryDir>

#include <memory>

#include "app/app_state.h"
#include "app/project_state.h"
#include "app/tools_state.h"
#include "ui/tools/tool_submenu_bar_view.h"

namespace ox::tooltest {

inline QApplication& app() {
  static int argc = 1;
  static char arg0[] = "ui_tests";
  static char* argv[] = {arg0, nullptr};
  // Reuses an application that already exists, because Qt allows only one per process.
  if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
  qputenv("XCTestConfigurationFilePath", "");  // no start-up work, no saving
  // argc and argv are static because QApplication keeps references to them for its whole lifetime.
  static QApplication* a = new QApplication(argc, argv);
  return *a;
}

// A base class's constructor runs before the derived class's members are initialised, so the
// application exists before the widgets in BarFixture.
struct AppFirst {
  AppFirst() { app(); }
};

inline AppEnvironment countingSaves(int* saves) {
  AppEnvironment env;
  env.projectSaveHook = [saves] { ++*saves; };
  return env;
}

struct BarFixture : AppFirst {
  int saves = 0;
  QTemporaryDir home;
  // Members initialise in declaration order, so saves and home are ready before state and bar use
  // them.
  AppState state{countingSaves(&saves)};
  std::vector<OverlayMediaRequest> asked;
  std::optional<QString> choice;
  std::unique_ptr<ToolSubmenuBarView> bar;

  BarFixture() {
    state.project().setRecordingDestinationPath(home.path());
    ToolBarEnvironment env;
    // Records every request and returns whatever choice holds at call time, so leaving it nullopt
    // acts as a cancelled dialog.
    env.chooseOverlayMedia = [this](QWidget*, const OverlayMediaRequest& r) {
      asked.push_back(r);
      return choice;
    };
    bar = std::make_unique<ToolSubmenuBarView>(state, env);
    bar->resize(1400, 200);
  }

  void open(MonitorTool tool) {
    state.tools().setExpandedTool(tool);
    bar->show();
    // Lets queued work run so the expanded tool's panel is built before tests look it up.
    QCoreApplication::processEvents();
  }

  template <class T>
  T* find(const QString& name) const {
    // Searches only the current panel; a missing widget records a failure and returns null, and
    // the test carries on.
    T* w = bar->panel() ? bar->panel()->findChild<T*>(name) : nullptr;
    if (!w) ADD_FAILURE() << "no " << name.toStdString();
    return w;
  }

  // Present and shown (as far as the bar itself is).
  bool shown(QWidget* w) const { return w && w->isVisibleTo(bar.get()); }
};

inline void doubleClick(QWidget* w) {
  const QPoint at = w->rect().center();
  // Sent synchronously at the widget's centre, with left as both the acting and the held button.
  QMouseEvent e(QEvent::MouseButtonDblClick, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

inline QColor textColour(QWidget* w) { return w->palette().color(QPalette::WindowText); }

}  // namespace ox::tooltest
