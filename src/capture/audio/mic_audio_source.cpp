/*
 * Runs all backend switching and buffer conversion on one serial queue. start, stop and configure
 * queue their work there, and backends post each delivered buffer back onto it. captureOutput then
 * turns each buffer into 48 kHz 16-bit stereo for the meter and the weakly held sink. A generation
 * counter ties each buffer to the backend that made it, so a switch drops the old input's late
 * buffers. Only the sink is shared outside the queue, under its own mutex.
 */
#include "capture/audio/mic_audio_source.h"

#include <cstring>
#include <future>

#include "base/print.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace ox {

MicAudioSource::MicAudioSource() : MicAudioSource(&makeDefaultAudioCaptureBackend) {}

MicAudioSource::MicAudioSource(BackendFactory makeBackend) : makeBackend_(std::move(makeBackend)) {}

// Closes the backend and frees the converter on the queue, after all work queued before this call.
MicAudioSource::~MicAudioSource() {
  queue_.sync([this] {
    if (backend_) backend_->close();
    backend_.reset();
    swr_free(&converter_);
  });
}

void MicAudioSource::start(std::optional<std::string> deviceID) {
  queue_.async([this, deviceID] {
    // Asking again for the running device does nothing while it still runs; a stopped or failed
    // backend is opened again.
    if (runningDeviceID_ && *runningDeviceID_ == deviceID && backend_ && backend_->isRunning()) return;
    // Linux asks nobody for microphone access: the device either opens or not.
    configure(deviceID);
  });
}

void MicAudioSource::stop() {
  queue_.async([this] {
    if (!runningDeviceID_ || !backend_ || !backend_->isRunning()) return;
    backend_->close();
    backend_.reset();
    runningDeviceID_.reset();
    ox::printLine("[AUDIO] input stopped");
  });
}

void MicAudioSource::sync() {
  queue_.sync([] {});
}

std::vector<AudioInputDevice> MicAudioSource::availableDevices() { return defaultAudioInputDevices(); }

void MicAudioSource::setSink(std::weak_ptr<ExternalAudioSink> sink) {
  std::lock_guard g(sinkLock_);
  sink_ = std::move(sink);
}

void MicAudioSource::clearSink() {
  std::lock_guard g(sinkLock_);
  sink_.reset();
}

void MicAudioSource::configure(const std::optional<std::string>& deviceID) {
  // The new input opens first; the running one is closed only once it did,
  // so a switch that fails leaves the session as it was.
  auto next = makeBackend_ ? makeBackend_() : nullptr;
  // The buffer callback posts back onto the queue, and configure itself runs there. So generation_
  // is already set when those tasks run: the new input's first buffers pass and the replaced
  // input's buffers are dropped.
  const uint64_t generation = generation_ + 1;
  const auto name = next ? next->open(deviceID,
                                      [this, generation](CapturedAudio buffer) {
                                        queue_.async([this, generation, b = std::move(buffer)] {
                                          if (generation == generation_) captureOutput(b);
                                        });
                                      })
                         : std::nullopt;
  if (!name) {
    ox::printf("[AUDIO] input not available: %s", deviceID ? deviceID->c_str() : "system default");
    return;
  }
  // The converter is rebuilt from the next buffer, because the new input may have another format.
  if (backend_) backend_->close();
  backend_ = std::move(next);
  generation_ = generation;
  swr_free(&converter_);
  converterInputFormat_.reset();
  runningDeviceID_ = deviceID;  // the requested ID, even when the default stood in for it
  ox::printf("[AUDIO] input: %s", name->c_str());
}

uint32_t MicAudioSource::outputCapacity(int frames, int inputRate) {
  if (inputRate <= 0 || frames <= 0) return 32;
  // For 1024 frames at 44.1 kHz: 1024 × 48000 / 44100 = 1114, plus 32 gives 1146 output frames.
  // Zero or negative inputs give 32 alone.
  return static_cast<uint32_t>(static_cast<uint64_t>(frames) * 48000 / static_cast<uint64_t>(inputRate)) + 32;
}

namespace {

float sampleAt(const CapturedAudio& b, size_t index) {
  switch (b.format) {
    case CapturedAudio::Format::u8:
      return (static_cast<int>(b.bytes[index]) - 128) / 128.0f;
    case CapturedAudio::Format::s16: {
      int16_t v;
      std::memcpy(&v, b.bytes.data() + index * 2, 2);
      return v / 32768.0f;
    }
    case CapturedAudio::Format::s32: {
      int32_t v;
      std::memcpy(&v, b.bytes.data() + index * 4, 4);
      return static_cast<float>(v / 2147483648.0);
    }
    case CapturedAudio::Format::f32: {
      float v;
      std::memcpy(&v, b.bytes.data() + index * 4, 4);
      return v;
    }
  }
  return 0;
}

size_t bytesPerSample(CapturedAudio::Format f) {
  switch (f) {
    case CapturedAudio::Format::u8:
      return 1;
    case CapturedAudio::Format::s16:
      return 2;
    default:
      return 4;
  }
}

}  // namespace

void MicAudioSource::captureOutput(const CapturedAudio& b) {
  const int n = b.frames;
  if (n <= 0 || b.channels <= 0 || b.sampleRate <= 0 ||
      b.bytes.size() < static_cast<size_t>(n) * b.channels * bytesPerSample(b.format)) {
    return;
  }
  // The converter always takes float stereo, because the loop below turns every format into that.
  // It is rebuilt when the format, channel count or rate changes. A failed setup leaves converter_
  // null, so each later buffer tries again.
  if (!converter_ || !converterInputFormat_ || !converterInputFormat_->sameFormat(b)) {
    swr_free(&converter_);
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    if (swr_alloc_set_opts2(&converter_, &stereo, AV_SAMPLE_FMT_S16, 48000, &stereo, AV_SAMPLE_FMT_FLT, b.sampleRate, 0,
                            nullptr) < 0 ||
        swr_init(converter_) < 0) {
      swr_free(&converter_);
    }
    converterInputFormat_ = CapturedAudio{b.format, b.channels, b.sampleRate, 0, 0, {}};
  }
  if (!converter_) return;
  // Channel map: channels 1 and 2; a mono input feeds both sides.
  stereo_.resize(static_cast<size_t>(n) * 2);
  for (int i = 0; i < n; ++i) {
    const size_t base = static_cast<size_t>(i) * b.channels;
    stereo_[2 * i] = sampleAt(b, base);
    stereo_[2 * i + 1] = sampleAt(b, b.channels > 1 ? base + 1 : base);
  }
  const uint32_t capacity = outputCapacity(n, b.sampleRate);
  std::vector<uint8_t> out(static_cast<size_t>(capacity) * 4);
  const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(stereo_.data())};
  uint8_t* outp[1] = {out.data()};
  const int m = swr_convert(converter_, outp, static_cast<int>(capacity), in, n);
  if (m <= 0) return;
  // Each output frame is 4 bytes: two 16-bit channels.
  out.resize(static_cast<size_t>(m) * 4);
  meter_.updateStereo16(reinterpret_cast<const int16_t*>(out.data()), m);
  std::shared_ptr<ExternalAudioSink> sink;
  {
    std::lock_guard g(sinkLock_);
    // Only the pointer copy runs under the lock, so the sink's append runs without holding it. An
    // expired sink is skipped.
    sink = sink_.lock();
  }
  if (sink) sink->appendExternalAudio(out.data(), out.size(), m, b.hostTime);
}

}  // namespace ox
