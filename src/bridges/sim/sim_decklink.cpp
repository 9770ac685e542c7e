#include "bridges/sim/sim_decklink.h"
#include "base/main_thread.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "bridges/sim/sim_formats.h"
#include "bridges/sim/sim_internal.h"
#include "bridges/sim/sim_signal.h"

namespace ox::sim {

using detail::Hardware;
using detail::lockHardware;

namespace {
uint32_t detected(const DeckLinkConfig& c) { return c.mode ? c.mode : kModeHD1080p25; }
}  // namespace

std::unique_ptr<DeckLinkInputSim> DeckLinkInputSim::open(int device) {
  Hardware* hw;
  auto lock = lockHardware(hw);
  if (device < 0 || device >= int(hw->decks.size()) || !hw->decks[device].config.supportsCapture) return nullptr;
  return std::unique_ptr<DeckLinkInputSim>(new DeckLinkInputSim(device));
}

DeckLinkInputSim::~DeckLinkInputSim() { stopStreams(); }

bool DeckLinkInputSim::signalLocked() const {
  auto c = deckLinkDevice(device_);
  return c && c->locked;
}

std::optional<uint32_t> DeckLinkInputSim::detectedMode() const {
  auto c = deckLinkDevice(device_);
  if (!c || !c->detectedModeReadable) return std::nullopt;
  return c->locked ? detected(*c) : 0;
}

bool DeckLinkInputSim::enableVideoInput(uint32_t mode, uint32_t pixelFormat, uint32_t flags) {
  auto c = deckLinkDevice(device_);
  if (!c || c->busy || !displayMode(mode)) return false;
  std::lock_guard lock(mutex_);
  mode_ = mode;
  pixelFormat_ = pixelFormat;
  formatDetection_ = (flags & 1) != 0;
  videoEnabled_ = true;
  return true;
}

bool DeckLinkInputSim::enableAudioInput(int channels) {
  auto c = deckLinkDevice(device_);
  if (!c || channels > c->maxAudioChannels) return false;
  std::lock_guard lock(mutex_);
  audioChannels_ = channels;
  return true;
}

void DeckLinkInputSim::disableVideoInput() {
  std::lock_guard lock(mutex_);
  videoEnabled_ = false;
}

void DeckLinkInputSim::setCallback(DeckLinkInputSink* sink) {
  std::lock_guard lock(mutex_);
  sink_ = sink;
}

bool DeckLinkInputSim::startStreams() {
  std::lock_guard lock(mutex_);
  if (!videoEnabled_) return false;
  paused_ = false;
  if (!thread_.joinable()) {
    stop_ = false;
    thread_ = std::thread([this] { run(); });
  }
  return true;
}

void DeckLinkInputSim::pauseStreams() {
  std::lock_guard lock(mutex_);
  paused_ = true;
}

void DeckLinkInputSim::stopStreams() {
  stop_ = true;
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
    requireMayBlock("a DeckLink input's thread joined");
    thread_.join();
  }
}

void DeckLinkInputSim::run() {
  pthread_setname_np(pthread_self(), "DeckLink sim");
  PacedConsumer pacer;
  int64_t index = 0;       // the frame time of the current stream
  double nextFrameAt = 0;  // stepped: the next frame time on the stepped clock; 0: from now
  double streamStart = 0;  // real time: the host time of frame 0 at the current period; 0: from now
  double streamPeriod = 0;
  std::optional<int> restarts;
  while (true) {
    double period = 0.04;
    {
      std::lock_guard lock(mutex_);
      if (const auto* m = displayMode(mode_)) period = double(m->frameDuration) / m->timeScale;
    }
    const DeckLinkConfig cfg = deckLinkDevice(device_).value_or(DeckLinkConfig{});
    // The frame period on the host's clock: the device's crystal's.
    period *= 1 + cfg.ppm * 1e-6;
    if (!pacer.waitTick(period, stop_)) break;
    const bool stepped = isStepped();
    // The stream starts over: no frame for the break's frame times after the
    // one next due, then its time from 0.
    auto startOver = [&](double nextDue) {
      index = 0;
      const double resume = nextDue + double(cfg.restartBreakFrames) * period;
      if (stepped) {
        nextFrameAt = resume;
      } else {
        streamStart = resume;
        streamPeriod = period;
      }
    };
    auto due = [&] {
      if (stepped) return nextFrameAt == 0 ? clock().now() : nextFrameAt;
      return streamStart == 0 ? clock().now() : streamStart + double(index) * period;
    };
    if (restarts && *restarts != cfg.streamRestarts) startOver(due());
    restarts = cfg.streamRestarts;
    const bool restartsByItself = cfg.restartEveryFrames > 0;
    if (!stepped) {
      // The stream clock is the device's own: frame i is due i periods after
      // the stream began, whenever this thread wakes. A frame is handed over
      // at its time, never before; the ones a late thread slept through are
      // lost and leave gaps in the stream time, as on real hardware.
      double now = clock().now();
      if (streamStart == 0 || period != streamPeriod) {
        streamStart = now - double(index) * period;
        streamPeriod = period;
      }
      if (restartsByItself && index >= cfg.restartEveryFrames) startOver(due());
      const double nextAt = streamStart + double(index) * period;
      while (now < nextAt && !stop_) {
        std::this_thread::sleep_for(std::chrono::duration<double>(std::min(nextAt - now, 0.02)));
        now = clock().now();
      }
      const int64_t frame = std::max(index, static_cast<int64_t>(std::floor((now - streamStart) / period)));
      index = frame + 1;
      deliverFrame(frame);
      continue;
    }
    // Stepped: every frame time of the mode that the stepped clock has
    // passed, however far it moved.
    const double now = clock().now();
    if (nextFrameAt == 0) nextFrameAt = now;
    if (now - nextFrameAt > 60) {
      // A long step: the stream went on meanwhile, its time with it.
      const auto skipped = static_cast<int64_t>(std::floor((now - nextFrameAt) / period));
      index += skipped;
      nextFrameAt += double(skipped) * period;
    }
    while (nextFrameAt <= now + 1e-6 && !stop_) {
      if (restartsByItself && index >= cfg.restartEveryFrames) {
        startOver(nextFrameAt);
        continue;
      }
      nextFrameAt += period;
      if (!deliverFrame(index++)) {
        nextFrameAt = 0;  // the streams restart in the new mode
        break;
      }
    }
  }
}

