#pragma once
// The live engine of one DeckLink device: subscribes to the device's capture
// session, builds a picture per frame on the DeckLink thread, fills the
// latest-frame box, shows the timecode, infers the camera's record state from
// the record-trigger bits or a frozen timecode, and reconnects when frames
// stop. A main-thread object.
#include <QObject>
#include <QSize>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/host_clock.h"
#include "base/serial_queue.h"
#include "bridges/blackmagic/blackmagic_capture.h"
#include "capture/audio/audio_level_meter.h"
#include "model/enums.h"
#include "capture/latest_frame_box.h"
#include "capture/live_picture_size.h"
#include "model/picture.h"

namespace ox {

// Record-state inference of the DeckLink engine (capture thread).
class BlackmagicRecordStateDetector {
 public:
  static constexpr int framesToConfirmStopped = 4;
  std::optional<bool> updateRecordingState(const BlackmagicFrameInfo& info, const AutoRecSources& sources);
  std::optional<bool> report(bool recording);
  bool sawEmbeddedTrigger() const { return sawEmbeddedTrigger_; }

 private:
  std::optional<uint32_t> lastTimecodeBCD_;
  int frozenTimecodeStreak_ = 0;
  bool detectedRecording_ = false;
  bool sawEmbeddedTrigger_ = false;
};

class BlackmagicCaptureEngine : public QObject {
  Q_OBJECT

 public:
  explicit BlackmagicCaptureEngine(const HostClock& clock = systemClock(), QObject* parent = nullptr);
  ~BlackmagicCaptureEngine() override;

  void start(int32_t deviceIndex);
  void stop();

  PicturePtr latestImage() const { return latestImage_; }
  const std::optional<std::string>& errorMessage() const { return errorMessage_; }
  bool hasSignal() const { return hasSignal_; }
  bool cameraIsRecording() const { return cameraIsRecording_; }
  bool cameraSendsRecordTrigger() const { return cameraSendsRecordTrigger_; }
  const std::string& timecodeText() const { return timecodeText_; }
  std::shared_ptr<LatestFrameBox> outputFrame() const;
  // The panels that show this input: `latestImage` is made at their size,
  // for the frames they will show; none while no panel shows it. The box
  // gets whole pictures while something holds it to full size.
  std::shared_ptr<ScreenReaders> screenReaders() const;
  std::optional<int32_t> currentDeviceIndex() const { return currentDeviceIndex_; }
  int64_t captureHandle() const { return captureHandle_; }
  bool isReconnecting() const { return isReconnecting_; }

  std::function<void(bool)> onRecordSignalChanged;
  void setAutoRecSources(AutoRecSources sources);
  AutoRecSources autoRecSources() const;  // both signals until the owner sets them
  // Peak levels of the input's embedded audio.
  AudioLevelMeter& audioMeter() const;

  static constexpr double signalTimeout = 3.0;
  // "HH:MM:SS:FF" from a BCD timecode, hours in the most significant byte.
  static std::string format(uint32_t bcd);

  void checkSignalHealth();

  struct Shared;  // the frame path; public for the C callback

 signals:
  void latestImageChanged();
  void errorMessageChanged();
  void hasSignalChanged();
  void cameraIsRecordingChanged(bool recording);
  void cameraSendsRecordTriggerChanged();
  void timecodeTextChanged();

 private:
  // Ends a subscription on connectQueue_: ending it waits for the device's
  // frame thread.
  void endSubscriptionLater(int64_t handle, void* context);
  void connectAsync(int32_t device, int64_t staleHandle, void* staleContext);
  void connectFinished(int32_t device, int64_t result, void* context);
  void publishFrame(bool hasPicture, PicturePtr image, std::string timecode, bool sawTrigger,
                    std::optional<bool> recState);
  void setErrorMessage(std::optional<std::string> message);

  const HostClock& clock_;
  std::shared_ptr<Shared> shared_;
  PicturePtr latestImage_;
  std::optional<std::string> errorMessage_;
  bool hasSignal_ = true;
  bool cameraIsRecording_ = false;
  bool cameraSendsRecordTrigger_ = false;
  std::string timecodeText_ = "--";
  int64_t captureHandle_ = 0;
  void* contextPointer_ = nullptr;
  std::optional<int32_t> currentDeviceIndex_;
  std::optional<double> lastFrameReceivedAt_;
  std::unique_ptr<QTimer> watchdogTimer_;
  bool isReconnecting_ = false;
  SerialQueue connectQueue_{"com.oxbrill.BlackmagicCaptureEngine.connect"};
};

}  // namespace ox
