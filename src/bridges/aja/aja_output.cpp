/*
 * Drives card SDI outputs in two ways: playout of frames pushed by the host, or a hardware
 * passthrough that routes an input straight to an output. Pushed A,R,G,B frames are converted to
 * BT.709 4:2:2 into a session's spare buffer, then swapped into latestFrame under frameLock.
 * outputLoop copies latestFrame into its transfer buffer whenever the playout queue has room and
 * sends it under cardLock. A stop lets go of the card under cardLock at once and joins the thread
 * later. Passthrough sessions have no thread; they are counted per device, and the capture half
 * reads that count to decide the reference.
 */
#include "bridges/aja/aja_output.h"
#include "base/main_thread.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "base/fixed_text.h"
#include "base/print.h"
#include "bridges/aja/aja_internal.h"
#include "bridges/sim/sim_formats.h"

namespace ox::aja {

namespace {

// Upper bound on the SDI outputs offered, whatever the card reports.
constexpr int kMaxOutputs = 8;
constexpr int kDefaultFormat = 10;  // 1080p 25
// Frame count handed to playoutInit for the channel's playout buffering.
constexpr int kPlayoutFrames = 7;

struct OutputFormatRow {
  int id;
  const char* label;
};
// Candidates, in the order the operator sees them.
constexpr OutputFormatRow kOutputFormats[] = {
    {11, "1080p 23.98"}, {12, "1080p 24"},    {10, "1080p 25"},   {8, "1080p 29.97"}, {9, "1080p 30"},
    {23, "1080p 50"},    {24, "1080p 59.94"}, {25, "1080p 60"},   {1, "1080i 50"},    {2, "1080i 59.94"},
    {17, "720p 50"},     {4, "720p 59.94"},   {5, "720p 60"},
};

// One output on one device; a passthrough session uses only the card, channel, input and format
// fields.
struct AJAOutputSession {
  int64_t handle = 0;
  int32_t deviceIndex = -1;
  int32_t outputIndex = -1;
  bool passthrough = false;
  std::unique_ptr<sim::AjaCardSim> card;
  int channel = 0;
  int inputSource = -1;  // passthrough only
  int videoFormat = 0;
  int savedTaskMode = kTaskModeOEM;
  std::thread outputThread;
  std::atomic<bool> stop{false};
  // Raster of the output format; pushes of any other size are dropped.
  int32_t width = 0, height = 0;
  // Two bytes per pixel of 4:2:2: 1920 wide gives 3840.
  uint32_t bytesPerRow = 0;
  std::mutex frameLock;
  // Double buffer: a push fills spareFrame outside frameLock and only swaps under it, so the
  // output thread waits just for the swap.
  std::vector<uint8_t> latestFrame, spareFrame;
  bool hasFrame = false;
  // Held by the output thread for each frame it hands the card, and by the
  // stop: once the stop has it, the card is let go at once, in order with a
  // new output's start, and only the thread's end is left to wait for.
  std::mutex cardLock;
};

// Lock order: the output sessions' mutex, then the capture sessions' mutex or
// a session's frame lock.
std::mutex& outputSessionsMutex() {
  // Allocated once and never deleted, so the object is never destroyed at exit while another
  // thread may still use it.
  static auto* m = new std::mutex;
  return *m;
}
std::vector<std::unique_ptr<AJAOutputSession>>& outputSessions() {
  static auto* s = new std::vector<std::unique_ptr<AJAOutputSession>>;
  return *s;
}
// Handles come from a counter, never from addresses: a freed address could be
// reused and a stale handle would then reach another output.
std::atomic<int64_t> gNextOutputHandle{1};
// Set by the first size mismatch in any session; later mismatches drop frames silently until
// resetOutputWarnings.
std::atomic<bool> gLoggedMismatch{false};

std::mutex& passthroughMutex() {
  static auto* m = new std::mutex;
  return *m;
}
// Active passthroughs per device index; addPassthrough never lets a count go below 0.
std::map<int, int>& passthroughs() {
  static auto* m = new std::map<int, int>;
  return *m;
}

// Card channel of SDI output n (0-based): the library maps destination SDI n+1
// to channel n.
int channelForOutput(int output) { return output; }

// Callers hold outputSessionsMutex; an unknown handle gives null.
AJAOutputSession* findSession(int64_t handle) {
  for (auto& s : outputSessions())
    if (s->handle == handle) return s.get();
  return nullptr;
}

AJAOutputSession* findSession(int32_t device, int32_t output) {
  for (auto& s : outputSessions())
    if (s->deviceIndex == device && s->outputIndex == output) return s.get();
  return nullptr;
}

// An empty allowed list on the card means every row; either way the result follows the table's
// order, e.g. allowed {25, 10} gives {10, 25}.
std::vector<int> supportedOutputFormats(const sim::AjaCardSim& card) {
  std::vector<int> result;
  const auto& allowed = card.config().outputFormats;
  for (const auto& row : kOutputFormats)
    if (allowed.empty() || std::find(allowed.begin(), allowed.end(), row.id) != allowed.end())
      result.push_back(row.id);
  return result;
}

bool deviceSupports(const sim::AjaCardSim& card, int format) {
  const auto formats = supportedOutputFormats(card);
  return std::find(formats.begin(), formats.end(), format) != formats.end();
}

// An id missing from the table gives an empty label.
const char* formatLabel(int id) {
  for (const auto& row : kOutputFormats)
    if (row.id == id) return row.label;
  return "";
}

// Clamped to 0..8, so a negative report gives no outputs.
int outputCount(const sim::AjaCardSim& card) { return std::clamp(card.config().sdiOutputs, 0, kMaxOutputs); }

void addPassthrough(int device, int delta) {
  std::lock_guard lock(passthroughMutex());
  int& n = passthroughs()[device];
  n = std::max(0, n + delta);
}

// Runs until stop is set. The transfer buffer always holds the last frame it sent, so until a
// frame of the right size arrives it repeats the initial black.
void outputLoop(AJAOutputSession* s) {
  pthread_setname_np(pthread_self(), "AJA output");
  sim::AjaCardSim& card = *s->card;
  const int channel = s->channel;
  std::vector<uint8_t> transfer(size_t(s->bytesPerRow) * s->height);
  // Alternating 128 and 16 is black in Cb Y Cr Y order: neutral chroma, lowest video-range luma.
  for (size_t i = 0; i < transfer.size(); ++i) transfer[i] = (i % 2 == 0) ? 128 : 16;
  ox::printf("[AJA-OUT] transferBuffer size=%zu (width=%d height=%d bytesPerRow=%u)", transfer.size(), s->width,
             s->height, s->bytesPerRow);
  bool loggedFirst = false, loggedSize = false;
  unsigned long long transfers = 0;
  for (;;) {
    // cardLock is held from the stop check to the end of the transfer; once letGoOfCard has taken
    // it and set stop, no transfer is in progress and none starts.
    std::unique_lock onCard(s->cardLock);
    if (s->stop.load()) break;
    const auto status = card.playoutStatus(channel);
    // Sends only when more than one buffer is free: with 7 frames and 5 queued, 7-5=2 sends; with
    // 6 queued it waits.
    if (status.running && status.frameCount - status.bufferLevel > 1) {
      {
        std::lock_guard lock(s->frameLock);
        // A frame whose size differs from the buffer is skipped; the buffer keeps its earlier
        // contents and the mismatch is logged once per thread.
        if (s->hasFrame && s->latestFrame.size() == transfer.size()) {
          std::memcpy(transfer.data(), s->latestFrame.data(), transfer.size());
          if (!loggedFirst) {
            loggedFirst = true;
            ox::printLine("[AJA-OUT] first source frame reached output");
          }
        } else if (s->hasFrame && !loggedSize) {
          loggedSize = true;
          ox::printf("[AJA-OUT] latestFrame size=%zu != transferBuffer size=%zu — sending black",
                     s->latestFrame.size(), transfer.size());
        }
      }
      if (transfers % 1500 == 0)
        ox::printf("[AJA-OUT] queue depth %u frames before transfer #%llu", unsigned(status.bufferLevel), transfers);
      card.playoutTransfer(channel, transfer.data(), transfer.size());
      // Status after the transfer is printed for transfers 0, 1, 2 and 250 only.
      if (transfers <= 2 || transfers == 250) {
        const auto after = card.playoutStatus(channel);
        ox::printf("[AJA-OUT] transferred frame #%llu state=%d running=%d dropped=%u", transfers,
                   after.running ? 5 : 0, after.running ? 1 : 0, after.dropped);
      }
      ++transfers;
    }
    // The lock is released before the wait, so a stop never waits a whole frame for it.
    onCard.unlock();
    card.waitForOutputVerticalInterrupt(channel, s->stop);
  }
}

// The card's playout stops and the card is released now; the thread hands it no frame after this.
void letGoOfCard(AJAOutputSession& s) {
  // The exchange makes this run once: a second call finds stop already set and returns without
  // touching the card.
  std::lock_guard onCard(s.cardLock);
  if (s.stop.exchange(true)) return;
  // Playout stops before the task mode and stream are given back.
  s.card->playoutStop(s.channel);
  s.card->setEveryFrameServices(s.savedTaskMode);
  s.card->releaseStream(kAppCode);
}

// Blocks until outputLoop returns; requireMayBlock guards against being called where blocking is
// not allowed.
void joinOutputThread(AJAOutputSession& s) {
  requireMayBlock("an AJA output thread joined");
  if (s.outputThread.joinable()) s.outputThread.join();
}

// A passthrough has no thread or stream: its route is cut, the count drops, and the reference goes
// back to free-run once no passthrough is left on the device.
void tearDown(AJAOutputSession& s) {
  if (s.passthrough) {
    s.card->disconnectSDI(s.channel);
    addPassthrough(s.deviceIndex, -1);
    if (hardwarePassthroughCount(s.deviceIndex) == 0) s.card->setReferenceFreeRun();
    return;
  }
  letGoOfCard(s);
  joinOutputThread(s);
}

// Steps shared by both kinds of start: the session with its card, output and
// channel. Returns 0 or a start code.
int64_t openSession(AJAOutputSession& s, int32_t device, int32_t output) {
  // -1 for a negative device, one that will not open, or an output index outside outputCount.
  if (device < 0) return -1;
  s.card = sim::AjaCardSim::open(device);
  if (!s.card) return -1;
  if (output < 0 || output >= outputCount(*s.card)) return -1;
  s.deviceIndex = device;
  s.outputIndex = output;
  s.channel = channelForOutput(output);
  return 0;
}

void switchConnectorToTransmit(AJAOutputSession& s) {
  if (s.card->config().bidirectionalSDI) s.card->setSDITransmitEnable(s.channel, true);
}

}  // namespace

// A device never counted gives 0 without being added to the map.
int hardwarePassthroughCount(int device) {
  std::lock_guard lock(passthroughMutex());
  const auto it = passthroughs().find(device);
  return it == passthroughs().end() ? 0 : it->second;
}

void argbToVideoRange709(const uint8_t* argb, int width, int height, int srcBytesPerRow, uint8_t* dst,
                         int dstBytesPerRow) {
  // Fixed-point coefficients (16 fraction bits) of Y' = 16 + 219/255 (Kr R +
  // Kg G + Kb B), Cb = 128 + 224/255 (B - Y)/1.8556, Cr = 128 + 224/255 (R - Y)/1.5748.
  struct Coefficients {
    int32_t yr, yg, yb, ur, ug, ub, vr, vg, vb;
  };
  // Built once on first call; Kg is 1 - Kr - Kb, and chroma scales divide 224/255 by 2(1-Kb) and
  // 2(1-Kr).
  static const Coefficients k = [] {
    constexpr double kr = 0.2126, kb = 0.0722, kg = 1 - kr - kb;
    constexpr double ys = 219.0 / 255, cs = 224.0 / 255, f = 65536;
    const double cbs = cs / (2 * (1 - kb)), crs = cs / (2 * (1 - kr));
    auto q = [](double v) { return int32_t(std::lround(v * f)); };
    return Coefficients{q(ys * kr),   q(ys * kg),   q(ys * kb),  q(-cbs * kr), q(-cbs * kg),
                        q(cbs * (1 - kb)), q(crs * (1 - kr)), q(-crs * kg), q(-crs * kb)};
  }();
  for (int y = 0; y < height; ++y) {
    // Rows are stepped by each side's bytes per row, so padded source rows are allowed.
    const uint8_t* in = argb + size_t(y) * srcBytesPerRow;
    uint8_t* out = dst + size_t(y) * dstBytesPerRow;
    for (int x = 0; x < width; x += 2) {
      const uint8_t* p0 = in + 4 * x;
      // For an odd width the last pixel pairs with itself, and its second luma byte is not
      // written.
      const uint8_t* p1 = x + 1 < width ? p0 + 4 : p0;
      // Byte 0 of each pixel is alpha and is ignored.
      const int r0 = p0[1], g0 = p0[2], b0 = p0[3], r1 = p1[1], g1 = p1[2], b1 = p1[3];
      // Luma has the +16 offset and +32768 (one half) for rounding in 16 fraction bits; a black
      // pixel gives (1,048,576+32,768)>>16 = 16.
      const int32_t y0 = (16 << 16) + 32768 + k.yr * r0 + k.yg * g0 + k.yb * b0;
      const int32_t y1 = (16 << 16) + 32768 + k.yr * r1 + k.yg * g1 + k.yb * b1;
      const int r = r0 + r1, g = g0 + g1, b = b0 + b1;  // chroma of the pair: half of the sums
      // Chroma works on two-pixel sums, so it is shifted by 17 bits, which also halves the sum;
      // black gives (16,777,216+65,536)>>17 = 128.
      const int32_t cb = (128 << 17) + 65536 + k.ur * r + k.ug * g + k.ub * b;
      const int32_t cr = (128 << 17) + 65536 + k.vr * r + k.vg * g + k.vb * b;
      // Results are clamped to video range: 16..240 for chroma, 16..235 for luma.
      out[2 * x] = uint8_t(std::clamp(cb >> 17, 16, 240));
      out[2 * x + 1] = uint8_t(std::clamp(y0 >> 16, 16, 235));
      out[2 * x + 2] = uint8_t(std::clamp(cr >> 17, 16, 240));
      if (x + 1 < width) out[2 * x + 3] = uint8_t(std::clamp(y1 >> 16, 16, 235));
    }
  }
}

void resetOutputWarnings() { gLoggedMismatch = false; }

}  // namespace ox::aja

