#pragma once
// What one input view shows and how it plays, and its marked ranges.
#include "model/enums.h"
#include "model/json_fwd.h"
#include "model/uuid.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ox {

// One completed IN/OUT range, as timecode texts.
struct MarkerPair {
  std::string inPoint;
  std::string outPoint;
  bool operator==(const MarkerPair&) const = default;
};

// No equality on purpose: an assignment of a player state always counts as
// a change for the state object's notifications.
struct PlayerState {
  ViewSourceMode mode = ViewSourceMode::live;
  std::optional<Uuid> loadedClipID;
  PlaybackState playbackState = PlaybackState::paused;
  double playbackProgress = 0;  // fraction 0..1 of the take
  bool loopEnabled = false;
  double durationSeconds = 10.0;
  std::optional<std::string> inPoint;
  std::optional<std::string> outPoint;
  std::vector<MarkerPair> markedRanges;
};

// Playback of one take in the Edit room; never saved. The defaults are what
// the Edit room reads for a take that has no record yet.
struct EditPlaybackState {
  PlaybackState playbackState = PlaybackState::paused;
  double playbackProgress = 0;
  double durationSeconds = 10.0;
};

void writeJson(Json& j, const MarkerPair& v);
void readJson(const JsonReader& in, MarkerPair& out);
void writeJson(Json& j, const PlayerState& v);
void readJson(const JsonReader& in, PlayerState& out);

}  // namespace ox

template <>
struct std::hash<ox::MarkerPair> {
  std::size_t operator()(const ox::MarkerPair& p) const noexcept {
    const std::size_t a = std::hash<std::string>{}(p.inPoint);
    return a ^ (std::hash<std::string>{}(p.outPoint) + 0x9e3779b97f4a7c15ull + (a << 6) + (a >> 2));
  }
};
