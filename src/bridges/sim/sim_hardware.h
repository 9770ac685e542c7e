#pragma once
// Simulated capture hardware: AJA-style cards and DeckLink-style devices that
// stand in for real ones on machines without a capture card. The device
// interfaces in bridges/aja and bridges/blackmagic run on top of this.
//
// The hardware is configured from JSON files named by OXBRILL_SIM_AJA and
// OXBRILL_SIM_DECKLINK ("none" = no hardware); without them one card and two
// DeckLink devices are present. Tests replace the configuration and script
// the signals (camera record state, signal loss, format changes, stalls).
//
// Configuration files (every key optional; formats by name or number):
//   OXBRILL_SIM_AJA:      {"cards": [{"name": "Stage Card", "serial": "S1", "sdiInputs": 2,
//                           "hdmiInputs": 1, "analogInputs": 0, "sdiOutputs": 2, "busy": false,
//                           "maxAudioChannels": 16, "outputFormats": ["1080p25", 14],
//                           "inputs": [{"format": "1080p25" | "none", "timecode": "free" | "record" | "none",
//                                       "recordFlag": true, "recording": false, "stopsAfterFrames": 0,
//                                       "ppm": 0}]}]}
//   OXBRILL_SIM_DECKLINK: {"devices": [{"displayName": "Cam A", "modelName": "...", "capture": true,
//                           "playback": false, "mode": "1080p25" | "Hp25", "locked": true, "rgb444": false,
//                           "timecode": "free", "recordTrigger": true, "recording": false, "busy": false,
//                           "maxAudioChannels": 16, "stopsAfterFrames": 0, "ppm": 0,
//                           "restartEveryFrames": 0, "restartBreakFrames": 0, "flashEveryFrames": 0}]}
// "ppm": the input's pace off its format's rate, in parts per million of the
// host's clock (positive: slow). A DeckLink's stream starts over (its time
// back to 0) after every "restartEveryFrames" frame times of a stream, its
// frames stopping for "restartBreakFrames" frame times before the new one;
// every "flashEveryFrames"th frame it sends is white and its sound opens with
// a click, so a take's file shows whether picture and sound kept together.
//
// Pacing is real time at each input's frame rate, or stepped: in stepped mode
// every capture thread waits until advanceFrames() moves the clock, then
// delivers each frame of its input's format whose time the clock has passed
// (one a step when the step is the frame period), and advanceFrames()
// returns once each has finished with them.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/host_clock.h"

