#pragma once
// Shared state of the simulated hardware; only the sim module includes this.
#include <condition_variable>
#include <map>
#include <mutex>

#include "bridges/sim/sim_hardware.h"

namespace ox::sim::detail {

struct InputRuntime {
  int64_t timecodeCount = 0;  // frames since the start timecode
  int64_t frameNumber = 0;
  int64_t audioSample = 0;
  int burst = 0;
};

struct CardEntry {
  AjaCardConfig config;
  AjaCardState state;
  std::map<int, InputRuntime> inputs;  // by input index
};

struct DeckEntry {
  DeckLinkConfig config;
  InputRuntime runtime;
};

struct Hardware {
  std::mutex mutex;  // guards everything below
  bool ajaLoaded = false;
  bool deckLoaded = false;
  std::vector<CardEntry> cards;
  std::vector<DeckEntry> decks;
};

// Locks the hardware and loads the configuration on first use.
std::unique_lock<std::mutex> lockHardware(Hardware*& out);

// Advances an input's camera by one frame and returns the timecode count it
// shows for that frame.
int64_t stepTimecode(InputRuntime& rt, TimecodeMode mode, bool recording);

}  // namespace ox::sim::detail
