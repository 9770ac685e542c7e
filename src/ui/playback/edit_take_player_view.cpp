#include "ui/playback/edit_take_player_view.h"

#include "app/app_state.h"
#include "app/appearance_state.h"
#include "app/edit_room_operations.h"
#include "app/edit_state.h"
#include "app/library_state.h"
#include "app/playback_control.h"
#include "playback/playback_clock.h"
#include "tools/look.h"

#include <vector>

namespace ox {

namespace {

constexpr double kEditPositionInterval = 0.2;
constexpr double kSeekThreshold = 0.01;
constexpr double kNoEntryDuration = 10.0;

}  // namespace

EditTakePlayerView::EditTakePlayerView(std::filesystem::path url, Uuid clipID, AppState& appState, QWidget* parent)
    : TakePlayerView(std::move(url), appState.playbackClock(), parent), clipID_(clipID), appState_(appState) {
  setUp();
}

EditTakePlayerView::~EditTakePlayerView() {
  disconnect(&appState_, nullptr, this, nullptr);
  stopPlayer();
}

EditPlaybackState EditTakePlayerView::stored() const {
  const auto& states = appState_.edit().editPlaybackStatesByClip();
  if (auto it = states.find(clipID_); it != states.end()) return it->second;
  EditPlaybackState none;
  none.playbackState = PlaybackState::paused;
  none.playbackProgress = 0;
  none.durationSeconds = kNoEntryDuration;
  return none;
}

TakePlayerView::Transport EditTakePlayerView::transport() const {
  const EditPlaybackState s = stored();
  return {s.playbackState, s.playbackProgress};
}

void EditTakePlayerView::storeProgress(double fraction) {
  EditPlaybackState s = stored();
  s.playbackProgress = fraction;
  appState_.editRoom().setEditPlaybackState(s, clipID_);
}

std::optional<double> EditTakePlayerView::editIn() const {
  const auto c = appState_.playback().clip(clipID_);
  return c ? c->editInFraction : std::nullopt;
}

std::optional<double> EditTakePlayerView::editOut() const {
  const auto c = appState_.playback().clip(clipID_);
  return c ? c->editOutFraction : std::nullopt;
}

double EditTakePlayerView::inFraction() const { return editIn().value_or(0.0); }

double EditTakePlayerView::outFraction() const { return editOut().value_or(1.0); }

// The player's boundary times at the edit IN and OUT, so the take stops on
// its OUT frame as range play does in Live Shoot; the position tick alone
// would only see the OUT up to a tick later, frames past it already shown.
void EditTakePlayerView::refreshBoundaryObserver() {
  boundaryMarks_ = {editIn(), editOut()};
  setMarkBoundaries(boundaryMarks_.first, boundaryMarks_.second);
}

void EditTakePlayerView::boundaryReached(bool atEnd) {
  std::weak_ptr<bool> alive = alive_;
  appState_.editRoom().handleEditPlaybackBoundary(clipID_, atEnd);
  // The focus may have moved on and removed this view.
  if (alive.expired() || !*alive.lock()) return;
  // At the end of the file the player paused itself; a loop that stores
  // "playing" again is no change of state, so the state is applied anew.
  const EditPlaybackState s = stored();
  lastState_ = s.playbackState;
  apply(s.playbackState);
}

PreviewPanelModel EditTakePlayerView::panelRecord() const {
  // The take as a disk panel with no tools: no key, colour, crop or lines.
  const EditPlaybackState s = stored();
  const auto c = appState_.playback().clip(clipID_);
  PreviewPanelModel m;
  m.hasState = true;
  m.showsStatusBadge = false;
  m.showsActiveBorder = false;
  m.mode = ViewSourceMode::disk;
  m.playbackClipName = QString::fromStdString(c ? c->name : url().stem().string());
  m.playbackState = s.playbackState;
  m.playbackStateIcon = previewPanelTransportIcon(s.playbackState);
  m.playbackProgress = s.playbackProgress;
  m.accentColor = look::accent(appState_.appearance().accentColorChoice());
  return m;
}

void EditTakePlayerView::setUp() {
  startPlayer(kEditPositionInterval);
  if (duration() > 0) {
    EditPlaybackState s = stored();
    s.durationSeconds = duration();
    appState_.editRoom().setEditPlaybackState(s, clipID_);
  }
  const EditPlaybackState s = stored();
  lastState_ = s.playbackState;
  lastProgress_ = s.playbackProgress;
  seekIfNeeded(s.playbackProgress, true);
  apply(s.playbackState);
  refreshBoundaryObserver();
  connect(&appState_.edit(), &EditState::editPlaybackStatesByClipChanged, this, [this] { statesChanged(); });
  connect(&appState_.library(), &LibraryState::clipsChanged, this, [this] {
    if (std::pair(editIn(), editOut()) != boundaryMarks_) refreshBoundaryObserver();
  });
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
      player().play(1.0);
      break;
    case PlaybackState::paused:
      player().pause();
      break;
    case PlaybackState::reverse:
      player().play(-1.0);
      break;
  }
}

void EditTakePlayerView::seekIfNeeded(double fraction, bool force) {
  TakePlayerView::seekIfNeeded(fraction, force, kSeekThreshold);
}

}  // namespace ox
