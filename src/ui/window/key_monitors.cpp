#include "ui/window/key_monitors.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMenu>
#include <QWidget>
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

namespace {
// A modifier pressed on its own is no key press to the monitors (it would,
// for one, close the rating picker on the way to Alt+A).
bool isModifierKey(int key) {
  switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
      return true;
    default:
      return false;
  }
}
// A menu or a combo box's list takes every key while it is open.
bool menuIsOpen() {
  QWidget* popup = QApplication::activePopupWidget();
  return popup && (qobject_cast<QMenu*>(popup) || popup->inherits("QComboBoxPrivateContainer"));
}
}  // namespace

bool KeyMonitors::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
      !isModifierKey(static_cast<QKeyEvent*>(event)->key()) && !menuIsOpen()) {
    // A key goes first to the focused widget of its window (or the window
    // itself when nothing has focus), then up through the parents: only that
    // first delivery counts.
    auto* widget = static_cast<QWidget*>(watched);
    QWidget* top = widget->window();
    QWidget* first = top->focusWidget() ? top->focusWidget() : top;
    if (widget == first && dispatch(KeyChord::from(*static_cast<QKeyEvent*>(event)), top->windowHandle())) {
      event->accept();
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace ox
