/*
 * Draws scenes into ARGB frames on a private serial queue and pushes them to the output. setScene,
 * on the main thread, swaps the scene under sceneLock_, holds live boxes at full size, and makes
 * the first live box the pacing source: its new pictures queue a render. A generation-stamped
 * timer chain also renders whenever no frame has been drawn for 1.5 frame periods, so disk and
 * empty panels keep flowing. Each frame composes its layers onto a canvas, reorders the bytes for
 * the card, pushes them and adds to statistics read under statsLock_.
 */
#include "output/sdi/output_renderer.h"

#include <QPainter>
#include <QtEndian>

#include <cmath>
#include <cstdlib>

#include "base/print.h"
#include "bridges/aja/aja_output.h"
#include "capture/latest_frame_box.h"
#include "model/image/settings_params.h"

namespace ox {

namespace {
// Frames between stats reports: at 25 fps, one report a minute.
constexpr int kStatsEvery = 1500;
// With OXBRILL_DUMP_OUTPUT set, one frame in every 50 is written, up to 10 files.
constexpr int kDumpEvery = 50;
constexpr int kDumpLimit = 10;
// Disk readers kept, one per tap; reaching this count drops them all.
constexpr size_t kDiskOutputsKept = 5;
const QColor kNoPictureGrey = QColor::fromRgbF(0.07f, 0.07f, 0.07f);

}  // namespace

// The pacing box's listener runs on the capture thread; it reaches the
// renderer only while the renderer exists.
struct OutputRenderer::Hook {
  std::mutex mutex;
  // Set to null by the destructor under the mutex, so a listener firing after that reaches
  // nothing.
  OutputRenderer* renderer = nullptr;
  void fire() {
    std::lock_guard lock(mutex);
    if (renderer) renderer->queueRender();
  }
};

OutputRenderer::OutputRenderer() : OutputRenderer(Options{}) {}

OutputRenderer::OutputRenderer(Options options)
    : options_(std::move(options)), hook_(std::make_shared<Hook>()), renderQueue_("com.oxbrill.OutputCompositor.render") {
  hook_->renderer = this;
  // An empty push sends frames to the AJA card.
  if (!options_.push) options_.push = [](int64_t h, const uint8_t* px, int w, int hgt, int bpr) {
    AJAPushOutputFrame(h, px, w, hgt, bpr);
  };
}

OutputRenderer::~OutputRenderer() {
  stop();
  {
    // Taking the mutex waits for a listener already inside fire before unhooking.
    std::lock_guard lock(hook_->mutex);
    hook_->renderer = nullptr;
  }
  // An empty synchronous job returns only after the jobs queued ahead of it have run.
  renderQueue_.sync([] {});
}

double OutputRenderer::now() const { return options_.clock ? options_.clock->now() : hostTimeNow(); }

void OutputRenderer::setScene(OutputScene scene) {
  std::shared_ptr<LatestFrameBox> box;
  std::vector<LatestFrameBox::FullSizeHold> holds;
  // The first live panel's box paces rendering. Every live panel's box is held at full size, but
  // only while the scene has an open output.
  for (const auto& layer : scene.layers)
    for (const auto& panel : layer.panels)
      if (panel.video.kind == PanelVideo::Kind::live && panel.video.live) {
        if (!box) box = panel.video.live;
        if (scene.outputHandle >= 1) holds.push_back(panel.video.live->holdFullSize());
      }
  // The new holds are taken before the old ones go, so a box kept across
  // scenes never lets a reduced picture in between.
  fullSizeHolds_ = std::move(holds);
  {
    std::lock_guard lock(sceneLock_);
    scene_ = std::move(scene);
  }
  // The same box keeps its listener; only a change of box moves it.
  if (box == pacingBox_) return;
  if (pacingBox_) pacingBox_->removeListener(pacingListener_);
  pacingBox_ = std::move(box);
  if (pacingBox_) {
    std::weak_ptr<Hook> hook = hook_;
    pacingListener_ = pacingBox_->addListener([hook] {
      if (auto h = hook.lock()) h->fire();
    });
  }
}

void OutputRenderer::run(double fps) {
  // A non-positive rate falls back to 25 fps. A change of at most 0.01 fps keeps the running
  // timer.
  const double f = fps > 0 ? fps : 25;
  const double current = renderTimerFPS_.load();
  if (current > 0 && std::abs(f - current) <= 0.01) return;
  renderTimerFPS_ = f;
  // Bumping the generation makes the previous chain's ticks return, so only the newest chain
  // renders. When options_.timer is unset, no chain is started.
  const uint64_t generation = ++timerGeneration_;
  if (options_.timer) renderQueue_.async([this, generation] { scheduleTick(generation, hostTimeNow()); });
  ox::printLine("[VOUT] rendering at " + frameRateText(f) + " fps");
}

void OutputRenderer::stop() {
  if (pacingBox_) pacingBox_->removeListener(pacingListener_);
  pacingBox_.reset();
  fullSizeHolds_.clear();
  // Ends any tick chain, and zero fps also makes a tick return at once.
  ++timerGeneration_;
  renderTimerFPS_ = 0;
  std::lock_guard lock(sceneLock_);
  scene_ = OutputScene{};
}

void OutputRenderer::scheduleTick(uint64_t generation, double due) {
  // due is an absolute host time; a due time already past runs at once.
  const double wait = std::max(0.0, due - hostTimeNow());
  renderQueue_.asyncAfter(wait, [this, generation, due] {
    if (generation != timerGeneration_.load()) return;
    tick();
    const double fps = renderTimerFPS_.load();
    if (fps <= 0) return;
    // The next tick is taken from the previous due time, not from now, so 25 fps stays on a 40 ms
    // grid. When more than a frame late, for example 100 ms behind at 25 fps, it is reset to now.
    double next = due + 1 / fps;
    // A queue held up by slow frames does not make up the ticks it missed.
    if (hostTimeNow() - next > 1 / fps) next = hostTimeNow();
    scheduleTick(generation, next);
  });
}

void OutputRenderer::tick() {
  const double fps = renderTimerFPS_.load();
  if (fps <= 0) return;
  // The timer only fills gaps. At 25 fps it renders once 60 ms have passed since the last frame,
  // so a pacing box delivering every 40 ms leaves timer ticks idle.
  if (now() - lastRenderAt_ >= 1.5 / fps) renderFrame();
}

void OutputRenderer::tickNow() {
  renderQueue_.sync([this] { tick(); });
}

void OutputRenderer::queueRender() {
  if (renderPending_.exchange(true)) return;  // the waiting render will read the newest picture
  renderQueue_.async([this] { renderFrame(); });
}

void OutputRenderer::renderNow() {
  renderQueue_.sync([this] { renderFrame(); });
}

void OutputRenderer::sync() {
  renderQueue_.sync([] {});
}

int64_t OutputRenderer::renderedFrames() const {
  std::lock_guard lock(statsLock_);
  return renderedFrames_;
}

void OutputRenderer::drawPanel(QPainter& p, const OutputPanel& panel, double t) {
  const QRectF r = panel.rect;
  p.save();
  p.setClipRect(r, Qt::IntersectClip);
  PicturePtr picture;
  switch (panel.video.kind) {
    case PanelVideo::Kind::live: {
      // Live panels fill black and other panels dark grey, unless the panel is transparent so that
      // lower layers show.
      if (!panel.transparentBackground) p.fillRect(r, Qt::black);
      if (!panel.video.live) break;
      // statsLock_ guards the age totals that logStatsIfDue reads and resets.
      std::lock_guard stats(statsLock_);
      const auto snap = panel.video.live->read();
      picture = snap.image;
      if (picture) {
        // Age is this render's time minus the time the box received the picture.
        liveFrameAgeTotal_ += t - snap.setAt;
        ++liveFrameAgeSamples_;
      }
      break;
    }
    case PanelVideo::Kind::disk: {
      if (!panel.transparentBackground) p.fillRect(r, kNoPictureGrey);
      if (!panel.video.disk) break;
      const FrameTap* key = panel.video.disk.get();
      // One reader per tap keeps its own position and the last picture; when newFrame gives no
      // picture, the kept one is drawn again.
      auto it = lastDiskFrames_.find(key);
      if (it == lastDiskFrames_.end()) {
        // Reaching five taps clears every reader, and each tap then starts with a fresh one.
        if (lastDiskFrames_.size() >= kDiskOutputsKept) lastDiskFrames_.clear();
        it = lastDiskFrames_.emplace(key, std::pair{FrameTapReader(panel.video.disk), PicturePtr{}}).first;
      }
      if (auto frame = it->second.first.newFrame(t); frame && frame->picture) it->second.second = frame->picture;
      picture = it->second.second;
      break;
    }
    case PanelVideo::Kind::none: p.fillRect(r, kNoPictureGrey); break;
  }
  // One core per output: the filter runs on this queue alone.
  if (filteredPictures_.size() <= panelsDrawn_) filteredPictures_.resize(panelsDrawn_ + 1);
  paintPanelContent(p, r, picture, panel, t, 1, &filteredPictures_[panelsDrawn_++]);
  p.restore();
}

void OutputRenderer::drawLayerPanels(QPainter& p, const OutputScene::Layer& layer, double t) {
  for (const auto& panel : layer.panels) drawPanel(p, panel, t);
}

void OutputRenderer::renderFrame() {
  renderPending_ = false;
  OutputScene scene;
  {
    std::lock_guard lock(sceneLock_);
    scene = scene_;
  }
  const int w = scene.width, h = scene.height;
  if (scene.outputHandle < 1 || w < 1 || h < 1) return;
  const double start = now();
  lastRenderAt_ = start;
  const auto wall = [] { return hostTimeNow(); };
  const double wallStart = wall();

  // The canvas is reallocated only when the output size changes.
  if (canvas_.size() != QSize(w, h)) canvas_ = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
  canvas_.fill(Qt::black);
  panelsDrawn_ = 0;
  {
    QPainter p(&canvas_);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    for (const auto& layer : scene.layers) {
      // Source-over is associative: an opaque layer's panels go straight onto the canvas.
      if (layer.opacity >= 1) {
        drawLayerPanels(p, layer, start);
        continue;
      }
      // A translucent layer is drawn alone onto a transparent image, then composited once at its
      // opacity, so overlapping panels within it are not faded twice.
      if (layerImage_.size() != QSize(w, h)) layerImage_ = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
      layerImage_.fill(Qt::transparent);
      {
        QPainter lp(&layerImage_);
        lp.setRenderHint(QPainter::SmoothPixmapTransform);
        drawLayerPanels(lp, layer, start);
      }
      // Negative opacities count as fully transparent.
      p.setOpacity(std::max(0.0, layer.opacity));
      p.drawImage(QPointF(0, 0), layerImage_);
      p.setOpacity(1);
    }
  }
  // The card takes A,R,G,B bytes.
  const int bytesPerRow = 4 * w;
  // For example, 1920x1080 gives 7680 bytes a row and 8,294,400 in all.
  if (outputBuffer_.size() != size_t(bytesPerRow) * h) outputBuffer_.assign(size_t(bytesPerRow) * h, 0);
  for (int y = 0; y < h; ++y) {
    const auto* src = reinterpret_cast<const uint32_t*>(canvas_.constScanLine(y));
    auto* dst = reinterpret_cast<uint32_t*>(outputBuffer_.data() + size_t(y) * bytesPerRow);
    // A premultiplied ARGB32 pixel is a native-endian 32-bit word; storing it big-endian puts A,
    // R, G, B in byte order on any host.
    for (int x = 0; x < w; ++x) dst[x] = qToBigEndian(src[x]);
  }
  // Pictures of panels no longer in the scene are not kept.
  filteredPictures_.resize(std::min(filteredPictures_.size(), panelsDrawn_));
  // drawTime covers composition and conversion; renderTime also covers the push and any dump.
  const double drawn = wall();
  options_.push(scene.outputHandle, outputBuffer_.data(), w, h, bytesPerRow);
  dumpFrameIfRequested(w, h);
  std::lock_guard lock(statsLock_);
  ++renderedFrames_;
  renderTimeTotal_ += wall() - wallStart;
  drawTimeTotal_ += drawn - wallStart;
}

void OutputRenderer::dumpFrameIfRequested(int width, int height) {
  const char* prefix = std::getenv("OXBRILL_DUMP_OUTPUT");
  if (!prefix || !*prefix) return;
  int64_t before;
  {
    std::lock_guard lock(statsLock_);
    before = renderedFrames_;
  }
  // before counts the earlier frames, so the 50th, 100th, and later multiples of 50 are dumped.
  if (dumpCount_ >= kDumpLimit || before % kDumpEvery != kDumpEvery - 1) return;
  const QImage frame = canvas_.copy(0, 0, width, height).convertToFormat(QImage::Format_RGB32);
  const QString path = QString::fromLocal8Bit(prefix) + "-" + QString::number(dumpCount_) + ".png";
  // A file that cannot be written is skipped without a word; the next
  // eligible frame tries the same name.
  if (!frame.save(path, "PNG")) return;
  ox::printLine("[VOUT] dumped output frame " + path.toStdString());
  ++dumpCount_;
}

void OutputRenderer::logStatsIfDue(const std::function<void(const Stats&)>& report) {
  Stats stats;
  {
    std::lock_guard lock(statsLock_);
    const int64_t n = renderedFrames_;
    const int64_t window = n - framesAtLastStats_;
    // Reports at most once per 1500 frames, with averages divided by the frames in that window.
    if (window < kStatsEvery) return;
    if (liveFrameAgeSamples_ > 0)
      ox::printf("[VOUT] live frame age at render avg %.1f ms", liveFrameAgeTotal_ / double(liveFrameAgeSamples_) * 1000);
    stats = {n, renderTimeTotal_ / double(window) * 1000, drawTimeTotal_ / double(window) * 1000};
    liveFrameAgeTotal_ = 0;
    liveFrameAgeSamples_ = 0;
    renderTimeTotal_ = 0;
    drawTimeTotal_ = 0;
    framesAtLastStats_ = n;
  }
  if (report) report(stats);
}

}  // namespace ox
