#pragma once
// Turns decoded movie frames into the program's pictures: pixels from a
// player's own picture pool, the rows split over the shared row pool, and
// scaled to the size a view shows where no one needs the full picture.
#include <QSize>

#include <memory>
#include <vector>

#include "model/picture.h"
#include "playback/picture_pool.h"

struct AVFrame;

namespace ox {

// The size a frame of `source` is converted at for a view of `view` device
// pixels: shrunk to cover the view (so a fill or a squeeze still has a pixel
// per screen pixel), never enlarged, even on both sides. `source` itself
// when the view's size is unknown.
QSize sizeForView(QSize source, QSize view);

class FrameConverter {
 public:
  // Keeps up to `keep` unused pictures' pixels for the next frames.
  explicit FrameConverter(int keep);
  ~FrameConverter();
  FrameConverter(const FrameConverter&) = delete;
  FrameConverter& operator=(const FrameConverter&) = delete;

  // `frame` (decoded, reference counted) as a picture of `size` (the
  // frame's own when empty). `parts`: slices over the row pool, 0 for as
  // many as pay off, 1 for the calling thread alone. Null when the frame
  // cannot be converted or is too large to hold.
  PicturePtr convert(const AVFrame* frame, QSize size = {}, int parts = 0);

  PicturePool& pool() { return pool_; }

 private:
  struct Scaler;
  bool prepare(const AVFrame* frame, QSize size, int parts);

  PicturePool pool_;
  std::vector<std::unique_ptr<Scaler>> scalers_;  // one per slice
  int srcW_ = 0, srcH_ = 0, srcFormat_ = -1;
  QSize size_;
};

}  // namespace ox
