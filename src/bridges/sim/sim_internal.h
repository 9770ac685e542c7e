#pragma once
// Shared state of the simulated hardware; only the sim module includes this.
#include <condition_variable>
#include <map>
#include <mutex>

#include "bridges/sim/sim_hardware.h"

namespace ox::sim::detail {

struct InputRuntime {
  int64_t timecodeCount = 0;  // timecode values since the start timecode
  bool secondOfPair = false;  // the last frame showed its value the second time
  int64_t frameNumber = 0;
  int64_t audioSample = 0;
  int burst = 0;
};

struct CardEntry {
  AjaCardConfig config;
  AjaCardState state;
  std::map<int, InputRuntime> inputs;  // by input index
  uint64_t id = 0;  // never given to another card: a handle of a card taken away reaches no other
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
  uint64_t nextCardId = 1;
};

// Plugs in a card with an id of its own.
void addCard(Hardware& hw, AjaCardConfig config);
// The card at `index` when it is still the one with `id`; null once it was replaced or removed.
CardEntry* cardEntry(Hardware* hw, int index, uint64_t id);

// Locks the hardware and loads the configuration on first use.
std::unique_lock<std::mutex> lockHardware(Hardware*& out);

// What an input's camera shows for one frame: its timecode count, and whether
// the frame is the second of a pair that shares the value.
struct TimecodeStep {
  int64_t count = 0;
  bool secondOfPair = false;
};
// Advances an input's camera by one frame; `framesPerValue` from
// timecodeFramesPerValue of the input's rate.
TimecodeStep stepTimecode(InputRuntime& rt, TimecodeMode mode, bool recording, int framesPerValue);

}  // namespace ox::sim::detail
