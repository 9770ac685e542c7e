#include "ui/playback/real_clip_player_view.h"

#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

#include "app/app_state.h"
#include "playback/marked_spans.h"
#include "tools/frame_layer_view.h"

namespace ox {

namespace {

constexpr double kPositionInterval = 0.2;
constexpr double kWriteThreshold = 0.002;
constexpr double kFramesPerSecond = 25.0;
constexpr int kFramePullMs = 10;

}  // namespace

RealClipPlayerView::RealClipPlayerView(std::filesystem::path url, InputSource input, AppState& appState,
                                       QWidget* parent)
    : QWidget(parent),
      url_(std::move(url)),
      input_(input),
      appState_(appState),
      player_(std::make_unique<MediaPlayer>(url_, *appState.playbackClock)),
      playerID_(Uuid::random()) {
  picture_ = new FrameLayerView(this);
  picture_->setAttribute(Qt::WA_TransparentForMouseEvents);
  picture_->setVisible(player_->isOpen());
  screen_.setTap(player_->tap());
  frameTimer_.setTimerType(Qt::PreciseTimer);
  frameTimer_.setInterval(kFramePullMs);
  connect(&frameTimer_, &QTimer::timeout, this, [this] { pullFrame(); });
  setUp();
}

RealClipPlayerView::~RealClipPlayerView() { tearDown(); }

PlayerState RealClipPlayerView::state() const { return appState_.playerState(input_); }

double RealClipPlayerView::inFraction() const {
  return appState_.markerFraction(state().inPoint, input_).value_or(0.0);
}

double RealClipPlayerView::outFraction() const {
  return appState_.markerFraction(state().outPoint, input_).value_or(1.0);
}

std::string RealClipPlayerView::boundaryKey() const {
  const PlayerState p = state();
  return p.inPoint.value_or("-") + "|" + p.outPoint.value_or("-");
}

double RealClipPlayerView::signedRate() const {
  const double rate = appState_.playbackRate(input_);
  return state().playbackState == PlaybackState::reverse ? -rate : rate;
}

void RealClipPlayerView::setUp() {
  appState_.attachFilePlayer(input_, this);
  appState_.setDiskVideoOutput(input_, player_->tap());
  duration_ = player_->duration();
  if (duration_ > 0) {
    PlayerState p = state();
    p.durationSeconds = duration_;
    appState_.setPlayerState(p, input_);
  }
  auto rates = appState_.clipFrameRates();
  if (player_->nominalFrameRate() > 0) {
    rates[input_] = player_->nominalFrameRate();
  } else {
    rates.erase(input_);
  }
  appState_.setClipFrameRates(rates);
  lastRate_ = appState_.playbackRate(input_);

  player_->setPeriodicObserver(kPositionInterval, [this](double t) { positionTick(t); });
  player_->setEndObserver([this] { itemEnded(); });
  last_ = state();
  seekIfNeeded(last_.playbackProgress, true);
  apply(last_.playbackState);
  refreshBoundaryObserver();

  auto playerSignal = input_ == InputSource::input1 ? &AppState::input1PlayerStateChanged
                                                      : &AppState::input2PlayerStateChanged;
  connect(&appState_, playerSignal, this, [this] { playerStateChanged(); });
  auto speedSignal = input_ == InputSource::input1 ? &AppState::input1SpeedSettingsChanged
                                                     : &AppState::input2SpeedSettingsChanged;
  connect(&appState_, speedSignal, this, [this] { rateChanged(); });
  connect(&appState_, &AppState::clipFrameRatesChanged, this, [this] { rateChanged(); });
  auto repaint = [this] { picture_->update(); pullFrame(); };
  connect(&appState_, input_ == InputSource::input1 ? &AppState::input1ColorSettingsChanged
                                                    : &AppState::input2ColorSettingsChanged, this, repaint);
  connect(&appState_, input_ == InputSource::input1 ? &AppState::input1ChromaKeySettingsChanged
                                                    : &AppState::input2ChromaKeySettingsChanged, this, repaint);
  if (player_->isOpen()) frameTimer_.start();
}

void RealClipPlayerView::tearDown() {
  *alive_ = false;
  frameTimer_.stop();
  disconnect(&appState_, nullptr, this, nullptr);
  appState_.clearDiskVideoOutput(input_, player_->tap());
  appState_.detachFilePlayer(input_, this);
  player_->setPeriodicObserver(0, {});
  player_->setEndObserver({});
  player_->clearBoundaryObserver();
  player_->pause();
}

void RealClipPlayerView::playerStateChanged() {
  const PlayerState previous = last_;
  const PlayerState p = state();
  last_ = p;
  if (p.playbackState != previous.playbackState) apply(p.playbackState);
  if (p.playbackProgress != previous.playbackProgress) {
    if (!(appState_.isInSyncedStart(input_) && p.playbackState != PlaybackState::paused)) {
      seekIfNeeded(p.playbackProgress, false);
    }
  }
  if (boundaryKey() != lastBoundaryKey_) refreshBoundaryObserver();
}

void RealClipPlayerView::rateChanged() {
  const double rate = appState_.playbackRate(input_);
  if (rate == lastRate_) return;
  lastRate_ = rate;
  if (state().playbackState == PlaybackState::paused || appState_.isInSyncedStart(input_)) return;
  player_->play(signedRate());
}

void RealClipPlayerView::apply(PlaybackState playback) {
  if (playback == PlaybackState::paused) {
    syncedStartUntil_ = 0;
    player_->pause();
    return;
  }
  const auto& start = appState_.syncedStart();
  if (start && start->inputs.contains(input_) && !start->hostTime && duration_ > 0) {
    // The state object prepares this player and starts it at the common time.
    player_->pause();
    syncedStartUntil_ = std::numeric_limits<double>::infinity();
    return;
  }
  syncedStartUntil_ = 0;
  seekIfNeeded(state().playbackProgress, false);
  player_->play(signedRate());
}

void RealClipPlayerView::seekIfNeeded(double fraction, bool force) {
  if (duration_ <= 0) return;
  if (!force && std::abs(player_->currentTime() / duration_ - fraction) <= 2.0 / (duration_ * kFramesPerSecond)) return;
  ++pendingSeeks_;
  std::weak_ptr<bool> alive = alive_;
  player_->seek(fraction * duration_, [this, alive] {
    if (alive.expired()) return;
    pendingSeeks_ = std::max(0, pendingSeeks_ - 1);
  });
  if (fraction <= inFraction() && state().playbackState == PlaybackState::reverse) boundaryReached(false);
}

void RealClipPlayerView::positionTick(double seconds) {
  if (duration_ <= 0 || pendingSeeks_ != 0) return;
  if (appState_.playbackClock->now() < syncedStartUntil_) return;
  const double f = std::clamp(seconds / duration_, 0.0, 1.0);
  PlayerState p = state();
  if (p.playbackState == PlaybackState::reverse && f <= inFraction()) {
    boundaryReached(false);
  } else if (p.playbackState == PlaybackState::playing && f >= outFraction()) {
    boundaryReached(true);
  } else if (std::abs(f - p.playbackProgress) > kWriteThreshold) {
    p.playbackProgress = f;
    appState_.setPlayerState(p, input_);
  }
}

void RealClipPlayerView::refreshBoundaryObserver() {
  lastBoundaryKey_ = boundaryKey();
  player_->clearBoundaryObserver();
  if (duration_ <= 0) return;
  const PlayerState p = state();
  std::vector<double> times;
  if (p.inPoint) times.push_back(inFraction() * duration_);
  if (p.outPoint) times.push_back(outFraction() * duration_);
  if (!times.empty()) player_->setBoundaryObserver(std::move(times), [this] { boundaryFired(); });
}

void RealClipPlayerView::boundaryFired() {
  if (appState_.playbackClock->now() < syncedStartUntil_) return;
  const double f = player_->currentTime() / duration_;
  const double frames = duration_ * kFramesPerSecond;
  const double oneFrame = frames > 1 ? 1.0 / frames : 1.0;
  const PlaybackState playback = state().playbackState;
  if (playback == PlaybackState::reverse && f <= inFraction() + oneFrame) {
    boundaryReached(false);
  } else if (playback == PlaybackState::playing && f >= outFraction() - oneFrame) {
    boundaryReached(true);
  }
}

void RealClipPlayerView::itemEnded() {
  if (appState_.playbackClock->now() < syncedStartUntil_) return;
  boundaryReached(true);
}

void RealClipPlayerView::boundaryReached(bool atEnd) {
  const auto step = appState_.nextPlaybackStep(input_, atEnd);
  PlayerState p = state();  // range play may have moved IN and OUT
  if (!step) {
    p.playbackProgress = atEnd ? outFraction() : inFraction();
    p.playbackState = PlaybackState::paused;
    appState_.setPlayerState(p, input_);
    return;
  }
  // A reverse step that lands on the IN again (an OUT at or before its IN)
  // would repeat without end: stop there.
  if (!atEnd && p.playbackState == PlaybackState::reverse && *step <= inFraction()) {
    p.playbackProgress = *step;
    p.playbackState = PlaybackState::paused;
    appState_.setPlayerState(p, input_);
    return;
  }
  p.playbackProgress = *step;
  appState_.setPlayerState(p, input_);
  seekIfNeeded(*step, true);
  apply(state().playbackState);
}

std::optional<double> RealClipPlayerView::stepFrames(int delta) {
  player_->pause();
  if (!player_->isOpen() || duration_ <= 0) return std::nullopt;
  ++pendingSeeks_;
  // Counted as a seek until the frame is decoded, so the position tick
  // does not write a time from before the step.
  std::weak_ptr<bool> alive = alive_;
  const double target = player_->stepFrames(delta, [this, alive] {
    if (alive.expired()) return;
    pendingSeeks_ = std::max(0, pendingSeeks_ - 1);
  });
  return std::clamp(target / duration_, 0.0, 1.0);
}

void RealClipPlayerView::prepareStart(double position, double signedRate, std::function<void()> ready) {
  player_->pause();
  syncedStartUntil_ = std::numeric_limits<double>::infinity();
  ++pendingSeeks_;
  std::weak_ptr<bool> alive = alive_;
  player_->seek(position * duration_, [this, alive, signedRate, ready = std::move(ready)]() mutable {
    if (alive.expired()) return;
    pendingSeeks_ = std::max(0, pendingSeeks_ - 1);
    if (!player_->isOpen()) {
      ready();
      return;
    }
    player_->preroll(signedRate, [alive, ready = std::move(ready)] {
      if (!alive.expired()) ready();
    });
  });
}

void RealClipPlayerView::startAt(double hostTime, double signedRate) {
  syncedStartUntil_ = hostTime + 0.1;
  player_->playAt(signedRate, hostTime);
}

PicturePtr RealClipPlayerView::shownPicture() const { return picture_->image(); }

void RealClipPlayerView::pullFrame() {
  auto frame = screen_.newFrame(appState_.playbackClock->now());
  const PicturePtr picture = frame ? frame->picture : picture_->image();
  if (!picture) return;
  const bool first = input_ == InputSource::input1;
  picture_->update(picture, first ? appState_.input1ColorSettings() : appState_.input2ColorSettings(),
                   first ? appState_.input1ChromaKeySettings() : appState_.input2ChromaKeySettings());
}

void RealClipPlayerView::resizeEvent(QResizeEvent* event) {
  picture_->setGeometry(rect());
  QWidget::resizeEvent(event);
}

void RealClipPlayerView::paintEvent(QPaintEvent*) {
  if (player_->isOpen()) return;
  // The file is missing or unreadable: the disk placeholder with the take's name.
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QColor(255, 255, 255, 166));
  QFont caption = font();
  caption.setPointSizeF(10);
  caption.setBold(true);
  p.setFont(caption);
  const QRectF r = rect();
  p.drawText(r.adjusted(0, -14, 0, -14), Qt::AlignCenter, QStringLiteral("Disk Playback"));
  caption.setBold(false);
  caption.setPointSizeF(9);
  p.setFont(caption);
  p.setPen(QColor(255, 255, 255, 102));
  const auto clip = appState_.loadedClip(input_);
  p.drawText(r.adjusted(0, 14, 0, 14), Qt::AlignCenter, QString::fromStdString(clip ? clip->name : url_.stem().string()));
}

}  // namespace ox
