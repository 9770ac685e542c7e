#pragma once
// The frames a take holds on their way to its writer: those of a restarted
// stream until its placement stands (FrameDropCounter), those behind them,
// and those the writer has not taken yet, in order. Every held frame is the
// take's: it goes to the writer as the writer takes it (a writer refuses
// pictures past a small bound of its own), never dropped for that bound.
// Memory stays bounded: a frame held for its placement is bounded by the
// hold (FrameDropCounter::kHold), and frames that came placed and wait only
// for the writer by a hold's worth more.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <deque>
#include <utility>

#include "capture/system/frame_drop_counter.h"

namespace ox {

template <class Frame>
class HeldFrames {
 public:
  bool empty() const { return frames_.empty(); }
  // The most frames held at once this take.
  size_t most() const { return most_; }
  void clear() {
    frames_.clear();
    forWriter_ = 0;
    most_ = 0;
  }
  // Whether one more frame that came placed may wait for the writer, at
  // `period` seconds a frame; one beyond is refused as a full writer refuses it.
  bool roomForPlaced(double period) const {
    return double(forWriter_) < std::ceil(FrameDropCounter::kHold / (period > 0 ? period : 0.04));
  }
  // `placed`: its placement stood when it came, so it waits only for the writer.
  void push(Frame frame, bool placed) {
    frames_.push_back({std::move(frame), placed});
    if (placed) ++forWriter_;
    most_ = std::max(most_, frames_.size());
  }
  // What becomes of the first held frame now.
  enum class Fate { wait, none, write };
  // Hands the held frames to `write`, in order: while `place` (which may
  // update the frame's placement) gives `write` for the first, or `none` for
  // one that is none of the take's; and while `ready` says the writer takes
  // that frame (every placed one, `evenIfFull`: the take's end).
  template <class Place, class Ready, class Write>
  void release(Place&& place, Ready&& ready, Write&& write, bool evenIfFull) {
    while (!frames_.empty()) {
      Entry& e = frames_.front();
      const Fate fate = place(e.frame);
      if (fate == Fate::wait) return;
      if (fate == Fate::write && !evenIfFull && !ready(e.frame)) return;
      Entry next = std::move(e);
      frames_.pop_front();
      if (next.forWriter) --forWriter_;
      if (fate == Fate::write) write(std::move(next.frame));
    }
  }

 private:
  struct Entry {
    Frame frame;
    bool forWriter = false;
  };
  std::deque<Entry> frames_;
  size_t forWriter_ = 0;
  size_t most_ = 0;
};

}  // namespace ox
