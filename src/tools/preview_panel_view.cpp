/*
 * Drives the on-screen preview panel. The owner hands it a record through setModel or a polled
 * source, and a precise timer, running only while the widget is shown, re-reads that source, keeps
 * the panel registered with its live engine at the panel's device-pixel size, and gathers the
 * newest live or clip picture. A repaint is scheduled only when the picture, the live signal or
 * error, or the media overlay's frame changed. paintEvent then gathers pictures again and draws
 * them through paintPreviewPanel. A new record identity (live device ID or clip file) starts the
 * matching engine while visible.
 */
#include "tools/preview_panel_view.h"

#include <type_traits>

#include "capture/aja/aja_capture_engine.h"
#include "capture/blackmagic/blackmagic_capture_engine.h"
#include "capture/live_picture_size.h"
#include "capture/system/system_capture_engine.h"

#include <QPainter>

namespace ox {

namespace {

// Order matters: the same layers in another order count as different, so reordering frame lines
// repaints.
bool sameLines(const std::vector<FrameLineLayer>& a, const std::vector<FrameLineLayer>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].id != b[i].id || a[i].isEnabled != b[i].isEnabled || a[i].standard != b[i].standard ||
        a[i].color != b[i].color || a[i].scale != b[i].scale)
      return false;
  return true;
}

}  // namespace

// Any differing field, including a timecode that advanced, makes setModel repaint; equal records
// leave the last paint standing.
bool samePreviewPanel(const PreviewPanelModel& a, const PreviewPanelModel& b) {
  return a.timecode == b.timecode && a.isConnected == b.isConnected && a.isActive == b.isActive &&
         a.accentColor == b.accentColor && a.photoVariant == b.photoVariant &&
         a.playbackClipName == b.playbackClipName && a.playbackStateIcon == b.playbackStateIcon &&
         a.playbackProgress == b.playbackProgress && a.playbackFileURL == b.playbackFileURL &&
         a.forInput == b.forInput && a.hasState == b.hasState &&
         a.showsStatusBadge == b.showsStatusBadge && a.infoOverlayText == b.infoOverlayText && a.infoTextRuns == b.infoTextRuns &&
         sameLines(a.frameLines, b.frameLines) && a.showCenterCross == b.showCenterCross &&
         a.cropLeft == b.cropLeft && a.cropRight == b.cropRight && a.cropTop == b.cropTop &&
         a.cropBottom == b.cropBottom && a.liveCameraDeviceID == b.liveCameraDeviceID && a.color == b.color &&
         a.chromaKey == b.chromaKey && a.pictureTransform == b.pictureTransform &&
         a.mediaOverlay == b.mediaOverlay && a.transparentBackground == b.transparentBackground &&
         a.showsActiveBorder == b.showsActiveBorder && a.outputOverlay == b.outputOverlay &&
         a.isRecording == b.isRecording && a.mode == b.mode && a.playbackState == b.playbackState;
}

PreviewPanelView::PreviewPanelView(PreviewPanelFeeds feeds, const HostClock& clock, QWidget* parent)
    : QWidget(parent), feeds_(std::move(feeds)), clock_(clock) {
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  timer_.setTimerType(Qt::PreciseTimer);
  // Whole milliseconds per picture: a rate of 25 gives 40 ms, and a rate that does not divide 1000
  // rounds down and ticks slightly fast.
  timer_.setInterval(1000 / kScreenPicturesPerSecond);
  connect(&timer_, &QTimer::timeout, this, &PreviewPanelView::tick);
}

PreviewPanelView::~PreviewPanelView() {
  // Leaves the reader set of the engine it last showed, so no registration outlives the widget.
  if (reading_) reading_->hide(this);
}

void PreviewPanelView::setModel(const PreviewPanelModel& model) {
  // Compared before assignment, while the old record is still there.
  const bool changed = !samePreviewPanel(model, model_);
  model_ = model;
  const QString id = identity(model_);
  // While hidden the start waits for showEvent, which calls startEngine itself.
  if (id != identity_) {
    identity_ = id;
    if (isVisible()) startEngine();
  }
  if (changed) update();
}

void PreviewPanelView::setModelSource(std::function<PreviewPanelModel()> source, ModelRefresh refresh) {
  source_ = std::move(source);
  refresh_ = refresh;
  // The fresh source is read right below, which covers any earlier invalidation.
  stale_ = false;
  if (source_) {
    ++modelReads_;
    setModel(source_());
  }
}

// Other contents give an empty string, so switching between two of them keeps the identity equal
// and starts nothing.
QString PreviewPanelView::identity(const PreviewPanelModel& m) const {
  switch (previewPanelContent(m)) {
    case PanelContent::liveAJA:
    case PanelContent::liveDeckLink:
    case PanelContent::liveSystem:
      return *m.liveCameraDeviceID;
    case PanelContent::clipPlayer:
      return m.playbackFileURL->toString();
    default:
      return {};
  }
}

// Calls f with the concrete engine type, so a generic lambda is instantiated once per engine
// class; false for non-live content, an unset feed, or a feed returning no engine for id.
template <typename F>
bool PreviewPanelView::withLiveEngine(const QString& id, F&& f) const {
  switch (previewPanelContent(model_)) {
    case PanelContent::liveAJA:
      // The comma operator runs f, then returns true.
      if (auto* e = feeds_.ajaEngine ? feeds_.ajaEngine(id) : nullptr) return f(*e), true;
      break;
    case PanelContent::liveDeckLink:
      if (auto* e = feeds_.blackmagicEngine ? feeds_.blackmagicEngine(id) : nullptr) return f(*e), true;
      break;
    case PanelContent::liveSystem:
      if (auto* e = feeds_.systemEngine ? feeds_.systemEngine(id) : nullptr) return f(*e), true;
      break;
    default:
      break;
  }
  return false;
}

