#pragma once
// Holds the keyboard layout on the first (English) XKB group while the
// program is the active application, and gives back the operator's layout
// when it is not. Does nothing where there is no X11 display.
#include <QObject>
#include <QTimer>
#include <functional>
#include <optional>

namespace ox {

struct KeyboardGroupBackend {
  std::function<std::optional<int>()> currentGroup;  // none: no keyboard to talk to
  std::function<void(int)> lockGroup;
};

// The X11 adapter, or none when the platform is not X11.
std::optional<KeyboardGroupBackend> x11KeyboardGroupBackend();

class EnglishInputKeeper : public QObject {
  Q_OBJECT
 public:
  static constexpr int kEnglishGroup = 0;
  explicit EnglishInputKeeper(KeyboardGroupBackend backend, QObject* parent = nullptr);

  void applicationDidBecomeActive();
  void applicationDidResignActive();
  // A change of layout while active is turned back; X11 tells us nothing
  // cheap, so the group is looked at every half second while active.
  void checkWhileActive();
  // Follows QGuiApplication's state changes.
  void followApplicationState();

  std::optional<int> groupBeforeActivation() const { return groupBeforeActivation_; }

 private:
  void selectEnglish();

  KeyboardGroupBackend backend_;
  std::optional<int> groupBeforeActivation_;
  bool active_ = false;
  QTimer poll_;
};

}  // namespace ox
