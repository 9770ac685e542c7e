// Edit-room sequences: create, select, delete, the takes of a sequence and of
// the timeline (at most three), the focused take and its transport.
#include <algorithm>

#include "app/app_state.h"
#include "playback/edit_rules.h"

namespace ox {

namespace {

constexpr std::size_t kMaxTimelineTakes = 3;

}  // namespace

std::optional<EditSequence> AppState::selectedSequence() const {
  if (!selectedSequenceID()) return std::nullopt;
  for (const EditSequence& s : sequences()) {
    if (s.id == *selectedSequenceID()) return s;
  }
  return std::nullopt;
}

void AppState::createSequence(const std::string& name) {
  EditSequence sequence;
  sequence.id = Uuid::random();
  sequence.name = name;
  auto list = sequences();
  list.append(sequence);
  setSequences(list);
  setSelectedSequenceID(sequence.id);
  setEditLoadedClipIDs({});
  setEditFocusedClipID(std::nullopt);
  saveProject();
}

void AppState::deleteSequence(const Uuid& id) {
  auto list = sequences();
  list.removeIf([&id](const EditSequence& s) { return s.id == id; });
  setSequences(list);
  if (selectedSequenceID() == id) selectSequence(std::nullopt);
  saveProject();
}

void AppState::selectSequence(const std::optional<Uuid>& id) {
  if (id == selectedSequenceID()) return;
  setSelectedSequenceID(id);
  QList<Uuid> timeline;
  if (id) {
    for (const EditSequence& s : sequences()) {
      if (s.id != *id) continue;
      for (const Uuid& clipID : s.clipIDs) {
        if (timeline.size() < static_cast<qsizetype>(kMaxTimelineTakes) && clip(clipID)) timeline.append(clipID);
      }
      break;
    }
  }
  setEditLoadedClipIDs(timeline);
  setEditFocusedClipID(timeline.isEmpty() ? std::nullopt : std::optional<Uuid>(timeline.front()));
}

void AppState::addClipToSequence(const Uuid& clipID) {
  auto sequence = selectedSequence();
  if (!sequence) return;
  auto& ids = sequence->clipIDs;
  if (std::find(ids.begin(), ids.end(), clipID) != ids.end() || ids.size() >= kMaxTimelineTakes) return;
  ids.push_back(clipID);
  updateSequence(*sequence);
}

void AppState::updateSequence(const EditSequence& sequence) {
  auto list = sequences();
  for (EditSequence& s : list) {
    if (s.id != sequence.id) continue;
    s = sequence;
    setSequences(list);
    saveProject();
    return;
  }
}

void AppState::removeClipFromSequence(const Uuid& clipID) {
  auto sequence = selectedSequence();
  if (!sequence) return;
  std::erase(sequence->clipIDs, clipID);
  updateSequence(*sequence);
  unloadTake(clipID);
}

void AppState::unloadTake(const Uuid& clipID) {
  auto timeline = editLoadedClipIDs();
  timeline.removeAll(clipID);
  setEditLoadedClipIDs(timeline);
  if (editFocusedClipID() == clipID) {
    setEditFocusedClipID(timeline.isEmpty() ? std::nullopt : std::optional<Uuid>(timeline.back()));
  }
}

void AppState::loadTakeOntoTimeline(const Uuid& clipID) {
  addClipToSequence(clipID);
  auto timeline = editLoadedClipIDs();
  if (timeline.contains(clipID) || timeline.size() >= static_cast<qsizetype>(kMaxTimelineTakes)) return;
  timeline.append(clipID);
  setEditLoadedClipIDs(timeline);
  setEditFocusedClipID(clipID);
}

void AppState::setEditPlaybackState(const EditPlaybackState& state, const Uuid& clipID) {
  auto states = editPlaybackStatesByClip();
  states[clipID] = state;
  setEditPlaybackStatesByClip(states);
}

EditPlaybackState AppState::editPlaybackState(const Uuid& clipID) const {
  const auto& states = editPlaybackStatesByClip();
  if (auto it = states.find(clipID); it != states.end()) return it->second;
  return EditPlaybackState{PlaybackState::paused, 0, kEditDefaultDuration};
}

EditPlaybackState AppState::focusedEditPlaybackState() const {
  if (!editFocusedClipID()) return EditPlaybackState{PlaybackState::paused, 0, kEditDefaultDuration};
  return editPlaybackState(*editFocusedClipID());
}

void AppState::setEditPlayback(PlaybackState state) {
  if (!editFocusedClipID()) return;
  const Uuid id = *editFocusedClipID();
  EditPlaybackState s = editPlaybackState(id);
  const auto record = clip(id);
  if (state == PlaybackState::reverse) {
    s.playbackProgress = record && record->editOutFraction ? *record->editOutFraction : 1.0;
  } else if (state == PlaybackState::playing && record && record->editInFraction) {
    s.playbackProgress = *record->editInFraction;
  }
  s.playbackState = state;
  setEditPlaybackState(s, id);
  updateEditPlaybackTimer(id);
}

}  // namespace ox
