// Edit playback: the 0.04 s timers of takes without a media file, what a take
// does at its edit IN and OUT by loop mode, sequence playback and the trims.
#include <QPointer>
#include <cmath>

#include "app/app_state.h"
#include "app/edit_room_operations.h"
#include "app/edit_state.h"
#include "app/library_state.h"
#include "app/playback_control.h"
#include "app/timer_map.h"
#include "playback/edit_rules.h"
#include "playback/playback_clock.h"
#include "playback/timecode.h"

namespace ox {

// The old timer is always dropped first, so a paused or unknown take ends up with none. Only a
// take without a media file gets a new timer. It ticks every kEditTickSeconds by
// 1/frameDivisor(duration), plus when playing and minus in reverse.
void EditRoomOperations::updateEditPlaybackTimer(const Uuid& clipID) {
  setEditPlaybackTimer(clipID, nullptr);
  const auto& states = app_.edit().editPlaybackStatesByClip();
  const auto it = states.find(clipID);
  if (it == states.end() || it->second.playbackState == PlaybackState::paused) return;
  const auto record = app_.playback().clip(clipID);
  if (record && record->fileURL) return;  // its take player moves it
  const double sign = it->second.playbackState == PlaybackState::playing ? 1.0 : -1.0;
  const double step = sign / frameDivisor(it->second.durationSeconds);
  // The tick holds a QPointer, so a tick that fires after AppState is destroyed does nothing.
  QPointer<AppState> self(&app_);
  setEditPlaybackTimer(clipID, app_.playbackClock().scheduleRepeating(kEditTickSeconds, [self, clipID, step] {
    if (self) self->editRoom().editPlaybackTimerTick(clipID, step);
  }));
}

// A pause found here clears the timer. Otherwise the step starts from the stored progress, or from
// the edit IN (else 0) when that value isn't finite. editTick then bounds the move by the trims.
void EditRoomOperations::editPlaybackTimerTick(const Uuid& clipID, double step) {
  const EditPlaybackState s = editPlaybackState(clipID);
  // A pause stored without re-arming: the take stays where it is.
  if (s.playbackState == PlaybackState::paused) {
    setEditPlaybackTimer(clipID, nullptr);
    return;
  }
  const auto record = app_.playback().clip(clipID);
  const std::optional<double> in = record ? record->editInFraction : std::nullopt;
  const std::optional<double> out = record ? record->editOutFraction : std::nullopt;
  const double from = std::isfinite(s.playbackProgress) ? s.playbackProgress : in.value_or(0.0);
  const EditTick tick = editTick(from, step, in, out);
  // When editTick reports a crossed trim, with true meaning the end, the boundary handler sets the
  // new state and the stepped position is not stored.
  if (tick.boundaryAtEnd) {
    handleEditPlaybackBoundary(clipID, *tick.boundaryAtEnd);
    return;
  }
  setEditPlaybackState(EditPlaybackState{s.playbackState, tick.position, s.durationSeconds}, clipID);
}

std::optional<std::size_t> EditRoomOperations::nextPlayableTakeIndex(std::size_t from) const {
  const auto timeline = app_.edit().editLoadedClipIDs();
  // Counts a loaded take as playable only when its record has a media file.
  return nextPlayableIndex(static_cast<std::size_t>(timeline.size()), from, [&](std::size_t i) {
    const auto record = app_.playback().clip(timeline[static_cast<qsizetype>(i)]);
    return record && record->fileURL.has_value();
  });
}

// An out-of-range index does nothing. The take gets focus and plays from its edit IN (0 when
// unset) with its stored or default duration.
void EditRoomOperations::startSequencePlayback(std::size_t index) {
  const auto timeline = app_.edit().editLoadedClipIDs();
  if (index >= static_cast<std::size_t>(timeline.size())) return;
  const Uuid id = timeline[static_cast<qsizetype>(index)];
  app_.edit().setEditFocusedClipID(id);
  const double d = editPlaybackState(id).durationSeconds;
  const auto record = app_.playback().clip(id);
  setEditPlaybackState(
      EditPlaybackState{PlaybackState::playing, record ? record->editInFraction.value_or(0.0) : 0.0, d}, id);
  updateEditPlaybackTimer(id);
}

void EditRoomOperations::advanceSequencePlayback(const Uuid& clipID) {
  const auto k = app_.edit().editLoadedClipIDs().indexOf(clipID);
  // A take that is no longer loaded ends the run. Otherwise the next playable take after it
  // starts. Past the last one, sequence loop mode wraps to the first playable take and other modes
  // stop. With [A, B, C] where only A and C have files, finishing A starts C, and finishing C
  // restarts A only in sequence mode.
  if (k < 0) return;
  if (auto n = nextPlayableTakeIndex(static_cast<std::size_t>(k) + 1)) {
    startSequencePlayback(*n);
  } else if (app_.edit().editLoopMode() == EditLoopMode::sequence) {
    if (auto first = nextPlayableTakeIndex(0)) startSequencePlayback(*first);
  }
}

// A missing IN reads as 0 and a missing OUT as 1. At the end in one-take mode, the take plays
// again from IN. At the end in other modes, it pauses at OUT and hands on to the next take. At the
// start, it pauses at IN.
void EditRoomOperations::handleEditPlaybackBoundary(const Uuid& clipID, bool atEnd) {
  const double d = editPlaybackState(clipID).durationSeconds;
  const auto record = app_.playback().clip(clipID);
  const double in = record ? record->editInFraction.value_or(0.0) : 0.0;
  const double out = record ? record->editOutFraction.value_or(1.0) : 1.0;
  if (atEnd && app_.edit().editLoopMode() == EditLoopMode::oneTake) {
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

void EditRoomOperations::cycleEditLoopMode() { app_.edit().setEditLoopMode(nextLoopMode(app_.edit().editLoopMode())); }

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
  if (!id) return;
  // Edits a copy of the library's list and assigns the whole list back once. With no ID or no
  // matching take, the library is untouched.
  QList<Clip> list = state.library().clips();
  Clip* c = findClip(list, *id);
  if (!c) return;
  change(*c);
  state.library().setClips(list);
}

}  // namespace

void EditRoomOperations::editMarkIn() {
  const auto id = app_.edit().editFocusedClipID();
  if (!id) return;
  // The clamp uses only the position here, while setEditInFraction also weighs the take's OUT.
  const double p = editPlaybackState(*id).playbackProgress;
  changeClip(app_, id, [&](Clip& c) { c.editInFraction = clampFraction(p); });
}

void EditRoomOperations::editMarkOut() {
  const auto id = app_.edit().editFocusedClipID();
  if (!id) return;
  const double p = editPlaybackState(*id).playbackProgress;
  changeClip(app_, id, [&](Clip& c) { c.editOutFraction = clampFraction(p); });
}

void EditRoomOperations::editClearIn() {
  // With no focused take, changeClip does nothing.
  changeClip(app_, app_.edit().editFocusedClipID(), [](Clip& c) { c.editInFraction.reset(); });
}

void EditRoomOperations::editClearOut() {
  changeClip(app_, app_.edit().editFocusedClipID(), [](Clip& c) { c.editOutFraction.reset(); });
}

void EditRoomOperations::setEditInFraction(double fraction, const Uuid& clipID) {
  // clampedEditIn bounds the new IN against the take's current OUT.
  changeClip(app_, clipID, [&](Clip& c) { c.editInFraction = clampedEditIn(fraction, c.editOutFraction); });
}

void EditRoomOperations::setEditOutFraction(double fraction, const Uuid& clipID) {
  // clampedEditOut bounds the new OUT against the take's current IN.
  changeClip(app_, clipID, [&](Clip& c) { c.editOutFraction = clampedEditOut(fraction, c.editInFraction); });
}

void EditRoomOperations::stopEditPlayback() {
  // Each timer is stopped before the map is dropped. Once all states are forgotten, every take
  // reads as the paused default.
  for (const auto& [id, timer] : app_.edit().editPlaybackTimers())
    if (timer) timer->stop();
  app_.edit().setEditPlaybackTimers({});
  app_.edit().setEditPlaybackStatesByClip({});
}

void EditRoomOperations::setEditPlaybackTimer(const Uuid& clipID, PlaybackClock::TimerPtr timer) {
  auto timers = app_.edit().editPlaybackTimers();
  // The map is assigned back only when replaceTimer reports a change, so clearing a timer that
  // doesn't exist announces nothing.
  if (replaceTimer(timers, clipID, std::move(timer))) app_.edit().setEditPlaybackTimers(timers);
}

}  // namespace ox
