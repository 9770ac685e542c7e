#include "bridges/blackmagic/blackmagic_capture.h"

#include "base/session_list.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/fixed_text.h"
#include "base/frame_memory.h"
#include "base/print.h"
#include "model/image/yuv_converter.h"
#include "bridges/sim/sim_decklink.h"
#include "bridges/sim/sim_formats.h"
#include "bridges/sim/sim_hardware.h"

namespace ox::bmd {
using yuv::Layout;
using yuv::Matrix;
using yuv::convert422ToARGB;
using yuv::scale422ToARGB;
using yuv::scaleARGB;
namespace {

constexpr uint32_t kEventsActedOn = 5;  // display mode changed | colour space changed
constexpr uint32_t kDetectedRGB444 = 1u << 1;
constexpr uint32_t kFrameHasNoInputSource = 1u << 31;
constexpr uint32_t kConfigUnavailable = 0x80000008;  // what the configuration query returns here
constexpr uint32_t kNoTimecode = 1;                  // result of a timecode read that found none

struct Subscriber {
  int64_t handle;
  BlackmagicFrameCallback callback;
  void* context;
  BlackmagicFrameBufferCallback buffer = nullptr;  // set: pixels go in place, as host-order words
};

struct BlackmagicCaptureSession;

class InputCallback final : public sim::DeckLinkInputSink {
 public:
  explicit InputCallback(BlackmagicCaptureSession* s) : session_(s) {}
  void inputFormatChanged(uint32_t events, uint32_t modeCode, uint32_t detectedFlags) override;
  void inputFrameArrived(const sim::DeckLinkFrameSim* frame, const sim::DeckLinkAudioSim* audio) override;

