#include "capture/blackmagic/blackmagic_capture_engine.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "base/main_thread.h"
#include "base/print.h"
#include "bridges/sim/sim_hardware.h"
#include "capture/capture_types.h"
#include "capture/newest_frame_hand_over.h"
#include "capture/system/stream_clock.h"

namespace ox {

std::optional<bool> BlackmagicRecordStateDetector::updateRecordingState(const BlackmagicFrameInfo& info,
                                                                        const AutoRecSources& sources) {
  if (info.hasValidInput == 0 || info.hasTimecode == 0) return std::nullopt;
  if (sources.recordFlag && info.embedsRecTrigger != 0) {
    if (!sawEmbeddedTrigger_) {
      sawEmbeddedTrigger_ = true;
      ox::printLine("[BMD] camera embeds an SDI REC trigger — using it as the REC source");
    }
    return report(info.recTriggered != 0);
  }
  if (!sources.timecode) return std::nullopt;
  std::optional<bool> result;
  if (lastTimecodeBCD_ && *lastTimecodeBCD_ == info.timecodeBCD) {
    ++frozenTimecodeStreak_;
    if (frozenTimecodeStreak_ >= framesToConfirmStopped) result = report(false);
  } else {
    frozenTimecodeStreak_ = 0;
  }
  lastTimecodeBCD_ = info.timecodeBCD;
  return result;
}

std::optional<bool> BlackmagicRecordStateDetector::report(bool recording) {
  if (recording == detectedRecording_) return std::nullopt;
  detectedRecording_ = recording;
  ox::printf("[BMD] REC signal -> %s", recording ? "RECORDING" : "STOPPED");
  return recording;
}

struct BlackmagicCaptureEngine::Shared : std::enable_shared_from_this<BlackmagicCaptureEngine::Shared> {
  explicit Shared(const HostClock& c) : outputFrame(std::make_shared<LatestFrameBox>(c)), audioMeter(c) {}

  // The device's stream clock, placed on the host's by every live frame so
  // that a take's start is placed by the frames before it (never freed),
  // each noted with the identity and arrival the device interface gave it.
  std::atomic<StreamClock*> streamClock{nullptr};
  const HostClock& deviceClock = sim::clock();

  BlackmagicCaptureEngine* engine = nullptr;  // main thread only
  std::shared_ptr<LatestFrameBox> outputFrame;
  struct Publication {
    bool hasPicture = false;
    PicturePtr image;
    std::string timecode;
    bool sawTrigger = false;
    std::optional<bool> recState;
  };
  std::optional<NewestFrameHandOver<Publication>> publications;  // set once, before the first frame
  std::shared_ptr<ScreenReaders> screen = std::make_shared<ScreenReaders>();
  AtomicAutoRecSources autoRecSources;
  AudioLevelMeter audioMeter;  // locks itself

  // Capture thread only.
  BlackmagicRecordStateDetector detector;
  std::optional<uint32_t> lastLoggedTimecodeFlags;