bool DeckLinkInputSim::deliverFrame(int64_t tick) {
  uint32_t mode, pixfmt;
  int channels;
  bool detection, paused;
  DeckLinkInputSink* sink;
  {
    std::lock_guard lock(mutex_);
    mode = mode_;
    pixfmt = pixelFormat_;
    channels = audioChannels_;
    detection = formatDetection_;
    paused = paused_;
    sink = sink_;
  }
  if (paused || !sink) return true;
  const DisplayMode* m = displayMode(mode);
  DeckLinkConfig cfg;
  detail::InputRuntime rt;
  detail::TimecodeStep tcStep;
  int samples = 0;
  bool flash = false;
  {
    Hardware* hw;
    auto lock = lockHardware(hw);
    if (device_ >= int(hw->decks.size())) return true;
    auto& d = hw->decks[device_];
    cfg = d.config;
    if (cfg.stalled || (cfg.stopsAfterFrames > 0 && d.runtime.frameNumber >= cfg.stopsAfterFrames)) return true;
    if (cfg.locked && m) {
      tcStep = detail::stepTimecode(d.runtime, cfg.timecode, cfg.cameraRecording,
                                    timecodeFramesPerValue(double(m->timeScale) / m->frameDuration));
      samples = audioSamplesInFrame(d.runtime.frameNumber, m->timeScale, m->frameDuration);
      flash = cfg.flashEveryFrames > 0 && d.runtime.frameNumber % cfg.flashEveryFrames == 0;
      ++d.runtime.frameNumber;
    }
    rt = d.runtime;
    d.runtime.audioSample += samples;
  }
  if (detection && cfg.locked) {
    const uint32_t want = detected(cfg);
    const uint32_t wantFormat = cfg.rgb444 ? kFormat8BitARGB : kFormat8BitYUV;
    if (want != mode || wantFormat != pixfmt) {
      const uint32_t events = (want != mode ? 1u : 0u) | (wantFormat != pixfmt ? 4u : 0u);
      sink->inputFormatChanged(events, want, cfg.rgb444 ? 2u : 0u);
      return false;
    }
  }
  if (!m) return true;
  DeckLinkFrameSim frame;
  frame.width = m->width;
  frame.height = m->height;
  frame.pixelFormat = pixfmt;
  frame.rowBytes = pixfmt == kFormat8BitARGB ? m->width * 4 : m->width * 2;
  frame.frameIndex = tick;
  frame.frameDuration = m->frameDuration;
  frame.timeScale = m->timeScale;
  frame.noInputSource = !cfg.locked;
  const int base = timecodeFrameBase(double(m->timeScale) / m->frameDuration);
  const TimecodeValue tc = timecodeFromCount(kTimecodeStartSeconds * base + tcStep.count, base);
  if (cfg.locked) {
    if (flash) {
      // White, written once per raster: nothing draws into this buffer.
      const size_t size = size_t(frame.rowBytes) * frame.height;
      if (white_.size() != size || whiteFormat_ != pixfmt) {
        white_.resize(size);
        for (size_t i = 0; i < size; ++i)
          white_[i] = pixfmt == kFormat8BitARGB ? 255 : (i % 2 == 0 ? 128 : 235);  // Cb Y0 Cr Y1: video-range white
        whiteFormat_ = pixfmt;
      }
      frame.bytes = white_.data();
    } else {
      frame.bytes = picture_.draw(frame.width, frame.height, frame.rowBytes, pixfmt != kFormat8BitARGB,
                                  rt.frameNumber,
                                  cfg.timecode == TimecodeMode::None ? std::string("--:--:--:--") : timecodeText(tc));
    }
    if (cfg.timecode != TimecodeMode::None) {
      DeckLinkTimecodeSim t;
      t.bcd = timecodeBCD(tc);
      if (cfg.embedsRecTrigger) {
        t.flags |= kTimecodeFlagEmbedRecordingTrigger;
        if (cfg.cameraRecording) t.flags |= kTimecodeFlagRecordingTriggered;
      }
      frame.timecode = t;
    }
  } else {
    // Black, written once per raster: nothing draws into this buffer.
    const size_t size = size_t(frame.rowBytes) * frame.height;
    if (blank_.size() != size) blank_.assign(size, 0);
    frame.bytes = blank_.data();
  }
  DeckLinkAudioSim audio;
  const bool withAudio = channels > 0 && cfg.locked && samples > 0;
  if (withAudio) {
    audio_.resize(size_t(samples) * channels);
    fillTone(audio_.data(), samples, channels, rt.audioSample);
    // The flash's click: its sound's first millisecond at nine tenths of full scale.
    if (flash)
      for (size_t i = 0; i < std::min<size_t>(48, size_t(samples)) * channels; ++i) audio_[i] = 0x73333333;
    audio.samples = audio_.data();
    audio.sampleFrames = samples;
  }
  sink->inputFrameArrived(&frame, withAudio ? &audio : nullptr);
  return true;
}

}  // namespace ox::sim