using namespace ox;
using namespace ox::aja;

extern "C" {

// 0, not -1, for a bad device, so callers can loop to the count.
int32_t AJAGetOutputCount(int32_t device) {
  if (device < 0) return 0;
  auto card = sim::AjaCardSim::open(device);
  return card ? outputCount(*card) : 0;
}

// Outputs are labelled "SDI n" with n one-based.
int32_t AJAGetOutputInfo(int32_t device, int32_t output, AJAOutputInfo* out) {
  if (!out) return -1;
  const int32_t count = AJAGetOutputCount(device);
  if (device < 0 || output < 0 || output >= count) return -1;
  std::memset(out, 0, sizeof *out);
  copyToField(out->label, sizeof out->label, "SDI " + std::to_string(output + 1));
  return 0;
}

// -1 for a bad device or input index; otherwise the channel that serves that input.
int32_t AJAGetInputChannel(int32_t device, int32_t input) {
  if (device < 0) return -1;
  auto card = sim::AjaCardSim::open(device);
  if (!card) return -1;
  const auto specs = buildInputSpecs(*card);
  if (input < 0 || input >= int32_t(specs.size())) return -1;
  return channelForSource(specs[input].source);
}

int32_t AJAGetOutputChannel(int32_t device, int32_t output) {
  if (device < 0) return -1;
  auto card = sim::AjaCardSim::open(device);
  if (!card || output < 0 || output >= outputCount(*card)) return -1;
  return channelForOutput(output);
}

int32_t AJAGetOutputFormatCount(int32_t device) {
  if (device < 0) return 0;
  auto card = sim::AjaCardSim::open(device);
  return card ? int32_t(supportedOutputFormats(*card).size()) : 0;
}

// Indexes follow supportedOutputFormats for the same card.
int32_t AJAGetOutputFormatInfo(int32_t device, int32_t index, AJAOutputFormatInfo* out) {
  if (!out || device < 0) return -1;
  auto card = sim::AjaCardSim::open(device);
  if (!card) return -1;
  const auto formats = supportedOutputFormats(*card);
  if (index < 0 || index >= int32_t(formats.size())) return -1;
  std::memset(out, 0, sizeof *out);
  out->formatID = formats[index];
  copyToField(out->label, sizeof out->label, formatLabel(formats[index]));
  return 0;
}

// A running session on the same device and output returns its handle unchanged; sourceInput and
// forcedFormat are then ignored.
int64_t AJAStartOutput(int32_t device, int32_t output, int32_t sourceInput, int32_t forcedFormat) {
  std::lock_guard listLock(outputSessionsMutex());
  if (auto* open = findSession(device, output)) return open->handle;
  auto s = std::make_unique<AJAOutputSession>();
  if (const int64_t code = openSession(*s, device, output)) return code;
  // -4 when a capture holds the channel. This takes the capture mutex while holding the output
  // mutex, the documented order.
  if (captureUsesChannel(device, s->channel)) {
    ox::printf("[AJA-OUT] AJAStartOutput refused: channel %d already in use for input capture", s->channel);
    return -4;
  }
  auto& card = *s->card;
  if (!card.isDeviceReady()) return -3;
  int format = 0;
  // A forced format must be one the card supports (else -1); no source input means 1080p 25;
  // otherwise the input's current format is used, -2 without signal.
  if (forcedFormat != 0) {
    if (!deviceSupports(card, forcedFormat)) return -1;
    format = forcedFormat;
  } else if (sourceInput < 0) {
    format = kDefaultFormat;
  } else {
    const auto specs = buildInputSpecs(card);
    if (sourceInput >= int32_t(specs.size())) return -1;
    format = card.inputVideoFormat(specs[sourceInput].source);
    if (format == 0) return -2;
  }
  const auto* desc = sim::cardFormat(format);
  if (!desc) return -1;  // a format the card cannot describe cannot be played
  // Past this point the stream and task mode must be given back on every failure path.
  if (!card.acquireStream(kAppCode)) return -3;
  s->savedTaskMode = card.everyFrameServices();
  card.setEveryFrameServices(kTaskModeOEM);
  s->videoFormat = format;
  s->width = desc->width;
  s->height = desc->height;
  s->bytesPerRow = uint32_t(desc->width) * 2;
  card.enableOutputChannel(s->channel);
  switchConnectorToTransmit(*s);
  ensureMultiFormatMode(card);
  card.setVideoFormat(format, s->channel);
  // The frame buffer takes the 4:2:2 row pitch the conversion writes.
  card.setFrameBufferYUV(s->channel, int(s->bytesPerRow));
  card.routeFrameBufferToSDI(s->channel);
  ox::printf("[AJA-OUT] AJAStartOutput deviceIndex=%d outputIndex=%d channel=%d sourceInputIndex=%d format=%s "
             "outputRaster=%dx%d",
             device, output, s->channel, sourceInput, videoFormatName(format).c_str(), s->width, s->height);
  // Playout starts here rather than on the output thread, so that a card
  // that refuses it is reported as a failed start instead of a silent output.
  card.playoutStop(s->channel);
  // Start runs only after a successful init; either failure gives back the card and returns -3.
  const bool initOK = card.playoutInit(s->channel, kPlayoutFrames);
  const bool startOK = initOK && card.playoutStart(s->channel);
  ox::printf("[AJA-OUT] AutoCirculateInitForOutput=%d AutoCirculateStart=%d channel=%d format=%s", initOK ? 1 : 0,
             startOK ? 1 : 0, s->channel, videoFormatName(format).c_str());
  if (!startOK) {
    card.playoutStop(s->channel);
    card.setEveryFrameServices(s->savedTaskMode);
    card.releaseStream(kAppCode);
    return -3;
  }
  // The handle is taken only once playout has started, so failed starts use none.
  s->handle = gNextOutputHandle++;
  try {
    s->outputThread = std::thread(outputLoop, s.get());
  } catch (const std::system_error&) {
    card.playoutStop(s->channel);
    card.setEveryFrameServices(s->savedTaskMode);
    card.releaseStream(kAppCode);
    return -3;
  }
  const int64_t handle = s->handle;
  // Only a session whose thread started is listed.
  outputSessions().push_back(std::move(s));
  return handle;
}

// No stream is acquired and no thread is started; the card routes the input to the output by
// itself.
int64_t AJAStartHardwarePassthrough(int32_t device, int32_t output, int32_t input) {
  std::lock_guard listLock(outputSessionsMutex());
  if (auto* open = findSession(device, output)) return open->handle;
  auto s = std::make_unique<AJAOutputSession>();
  if (const int64_t code = openSession(*s, device, output)) return code;
  auto& card = *s->card;
  const auto specs = buildInputSpecs(card);
  if (input < 0 || input >= int32_t(specs.size())) return -1;
  s->passthrough = true;
  s->inputSource = specs[input].source;
  // The -4 check comes after the input is checked, so a bad input index gives -1 first.
  if (captureUsesChannel(device, s->channel)) return -4;
  if (!card.isDeviceReady()) return -3;
  const int format = card.inputVideoFormat(s->inputSource);
  if (format == 0) return -2;
  const auto* desc = sim::cardFormat(format);
  if (!desc) return -1;
  s->videoFormat = format;
  card.enableOutputChannel(s->channel);
  switchConnectorToTransmit(*s);
  ensureMultiFormatMode(card);
  card.setVideoFormat(format, s->channel);
  // Counted before the reference moves to the input, so the capture half's count already includes
  // it.
  addPassthrough(device, +1);
  card.setReferenceToInput(s->inputSource);
  card.routeInputToSDI(s->inputSource, s->channel);
  s->width = desc->width;
  s->height = desc->height;
  ox::printf("[AJA-OUT] hardware passthrough: input %d -> output channel %d, %s, reference locked to input", input,
             s->channel, videoFormatName(format).c_str());
  s->handle = gNextOutputHandle++;
  const int64_t handle = s->handle;
  outputSessions().push_back(std::move(s));
  return handle;
}

// Frames are dropped silently on bad arguments, unknown or passthrough handles, and size
// mismatches.
void AJAPushOutputFrame(int64_t handle, const uint8_t* argb, int32_t width, int32_t height, int32_t bytesPerRow) {
  if (handle == 0 || !argb || width <= 0 || height <= 0 || bytesPerRow <= 0) return;
  // Shorter rows would make the conversion read past the caller's buffer.
  if (int64_t(bytesPerRow) < 4 * int64_t(width)) return;
  std::lock_guard listLock(outputSessionsMutex());
  AJAOutputSession* s = findSession(handle);
  if (!s || s->passthrough) return;
  if (width != s->width || height != s->height) {
    if (!gLoggedMismatch.exchange(true))
      ox::printf("[AJA-OUT] pushed frame %dx%d != output raster %dx%d — every frame is being dropped", width, height,
                 s->width, s->height);
    return;
  }
  // The conversion runs under the list lock but outside frameLock, so the output thread can keep
  // copying the previous frame meanwhile.
  s->spareFrame.resize(size_t(height) * s->bytesPerRow);
  argbToVideoRange709(argb, width, height, bytesPerRow, s->spareFrame.data(), int(s->bytesPerRow));
  std::lock_guard frameLock(s->frameLock);
  // The old latest frame becomes the spare for the next push, so buffers are reused rather than
  // reallocated.
  s->spareFrame.swap(s->latestFrame);
  s->hasFrame = true;
}

// -1 for an unknown handle; null out pointers are skipped. Rate example: 25/1 gives 25.0; an
// undescribed format gives 0.
int32_t AJAGetOutputRaster(int64_t handle, int32_t* width, int32_t* height, double* framesPerSecond) {
  std::lock_guard listLock(outputSessionsMutex());
  const AJAOutputSession* s = findSession(handle);
  if (!s) return -1;
  if (width) *width = s->width;
  if (height) *height = s->height;
  if (framesPerSecond) {
    const auto* f = sim::cardFormat(s->videoFormat);
    *framesPerSecond = f ? double(f->rateNum) / f->rateDen : 0;
  }
  return 0;
}

// -1 for a bad device or input index; otherwise the format now seen on the input, 0 without
// signal.
int32_t AJAGetInputVideoFormat(int32_t device, int32_t input) {
  if (device < 0) return -1;
  auto card = sim::AjaCardSim::open(device);
  if (!card) return -1;
  const auto specs = buildInputSpecs(*card);
  if (input < 0 || input >= int32_t(specs.size())) return -1;
  return card->inputVideoFormat(specs[input].source);
}

// 0 for an unknown handle.
int32_t AJAGetOutputVideoFormat(int64_t handle) {
  std::lock_guard listLock(outputSessionsMutex());
  const AJAOutputSession* s = findSession(handle);
  return s ? s->videoFormat : 0;
}

// The session leaves the list under the lock; the card work is done after the lock is dropped.
void AJAStopOutput(int64_t handle) {
  if (handle <= 0) return;
  std::unique_ptr<AJAOutputSession> ended;
  {
    std::lock_guard listLock(outputSessionsMutex());
    auto& list = outputSessions();
    const auto it = std::find_if(list.begin(), list.end(), [handle](const auto& s) { return s->handle == handle; });
    if (it == list.end()) return;
    ended = std::move(*it);
    list.erase(it);
  }
  // A passthrough has no thread, so it is torn down completely here.
  if (ended->passthrough) {
    tearDown(*ended);
    return;
  }
  // The card is let go here, before any new output starts on it; its thread
  // ends within a frame, but a busy machine can make that long.
  letGoOfCard(*ended);
  // The job holds the session through a shared_ptr, so it lives until its thread is joined.
  endOffTheMainThread([ended = std::shared_ptr<AJAOutputSession>(std::move(ended))] { joinOutputThread(*ended); });
}

// Takes every session at once; each playout thread is joined on the calling thread, outside the
// lock.
void AJAStopAllOutputs(void) {
  std::vector<std::unique_ptr<AJAOutputSession>> taken;
  {
    std::lock_guard listLock(outputSessionsMutex());
    taken.swap(outputSessions());
  }
  for (auto& s : taken) tearDown(*s);
}

}  // extern "C"
