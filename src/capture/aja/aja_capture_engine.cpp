#include "capture/aja/aja_capture_engine.h"

#include <atomic>
#include <bitset>
#include <mutex>
#include <utility>

#include "base/main_thread.h"
#include "base/print.h"
#include "capture/capture_types.h"
#include "capture/newest_frame_hand_over.h"
#include "capture/system/stream_clock.h"
#include "capture/aja/aja_record_state_detector.h"
#include "model/image/yuv_converter.h"

namespace ox {

// State of the frame path, shared with the subscriptions (each holds one
// reference as its callback context) and with queued work.
struct AJACaptureEngine::Shared : std::enable_shared_from_this<AJACaptureEngine::Shared> {
  explicit Shared(const HostClock& c)
      : clock(c), outputFrame(std::make_shared<LatestFrameBox>(c)), audioMeter(c) {}

  const HostClock& clock;
  AJACaptureEngine* engine = nullptr;  // main thread only; null once the engine is gone
  std::shared_ptr<LatestFrameBox> outputFrame;
  std::shared_ptr<ScreenReaders> screen = std::make_shared<ScreenReaders>();
  AtomicAutoRecSources autoRecSources;
  // Set on the main thread at each successful connect, consumed on the
  // capture thread, so the detector itself is only ever touched there.
  std::atomic<bool> resetTimecodeState{false};
  AudioLevelMeter audioMeter;  // locks itself

  // Capture thread only.
  AJARecordStateDetector detector;
  std::optional<uint32_t> lastLoggedDBB;
  std::optional<std::pair<int32_t, int32_t>> lastFrameSize;

  struct Publication {
    double notedAt = 0;
    PicturePtr picture;
    std::optional<bool> recState;
  };
  std::optional<NewestFrameHandOver<Publication>> publications;  // set once, before the first frame
  // The input's frame times, kept so that a take that gets no frame still
  // knows when the input's were due (never freed).
  std::atomic<StreamClock*> frameClock{nullptr};

