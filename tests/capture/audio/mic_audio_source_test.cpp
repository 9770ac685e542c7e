/*
 * Tests MicAudioSource with scripted backends that the test drives by hand. Every backend the
 * factory makes logs its opens and closes into one shared Script and keeps the deliver callback of
 * the last input it opened. Through that callback a test pushes buffers into the source.
 * RecordingSink receives the stereo 16-bit output and its times. The tests check device switching,
 * log output, dropped buffers from replaced inputs, mono-to-stereo conversion, resampling to 48
 * kHz, and a real tone backend.
 */
#include "capture/audio/mic_audio_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace ox {
namespace {

// Backends the test feeds by hand; every backend made writes to one script.
struct Script {
  std::vector<std::string> events;  // "open <name>", "close <name>"
  std::vector<std::string> missing;  // IDs that do not open
  bool hasDevice = true;
  // Counts every open attempt, failed ones included.
  int opens = 0;
  AudioCaptureBackend::Deliver deliver;  // of the input opened last
};

class ScriptedBackend final : public AudioCaptureBackend {
 public:
  explicit ScriptedBackend(Script& script) : s_(script) {}
  // Fails with nullopt when no device exists or the id is listed as missing; on success it stores
  // the deliver callback and returns the display name.
  std::optional<std::string> open(const std::optional<std::string>& id, Deliver deliver) override {
    ++s_.opens;
    const std::string name = id && *id == "usb" ? "USB interface" : "Built-in microphone";
    if (!s_.hasDevice || (id && std::find(s_.missing.begin(), s_.missing.end(), *id) != s_.missing.end()))
      return std::nullopt;
    s_.deliver = std::move(deliver);
    s_.events.push_back("open " + name);
    name_ = name;
    running_ = true;
    return name;
  }
  // A close logs only when the input was running, so repeated closes add one event at most.
  void close() override {
    if (running_) s_.events.push_back("close " + name_);
    running_ = false;
  }
  bool isRunning() const override { return running_; }
  std::vector<AudioInputDevice> devices() const override { return {}; }

