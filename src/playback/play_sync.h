#pragma once
// Rules that tie the two input players together: the mid-span test of the
// linked transport, play times and the OUT alignment of play sync.
#include <cstdint>
#include <optional>
#include <string>

#include "model/player_state.h"

namespace ox {

// IN + one frame < position < OUT - one frame; one frame is the whole take
// when it is shorter than two frames.
bool isMidSpan(const PlayerState& player);

// Seconds from IN to `ownOut` at `rate`; none unless the player shows a
// loaded take from disk with a length.
std::optional<double> playTime(const PlayerState& player, bool hasLoadedClip, const std::optional<std::string>& ownOut,
                               double rate);

// The OUT, in frames, at which the aligned player ends after `commonSeconds`
// of play from its IN at `rate`, and its current OUT in frames.
struct PlaySyncAlignment {
  std::int64_t newOutFrames = 0;
  std::int64_t currentOutFrames = 0;
};
PlaySyncAlignment playSyncAlignment(const PlayerState& aligned, double commonSeconds, double rate);

}  // namespace ox
