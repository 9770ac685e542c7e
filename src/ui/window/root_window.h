#pragma once
// The program's one window: the header bars, the open tool's sub-menu bar,
// the room shown, and the banners over it. It owns the application-wide key
// monitors (Escape closes the topmost panel, Ctrl+digit opens a tool) and
// saves the project when the room changes. The save at quit is the state's
// own (prepareForTermination), which leaves an unreadable last session alone;
// a quit by the operator (the room's quit key, the window's close button)
// waits for the project operation under way, then for its save, and asks
// "Quit anyway?" when the project can't be saved.
#include <QWidget>

#include <functional>

#include "model/enums.h"
#include "ui/window/key_monitors.h"
#include "ui/window/live_shoot_view.h"

class QStackedWidget;

namespace ox {

class AppState;
class HeaderTabBarView;
class HeaderControlsBarView;
class NoticeBanners;

struct WindowEnvironment {
  RoomEnvironment room;
  // Under a test host the window shows only "Running tests"; none: decided
  // by AppState::isUnderTest().
  std::optional<bool> testHostPlaceholder;
  // The views of the other rooms, each made once with the window, and the
  // tool bar (none: the project settings, the Edit room, the tools' sub-menu
  // bar).
  std::function<QWidget*(AppState&, QWidget* parent)> makeProjectRoom;
  std::function<QWidget*(AppState&, QWidget* parent)> makeEditRoom;
  std::function<QWidget*(AppState&, MonitorTool, QWidget* parent)> makeToolBar;
  // The question of a quit that would lose the changes since the last save,
  // with its text; true to quit anyway. None: askQuitAnyway.
  std::function<bool(QWidget* parent, const QString& detail)> quitAnyway;
};

// "Quit anyway?" as a warning question naming why the project wasn't saved;
// Cancel is its default.
bool askQuitAnyway(QWidget* parent, const QString& detail);

class RootWindow : public QWidget {
  Q_OBJECT
 public:
  explicit RootWindow(AppState& state, WindowEnvironment env = {}, QWidget* parent = nullptr);
  ~RootWindow() override;

  KeyMonitors& keyMonitors() { return monitors_; }
  bool showsTestPlaceholder() const { return placeholder_; }
  // The pieces shown (tests read these).
  HeaderTabBarView* tabBar() const { return tabBar_; }
  HeaderControlsBarView* controlsBar() const { return controlsBar_; }
  QWidget* headerGroup() const { return header_; }
  QWidget* toolBar() const { return toolBar_; }
  QWidget* roomView() const;
  LiveShootView* liveShoot() const { return liveShoot_; }
  NoticeBanners* banners() const { return banners_; }
  bool showsBanners() const;
  // The operator's quit: once no project operation is under way and the
  // project's save has landed (`saved`: the quit saved it just before),
  // `quit` ends the run, or, when the save failed, once the operator answered
  // "Quit Anyway". A quit asked while one is pending goes with it.
  void requestQuit(bool saved, std::function<void()> quit);
  bool isQuitPending() const { return quitAsked_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool escapeKey(const KeyChord& key);
  bool toolKey(const KeyChord& key);
  void roomChanged();
  void updateHeader();
  void updateToolBar();
  void placeBanners();

  AppState& state_;
  WindowEnvironment env_;
  KeyMonitors monitors_;
  bool placeholder_ = false;
  KeyMonitors::Token escapeMonitor_ = 0;
  KeyMonitors::Token toolMonitor_ = 0;
  QWidget* header_ = nullptr;
  HeaderTabBarView* tabBar_ = nullptr;
  HeaderControlsBarView* controlsBar_ = nullptr;
  QWidget* toolEdge_ = nullptr;
  QWidget* toolBar_ = nullptr;
  std::optional<MonitorTool> toolBarTool_;
  QStackedWidget* rooms_ = nullptr;
  QWidget* projectRoom_ = nullptr;
  LiveShootView* liveShoot_ = nullptr;
  QWidget* editRoom_ = nullptr;
  NoticeBanners* banners_ = nullptr;
  bool placingBanners_ = false;
  bool applicationQuitting_ = false;  // the application's quit is closing the window
  bool quitAsked_ = false;            // the operator's quit waits for an operation or a save
  bool closeNow_ = false;             // the quit is answered: the next close goes through
  bool inCloseEvent_ = false;
};

}  // namespace ox
