#include "ui/window/key_monitors.h"

#include <QCoreApplication>
#include <QWindow>

#include <vector>

namespace ox {

KeyMonitors::KeyMonitors(QObject* parent) : QObject(parent) {
  if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(this);
}

KeyMonitors::~KeyMonitors() {
  if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
}

KeyMonitors::Token KeyMonitors::install(Monitor monitor, Order order) {
  const Token token = next_++;
  monitors_.emplace(token, Entry{std::move(monitor), order});
  return token;
}

void KeyMonitors::remove(Token token) { monitors_.erase(token); }

bool KeyMonitors::dispatch(const KeyChord& key, QWindow* target) {
  // A monitor may install or remove monitors (a room change): run a copy.
  std::vector<Monitor> running;
  running.reserve(monitors_.size());
  for (Order order : {Order::early, Order::normal, Order::late})
    for (const auto& [token, entry] : monitors_)
      if (entry.order == order) running.push_back(entry.monitor);
  for (const Monitor& monitor : running)
    if (monitor(key, target)) return true;
  return false;
}

bool KeyMonitors::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && watched->isWindowType()) {
    auto* window = static_cast<QWindow*>(watched);
    if (dispatch(KeyChord::from(*static_cast<QKeyEvent*>(event)), window)) {
      event->accept();
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace ox