 private:
  BlackmagicCaptureSession* session_;
};

struct BlackmagicCaptureSession {
  int32_t deviceIndex = -1;
  std::unique_ptr<sim::DeckLinkInputSim> input;
  std::unique_ptr<InputCallback> callback;
  // Touched only on the device's stream thread once started.
  uint32_t displayMode = sim::kModeUnknown;
  uint32_t pixelFormat = sim::kFormat8BitYUV;
  int64_t timeScale = 25000;
  uint32_t audioChannels = 0;
  uint64_t sessionId = 0;    // set once at the open, before the stream starts
  uint64_t frameCounter = 0;  // frames the stream handed over: each one's number
  std::mutex subscriberLock;  // inside sessionsLock, never the other way
  std::vector<Subscriber> subscribers;
  // Under subscriberLock: the A,R,G,B frame made for the subscribers that
  // take it (a recorder), and its size from the stream's last frame. It is
  // made ready, pages and all, by whoever subscribes for it, so the stream
  // thread never faults in 8 MB of fresh memory at a take's start.
  FrameBytes convertedFrame;
  size_t convertedBytes = 0;
};

// The conversion buffer in place before a subscriber that takes A,R,G,B
// frames gets its first; made on the subscribing thread, outside the
// stream's lock, and kept from one subscription to the next.
void warmConvertedFrame(BlackmagicCaptureSession& s, size_t fallbackBytes) {
  size_t bytes = 0;
  {
    std::lock_guard lock(s.subscriberLock);
    bytes = s.convertedBytes ? s.convertedBytes : fallbackBytes;
    if (s.convertedFrame.size() >= bytes) return;
  }
  FrameBytes warm(bytes);  // faulted in as it is made, not written: the conversion writes it whole
  {
    std::lock_guard lock(s.subscriberLock);
    if (s.convertedFrame.size() < warm.size()) s.convertedFrame.swap(warm);
  }
}  // the smaller buffer it replaced goes here, off the stream thread

// Lock order: sessionsLock, then a session's subscriberLock.
std::mutex& sessionsLock() {
  static auto* m = new std::mutex;
  return *m;
}
std::vector<std::unique_ptr<BlackmagicCaptureSession>>& sessions() {
  static auto* v = new std::vector<std::unique_ptr<BlackmagicCaptureSession>>;
  return *v;
}
// Counter, not addresses: a reused address would make a stale handle live again.
std::atomic<int64_t> gNextHandle{1};
std::atomic<uint64_t> gNextSession{1};
// Set at quit, under sessionsLock: a connect still queued on a worker must
// not start a device thread that would run on into the process's exit.
bool gClosedForExit = false;

std::atomic<BlackmagicSessionEndedCallback> gSessionEnded{nullptr};

// The program closed the session's device: its stream ends for every clock
// that follows it. Told under sessionsLock, the lock a new open of the device
// takes, as the session leaves the list (no subscriber sees a frame of it
// after that): a take that opens the device meanwhile starts as on a device
// never seen, never as a break in the stream that is closing.
void endStream(const BlackmagicCaptureSession& s) {
  if (!s.input) return;
  if (const auto ended = gSessionEnded.load()) ended(s.deviceIndex);
}

void tearDown(BlackmagicCaptureSession& s) {
  if (s.input) {
    s.input->stopStreams();
    s.input->setCallback(nullptr);
    s.input->disableVideoInput();
    s.input.reset();
  }
  s.callback.reset();
}

void InputCallback::inputFormatChanged(uint32_t events, uint32_t modeCode, uint32_t detectedFlags) {
  auto& s = *session_;
  const sim::DisplayMode* mode = sim::displayMode(modeCode);
  if (!mode || !(events & kEventsActedOn)) return;
  const uint32_t wanted = (detectedFlags & kDetectedRGB444) ? sim::kFormat8BitARGB : sim::kFormat8BitYUV;
  if (modeCode == s.displayMode && wanted == s.pixelFormat) return;
  ox::printf("[BMD-DIAG] format changed -> %s mode=%08x %lld/%lld fieldDominance=%08x flags=%x", mode->name,
             modeCode, static_cast<long long>(mode->frameDuration), static_cast<long long>(mode->timeScale),
             mode->fieldDominance, detectedFlags);
  s.input->pauseStreams();
  s.input->enableVideoInput(modeCode, wanted, 1);
  if (mode->timeScale >= 1) s.timeScale = mode->timeScale;
  s.displayMode = modeCode;
  s.pixelFormat = wanted;
  s.input->flushStreams();
  s.input->startStreams();
}

void printDiagnostics(const sim::DeckLinkFrameSim& frame, uint32_t flags) {
  std::string line = "[BMD-DIAG] pixfmt=" + std::to_string(frame.pixelFormat) +
                     " noInput=" + ((flags & kFrameHasNoInputSource) ? "1" : "0") + " tc:";
  // The simulated device carries VITC1 (so RP188 "any" and VITC find it).
  static const struct {
    const char* name;
    bool carried;
  } formats[] = {{"RP188VITC1", true}, {"RP188VITC2", false}, {"RP188LTC", false}, {"RP188HFR", false},
                 {"RP188Any", true},   {"VITC", true},        {"Serial", false}};
  for (const auto& f : formats) {
    char buf[64];
    if (f.carried && frame.timecode)
      std::snprintf(buf, sizeof buf, " %s=%08x/fl%x", f.name, frame.timecode->bcd, frame.timecode->flags);
    else
      std::snprintf(buf, sizeof buf, " %s=hr%x", f.name, kNoTimecode);
    line += buf;
  }
  line += " anc: (no iface)";
  ox::printLine(line);
  const int64_t stream = frame.timeScale ? frame.frameIndex * frame.frameDuration * 100000 / frame.timeScale : 0;
  const int64_t dur = frame.timeScale ? frame.frameDuration * 100000 / frame.timeScale : 0;
  ox::printf("[BMD-DIAG] streamTime=%lld dur=%lld (1/100000s) queued=%u %ldx%ld", static_cast<long long>(stream),
             static_cast<long long>(dur), 0u, long(frame.width), long(frame.height));
}

void InputCallback::inputFrameArrived(const sim::DeckLinkFrameSim* frame, const sim::DeckLinkAudioSim* audio) {
  if (!frame) return;
  auto& s = *session_;
  BlackmagicFrameInfo info{};
  // The frame's identity and arrival, read before any work on it, so every subscriber judges the same frame.
  info.arrivalTime = sim::clock().now();
  info.sessionId = s.sessionId;
  info.frameNumber = s.frameCounter;
  const uint32_t flags = frame->noInputSource ? kFrameHasNoInputSource : 0;
  if (s.frameCounter++ % 50 == 0) printDiagnostics(*frame, flags);
  info.hasValidInput = (flags & kFrameHasNoInputSource) ? 0 : 1;
  if (frame->timeScale > 0) {
    info.streamTime = frame->frameIndex * frame->frameDuration * s.timeScale / frame->timeScale;
    info.streamDuration = frame->frameDuration * s.timeScale / frame->timeScale;
    info.timeScale = s.timeScale;
  }
  if (frame->timecode) {
    info.hasTimecode = 1;
    info.timecodeBCD = frame->timecode->bcd;
    info.timecodeFlags = frame->timecode->flags;
    info.embedsRecTrigger = (frame->timecode->flags >> 3) & 1;
    info.recTriggered = (frame->timecode->flags >> 4) & 1;
    info.timecodeUserBits = frame->timecode->userBits;
  }
  if (audio && s.audioChannels != 0 && audio->samples) {
    info.audioSamples = audio->samples;
    info.audioChannels = int32_t(s.audioChannels);
    info.audioByteCount = int32_t(audio->sampleFrames * s.audioChannels * 4);
  }
  const bool yuv = frame->pixelFormat == sim::kFormat8BitYUV;
  const bool usable = info.hasValidInput && frame->width >= 1 && frame->height >= 1 && frame->bytes &&
                      (yuv || frame->pixelFormat == sim::kFormat8BitARGB);
  const Matrix matrix = frame->height < 720 ? Matrix::BT601 : Matrix::BT709;
  // A,R,G,B bytes, made once for all the subscribers that take them.
  const uint8_t* sharedPixels = nullptr;
  int sharedRowBytes = 0;
  bool sharedDone = false;
  // The picture for one subscriber; null with `declined` set when an
  // in-place subscriber takes none of this frame.
  auto pictureFor = [&](const Subscriber& sub, int& rowBytes, int& width, int& height,
                        bool& declined) -> const uint8_t* {
    if (!usable) return nullptr;
    width = frame->width;
    height = frame->height;
    if (sub.buffer) {
      int32_t stride = 0, pictureWidth = frame->width, pictureHeight = frame->height;
      uint8_t* dst = sub.buffer(frame->width, frame->height, &stride, &pictureWidth, &pictureHeight, sub.context);
      if (!dst) {
        declined = true;
        return nullptr;
      }
      width = pictureWidth;
      height = pictureHeight;
      if (width < 1 || height < 1 || width > frame->width || height > frame->height || stride < width * 4)
        return nullptr;
      rowBytes = stride;
      const bool made = yuv ? scale422ToARGB(frame->bytes, frame->rowBytes, dst, stride, frame->width, frame->height,
                                             width, height, matrix, Layout::HostWords)
                            : scaleARGB(frame->bytes, frame->rowBytes, dst, stride, frame->width, frame->height,
                                        width, height, Layout::HostWords);
      return made ? dst : nullptr;
    }
    if (!sharedDone) {
      sharedDone = true;
      if (!yuv) {
        sharedPixels = frame->bytes;
        sharedRowBytes = frame->rowBytes;
      } else {
        s.convertedFrame.resize(s.convertedBytes);  // as it is, unless the size has changed
        if (convert422ToARGB(frame->bytes, frame->rowBytes, s.convertedFrame.data(), frame->width * 4,
                             frame->width, frame->height, matrix)) {
          sharedPixels = s.convertedFrame.data();
          sharedRowBytes = frame->width * 4;
        }
      }
    }
    rowBytes = sharedRowBytes;
    return sharedPixels;
  };
  std::lock_guard lock(s.subscriberLock);
  if (usable && yuv) s.convertedBytes = size_t(frame->width) * frame->height * 4;
  for (const auto& sub : s.subscribers) {
    BlackmagicFrameInfo mine = info;
    int rowBytes = 0, width = 0, height = 0;
    bool declined = false;
    const uint8_t* pixels = pictureFor(sub, rowBytes, width, height, declined);
    if (pixels) {
      mine.width = width;
      mine.height = height;
      mine.bytesPerRow = rowBytes;
    } else if (!declined) {
      mine.hasValidInput = 0;
    }
    sub.callback(pixels, &mine, sub.context);
  }
}

}  // namespace
}  // namespace ox::bmd

