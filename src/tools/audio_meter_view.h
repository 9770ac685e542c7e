#pragma once
// Two-bar stereo level meter (left on top, right below). Polls a levels
// closure 25 times a second while shown and repaints only when a level moved.
// Levels are linear peaks 0..1, drawn on a -60 dB..0 dB scale.
#include <QTimer>
#include <QWidget>

#include <functional>

namespace ox {

struct MeterLevels {
  float left = 0;
  float right = 0;
};

class AudioMeterView : public QWidget {
  Q_OBJECT
 public:
  using Levels = std::function<MeterLevels()>;

  explicit AudioMeterView(Levels levels = {}, QWidget* parent = nullptr);

  void setLevels(Levels levels) { levels_ = std::move(levels); }
  MeterLevels shown() const { return shown_; }
  bool isPolling() const { return timer_.isActive(); }
  int repaintRequests() const { return repaintRequests_; }

  // One poll step (the timer's tick).
  void tick();

  // Bar fill fraction for a level: 0 at -60 dB and below, 1 at 0 dB.
  static double fraction(float level);
  // The one paint routine, on screen and into images.
  static void paint(QPainter& p, QSizeF size, MeterLevels levels);

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  Levels levels_;
  MeterLevels shown_;
  QTimer timer_;
  int repaintRequests_ = 0;
};

}  // namespace ox
