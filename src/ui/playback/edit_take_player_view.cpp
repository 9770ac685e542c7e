#include "ui/playback/edit_take_player_view.h"

#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

#include "app/app_state.h"
#include "tools/frame_layer_view.h"

namespace ox {

namespace {

constexpr double kPositionInterval = 0.2;
constexpr double kWriteThreshold = 0.002;
constexpr double kSeekThreshold = 0.01;
constexpr double kNoEntryDuration = 10.0;
constexpr int kFramePullMs = 10;

}  // namespace

EditTakePlayerView::EditTakePlayerView(std::filesystem::path url, Uuid clipID, AppState& appState, QWidget* parent)
    : QWidget(parent),
      url_(std::move(url)),
      clipID_(clipID),
      appState_(appState),
      player_(std::make_unique<MediaPlayer>(url_, *appState.playbackClock)) {
  picture_ = new FrameLayerView(this);
  picture_->setAttribute(Qt::WA_TransparentForMouseEvents);
  picture_->setVisible(player_->isOpen());
  screen_.setTap(player_->tap());
  frameTimer_.setTimerType(Qt::PreciseTimer);
  frameTimer_.setInterval(kFramePullMs);
  connect(&frameTimer_, &QTimer::timeout, this, [this] { pullFrame(); });
  setUp();
}

EditTakePlayerView::~EditTakePlayerView() { tearDown(); }

EditPlaybackState EditTakePlayerView::stored() const {
  const auto& states = appState_.editPlaybackStatesByClip();
  if (auto it = states.find(clipID_); it != states.end()) return it->second;
  EditPlaybackState none;
  none.playbackState = PlaybackState::paused;
  none.playbackProgress = 0;
  none.durationSeconds = kNoEntryDuration;
  return none;
}

double EditTakePlayerView::editIn() const {
  const auto c = appState_.clip(clipID_);
  return c && c->editInFraction ? *c->editInFraction : 0.0;
}

double EditTakePlayerView::editOut() const {
  const auto c = appState_.clip(clipID_);
  return c && c->editOutFraction ? *c->editOutFraction : 1.0;
}

void EditTakePlayerView::setUp() {
  duration_ = player_->duration();
  if (duration_ > 0) {
    EditPlaybackState s = stored();
    s.durationSeconds = duration_;
    appState_.setEditPlaybackState(s, clipID_);
  }
  player_->setPeriodicObserver(kPositionInterval, [this](double t) { tick(t); });
  player_->setEndObserver([this] { appState_.handleEditPlaybackBoundary(clipID_, true); });
  const EditPlaybackState s = stored();
  lastState_ = s.playbackState;
  lastProgress_ = s.playbackProgress;
  seekIfNeeded(s.playbackProgress, true);
  apply(s.playbackState);
  connect(&appState_, &AppState::editPlaybackStatesByClipChanged, this, [this] { statesChanged(); });
  if (player_->isOpen()) frameTimer_.start();
}

void EditTakePlayerView::tearDown() {
  frameTimer_.stop();
  disconnect(&appState_, nullptr, this, nullptr);
  player_->setPeriodicObserver(0, {});
  player_->setEndObserver({});
  player_->pause();
}

void EditTakePlayerView::statesChanged() {
  const EditPlaybackState s = stored();
  const bool stateChanged = s.playbackState != lastState_;
  const bool progressChanged = s.playbackProgress != lastProgress_;
  lastState_ = s.playbackState;
  lastProgress_ = s.playbackProgress;
  if (stateChanged) apply(s.playbackState);
  if (progressChanged) seekIfNeeded(s.playbackProgress, false);
}

void EditTakePlayerView::apply(PlaybackState state) {
  switch (state) {
    case PlaybackState::playing:
      player_->play(1.0);
      break;
    case PlaybackState::paused:
      player_->pause();
      break;
    case PlaybackState::reverse:
      player_->play(-1.0);
      break;
  }
}

void EditTakePlayerView::seekIfNeeded(double fraction, bool force) {
  if (duration_ <= 0) return;
  if (!force && std::abs(player_->currentTime() / duration_ - fraction) <= kSeekThreshold) return;
  player_->seek(fraction * duration_);
  if (fraction <= editIn() && stored().playbackState == PlaybackState::reverse) {
    appState_.handleEditPlaybackBoundary(clipID_, false);
  }
}

void EditTakePlayerView::tick(double seconds) {
  if (duration_ <= 0) return;
  const double p = std::clamp(seconds / duration_, 0.0, 1.0);
  EditPlaybackState s = stored();
  if (s.playbackState == PlaybackState::reverse && p <= editIn()) {
    appState_.handleEditPlaybackBoundary(clipID_, false);
    return;
  }
  if (s.playbackState == PlaybackState::playing && p >= editOut()) {
    appState_.handleEditPlaybackBoundary(clipID_, true);
    return;
  }
  if (std::abs(p - s.playbackProgress) > kWriteThreshold) {
    s.playbackProgress = p;
    appState_.setEditPlaybackState(s, clipID_);
  }
}

PicturePtr EditTakePlayerView::shownPicture() const { return picture_->image(); }

void EditTakePlayerView::pullFrame() {
  if (auto frame = screen_.newFrame(appState_.playbackClock->now())) picture_->setImage(frame->picture);
}

void EditTakePlayerView::resizeEvent(QResizeEvent* event) {
  picture_->setGeometry(rect());
  QWidget::resizeEvent(event);
}

void EditTakePlayerView::paintEvent(QPaintEvent*) {
  if (player_->isOpen()) return;
  // The file is missing or unreadable: the take's placeholder.
  QPainter p(this);
  QFont caption = font();
  caption.setPointSizeF(10);
  p.setFont(caption);
  const QRectF r = rect();
  const auto c = appState_.clip(clipID_);
  p.setPen(QColor(255, 255, 255, 102));
  p.drawText(r.adjusted(0, -10, 0, -10), Qt::AlignCenter,
             QString::fromStdString(c ? c->name : url_.stem().string()));
  caption.setPointSizeF(9);
  p.setFont(caption);
  p.setPen(QColor(255, 255, 255, 64));
  p.drawText(r.adjusted(0, 10, 0, 10), Qt::AlignCenter, QStringLiteral("No media on disk"));
}

}  // namespace ox
