#include "playback/frame_converter.h"

#include "base/ffmpeg_handles.h"
#include "library/media_decoding.h"
#include "model/image/row_pool.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <cmath>

namespace ox {

namespace {

// Rows per slice below which splitting costs more than it saves.
constexpr int kMinSliceRows = 64;
// A player's conversion takes at most this many slices: two players and the
// recorder share the row pool.
constexpr int kMaxParts = 4;

void keepPixels(void*, uint8_t*) {}  // the picture owns them

}  // namespace

QSize sizeForView(QSize source, QSize view) {
  if (source.isEmpty() || view.isEmpty()) return source;
  const double scale = std::max(double(view.width()) / source.width(), double(view.height()) / source.height());
  if (scale >= 1) return source;
  auto even = [](double v) { return std::max(2, int(std::ceil(v / 2)) * 2); };
  const QSize out(even(source.width() * scale), even(source.height() * scale));
  return out.width() >= source.width() || out.height() >= source.height() ? source : out;
}

struct FrameConverter::Scaler {
  SwsPtr sws;
  FramePtr dst{av_frame_alloc()};
};

FrameConverter::FrameConverter(int keep) : pool_(keep) {}
FrameConverter::~FrameConverter() = default;

bool FrameConverter::prepare(const AVFrame* f, QSize size, int parts) {
  if (f->width != srcW_ || f->height != srcH_ || f->format != srcFormat_ || size != size_) {
    scalers_.clear();
    srcW_ = f->width;
    srcH_ = f->height;
    srcFormat_ = f->format;
    size_ = size;
  }
  // Shrinking for a view: the fast horizontal filter (a third less work);
  // the vertical one stays bilinear.
  const int flags = size.width() < f->width ? SWS_FAST_BILINEAR : SWS_BILINEAR;
  while (static_cast<int>(scalers_.size()) < parts) {
    auto s = std::make_unique<Scaler>();
    s->sws.reset(sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), size.width(),
                                size.height(), AV_PIX_FMT_BGRA, flags, nullptr, nullptr, nullptr));
    if (!s->sws || !s->dst) return false;
    scalers_.push_back(std::move(s));
  }
  return true;
}

PicturePtr FrameConverter::convert(const AVFrame* f, QSize size, int parts) {
  if (!f || f->width <= 0 || f->height <= 0) return nullptr;
  if (moviePictureTooLarge(f->width, f->height)) return nullptr;
  if (size.isEmpty()) size = QSize(f->width, f->height);
  if (moviePictureTooLarge(size.width(), size.height())) return nullptr;
  RowPool& rows = RowPool::shared();
  if (parts <= 0) parts = std::min({rows.workerCount() + 1, kMaxParts, std::max(1, size.height() / kMinSliceRows)});
  // Slicing needs the frame API, which takes a reference to the frame.
  if (!f->buf[0]) parts = 1;
  if (!prepare(f, size, parts)) return nullptr;
  // BGRA in memory is QImage's 32-bit ARGB on little-endian machines; the
  // scaler writes opaque alpha, so the premultiplied form holds the same bytes.
  QImage image = pool_.take(size.width(), size.height());
  if (image.isNull()) return nullptr;
  uint8_t* pixels = image.bits();
  const int stride = static_cast<int>(image.bytesPerLine());
  if (parts == 1) {
    uint8_t* dst[4] = {pixels, nullptr, nullptr, nullptr};
    int dstStride[4] = {stride, 0, 0, 0};
    if (sws_scale(scalers_[0]->sws.get(), f->data, f->linesize, 0, f->height, dst, dstStride) <= 0) return nullptr;
    return std::make_shared<const Picture>(std::move(image));
  }
  // Each slice has its own scaler: one scaler's state belongs to one thread.
  // Slices start on rows the scaler can begin at (even rows for 4:2:0).
  const int align = static_cast<int>(std::max(1u, sws_receive_slice_alignment(scalers_[0]->sws.get())));
  const int units = (size.height() + align - 1) / align;
  std::atomic<int> nextScaler{0};
  std::atomic<bool> failed{false};
  rows.run(units, parts, [&](int a, int b) {
    Scaler& s = *scalers_[nextScaler.fetch_add(1)];
    AVFrame* d = s.dst.get();
    d->format = AV_PIX_FMT_BGRA;
    d->width = size.width();
    d->height = size.height();
    d->data[0] = pixels;
    d->linesize[0] = stride;
    d->buf[0] = av_buffer_create(pixels, std::size_t(stride) * size.height(), keepPixels, nullptr, 0);
    const int y0 = a * align;
    const int y1 = std::min(size.height(), b * align);
    const bool ok = d->buf[0] && sws_frame_start(s.sws.get(), d, f) >= 0 &&
                    sws_send_slice(s.sws.get(), 0, f->height) >= 0 &&
                    sws_receive_slice(s.sws.get(), y0, y1 - y0) >= 0;
    if (!ok) failed = true;
    sws_frame_end(s.sws.get());
    av_frame_unref(d);
  });
  if (failed) return nullptr;
  return std::make_shared<const Picture>(std::move(image));
}

}  // namespace ox
