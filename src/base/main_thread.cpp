#include "base/main_thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace ox {

void postToMain(std::function<void()> fn) {
  if (auto* app = QCoreApplication::instance()) postTo(app, std::move(fn));
}

void postTo(QObject* context, std::function<void()> fn) {
  QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

bool isMainThread() {
  auto* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

}  // namespace ox
