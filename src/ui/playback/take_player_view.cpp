#include "ui/playback/take_player_view.h"

#include <QUrl>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

#include "playback/media_decoder.h"
#include "tools/preview_panel_view.h"

namespace ox {

namespace {

constexpr double kWriteThreshold = 0.002;
constexpr int kFramePullMs = 10;
// The frame a mark boundary may fire early by, as the marks count frames.
constexpr double kMarkFramesPerSecond = 25.0;

}  // namespace

TakePlayerView::TakePlayerView(std::filesystem::path url, PlaybackClock& clock, QWidget* parent)
    : TakePlayerView(OpenedTake::open(url), clock, parent) {}

TakePlayerView::TakePlayerView(OpenedTake take, PlaybackClock& clock, QWidget* parent)
    : QWidget(parent),
      url_(std::move(take.file)),
      player_(std::make_unique<MediaPlayer>(std::move(take.decoder), url_, take.error, clock, MediaPlayer::Options{})),
      clock_(clock) {
  PreviewPanelFeeds feeds;
  feeds.clipFrame = [this](const QUrl&, InputSource) { return newest_; };
  panel_ = new PreviewPanelView(std::move(feeds), systemClock(), this);
  audio_ = std::make_unique<TakeAudio>(std::move(take.audio), *player_, clock);
  screen_.setTap(player_->tap());
  frameTimer_.setTimerType(Qt::PreciseTimer);
  frameTimer_.setInterval(kFramePullMs);
  connect(&frameTimer_, &QTimer::timeout, this, [this] { pullFrame(); });
}

TakePlayerView::~TakePlayerView() = default;

PreviewPanelModel TakePlayerView::panelModel() const {
  PreviewPanelModel m = panelRecord();
  if (player_->isOpen()) {
    m.playbackFileURL = QUrl::fromLocalFile(QString::fromStdString(url_.string()));
  } else {
    // The file is missing or unreadable: the panel's disk placeholder.
    m.playbackFileURL.reset();
    if (!m.playbackClipName) m.playbackClipName = QString::fromStdString(url_.stem().string());
  }
  return m;
}

void TakePlayerView::startPlayer(double tickInterval) {
  duration_ = player_->duration();
  player_->setPeriodicObserver(tickInterval, [this](double t) { positionTick(t); });
  player_->setEdgeObserver([this](bool atEnd) { itemEnded(atEnd); });
  panel_->setModelSource([this] { return panelModel(); });
  if (player_->isOpen()) frameTimer_.start();
}

void TakePlayerView::stopPlayer() {
  *alive_ = false;
  frameTimer_.stop();
  panel_->setModelSource({});
  player_->setPeriodicObserver(0, {});
  player_->setEdgeObserver({});
  player_->clearBoundaryObserver();
  player_->pause();
  audio_.reset();
}

void TakePlayerView::countedSeek(double seconds, std::function<void()> then) {
  ++pendingSeeks_;
  std::weak_ptr<bool> alive = alive_;
  player_->seek(seconds, [this, alive, then = std::move(then)] {
    if (alive.expired() || !*alive.lock()) return;
    pendingSeeks_ = std::max(0, pendingSeeks_ - 1);
    if (then) then();
  });
}

double TakePlayerView::countedStep(int frames) {
  // Counted as a seek until the frame is decoded, so the position tick
  // does not write a time from before the step.
  ++pendingSeeks_;
  std::weak_ptr<bool> alive = alive_;
  return player_->stepFrames(frames, [this, alive] {
    if (alive.expired() || !*alive.lock()) return;
    pendingSeeks_ = std::max(0, pendingSeeks_ - 1);
    if (duration_ <= 0 || transport().state != PlaybackState::paused) return;
    const double f = std::clamp(player_->currentTime() / duration_, 0.0, 1.0);
    if (std::abs(f - transport().progress) > 1e-6) storeProgress(f);
  });
}

void TakePlayerView::seekIfNeeded(double fraction, bool force, double tolerance) {
  if (duration_ <= 0) return;
  if (!force && std::abs(player_->currentTime() / duration_ - fraction) <= tolerance) return;
  countedSeek(fraction * duration_);
  if (fraction <= inFraction() && transport().state == PlaybackState::reverse) reachBoundary(false);
}

void TakePlayerView::setMarkBoundaries(std::optional<double> in, std::optional<double> out) {
  player().clearBoundaryObserver();
  if (duration_ <= 0) return;
  std::vector<double> times;
  if (in) times.push_back(*in * duration_);
  if (out) times.push_back(*out * duration_);
  if (!times.empty()) player().setBoundaryObserver(std::move(times), [this] { markBoundaryFired(); });
}

void TakePlayerView::markBoundaryFired() {
  if (markBoundaryQuiet()) return;
  const double f = player().currentTime() / duration_;
  const double frames = duration_ * kMarkFramesPerSecond;
  const double oneFrame = frames > 1 ? 1.0 / frames : 1.0;
  const PlaybackState playback = transport().state;
  if (playback == PlaybackState::reverse && f <= inFraction() + oneFrame) {
    reachBoundary(false);
  } else if (playback == PlaybackState::playing && f >= outFraction() - oneFrame) {
    reachBoundary(true);
  }
}

void TakePlayerView::reachBoundary(bool atEnd) {
  // The same arrival: nobody moved the player since, and it has not played
  // on by a frame.
  const MediaPlayer::PlayHead head = player_->playHead();
  const double frame = player_->nominalFrameRate() > 1 ? 1.0 / player_->nominalFrameRate() : 0.04;
  if (handled_ && handled_->atEnd == atEnd && handled_->head.rate == head.rate &&
      handled_->head.anchorMedia == head.anchorMedia && handled_->head.anchorHost == head.anchorHost &&
      std::abs(player_->currentTime() - handled_->time) < frame) {
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  boundaryReached(atEnd);
  // The step may have removed this view (the Edit room's next take).
  if (alive.expired() || !*alive.lock()) return;
  handled_ = HandledBoundary{atEnd, player_->playHead(), player_->currentTime()};
}

void TakePlayerView::positionTick(double seconds) {
  if (duration_ <= 0 || positionQuiet()) return;
  const double f = std::clamp(seconds / duration_, 0.0, 1.0);
  const Transport t = transport();
  if (t.state == PlaybackState::reverse && f <= inFraction()) {
    reachBoundary(false);
  } else if (t.state == PlaybackState::playing && f >= outFraction()) {
    reachBoundary(true);
  } else if (std::abs(f - t.progress) > kWriteThreshold) {
    storeProgress(f);
  }
}

void TakePlayerView::resizeEvent(QResizeEvent* event) {
  panel_->setGeometry(rect());
  QWidget::resizeEvent(event);
}

void TakePlayerView::pullFrame() {
  // A shown panel gets pictures at its own size; the output and the stream
  // ask the player for full ones themselves. A hidden panel keeps its
  // picture current but asks for no size: the player stays at the size it
  // was last shown at rather than taking the hidden panel for a reader of
  // full pictures.
  const bool visible = panel_->isVisible();
  screen_.setCounted(visible);
  if (visible) screen_.setWantedSize(panel_->size() * panel_->devicePixelRatioF());
  auto frame = screen_.newFrame(clock_.now());
  if (!frame) return;
  newest_ = frame->picture;
  panel_->tick();
}

}  // namespace ox
