#pragma once
// The mix tool's overlay media: a still image, an animated GIF or a video
// that loops without sound, loaded once per file and shared by both views,
// the panels, the SDI output and the stream. A source never changes after
// it is made, except a video's decoder state, which has its own lock.
#include "base/host_clock.h"
#include "model/enums.h"
#include "model/layer_transform.h"

#include <QImage>
#include <QRectF>
#include <QSize>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

class QObject;
class QPainter;

namespace ox {

class LoopingVideoDecoder;

// What decoding an animation may cost: frames stop being decoded once their
// pixels would pass the cap (the frames before it still play), and stored
// frames are scaled to fit maxFrameSide.
struct MediaOverlayLimits {
  qint64 maxAnimationPixels = qint64(64) * 1024 * 1024;
  int maxFrameSide = 3840;
};

class MediaOverlaySource {
 public:
  static constexpr std::array<std::string_view, 8> imageTypes = {"png", "jpg", "jpeg", "heic",
                                                                 "tif", "tiff", "bmp", "webp"};
  static constexpr std::array<std::string_view, 3> videoTypes = {"mov", "mp4", "m4v"};

  using Limits = MediaOverlayLimits;

  // By the extension, compared in lower case: "gif" first, then the image
  // list, then the video list; none for anything else or no extension.
  static std::optional<MixMediaKind> kind(const QString& path);

  // Decodes on the calling thread. None when the file is missing, of no
  // known kind or unreadable. `clock` gives startedAt and is kept by
  // nobody: only its reading at load time matters.
  static std::shared_ptr<MediaOverlaySource> loadNow(const QString& path, const HostClock& clock = systemClock(),
                                                     const Limits& limits = {});
  // Decodes on the overlay loading thread and hands the result (or none)
  // to `done` on the main thread; dropped when `context` is gone by then.
  using Completion = std::function<void(std::shared_ptr<MediaOverlaySource>)>;
  static void load(const QString& path, QObject* context, Completion done, const HostClock& clock = systemClock());

  // One GIF frame's delay in seconds from the delay the file gives (none
  // when it gives none): 0.1 s without a delay or below 0.02 s.
  static double gifDelay(std::optional<double> seconds);

  ~MediaOverlaySource();
  MediaOverlaySource(const MediaOverlaySource&) = delete;
  MediaOverlaySource& operator=(const MediaOverlaySource&) = delete;

  const QString& path() const { return path_; }
  MixMediaKind kind() const { return kind_; }
  // Images: the first frame's size; video: the displayed (upright) size.
  QSize naturalSize() const { return naturalSize_; }
  const std::vector<QImage>& frames() const { return frames_; }
  // For each frame, when it ends, counted from the start of the loop.
  const std::vector<double>& frameEnds() const { return frameEnds_; }
  double startedAt() const { return startedAt_; }
  bool isVideo() const { return video_ != nullptr; }

  // Still or animated frame to show at a host time; null for a video.
  QImage imageFrame(double hostTime) const;
  // The picture to show at a host time, any kind; callable from any thread.
  QImage frame(double hostTime) const;

 private:
  MediaOverlaySource() = default;

  QString path_;
  MixMediaKind kind_ = MixMediaKind::image;
  QSize naturalSize_;
  std::vector<QImage> frames_;
  std::vector<double> frameEnds_;
  double startedAt_ = 0;
  std::unique_ptr<LoopingVideoDecoder> video_;
};

// A source placed on one view: the view's mix placement and opacity.
struct MediaOverlayLayer {
  std::shared_ptr<MediaOverlaySource> source;
  LayerTransform transform;
  double opacity = 100;  // percent

  // Where the medium lands in `area` (before its turn), from its natural size.
  QRectF placement(const QRectF& area) const;
  // The frame at `hostTime` placed in `area`, turned and faded, clipped to it.
  void paint(QPainter& p, const QRectF& area, double hostTime) const;

  bool operator==(const MediaOverlayLayer&) const = default;
};

}  // namespace ox
