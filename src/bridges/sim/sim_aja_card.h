#pragma once
// One opened simulated card, the way a program holds a card handle: queries,
// channel set-up and the ring-buffered capture of one channel.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridges/sim/sim_hardware.h"

namespace ox::sim {

namespace detail {
struct CardEntry;
struct Hardware;
}  // namespace detail

// Input sources, numbered as the card library numbers them.
constexpr int kSourceAnalog = 0;
constexpr int kSourceHDMI1 = 1;  // HDMI 1..4 = 1..4
constexpr int kSourceSDI1 = 5;   // SDI 1..8 = 5..12
constexpr int kSourceInvalid = 13;

struct CardTimecode {
  uint32_t low = 0xFFFFFFFF, high = 0xFFFFFFFF, dbb = 0xFFFFFFFF;
};

struct CardTransfer {
  uint32_t audioBytes = 0;
  int64_t frameStampNs = 0;    // when the frame was captured
  int64_t currentStampNs = 0;  // when it was transferred
  CardTimecode vitc1, ltc, vitc2;  // all 0xFFFFFFFF when absent
};

struct CardStatus {
  int state = 0;  // 5 = running
  int bufferLevel = 0;
  uint32_t framesDropped = 0;  // frames the full ring had no room for
};

class AjaCardSim {
 public:
  static std::unique_ptr<AjaCardSim> open(int index);
  ~AjaCardSim();
  AjaCardSim(const AjaCardSim&) = delete;
  AjaCardSim& operator=(const AjaCardSim&) = delete;

  const AjaCardConfig& config() const { return config_; }  // as at open
  int index() const { return index_; }

  bool isDeviceReady() const;
  // Input index in the card's input list for a source, or -1.
  int inputIndexOf(int source) const;
  int inputVideoFormat(int source) const;  // 0 = no signal
  bool acquireStream(uint32_t appCode);
  void releaseStream(uint32_t appCode);
  int everyFrameServices() const;
  void setEveryFrameServices(int mode);
  bool multiFormatMode() const;
  void setMultiFormatMode(bool on);
  void setReferenceFreeRun();
  void setVideoFormat(int format, int channel);
  void setSDITransmitEnable(int channel, bool transmit);

  // Frames the capture ring holds (AutoCirculate is set up with seven).
  static constexpr size_t kRingFrames = 7;

  // Capture of one channel from one source.
  void bindChannel(int channel, int source);
  void setAudioChannels(int count) { audioChannels_ = count; }
  int audioChannels() const { return audioChannels_; }
  bool autoCirculateInitForInput(int channel, bool withAudio);
  bool autoCirculateStart(int channel);
  void autoCirculateStop(int channel);
  CardStatus autoCirculateGetStatus(int channel) const;
  // Waits for the next vertical interrupt of the bound input; false on stop.
  bool waitForInputVerticalInterrupt(int channel, const std::atomic<bool>& stop);
  // Takes the oldest captured frame into the buffers, with its interrupt's
  // stamp; false when none.
  bool autoCirculateTransfer(int channel, uint8_t* video, size_t videoSize, int width, int height,
                             int bytesPerRow, int32_t* audio, size_t audioSize, CardTransfer* out);
  bool readRegister(int reg, uint32_t* value) const;

  // Output side. One card handle serves one output channel.
  void setReferenceToInput(int source);
  void enableOutputChannel(int channel);
  void setFrameBufferYUV(int channel, int bytesPerRow);
  void routeFrameBufferToSDI(int channel);
  void routeInputToSDI(int source, int channel);
  void disconnectSDI(int channel);
  bool playoutInit(int channel, int frames);
  bool playoutStart(int channel);
  void playoutStop(int channel);
  struct PlayoutStatus {
    bool running = false;
    int frameCount = 0;  // ring size
    int bufferLevel = 0;
    uint32_t dropped = 0;
  };
  PlayoutStatus playoutStatus(int channel) const;
  // Queues one frame for playout; false when the ring is full or not running.
  bool playoutTransfer(int channel, const uint8_t* data, size_t size);
  // Waits for the next output vertical interrupt, when the card takes the
  // oldest queued frame on air; false on stop.
  bool waitForOutputVerticalInterrupt(int channel, const std::atomic<bool>& stop);

 private:
  AjaCardSim(int index, uint64_t cardId, AjaCardConfig config);
  // The card this handle opened, under the hardware's lock; null once it
  // was taken away (a handle outlives its card, as when one is unplugged).
  detail::CardEntry* entry(detail::Hardware* hw) const;

  int index_;
  uint64_t cardId_;
  AjaCardConfig config_;
  bool holdsStream_ = false;
  int channel_ = -1;
  int source_ = kSourceInvalid;
  bool running_ = false;
  bool initialised_ = false;
  bool withAudio_ = false;
  int audioChannels_ = 0;
  // Frames captured at the input's vertical interrupts and not yet
  // transferred, oldest first: the card fills them whatever the host does.
  struct Captured {
    int64_t stampNs = 0;  // the frame's vertical interrupt
    int format = 0;       // the channel's format when it was captured
    int64_t frameNumber = 0;
    int64_t timecodeCount = 0;
    bool secondOfPair = false;
    int64_t audioSample = 0;
    int audioSamples = 0;
  };
  std::deque<Captured> ring_;
  uint32_t framesDropped_ = 0;
  double nextInterrupt_ = 0;  // real-time pacing: the next vertical interrupt; 0 before the first
  int heldInterrupts_ = 0;    // a late host: interrupts it sleeps through before it takes the ring
  uint32_t lastRegister_ = 0;
  std::unique_ptr<PacedConsumer> pacer_;
  // Playout of one output channel. The driver takes a stop from any thread
  // while the playout thread waits on the card, so all of it is kept under
  // the hardware's lock.
  int outChannel_ = -1;
  int outFrames_ = 0;
  bool outRunning_ = false;
  uint32_t outDropped_ = 0;
  std::vector<std::shared_ptr<const std::vector<uint8_t>>> outRing_;
  std::unique_ptr<PacedConsumer> outPacer_;
};

}  // namespace ox::sim
