#pragma once
// Captures one audio input, converts it to 16-bit stereo at 48 kHz, feeds its
// level meter and, while a take records external audio, the registered sink.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/serial_queue.h"
#include "capture/audio/audio_capture_backend.h"
#include "capture/audio/audio_level_meter.h"
#include "capture/audio/external_audio_sink.h"

struct SwrContext;

namespace ox {

class MicAudioSource {
 public:
  // Makes one backend per opened input, so a new input can open while the
  // one running now still runs.
  using BackendFactory = std::function<std::unique_ptr<AudioCaptureBackend>()>;

  MicAudioSource();
  explicit MicAudioSource(BackendFactory makeBackend);
  ~MicAudioSource();

  // Any thread; the work runs on the source's queue. None = the system default input.
  void start(std::optional<std::string> deviceID);
  void stop();
  // Runs on the queue and waits: everything asked before has been done.
  void sync();

  static std::vector<AudioInputDevice> availableDevices();

  AudioLevelMeter& meter() { return meter_; }
  void setSink(std::weak_ptr<ExternalAudioSink> sink);
  void clearSink();

  // Capacity of the converted buffer for n input frames at `inputRate`.
  static uint32_t outputCapacity(int frames, int inputRate);
  // The capture entry: one buffer, on the queue.
  void captureOutput(const CapturedAudio& buffer);

 private:
  void configure(const std::optional<std::string>& deviceID);

  AudioLevelMeter meter_;
  const BackendFactory makeBackend_;
  std::unique_ptr<AudioCaptureBackend> backend_;  // the running input, or none
  uint64_t generation_ = 0;  // buffers of an input that was replaced are dropped
  // Not running / running with the default (nullopt inside) / running with an ID.
  std::optional<std::optional<std::string>> runningDeviceID_;
  std::mutex sinkLock_;
  std::weak_ptr<ExternalAudioSink> sink_;
  SwrContext* converter_ = nullptr;
  std::optional<CapturedAudio> converterInputFormat_;  // format fields only
  std::vector<float> stereo_;
  SerialQueue queue_{"com.oxbrill.MicAudioSource"};  // last: drained first
};

}  // namespace ox
