#pragma once
// The live side of one AJA input: subscribes to the input's capture session,
// builds a picture from every frame on the capture thread, fills the
// latest-frame box, publishes to the main thread, detects the camera's record
// state and reconnects when frames stop. A main-thread object.
#include <QObject>
#include <QSize>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/host_clock.h"
#include "base/serial_queue.h"
#include "bridges/aja/aja_capture.h"
#include "capture/audio/audio_level_meter.h"
#include "model/enums.h"
#include "capture/latest_frame_box.h"
#include "capture/live_picture_size.h"
#include "model/picture.h"

namespace ox {

class AJACaptureEngine : public QObject {
  Q_OBJECT

 public:
  // `clock` times the watchdog, the frame arrivals and the record detector.
  explicit AJACaptureEngine(const HostClock& clock = systemClock(), QObject* parent = nullptr);
  ~AJACaptureEngine() override;

  void start(int32_t deviceIndex, int32_t inputIndex);
  void stop();

  PicturePtr latestImage() const { return latestImage_; }
  const std::optional<std::string>& errorMessage() const { return errorMessage_; }
  bool cameraIsRecording() const { return cameraIsRecording_; }
  std::shared_ptr<LatestFrameBox> outputFrame() const;
  // The panels that show this input: `latestImage` is made at their size,
  // for the frames they will show; none while no panel shows it. The box
  // gets whole pictures while something holds it to full size.
  std::shared_ptr<ScreenReaders> screenReaders() const;
  std::optional<int32_t> currentDeviceIndex() const { return currentDeviceIndex_; }
  std::optional<int32_t> currentInputIndex() const { return currentInputIndex_; }
  int64_t captureHandle() const { return captureHandle_; }
  bool isReconnecting() const { return isReconnecting_; }

  std::function<void(bool)> onRecordSignalChanged;
  std::function<void()> onFormatChanged;
  void setAutoRecSources(AutoRecSources sources);
  AutoRecSources autoRecSources() const;  // both signals until the owner sets them
  // Peak levels of the input's embedded audio.
  AudioLevelMeter& audioMeter() const;

  static constexpr double signalTimeout = 3.0;
  static std::string messageForStartError(int64_t code);

  // The watchdog tick (every second while started).
  void checkSignalHealth();

 signals:
  void latestImageChanged();
  void errorMessageChanged();
  void cameraIsRecordingChanged(bool recording);

 public:
  struct Shared;  // the frame path; public for the C callback

 private:
  // Ends a subscription on watchdogQueue_: ending it waits for the card's
  // capture thread.
  void endSubscriptionLater(int64_t handle, void* context);
  void connectAsync(int32_t device, int32_t input, int64_t staleHandle, void* staleContext);
  void connectFinished(int32_t device, int32_t input, int64_t result, void* context);
  void endSession();
  void publishFrame(double notedAt, PicturePtr picture, std::optional<bool> recState);
  void recordMainThreadLag(double seconds);
  void setErrorMessage(std::optional<std::string> message);

  const HostClock& clock_;
  std::shared_ptr<Shared> shared_;
  PicturePtr latestImage_;
  std::optional<std::string> errorMessage_;
  bool cameraIsRecording_ = false;
  int64_t captureHandle_ = 0;
  void* contextPointer_ = nullptr;
  std::optional<int32_t> currentDeviceIndex_;
  std::optional<int32_t> currentInputIndex_;
  std::optional<double> lastFrameReceivedAt_;
  std::unique_ptr<QTimer> watchdogTimer_;
  bool isReconnecting_ = false;
  std::vector<double> lagSamples_;
  SerialQueue watchdogQueue_{"com.oxbrill.AJACaptureEngine.watchdog"};
};

}  // namespace ox
