#pragma once
// The hand-off of a capture engine's newest picture to the output renderer
// and the stream: one picture, no history. Written on the capture thread.
#include <functional>
#include <memory>
#include <mutex>

#include "base/host_clock.h"
#include "model/picture.h"

namespace ox {

class LatestFrameBox {
 public:
  explicit LatestFrameBox(const HostClock& clock = systemClock()) : clock_(clock) {}

  // Stores the picture (or none) and the time; calls the listener after the
  // lock is released, on the calling thread.
  void set(PicturePtr picture);

  struct Snapshot {
    PicturePtr image;
    double setAt = 0;
  };
  Snapshot read() const;
  // Replaces the listener (the output renderer is the only one that sets it).
  void setListener(std::function<void()> listener);

 private:
  const HostClock& clock_;
  mutable std::mutex lock_;
  PicturePtr image_;
  double setAt_ = 0;
  std::shared_ptr<const std::function<void()>> listener_;
};

}  // namespace ox
