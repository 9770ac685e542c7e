/*
 * Provides two ways to wait on a condition. whenDone polls it from a timer on the event loop and
 * calls back once. serveEventsUntil spins the event queue itself, and calls requireMayBlock when
 * it is already inside a running loop.
 */
#include "app/when_done.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <memory>

#include "base/main_thread.h"

namespace ox {

namespace {
constexpr int kCheckIntervalMs = 5;
}  // namespace

void whenDone(QObject* context, std::function<bool()> done, double maxSeconds, std::function<void(bool)> then) {
  if (done()) {
    then(true);
    return;
  }
  // Parented to context, so the timer and its callback die with it and `then` is never called.
  auto* timer = new QTimer(context);
  timer->setInterval(kCheckIntervalMs);
  auto waited = std::make_shared<QElapsedTimer>();
  waited->start();
  QObject::connect(timer, &QTimer::timeout, timer,
                   [timer, waited, maxSeconds, done = std::move(done), then = std::move(then)] {
                     const bool finished = done();
                     if (!finished && waited->elapsed() < maxSeconds * 1000.0) return;
                     // Gone before `then` runs: whatever it does (another
                     // wait, a question) cannot bring it back.
                     timer->stop();
                     // Stopped and disconnected before `then` runs, so a reentrant wait inside
                     // `then` cannot fire this lambda again.
                     timer->disconnect();
                     timer->deleteLater();
                     then(finished);
                   });
  timer->start();
}

bool serveEventsUntil(const std::function<bool()>& done, double maxSeconds) {
  if (done()) return true;
  if (QThread::currentThread()->loopLevel() > 0) requireMayBlock("a wait serving events inside the event loop");
  QElapsedTimer waited;
  waited.start();
  for (;;) {
    // Each pass serves events for at most 20 ms, checks the condition, then sleeps 2 ms so an idle
    // wait does not spin.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (done()) return true;
    if (waited.elapsed() >= maxSeconds * 1000.0) return false;
    QThread::msleep(2);
  }
}

}  // namespace ox
