#pragma once
// The hand-off of a capture engine's newest picture to the output renderer
// and the stream: one picture, no history. Written on the capture thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/host_clock.h"
#include "model/picture.h"

namespace ox {

class LatestFrameBox {
 public:
  explicit LatestFrameBox(const HostClock& clock = systemClock()) : clock_(clock) {}

  // Stores the picture (or none) and the time; calls the listeners after the
  // lock is released, on the calling thread.
  void set(PicturePtr picture);

  struct Snapshot {
    PicturePtr image;
    double setAt = 0;
  };
  Snapshot read() const;

  // Listeners are told of every store from then on (the SDI output and each
  // streamed view wait on them). A store already running when a listener is
  // removed may still call it once: the listener guards what it reaches.
  using ListenerID = uint64_t;
  ListenerID addListener(std::function<void()> listener);
  void removeListener(ListenerID id);

 private:
  using Listeners = std::vector<std::pair<ListenerID, std::function<void()>>>;

  const HostClock& clock_;
  mutable std::mutex lock_;
  PicturePtr image_;
  double setAt_ = 0;
  ListenerID nextListener_ = 1;
  std::shared_ptr<const Listeners> listeners_;  // replaced, never changed in place
};

}  // namespace ox