namespace ox::sim {

enum class TimecodeMode { None, FreeRun, RecordRun };

struct AjaInputConfig {
  int format = 10;  // card format number; 0 = no signal
  TimecodeMode timecode = TimecodeMode::FreeRun;
  bool sendsRecordFlag = true;   // camera drives bit 8 of register 109 while recording
  bool recordFlagStuck = false;  // bit 8 set whatever the camera does
  bool cameraRecording = false;
  bool stalled = false;  // signal present, but no frames arrive
  // The input stops (as stalled) once it has sent this many frames since the
  // hardware was set up; 0: never. Lets a running program lose its input mid-take.
  int64_t stopsAfterFrames = 0;
  uint32_t dbb = 0;
  // The signal's pace against the host's clock: a frame time lasts its
  // period times (1 + ppm / 1e6) of host time (the card stamps it there).
  double ppm = 0;
};

struct AjaCardConfig {
  std::string name = "Simulated SDI Card";
  std::string serial = "SIM-AJA-0001";
  int sdiInputs = 2;
  int hdmiInputs = 1;
  int analogInputs = 0;
  int sdiOutputs = 2;
  bool bidirectionalSDI = true;
  bool multiFormatCapable = true;
  int maxAudioChannels = 16;
  bool ready = true;
  bool busy = false;             // another application holds the card's stream
  bool playoutFails = false;     // output playout refuses to start
  std::vector<int> outputFormats;  // supported output formats; empty = every candidate
  std::vector<AjaInputConfig> inputs;  // by input index; missing ones use the defaults
};

struct DeckLinkConfig {
  std::string displayName = "Simulated DeckLink";
  std::string modelName = "Simulated DeckLink";
  bool supportsCapture = true;
  bool supportsPlayback = false;
  bool locked = true;  // an input signal is present
  uint32_t mode = 0;   // detected display mode code; 0 = 1080p25
  bool detectedModeReadable = true;
  bool rgb444 = false;
  bool busy = false;  // refuses to enable video input
  int maxAudioChannels = 16;
  TimecodeMode timecode = TimecodeMode::FreeRun;
  bool embedsRecTrigger = true;
  bool cameraRecording = false;
  bool stalled = false;
  int64_t stopsAfterFrames = 0;  // as the card input's
  // The device's crystal against the host's: a frame time lasts its period
  // times (1 + ppm / 1e6) of host time, whatever its stream times say.
  double ppm = 0;
  // Each increase starts the stream over (its stream time back to 0), as when
  // the device re-detects its input's format: after restartBreakFrames frame
  // times without a frame, at its next frame time when that is 0.
  int streamRestarts = 0;
  int restartBreakFrames = 0;
  // The stream starts over by itself once it has run this many frame times; 0: never.
  int64_t restartEveryFrames = 0;
  // Every this-many-th frame sent (counted since the hardware was set up,
  // from the first) is white, its sound opening with a click; 0: none.
  int64_t flashEveryFrames = 0;
};

// Replaces the simulated hardware (tests).
void setAjaCards(std::vector<AjaCardConfig> cards);
void setDeckLinkDevices(std::vector<DeckLinkConfig> devices);
// Parses a JSON configuration; nullopt and `error` set when it cannot be read.
std::optional<std::vector<AjaCardConfig>> parseAjaConfig(const std::string& json, std::string* error);
std::optional<std::vector<DeckLinkConfig>> parseDeckLinkConfig(const std::string& json, std::string* error);
std::vector<AjaCardConfig> defaultAjaCards();
std::vector<DeckLinkConfig> defaultDeckLinkDevices();

// Scripting: changes apply from the next frame on. False for a missing index.
bool updateAjaCard(int card, const std::function<void(AjaCardConfig&)>& change);
bool updateAjaInput(int card, int input, const std::function<void(AjaInputConfig&)>& change);
bool updateDeckLink(int device, const std::function<void(DeckLinkConfig&)>& change);
// The capture thread of that input sleeps through its next `count` - 1
// frame times, as a late host does; the card's ring holds their frames,
// and the thread then takes all `count` at once, each with its own stamp.
void burstAjaInput(int card, int input, int count);

int ajaCardCount();
std::optional<AjaCardConfig> ajaCard(int card);
int deckLinkDeviceCount();
std::optional<DeckLinkConfig> deckLinkDevice(int device);

// What one SDI output connector carries, by channel.
struct AjaSdiOutputState {
  bool enabled = false;
  bool frameBufferYUV = false;    // the channel's frame buffer holds 8-bit 4:2:2
  bool routedFrameBuffer = false;  // the frame buffer feeds the connector
  int routedInputSource = -1;      // an input routed straight to the connector; -1 none
  bool playing = false;
  int64_t framesPlayed = 0;        // frames taken off the playout ring
  int64_t framesTransferred = 0;
  int bytesPerRow = 0;
  // The frame on air (Cb Y0 Cr Y1 bytes); black before the first one.
  std::shared_ptr<const std::vector<uint8_t>> onAir;
};

// Card state that the capture and output sessions change (tests look at it).
struct AjaCardState {
  int streamHolders = 0;
  int everyFrameTaskMode = 1;  // 0 disabled, 1 standard, 2 OEM
  bool multiFormat = false;
  int reference = -1;          // -1 untouched, 0 free run, 1 + input source when locked to an input
  std::vector<int> channelFormats = std::vector<int>(8, 0);
  // Bidirectional SDI connectors start as outputs.
  std::vector<bool> sdiTransmit = std::vector<bool>(8, true);
  int openCount = 0;  // open card handles
  std::vector<AjaSdiOutputState> outputs = std::vector<AjaSdiOutputState>(8);
};
AjaCardState ajaCardState(int card);

// Pacing.
void setStepped(bool stepped);
bool isStepped();
// Moves the stepped clock `frames` times by `secondsPerFrame`, waking every
// running capture thread after each step; returns once each thread has
// delivered the frames due by then (false after a generous timeout).
bool advanceFrames(int frames, double secondsPerFrame = 0.04);
// The hardware's clock: real monotonic time, or the stepped time.
HostClock& clock();

// One capture thread's place in the pacing.
class PacedConsumer {
 public:
  PacedConsumer();
  ~PacedConsumer();
  PacedConsumer(const PacedConsumer&) = delete;
  PacedConsumer& operator=(const PacedConsumer&) = delete;
  // Waits for the next frame time; false when `stop` became true first. In
  // real time a thread that ran late starts over from now: the devices keep
  // their frame times on their own clocks.
  bool waitTick(double framePeriod, const std::atomic<bool>& stop);

 private:
  int id_;
  double nextDeadline_ = 0;
};

// Number of open capture threads in the pacing (tests wait for a start).
int pacedConsumerCount();

}  // namespace ox::sim