void PreviewPanelView::startEngine() {
  if (!model_.liveCameraDeviceID) return;
  const QString& id = *model_.liveCameraDeviceID;
  withLiveEngine(id, [&](auto& e) {
    // Chosen at compile time because the system engine starts without a device ID; afterAJAStart
    // runs only after a successful start of the AJA engine.
    if constexpr (std::is_same_v<std::decay_t<decltype(e)>, SystemCaptureEngine>) {
      startLiveEngine(e);
    } else if (startLiveEngine(e, id) && std::is_same_v<std::decay_t<decltype(e)>, AJACaptureEngine> &&
               feeds_.afterAJAStart) {
      feeds_.afterAJAStart();
    }
  });
}

std::shared_ptr<ScreenReaders> PreviewPanelView::liveScreenReaders() const {
  // A stopped timer means hidden, so no readers are reported and followLivePictureSize
  // unregisters.
  if (!timer_.isActive() || !model_.liveCameraDeviceID) return nullptr;
  std::shared_ptr<ScreenReaders> readers;
  withLiveEngine(*model_.liveCameraDeviceID, [&](auto& e) { readers = e.screenReaders(); });
  return readers;
}

void PreviewPanelView::followLivePictureSize() {
  std::shared_ptr<ScreenReaders> readers = liveScreenReaders();
  const QSize at = readers ? livePictureFrame(size(), devicePixelRatioF(), model_.pictureTransform) : QSize();
  // On a change of engine, the old one is left and the size told to it forgotten, so the new
  // engine is told afresh below.
  if (readers != reading_) {
    if (reading_) reading_->hide(this);
    reading_ = std::move(readers);
    readingAt_ = QSize();
  }
  // Only a size not yet told is sent, so steady ticks do not register again.
  if (reading_ && at != readingAt_) {
    // No panel showed the input: its engine made no pictures meanwhile, and
    // the one it has is from then.
    if (readingAt_.isEmpty() && reading_->shown().isEmpty()) staleLive_ = currentPictures().live.image;
    reading_->show(this, at);
  }
  // An empty size here is what livePictureShownAt reports as showing nothing.
  readingAt_ = at;
}

PreviewPanelPictures PreviewPanelView::currentPictures() {
  PreviewPanelPictures pics;
  pics.hostTime = clock_.now();
  pics.cache = &cache_;
  withLiveEngine(model_.liveCameraDeviceID.value_or(QString()), [&](auto& e) { pics.live = readFeed(e); });
  // A clip picture, when the feed gives one, takes precedence over the live picture below.
  if (previewPanelContent(model_) == PanelContent::clipPlayer && feeds_.clipFrame)
    pics.picture = feeds_.clipFrame(*model_.playbackFileURL, model_.forInput);
  // While the engine still returns the picture held when showing began, it is not used as content,
  // so nothing older than the showing is drawn.
  if (pics.live.image && pics.live.image == staleLive_) return pics;  // until a new one comes
  staleLive_.reset();
  if (!pics.picture) pics.picture = pics.live.image;
  return pics;
}

void PreviewPanelView::readSourceIfStale() {
  // A recording panel's running timecode changes without any invalidation, so it must be read
  // every tick.
  const bool runningTimecode = model_.isRecording && model_.infoTextRuns;
  if (!source_ || (refresh_ == ModelRefresh::whenInvalidated && !stale_ && !runningTimecode)) return;
  // Cleared before the read, so an invalidateModel raised during source_() survives to the next
  // tick.
  stale_ = false;
  ++modelReads_;
  setModel(source_());
}

// Order matters: the record is refreshed first so the reader and picture lookups use its device,
// and pictures are compared with those of the last paint, not the last tick.
void PreviewPanelView::tick() {
  readSourceIfStale();
  followLivePictureSize();
  const PreviewPanelPictures now = currentPictures();
  qint64 overlayKey = 0;
  if (model_.mediaOverlay && !model_.outputOverlay && model_.mediaOverlay->source)
    overlayKey = model_.mediaOverlay->source->frame(now.hostTime).cacheKey();
  // Pictures compare by handle, so a new picture object counts as a change.
  const bool changed = now.picture != shown_.picture || now.live.errorMessage != shown_.live.errorMessage ||
                       now.live.hasSignal != shown_.live.hasSignal || overlayKey != overlayKey_;
  overlayKey_ = overlayKey;
  if (changed) update();
}

void PreviewPanelView::paintEvent(QPaintEvent*) {
  ++paints_;
  // Gathered again so the paint draws the newest; the stored copy is what tick compares with.
  shown_ = currentPictures();
  QPainter p(this);
  paintPreviewPanel(p, size(), model_, shown_);
}

void PreviewPanelView::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  readSourceIfStale();
  startEngine();
  // The timer runs before followLivePictureSize, which registers only while it is active.
  timer_.start();
  followLivePictureSize();
}

void PreviewPanelView::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  // With the timer stopped no readers are found, so the call below unregisters and clears the
  // shown size.
  timer_.stop();
  followLivePictureSize();
}

}  // namespace ox
