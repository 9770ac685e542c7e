// The Edit room's observed members.
#include "app/edit_state.h"

namespace ox {

// Each setter stores its value through assignObserved with the member's change signal. The
// playback-state map counts every assignment because of the AlwaysAnnounce specialization in the
// header.
void EditState::setSequences(const QList<EditSequence>& value) {
  assignObserved(sequences_, value, [this] { emit sequencesChanged(); });
}
void EditState::setSelectedSequenceID(const std::optional<Uuid>& value) {
  assignObserved(selectedSequenceID_, value, [this] { emit selectedSequenceIDChanged(); });
}
void EditState::setEditLoadedClipIDs(const QList<Uuid>& value) {
  assignObserved(editLoadedClipIDs_, value, [this] { emit editLoadedClipIDsChanged(); });
}
void EditState::setEditFocusedClipID(const std::optional<Uuid>& value) {
  assignObserved(editFocusedClipID_, value, [this] { emit editFocusedClipIDChanged(); });
}
void EditState::setEditLoopMode(EditLoopMode value) {
  assignObserved(editLoopMode_, value, [this] { emit editLoopModeChanged(); });
}
void EditState::setEditPlaybackStatesByClip(const std::map<Uuid, EditPlaybackState>& value) {
  assignObserved(editPlaybackStatesByClip_, value, [this] { emit editPlaybackStatesByClipChanged(); });
}
// Callers pass a whole edited copy of the map, as setEditPlaybackTimer and stopEditPlayback do.
void EditState::setEditPlaybackTimers(const std::map<Uuid, PlaybackClock::TimerPtr>& value) {
  assignObserved(editPlaybackTimers_, value, [this] { emit editPlaybackTimersChanged(); });
}

}  // namespace ox
