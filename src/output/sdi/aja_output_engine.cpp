/*
 * Drives one AJA output through a replaceable Api. attemptStart tries the requested route; on a
 * dark source or a failed start (codes -2 and -3) it keeps retrying on a timer until it succeeds
 * or stop is called. A running output that follows its source is polled by a second timer, and a
 * format mismatch calls sourceFormatChanged, which stops and starts again. Timer callbacks hold a
 * weak pointer to alive_, so a tick arriving after destruction does nothing. State changes go out
 * through three signals, each emitted only when its value really changes.
 */
#include "output/sdi/aja_output_engine.h"

#include <QTimer>

#include "base/print.h"
#include "bridges/aja/aja_output.h"
#include "output/sdi/output_scene.h"

namespace ox {

namespace {

class QtRepeatingTimer final : public RepeatingTimer {
 public:
  QtRepeatingTimer() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const auto tick = tick_;  // the tick may start the timer anew
      if (tick) tick();
    });
  }
  void start(double seconds, std::function<void()> tick) override {
    tick_ = std::move(tick);
    // Seconds become whole milliseconds: 1.0 gives a 1000 ms interval.
    timer_.start(int(seconds * 1000));
  }
  void stop() override { timer_.stop(); }

 private:
  QTimer timer_;
  std::function<void()> tick_;
};

}  // namespace

AJAOutputEngine::AJAOutputEngine(QObject* parent) : AJAOutputEngine(Options{}, parent) {}

// Each Api member left empty is filled with the AJA function, so a test can replace any subset of
// them.
AJAOutputEngine::AJAOutputEngine(Options options, QObject* parent) : QObject(parent), options_(std::move(options)) {
  auto& a = options_.api;
  if (!a.startOutput) a.startOutput = AJAStartOutput;
  if (!a.startPassthrough) a.startPassthrough = AJAStartHardwarePassthrough;
  if (!a.raster) a.raster = AJAGetOutputRaster;
  if (!a.stopOutput) a.stopOutput = AJAStopOutput;
  if (!a.inputFormat) a.inputFormat = AJAGetInputVideoFormat;
  if (!a.outputFormat) a.outputFormat = AJAGetOutputVideoFormat;
}

// alive_ is cleared first so that any tick still pending finds it false; the timers are destroyed
// here, before the other members.
AJAOutputEngine::~AJAOutputEngine() {
  *alive_ = false;
  retryTimer_.reset();
  sourceWatch_.reset();
}

std::unique_ptr<RepeatingTimer> AJAOutputEngine::makeTimer() {
  if (options_.makeTimer) return options_.makeTimer();
  return std::make_unique<QtRepeatingTimer>();
}

// Maps the start calls' non-positive results to user text. 0 and any code not listed read as an
// invalid device or channel.
QString AJAOutputEngine::messageForStartError(int64_t code) {
  switch (code) {
    case -2: return QStringLiteral("Source input has no signal");
    case -3: return QStringLiteral("Couldn't start AJA output");
    case -4: return QStringLiteral("That channel is already in use as a camera input — pick a different one");
    default: return QStringLiteral("Invalid output device/channel");
  }
}

void AJAOutputEngine::setErrorMessage(std::optional<QString> message) {
  if (message == errorMessage_) return;
  errorMessage_ = std::move(message);
  emit errorMessageChanged();
}

void AJAOutputEngine::setRunning(bool running) {
  if (running == isRunning_) return;
  isRunning_ = running;
  emit isRunningChanged();
}

void AJAOutputEngine::setRunningState(int64_t handle, std::optional<int32_t> device, std::optional<int32_t> output,
                                      bool onDefault, int32_t forced, bool hardware, int width, int height,
                                      double fps) {
  // Every field is compared before it is written, so outputChanged fires once per call, and only
  // when a value listeners read differs.
  const bool changed = handle != outputHandle_ || device != currentDeviceIndex_ || output != currentOutputIndex_ ||
                       onDefault != isOnDefaultFormat_ || forced != currentForcedFormatID_ ||
                       hardware != currentHardwareRoute_ || width != rasterWidth_ || height != rasterHeight_ ||
                       fps != framesPerSecond_;
  outputHandle_ = handle;
  currentDeviceIndex_ = device;
  currentOutputIndex_ = output;
  isOnDefaultFormat_ = onDefault;
  currentForcedFormatID_ = forced;
  currentHardwareRoute_ = hardware;
  rasterWidth_ = width;
  rasterHeight_ = height;
  framesPerSecond_ = fps;
  if (changed) emit outputChanged();
}

