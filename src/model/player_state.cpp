/*
 * Writes and reads an input view's PlayerState and its MarkerPair ranges as JSON, each reader
 * looking for the keys its writer puts down.
 */
#include "model/player_state.h"
#include "model/json.h"

namespace ox {

void writeJson(Json& j, const MarkerPair& v) {
  JsonObjectWriter(j).field("inPoint", v.inPoint).field("outPoint", v.outPoint);
}

void readJson(const JsonReader& in, MarkerPair& out) {
  in.expectObject();
  // Reads straight into out; the vector reader gives each element a fresh item, so a failed pair
  // is never kept.
  in.required("inPoint", out.inPoint);
  in.required("outPoint", out.outPoint);
}

void writeJson(Json& j, const PlayerState& v) {
  JsonObjectWriter(j)
      .field("mode", v.mode)
      .optional("loadedClipID", v.loadedClipID)
      .field("playbackState", v.playbackState)
      .field("playbackProgress", v.playbackProgress)
      .field("loopEnabled", v.loopEnabled)
      .field("durationSeconds", v.durationSeconds)
      .optional("inPoint", v.inPoint)
      .optional("outPoint", v.outPoint)
      .field("markedRanges", v.markedRanges);
}

void readJson(const JsonReader& in, PlayerState& out) {
  in.expectObject();
  // Built apart and moved in last, so a missing required key leaves out unchanged; an absent or
  // null optional comes back as nullopt, matching the writer leaving it out.
  PlayerState s;
  in.required("mode", s.mode);
  s.loadedClipID = in.optional<Uuid>("loadedClipID");
  in.required("playbackState", s.playbackState);
  in.required("playbackProgress", s.playbackProgress);
  in.required("loopEnabled", s.loopEnabled);
  in.required("durationSeconds", s.durationSeconds);
  s.inPoint = in.optional<std::string>("inPoint");
  s.outPoint = in.optional<std::string>("outPoint");
  in.required("markedRanges", s.markedRanges);
  out = std::move(s);
}

}  // namespace ox