  void handleFrame(const uint8_t* data, const BlackmagicFrameInfo& info);
};

// The picture a frame is being converted into. The bridge asks for it and
// delivers the frame right after on the same stream thread, so a per-thread
// slot pairs the two even while an old and a new subscription overlap.
struct FrameInProgress {
  Picture::Writer pixels;
  QSize source;                 // the frame's own size
  std::optional<QSize> screen;  // the size the screen takes it at, if it does
};
static thread_local std::optional<FrameInProgress> tFrameInProgress;

// A frame is made whole while the SDI output or the stream holds the box to
// full size, else at the screen's size when the screen shows it, else not at
// all (the frame then comes without pixels).
static uint8_t* bufferTrampoline(int32_t width, int32_t height, int32_t* bytesPerRow, int32_t* pictureWidth,
                                 int32_t* pictureHeight, void* context) {
  tFrameInProgress.reset();
  if (!context || !bytesPerRow || !pictureWidth || !pictureHeight) return nullptr;
  const auto& shared = *static_cast<std::shared_ptr<BlackmagicCaptureEngine::Shared>*>(context);
  const double arrival = shared->deviceClock.now();
  const QSize source(width, height);
  const bool whole = shared->outputFrame->fullSizeHeld();
  const std::optional<QSize> screen = shared->screen->forFrame(source, arrival);
  if (!whole && !screen) return nullptr;
  const QSize made = whole ? source : *screen;
  tFrameInProgress.emplace(FrameInProgress{Picture::Writer(made.width(), made.height()), source, screen});
  if (!tFrameInProgress->pixels.bits()) return nullptr;
  *pictureWidth = made.width();
  *pictureHeight = made.height();
  *bytesPerRow = tFrameInProgress->pixels.bytesPerRow();
  return tFrameInProgress->pixels.bits();
}

static void frameTrampoline(const uint8_t* pixels, const BlackmagicFrameInfo* info, void* context) {
  if (!context || !info) return;
  const BlackmagicFrameInfo copy = *info;
  auto shared = *static_cast<std::shared_ptr<BlackmagicCaptureEngine::Shared>*>(context);
  shared->handleFrame(pixels, copy);
}

void BlackmagicCaptureEngine::Shared::handleFrame(const uint8_t* data, const BlackmagicFrameInfo& info) {
  // The clock decides, for the live view and every take alike, whether this frame begins a new stream.
  if (StreamClock* c = streamClock.load(); c && info.timeScale > 0 && info.arrivalTime > 0)
    c->note(double(info.streamTime) / double(info.timeScale), info.arrivalTime,
            double(info.streamDuration) / double(info.timeScale), {info.sessionId, info.frameNumber});
  if (info.audioSamples && info.audioByteCount > 0) {
    audioMeter.update(info.audioSamples, info.audioByteCount, info.audioChannels);
  }
  const std::optional<bool> recState =
      detector.updateRecordingState(info, autoRecSources.load());
  std::string timecode = "--";
  if (info.hasTimecode) {
    timecode = format(info.timecodeBCD);
    if (lastLoggedTimecodeFlags != info.timecodeFlags) {
      lastLoggedTimecodeFlags = info.timecodeFlags;
      ox::printf("[BMD-TC] flags=0x%x embedsRecTrigger=%d recTriggered=%d userBits=0x%x", info.timecodeFlags,
                 info.embedsRecTrigger, info.recTriggered, info.timecodeUserBits);
    }
  }
  // The signal carries a picture, made here or not.
  const bool hasPicture = info.hasValidInput != 0;
  std::optional<FrameInProgress> frame = std::exchange(tFrameInProgress, std::nullopt);
  PicturePtr made;
  if (hasPicture && data && frame && data == frame->pixels.bits() && info.bytesPerRow == frame->pixels.bytesPerRow()) {
    made = frame->pixels.finish();
    if (made && made->isNull()) made.reset();
  }
  PicturePtr shown;
  if (made) {
    outputFrame->set(made, made->width() < frame->source.width() || made->height() < frame->source.height());
    if (frame->screen) shown = Picture::scaled(made, *frame->screen);
  } else if (!hasPicture) {
    outputFrame->set(nullptr);
  }
  publications->put({hasPicture, std::move(shown), std::move(timecode), detector.sawEmbeddedTrigger(), recState});
}

BlackmagicCaptureEngine::BlackmagicCaptureEngine(const HostClock& clock, QObject* parent)
    : QObject(parent), clock_(clock), shared_(std::make_shared<Shared>(clock)) {
  shared_->engine = this;
  using Publication = Shared::Publication;
  std::weak_ptr<Shared> weak = shared_;
  shared_->publications.emplace(
      [weak](Publication p) {
        auto s = weak.lock();
        if (s && s->engine)
          s->engine->publishFrame(p.hasPicture, std::move(p.image), std::move(p.timecode), p.sawTrigger, p.recState);
      },
      // A camera's record flag that changed in a frame the main thread never saw still counts.
      [](const Publication& waiting, Publication& next) {
        if (!next.recState) next.recState = waiting.recState;
      });
}

BlackmagicCaptureEngine::~BlackmagicCaptureEngine() {
  stop();
  shared_->engine = nullptr;
}

std::shared_ptr<LatestFrameBox> BlackmagicCaptureEngine::outputFrame() const { return shared_->outputFrame; }

std::shared_ptr<ScreenReaders> BlackmagicCaptureEngine::screenReaders() const { return shared_->screen; }

void BlackmagicCaptureEngine::setAutoRecSources(AutoRecSources sources) {
  shared_->autoRecSources.store(sources);
}

AutoRecSources BlackmagicCaptureEngine::autoRecSources() const {
  return shared_->autoRecSources.load();
}

AudioLevelMeter& BlackmagicCaptureEngine::audioMeter() const { return shared_->audioMeter; }

std::string BlackmagicCaptureEngine::format(uint32_t bcd) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const uint32_t byte = (bcd >> shift) & 0xFF;
    if (!text.empty()) text += ":";
    text += std::to_string(byte >> 4) + std::to_string(byte & 0xF);
  }
  return text;
}

void BlackmagicCaptureEngine::start(int32_t deviceIndex) {
  if (captureHandle_ > 0 && currentDeviceIndex_ == deviceIndex) return;
  stop();
  currentDeviceIndex_ = deviceIndex;
  shared_->streamClock.store(deckLinkStreamClock(deviceIndex).get());
  lastFrameReceivedAt_ = clock_.now();
  watchdogTimer_ = std::make_unique<QTimer>();
  watchdogTimer_->setInterval(1000);
  connect(watchdogTimer_.get(), &QTimer::timeout, this, &BlackmagicCaptureEngine::checkSignalHealth);
  watchdogTimer_->start();
  connectAsync(deviceIndex, 0, nullptr);
}

