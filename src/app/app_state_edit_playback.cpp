// Edit playback: the 0.04 s timers of takes without a media file, what a take
// does at its edit IN and OUT by loop mode, sequence playback and the trims.
#include <QPointer>

#include <cmath>

#include "app/app_state.h"
#include "playback/edit_rules.h"
#include "playback/timecode.h"

namespace ox {

void AppState::updateEditPlaybackTimer(const Uuid& clipID) {
  // Any existing timer for the clip is stopped first, so each clip has at most one timer. No new
  // timer is made for a paused or unknown take.
  setEditPlaybackTimer(clipID, nullptr);
  const auto& states = edit_->editPlaybackStatesByClip();
  const auto it = states.find(clipID);
  if (it == states.end() || it->second.playbackState == PlaybackState::paused) return;
  const auto record = clip(clipID);
  if (record && record->fileURL) return;  // its take player moves it
  // The step is a signed fraction of the take per tick: positive when playing, negative for
  // reverse.
  const double sign = it->second.playbackState == PlaybackState::playing ? 1.0 : -1.0;
  const double step = sign / frameDivisor(it->second.durationSeconds);
  QPointer<AppState> self(this);
  setEditPlaybackTimer(clipID, playbackClock_->scheduleRepeating(kEditTickSeconds, [self, clipID, step] {
    if (self) self->editPlaybackTimerTick(clipID, step);
  }));
}

void AppState::editPlaybackTimerTick(const Uuid& clipID, double step) {
  // Each tick reads the stored state afresh, so changes made between ticks, such as trims or
  // seeks, take effect on the next tick.
  const EditPlaybackState s = editPlaybackState(clipID);
  // A pause stored without re-arming: the take stays where it is.
  if (s.playbackState == PlaybackState::paused) {
    setEditPlaybackTimer(clipID, nullptr);
    return;
  }
  const auto record = clip(clipID);
  const std::optional<double> in = record ? record->editInFraction : std::nullopt;
  const std::optional<double> out = record ? record->editOutFraction : std::nullopt;
  // A non-finite progress restarts from the edit IN, or from 0 without one.
  const double from = std::isfinite(s.playbackProgress) ? s.playbackProgress : in.value_or(0.0);
  // On a boundary, the position is not stored here; handleEditPlaybackBoundary sets it and decides
  // what follows.
  const EditTick tick = editTick(from, step, in, out);
  if (tick.boundaryAtEnd) {
    handleEditPlaybackBoundary(clipID, *tick.boundaryAtEnd);
    return;
  }
  setEditPlaybackState(EditPlaybackState{s.playbackState, tick.position, s.durationSeconds}, clipID);
}

// Only takes with a media file count as playable in sequence playback.
std::optional<std::size_t> AppState::nextPlayableTakeIndex(std::size_t from) const {
  const auto timeline = edit_->editLoadedClipIDs();
  return nextPlayableIndex(static_cast<std::size_t>(timeline.size()), from, [&](std::size_t i) {
    const auto record = clip(timeline[static_cast<qsizetype>(i)]);
    return record && record->fileURL.has_value();
  });
}

// An out-of-range index is ignored. Otherwise focus moves to the take, which plays from its edit
// IN and keeps its stored duration.
void AppState::startSequencePlayback(std::size_t index) {
  const auto timeline = edit_->editLoadedClipIDs();
  if (index >= static_cast<std::size_t>(timeline.size())) return;
  const Uuid id = timeline[static_cast<qsizetype>(index)];
  edit_->setEditFocusedClipID(id);
  const double d = editPlaybackState(id).durationSeconds;
  const auto record = clip(id);
  setEditPlaybackState(EditPlaybackState{PlaybackState::playing, record ? record->editInFraction.value_or(0.0) : 0.0, d},
                       id);
  updateEditPlaybackTimer(id);
}

void AppState::advanceSequencePlayback(const Uuid& clipID) {
  const auto k = edit_->editLoadedClipIDs().indexOf(clipID);
  if (k < 0) return;
  // After the last playable take, sequence loop mode wraps to the first playable take; other modes
  // stop there. A clip not on the timeline does nothing.
  if (auto n = nextPlayableTakeIndex(static_cast<std::size_t>(k) + 1)) {
    startSequencePlayback(*n);
  } else if (edit_->editLoopMode() == EditLoopMode::sequence) {
    if (auto first = nextPlayableTakeIndex(0)) startSequencePlayback(*first);
  }
}

void AppState::handleEditPlaybackBoundary(const Uuid& clipID, bool atEnd) {
  const double d = editPlaybackState(clipID).durationSeconds;
  const auto record = clip(clipID);
  const double in = record ? record->editInFraction.value_or(0.0) : 0.0;
  const double out = record ? record->editOutFraction.value_or(1.0) : 1.0;
  // At the end in oneTake mode, the take restarts playing from IN. At the end in any other mode,
  // it pauses at OUT and then hands over to the next take. Reaching the start in reverse pauses at
  // IN. The timer is re-armed each time, so a paused take is left without one.
  if (atEnd && edit_->editLoopMode() == EditLoopMode::oneTake) {
    setEditPlaybackState(EditPlaybackState{PlaybackState::playing, in, d}, clipID);
    updateEditPlaybackTimer(clipID);
  } else if (atEnd) {
    setEditPlaybackState(EditPlaybackState{PlaybackState::paused, out, d}, clipID);
    updateEditPlaybackTimer(clipID);
    advanceSequencePlayback(clipID);
  } else {
    setEditPlaybackState(EditPlaybackState{PlaybackState::paused, in, d}, clipID);
    updateEditPlaybackTimer(clipID);
  }
}

void AppState::cycleEditLoopMode() { edit_->setEditLoopMode(nextLoopMode(edit_->editLoopMode())); }

namespace {

// The take record of `id` in `list`, or null.
Clip* findClip(QList<Clip>& list, const Uuid& id) {
  for (Clip& c : list) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

// Changes the take with that identity in the library, if there is one.
template <typename Change>
void changeClip(AppState& state, const std::optional<Uuid>& id, Change change) {
  // The whole library list is copied, changed and written back. A null or unknown ID leaves it
  // untouched. Nothing here saves the project.
  if (!id) return;
  QList<Clip> list = state.library().clips();
  Clip* c = findClip(list, *id);
  if (!c) return;
  change(*c);
  state.library().setClips(list);
}

}  // namespace

void AppState::editMarkIn() {
  const auto id = edit_->editFocusedClipID();
  if (!id) return;
  const double p = editPlaybackState(*id).playbackProgress;
  // Mark IN takes the focused take's current progress, clamped, without comparing it to the OUT.
  // setEditInFraction is the path that clamps against the OUT.
  changeClip(*this, id, [&](Clip& c) { c.editInFraction = clampFraction(p); });
}

void AppState::editMarkOut() {
  const auto id = edit_->editFocusedClipID();
  if (!id) return;
  const double p = editPlaybackState(*id).playbackProgress;
  changeClip(*this, id, [&](Clip& c) { c.editOutFraction = clampFraction(p); });
}

void AppState::editClearIn() {
  changeClip(*this, edit_->editFocusedClipID(), [](Clip& c) { c.editInFraction.reset(); });
}

void AppState::editClearOut() {
  changeClip(*this, edit_->editFocusedClipID(), [](Clip& c) { c.editOutFraction.reset(); });
}

void AppState::setEditInFraction(double fraction, const Uuid& clipID) {
  // The clamp takes the take's existing OUT, and the OUT setter below takes the existing IN, so
  // the two limit each other.
  changeClip(*this, clipID, [&](Clip& c) { c.editInFraction = clampedEditIn(fraction, c.editOutFraction); });
}

void AppState::setEditOutFraction(double fraction, const Uuid& clipID) {
  changeClip(*this, clipID, [&](Clip& c) { c.editOutFraction = clampedEditOut(fraction, c.editInFraction); });
}

void AppState::stopEditPlayback() {
  // Every timer is stopped before the map is cleared. All stored states are dropped too, so every
  // take reports the default state afterward.
  for (const auto& [id, timer] : edit_->editPlaybackTimers())
    if (timer) timer->stop();
  edit_->setEditPlaybackTimers({});
  edit_->setEditPlaybackStatesByClip({});
}

void AppState::setEditPlaybackTimer(const Uuid& clipID, PlaybackClock::TimerPtr timer) {
  // The clip's old timer is stopped and removed. Passing null only clears it, and with nothing
  // stored a null returns early without writing the map.
  auto timers = edit_->editPlaybackTimers();
  if (auto it = timers.find(clipID); it != timers.end()) {
    if (it->second) it->second->stop();
    timers.erase(it);
  } else if (!timer) {
    return;
  }
  if (timer) timers[clipID] = std::move(timer);
  edit_->setEditPlaybackTimers(timers);
}

}  // namespace ox
