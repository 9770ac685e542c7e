#pragma once
// Helpers shared by the tools tests: one application object per process,
// and waiting while serving events.
#include "tools/media_overlay.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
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

// A layer painted into a transparent image of `size`, as the panels draw it.
inline QImage drawLayer(const MediaOverlayLayer& layer, QSize size, double hostTime) {
  QImage out(size, QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  QPainter p(&out);
  layer.paint(p, QRectF(QPointF(0, 0), QSizeF(size)), hostTime);
  return out;
}

}  // namespace ox::testing
