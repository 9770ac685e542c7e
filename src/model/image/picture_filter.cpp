/*
 * Runs the chroma key and the colour adjustment over premultiplied ARGB32 pixels, one row at a
 * time. applyRows is the per-row core that every public entry point reaches through RowPool
 * slices, each slice getting a half-open range of rows. The whole-image paths convert the format
 * and filter every row. The region paths zero everything outside the clipped region and filter
 * only inside it. applyScaled reduces the source with a thread-local PictureScaler and filters
 * each scaled row in place right after it is made.
 */
#include "model/image/picture_filter.h"

#include "model/image/picture_scaler.h"
#include "model/image/row_pool.h"

#include <algorithm>
#include <cstring>

namespace ox {

PictureFilter::PictureFilter(const ChromaKeyParams& key, const ColorParams& color) : key_(key), color_(color) {}

void PictureFilter::applyRows(const uchar* src, qsizetype srcStride, uchar* dst, qsizetype dstStride, int width,
                              int y0, int y1) const {
  // Decided once per call; a neutral colour chain is skipped here because its applyRow would still
  // touch every pixel.
  const bool runColor = color_.isActive() && !color_.isIdentity();
  for (int y = y0; y < y1; ++y) {
    const auto* in = reinterpret_cast<const uint32_t*>(src + y * srcStride);
    auto* out = reinterpret_cast<uint32_t*>(dst + y * dstStride);
    if (key_.isActive()) {
      // The key writes into out, and the colour then runs in place on out, so the key always sees
      // the unadjusted colours.
      key_.applyRow(in, out, width);
      if (runColor) color_.applyRow(out, out, width);
    } else if (runColor) {
      color_.applyRow(in, out, width);
    } else if (in != out) {
      std::copy(in, in + width, out);
    }
  }
}

int PictureFilter::partsFor(const QImage& image, int parts) const {
  // Any explicit count below 1, for example -3, becomes 1.
  if (parts != kAutoParts) return std::max(parts, 1);
  // Small pictures are not worth waking the pool for.
  if (qsizetype(image.width()) * image.height() < 256 * 1024) return 1;
  // One slice per worker plus the calling thread, but no slice under 16 rows: a picture 100 rows
  // high gets at most 6 slices.
  return std::min(RowPool::shared().workerCount() + 1, std::max(1, image.height() / 16));
}

QImage PictureFilter::apply(const QImage& src, int parts) const {
  if (isIdentity() || src.isNull()) return src;
  QImage in = src.format() == QImage::Format_ARGB32_Premultiplied
                  ? src
                  : src.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QImage out(in.size(), QImage::Format_ARGB32_Premultiplied);
  // src is returned as given, so the caller always receives a usable image.
  if (out.isNull()) return src;  // out of memory: show the picture unfiltered
  const uchar* s = in.constBits();
  uchar* d = out.bits();
  const qsizetype ss = in.bytesPerLine(), ds = out.bytesPerLine();
  const int w = in.width();
  RowPool::shared().run(in.height(), partsFor(in, parts),
                        [&](int y0, int y1) { applyRows(s, ss, d, ds, w, y0, y1); });
  return out;
}

void PictureFilter::applyInPlace(QImage& image, int parts) const {
  if (isIdentity() || image.isNull()) return;
  if (image.format() != QImage::Format_ARGB32_Premultiplied)
    image.convertTo(QImage::Format_ARGB32_Premultiplied);
  uchar* d = image.bits();
  const qsizetype ds = image.bytesPerLine();
  const int w = image.width();
  RowPool::shared().run(image.height(), partsFor(image, parts),
                        [&](int y0, int y1) { applyRows(d, ds, d, ds, w, y0, y1); });
}

PicturePtr PictureFilter::apply(const PicturePtr& picture, int parts) const {
  if (!picture || isIdentity() || picture->isNull()) return picture;
  return std::make_shared<const Picture>(apply(picture->image(), parts));
}

PicturePtr PictureFilter::apply(const PicturePtr& picture, const QRect& region, int parts) const {
  if (!picture || isIdentity() || picture->isNull()) return picture;
  const QImage& src = picture->image();
  const QRect r = region.intersected(src.rect());
  // A region covering the whole picture needs no margins, so it takes the plain path.
  if (r == src.rect()) return apply(picture, parts);
  QImage in = src.format() == QImage::Format_ARGB32_Premultiplied
                  ? src
                  : src.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QImage out(in.size(), QImage::Format_ARGB32_Premultiplied);
  if (out.isNull()) return picture;  // out of memory: show the picture unfiltered
  const qsizetype ss = in.bytesPerLine(), ds = out.bytesPerLine();
  if (r.isEmpty()) {
    out.fill(Qt::transparent);
    return std::make_shared<const Picture>(std::move(out));
  }
  uchar* d = out.bits();
  // Transparent rows above and below, then the columns beside the region.
  std::memset(d, 0, size_t(ds) * r.top());
  std::memset(d + ds * (r.bottom() + 1), 0, size_t(ds) * (in.height() - r.bottom() - 1));
  // Both bases start at the region's left column (4 bytes a pixel); adding r.top() rows below lets
  // applyRows take a and b as rows counted from the region's top.
  const uchar* s = in.constBits() + qsizetype(r.left()) * 4;
  uchar* dr = d + qsizetype(r.left()) * 4;
  const int w = r.width();
  RowPool::shared().run(r.height(), partsFor(in, parts), [&](int a, int b) {
    for (int y = r.top() + a; y < r.top() + b; ++y) {
      // Each slice clears the side margins of only its own rows, so no two slices write the same
      // row.
      std::memset(d + ds * y, 0, size_t(r.left()) * 4);
      std::memset(d + ds * y + qsizetype(r.right() + 1) * 4, 0, size_t(in.width() - r.right() - 1) * 4);
    }
    applyRows(s + ss * r.top(), ss, dr + ds * r.top(), ds, w, a, b);
  });
  return std::make_shared<const Picture>(std::move(out));
}

void PictureFilter::applyScaled(const QImage& source, QSize size, const QRect& region, QImage& out, int parts) const {
  if (source.isNull() || size.isEmpty()) {
    out = QImage();
    return;
  }
  const QImage src = source.format() == QImage::Format_ARGB32_Premultiplied
                         ? source
                         : source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  // The weights depend on the sizes only: kept while they stay the same.
  thread_local PictureScaler kept;
  // The clamped target is compared, as PictureScaler clamps it: a 1920x1080 source asked for
  // 4000x100 keeps a scaler whose target is 1920x100.
  if (kept.from() != src.size() || kept.to() != size.boundedTo(src.size()).expandedTo(QSize(1, 1)))
    kept = PictureScaler(src.size(), size);
  // The pool's workers read this thread's copy.
  const PictureScaler& scaler = kept;
  const QSize to = scaler.to();
  if (out.size() != to || out.format() != QImage::Format_ARGB32_Premultiplied)
    out = QImage(to, QImage::Format_ARGB32_Premultiplied);
  if (out.isNull()) return;
  uchar* d = out.bits();
  const qsizetype ds = out.bytesPerLine();
  const double sx = double(to.width()) / src.width(), sy = double(to.height()) / src.height();
  // Region mapped into output pixels, rounded outward, grown by one pixel on each side, then
  // clipped to out.
  const QRect r = QRectF(region.x() * sx, region.y() * sy, region.width() * sx, region.height() * sy)
                      .toAlignedRect()
                      .adjusted(-1, -1, 1, 1) &
                  out.rect();
  if (r.isEmpty()) {
    out.fill(Qt::transparent);
    return;
  }
  std::memset(d, 0, size_t(ds) * r.top());
  std::memset(d + ds * (r.bottom() + 1), 0, size_t(ds) * (to.height() - r.bottom() - 1));
  const uchar* s = src.constBits();
  const qsizetype ss = src.bytesPerLine();
  const bool filtering = !isIdentity();
  uchar* dr = d + qsizetype(r.left()) * 4;
  RowPool::shared().run(r.height(), partsFor(out, parts), [&](int a, int b) {
    for (int y = r.top() + a; y < r.top() + b; ++y) {
      std::memset(d + ds * y, 0, size_t(r.left()) * 4);
      std::memset(d + ds * y + qsizetype(r.right() + 1) * 4, 0, size_t(to.width() - r.right() - 1) * 4);
      // The scaler writes columns r.left()..r.right() of row y; the filter then runs in place on
      // those same pixels, starting at dr.
      scaler.scaleRows(s, ss, d, ds, r.left(), r.right() + 1, y, y + 1);
      if (filtering) applyRows(dr, ds, dr, ds, r.width(), y, y + 1);
    }
  });
}

}  // namespace ox
