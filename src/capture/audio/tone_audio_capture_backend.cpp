#include <atomic>
#include "base/main_thread.h"
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/host_clock.h"
#include "capture/audio/audio_capture_backend.h"

namespace ox {

namespace {

class ToneBackend final : public AudioCaptureBackend {
 public:
  ToneBackend(int rate, int channels, CapturedAudio::Format format) : rate_(rate), channels_(channels), format_(format) {}
  ~ToneBackend() override { close(); }

  std::optional<std::string> open(const std::optional<std::string>&, Deliver deliver) override {
    // Closing first joins any earlier thread before `thread_` is reassigned. `running_` is set
    // before the thread starts, so `run`'s loop cannot see false and exit at once.
    close();
    running_ = true;
    // The requested device name is ignored, and the thread owns its own moved-in deliver callback.
    thread_ = std::thread([this, deliver = std::move(deliver)] { run(deliver); });
    return std::string("Test tone");
  }
  void close() override {
    // Clearing the flag before the join lets the loop end after its current sleep, which is at
    // most one chunk long (1024/44100 ≈ 23 ms at 44100 Hz).
    running_ = false;
    requireMayBlock("the test tone's thread joined");
    if (thread_.joinable()) thread_.join();
  }
  bool isRunning() const override { return running_; }
  std::vector<AudioInputDevice> devices() const override { return {{"tone", "Test tone"}}; }

 private:
  void run(const Deliver& deliver) {
    const int chunk = 1024;
    int64_t produced = 0;
    const double t0 = hostTimeNow();
    const auto wall0 = std::chrono::steady_clock::now();
    while (running_) {
      CapturedAudio b;
      b.format = format_;
      b.channels = channels_;
      b.sampleRate = rate_;
      b.frames = chunk;
      // For example, at 44100 Hz the third chunk (produced = 2048) is stamped t0 + 0.0464 s.
      b.hostTime = t0 + double(produced) / rate_;
      // Samples are interleaved: sample i of channel c starts at byte (i * channels + c) * bps.
      const size_t bps = format_ == CapturedAudio::Format::f32 || format_ == CapturedAudio::Format::s32 ? 4
                         : format_ == CapturedAudio::Format::s16                                           ? 2
                                                                                                           : 1;
      b.bytes.resize(static_cast<size_t>(chunk) * channels_ * bps);
      for (int i = 0; i < chunk; ++i) {
        // The phase uses the absolute frame index, so the wave stays continuous across chunks.
        // Every channel gets the same value.
        const double v = 0.5 * std::sin(2 * M_PI * 440.0 * double(produced + i) / rate_);
        for (int c = 0; c < channels_; ++c) {
          uint8_t* p = b.bytes.data() + (static_cast<size_t>(i) * channels_ + c) * bps;
          switch (format_) {
            case CapturedAudio::Format::f32: {
              const float f = static_cast<float>(v);
              std::memcpy(p, &f, 4);
              break;
            }
            case CapturedAudio::Format::s32: {
              // Because v stays within ±0.5, the scaled values stay well inside range: the s16
              // peak is 16383, and u8 spans 64 to 191 around 128.
              const int32_t s = static_cast<int32_t>(v * 2147483647.0);
              std::memcpy(p, &s, 4);
              break;
            }
            case CapturedAudio::Format::s16: {
              const int16_t s = static_cast<int16_t>(v * 32767.0);
              std::memcpy(p, &s, 2);
              break;
            }
            case CapturedAudio::Format::u8:
              *p = static_cast<uint8_t>(128 + v * 127);
              break;
          }
        }
      }
      produced += chunk;
      deliver(std::move(b));
      // Sleeping until an absolute deadline measured from wall0 keeps delivery and fill time from
      // adding drift over many chunks.
      std::this_thread::sleep_until(wall0 + std::chrono::duration<double>(double(produced) / rate_));
    }
  }

  const int rate_;
  const int channels_;
  const CapturedAudio::Format format_;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<AudioCaptureBackend> makeToneAudioCaptureBackend(int sampleRate, int channels,
                                                                 CapturedAudio::Format format) {
  return std::make_unique<ToneBackend>(sampleRate, channels, format);
}

std::unique_ptr<AudioCaptureBackend> makeDefaultAudioCaptureBackend() {
  const char* v = std::getenv("OXBRILL_TEST_MICROPHONE");
  // The tone as the default microphone is 44100 Hz, mono, f32.
  if (v && std::strcmp(v, "tone") == 0) return makeToneAudioCaptureBackend(44100, 1, CapturedAudio::Format::f32);
  return makeQtAudioCaptureBackend();
}

std::vector<AudioInputDevice> defaultAudioInputDevices() {
  const char* v = std::getenv("OXBRILL_TEST_MICROPHONE");
  // This matches the single device the tone backend reports.
  if (v && std::strcmp(v, "tone") == 0) return {{"tone", "Test tone"}};
  return qtAudioInputDevices();
}

}  // namespace ox
