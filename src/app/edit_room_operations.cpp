// Edit-room sequences: create, select, delete, the takes of a sequence and of
// the timeline (at most three), the focused take and its transport.
#include "app/edit_room_operations.h"

#include <algorithm>

#include "app/app_state.h"
#include "app/edit_state.h"
#include "app/playback_control.h"
#include "playback/edit_rules.h"

namespace ox {

namespace {

// A local copy of the timeline limit. addClipToSequence uses it to cap a sequence's clip list, and
// loadTakeOntoTimeline uses it to cap the loaded takes.
constexpr std::size_t kMaxTimelineTakes = EditState::kMaxTimelineTakes;

}  // namespace

// Returns a copy of the selected sequence, found by a linear search. It is empty when nothing is
// selected or when the selected ID no longer names a sequence. Callers edit the copy and write it
// back with updateSequence.
std::optional<EditSequence> EditRoomOperations::selectedSequence() const {
  if (!app_.edit().selectedSequenceID()) return std::nullopt;
  for (const EditSequence& s : app_.edit().sequences()) {
    if (s.id == *app_.edit().selectedSequenceID()) return s;
  }
  return std::nullopt;
}

// The new sequence gets a random ID and is appended and selected directly, not through
// selectSequence. Its timeline starts empty with no focus, and the project is saved.
void EditRoomOperations::createSequence(const std::string& name) {
  EditSequence sequence;
  sequence.id = Uuid::random();
  sequence.name = name;
  auto list = app_.edit().sequences();
  list.append(sequence);
  app_.edit().setSequences(list);
  app_.edit().setSelectedSequenceID(sequence.id);
  app_.edit().setEditLoadedClipIDs({});
  app_.edit().setEditFocusedClipID(std::nullopt);
  app_.saveProject();
}

// Removes every sequence with that ID; an unknown ID only saves. A cleared selection goes through
// selectSequence, which also empties the timeline and focus.
void EditRoomOperations::deleteSequence(const Uuid& id) {
  auto list = app_.edit().sequences();
  list.removeIf([&id](const EditSequence& s) { return s.id == id; });
  app_.edit().setSequences(list);
  if (app_.edit().selectedSequenceID() == id) selectSequence(std::nullopt);
  app_.saveProject();
}

void EditRoomOperations::selectSequence(const std::optional<Uuid>& id) {
  // Selecting the current sequence again returns at once, so the loaded takes and the focus are
  // kept.
  if (id == app_.edit().selectedSequenceID()) return;
  app_.edit().setSelectedSequenceID(id);
  QList<Uuid> timeline;
  if (id) {
    for (const EditSequence& s : app_.edit().sequences()) {
      if (s.id != *id) continue;
      for (const Uuid& clipID : s.clipIDs) {
        // Clips load in order, skipping IDs that playback can't resolve and stopping at three. For
        // example, [A, missing, B, C, D] loads as [A, B, C].
        if (timeline.size() < EditState::kMaxTimelineTakes && app_.playback().clip(clipID)) timeline.append(clipID);
      }
      break;
    }
  }
  app_.edit().setEditLoadedClipIDs(timeline);
  // Focus goes to the first loaded take. There is no focus when the timeline is empty, including
  // when id is empty or names no sequence.
  app_.edit().setEditFocusedClipID(timeline.isEmpty() ? std::nullopt : std::optional<Uuid>(timeline.front()));
}

void EditRoomOperations::addClipToSequence(const Uuid& clipID) {
  auto sequence = selectedSequence();
  if (!sequence) return;
  auto& ids = sequence->clipIDs;
  // A clip already in the sequence, or a sequence that already holds three, is left as it is and
  // nothing is saved.
  if (std::find(ids.begin(), ids.end(), clipID) != ids.end() || ids.size() >= kMaxTimelineTakes) return;
  ids.push_back(clipID);
  updateSequence(*sequence);
}

// Writes back the entry with the matching ID and saves. If that ID is gone, the list is untouched
// and nothing is saved.
void EditRoomOperations::updateSequence(const EditSequence& sequence) {
  auto list = app_.edit().sequences();
  for (EditSequence& s : list) {
    if (s.id != sequence.id) continue;
    s = sequence;
    app_.edit().setSequences(list);
    app_.saveProject();
    return;
  }
}

// With no selection nothing happens, not even the unload. Otherwise every occurrence is erased,
// the sequence is saved, and then the take leaves the timeline.
void EditRoomOperations::removeClipFromSequence(const Uuid& clipID) {
  auto sequence = selectedSequence();
  if (!sequence) return;
  std::erase(sequence->clipIDs, clipID);
  updateSequence(*sequence);
  unloadTake(clipID);
}

void EditRoomOperations::takeClipOffTimeline(const Uuid& clipID) {
  if (selectedSequence()) {
    removeClipFromSequence(clipID);
  } else {
    unloadTake(clipID);
  }
}

// Removes every copy of the ID from the loaded takes. If it had focus, focus moves to the last
// take left: [A, B, C] focused on B becomes [A, C] focused on C.
void EditRoomOperations::unloadTake(const Uuid& clipID) {
  auto timeline = app_.edit().editLoadedClipIDs();
  timeline.removeAll(clipID);
  app_.edit().setEditLoadedClipIDs(timeline);
  if (app_.edit().editFocusedClipID() == clipID) {
    app_.edit().setEditFocusedClipID(timeline.isEmpty() ? std::nullopt : std::optional<Uuid>(timeline.back()));
  }
}

void EditRoomOperations::loadTakeOntoTimeline(const Uuid& clipID) {
  // The sequence limit and the timeline limit are checked separately. A take can still load when
  // the sequence is full, and can join the sequence when the timeline is full.
  addClipToSequence(clipID);
  auto timeline = app_.edit().editLoadedClipIDs();
  if (timeline.contains(clipID) || timeline.size() >= EditState::kMaxTimelineTakes) return;
  timeline.append(clipID);
  app_.edit().setEditLoadedClipIDs(timeline);
  app_.edit().setEditFocusedClipID(clipID);
}

void EditRoomOperations::setEditPlaybackState(const EditPlaybackState& state, const Uuid& clipID) {
  auto states = app_.edit().editPlaybackStatesByClip();
  // The whole map is copied and assigned back; EditState announces every assignment of this map,
  // even one that changes nothing.
  states[clipID] = state;
  app_.edit().setEditPlaybackStatesByClip(states);
}

EditPlaybackState EditRoomOperations::editPlaybackState(const Uuid& clipID) const {
  const auto& states = app_.edit().editPlaybackStatesByClip();
  // Only reads: an unknown take gets a default value, and nothing is inserted into the map.
  if (auto it = states.find(clipID); it != states.end()) return it->second;
  return EditPlaybackState{PlaybackState::paused, 0, kEditDefaultDuration};
}

EditPlaybackState EditRoomOperations::focusedEditPlaybackState() const {
  if (!app_.edit().editFocusedClipID()) return EditPlaybackState{PlaybackState::paused, 0, kEditDefaultDuration};
  return editPlaybackState(*app_.edit().editFocusedClipID());
}

// Acts on the focused take only. Reverse always restarts from the edit OUT, or from 1.0 without
// one. Playing restarts from the edit IN when one is set. Pausing, or playing without an IN, keeps
// the current progress.
void EditRoomOperations::setEditPlayback(PlaybackState state) {
  if (!app_.edit().editFocusedClipID()) return;
  const Uuid id = *app_.edit().editFocusedClipID();
  EditPlaybackState s = editPlaybackState(id);
  const auto record = app_.playback().clip(id);
  if (state == PlaybackState::reverse) {
    s.playbackProgress = record && record->editOutFraction ? *record->editOutFraction : 1.0;
  } else if (state == PlaybackState::playing && record && record->editInFraction) {
    s.playbackProgress = *record->editInFraction;
  }
  s.playbackState = state;
  setEditPlaybackState(s, id);
  // Brings the placeholder timer in line with the new transport state.
  updateEditPlaybackTimer(id);
}

}  // namespace ox
