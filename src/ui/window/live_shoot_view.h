#pragma once
// The Live Shoot room: the preview area with one or two input panels (or a
// composite of both for side by side, mix overlay and chroma key), the clip
// list at the right, the footer below, the rating picker over it all, and
// the room's keys.
#include <QWidget>

#include <array>
#include <functional>
#include <vector>

#include "model/enums.h"
#include "ui/window/key_monitors.h"

class QGraphicsOpacityEffect;
class QPropertyAnimation;

namespace ox {

class AppState;
class ClipListSidebar;
class RatingPickerView;
class InputPanel;

// What the room asks of its surroundings, replaceable in tests.
struct RoomEnvironment {
  // The quit question; true when the operator answers "Quit".
  std::function<bool(QWidget* parent)> confirmQuit;
  // Ends the program (after the project was saved).
  std::function<void()> quit;
  // The footer of the room (none: the footer view).
  std::function<QWidget*(AppState&, QWidget* parent)> makeFooter;
};

// The quit question as a modal warning alert; while a take is recorded
// Cancel is its default.
bool askToQuit(QWidget* parent, bool recording);

class LiveShootView : public QWidget {
  Q_OBJECT
 public:
  enum class PanelKind { single, sideBySide, mixOverlay, chromaKey };

  LiveShootView(AppState& state, KeyMonitors& monitors, RoomEnvironment env = {}, QWidget* parent = nullptr);
  ~LiveShootView() override;

  // The room's own keys, tried in order; true when one matched. The window
  // hands the room only keys no text field or focused control uses.
  bool handle(const KeyChord& key);
  const std::vector<KeyBinding>& bindings() const { return bindings_; }
  void minimizeWindow();
  void confirmQuit();

  // What is laid out (tests read these).
  static PanelKind panelKind(const AppState& state, InputSource input);
  PanelKind shownKind(InputSource input) const { return kinds_[index(input)]; }
  bool isSlotShown(InputSource input) const;
  QWidget* slot(InputSource input) const { return slots_[index(input)]; }
  // The panels of a slot's current content, bottom first.
  std::vector<InputPanel*> panelsIn(InputSource slotInput) const;
  ClipListSidebar* clipList() const { return clipList_; }
  QWidget* footer() const { return footer_; }
  RatingPickerView* ratingPicker() const { return picker_; }
  bool monitorsInstalled() const { return deleteMonitor_ != 0; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  static int index(InputSource input) { return input == InputSource::input1 ? 0 : 1; }
  void relayout();
  void rebuildSlot(InputSource input);
  void ratingPickerChanged();
  void placePicker();
  void installMonitors();
  void removeMonitors();
  std::vector<KeyBinding> makeBindings();

  AppState& state_;
  KeyMonitors& monitors_;
  RoomEnvironment env_;
  QWidget* previewArea_ = nullptr;
  std::array<QWidget*, 2> slots_{};
  std::array<PanelKind, 2> kinds_{PanelKind::single, PanelKind::single};
  std::array<bool, 2> built_{false, false};
  std::array<QWidget*, 2> sideEdges_{};
  ClipListSidebar* clipList_ = nullptr;
  QWidget* footer_ = nullptr;
  QWidget* footerEdge_ = nullptr;
  QWidget* sidebarEdge_ = nullptr;
  RatingPickerView* picker_ = nullptr;
  QGraphicsOpacityEffect* pickerOpacity_ = nullptr;
  QPropertyAnimation* pickerFade_ = nullptr;
  KeyMonitors::Token deleteMonitor_ = 0;
  KeyMonitors::Token ratingMonitor_ = 0;
  KeyMonitors::Token roomKeys_ = 0;
  std::vector<KeyBinding> bindings_;
  bool quitAsked_ = false;  // the quit question waits for a project operation
};

}  // namespace ox