using namespace ox;
using namespace ox::bmd;

extern "C" {

int32_t BlackmagicDeviceCount(void) { return sim::deckLinkDeviceCount(); }

int32_t BlackmagicGetDeviceSummary(int32_t device, BlackmagicDeviceSummary* out) {
  if (!out) return -1;
  std::memset(out, 0, sizeof *out);
  const auto d = sim::deckLinkDevice(device);
  if (!d) return -1;
  copyToField(out->displayName, sizeof out->displayName, d->displayName);
  copyToField(out->modelName, sizeof out->modelName, d->modelName);
  out->supportsCapture = d->supportsCapture ? 1 : 0;
  out->supportsPlayback = d->supportsPlayback ? 1 : 0;
  return 0;
}

int32_t BlackmagicGetInputStatus(int32_t device, BlackmagicInputStatus* out) {
  if (!out) return -1;
  std::memset(out, 0, sizeof *out);
  auto input = sim::DeckLinkInputSim::open(device);
  if (!input) return -1;
  copyToField(out->label, sizeof out->label, "SDI In");
  copyToField(out->format, sizeof out->format, "No Signal");
  out->hasSignal = input->signalLocked() ? 1 : 0;
  if (out->hasSignal) {
    const auto mode = input->detectedMode();
    if (!mode)
      copyToField(out->format, sizeof out->format, "Signal");
    else if (const auto* m = sim::displayMode(*mode))
      copyToField(out->format, sizeof out->format, m->name);
  }
  return 0;
}

namespace {
int64_t startCapture(int32_t device, BlackmagicFrameBufferCallback buffer, BlackmagicFrameCallback callback,
                     void* context) {
  if (!callback) return -1;
  std::lock_guard listLock(sessionsLock());
  if (gClosedForExit) return -3;
  for (auto& s : sessions()) {
    if (s->deviceIndex == device) {
      if (!buffer) warmConvertedFrame(*s, 0);
      const int64_t handle = gNextHandle++;
      std::lock_guard subLock(s->subscriberLock);
      s->subscribers.push_back({handle, callback, context, buffer});
      return handle;
    }
  }
  auto s = std::make_unique<BlackmagicCaptureSession>();
  s->deviceIndex = device;
  s->sessionId = gNextSession++;
  s->input = sim::DeckLinkInputSim::open(device);
  if (!s->input) return -1;
  uint32_t mode = sim::kModeHD1080p25;
  if (s->input->signalLocked()) {
    const auto detected = s->input->detectedMode();
    if (detected && *detected != 0) mode = *detected;
  }
  ox::printf("[BMD-DIAG] start: mode=%08x vancRequires10Bit=%d hasLTCInput=%d useDedicatedLTC=%d (cfg hr=%x ltc hr=%x)",
             mode, 0, 0, 0, kConfigUnavailable, kConfigUnavailable);
  s->callback = std::make_unique<InputCallback>(s.get());
  s->input->setCallback(s->callback.get());
  s->displayMode = mode;
  s->pixelFormat = sim::kFormat8BitYUV;
  const sim::DisplayMode* startMode = sim::displayMode(mode);
  if (startMode && startMode->timeScale >= 1) s->timeScale = startMode->timeScale;
  if (!buffer && startMode) warmConvertedFrame(*s, size_t(startMode->width) * startMode->height * 4);
  if (!s->input->enableVideoInput(mode, sim::kFormat8BitYUV, 1)) {
    endStream(*s);
    tearDown(*s);
    return -3;
  }
  for (int channels : {16, 8, 2}) {
    if (s->input->enableAudioInput(channels)) {
      s->audioChannels = uint32_t(channels);
      break;
    }
  }
  ox::printf("[BMD] audio input: %u channels", s->audioChannels);
  const int64_t handle = gNextHandle++;
  s->subscribers.push_back({handle, callback, context, buffer});
  if (!s->input->startStreams()) {
    endStream(*s);
    tearDown(*s);
    return -3;
  }
  sessions().push_back(std::move(s));
  return handle;
}
}  // namespace

int64_t BlackmagicStartCapture(int32_t device, BlackmagicFrameCallback callback, void* context) {
  return startCapture(device, nullptr, callback, context);
}

int64_t BlackmagicStartCaptureInPlace(int32_t device, BlackmagicFrameBufferCallback buffer,
                                      BlackmagicFrameCallback callback, void* context) {
  if (!buffer) return -1;
  return startCapture(device, buffer, callback, context);
}

void BlackmagicStopCapture(int64_t handle) {
  if (handle < 1) return;
  std::unique_ptr<BlackmagicCaptureSession> ended;
  {
    std::lock_guard listLock(sessionsLock());
    ended = removeSubscriber(sessions(), handle);
    if (ended) endStream(*ended);
  }
  if (ended) tearDown(*ended);
}

namespace {
void stopAll(bool closing) {
  std::vector<std::unique_ptr<BlackmagicCaptureSession>> taken;
  {
    std::lock_guard listLock(sessionsLock());
    if (closing) gClosedForExit = true;
    taken = takeAllSessions(sessions());
    for (const auto& s : taken) endStream(*s);
  }
  for (auto& s : taken) tearDown(*s);
}
}  // namespace

void BlackmagicSetSessionEndedCallback(BlackmagicSessionEndedCallback callback) { gSessionEnded.store(callback); }

void BlackmagicStopAllCaptures(void) { stopAll(false); }

void BlackmagicCloseForExit(void) { stopAll(true); }

}  // extern "C"
