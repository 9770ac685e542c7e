#pragma once
// The SDI output (device, format, the format's source device, processing) and
// the network stream switch. Each assignment that the output or the stream
// must follow is announced with <name>Assigned before <name>Changed;
// AppState does that work.
#include <QObject>
#include <QString>

#include <optional>

namespace ox {

class OutputState : public QObject {
  Q_OBJECT
 public:
  explicit OutputState(QObject* parent = nullptr) : QObject(parent) {}

  const std::optional<QString>& videoOutDeviceID() const { return videoOutDeviceID_; }
  void setVideoOutDeviceID(const std::optional<QString>& value);
  const std::optional<QString>& videoOutFormatLabel() const { return videoOutFormatLabel_; }
  void setVideoOutFormatLabel(const std::optional<QString>& value);
  const std::optional<QString>& videoOutFormatSourceDeviceID() const { return videoOutFormatSourceDeviceID_; }
  void setVideoOutFormatSourceDeviceID(const std::optional<QString>& value);
  bool videoOutProcessingEnabled() const { return videoOutProcessingEnabled_; }
  void setVideoOutProcessingEnabled(bool value);
  bool streamEnabled() const { return streamEnabled_; }
  void setStreamEnabled(bool value);

 signals:
  void videoOutDeviceIDChanged();
  void videoOutFormatLabelChanged();
  void videoOutFormatSourceDeviceIDChanged();
  void videoOutProcessingEnabledChanged();
  void streamEnabledChanged();

  // The output is routed again: on every device assignment, on a changed
  // format or processing switch.
  void videoOutDeviceIDAssigned();
  void videoOutFormatLabelAssigned();
  void videoOutProcessingEnabledAssigned();
  // Every assignment (the stream starts or stops).
  void streamEnabledAssigned();

 private:
  std::optional<QString> videoOutDeviceID_{};
  std::optional<QString> videoOutFormatLabel_{};
  std::optional<QString> videoOutFormatSourceDeviceID_{};
  bool videoOutProcessingEnabled_{true};
  bool streamEnabled_{false};
};

}  // namespace ox