void AJAOutputEngine::attemptStart() {
  // With no request, or with an output already open, a call (including a late retry tick) returns
  // at once.
  if (!requested || outputHandle_ != 0) return;
  const Request r = *requested;
  auto& api = options_.api;
  int64_t result;
  bool onDefault = false;
  if (r.hardwareRoute) {
    result = api.startPassthrough(r.device, r.output, r.source);
  } else if (r.forcedFormatID != 0) {
    result = api.startOutput(r.device, r.output, r.source, r.forcedFormatID);
  } else {
    // Without a source, -2 ("no signal") is assumed so that the default-format attempt below still
    // runs. For example, source -1 with allowsDefaultFormat leads straight to startOutput(device,
    // output, -1, 0).
    result = -2;
    if (r.source >= 0) result = api.startOutput(r.device, r.output, r.source, 0);
    if (result == -2 && r.allowsDefaultFormat) {
      result = api.startOutput(r.device, r.output, -1, 0);
      // onDefault is true only when this fallback opened a handle.
      onDefault = result > 0;
    }
  }

  // Positive results are handles; zero and negatives are failures.
  if (result <= 0) {
    setErrorMessage(messageForStartError(result));
    // A failure is logged only when its code differs from the last one logged, so a retry loop
    // failing the same way prints once.
    if (!lastLoggedFailure_ || *lastLoggedFailure_ != result) {
      lastLoggedFailure_ = result;
      ox::printf("[AJA-OUT] start device=%d output=%d source=%d failed (%lld) — retrying every 1s", r.device, r.output,
                 r.source, static_cast<long long>(result));
    }
    // Only no-signal and start failures retry; other codes wait for a new call. retrying_ keeps
    // later failures from restarting a timer that already runs.
    if ((result == -2 || result == -3) && !retrying_) {
      retrying_ = true;
      if (!retryTimer_) retryTimer_ = makeTimer();
      std::weak_ptr<bool> alive = alive_;
      retryTimer_->start(kRetryInterval, [this, alive] {
        if (auto a = alive.lock(); a && *a) attemptStart();
      });
    }
    return;
  }

  int32_t width = 0, height = 0;
  double fps = 0;
  // The new handle's raster and rate feed both the log line and the published state.
  api.raster(result, &width, &height, &fps);
  ox::printLine("[AJA-OUT] started device=" + std::to_string(r.device) + " output=" + std::to_string(r.output) +
                " source=" + std::to_string(r.source) + " " + std::to_string(width) + "x" + std::to_string(height) +
                "@" + frameRateText(fps) + (onDefault ? " (default format, no source signal)" : "") +
                (r.hardwareRoute ? " (hardware passthrough)" : ""));
  // Success ends the retry loop and forgets the logged failure, so a later failure with the same
  // code is logged again.
  stopRetry();
  lastLoggedFailure_.reset();
  setRunningState(result, r.device, r.output, onDefault, r.forcedFormatID, r.hardwareRoute, width, height, fps);
  setErrorMessage(std::nullopt);
  setRunning(true);
  // An output that follows its source watches the source's format, so that a
  // change that keeps the frame size (1080p25 to 1080p50) is followed too.
  if (r.source >= 0 && r.forcedFormatID == 0) {
    if (!sourceWatch_) sourceWatch_ = makeTimer();
    std::weak_ptr<bool> alive = alive_;
    sourceWatch_->start(kSourceWatchInterval, [this, alive] {
      if (auto a = alive.lock(); a && *a) checkSourceFormat();
    });
  }
}

void AJAOutputEngine::checkSourceFormat() {
  // Does nothing unless a request exists and an output is open.
  if (!requested || outputHandle_ <= 0) return;
  const int32_t input = options_.api.inputFormat(requested->device, requested->source);
  // The input format is compared by ID alone, so any difference restarts the output, even at the
  // same frame size.
  if (input <= 0) return;  // a dark source keeps what runs
  if (input != options_.api.outputFormat(outputHandle_)) sourceFormatChanged();
}

void AJAOutputEngine::stopRetry() {
  if (retryTimer_) retryTimer_->stop();
  retrying_ = false;
}

void AJAOutputEngine::stop() {
  // Clearing the request first makes any retry tick that still fires return at once.
  requested.reset();
  stopRetry();
  if (sourceWatch_) sourceWatch_->stop();
  lastLoggedFailure_.reset();
  // Handles are positive only after a successful start. With none open, only the request and the
  // timers are cleared, and no signal fires.
  if (outputHandle_ > 0) {
    options_.api.stopOutput(outputHandle_);
    setRunningState(0, std::nullopt, std::nullopt, false, 0, false, 0, 0, 0);
    setRunning(false);
  }
}

void AJAOutputEngine::sourceFormatChanged() {
  // Only an output following a source restarts; a forced format does not change with the source.
  if (!requested || requested->source < 0 || requested->forcedFormatID != 0) return;
  ox::printLine("[AJA-OUT] source format changed — restarting output to match");
  Request r = *requested;
  // stop clears requested, so the request is copied first and put back before the restart.
  stop();
  r.forcedFormatID = 0;
  requested = r;
  attemptStart();
}

}  // namespace ox
