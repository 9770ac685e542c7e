#pragma once
// Holds the keyboard layout on the first (English) XKB group while the
// program is the active application, and gives back the operator's layout
// when it is not. Does nothing where there is no X11 display.
#include <QObject>
#include <functional>
#include <memory>
#include <optional>

namespace ox {

// What the keeper needs of the display server. Nothing here waits for it:
// the group comes as the server tells it, in the event loop.
struct KeyboardGroupBackend {
  // Starts telling the group: `told` runs on the main thread with the group
  // in effect, as soon as it is known and then after each change of it.
  std::function<void(std::function<void(int)> told)> watch;
  std::function<void(int)> lockGroup;
  // Kept alive with the keeper (the adapter's connection to the events).
  std::shared_ptr<void> keepAlive;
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
  // Follows QGuiApplication's state changes.
  void followApplicationState();

  std::optional<int> groupBeforeActivation() const { return groupBeforeActivation_; }

 private:
  // The server told the group in effect.
  void groupTold(int group);

  KeyboardGroupBackend backend_;
  std::optional<int> group_;  // as last told, or as last locked
  std::optional<int> groupBeforeActivation_;
  bool active_ = false;
  bool beforeActivationUnknown_ = false;  // became active before the group was told
};

}  // namespace ox
