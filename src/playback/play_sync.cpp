/*
 * Free functions over a PlayerState that keep no state: a mid-span test, the play time from IN to
 * a given OUT at a rate, and the aligned player's OUT in frames.
 */
#include "playback/play_sync.h"

#include <cmath>

#include "playback/marked_spans.h"
#include "playback/timecode.h"

namespace ox {

bool isMidSpan(const PlayerState& player) {
  const double f = 1.0 / frameDivisor(player.durationSeconds);
  const double p = player.playbackProgress;
  return inFraction(player) + f < p && p < outFraction(player) - f;
}

std::optional<double> playTime(const PlayerState& player, bool hasLoadedClip, const std::optional<std::string>& ownOut,
                               double rate) {
  if (player.mode != ViewSourceMode::disk || !hasLoadedClip) return std::nullopt;
  // Written as !(d > 0) so that a NaN duration is refused too.
  if (!(player.durationSeconds > 0) || !std::isfinite(player.durationSeconds)) return std::nullopt;
  if (!(rate > 0)) return std::nullopt;
  const double in = inFraction(player);
  const double out = markerFraction(ownOut, player.durationSeconds).value_or(1.0);
  // An OUT before IN plays for zero seconds rather than a negative time.
  const double length = std::max(0.0, out - in);
  return player.durationSeconds * length / rate;
}

PlaySyncAlignment playSyncAlignment(const PlayerState& aligned, double commonSeconds, double rate) {
  const double d = aligned.durationSeconds;
  PlaySyncAlignment a;
  // Media seconds to IN plus the common play time times the rate, e.g. a 10 s take with IN at 0.2
  // and 3 s at rate 1 gives 5 s, in frames.
  a.newOutFrames = roundHalfAway((d * inFraction(aligned) + commonSeconds * rate) * kPlaybackFPS);
  a.currentOutFrames = roundHalfAway(d * outFraction(aligned) * kPlaybackFPS);
  return a;
}

}  // namespace ox
