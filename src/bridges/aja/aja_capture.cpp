/*
 * Runs one capture thread per opened card input and hands every frame it receives to each
 * subscriber of that input. AJAStartCapture either adds a subscriber to a running session for the
 * same device and input, or opens the card, claims its stream, sets the channel's format and
 * routing, and starts captureLoop. The session joins the list under sessionsMutex only once its
 * thread is running. captureLoop drives the card's auto-circulate, watches for input format
 * changes and audio toggles, and calls the callbacks under the session's subscriberLock. A stop
 * sets the session's stop flag, restores the card's task mode, joins the thread and releases the
 * stream.
 */
#include "bridges/aja/aja_capture.h"
#include "base/main_thread.h"

#include "base/session_list.h"

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include "base/fixed_text.h"
#include "base/print.h"
#include "bridges/aja/aja_internal.h"
#include "bridges/sim/sim_formats.h"

namespace ox::aja {

namespace {

// Caps on how many SDI and HDMI inputs buildInputSpecs lists, whatever the card reports.
constexpr int kFeatureMaxSDI = 8;
constexpr int kFeatureMaxHDMI = 4;
// The two formats swapped by the stale-format test switch in AJAStartCapture.
constexpr int kFormat1080p2500 = 10;
constexpr int kFormat720p6000 = 5;
// Auto-circulate state in which captureLoop takes transfers.
constexpr int kStateRunning = 5;
// Size, in 32-bit words, of the audio buffer each transfer may fill.
constexpr size_t kAudioWords = 102656;

// One registered callback; its handle is what AJAStopCapture is given to remove it.
struct Subscriber {
  int64_t handle;
  AJAFrameCallback callback;
  void* context;
};

// One capture on one device input; every subscriber of that input shares the card, channel and
// thread.
struct AJACaptureSession {
  int32_t deviceIndex = -1;
  int32_t inputIndex = -1;
  std::unique_ptr<sim::AjaCardSim> card;
  int channel = 0;
  // Library source from buildInputSpecs; it picks the channel, the audio rule and the format
  // polled for changes.
  int inputSource = sim::kSourceInvalid;
  int videoFormat = 0;  // written by the capture thread after start
  // The card's every-frame task mode from before this session set OEM mode; it is put back when
  // the session ends.
  int savedTaskMode = kTaskModeOEM;
  std::thread captureThread;
  // Set by a stop; captureLoop checks it on each pass and hands it to the vertical-interrupt wait.
  std::atomic<bool> stop{false};
  std::mutex subscriberLock;  // inside gSessionsMutex, never the other way
  std::vector<Subscriber> subscribers;
};

// Lock order: gSessionsMutex, then a session's subscriberLock.
std::mutex& sessionsMutex() {
  // Allocated once and never deleted, so the object is never destroyed at exit while another
  // thread may still use it.
  static auto* m = new std::mutex;
  return *m;
}
std::vector<std::unique_ptr<AJACaptureSession>>& sessions() {
  static auto* s = new std::vector<std::unique_ptr<AJACaptureSession>>;
  return *s;
}

// Read by every capture loop on every pass; a change makes each loop restart auto-circulate with
// or without audio.
std::atomic<bool> gAudioCaptureEnabled{false};
// Handles come from a counter, never from addresses: a freed address could be
// reused and a stale handle would then end someone else's subscription.
std::atomic<int64_t> gNextHandle{1};

// ---- Capture loop ------------------------------------------------------------

struct Stats {
  // Shared by all sessions, so frames and ages add up across every channel that captures.
  std::mutex mutex;
  uint64_t frames = 0;
  double ageSumMs = 0, ageMaxMs = 0;
};
Stats& stats() {
  static auto* s = new Stats;
  return *s;
}

// Last words seen from one timecode source, how many readings in a row repeated them, and the last
// state printed (-1 none yet, 0 advancing, 1 frozen).
struct SourceState {
  uint32_t low = 0, high = 0, dbb = 0;
  bool seen = false;
  int32_t identical = 0;
  int32_t reported = -1;
};
std::mutex& traceMutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::map<int, SourceState>& traceTable() {
  static auto* t = new std::map<int, SourceState>;
  return *t;
}

// A source that reports all three words as 0xFFFFFFFF counts as carrying no timecode.
bool validTimecode(const sim::CardTimecode& tc) {
  return !(tc.low == 0xFFFFFFFF && tc.high == 0xFFFFFFFF && tc.dbb == 0xFFFFFFFF);
}

// Prints the time digits pulled from fields of hi and lo, then the raw words, the masked words
// printed as user bits, and dbb.
void traceLine(int channel, const char* source, const char* word, const sim::CardTimecode& tc) {
  const uint32_t lo = tc.low, hi = tc.high;
  ox::printf("[TC-ALL] ch%d %s %s tc=%x%x:%x%x:%x%x:%x%x lo=0x%08x hi=0x%08x userBits=0x%08x/0x%08x dbb=0x%08x",
             channel, source, word, (hi >> 24) & 0x3, (hi >> 16) & 0xF, (hi >> 8) & 0x7, hi & 0xF, (lo >> 24) & 0x7,
             (lo >> 16) & 0xF, (lo >> 8) & 0x3, lo & 0xF, lo, hi, lo & 0xF0F0FCF0, hi & 0xF4F0F8F0, tc.dbb);
}

// Traces every valid timecode source of a frame: a "first" line, a line whenever the masked bits
// or dbb change, and "frozen"/"advancing" when the time stops or resumes.
void logAllTimecodeSources(int channel, const sim::CardTransfer& transfer) {
  struct Src {
    const char* name;
    int index;
    const sim::CardTimecode* tc;
  };
  // Timecode indexes: VITC1 of channel n is n, LTC 16 + n, VITC2 32 + n.
  const Src sources[] = {{"VITC1", channel, &transfer.vitc1},
                         {"LTC", 16 + channel, &transfer.ltc},
                         {"VITC2", 32 + channel, &transfer.vitc2}};
  std::lock_guard lock(traceMutex());
  for (const auto& s : sources) {
    if (!validTimecode(*s.tc)) continue;
    // Key example: channel 2 gives VITC1 2+128=130, LTC 18+128=146, VITC2 34+128=162. The table
    // outlives sessions until resetTimecodeTrace.
    auto& st = traceTable()[s.index + 64 * channel];
    const auto& tc = *s.tc;
    if (!st.seen) {
      traceLine(channel, s.name, "first", tc);
    } else {
      // Only the masked bits and dbb are compared here; the time fields are left out so a running
      // clock does not print on every frame.
      if ((tc.low & 0xF0F0FCF0) != (st.low & 0xF0F0FCF0) || (tc.high & 0xF4F0F8F0) != (st.high & 0xF4F0F8F0) ||
          tc.dbb != st.dbb)
        traceLine(channel, s.name, "bits-changed", tc);
      int32_t state;
      // Trace: after "first", identical readings give n = 0, 1, 2, 3; at n = 3, the fifth equal
      // reading in a row, state becomes 1 and "frozen" prints once.
      if (tc.low == st.low && tc.high == st.high) {
        const int32_t n = st.identical;
        st.identical = n + 1;
        state = n > 2 ? 1 : st.reported;
      } else {
        // Any change in low or high gives state 0, so the first change after "first", or after
        // "frozen", prints "advancing".
        st.identical = 0;
        state = 0;
      }
      if (state != -1 && state != st.reported) {
        st.reported = state;
        traceLine(channel, s.name, state == 1 ? "frozen" : "advancing", tc);
      }
    }
    // The reading is stored whatever was printed, so the next frame compares against this one.
    st.low = tc.low;
    st.high = tc.high;
    st.dbb = tc.dbb;
    st.seen = true;
  }
}

// Audio is set up only when enabled and only for sources in the SDI range; others capture video
// alone. The channel count is the low 16 bits of the card's maximum.
bool prepareAudio(sim::AjaCardSim& card, int source, bool enabled) {
  if (!enabled || source < sim::kSourceSDI1 || source >= sim::kSourceInvalid) return false;
  card.setAudioChannels(card.config().maxAudioChannels & 0xFFFF);
  return true;
}

// Start runs only when the init succeeds; a false result leaves the caller to stop the channel.
bool autoCirculateSetUp(sim::AjaCardSim& card, int channel, bool audio) {
  return card.autoCirculateInitForInput(channel, audio) && card.autoCirculateStart(channel);
}

struct Raster {
  int width = 0, height = 0, bytesPerRow = 0;
  size_t size() const { return size_t(bytesPerRow) * height; }
};
// Four bytes per pixel: a 1920x1080 format gives 7680 bytes per row and 8,294,400 in all. An
// unknown format gives zeros and so an empty buffer.
Raster rasterFor(int format) {
  const auto* f = sim::cardFormat(format);
  if (!f) return {};
  return {f->width, f->height, f->width * 4};
}

// Runs until stop is set or a restart fails. It owns the video and audio buffers handed to
// callbacks, and it is the only writer of the session's videoFormat.
void captureLoop(AJACaptureSession* s) {
  pthread_setname_np(pthread_self(), "AJA capture");
  sim::AjaCardSim& card = *s->card;
  const int channel = s->channel;
  const int source = s->inputSource;
  bool audioEnabled = gAudioCaptureEnabled.load();
  bool audioSystem = prepareAudio(card, source, audioEnabled);
  // Stops any earlier run on the channel so the init starts from a stopped state.
  card.autoCirculateStop(channel);
  if (!autoCirculateSetUp(card, channel, audioSystem)) {
    card.autoCirculateStop(channel);
    return;
  }
  std::vector<int32_t> audio(kAudioWords, 0);
  uint32_t audioChannels = audioSystem ? uint32_t(card.audioChannels()) : 0;
  Raster raster = rasterFor(s->videoFormat);
  std::vector<uint8_t> video(raster.size(), 0);
  auto& clock = sim::clock();
  double lastCheck = clock.now();
  // A new format must be seen on two polls in a row before the capture is reconfigured.
  int candidate = 0, streak = 0;

  while (!s->stop.load()) {
    // The input format is polled at most every 0.25 s.
    if (clock.now() - lastCheck >= 0.25) {
      const int seen = card.inputVideoFormat(source);
      lastCheck = clock.now();
      // Trace: the input shows format B while the capture runs A. The first poll sets candidate B
      // with streak 1. A second poll still showing B reaches the else branch and reconfigures. No
      // signal, or A again, resets streak but keeps the candidate.
      if (seen == 0 || seen == s->videoFormat) {
        streak = 0;
      } else if (seen != candidate) {
        candidate = seen;
        streak = 1;
      } else if (streak < 1) {
        streak = 1;
      } else {
        ox::printf("[AJA] input format changed %s -> %s on channel %d — reconfiguring capture",
                   videoFormatName(s->videoFormat).c_str(), videoFormatName(candidate).c_str(), channel);
        // Auto-circulate is stopped before the format and raster change; then the buffer is
        // resized for the new raster and the capture is started again.
        card.autoCirculateStop(channel);
        ensureMultiFormatMode(card);
        card.setVideoFormat(candidate, channel);
        s->videoFormat = candidate;
        raster = rasterFor(candidate);
        video.assign(raster.size(), 0);
        streak = 0;
        candidate = 0;
        if (!autoCirculateSetUp(card, channel, audioSystem)) {
          ox::printLine("[AJA] capture restart at new format failed");
          card.autoCirculateStop(channel);
          break;
        }
      }
    }
    // Audio changes take effect only by restarting auto-circulate with the new setting; a failed
    // restart ends the loop.
    const bool wanted = gAudioCaptureEnabled.load();
    if (wanted != audioEnabled) {
      audioEnabled = wanted;
      card.autoCirculateStop(channel);
      audioSystem = prepareAudio(card, source, audioEnabled);
      audioChannels = audioSystem ? uint32_t(card.audioChannels()) : 0;
      const bool ok = autoCirculateSetUp(card, channel, audioSystem);
      ox::printf("[AJA] audio capture %s on channel %d (%u channels)%s", audioEnabled ? "ON" : "OFF", channel,
                 audioChannels, ok ? "" : " — restart FAILED");
      if (!ok) {
        card.autoCirculateStop(channel);
        break;
      }
    }
    const sim::CardStatus status = card.autoCirculateGetStatus(channel);
    // Frames are taken only once at least two are buffered; otherwise the loop waits for the next
    // vertical interrupt.
    if (status.state == kStateRunning && status.bufferLevel >= 2) {
      sim::CardTransfer transfer;
      // A failed transfer leaves the previous frame in the buffer: skip it
      // rather than deliver it again as new.
      if (card.autoCirculateTransfer(channel, video.data(), video.size(), raster.width, raster.height,
                                     raster.bytesPerRow, audio.data(), audio.size() * sizeof(int32_t), &transfer)) {
        {
          auto& st = stats();
          std::lock_guard lock(st.mutex);
          // Age is the card's current stamp minus the frame's stamp, in ms; 33,000,000 ns gives
          // 33.0 ms.
          const double age = double(transfer.currentStampNs - transfer.frameStampNs) / 1e6;
          st.ageSumMs += age;
          st.ageMaxMs = std::max(st.ageMaxMs, age);
          // Every 1500 frames the average and maximum over that window are printed and the sums
          // are cleared.
          if (++st.frames % 1500 == 0) {
            ox::printf("[AJA] capture backlog %u frames, frame age at transfer avg %.1f ms max %.1f ms (channel %d)",
                       unsigned(status.bufferLevel), st.ageSumMs / 1500, st.ageMaxMs, channel);
            st.ageSumMs = st.ageMaxMs = 0;
          }
        }
        AJAFrameInfo info{};
        info.width = raster.width;
        info.height = raster.height;
        info.bytesPerRow = raster.bytesPerRow;
        // Nanoseconds to 100 ns units: 1,000,000 ns becomes 10,000.
        info.frameTime = transfer.frameStampNs / 100;
        // Only VITC1 fills the record's timecode; LTC and VITC2 are only traced.
        if (validTimecode(transfer.vitc1)) {
          info.hasTimecode = 1;
          info.tcLow = transfer.vitc1.low;
          info.tcHigh = transfer.vitc1.high;
          info.dbb = transfer.vitc1.dbb;
        }
        logAllTimecodeSources(channel, transfer);
        uint32_t reg = 0;
        // The raw value of card register 109 is passed on as recordFlagRegister without being read
        // here.
        card.readRegister(109, &reg);
        info.recordFlagRegister = reg;
        // Audio fields stay zero unless audio is set up and the card reports channels.
        if (audioSystem && audioChannels != 0) {
          info.audioSamples = audio.data();
          info.audioByteCount = int32_t(transfer.audioBytes);
          info.audioChannelCount = int32_t(audioChannels);
        }
        // The lock is held through every call, so a change to the subscriber list made under it
        // waits for this frame's calls to end.
        std::lock_guard lock(s->subscriberLock);
        for (const auto& sub : s->subscribers)
          if (sub.callback) sub.callback(video.data(), &info, sub.context);
      }
      // After a frame the loop polls again at once, so a backlog drains without waiting for
      // interrupts.
      continue;
    }
    card.waitForInputVerticalInterrupt(channel, s->stop);
  }
  // Reached on stop and on a failed restart; the channel is always left stopped.
  card.autoCirculateStop(channel);
}

// Blocks until captureLoop has returned; requireMayBlock guards against being called where
// blocking is not allowed.
void endCaptureThread(AJACaptureSession& s) {
  s.stop = true;
  requireMayBlock("an AJA capture thread joined");
  if (s.captureThread.joinable()) s.captureThread.join();
}

// The task mode and stream are given back only after the thread has ended, so the loop never
// drives a card the session has released.
void tearDown(AJACaptureSession& s) {
  endCaptureThread(s);
  s.card->setEveryFrameServices(s.savedTaskMode);
  s.card->releaseStream(kAppCode);
}

}  // namespace

// Input indexes follow this order; for example 4 SDI, 1 HDMI and analog give 0-3 = SDI 1-4, 4 =
// HDMI 1, 5 = Analog In.
std::vector<InputSpec> buildInputSpecs(const sim::AjaCardSim& card) {
  const auto& c = card.config();
  std::vector<InputSpec> specs;
  for (int i = 0; i < std::min(c.sdiInputs & 0xFFFF, kFeatureMaxSDI); ++i)
    specs.push_back({sim::kSourceSDI1 + i, "SDI " + std::to_string(i + 1)});
  for (int i = 0; i < std::min(c.hdmiInputs & 0xFFFF, kFeatureMaxHDMI); ++i)
    specs.push_back({sim::kSourceHDMI1 + i, "HDMI " + std::to_string(i + 1)});
  if ((c.analogInputs & 0xFFFF) > 0) specs.push_back({sim::kSourceAnalog, "Analog In"});
  return specs;
}

// SDI n and HDMI n both map to channel n-1, so SDI 1 and HDMI 1 share channel 0; any other source
// gets channel 0.
int channelForSource(int source) {
  if (source >= sim::kSourceSDI1 && source < sim::kSourceInvalid) return source - sim::kSourceSDI1;
  if (source >= sim::kSourceHDMI1 && source < sim::kSourceSDI1) return source - sim::kSourceHDMI1;
  return 0;
}

void ensureMultiFormatMode(sim::AjaCardSim& card) {
  if (card.config().multiFormatCapable && !card.multiFormatMode()) {
    card.setMultiFormatMode(true);
    ox::printLine("[AJA] multi-format mode enabled");
  }
}

void resetTimecodeTrace() {
  std::lock_guard lock(traceMutex());
  traceTable().clear();
}

std::string videoFormatName(int format) {
  const auto* f = sim::cardFormat(format);
  return f ? f->name : "Unknown";
}

// Takes sessionsMutex; the output half calls this while holding its own list lock, which sets the
// lock order between the two halves.
bool captureUsesChannel(int device, int channel) {
  std::lock_guard listLock(sessionsMutex());
  for (const auto& s : sessions())
    if (s->deviceIndex == device && s->channel == channel) return true;
  return false;
}

}  // namespace ox::aja

