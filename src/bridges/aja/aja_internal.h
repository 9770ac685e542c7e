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

// Active hardware passthroughs on a card (the output half counts them; a
// capture leaves the reference of a card that runs one alone).
int hardwarePassthroughCount(int device);
// Whether a capture session of the card runs on the channel. Takes the capture
// sessions' lock: callers holding the output sessions' lock come first.
bool captureUsesChannel(int device, int channel);

constexpr int kTaskModeOEM = 2;
constexpr uint32_t kAppCode = ('O' << 24) | ('x' << 16) | ('b' << 8) | 'r';

}  // namespace ox::aja

namespace ox::aja {

// BT.709 video range, 4:2:2 in Cb Y0 Cr Y1 order, from A,R,G,B bytes (alpha
// ignored). Each pair of pixels shares the average of their chroma; an odd
// last pixel pairs with itself.
void argbToVideoRange709(const uint8_t* argb, int width, int height, int srcBytesPerRow, uint8_t* dst,
                         int dstBytesPerRow);
// The wrong-size warning of pushes is given once per run; tests start afresh.
void resetOutputWarnings();

}  // namespace ox::aja
