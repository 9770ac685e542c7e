#pragma once
// Application-wide key-down monitors: each sees every key press once, before
// the focused widget does, and swallows it by returning true. Views install
// theirs when they come on screen and remove them when they go. A key is
// seen once, at its first widget, however far it then travels up the tree.
#include <QObject>

#include <functional>
#include <map>

#include "ui/window/key_chord.h"

class QWindow;

namespace ox {

class KeyMonitors : public QObject {
  Q_OBJECT
 public:
  using Monitor = std::function<bool(const KeyChord&, QWindow* target)>;
  using Token = int;

  // Installs itself as an event filter of the application.
  explicit KeyMonitors(QObject* parent = nullptr);
  ~KeyMonitors() override;

  // Monitors run early ones first, then normal ones, then late ones, each
  // group in the order installed. An open panel that takes keys of its own
  // goes early; a view's own key handling, which sees only the keys no
  // monitor swallowed, goes late.
  enum class Order { early, normal, late };
  Token install(Monitor monitor, Order order = Order::normal);
  void remove(Token token);
  int count() const { return int(monitors_.size()); }

  // Runs the monitors on one key press; true when one swallowed it.
  bool dispatch(const KeyChord& key, QWindow* target);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Entry {
    Monitor monitor;
    Order order = Order::normal;
  };
  std::map<Token, Entry> monitors_;
  Token next_ = 1;
};

}  // namespace ox
