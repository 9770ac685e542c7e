/*
 * Helpers the footer tests share. app() builds one QApplication on its first call and afterwards
 * hands back whatever application already exists. AppFirst lets a fixture build that application
 * before its own members. The mouse helpers deliver press, move and release synchronously through
 * sendEvent, at points local to the widget.
 */
#pragma once
// What the footer and status tests share: the application object (offscreen,
// as under a test host), mouse clicks and timers the test moves on itself.
#include "../support/fake_delays.h"
#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>

namespace ox::footer_test {

inline QApplication& app() {
  static int argc = 1;
  static char arg0[] = "ui_tests";
  static char* argv[] = {arg0, nullptr};
  if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
  qputenv("XCTestConfigurationFilePath", "");
  static QApplication* a = new QApplication(argc, argv);
  return *a;
}

struct AppFirst {
  // As a base class, this constructor runs before the deriving fixture's members, so any widget
  // they build finds an application in place.
  AppFirst() { app(); }
};

inline void press(QWidget* w, QPointF at) {
  QMouseEvent e(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}
inline void moveTo(QWidget* w, QPointF at) {
  // During a drag the event names no button as its cause, but reports the left button as still
  // held.
  QMouseEvent e(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}
inline void release(QWidget* w, QPointF at) {
  QMouseEvent e(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}
inline void click(QWidget* w, QPointF at) {
  press(w, at);
  release(w, at);
}
// With no point given, clicks the centre of the widget's own rectangle.
inline void click(QWidget* w) { click(w, QRectF(w->rect()).center()); }

using FakeTimers = test::FakeDelays;

}  // namespace ox::footer_test
