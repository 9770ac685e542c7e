#include "output/stream/view_streamer.h"

#include <QPainter>

#include "base/print.h"
#include "capture/latest_frame_box.h"
#include "model/image/picture_filter.h"
#include "output/sdi/output_scene.h"
#include "output/stream/stream_quality.h"

namespace ox {

namespace {
// A view whose picture does not change is encoded this often.
constexpr double kRefreshInterval = 0.5;
// Keyframes by presentation time, so a still view (two frames a second)
// still starts a new group within a second; a keyframe that falls due is
// encoded at once, with or without a new picture.
constexpr double kKeyframeInterval = 0.9;
// Keyframes asked for by viewers (new ones, requests, overflows) come at
// most this often: whoever asks, a keyframe sooner would only raise the
// stream's rate for every viewer.
constexpr double kRequestedKeyframeSpacing = 0.5;
}  // namespace

ViewStreamer::ViewStreamer(uint8_t viewID) : ViewStreamer(viewID, Options{}) {}

ViewStreamer::ViewStreamer(uint8_t viewID, Options options)
    : viewID_(viewID), options_(std::move(options)), queue_("com.oxbrill.stream.view" + std::to_string(viewID)) {
  if (!options_.makeEncoder) options_.makeEncoder = [](int w, int h, int64_t rate, int* status) {
    return H264Encoder::create(w, h, rate, status);
  };
}

ViewStreamer::~ViewStreamer() {
  queue_.sync([this] {
    ticking_ = false;
    ++tickGeneration_;
    encoder_.reset();
  });
}

double ViewStreamer::now() const { return options_.clock ? options_.clock->now() : hostTimeNow(); }

void ViewStreamer::configure(StreamQuality quality) {
  queue_.async([this, quality] {
    const QSize size = streamQualitySize(quality);
    width_ = size.width();
    height_ = size.height();
    bitRate_ = streamQualityBitRate(quality);
    encoder_.reset();  // x264 has no frames held back in zero-latency mode
  });
}

void ViewStreamer::start() {
  queue_.async([this] {
    if (ticking_) return;
    ticking_ = true;
    forceKeyframe_ = true;
    const uint64_t generation = ++tickGeneration_;
    queue_.async([this, generation] {
      if (generation != tickGeneration_) return;
      tick();
      scheduleTick(generation);
    });
  });
}

void ViewStreamer::stop() {
  queue_.async([this] {
    ticking_ = false;
    ++tickGeneration_;
    encoder_.reset();
  });
}

void ViewStreamer::requestKeyframe() {
  queue_.async([this] { keyframeRequested_ = true; });
}

void ViewStreamer::setPanel(std::optional<StreamPanel> panel) {
  std::lock_guard guard(lock_);
  panel_ = std::move(panel);
}

std::optional<StreamPanel> ViewStreamer::panel() const {
  std::lock_guard guard(lock_);
  return panel_;
}

void ViewStreamer::sync() {
  queue_.sync([] {});
}

void ViewStreamer::scheduleTick(uint64_t generation) {
  queue_.asyncAfter(options_.tickInterval, [this, generation] {
    if (generation != tickGeneration_) return;
    tick();
    scheduleTick(generation);
  });
}

void ViewStreamer::tick() {
  const std::optional<StreamPanel> panel = this->panel();
  if (!panel) return;
  const double t = now();
  PicturePtr picture;
  switch (panel->video) {
    case StreamPanel::Video::live: {
      if (!panel->live) break;
      PicturePtr image = panel->live->read().image;
      if (image && image != lastLiveFrame_) {
        lastLiveFrame_ = image;
        lastRender_ = t;
        render(image, *panel, t);
        return;
      }
      picture = std::move(image);
      break;
    }
    case StreamPanel::Video::disk: {
      if (!panel->disk) break;
      diskReader_.setTap(panel->disk);  // the same tap keeps its serial
      const auto frame = diskReader_.newFrame(t);
      if (PicturePtr image = frame ? frame->picture : nullptr) {
        lastDiskFrame_ = image;
        lastRender_ = t;
        render(image, *panel, t);
        return;
      }
      picture = lastDiskFrame_;
      break;
    }
    case StreamPanel::Video::none: break;
  }
  if (t - lastRender_ > kRefreshInterval || (encoder_ && t - lastKeyframeTime_ >= kKeyframeInterval) ||
      (encoder_ && keyframeRequested_ && t - lastKeyframeTime_ >= kRequestedKeyframeSpacing)) {
    lastRender_ = t;
    render(picture, *panel, t);
  }
}

QImage ViewStreamer::compose(const PicturePtr& picture, const StreamPanel& panel, QSize size, double hostTime) {
  QImage canvas;
  composeInto(canvas, picture, panel, size, hostTime);
  return canvas;
}

void ViewStreamer::composeInto(QImage& canvas, const PicturePtr& picture, const StreamPanel& panel, QSize size,
                               double hostTime) {
  if (canvas.size() != size || canvas.format() != QImage::Format_ARGB32_Premultiplied)
    canvas = QImage(size, QImage::Format_ARGB32_Premultiplied);
  canvas.fill(Qt::black);
  QPainter p(&canvas);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF frame(0, 0, size.width(), size.height());
  paintPanelContent(p, frame, picture, panel.key, panel.color, panel.picture, panel.media, panel.overlay, hostTime,
                    PictureFilter::kAutoParts);
  p.end();
}

void ViewStreamer::render(const PicturePtr& picture, const StreamPanel& panel, double hostTime) {
  if (!ensureEncoder()) return;
  composeInto(canvas_, picture, panel, QSize(width_, height_), hostTime);
  const bool force = forceKeyframe_ || hostTime - lastKeyframeTime_ >= kKeyframeInterval ||
                     (keyframeRequested_ && hostTime - lastKeyframeTime_ >= kRequestedKeyframeSpacing);
  forceKeyframe_ = false;
  auto unit = encoder_->encode(canvas_, hostTime, force);
  if (!unit || unit->sampleData.empty()) return;  // that frame is dropped
  if (unit->isKeyframe) {
    lastKeyframeTime_ = hostTime;
    keyframeRequested_ = false;  // asked for before this keyframe: answered
  }
  VideoFrame frame;
  frame.viewID = viewID_;
  frame.isKeyframe = unit->isKeyframe;
  frame.hostTime = hostTime;
  if (unit->isKeyframe) {
    frame.sps = std::move(unit->sps);
    frame.pps = std::move(unit->pps);
  }
  frame.sampleData = std::move(unit->sampleData);
  if (onEncoded) onEncoded(frame);
}

bool ViewStreamer::ensureEncoder() {
  if (encoder_) return true;
  int status = 0;
  encoder_ = options_.makeEncoder(width_, height_, bitRate_, &status);
  if (!encoder_) {
    // Once per distinct failure, not on every frame.
    if (lastCreateFailure_ != status) ox::printf("[STREAM] encoder create failed: %d", status);
    lastCreateFailure_ = status;
    return false;
  }
  lastCreateFailure_.reset();
  forceKeyframe_ = true;
  lastKeyframeTime_ = -1e300;
  ox::printf("[STREAM] view %u: encoder %dx%d @ %lld kb/s", unsigned(viewID_), width_, height_,
             static_cast<long long>(bitRate_ / 1000));
  return true;
}

}  // namespace ox
