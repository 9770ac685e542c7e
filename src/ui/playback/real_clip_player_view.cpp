/*
 * Plays the disk take for one live input and keeps it in step with that input's PlayerState in
 * AppState. State changes start or pause it, progress changes seek beyond a two-frame tolerance,
 * and mark changes reinstall the boundary observers. It writes the duration, frame rate and
 * reached boundaries back. setUp registers it as the input's file player and video output, and
 * tearDown, called from the destructor, undoes that. prepareStart and startAt take part in synced
 * starts. While syncedStartUntil_ lies ahead of the clock, end-of-item events are ignored and
 * positionQuiet reports true.
 */
#include "ui/playback/real_clip_player_view.h"

#include <algorithm>
#include <cmath>

#include "app/app_state.h"
#include "app/appearance_state.h"
#include "app/playback_control.h"
#include "app/players_state.h"
#include "app/preview_panels.h"
#include "app/take_marks.h"
#include "app/tools_state.h"
#include "playback/playback_clock.h"

namespace ox {

namespace {

constexpr double kPositionInterval = 0.2;
constexpr double kFramesPerSecond = 25.0;

}  // namespace

// Opens the file and delegates to the constructor that takes an opened take.
RealClipPlayerView::RealClipPlayerView(std::filesystem::path url, InputSource input, AppState& appState,
                                       QWidget* parent)
    : RealClipPlayerView(OpenedTake::open(url), input, appState, parent) {}

RealClipPlayerView::RealClipPlayerView(OpenedTake take, InputSource input, AppState& appState, QWidget* parent)
    : TakePlayerView(std::move(take), appState.playbackClock(), parent),
      input_(input),
      appState_(appState),
      playerID_(Uuid::random()) {
  setUp();
}

RealClipPlayerView::~RealClipPlayerView() { tearDown(); }

// Read anew on every call; last_ is the only stored copy, used for diffs.
PlayerState RealClipPlayerView::state() const { return appState_.players().playerState(input_); }

TakePlayerView::Transport RealClipPlayerView::transport() const {
  const PlayerState p = state();
  return {p.playbackState, p.playbackProgress};
}

void RealClipPlayerView::storeProgress(double fraction) {
  PlayerState p = state();
  p.playbackProgress = fraction;
  appState_.players().setPlayerState(p, input_);
}

// With no IN mark, or none the marks logic can place, the range starts at 0; a missing OUT ends it
// at 1.
double RealClipPlayerView::inFraction() const {
  return appState_.marks().markerFraction(state().inPoint, input_).value_or(0.0);
}

double RealClipPlayerView::outFraction() const {
  return appState_.marks().markerFraction(state().outPoint, input_).value_or(1.0);
}

// An absent mark is written as "-", so the key changes whenever either mark is set, cleared or
// moved. For example, IN "A" with no OUT gives "A|-".
std::string RealClipPlayerView::boundaryKey() const {
  const PlayerState p = state();
  return p.inPoint.value_or("-") + "|" + p.outPoint.value_or("-");
}

// For example, a rate of 1.5 in reverse gives -1.5.
double RealClipPlayerView::signedRate() const {
  const double rate = appState_.playback().playbackRate(input_);
  return state().playbackState == PlaybackState::reverse ? -rate : rate;
}

bool RealClipPlayerView::syncQuiet() const { return appState_.playbackClock().now() < syncedStartUntil_; }

// True while a seek is outstanding or a synced start is pending, when the player's position may
// not yet match the state.
bool RealClipPlayerView::positionQuiet() const { return pendingSeeks() != 0 || syncQuiet(); }

PreviewPanelModel RealClipPlayerView::panelRecord() const {
  return previewPanel(appState_, input_, PreviewPanelUse::onScreen());
}

void RealClipPlayerView::setUp() {
  appState_.playback().attachFilePlayer(input_, this);
  appState_.playback().setDiskVideoOutput(input_, player().tap());
  startPlayer(kPositionInterval);
  // The duration is written only once the file reports a length.
  if (duration() > 0) {
    PlayerState p = state();
    p.durationSeconds = duration();
    appState_.players().setPlayerState(p, input_);
  }
  // The whole map is copied, this input's entry is set or erased, and the map is written back. A
  // zero rate removes the entry so no stale rate remains.
  auto rates = appState_.players().clipFrameRates();
  if (player().nominalFrameRate() > 0) {
    rates[input_] = player().nominalFrameRate();
  } else {
    rates.erase(input_);
  }
  appState_.players().setClipFrameRates(rates);
  // The baseline for rateChanged, which acts only on an actual change.
  lastRate_ = appState_.playback().playbackRate(input_);

  // last_ is taken before any signal is connected. The seek is forced so the player starts at the
  // stored position whatever the tolerance.
  last_ = state();
  seekIfNeeded(last_.playbackProgress, true);
  apply(last_.playbackState);
  refreshBoundaryObserver();

  connect(&appState_.players(), &PlayersState::playerStateChanged, this, [this](InputSource input) {
    if (input == input_) playerStateChanged();
  });
  connect(&appState_.tools(), &ToolsState::speedSettingsChanged, this, [this](InputSource input) {
    if (input == input_) rateChanged();
  });
  // Fires for any input; rateChanged returns early when this input's rate is unchanged.
  connect(&appState_.players(), &PlayersState::clipFrameRatesChanged, this, [this] { rateChanged(); });
  // The take plays on while another room is shown (the SDI output and the
  // stream may show it), but without sound there.
  muteOutsideLiveShoot();
  connect(&appState_.appearance(), &AppearanceState::selectedRoomChanged, this, [this] { muteOutsideLiveShoot(); });
}

void RealClipPlayerView::muteOutsideLiveShoot() {
  if (audio()) audio()->setMuted(appState_.appearance().selectedRoom() != AppRoom::liveShoot);
}

void RealClipPlayerView::tearDown() {
  disconnect(&appState_, nullptr, this, nullptr);
  // Undone in the reverse of setUp's order: the output is cleared, the player detached, and then
  // stopped.
  appState_.playback().clearDiskVideoOutput(input_, player().tap());
  appState_.playback().detachFilePlayer(input_, this);
  stopPlayer();
}

void RealClipPlayerView::playerStateChanged() {
  const PlayerState previous = last_;
  PlayerState p = state();
  // Loading a take again resets the length to a placeholder while this
  // player (same file) stays: the file's own length goes back in.
  if (duration() > 0 && p.durationSeconds != duration()) {
    p.durationSeconds = duration();
    appState_.players().setPlayerState(p, input_);  // calls here again, which applies the rest
    return;
  }
  last_ = p;
  if (p.playbackState != previous.playbackState) apply(p.playbackState);
  if (p.playbackProgress != previous.playbackProgress) {
    // During a synced start that is not paused, progress changes do not seek; prepareStart
    // positions the player itself.
    if (!(appState_.playback().isInSyncedStart(input_) && p.playbackState != PlaybackState::paused)) {
      seekIfNeeded(p.playbackProgress, false);
    }
  }
  if (boundaryKey() != lastBoundaryKey_) refreshBoundaryObserver();
}

void RealClipPlayerView::rateChanged() {
  const double rate = appState_.playback().playbackRate(input_);
  if (rate == lastRate_) return;
  lastRate_ = rate;
  // While paused or waiting for a synced start the new rate is only recorded; the next apply or
  // startAt uses it.
  if (state().playbackState == PlaybackState::paused || appState_.playback().isInSyncedStart(input_)) return;
  player().play(signedRate());
}

void RealClipPlayerView::apply(PlaybackState playback) {
  if (playback == PlaybackState::paused) {
    syncedStartUntil_ = 0;
    player().pause();
    return;
  }
  const auto& start = appState_.players().syncedStart();
  // Waits only when a synced start exists, includes this input, has no host time yet and the file
  // has a length. Otherwise it plays at once.
  if (start && start->inputs.contains(input_) && !start->hostTime && duration() > 0) {
    // The state object prepares this player and starts it at the common time.
    player().pause();
    syncedStartUntil_ = std::numeric_limits<double>::infinity();
    return;
  }
  syncedStartUntil_ = 0;
  seekIfNeeded(state().playbackProgress, false);
  player().play(signedRate());
}

void RealClipPlayerView::seekIfNeeded(double fraction, bool force) {
  // Two frames: the position tick's own write-back never makes it seek.
  TakePlayerView::seekIfNeeded(fraction, force, duration() > 0 ? 2.0 / (duration() * kFramesPerSecond) : 0);
}

void RealClipPlayerView::refreshBoundaryObserver() {
  lastBoundaryKey_ = boundaryKey();
  const PlayerState p = state();
  // An unset mark installs no boundary at that end, rather than one at 0 or 1.
  setMarkBoundaries(p.inPoint ? std::optional(inFraction()) : std::nullopt,
                    p.outPoint ? std::optional(outFraction()) : std::nullopt);
}

void RealClipPlayerView::itemEnded(bool atEnd) {
  if (syncQuiet()) return;
  reachBoundary(atEnd);
}

void RealClipPlayerView::boundaryReached(bool atEnd) {
  // No next step pauses the take on the boundary it reached: the OUT at the end going forward, the
  // IN going in reverse.
  const auto step = appState_.playback().nextPlaybackStep(input_, atEnd);
  PlayerState p = state();  // range play may have moved IN and OUT
  if (!step) {
    p.playbackProgress = atEnd ? outFraction() : inFraction();
    p.playbackState = PlaybackState::paused;
    appState_.players().setPlayerState(p, input_);
    return;
  }
  // A reverse step that lands on the IN again (an OUT at or before its IN)
  // would repeat without end: stop there.
  if (!atEnd && p.playbackState == PlaybackState::reverse && *step <= inFraction()) {
    p.playbackProgress = *step;
    p.playbackState = PlaybackState::paused;
    appState_.players().setPlayerState(p, input_);
    return;
  }
  // Otherwise it stores the step, forces the seek there, and reapplies the state as read now.
  p.playbackProgress = *step;
  appState_.players().setPlayerState(p, input_);
  seekIfNeeded(*step, true);
  apply(state().playbackState);
}

std::optional<double> RealClipPlayerView::stepFrames(int delta) {
  // Pauses first, so a frame step always leaves the player paused, even when it cannot step.
  player().pause();
  if (!player().isOpen() || duration() <= 0) return std::nullopt;
  // The step's result is divided by the duration and clamped, so it comes back as a fraction from
  // 0 to 1.
  return std::clamp(countedStep(delta) / duration(), 0.0, 1.0);
}

void RealClipPlayerView::prepareStart(double position, double signedRate, std::function<void()> ready) {
  player().pause();
  // Quiet with no end until startAt or a pause resets it.
  syncedStartUntil_ = std::numeric_limits<double>::infinity();
  std::weak_ptr<bool> alive = alive_;
  countedSeek(position * duration(), [this, alive, signedRate, ready = std::move(ready)]() mutable {
    // With no open file ready is called at once, so the synced start is not held up by this
    // player.
    if (!player().isOpen()) {
      ready();
      return;
    }
    player().preroll(signedRate, [alive, ready = std::move(ready)] {
      // Prerolling may finish after the view is gone; ready is then not called.
      if (!alive.expired() && *alive.lock()) ready();
    });
  });
}

void RealClipPlayerView::startAt(double hostTime, double signedRate) {
  // Stays quiet until 0.1 past the common start, so events right at the start are ignored.
  syncedStartUntil_ = hostTime + 0.1;
  player().playAt(signedRate, hostTime);
}

}  // namespace ox
