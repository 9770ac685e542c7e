#pragma once
// The window's top bar: the title, one tab per room, the machine's readout
// (stream viewers, CPU, memory, free space and the recording time it holds)
// and the clock. Shift+1, Shift+2 and Shift+3 choose the rooms while the bar
// is on screen.
#include <QDateTime>
#include <QTimer>

#include <functional>
#include <optional>
#include <vector>

#include "model/enums.h"
#include "model/recording_format.h"
#include "ui/window/key_monitors.h"
#include "ui/window/painted_bar.h"

namespace ox {

class AppState;

// One item of the readout; level 0 normal, 1 warning, 2 critical.
struct ReadoutItem {
  QString label;
  QString value;
  int level = 0;
  QString tooltip;
  bool operator==(const ReadoutItem&) const = default;
};

struct SystemSample {
  double cpuPercent = 0;
  quint64 memoryUsedBytes = 0;
  quint64 memoryTotalBytes = 0;
  std::optional<qint64> diskFreeBytes;
};

// Bytes per second a take occupies at a codec and recording size.
double recordBytesPerSecond(VideoCodec codec, RecordingScale scale);

class HeaderTabBarView : public PaintedBar {
  Q_OBJECT
 public:
  HeaderTabBarView(AppState& state, KeyMonitors& monitors, QWidget* parent = nullptr);
  ~HeaderTabBarView() override;

  // Free space in decimal gigabytes: "1.2 TB" from 1000 up, else "999 GB".
  static QString formatSpace(double gigabytes);
  // " · 6h 02m" of recording at `bytesPerSecond`; empty when the rate is not positive.
  static QString timeLeft(double gigabytes, double bytesPerSecond);
  // The readout's items, in order.
  static std::vector<ReadoutItem> readout(const SystemSample& sample, std::optional<int> streamViewers,
                                          double bytesPerSecond, const QString& recordingPath);

  // What the bar shows now.
  std::optional<int> streamViewers() const;
  std::vector<ReadoutItem> currentReadout() const;
  bool isRoomShortcutInstalled() const { return roomMonitor_ != 0; }
  // The clock's time source (tests fix it).
  void setNow(std::function<QDateTime()> now) { now_ = std::move(now); }
  QString dateText() const;
  QString timeText() const;

  QSize sizeHint() const override;

 protected:
  void draw(QPainter& p, paint::HitList& hits) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  bool roomShortcut(const KeyChord& key);

  AppState& state_;
  KeyMonitors& monitors_;
  KeyMonitors::Token roomMonitor_ = 0;
  std::function<QDateTime()> now_;
  QTimer clock_;
};

}  // namespace ox
