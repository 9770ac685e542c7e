#include "capture/latest_frame_box.h"

namespace ox {

void LatestFrameBox::set(PicturePtr picture) {
  std::shared_ptr<const std::function<void()>> listener;
  PicturePtr previous;
  {
    std::lock_guard lock(lock_);
    previous = std::move(image_);  // released outside the lock
    image_ = std::move(picture);
    setAt_ = clock_.now();
    listener = listener_;
  }
  if (listener && *listener) (*listener)();
}

LatestFrameBox::Snapshot LatestFrameBox::read() const {
  std::lock_guard lock(lock_);
  return {image_, setAt_};
}

void LatestFrameBox::setListener(std::function<void()> listener) {
  auto l = listener ? std::make_shared<const std::function<void()>>(std::move(listener)) : nullptr;
  std::lock_guard lock(lock_);
  listener_ = std::move(l);
}

}  // namespace ox
