#pragma once
// The strip along the bottom of the Live Shoot room: the transport of the
// active view, the record control with its meter and drop warning, the
// timeline row, the clip info and, when switched on, the status panel. It
// keeps nothing of its own: it re-reads AppState on the changes it follows
// and every control acts through AppState.
#include <QString>
#include <QWidget>

#include <optional>
#include <string>

#include "ui/footer/control_tile.h"
#include "ui/status/status_panel_view.h"

class QLabel;

namespace ox {

class AppState;
class AudioMeterView;
class ClipInfoPanel;
class FooterTimelineRow;

struct FooterModel {
  bool transportEnabled = false;  // recording, or the active view shows disk
  QString activeInputName;
  bool reverseLit = false, pauseLit = false, playLit = false;
  bool inLit = false, outLit = false, loopLit = false;
  bool recording = false;
  // R was pressed while a project operation switches the project: the take
  // starts once it is done.
  bool startWaiting = false;
  bool showsMeter = false;
  // "⚠ N dropped" and its tooltip, while a take has dropped or missed frames.
  std::optional<QString> dropText;
  std::optional<QString> dropToolTip;
};
FooterModel makeFooterModel(const AppState& state);

// What the footer takes from outside, replaceable in tests.
struct FooterEnvironment {
  ControlTile::After after;  // times the IN/OUT holds; none: Qt timers
  StatusEnvironment status;
};

class FooterView : public QWidget {
  Q_OBJECT
 public:
  explicit FooterView(AppState& state, QWidget* parent = nullptr);
  FooterView(AppState& state, FooterEnvironment env, QWidget* parent = nullptr);

  const FooterModel& model() const { return model_; }
  ControlTile* reverseTile() const { return reverse_; }
  ControlTile* pauseTile() const { return pause_; }
  ControlTile* playTile() const { return play_; }
  ControlTile* inTile() const { return in_; }
  ControlTile* outTile() const { return out_; }
  ControlTile* loopTile() const { return loop_; }
  ControlTile* recordTile() const { return record_; }
  AudioMeterView* meter() const { return meter_; }
  QWidget* recIndicator() const { return recIndicator_; }
  QLabel* dropWarning() const { return drop_; }
  FooterTimelineRow* timelineRow() const { return timeline_; }
  ClipInfoPanel* clipInfo() const { return clipInfo_; }
  // The status slot and the panel in it; hidden while the state's
  // showStatusPanel is off. The slot is 500 wide where the clip info has its
  // full widths beside it; in a narrower footer it gives way first, down to
  // 300, before the clip info's fields narrow.
  static constexpr int kStatusSlotWidth = 500, kStatusSlotMinWidth = 300;
  static int statusSlotWidthFor(int footerWidth, int clipInfoWidth);
  QWidget* statusSlot() const { return statusSlot_; }
  StatusPanelView* statusPanel() const { return status_; }

  void refresh();

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* buildTransportPanel();
  QWidget* buildRecordControl();
  void fitStatusSlot();

  AppState& state_;
  FooterEnvironment env_;
  FooterModel model_;
  ControlTile* reverse_ = nullptr;
  ControlTile* pause_ = nullptr;
  ControlTile* play_ = nullptr;
  ControlTile* in_ = nullptr;
  ControlTile* out_ = nullptr;
  ControlTile* loop_ = nullptr;
  ControlTile* record_ = nullptr;
  AudioMeterView* meter_ = nullptr;
  QWidget* recIndicator_ = nullptr;
  QLabel* drop_ = nullptr;
  FooterTimelineRow* timeline_ = nullptr;
  ClipInfoPanel* clipInfo_ = nullptr;
  QWidget* statusDivider_ = nullptr;
  QWidget* statusSlot_ = nullptr;
  StatusPanelView* status_ = nullptr;
};

}  // namespace ox
