#pragma once
// One opened simulated DeckLink input: status, video and audio enable, and a
// stream thread that calls a sink with every frame and format change.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "bridges/sim/sim_hardware.h"
#include "bridges/sim/sim_signal.h"

namespace ox::sim {

struct DeckLinkTimecodeSim {
  uint32_t bcd = 0, flags = 0, userBits = 0;
};

struct DeckLinkFrameSim {
  int width = 0, height = 0, rowBytes = 0;
  uint32_t pixelFormat = 0;
  bool noInputSource = false;
  const uint8_t* bytes = nullptr;
  int64_t frameIndex = 0;  // frames since the streams started
  int64_t frameDuration = 0, timeScale = 0;
  std::optional<DeckLinkTimecodeSim> timecode;  // what RP188 and VITC reads return
};

struct DeckLinkAudioSim {
  const int32_t* samples = nullptr;
  int sampleFrames = 0;
};

class DeckLinkInputSink {
 public:
  virtual ~DeckLinkInputSink() = default;
  // events: bit 0 display mode changed, bit 2 colour space changed;
  // detectedFlags: bit 1 RGB 4:4:4.
  virtual void inputFormatChanged(uint32_t events, uint32_t modeCode, uint32_t detectedFlags) = 0;
  virtual void inputFrameArrived(const DeckLinkFrameSim* frame, const DeckLinkAudioSim* audio) = 0;
};

constexpr uint32_t kTimecodeFlagEmbedRecordingTrigger = 1u << 3;
constexpr uint32_t kTimecodeFlagRecordingTriggered = 1u << 4;

class DeckLinkInputSim {
 public:
  static std::unique_ptr<DeckLinkInputSim> open(int device);
  ~DeckLinkInputSim();
  DeckLinkInputSim(const DeckLinkInputSim&) = delete;
  DeckLinkInputSim& operator=(const DeckLinkInputSim&) = delete;

  bool signalLocked() const;
  // Detected display mode; nullopt when it cannot be read.
  std::optional<uint32_t> detectedMode() const;
  bool enableVideoInput(uint32_t mode, uint32_t pixelFormat, uint32_t flags);
  bool enableAudioInput(int channels);
  void disableVideoInput();
  void setCallback(DeckLinkInputSink* sink);
  bool startStreams();  // also resumes paused streams
  void pauseStreams();
  void flushStreams() {}
  // Ends the stream thread; no sink call runs once this returns.
  void stopStreams();
  unsigned availableVideoFrameCount() const { return 0; }

 private:
  explicit DeckLinkInputSim(int device) : device_(device) {}
  void run();
  // Hands the sink the frame of stream frame time `tick`; false when it told
  // a format change instead.
  bool deliverFrame(int64_t tick);

  int device_;
  mutable std::mutex mutex_;  // guards the fields below; never held while calling the sink
  DeckLinkInputSink* sink_ = nullptr;
  uint32_t mode_ = 0, pixelFormat_ = 0;
  bool videoEnabled_ = false, formatDetection_ = false;
  int audioChannels_ = 0;
  bool paused_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  TestPictureStream picture_;  // stream thread only, as are the two buffers below
  std::vector<uint8_t> blank_;
  std::vector<uint8_t> white_;  // a flash frame
  uint32_t whiteFormat_ = 0;
  std::vector<int32_t> audio_;
};

}  // namespace ox::sim
