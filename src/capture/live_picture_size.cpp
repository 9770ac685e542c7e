#include "capture/live_picture_size.h"


#include "base/serial_queue.h"
#include "model/picture.h"

namespace ox {

int livePictureReduction(QSize source, QSize shown) {
  if (shown.isEmpty() || source.isEmpty()) return 1;
  for (int f : {8, 4, 2})
    if (source.width() / f >= shown.width() && source.height() / f >= shown.height()) return f;
  return 1;
}

std::shared_future<void> warmFullSizePictures(QSize size, int count, std::function<void()> then) {
  // One thread for every input, never destroyed: a warming may still run as the program ends.
  static auto* queue = new SerialQueue("oxbrill.capture.warm-pictures");
  auto done = std::make_shared<std::promise<void>>();
  std::shared_future<void> future = done->get_future().share();
  queue->async([size, count, then = std::move(then), done] {
    // New blocks, not the spare ones: those may be another input's of the same size, in use by its frame thread.
    if (!size.isEmpty()) Picture::addSpareBlocks(size.width(), size.height(), count);
    if (then) then();
    done->set_value();
  });
  return future;
}

void ScreenPictureSize::store(QSize pixels) {
  const uint64_t next = pack(pixels);
  std::lock_guard lock(state_->mutex);
  state_->requested.store(next, std::memory_order_relaxed);
  const uint64_t generation = ++state_->generation;
  const QSize source = unpack(state_->source.load(std::memory_order_relaxed));
  const bool becomesWhole = !source.isEmpty() && livePictureReduction(source, forFrames()) > 1 &&
                            livePictureReduction(source, pixels) == 1;
  if (!becomesWhole) {
    state_->packed.store(next, std::memory_order_relaxed);
    return;
  }
  std::weak_ptr<State> weak = state_;
  state_->warming = warmFullSizePictures(source, kWarmFullSizePictures, [weak, generation, next] {
    auto state = weak.lock();
    if (!state) return;
    std::lock_guard late(state->mutex);
    if (state->generation == generation) state->packed.store(next, std::memory_order_relaxed);
  });
}

std::shared_future<void> ScreenPictureSize::warming() const {
  std::lock_guard lock(state_->mutex);
  return state_->warming;
}

}  // namespace ox
