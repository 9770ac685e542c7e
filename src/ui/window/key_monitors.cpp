#include "ui/window/key_monitors.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFocusEvent>
#include <QMenu>
#include <QTabBar>
#include <QWidget>

#include <vector>

namespace ox {

KeyMonitors::KeyMonitors(QWidget* window) : window_(window) {
  if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(this);
}

KeyMonitors::~KeyMonitors() {
  if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
}

KeyMonitors::Token KeyMonitors::install(Monitor monitor, Reach reach) {
  const Token token = next_++;
  monitors_.emplace(token, Entry{std::move(monitor), reach});
  return token;
}

void KeyMonitors::remove(Token token) { monitors_.erase(token); }

bool KeyMonitors::reaches(Reach reach, KeyTarget target) {
  switch (target) {
    case KeyTarget::dialog: return false;
    case KeyTarget::text: return reach == Reach::evenTyping;
    case KeyTarget::control: return reach != Reach::roomOnly;
    case KeyTarget::room: return true;
  }
  return false;
}

bool KeyMonitors::controlUsesKey(const QWidget* focus, const KeyChord& key) {
  if (!focus) return false;
  bool arrow = false, page = false, activate = false;
  switch (key.key) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down: arrow = true; break;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End: page = true; break;
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Select: activate = true; break;
    default: return false;
  }
  if (qobject_cast<const QAbstractSlider*>(focus) || qobject_cast<const QAbstractSpinBox*>(focus)) return arrow || page;
  if (qobject_cast<const QComboBox*>(focus) || qobject_cast<const QAbstractItemView*>(focus)) return true;
  if (auto* button = qobject_cast<const QAbstractButton*>(focus))
    return activate || (arrow && button->autoExclusive());  // arrows move along a group of radio buttons
  if (qobject_cast<const QTabBar*>(focus)) return arrow;
  return false;
}

namespace {
// A menu or a combo box's list takes every key while it is open.
bool menuIsOpen() {
  QWidget* popup = QApplication::activePopupWidget();
  return popup && (qobject_cast<QMenu*>(popup) || popup->inherits("QComboBoxPrivateContainer"));
}
}  // namespace

KeyTarget KeyMonitors::targetOf(const KeyChord& key, const QWidget* receiver) const {
  if (!receiver || QApplication::activeModalWidget() || menuIsOpen()) return KeyTarget::dialog;
  const QWidget* top = receiver->window();
  // A popup panel of the window's own (the status log) is part of it.
  if (top->windowType() == Qt::Popup && top->parentWidget()) top = top->parentWidget()->window();
  // A key aimed at another window (a dialog, a second window) is that window's.
  if (window_ ? top != window_.data() : (qobject_cast<const QDialog*>(top) || top->windowType() == Qt::Dialog))
    return KeyTarget::dialog;
  const QWidget* focus = receiver;
  if (isTypingInText(focus)) return KeyTarget::text;
  if (focus != clickFocused_.data() && controlUsesKey(focus, key)) return KeyTarget::control;
  return KeyTarget::room;
}

bool KeyMonitors::dispatch(const KeyChord& key, KeyTarget target) {
  // A monitor may install or remove monitors (a room change): run a copy.
  std::vector<Monitor> running;
  running.reserve(monitors_.size());
  for (Reach reach : {Reach::openPanel, Reach::notTyping, Reach::evenTyping, Reach::roomOnly})
    if (reaches(reach, target))
      for (const auto& [token, entry] : monitors_)
        if (entry.reach == reach) running.push_back(entry.monitor);
  for (const Monitor& monitor : running)
    if (monitor(key)) return true;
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
}  // namespace

bool KeyMonitors::inWindow(const QWidget* widget) const {
  return widget && window_ && widget->window() == window_.data();
}

bool KeyMonitors::handsKeysHome(const QWidget* widget, Qt::FocusReason reason) const {
  QWidget* home = home_ ? home_() : nullptr;
  if (widget == home || widget == window_.data()) return false;
  // The window coming back: to where the keys were, unless that went away
  // meanwhile (hidden, disabled or gone) and Qt picked the next widget in line.
  if (reason == Qt::ActiveWindowFocusReason)
    return heldWhenAway_ ? !heldWhenAway_->isVisible() || !heldWhenAway_->isEnabled() : heldSomething_;
  // Passed on from a control hidden or disabled under the focus, not moved by Tab.
  if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason)
    return lostFocus_ && (!lostFocus_->isVisible() || !lostFocus_->isEnabled());
  return false;
}

void KeyMonitors::keysHome() {
  QWidget* home = home_ ? home_() : nullptr;
  if (!home || !home->isVisible()) home = window_.data();
  if (home) home->setFocus(Qt::OtherFocusReason);
}

bool KeyMonitors::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if ((type == QEvent::FocusIn || type == QEvent::FocusOut) && watched->isWidgetType()) {
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    auto* widget = static_cast<QWidget*>(watched);
    if (type == QEvent::FocusOut) {
      if (inWindow(widget)) lostFocus_ = widget;
      return QObject::eventFilter(watched, event);
    }
    if (inWindow(widget) && handsKeysHome(widget, reason)) {
      // It never holds them: the room takes them now.
      keysHome();
      return true;
    }
    // The window coming back or a popup closing hands the focus back: it stays as it was taken.
    const bool handedBack = reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason;
    if (reason == Qt::MouseFocusReason)
      clickFocused_ = widget;
    else if (!handedBack || widget != clickFocused_.data())
      clickFocused_ = nullptr;
  } else if (type == QEvent::WindowDeactivate && watched == window_.data()) {
    heldWhenAway_ = window_->focusWidget();
    heldSomething_ = heldWhenAway_ != nullptr;
  } else if (type == QEvent::Hide && watched->isWidgetType()) {
    // A dialog of the window (a question, a chooser, a sheet) closing: the
    // keys go back to the room, whatever had them before it opened.
    auto* dialog = static_cast<QWidget*>(watched);
    if (dialog->isWindow() && dialog->isModal() && inWindow(dialog->parentWidget())) {
      keysHome();
      heldWhenAway_ = window_->focusWidget();
      heldSomething_ = heldWhenAway_ != nullptr;
    }
  } else if (type == QEvent::KeyPress && watched->isWidgetType() &&
             !isModifierKey(static_cast<QKeyEvent*>(event)->key())) {
    // A key goes first to the focused widget of its window (or the window
    // itself when nothing has focus), then up through the parents: only that
    // first delivery counts.
    auto* widget = static_cast<QWidget*>(watched);
    QWidget* top = widget->window();
    QWidget* first = top->focusWidget() ? top->focusWidget() : top;
    if (widget == first) {
      const KeyChord key = KeyChord::from(*static_cast<QKeyEvent*>(event));
      if (dispatch(key, targetOf(key, widget))) {
        event->accept();
        return true;
      }
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace ox
