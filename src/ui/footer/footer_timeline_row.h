#pragma once
// The right end of the footer's transport panel: the All/One range play
// switch, the active view's range bar and the TAKE, IN-OUT and FRAMES
// readouts. It reads AppState on every change it follows and acts only
// through it.
#include <QColor>
#include <QWidget>

#include <optional>
#include <utility>
#include <vector>

#include "ui/footer/live_text_label.h"

class QLabel;

namespace ox {

class AppState;
class RangeProgressBarView;

// What the active view is doing, as far as the bar is concerned.
enum class TimelineState { disk, liveTakeUnmarked, liveTakeMarked, liveIdle };

struct TimelineBarModel {
  TimelineState state = TimelineState::liveIdle;
  double progress = 0;
  std::optional<double> inFraction;
  std::optional<double> outFraction;
  QColor fillColor;
  bool showFill = false;
  bool showThumb = false;
  bool isInteractive = false;
  std::vector<std::pair<double, double>> highlightRanges;
  QColor highlightColor;
  bool pressSelectsSpan = false;  // a press makes the span under it the open pair
};

TimelineBarModel makeTimelineBarModel(const AppState& state);
// The switch works only while the active view shows a take from disk.
bool rangePlaySwitchEnabled(const AppState& state);

// The readouts, read anew at every poll (the active input may change).
LiveTextLabel::Shown takeReadout(const AppState& state);
LiveTextLabel::Shown inOutReadout(const AppState& state);
LiveTextLabel::Shown framesReadout(const AppState& state);

// Two segments, "All" and "One", bound to AppState's range play mode.
class RangePlaySwitch : public QWidget {
 public:
  explicit RangePlaySwitch(AppState& state, QWidget* parent = nullptr);
  QRectF segmentRect(int index) const;

  static constexpr const char* kToolTip =
      "All: play every IN/OUT in turn · One: only the one you click on the bar · [ / ] previous / next";

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void changeEvent(QEvent*) override;

 private:
  AppState& state_;
};

class FooterTimelineRow : public QWidget {
  Q_OBJECT
 public:
  explicit FooterTimelineRow(AppState& state, QWidget* parent = nullptr);

  RangePlaySwitch* rangeSwitch() const { return switch_; }
  RangeProgressBarView* bar() const { return bar_; }
  LiveTextLabel* takeValue() const { return take_; }
  LiveTextLabel* inOutValue() const { return inOut_; }
  LiveTextLabel* framesValue() const { return frames_; }
  const TimelineBarModel& barModel() const { return model_; }

  // Re-reads the state (the followed signals call it).
  void refresh();

 private:
  AppState& state_;
  RangePlaySwitch* switch_ = nullptr;
  RangeProgressBarView* bar_ = nullptr;
  LiveTextLabel* take_ = nullptr;
  LiveTextLabel* inOut_ = nullptr;
  LiveTextLabel* frames_ = nullptr;
  TimelineBarModel model_;
};

}  // namespace ox
