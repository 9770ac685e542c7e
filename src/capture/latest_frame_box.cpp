/*
 * Keeps one newest picture under a mutex. `set` replaces it and notifies listeners, and `read`
 * copies it with its time. Full-size holds, counted in a shared atomic, make `set` refuse reduced
 * pictures. Listeners live in an immutable shared vector that is swapped on each add or remove, so
 * `set` calls a snapshot without holding the lock.
 */
#include "capture/latest_frame_box.h"

#include <algorithm>

namespace ox {

void LatestFrameBox::set(PicturePtr picture, bool reduced) {
  std::shared_ptr<const Listeners> listeners;
  PicturePtr previous;
  {
    std::lock_guard lock(lock_);
    // Made small before a hold began: the holder must not get it.
    if (reduced && picture && fullSizeHolds_->load() > 0) return;
    previous = std::move(image_);  // released outside the lock
    image_ = std::move(picture);
    // A null picture is never marked reduced, so a later hold has nothing to drop.
    imageReduced_ = reduced && image_;
    setAt_ = clock_.now();
    listeners = listeners_;
  }
  if (!listeners) return;
  for (const auto& [id, listener] : *listeners)
    if (listener) listener();
}

LatestFrameBox::Snapshot LatestFrameBox::read() const {
  std::lock_guard lock(lock_);
  return {image_, setAt_};
}

LatestFrameBox::ListenerID LatestFrameBox::addListener(std::function<void()> listener) {
  std::lock_guard lock(lock_);
  auto next = listeners_ ? std::make_shared<Listeners>(*listeners_) : std::make_shared<Listeners>();
  const ListenerID id = nextListener_++;
  next->emplace_back(id, std::move(listener));
  listeners_ = std::move(next);
  return id;
}

void LatestFrameBox::removeListener(ListenerID id) {
  std::lock_guard lock(lock_);
  if (!listeners_) return;
  auto next = std::make_shared<Listeners>(*listeners_);
  next->erase(std::remove_if(next->begin(), next->end(), [id](const auto& l) { return l.first == id; }), next->end());
  // Removing the last listener resets the vector to null, which makes `set` return before looping.
  listeners_ = next->empty() ? nullptr : std::shared_ptr<const Listeners>(std::move(next));
}

LatestFrameBox::FullSizeHold LatestFrameBox::holdFullSize() {
  PicturePtr dropped;  // released outside the lock
  {
    std::lock_guard lock(lock_);
    ++*fullSizeHolds_;
    if (imageReduced_) {
      dropped = std::move(image_);
      imageReduced_ = false;
    }
  }
  // Each hold's deleter decrements the counter it captured exactly once, when the last copy of the
  // hold is released.
  return FullSizeHold(nullptr, [holds = fullSizeHolds_](void*) { --*holds; });
}

bool LatestFrameBox::fullSizeHeld() const { return fullSizeHolds_->load() > 0; }

}  // namespace ox
