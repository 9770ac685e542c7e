// Edit-room sequences: create, select, delete, the takes of a sequence and of
// the timeline (at most three), the focused take and its transport.
#include <algorithm>

#include "app/app_state.h"
#include "playback/edit_rules.h"

namespace ox {

namespace {

// This cap applies both to the clip IDs a sequence stores (addClipToSequence) and to the loaded
// timeline.
constexpr std::size_t kMaxTimelineTakes = 3;

}  // namespace

// This returns a copy, so callers change it and write it back through updateSequence. A selected
// ID that is no longer in the list yields nullopt.
std::optional<EditSequence> AppState::selectedSequence() const {
  if (!edit_->selectedSequenceID()) return std::nullopt;
  for (const EditSequence& s : edit_->sequences()) {
    if (s.id == *edit_->selectedSequenceID()) return s;
  }
  return std::nullopt;
}

void AppState::createSequence(const std::string& name) {
  // The new sequence is selected directly rather than through selectSequence, so the timeline and
  // focus are cleared here by hand.
  EditSequence sequence;
  sequence.id = Uuid::random();
  sequence.name = name;
  auto list = edit_->sequences();
  list.append(sequence);
  edit_->setSequences(list);
  edit_->setSelectedSequenceID(sequence.id);
  edit_->setEditLoadedClipIDs({});
  edit_->setEditFocusedClipID(std::nullopt);
  saveProject();
}

void AppState::deleteSequence(const Uuid& id) {
  auto list = edit_->sequences();
  // An unknown ID leaves the list unchanged, but the project is still saved.
  list.removeIf([&id](const EditSequence& s) { return s.id == id; });
  edit_->setSequences(list);
  // Deselecting through selectSequence also empties the loaded timeline and the focus.
  if (edit_->selectedSequenceID() == id) selectSequence(std::nullopt);
  saveProject();
}

void AppState::selectSequence(const std::optional<Uuid>& id) {
  // Selecting the sequence that is already selected is a no-op, so the timeline is not rebuilt.
  if (id == edit_->selectedSequenceID()) return;
  edit_->setSelectedSequenceID(id);
  QList<Uuid> timeline;
  if (id) {
    for (const EditSequence& s : edit_->sequences()) {
      if (s.id != *id) continue;
      for (const Uuid& clipID : s.clipIDs) {
        // Only clips still in the library are loaded, up to three, in sequence order. For example,
        // [A, B missing, C, D] loads A, C and D. Focus then goes to the first loaded take.
        if (timeline.size() < static_cast<qsizetype>(kMaxTimelineTakes) && clip(clipID)) timeline.append(clipID);
      }
      break;
    }
  }
  edit_->setEditLoadedClipIDs(timeline);
  edit_->setEditFocusedClipID(timeline.isEmpty() ? std::nullopt : std::optional<Uuid>(timeline.front()));
}

void AppState::addClipToSequence(const Uuid& clipID) {
  auto sequence = selectedSequence();
  if (!sequence) return;
  auto& ids = sequence->clipIDs;
  // Duplicates and any clip past the third are dropped silently. Without a selected sequence,
  // nothing is stored.
  if (std::find(ids.begin(), ids.end(), clipID) != ids.end() || ids.size() >= kMaxTimelineTakes) return;
  ids.push_back(clipID);
  updateSequence(*sequence);
}

// This replaces the entry with the same ID and saves. If no entry matches, nothing is written or
// saved.
void AppState::updateSequence(const EditSequence& sequence) {
  auto list = edit_->sequences();
  for (EditSequence& s : list) {
    if (s.id != sequence.id) continue;
    s = sequence;
    edit_->setSequences(list);
    saveProject();
    return;
  }
}

void AppState::removeClipFromSequence(const Uuid& clipID) {
  auto sequence = selectedSequence();
  if (!sequence) return;
  std::erase(sequence->clipIDs, clipID);
  updateSequence(*sequence);
  // The take is unloaded from the timeline even if it was not in the sequence.
  unloadTake(clipID);
}

void AppState::takeClipOffTimeline(const Uuid& clipID) {
  if (selectedSequence()) {
    removeClipFromSequence(clipID);
  } else {
    unloadTake(clipID);
  }
}

void AppState::unloadTake(const Uuid& clipID) {
  auto timeline = edit_->editLoadedClipIDs();
  timeline.removeAll(clipID);
  edit_->setEditLoadedClipIDs(timeline);
  if (edit_->editFocusedClipID() == clipID) {
    // Focus passes to the last take still loaded, or to none.
    edit_->setEditFocusedClipID(timeline.isEmpty() ? std::nullopt : std::optional<Uuid>(timeline.back()));
  }
}

void AppState::loadTakeOntoTimeline(const Uuid& clipID) {
  // The take is first added to the selected sequence, if there is one. It is then loaded onto the
  // timeline only if it is not already there and there is room. Focus moves only when the take is
  // newly loaded.
  addClipToSequence(clipID);
  auto timeline = edit_->editLoadedClipIDs();
  if (timeline.contains(clipID) || timeline.size() >= static_cast<qsizetype>(kMaxTimelineTakes)) return;
  timeline.append(clipID);
  edit_->setEditLoadedClipIDs(timeline);
  edit_->setEditFocusedClipID(clipID);
}

void AppState::setEditPlaybackState(const EditPlaybackState& state, const Uuid& clipID) {
  auto states = edit_->editPlaybackStatesByClip();
  states[clipID] = state;
  edit_->setEditPlaybackStatesByClip(states);
}

EditPlaybackState AppState::editPlaybackState(const Uuid& clipID) const {
  const auto& states = edit_->editPlaybackStatesByClip();
  if (auto it = states.find(clipID); it != states.end()) return it->second;
  // Unknown clips report paused at 0 with kEditDefaultDuration, and nothing is stored for them.
  return EditPlaybackState{PlaybackState::paused, 0, kEditDefaultDuration};
}

EditPlaybackState AppState::focusedEditPlaybackState() const {
  if (!edit_->editFocusedClipID()) return EditPlaybackState{PlaybackState::paused, 0, kEditDefaultDuration};
  return editPlaybackState(*edit_->editFocusedClipID());
}

void AppState::setEditPlayback(PlaybackState state) {
  if (!edit_->editFocusedClipID()) return;
  const Uuid id = *edit_->editFocusedClipID();
  EditPlaybackState s = editPlaybackState(id);
  const auto record = clip(id);
  // Reverse always starts from the edit OUT, or from 1.0 without one. Play jumps to the edit IN
  // only when one is set; otherwise it keeps the current position, and so does pause. The timer is
  // re-armed afterward to match the new state.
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