void BlackmagicCaptureEngine::stop() {
  watchdogTimer_.reset();
  currentDeviceIndex_.reset();
  if (captureHandle_ > 0) {
    endSubscriptionLater(std::exchange(captureHandle_, 0), std::exchange(contextPointer_, nullptr));
    if (latestImage_) {
      latestImage_.reset();
      emit latestImageChanged();
    }
  }
}

void BlackmagicCaptureEngine::endSubscriptionLater(int64_t handle, void* context) {
  connectQueue_.async([handle, context] {
    BlackmagicStopCapture(handle);
    delete static_cast<std::shared_ptr<Shared>*>(context);
  });
}

void BlackmagicCaptureEngine::checkSignalHealth() {
  if (!currentDeviceIndex_ || isReconnecting_) return;
  const double now = clock_.now();
  const double silence = lastFrameReceivedAt_ ? now - *lastFrameReceivedAt_ : 0;
  if (silence <= signalTimeout) return;
  lastFrameReceivedAt_ = now;
  ox::printf("[BMD] no frames for %llds — reconnecting device %d", static_cast<long long>(silence),
             *currentDeviceIndex_);
  const int64_t staleHandle = captureHandle_;
  void* staleContext = contextPointer_;
  captureHandle_ = 0;
  contextPointer_ = nullptr;
  connectAsync(*currentDeviceIndex_, staleHandle, staleContext);
}

void BlackmagicCaptureEngine::connectAsync(int32_t device, int64_t staleHandle, void* staleContext) {
  isReconnecting_ = true;
  std::weak_ptr<Shared> weak = shared_;
  connectQueue_.async([weak, device, staleHandle, staleContext] {
    if (staleHandle > 0) BlackmagicStopCapture(staleHandle);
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
        if (handle > 0) BlackmagicStopCapture(handle);
        delete context;
      }
    };
    auto started = std::make_shared<Started>();
    started->context = new std::shared_ptr<Shared>(shared);
    started->handle = BlackmagicStartCaptureInPlace(device, bufferTrampoline, frameTrampoline, started->context);
    postToMain([shared, device, started] {
      if (!shared->engine) return;  // `started` ends the subscription
      const int64_t result = started->handle;
      shared->engine->connectFinished(device, result, std::exchange(started->context, nullptr));
    });
  });
}

void BlackmagicCaptureEngine::connectFinished(int32_t device, int64_t result, void* context) {
  const bool current = currentDeviceIndex_ && *currentDeviceIndex_ == device;
  if (result <= 0) {
    delete static_cast<std::shared_ptr<Shared>*>(context);
    if (current)
      setErrorMessage(result == -3 ? "Blackmagic device busy — close Media Express or any other app using it."
                                   : "Couldn't start Blackmagic capture");
    ox::printf("[BMD] (re)connect failed for device %d: BlackmagicStartCapture returned %lld", device,
               static_cast<long long>(result));
  } else {
    ox::printf("[BMD] (re)connect succeeded for device %d, handle %lld", device, static_cast<long long>(result));
    if (current) {
      // Two overlapping connects: end the subscription the later one replaces.
      if (captureHandle_ > 0) endSubscriptionLater(captureHandle_, contextPointer_);
      captureHandle_ = result;
      contextPointer_ = context;
      setErrorMessage(std::nullopt);
    } else {
      endSubscriptionLater(result, context);
    }
  }
  isReconnecting_ = false;
}

void BlackmagicCaptureEngine::publishFrame(bool hasPicture, PicturePtr image, std::string timecode, bool sawTrigger,
                                           std::optional<bool> recState) {
  // A stopped engine's subscription ends on its queue: its last frames are not shown.
  if (!currentDeviceIndex_) return;
  lastFrameReceivedAt_ = clock_.now();
  if (hasSignal_ != hasPicture) {
    hasSignal_ = hasPicture;
    emit hasSignalChanged();
  }
  if (!hasPicture) {
    if (latestImage_) {
      latestImage_.reset();
      emit latestImageChanged();
    }
  } else if (image) {
    latestImage_ = std::move(image);
    emit latestImageChanged();
  }
  if (timecodeText_ != timecode) {
    timecodeText_ = std::move(timecode);
    emit timecodeTextChanged();
  }
  if (cameraSendsRecordTrigger_ != sawTrigger) {
    cameraSendsRecordTrigger_ = sawTrigger;
    emit cameraSendsRecordTriggerChanged();
  }
  if (recState && *recState != cameraIsRecording_) {
    cameraIsRecording_ = *recState;
    emit cameraIsRecordingChanged(cameraIsRecording_);
    if (onRecordSignalChanged) onRecordSignalChanged(cameraIsRecording_);
  }
}

void BlackmagicCaptureEngine::setErrorMessage(std::optional<std::string> message) {
  if (message == errorMessage_) return;
  errorMessage_ = std::move(message);
  emit errorMessageChanged();
}

}  // namespace ox
