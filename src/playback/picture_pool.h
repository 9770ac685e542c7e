#pragma once
// Pixel blocks for a player's pictures, kept when a picture goes and handed
// out again for the next one: a fresh 8 MB block per frame costs its page
// faults on every frame. A picture may outlive the pool; its block is then
// freed when the picture goes.
#include <QImage>

#include <memory>

namespace ox {

class PicturePool {
 public:
  // Keeps at most `keep` unused blocks.
  explicit PicturePool(int keep);
  ~PicturePool();
  PicturePool(const PicturePool&) = delete;
  PicturePool& operator=(const PicturePool&) = delete;

  // An opaque-ARGB (premultiplied form) image over a pooled block, each row
  // 64-byte aligned and padded to a multiple of 64 bytes. Its block comes back when the
  // last copy of the image is gone. A null image on a bad size or no memory.
  QImage take(int width, int height);

  void setKeep(int keep);
  // Blocks allocated since the pool was made.
  int blocksMade() const;
  int blocksFree() const;

 struct Shared;  // what the pool's blocks share with it

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace ox
