#pragma once
// The program's one AJA SDI output: holds the route asked for, starts it as
// a processed output or a hardware passthrough, falls back to 1080p 25 when
// the source has no signal, retries every second while the card is busy or
// the source is dark, follows the source's format, and publishes the running
// output's raster and rate. A main-thread object.
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace ox {

// A repeating timer the engine can be given in tests.
class RepeatingTimer {
 public:
  virtual ~RepeatingTimer() = default;
  virtual void start(double seconds, std::function<void()> tick) = 0;
  virtual void stop() = 0;
};

class AJAOutputEngine : public QObject {
  Q_OBJECT
 public:
  struct Request {
    int32_t device = 0;
    int32_t output = 0;
    int32_t source = -1;  // input index on the same card; -1 none
    bool allowsDefaultFormat = true;
    int32_t forcedFormatID = 0;  // 0: follow the source (or the default)
    bool hardwareRoute = false;
    bool operator==(const Request&) const = default;
  };

  // The output interface, replaceable in tests.
  struct Api {
    std::function<int64_t(int32_t, int32_t, int32_t, int32_t)> startOutput;
    std::function<int64_t(int32_t, int32_t, int32_t)> startPassthrough;
    std::function<int32_t(int64_t, int32_t*, int32_t*, double*)> raster;
    std::function<void(int64_t)> stopOutput;
    // The input's video format now (0 without signal) and the running output's.
    std::function<int32_t(int32_t, int32_t)> inputFormat;
    std::function<int32_t(int64_t)> outputFormat;
  };
  struct Options {
    Api api;                                                // empty members: the AJA interface
    std::function<std::unique_ptr<RepeatingTimer>()> makeTimer;  // null: a Qt timer
  };

  static constexpr double kRetryInterval = 1.0;
  // How often a running output that follows its source compares formats.
  static constexpr double kSourceWatchInterval = 1.0;

  explicit AJAOutputEngine(QObject* parent = nullptr);
  explicit AJAOutputEngine(Options options, QObject* parent = nullptr);
  ~AJAOutputEngine() override;

  const std::optional<QString>& errorMessage() const { return errorMessage_; }
  bool isRunning() const { return isRunning_; }
  int64_t outputHandle() const { return outputHandle_; }
  std::optional<int32_t> currentDeviceIndex() const { return currentDeviceIndex_; }
  std::optional<int32_t> currentOutputIndex() const { return currentOutputIndex_; }
  bool isOnDefaultFormat() const { return isOnDefaultFormat_; }
  int32_t currentForcedFormatID() const { return currentForcedFormatID_; }
  bool currentHardwareRoute() const { return currentHardwareRoute_; }
  int rasterWidth() const { return rasterWidth_; }
  int rasterHeight() const { return rasterHeight_; }
  double framesPerSecond() const { return framesPerSecond_; }
  bool isRetrying() const { return retrying_; }

  std::optional<Request> requested;
  void attemptStart();
  void stop();
  // The source input's format changed: an output that follows it restarts.
  void sourceFormatChanged();

  static QString messageForStartError(int64_t code);

 signals:
  void errorMessageChanged();
  void isRunningChanged();
  // Handle, indexes, raster, rate or route of the open output changed.
  void outputChanged();

 private:
  void setErrorMessage(std::optional<QString> message);
  void setRunningState(int64_t handle, std::optional<int32_t> device, std::optional<int32_t> output, bool onDefault,
                       int32_t forced, bool hardware, int width, int height, double fps);
  void setRunning(bool running);
  void checkSourceFormat();
  void stopRetry();
  std::unique_ptr<RepeatingTimer> makeTimer();

  Options options_;
  std::optional<QString> errorMessage_;
  bool isRunning_ = false;
  int64_t outputHandle_ = 0;
  std::optional<int32_t> currentDeviceIndex_, currentOutputIndex_;
  std::unique_ptr<RepeatingTimer> retryTimer_;
  bool retrying_ = false;
  std::unique_ptr<RepeatingTimer> sourceWatch_;
  std::optional<int64_t> lastLoggedFailure_;
  bool isOnDefaultFormat_ = false;
  int32_t currentForcedFormatID_ = 0;
  bool currentHardwareRoute_ = false;
  int rasterWidth_ = 0, rasterHeight_ = 0;
  double framesPerSecond_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ox
