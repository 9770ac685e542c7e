#pragma once
// The platform side of the microphone: opens an audio input and delivers
// whatever the device gives, with host times. Qt Multimedia is the real
// backend; a synthetic tone stands in where there is no sound card.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ox {

struct AudioInputDevice {
  std::string id;
  std::string name;
  bool operator==(const AudioInputDevice&) const = default;
};

// One captured buffer, interleaved.
struct CapturedAudio {
  enum class Format { u8, s16, s32, f32 };
  Format format = Format::s16;
  int channels = 0;
  int sampleRate = 0;
  int frames = 0;
  double hostTime = 0;  // host clock seconds of the first frame
  std::vector<uint8_t> bytes;
  bool sameFormat(const CapturedAudio& o) const {
    return format == o.format && channels == o.channels && sampleRate == o.sampleRate;
  }
};

class AudioCaptureBackend {
 public:
  using Deliver = std::function<void(CapturedAudio)>;
  virtual ~AudioCaptureBackend() = default;
  // Opens `id` (the system default when absent or not found) and starts
  // delivering; the device's name, or none when there is no usable input.
  virtual std::optional<std::string> open(const std::optional<std::string>& id, Deliver deliver) = 0;
  virtual void close() = 0;
  virtual bool isRunning() const = 0;
  virtual std::vector<AudioInputDevice> devices() const = 0;
};

// Qt Multimedia (QMediaDevices, QAudioSource).
std::unique_ptr<AudioCaptureBackend> makeQtAudioCaptureBackend();
// A 440 Hz tone in the given format, paced in real time, as device "tone".
std::unique_ptr<AudioCaptureBackend> makeToneAudioCaptureBackend(int sampleRate, int channels,
                                                                 CapturedAudio::Format format);
// The tone when OXBRILL_TEST_MICROPHONE=tone (44.1 kHz mono float), else Qt.
std::unique_ptr<AudioCaptureBackend> makeDefaultAudioCaptureBackend();
// The inputs the default backend offers, without making one (a backend's
// end waits for its thread).
std::vector<AudioInputDevice> defaultAudioInputDevices();
// The inputs Qt Multimedia offers.
std::vector<AudioInputDevice> qtAudioInputDevices();

}  // namespace ox
