/*
 * Runs a nested loop that serves events until a condition holds or a time limit passes, while an
 * application-wide filter swallows operator input. The wait installs InputDropper, shows a wait
 * cursor in a GUI application and polls the condition. It then removes both and logs how many
 * presses were dropped.
 */
#include "app/input_held_wait.h"

#include <QCoreApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QThread>

#include "base/print.h"

namespace ox {

namespace {

// Eats the operator's input before any window or key monitor sees it (an
// application filter installed last runs first).
class InputDropper final : public QObject {
 public:
  // Counts only the starting events (presses, wheel, touch and tablet starts), so the log reports
  // actions.
  int dropped = 0;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    switch (e->type()) {
      case QEvent::KeyPress:
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
      case QEvent::Wheel:
      case QEvent::TouchBegin:
      case QEvent::TabletPress:
        ++dropped;
        return true;
      // Releases, shortcuts and other follow-up events are swallowed too, so no widget gets half
      // of a press it never saw.
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::Shortcut:
      case QEvent::MouseButtonRelease:
      case QEvent::TouchUpdate:
      case QEvent::TouchEnd:
      case QEvent::TabletMove:
      case QEvent::TabletRelease:
      case QEvent::ContextMenu:
      case QEvent::InputMethod:
        return true;
      default:
        return false;
    }
  }
};

}  // namespace

bool waitDroppingInput(const std::function<bool()>& done, double maxSeconds) {
  // When done already holds, this returns true without a filter or cursor. With no application
  // object, it returns false.
  if (done()) return true;
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return false;
  InputDropper dropper;
  app->installEventFilter(&dropper);
  const bool cursor = qobject_cast<QGuiApplication*>(app) != nullptr;
  if (cursor) QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  QElapsedTimer waited;
  waited.start();
  bool finished = false;
  for (;;) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    finished = done();
    // Each pass serves events for up to 20 ms, checks done, then sleeps 5 ms. maxSeconds 2.5 ends
    // the loop once 2500 ms have elapsed.
    if (finished || waited.elapsed() >= maxSeconds * 1000.0) break;
    QThread::msleep(5);
  }
  // What the window system delivered up to here is the wait's too.
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  if (cursor) QGuiApplication::restoreOverrideCursor();
  app->removeEventFilter(&dropper);
  if (dropper.dropped > 0)
    printLine("[APP] " + std::to_string(dropper.dropped) + " key or button press(es) during a wait were dropped");
  return finished;
}

}  // namespace ox