  void handleFrame(const uint8_t* data, const AJAFrameInfo& info);
};

namespace {
std::string binary(uint32_t v) {
  if (v == 0) return "0";
  std::string s = std::bitset<32>(v).to_string();
  return s.substr(s.find('1'));
}
}  // namespace

static void frameCallback(const uint8_t* pixels, const AJAFrameInfo* info, void* context) {
  if (!context || !pixels || !info) return;
  const AJAFrameInfo copy = *info;
  // Holds the engine's frame state for the duration of the call.
  auto shared = *static_cast<std::shared_ptr<AJACaptureEngine::Shared>*>(context);
  shared->handleFrame(pixels, copy);
}

void AJACaptureEngine::Shared::handleFrame(const uint8_t* data, const AJAFrameInfo& info) {
  if (StreamClock* c = frameClock.load(); c && info.frameTime > 0) {
    const double stamp = double(info.frameTime) * 1e-7;  // on the host's clock
    // The card's stamp is the frame's identity, whichever subscriber notes it.
    c->note(stamp, stamp, 0, {1, uint64_t(info.frameTime)});
  }
  if (info.audioSamples && info.audioByteCount >= 1) {
    audioMeter.update(info.audioSamples, info.audioByteCount, info.audioChannelCount);
  }
  if (resetTimecodeState.exchange(false)) detector.resetTimecodeState();
  const AutoRecSources sources = autoRecSources.load();
  const std::optional<bool> recState = detector.updateRecordingState(info, sources, clock.now());
  if (info.hasTimecode != 0 && lastLoggedDBB != info.dbb) {
    lastLoggedDBB = info.dbb;
    ox::printf("[TC-DBB] changed to 0x%x (%s)", info.dbb, binary(info.dbb).c_str());
  }
  // Made whole while the SDI output or the stream holds the box to full
  // size, else at the screen's size when the screen shows the frame, else
  // not at all.
  PicturePtr shown;
  if (int64_t(info.bytesPerRow) * info.height >= 1 && info.width >= 1) {
    const QSize source(info.width, info.height);
    const bool whole = outputFrame->fullSizeHeld();
    const std::optional<QSize> screen =
        this->screen->forFrame(source, info.frameTime > 0 ? double(info.frameTime) * 1e-7 : clock.now());
    PicturePtr made;
    if (whole || (screen && *screen == source)) {
      made = Picture::fromDeviceARGB(data, info.width, info.height, info.bytesPerRow);
    } else if (screen) {
      Picture::Writer writer(screen->width(), screen->height());
      if (writer.bits() && yuv::scaleARGB(data, info.bytesPerRow, writer.bits(), writer.bytesPerRow(), info.width,
                                          info.height, screen->width(), screen->height(), yuv::Layout::HostWords))
        made = writer.finish();
    }
    if (made && !made->isNull()) {
      outputFrame->set(made, made->width() < info.width || made->height() < info.height);
      if (screen) shown = Picture::scaled(made, *screen);
    }
  }
  const std::pair<int32_t, int32_t> size{info.width, info.height};
  std::weak_ptr<Shared> weak = shared_from_this();
  if (!lastFrameSize || *lastFrameSize != size) {
    lastFrameSize = size;
    ox::printf("[AJA] feed is now %dx%d", info.width, info.height);
    postToMain([weak] {
      auto s = weak.lock();
      if (s && s->engine && s->engine->onFormatChanged) s->engine->onFormatChanged();
    });
  }
  publications->put({clock.now(), std::move(shown), recState});
}

AJACaptureEngine::AJACaptureEngine(const HostClock& clock, QObject* parent)
    : QObject(parent), clock_(clock), shared_(std::make_shared<Shared>(clock)) {
  shared_->engine = this;
  using Publication = Shared::Publication;
  std::weak_ptr<Shared> weak = shared_;
  shared_->publications.emplace(
      [weak](Publication p) {
        auto s = weak.lock();
        if (s && s->engine) s->engine->publishFrame(p.notedAt, std::move(p.picture), p.recState);
      },
      // A camera's record flag that changed in a frame the main thread never saw still counts.
      [](const Publication& waiting, Publication& next) {
        if (!next.recState) next.recState = waiting.recState;
      });
}

AJACaptureEngine::~AJACaptureEngine() {
  stop();
  shared_->engine = nullptr;
}

std::shared_ptr<LatestFrameBox> AJACaptureEngine::outputFrame() const { return shared_->outputFrame; }

std::shared_ptr<ScreenReaders> AJACaptureEngine::screenReaders() const { return shared_->screen; }

void AJACaptureEngine::setAutoRecSources(AutoRecSources sources) {
  shared_->autoRecSources.store(sources);
}

AutoRecSources AJACaptureEngine::autoRecSources() const {
  return shared_->autoRecSources.load();
}

AudioLevelMeter& AJACaptureEngine::audioMeter() const { return shared_->audioMeter; }

std::string AJACaptureEngine::messageForStartError(int64_t code) {
  switch (code) {
    case -1:
      return "AJA device not found by the driver. Unplug and reconnect the AJA (Thunderbolt), or switch it off and on.";
    case -2:
      return "No input signal";
    case -3:
      return "The AJA device is busy. Quit AJA ControlPanel / Control Room or any other app using it.";
    default:
      return "Couldn't start AJA capture (error " + std::to_string(code) + ")";
  }
}

void AJACaptureEngine::start(int32_t deviceIndex, int32_t inputIndex) {
  if (currentDeviceIndex_ == deviceIndex && currentInputIndex_ == inputIndex && watchdogTimer_) return;
  stop();
  currentDeviceIndex_ = deviceIndex;
  currentInputIndex_ = inputIndex;
  shared_->frameClock.store(cardFrameClock(deviceIndex, inputIndex).get());
  lastFrameReceivedAt_ = clock_.now();
  watchdogTimer_ = std::make_unique<QTimer>();
  watchdogTimer_->setInterval(1000);
  connect(watchdogTimer_.get(), &QTimer::timeout, this, &AJACaptureEngine::checkSignalHealth);
  watchdogTimer_->start();
  isReconnecting_ = true;
  connectAsync(deviceIndex, inputIndex, 0, nullptr);
}

void AJACaptureEngine::stop() {
  watchdogTimer_.reset();
  currentDeviceIndex_.reset();
  currentInputIndex_.reset();
  endSession();
}

void AJACaptureEngine::endSession() {
  if (captureHandle_ > 0) {
    endSubscriptionLater(std::exchange(captureHandle_, 0), std::exchange(contextPointer_, nullptr));
    if (latestImage_) {
      latestImage_.reset();
      emit latestImageChanged();
    }
  }
}

void AJACaptureEngine::endSubscriptionLater(int64_t handle, void* context) {
  watchdogQueue_.async([handle, context] {
    AJAStopCapture(handle);
    delete static_cast<std::shared_ptr<Shared>*>(context);
  });
}

void AJACaptureEngine::connectAsync(int32_t device, int32_t input, int64_t staleHandle, void* staleContext) {
  std::weak_ptr<Shared> weak = shared_;
  watchdogQueue_.async([weak, device, input, staleHandle, staleContext] {
    if (staleHandle > 0) AJAStopCapture(staleHandle);
    delete static_cast<std::shared_ptr<Shared>*>(staleContext);
    auto shared = weak.lock();
    if (!shared) return;
    // The subscription is owned by its hand-over to the main thread. When the
    // program quits before the main thread runs it, the dropped hand-over
    // still ends the subscription and frees its context.
    struct Started {
      int64_t handle = 0;
      std::shared_ptr<Shared>* context = nullptr;
      ~Started() {
        if (!context) return;
        if (handle > 0) AJAStopCapture(handle);
        delete context;
      }
    };
    auto started = std::make_shared<Started>();
    started->context = new std::shared_ptr<Shared>(shared);
    started->handle = AJAStartCapture(device, input, frameCallback, started->context);
    postToMain([shared, device, input, started] {
      if (!shared->engine) return;  // `started` ends the subscription
      const int64_t result = started->handle;
      shared->engine->connectFinished(device, input, result, std::exchange(started->context, nullptr));
    });
  });
}

void AJACaptureEngine::connectFinished(int32_t device, int32_t input, int64_t result, void* context) {
  const bool current = currentDeviceIndex_ == device && currentInputIndex_ == input;
  if (result > 0) {
    ox::printf("[AJA] (re)connect succeeded for device %d input %d, handle %lld", device, input,
               static_cast<long long>(result));
    if (current) {
      shared_->resetTimecodeState = true;
      // A subscription still stored here would otherwise keep running unseen.
      if (captureHandle_ > 0) endSubscriptionLater(captureHandle_, contextPointer_);
      contextPointer_ = context;
      captureHandle_ = result;
      setErrorMessage(std::nullopt);
    } else {
      endSubscriptionLater(result, context);
    }
  } else {
    delete static_cast<std::shared_ptr<Shared>*>(context);
    if (current) setErrorMessage(messageForStartError(result));
    ox::printf("[AJA] (re)connect failed for device %d input %d: AJAStartCapture returned %lld", device, input,
               static_cast<long long>(result));
  }
  isReconnecting_ = false;
}

void AJACaptureEngine::checkSignalHealth() {
  if (!currentDeviceIndex_ || !currentInputIndex_ || isReconnecting_) return;
  const double now = clock_.now();
  const double elapsed = lastFrameReceivedAt_ ? now - *lastFrameReceivedAt_ : 0;
  if (elapsed <= signalTimeout) return;
  lastFrameReceivedAt_ = now;
  ox::printf("[AJA] no frames for %llds — reconnecting device %d input %d", static_cast<long long>(elapsed),
             *currentDeviceIndex_, *currentInputIndex_);
  const int64_t staleHandle = captureHandle_;
  void* staleContext = contextPointer_;
  captureHandle_ = 0;
  contextPointer_ = nullptr;
  isReconnecting_ = true;
  connectAsync(*currentDeviceIndex_, *currentInputIndex_, staleHandle, staleContext);
}

void AJACaptureEngine::publishFrame(double notedAt, PicturePtr picture, std::optional<bool> recState) {
  // A stopped engine's subscription ends on its queue: its last frames are not shown.
  if (!currentDeviceIndex_) return;
  recordMainThreadLag(clock_.now() - notedAt);
  lastFrameReceivedAt_ = clock_.now();
  if (picture) {
    latestImage_ = std::move(picture);
    emit latestImageChanged();
  }
  if (recState && *recState != cameraIsRecording_) {
    cameraIsRecording_ = *recState;
    emit cameraIsRecordingChanged(cameraIsRecording_);
    if (onRecordSignalChanged) onRecordSignalChanged(cameraIsRecording_);
  }
}

void AJACaptureEngine::recordMainThreadLag(double seconds) {
  lagSamples_.push_back(seconds);
  if (lagSamples_.size() < 1500) return;
  double sum = 0, max = 0;
  for (double s : lagSamples_) {
    sum += s;
    max = std::max(max, s);
  }
  ox::printf("[AJA] capture->main preview lag avg %.1f ms max %.1f ms", sum / double(lagSamples_.size()) * 1000,
             max * 1000);
  lagSamples_.clear();
}

void AJACaptureEngine::setErrorMessage(std::optional<std::string> message) {
  if (message == errorMessage_) return;
  errorMessage_ = std::move(message);
  emit errorMessageChanged();
}

}  // namespace ox
