#include "output/stream/view_streamer.h"

#include <QPainter>

#include <algorithm>

#include "base/print.h"
#include "capture/latest_frame_box.h"
#include "model/image/picture_filter.h"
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
constexpr double kRetryInterval = 0.01;
}  // namespace

// A box's listener runs on the capture thread; it reaches the streamer only
// while the streamer exists.
struct ViewStreamer::Wake {
  std::mutex mutex;
  ViewStreamer* streamer = nullptr;
  void fire() {
    std::lock_guard guard(mutex);
    if (streamer) streamer->wake();
  }
};

ViewStreamer::ViewStreamer(uint8_t viewID) : ViewStreamer(viewID, Options{}) {}

ViewStreamer::ViewStreamer(uint8_t viewID, Options options)
    : viewID_(viewID),
      options_(std::move(options)),
      wake_(std::make_shared<Wake>()),
      queue_("com.oxbrill.stream.view" + std::to_string(viewID)) {
  wake_->streamer = this;
  if (!options_.makeEncoder) options_.makeEncoder = [](int w, int h, int64_t rate, int* status) {
    return H264Encoder::create(w, h, rate, status);
  };
}

ViewStreamer::~ViewStreamer() {
  {
    std::lock_guard guard(wake_->mutex);
    wake_->streamer = nullptr;
  }
  {
    std::lock_guard guard(lock_);
    if (listenedBox_) listenedBox_->removeListener(listener_);
    listenedBox_.reset();
    fullSizeHold_.reset();
  }
  queue_.sync([this] {
    streaming_ = false;
    ++timerSerial_;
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

void ViewStreamer::updateFullSizeHold() {
  if (started_ && listenedBox_) {
    fullSizeHold_ = listenedBox_->holdFullSize();
  } else {
    fullSizeHold_.reset();
  }
}

void ViewStreamer::start() {
  {
    std::lock_guard guard(lock_);
    started_ = true;
    updateFullSizeHold();
  }
  queue_.async([this] {
    if (streaming_) return;
    streaming_ = true;
    forceKeyframe_ = true;
    tick();
    scheduleTimer();
  });
}

void ViewStreamer::stop() {
  {
    std::lock_guard guard(lock_);
    started_ = false;
    updateFullSizeHold();
  }
  queue_.async([this] {
    streaming_ = false;
    ++timerSerial_;
    timerDue_ = 0;
    encoder_.reset();
  });
}

void ViewStreamer::requestKeyframe() {
  queue_.async([this] {
    keyframeRequested_ = true;
    if (streaming_) scheduleTimer();
  });
}

void ViewStreamer::setPanel(std::optional<OutputPanel> panel) {
  std::shared_ptr<LatestFrameBox> box =
      panel && panel->video.kind == PanelVideo::Kind::live ? panel->video.live : nullptr;
  {
    std::lock_guard guard(lock_);
    panel_ = std::move(panel);
    if (box != listenedBox_) {
      if (listenedBox_) listenedBox_->removeListener(listener_);
      listenedBox_ = std::move(box);
      if (listenedBox_) listener_ = listenedBox_->addListener([wake = std::weak_ptr<Wake>(wake_)] {
        if (auto w = wake.lock()) w->fire();
      });
      updateFullSizeHold();
    }
  }
  wake();  // a new source may have a picture already
}

std::optional<OutputPanel> ViewStreamer::panel() const {
  std::lock_guard guard(lock_);
  return panel_;
}

void ViewStreamer::sync() {
  queue_.sync([] {});
}

void ViewStreamer::wake() {
  if (wakePending_.exchange(true)) return;  // the waiting look reads the newest picture
  queue_.async([this] {
    wakePending_ = false;
    if (!streaming_) return;
    tick();
    scheduleTimer();
  });
}

void ViewStreamer::scheduleTimer() {
  const std::optional<OutputPanel> panel = this->panel();
  if (!streaming_ || !panel) return;
  const double t = now();
  double due = lastRender_ + kRefreshInterval + 1e-3;  // the refresh wants strictly more
  if (encoder_) {
    due = std::min(due, lastKeyframeTime_ + kKeyframeInterval);
    if (keyframeRequested_) due = std::min(due, lastKeyframeTime_ + kRequestedKeyframeSpacing);
  }
  // A deadline the last look could not serve (a frame the encoder dropped)
  // is tried again soon, not in a loop. Another clock's deadlines say
  // nothing about how long to sleep: it is looked at every clockCheckInterval.
  double wait = due <= t           ? kRetryInterval
                : options_.clock ? options_.clockCheckInterval
                                 : std::min(due - t, options_.clockCheckInterval);
  if (panel->video.kind == PanelVideo::Kind::disk) wait = std::min(wait, options_.diskPollInterval);
  const double fireAt = hostTimeNow() + wait;
  // The timer already set comes first: it looks again when it fires.
  if (timerDue_ > 0 && timerDue_ <= fireAt + 0.001) return;
  const uint64_t serial = ++timerSerial_;
  timerDue_ = fireAt;
  queue_.asyncAfter(wait, [this, serial] {
    if (serial != timerSerial_) return;
    timerDue_ = 0;
    tick();
    scheduleTimer();
  });
}

void ViewStreamer::tick() {
  const std::optional<OutputPanel> panel = this->panel();
  if (!panel) return;
  const double t = now();
  PicturePtr picture;
  switch (panel->video.kind) {
    case PanelVideo::Kind::live: {
      if (!panel->video.live) break;
      PicturePtr image = panel->video.live->read().image;
      if (image && image != lastLiveFrame_) {
        lastLiveFrame_ = image;
        lastRender_ = t;
        render(image, *panel, t);
        return;
      }
      picture = std::move(image);
      break;
    }
    case PanelVideo::Kind::disk: {
      if (!panel->video.disk) break;
      diskReader_.setTap(panel->video.disk);  // the same tap keeps its serial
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
    case PanelVideo::Kind::none: break;
  }
  if (t - lastRender_ > kRefreshInterval || (encoder_ && t - lastKeyframeTime_ >= kKeyframeInterval) ||
      (encoder_ && keyframeRequested_ && t - lastKeyframeTime_ >= kRequestedKeyframeSpacing)) {
    lastRender_ = t;
    render(picture, *panel, t);
  }
}

QImage ViewStreamer::compose(const PicturePtr& picture, const OutputPanel& panel, QSize size, double hostTime) {
  QImage canvas;
  composeInto(canvas, picture, panel, size, hostTime);
  return canvas;
}

void ViewStreamer::composeInto(QImage& canvas, const PicturePtr& picture, const OutputPanel& panel, QSize size,
                               double hostTime) {
  if (canvas.size() != size || canvas.format() != QImage::Format_ARGB32_Premultiplied)
    canvas = QImage(size, QImage::Format_ARGB32_Premultiplied);
  canvas.fill(Qt::black);
  QPainter p(&canvas);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF frame(0, 0, size.width(), size.height());
  paintPanelContent(p, frame, picture, panel, hostTime, PictureFilter::kAutoParts);
  p.end();
}

void ViewStreamer::render(const PicturePtr& picture, const OutputPanel& panel, double hostTime) {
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