using namespace ox;
using namespace ox::aja;

extern "C" {

// Opens devices 0, 1, 2, … until an open fails; the count is the first index that fails.
int32_t AJADeviceCount(void) {
  int32_t n = 0;
  while (sim::AjaCardSim::open(n)) ++n;
  return n;
}

// -1 for a null out, a negative index or a device that will not open. The record is zeroed before
// filling, and counts keep only their low 16 bits.
int32_t AJAGetDeviceSummary(int32_t device, AJADeviceSummary* out) {
  if (!out || device < 0) return -1;
  auto card = sim::AjaCardSim::open(device);
  if (!card) return -1;
  std::memset(out, 0, sizeof *out);
  const auto& c = card->config();
  copyToField(out->name, sizeof out->name, c.name);
  copyToField(out->serial, sizeof out->serial, c.serial);
  out->sdiInputCount = uint32_t(c.sdiInputs) & 0xFFFF;
  out->hdmiInputCount = uint32_t(c.hdmiInputs) & 0xFFFF;
  out->analogInputCount = uint32_t(c.analogInputs) & 0xFFFF;
  return 0;
}

int32_t AJAGetInputStatusCount(int32_t device) {
  if (device < 0) return 0;
  auto card = sim::AjaCardSim::open(device);
  return card ? int32_t(buildInputSpecs(*card).size()) : 0;
}

// Indexes follow buildInputSpecs; format 0 is reported as "No Signal" with hasSignal 0.
int32_t AJAGetInputStatus(int32_t device, int32_t input, AJAInputStatus* out) {
  if (!out || device < 0) return -1;
  auto card = sim::AjaCardSim::open(device);
  if (!card) return -1;
  const auto specs = buildInputSpecs(*card);
  if (input < 0 || input >= int32_t(specs.size())) return -1;
  std::memset(out, 0, sizeof *out);
  copyToField(out->label, sizeof out->label, specs[input].label);
  const int format = card->inputVideoFormat(specs[input].source);
  copyToField(out->format, sizeof out->format, format ? videoFormatName(format) : "No Signal");
  out->hasSignal = format ? 1 : 0;
  return 0;
}

void AJASetAudioCaptureEnabled(bool enabled) { gAudioCaptureEnabled.store(enabled); }

// Sessions are keyed by device and input; a second start on the same pair only adds a subscriber
// and shares the running thread.
int64_t AJAStartCapture(int32_t device, int32_t input, AJAFrameCallback callback, void* context) {
  if (!callback) return -1;
  std::lock_guard listLock(sessionsMutex());
  for (auto& s : sessions()) {
    if (s->deviceIndex == device && s->inputIndex == input) {
      const int64_t handle = gNextHandle++;
      std::lock_guard subLock(s->subscriberLock);
      s->subscribers.push_back({handle, callback, context});
      return handle;
    }
  }
  auto s = std::make_unique<AJACaptureSession>();
  // Returns before this point drop the new session; nothing has been claimed on the card yet.
  if (device < 0) return -1;
  s->card = sim::AjaCardSim::open(device);
  if (!s->card) return -1;
  const auto specs = buildInputSpecs(*s->card);
  if (input < 0 || input >= int32_t(specs.size())) return -1;
  s->deviceIndex = device;
  s->inputIndex = input;
  s->inputSource = specs[input].source;
  s->channel = channelForSource(s->inputSource);
  // -3 when the card is not ready, -2 when the input has no format.
  if (!s->card->isDeviceReady()) return -3;
  int format = s->card->inputVideoFormat(s->inputSource);
  if (format == 0) return -2;
  // With this variable set the session starts with the wrong format (720p60 becomes 1080p25, any
  // other format 720p60), so the loop's change check reconfigures it.
  if (std::getenv("OXBRILL_TEST_STALE_CAPTURE_FORMAT"))
    format = format == kFormat720p6000 ? kFormat1080p2500 : kFormat720p6000;
  s->videoFormat = format;
  // Past this point the card's stream and task mode must be given back on every failure path.
  if (!s->card->acquireStream(kAppCode)) return -3;
  s->savedTaskMode = s->card->everyFrameServices();
  s->card->setEveryFrameServices(kTaskModeOEM);
  // Channel enable, input interrupt and vertical event subscription have no
  // simulated counterpart; SDI direction and reference do.
  if (s->card->config().bidirectionalSDI && s->inputSource >= sim::kSourceSDI1 &&
      s->inputSource < sim::kSourceInvalid)
    s->card->setSDITransmitEnable(s->channel, false);
  // The reference is set to free-run only when no hardware passthrough on the device has locked it
  // to an input.
  if (hardwarePassthroughCount(device) == 0) s->card->setReferenceFreeRun();
  ensureMultiFormatMode(*s->card);
  s->card->setVideoFormat(format, s->channel);
  s->card->bindChannel(s->channel, s->inputSource);
  const int64_t handle = gNextHandle++;
  // No lock is needed yet: the session is not in the list and its thread has not started.
  s->subscribers.push_back({handle, callback, context});
  try {
    // The thread gets a raw pointer; the session stays at that address once its unique_ptr moves
    // into the list.
    s->captureThread = std::thread(captureLoop, s.get());
  } catch (const std::system_error&) {
    s->card->setEveryFrameServices(s->savedTaskMode);
    s->card->releaseStream(kAppCode);
    return -3;
  }
  // Only a session whose thread started is listed, so stop and lookup never meet a half-built one.
  sessions().push_back(std::move(s));
  return handle;
}

void AJAStopCapture(int64_t handle) {
  if (handle <= 0) return;
  std::unique_ptr<AJACaptureSession> ended;
  {
    std::lock_guard listLock(sessionsMutex());
    // A null result leaves any session running; otherwise the session is out of the list and is
    // ended below.
    ended = removeSubscriber(sessions(), handle);
  }
  if (!ended) return;
  // No subscriber is called any more; the thread's end is not waited for
  // here. The card's task mode is the card's, not the session's: it is given
  // back now, before a capture started next saves it as its own.
  ended->stop = true;
  // Restored at once, before the join, so a capture started next on the card saves the card's own
  // mode rather than OEM.
  ended->card->setEveryFrameServices(ended->savedTaskMode);
  // The job holds the session through a shared_ptr, so it lives until its thread is joined and its
  // stream released.
  endOffTheMainThread([ended = std::shared_ptr<AJACaptureSession>(std::move(ended))] {
    endCaptureThread(*ended);
    ended->card->releaseStream(kAppCode);
  });
}

// Takes the whole list under the lock, then joins each thread on the calling thread outside it.
void AJAStopAllCaptures(void) {
  std::vector<std::unique_ptr<AJACaptureSession>> taken;
  {
    std::lock_guard listLock(sessionsMutex());
    taken = takeAllSessions(sessions());
  }
  for (auto& s : taken) tearDown(*s);
}

}  // extern "C"
