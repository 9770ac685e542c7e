#pragma once
// The monitoring picture's filters for one (key, colour) pair: the chroma key
// first, then the colour adjustment, in one pass over each row. Cheap to
// make (one cache lookup); make one per frame or keep it while the settings
// stay the same. Recorded files never go through here.
#include "model/image/chroma_key_filter.h"
#include "model/image/color_chain.h"
#include "model/image/image_params.h"
#include "model/picture.h"

#include <QImage>

namespace ox {

class PictureFilter {
 public:
  // Split the frame across the shared pool when it is large enough.
  static constexpr int kAutoParts = 0;

  PictureFilter() = default;
  PictureFilter(const ChromaKeyParams& key, const ColorParams& color);

  // Nothing to do: both tools off, refused or neutral.
  bool isIdentity() const { return !key_.isActive() && (!color_.isActive() || color_.isIdentity()); }
  const ChromaKeyFilter& key() const { return key_; }
  const ColorChain& color() const { return color_; }

  // Filters rows [y0, y1) of premultiplied ARGB32 pixels; src may equal dst.
  void applyRows(const uchar* src, qsizetype srcStride, uchar* dst, qsizetype dstStride, int width, int y0,
                 int y1) const;

  // A new image, or src itself when there is nothing to do. Other formats are
  // converted to ARGB32 premultiplied first. parts: slices for the shared
  // pool (1 = this thread only).
  QImage apply(const QImage& src, int parts = kAutoParts) const;
  void applyInPlace(QImage& image, int parts = kAutoParts) const;
  // The same picture object when there is nothing to do.
  PicturePtr apply(const PicturePtr& picture, int parts = kAutoParts) const;
  // Only the pixels inside `region` (clipped to the picture) filtered, the
  // rest transparent: for a view that shows no more than that region.
  PicturePtr apply(const PicturePtr& picture, const QRect& region, int parts = kAutoParts) const;
  // `src` reduced to `size` (area average, sides clamped to src's) and
  // filtered in one pass over each row. Only the rows and columns that show
  // `region` (in src's pixels) are made, the rest is transparent. Writes
  // into `out`, reusing its pixels when it has that size and holds them alone.
  void applyScaled(const QImage& src, QSize size, const QRect& region, QImage& out, int parts = kAutoParts) const;

 private:
  int partsFor(const QImage& image, int parts) const;

  ChromaKeyFilter key_;
  ColorChain color_;
};

}  // namespace ox
