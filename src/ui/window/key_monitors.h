#pragma once
// The window's key handling in one place. Every key press is looked at once,
// at its first widget and before that widget sees it: first its target is
// decided (a dialog or popup, a text field, a focused control that uses the
// key itself, or the room), then the monitors whose reach covers that target
// run until one swallows the key. Views install their monitors when they
// come on screen and remove them when they go. It also sees where the keys
// go when nobody chose it: after a dialog of the window, and when the
// focused control goes away, they go back to the room shown, never on to
// the next field or button in line.
#include <QObject>
#include <QPointer>

#include <functional>
#include <map>

#include "ui/window/key_chord.h"

class QWidget;

namespace ox {

// Where a key press goes.
enum class KeyTarget {
  dialog,   // a modal dialog, a sheet, an open menu or list, or another window: none of the window's keys act
  text,     // a text field being edited
  control,  // a focused slider, spin box, combo box, button or list that uses this key itself
  room,     // nothing else wants it: the room's keys
};

class KeyMonitors : public QObject {
  Q_OBJECT
 public:
  using Monitor = std::function<bool(const KeyChord&)>;
  using Token = int;

  // Which targets a monitor acts on. Monitors run by reach in this order,
  // each reach in the order installed: an open panel's keys before the
  // window's shortcuts, the room's own keys last.
  enum class Reach {
    openPanel,  // control or room, before any other monitor: a panel over the room that every key closes first
    notTyping,  // control or room (Escape, Delete, Shift+digit)
    evenTyping, // text, control or room (Ctrl+digit)
    roomOnly,   // room only
  };

  // Installs itself as an event filter of the application; `window` is the
  // program's window, whose keys the monitors handle.
  explicit KeyMonitors(QWidget* window);
  ~KeyMonitors() override;

  // The widget that holds the keys when the operator put them nowhere: the
  // room shown, as on entering it. None: the window.
  void setHome(std::function<QWidget*()> home) { home_ = std::move(home); }

  Token install(Monitor monitor, Reach reach);
  void remove(Token token);
  int count() const { return int(monitors_.size()); }

  // The target of a key press whose first widget is `receiver`.
  KeyTarget targetOf(const KeyChord& key, const QWidget* receiver) const;
  // Runs the monitors that reach `target`; true when one swallowed the key.
  bool dispatch(const KeyChord& key, KeyTarget target);

  static bool reaches(Reach reach, KeyTarget target);
  // A focused widget of this kind handles this key itself (arrows on a
  // slider, Space on a button, Page keys on a list).
  static bool controlUsesKey(const QWidget* focus, const KeyChord& key);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool inWindow(const QWidget* widget) const;
  // Whether the focus, coming to `widget` for `reason`, goes to the room instead.
  bool handsKeysHome(const QWidget* widget, Qt::FocusReason reason) const;
  void keysHome();
  struct Entry {
    Monitor monitor;
    Reach reach = Reach::notTyping;
  };
  QPointer<QWidget> window_;
  // A control that took the focus by a click keeps no keys: a click on a
  // button or a slider handle does not make it the keyboard's.
  QPointer<QWidget> clickFocused_;
  // Where the keys were when the window last lost them, and the widget
  // that lost them last within it.
  QPointer<QWidget> heldWhenAway_;
  bool heldSomething_ = false;
  QPointer<QWidget> lostFocus_;
  std::function<QWidget*()> home_;
  std::map<Token, Entry> monitors_;
  Token next_ = 1;
};

}  // namespace ox
