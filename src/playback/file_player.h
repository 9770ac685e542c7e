#pragma once
// The media-player half of an input view as the state object drives it: frame
// steps and the synchronised start of both inputs. The view that plays a
// take's movie file implements it; tests fake it. The state object calls it
// for every new frame-step request and every synchronised start, so the view
// does not act on those requests a second time.
#include <functional>
#include <optional>

#include "model/uuid.h"

namespace ox {

class FilePlayer {
 public:
  virtual ~FilePlayer() = default;

  // Identity of this player for the synchronised start's `preparing` set.
  virtual Uuid playerID() const = 0;

  // Pauses and moves by `delta` frames (by frame stepping where the item
  // can, else by seeking delta / frame rate). Returns the new position as a
  // fraction of the take, or none when the media cannot tell.
  virtual std::optional<double> stepFrames(int delta) = 0;

  // Pauses, seeks exactly to `position` and prerolls at `signedRate`; calls
  // `ready` on the main thread when done (right after the seek when the
  // media is not ready to play).
  virtual void prepareStart(double position, double signedRate, std::function<void()> ready) = 0;

  // Starts playing at `signedRate` exactly at `hostTime` on the host clock.
  virtual void startAt(double hostTime, double signedRate) = 0;
};

}  // namespace ox
