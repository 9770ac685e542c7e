/*
 * Loads overlay media into immutable sources and draws them on views. Videos go to a looping
 * decoder, HEIF stills are read through libheif, and other images go through QImageReader. GIF
 * delays are read straight from the file's blocks. Each source records its start time on the given
 * clock. Drawing maps a host time to a frame: through the decoder for video, or through the
 * cumulative frameEnds table for images. MediaOverlayLayer then places, turns, fades and clips
 * that frame.
 */
#include "tools/media_overlay.h"

#include "base/main_thread.h"
#include "base/media_input.h"
#include "base/print.h"
#include "base/serial_queue.h"
#include "tools/looping_video_decoder.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPointer>

#include <libheif/heif.h>

#include <algorithm>
#include <cmath>

namespace ox {

namespace {

constexpr double kDefaultGifDelay = 0.1;
constexpr double kShortestGifDelay = 0.02;

// One queue for every background load, made on first use.
SerialQueue& loadQueue() {
  static SerialQueue queue("com.oxbrill.MediaOverlay.load");
  return queue;
}

// Scales down to fit a maxSide square, keeping the aspect, then stores the image premultiplied.
// For example, 7680x4320 with maxSide 3840 becomes 3840x2160.
QImage fitted(QImage image, int maxSide) {
  if (image.width() > maxSide || image.height() > maxSide)
    image = image.scaled(maxSide, maxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  if (image.format() != QImage::Format_ARGB32_Premultiplied)
    image.convertTo(QImage::Format_ARGB32_Premultiplied);
  return image;
}

// The delay each image of a GIF declares in its graphic control block, in
// file order; none for an image without one. The image reader carries the
// previous image's delay over to such an image, so the blocks are read here.
std::vector<std::optional<double>> gifDelays(const QString& path) {
  std::vector<std::optional<double>> out;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return out;
  const QByteArray b = file.readAll();
  const auto byte = [&](qsizetype i) { return i < b.size() ? static_cast<unsigned char>(b[i]) : 0u; };
  if (b.size() < 13 || !b.startsWith("GIF")) return out;
  qsizetype i = 13;
  // A global colour table follows the 13-byte header when the top flag bit is set. Its size is 3 *
  // 2^(n+1) bytes, so n = 7 gives 768 bytes.
  if (byte(10) & 0x80) i += 3 * (qsizetype(1) << ((byte(10) & 0x07) + 1));
  const auto skipSubBlocks = [&](qsizetype at) {
    while (at < b.size() && byte(at) != 0) at += byte(at) + 1;
    return at + 1;
  };
  std::optional<double> pending;
  while (i < b.size()) {
    const unsigned block = byte(i);
    if (block == 0x21) {
      // The delay is two little-endian bytes in hundredths of a second: bytes 10, 0 give 0.1 s. It
      // stays pending until the next image claims it, so an image without its own block gets none.
      if (byte(i + 1) == 0xF9 && byte(i + 2) >= 4) pending = (byte(i + 4) | (byte(i + 5) << 8)) / 100.0;
      i = skipSubBlocks(i + 2);
    } else if (block == 0x2C) {
      out.push_back(pending);
      pending.reset();
      const unsigned flags = byte(i + 9);
      i += 10;
      // A local colour table, sized like the global one, sits between the descriptor and the image
      // data.
      if (flags & 0x80) i += 3 * (qsizetype(1) << ((flags & 0x07) + 1));
      i = skipSubBlocks(i + 1);  // after the code size byte
    } else {
      break;  // trailer or damage
    }
  }
  return out;
}

struct HeifContextFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HeifHandleFree {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct HeifImageFree {
  void operator()(heif_image* i) const { heif_image_release(i); }
};

// Only the "heic" suffix, in any case, takes the libheif path.
bool isHeif(const QString& path) { return QFileInfo(path).suffix().compare(QLatin1String("heic"), Qt::CaseInsensitive) == 0; }

// The primary picture of a HEIF file, turned and mirrored as the file says;
// null when it does not decode or is larger than the image reader would
// accept.
QImage readHeif(const QString& path) {
  std::unique_ptr<heif_context, HeifContextFree> context(heif_context_alloc());
  if (!context) return {};
  const QByteArray file = QFile::encodeName(path);
  if (heif_context_read_from_file(context.get(), file.constData(), nullptr).code != heif_error_Ok) return {};
  heif_image_handle* rawHandle = nullptr;
  if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok) return {};
  std::unique_ptr<heif_image_handle, HeifHandleFree> handle(rawHandle);
  const qint64 w = heif_image_handle_get_width(handle.get());
  const qint64 h = heif_image_handle_get_height(handle.get());
  // QImageReader::allocationLimit() is in MiB and the decode is RGBA, 4 bytes per pixel. An
  // 8000x6000 picture needs 192,000,000 bytes, about 183 MiB.
  if (w <= 0 || h <= 0 || w * h * 4 > qint64(QImageReader::allocationLimit()) * 1024 * 1024) return {};
  heif_image* rawImage = nullptr;
  if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code !=
      heif_error_Ok)
    return {};
  std::unique_ptr<heif_image, HeifImageFree> image(rawImage);
  int stride = 0;
  const uint8_t* pixels = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
  // Each row needs at least width * 4 bytes, or the QImage would read past the plane.
  if (!pixels || width <= 0 || height <= 0 || stride < width * 4) return {};
  // The copy is needed because the plane belongs to the heif_image, which is released on return.
  return QImage(pixels, width, height, stride, QImage::Format_RGBA8888).copy();
}

}  // namespace

std::optional<MixMediaKind> MediaOverlaySource::kind(const QString& path) {
  const std::string ext = QFileInfo(path).suffix().toLower().toStdString();
  if (ext.empty()) return std::nullopt;
  if (ext == "gif") return MixMediaKind::animatedImage;
  for (auto t : imageTypes)
    if (t == ext) return MixMediaKind::image;
  for (auto t : videoTypes)
    if (t == ext) return MixMediaKind::video;
  return std::nullopt;
}

double MediaOverlaySource::gifDelay(std::optional<double> seconds) {
  // The negated test also sends NaN to the default. For example, 0.01 gives 0.1, while 0.05 stays
  // 0.05.
  if (!seconds || !(*seconds >= kShortestGifDelay)) return kDefaultGifDelay;
  return *seconds;
}

MediaOverlaySource::~MediaOverlaySource() = default;

std::shared_ptr<MediaOverlaySource> MediaOverlaySource::loadNow(const QString& path, const HostClock& clock,
                                                                const Limits& limits) {
  const QFileInfo info(path);
  if (!isPlainMediaFile(QFile::encodeName(path).toStdString())) return nullptr;
  const auto fileKind = kind(path);
  if (!fileKind) return nullptr;

  std::shared_ptr<MediaOverlaySource> source(new MediaOverlaySource());
  source->path_ = path;

  if (*fileKind == MixMediaKind::video) {
    auto decoder = LoopingVideoDecoder::open(path.toStdString());
    if (!decoder) return nullptr;
    source->kind_ = MixMediaKind::video;
    source->naturalSize_ = decoder->naturalSize();
    source->video_ = std::move(decoder);
    source->startedAt_ = clock.now();
    return source;
  }

  if (isHeif(path)) {
    // The image reader has no HEIF plugin here: one still, read directly.
    QImage image = readHeif(path);
    if (image.isNull()) return nullptr;
    source->naturalSize_ = image.size();
    source->frames_.push_back(fitted(std::move(image), limits.maxFrameSide));
    // A still gets one frame ending at 1.0, so imageFrame always returns it.
    source->frameEnds_.push_back(1.0);
    source->startedAt_ = clock.now();
    return source;
  }

  QImageReader reader(path);
  if (!reader.canRead()) return nullptr;
  const bool animated = *fileKind == MixMediaKind::animatedImage;
  const int count = animated ? reader.imageCount() : 1;
  // imageCount() may report 0 or fail, and then exactly one image is read.
  const int n = animated && count > 1 ? count : 1;
  const auto declared = animated ? gifDelays(path) : std::vector<std::optional<double>>();
  double sum = 0;
  qint64 pixels = 0;
  for (int i = 0; i < n; ++i) {
    QImage image;
    if (!reader.read(&image) || image.isNull()) continue;  // a frame that does not decode is skipped
    pixels += qint64(image.width()) * image.height();
    // The cap counts pixels of all frames so far, this one included. It is only checked once a
    // frame is kept, so a single huge first frame still shows.
    if (animated && !source->frames_.empty() && pixels > limits.maxAnimationPixels) {
      printLine("[MIX] " + info.fileName().toStdString() + ": animation too large, showing its first " +
                std::to_string(source->frames_.size()) + " frames");
      break;
    }
    if (source->frames_.empty()) source->naturalSize_ = image.size();
    // The block list can be shorter than the reader's frames; missing entries fall back through
    // gifDelay.
    const auto fileDelay = std::size_t(i) < declared.size() ? declared[std::size_t(i)] : std::nullopt;
    const double delay = animated ? gifDelay(fileDelay) : 1.0;
    source->frames_.push_back(fitted(std::move(image), limits.maxFrameSide));
    sum += delay;
    // The ends are cumulative: delays 0.1, 0.2, 0.1 give frameEnds 0.1, 0.3, 0.4.
    source->frameEnds_.push_back(sum);
  }
  if (source->frames_.empty()) return nullptr;
  // A GIF that yields a single frame is downgraded to a still.
  source->kind_ = source->frames_.size() > 1 ? MixMediaKind::animatedImage : MixMediaKind::image;
  source->startedAt_ = clock.now();
  return source;
}

void MediaOverlaySource::load(const QString& path, QObject* context, Completion done, const HostClock& clock) {
  QPointer<QObject> guard(context);
  // Only the default limits apply here. The QPointer is tested on the main thread, so `done` is
  // skipped if `context` was destroyed while the load ran.
  loadQueue().async([path, guard, done = std::move(done), &clock] {
    auto source = loadNow(path, clock);
    postToMain([guard, done, source] {
      if (guard) done(source);
    });
  });
}

QImage MediaOverlaySource::imageFrame(double hostTime) const {
  if (frames_.empty()) return {};
  const double last = frameEnds_.empty() ? 0 : frameEnds_.back();
  if (last > 0) {
    // Time wraps over the loop length. With ends 0.1, 0.3, 0.4 and 1.05 s elapsed, t = 0.25 and
    // the second frame shows. A negative elapsed time gives a negative t, and with it the first
    // frame.
    const double t = std::fmod(hostTime - startedAt_, last);
    for (std::size_t i = 0; i < frames_.size() && i < frameEnds_.size(); ++i)
      if (frameEnds_[i] > t) return frames_[i];
    return frames_.back();
  }
  return frames_.front();
}

QImage MediaOverlaySource::frame(double hostTime) const {
  // A video gets seconds since load; the decoder counts them on across loops.
  if (video_) return video_->frameAt(hostTime - startedAt_);
  return imageFrame(hostTime);
}

QRectF MediaOverlayLayer::placement(const QRectF& area) const {
  const QSizeF natural = source ? QSizeF(source->naturalSize()) : QSizeF();
  return transform.rect(natural, area);
}

void MediaOverlayLayer::paint(QPainter& p, const QRectF& area, double hostTime) const {
  if (!source) return;
  // Opacity is a percentage. The following test also stops a NaN, which std::clamp passes through.
  const double alpha = std::clamp(opacity / 100.0, 0.0, 1.0);
  if (!(alpha > 0)) return;
  const QImage picture = source->frame(hostTime);
  if (picture.isNull() || picture.width() <= 0) return;
  const QRectF r = placement(area);
  p.save();
  p.setClipRect(area, Qt::IntersectClip);
  p.setOpacity(p.opacity() * alpha);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // The turn is about the placement's centre, so the medium rotates in place.
  if (transform.rotation != 0) {
    p.translate(r.center());
    p.rotate(transform.rotation);
    p.translate(-r.center());
  }
  p.drawImage(r, picture);
  p.restore();
}

}  // namespace ox
