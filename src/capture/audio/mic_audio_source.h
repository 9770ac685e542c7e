#pragma once
// Captures one audio input, converts it to 16-bit stereo at 48 kHz, feeds its
// level meter and, while a take records external audio, the registered sink.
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
  MicAudioSource();
  explicit MicAudioSource(std::unique_ptr<AudioCaptureBackend> backend);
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
  std::unique_ptr<AudioCaptureBackend> backend_;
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
