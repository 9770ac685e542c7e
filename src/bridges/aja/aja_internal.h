#pragma once
// Facilities of the AJA interface shared by its capture and output halves.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridges/sim/sim_aja_card.h"

namespace ox::aja {

struct InputSpec {
  int source;  // library input source
  std::string label;
};

// The card's inputs in input-index order: SDI 1..8, HDMI 1..4, "Analog In".
std::vector<InputSpec> buildInputSpecs(const sim::AjaCardSim& card);
// Channel that serves an input source.
int channelForSource(int source);
// Turns multi-format mode on when the card can and it is off.
void ensureMultiFormatMode(sim::AjaCardSim& card);
// The library's short name of a video format ("1080p25"), "Unknown" for 0.
std::string videoFormatName(int format);

// The timecode trace is kept for the life of the process, so a later session
// on the same channel reports no "first" again. Tests start from a clean one.
void resetTimecodeTrace();

// Active hardware passthroughs (the output half counts them).
extern std::atomic<int> gHardwarePassthroughCount;

// Teardowns of running output sessions; AJAStopAllOutputs runs them all.
void registerOutputTeardown(int64_t id, std::function<void()> teardown);
void unregisterOutputTeardown(int64_t id);

constexpr int kTaskModeOEM = 2;
constexpr uint32_t kAppCode = ('O' << 24) | ('x' << 16) | ('b' << 8) | 'r';

}  // namespace ox::aja