 private:
  Script& s_;
  std::string name_;
  bool running_ = false;
};

// The factory holds the script by reference, so the script must outlive the source.
MicAudioSource::BackendFactory scripted(Script& script) {
  return [&script] { return std::make_unique<ScriptedBackend>(script); };
}

struct RecordingSink final : ExternalAudioSink {
  std::vector<int16_t> samples;
  std::vector<double> times;
  void appendExternalAudio(const uint8_t* data, size_t byteCount, int frames, double hostTime) override {
    // The output is stereo 16-bit, so each frame is 4 bytes.
    EXPECT_EQ(byteCount, static_cast<size_t>(frames) * 4);
    const auto* s = reinterpret_cast<const int16_t*>(data);
    samples.insert(samples.end(), s, s + frames * 2);
    times.push_back(hostTime);
  }
};

// Builds a mono 16-bit buffer, 2 bytes per sample, stamped with host time `t`.
CapturedAudio monoS16(int rate, std::vector<int16_t> v, double t = 5.0) {
  CapturedAudio b;
  b.format = CapturedAudio::Format::s16;
  b.channels = 1;
  b.sampleRate = rate;
  b.frames = static_cast<int>(v.size());
  b.hostTime = t;
  b.bytes.resize(v.size() * 2);
  std::memcpy(b.bytes.data(), v.data(), b.bytes.size());
  return b;
}

TEST(MicAudioSource, StartsOnceReconfiguresForAnotherDeviceAndStopsQuietlyWhenStopped) {
  Script script;
  auto* b = &script;
  MicAudioSource mic(scripted(script));
  testing::internal::CaptureStdout();
  mic.stop();  // stopped: prints nothing
  mic.start(std::nullopt);
  // The same device while running opens nothing; in all, opens ends at 2.
  mic.start(std::nullopt);  // same device, running: nothing
  mic.start(std::string("usb"));
  mic.stop();
  mic.sync();
  const auto out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(b->opens, 2);
  EXPECT_EQ(out, "[AUDIO] input: Built-in microphone\n[AUDIO] input: USB interface\n[AUDIO] input stopped\n");
  // The new input opened before the one it replaced was closed.
  EXPECT_EQ(script.events, (std::vector<std::string>{"open Built-in microphone", "open USB interface",
                                                     "close Built-in microphone", "close USB interface"}));
}

TEST(MicAudioSource, AFailedSwitchLeavesTheRunningInputAlone) {
  Script script;
  script.missing = {"gone"};
  MicAudioSource mic(scripted(script));
  auto sink = std::make_shared<RecordingSink>();
  mic.setSink(sink);
  mic.start(std::nullopt);
  mic.sync();
  const auto deliverRunning = script.deliver;
  testing::internal::CaptureStdout();
  // The failed attempt still counts in opens but leaves no open event, and the running input is
  // kept.
  mic.start(std::string("gone"));
  mic.start(std::nullopt);  // still running with the default: nothing to do
  mic.sync();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[AUDIO] input not available: gone\n");
  EXPECT_EQ(script.events, (std::vector<std::string>{"open Built-in microphone"}));
  EXPECT_EQ(script.opens, 2);
  deliverRunning(monoS16(48000, std::vector<int16_t>(480, 1000)));
  mic.sync();
  EXPECT_FALSE(sink->samples.empty()) << "the running input still reaches the sink";
}

TEST(MicAudioSource, BuffersOfAReplacedInputAreDropped) {
  Script script;
  MicAudioSource mic(scripted(script));
  auto sink = std::make_shared<RecordingSink>();
  mic.setSink(sink);
  mic.start(std::nullopt);
  mic.sync();
  const auto deliverOld = script.deliver;
  mic.start(std::string("usb"));
  mic.sync();
  // A buffer from the replaced input reaches nothing; only the current input's callback feeds the
  // sink.
  deliverOld(monoS16(48000, std::vector<int16_t>(480, 1000)));
  mic.sync();
  EXPECT_TRUE(sink->samples.empty());
  script.deliver(monoS16(48000, std::vector<int16_t>(480, 1000)));
  mic.sync();
  EXPECT_FALSE(sink->samples.empty());
}

TEST(MicAudioSource, ReportsAMissingInput) {
  Script script;
  script.hasDevice = false;
  MicAudioSource mic(scripted(script));
  testing::internal::CaptureStdout();
  mic.start(std::string("gone"));
  mic.start(std::nullopt);
  mic.sync();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[AUDIO] input not available: gone\n[AUDIO] input not available: system default\n");
}

TEST(MicAudioSource, MonoBecomesIdenticalStereoAndReachesTheSinkAndTheMeter) {
  Script script;
  MicAudioSource mic(scripted(script));
  auto sink = std::make_shared<RecordingSink>();
  std::vector<int16_t> ramp(480);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(i * 40);
  // The ramp peaks at 479 × 40 = 19160, about 0.58 of full scale, so the meter passes 0.4 even
  // without a sink.
  mic.captureOutput(monoS16(48000, ramp));  // no sink yet: only the meter moves
  EXPECT_GT(mic.meter().read().peaks.left, 0.4f);
  mic.setSink(sink);
  mic.captureOutput(monoS16(48000, ramp, 7.5));
  ASSERT_FALSE(sink->samples.empty());
  // Each mono sample appears twice, once for each side.
  for (size_t i = 0; i + 1 < sink->samples.size(); i += 2) EXPECT_EQ(sink->samples[i], sink->samples[i + 1]);
  // The buffer's host time is passed on unchanged.
  EXPECT_EQ(sink->times.back(), 7.5);
  mic.clearSink();
  const size_t before = sink->samples.size();
  mic.captureOutput(monoS16(48000, ramp));
  EXPECT_EQ(sink->samples.size(), before);
}

TEST(MicAudioSource, ResamplesToFortyEightKilohertz) {
  // 1024 frames at 44.1 kHz become about 1114.6 frames at 48 kHz; the capacity of 1146 holds more
  // than that.
  EXPECT_EQ(MicAudioSource::outputCapacity(1024, 44100), 1146u);
  Script script;
  MicAudioSource mic(scripted(script));
  auto sink = std::make_shared<RecordingSink>();
  mic.setSink(sink);
  for (int k = 0; k < 20; ++k) mic.captureOutput(monoS16(44100, std::vector<int16_t>(1024, 1000)));
  const double outFrames = sink->samples.size() / 2.0;
  // 20 buffers should give about 22291 frames, within 64.
  EXPECT_NEAR(outFrames, 20 * 1024 * 48000.0 / 44100.0, 64);
}

TEST(MicAudioSource, TheToneStandsInForAMicrophone) {
  MicAudioSource mic([] { return makeToneAudioCaptureBackend(44100, 1, CapturedAudio::Format::f32); });
  auto sink = std::make_shared<RecordingSink>();
  mic.setSink(sink);
  mic.start(std::nullopt);
  // The tone backend runs in real time, so this waits up to 20 s for its level.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (mic.meter().read().peaks.left < 0.3f && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  mic.stop();
  mic.sync();
  EXPECT_NEAR(mic.meter().read().peaks.left, 0.5f, 0.05f);
  EXPECT_FALSE(sink->samples.empty());
}

}  // namespace
}  // namespace ox
