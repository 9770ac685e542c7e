#pragma once
// What a device thread tells the main thread about each frame, handed over
// newest first: while the main thread is busy (a take starting, a long
// paint), a later frame replaces the one still waiting rather than queueing
// behind it. Each waiting frame holds a picture, so a queue would keep one
// whole picture per frame of the stall and the device thread would have to
// fault in fresh memory for the next ones; this keeps one.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/main_thread.h"

namespace ox {

template <typename T>
class NewestFrameHandOver {
 public:
  // `deliver` runs on the main thread with the newest value; `fold(waiting,
  // next)` lets `next` keep what it must of a value it replaces unseen.
  using Deliver = std::function<void(T)>;
  using Fold = std::function<void(const T& waiting, T& next)>;

  NewestFrameHandOver(Deliver deliver, Fold fold = {})
      : state_(std::make_shared<State>(std::move(deliver), std::move(fold))) {}

  // Any thread. Posts to the main thread only when nothing is waiting.
  void put(T value) {
    std::optional<T> replaced;  // let go after the lock, picture and all
    {
      std::lock_guard lock(state_->mutex);
      if (state_->waiting) {
        if (state_->fold) state_->fold(*state_->waiting, value);
        replaced = std::exchange(state_->waiting, std::move(value));
        return;
      }
      state_->waiting = std::move(value);
    }
    postToMain([state = state_] {
      std::optional<T> value;
      {
        std::lock_guard lock(state->mutex);
        value.swap(state->waiting);
      }
      if (value && state->deliver) state->deliver(std::move(*value));
    });
  }

 private:
  struct State {
    State(Deliver d, Fold f) : deliver(std::move(d)), fold(std::move(f)) {}
    const Deliver deliver;
    const Fold fold;
    std::mutex mutex;
    std::optional<T> waiting;  // under mutex
  };
  std::shared_ptr<State> state_;  // shared with a hand-over on its way
};

}  // namespace ox
