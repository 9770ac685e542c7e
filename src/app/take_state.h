#pragma once
// The running take: whether one records, its name, file, start, tick, frame
// losses and marks, and the number the next take gets.
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>
#include <string>
#include <vector>

#include "model/player_state.h"

namespace ox {

class HostClock;

// Frames a take lost: dropped by the writer, missed from the input.
struct DropCount {
  int dropped = 0;
  int missed = 0;
  bool operator==(const DropCount&) const = default;
};

// The marks being edited (of the running take or a player).
struct MarkSet {
  std::optional<std::string> inPoint;
  std::optional<std::string> outPoint;
  std::vector<MarkerPair> markedRanges;
  bool operator==(const MarkSet&) const = default;
};

class TakeState : public QObject {
  Q_OBJECT
 public:
  // `takeClock` times the take from recordingStartedAt on; it outlives this.
  explicit TakeState(const HostClock& takeClock, QObject* parent = nullptr)
      : QObject(parent), takeClock_(takeClock) {}

  bool isRecording() const { return isRecording_; }
  void setIsRecording(bool value);
  int recordingTick() const { return recordingTick_; }
  void setRecordingTick(int value);
  const std::optional<QString>& pendingRecordingClipName() const { return pendingRecordingClipName_; }
  void setPendingRecordingClipName(const std::optional<QString>& value);
  const std::optional<QString>& pendingRecordingURL() const { return pendingRecordingURL_; }
  void setPendingRecordingURL(const std::optional<QString>& value);
  int nextClipNumber() const { return nextClipNumber_; }
  void setNextClipNumber(int value);
  const std::optional<QDateTime>& recordingStartedAt() const { return recordingStartedAt_; }
  void setRecordingStartedAt(const std::optional<QDateTime>& value);
  const DropCount& recordingDrops() const { return recordingDrops_; }
  void setRecordingDrops(const DropCount& value);
  QTimer* recordTimer() const { return recordTimer_; }
  void setRecordTimer(QTimer* value);
  const MarkSet& takeMarks() const { return takeMarks_; }
  void setTakeMarks(const MarkSet& value);

  // Seconds on the take clock since the last recordingStartedAt that was set.
  double secondsSinceStart() const;

 signals:
  void isRecordingChanged();
  void recordingTickChanged();
  void pendingRecordingClipNameChanged();
  void pendingRecordingURLChanged();
  void nextClipNumberChanged();
  void recordingStartedAtChanged();
  void recordingDropsChanged();
  void recordTimerChanged();
  void takeMarksChanged();

 private:
  const HostClock& takeClock_;
  double recordingStartedHostTime_ = 0;

  bool isRecording_{false};
  int recordingTick_{0};
  std::optional<QString> pendingRecordingClipName_{};
  std::optional<QString> pendingRecordingURL_{};
  int nextClipNumber_{1};
  std::optional<QDateTime> recordingStartedAt_{};
  DropCount recordingDrops_{};
  QTimer* recordTimer_{nullptr};
  MarkSet takeMarks_{};
};

}  // namespace ox
