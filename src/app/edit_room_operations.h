#pragma once
// The Edit room's operations: sequences, the takes of the timeline (at most
// three), the focused take and its transport, edit playback of takes without
// a media file, sequence playback and the edit IN/OUT trims. The observed
// members they change live in EditState.
#include <cstddef>
#include <optional>
#include <string>

#include "model/clip.h"
#include "model/enums.h"
#include "model/uuid.h"
#include "playback/playback_clock.h"

namespace ox {

class AppState;

class EditRoomOperations {
 public:
  explicit EditRoomOperations(AppState& app) : app_(app) {}

  // --- Sequences and the timeline ---
  std::optional<EditSequence> selectedSequence() const;
  void createSequence(const std::string& name);
  void deleteSequence(const Uuid& id);
  void selectSequence(const std::optional<Uuid>& id);
  void addClipToSequence(const Uuid& clipID);
  void removeClipFromSequence(const Uuid& clipID);
  void loadTakeOntoTimeline(const Uuid& clipID);
  // Off the timeline, and out of the selected sequence when one is selected.
  void takeClipOffTimeline(const Uuid& clipID);
  void setEditPlaybackState(const EditPlaybackState& state, const Uuid& clipID);
  EditPlaybackState focusedEditPlaybackState() const;
  void setEditPlayback(PlaybackState state);

  // --- Edit playback ---
  void updateEditPlaybackTimer(const Uuid& clipID);
  std::optional<std::size_t> nextPlayableTakeIndex(std::size_t from) const;
  void startSequencePlayback(std::size_t index);
  void advanceSequencePlayback(const Uuid& clipID);
  void handleEditPlaybackBoundary(const Uuid& clipID, bool atEnd);
  void cycleEditLoopMode();
  void editMarkIn();
  void editMarkOut();
  void editClearIn();
  void editClearOut();
  void setEditInFraction(double fraction, const Uuid& clipID);
  void setEditOutFraction(double fraction, const Uuid& clipID);
  // Stops every take's timer and forgets every take's transport state.
  void stopEditPlayback();
  // One tick of a placeholder take's timer, `step` a signed fraction.
  void editPlaybackTimerTick(const Uuid& clipID, double step);
  // The stored state of a take, or paused at 0 with 10 s.
  EditPlaybackState editPlaybackState(const Uuid& clipID) const;

 private:
  void updateSequence(const EditSequence& sequence);
  void unloadTake(const Uuid& clipID);
  void setEditPlaybackTimer(const Uuid& clipID, PlaybackClock::TimerPtr timer);

  AppState& app_;
};

}  // namespace ox
