#pragma once
// The hand-off of a capture engine's newest picture to the output renderer
// and the stream: one picture, no history. Written on the capture thread.
#include <atomic>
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
  // lock is released, on the calling thread. A `reduced` picture (made
  // smaller than the source for the screen) is left out while a full-size
  // hold lives: the box then keeps nothing until the next full picture.
  void set(PicturePtr picture, bool reduced = false);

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

  // A reader that sends pictures on at full size (the SDI output, the stream)
  // holds the box to full size while it reads; a reduced picture already
  // stored is dropped at once, so the first picture it reads is a full one.
  using FullSizeHold = std::shared_ptr<void>;
  FullSizeHold holdFullSize();
  bool fullSizeHeld() const;

 private:
  using Listeners = std::vector<std::pair<ListenerID, std::function<void()>>>;

  const HostClock& clock_;
  mutable std::mutex lock_;
  PicturePtr image_;
  double setAt_ = 0;
  ListenerID nextListener_ = 1;
  std::shared_ptr<const Listeners> listeners_;  // replaced, never changed in place
  bool imageReduced_ = false;
  // Shared with the holds, which may outlive the box.
  std::shared_ptr<std::atomic<int>> fullSizeHolds_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace ox
