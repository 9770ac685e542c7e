#pragma once
// The Edit room: the sequences, the one selected, the takes loaded into the
// room and the one in focus, the loop mode, and each loaded take's playback.
#include <QList>
#include <QObject>

#include <map>
#include <optional>

#include "app/observed.h"
#include "model/clip.h"
#include "model/enums.h"
#include "model/player_state.h"
#include "model/uuid.h"
#include "playback/playback_clock.h"

namespace ox {

// Edit playback states have no equality: every assignment of the map counts.
template <>
struct AlwaysAnnounce<std::map<Uuid, EditPlaybackState>> : std::true_type {};

class EditState : public QObject {
  Q_OBJECT
 public:
  explicit EditState(QObject* parent = nullptr) : QObject(parent) {}

  // Takes the Edit timeline holds and shows; a restored list may name more.
  static constexpr qsizetype kMaxTimelineTakes = 3;

  const QList<EditSequence>& sequences() const { return sequences_; }
  void setSequences(const QList<EditSequence>& value);
  const std::optional<Uuid>& selectedSequenceID() const { return selectedSequenceID_; }
  void setSelectedSequenceID(const std::optional<Uuid>& value);
  const QList<Uuid>& editLoadedClipIDs() const { return editLoadedClipIDs_; }
  void setEditLoadedClipIDs(const QList<Uuid>& value);
  const std::optional<Uuid>& editFocusedClipID() const { return editFocusedClipID_; }
  void setEditFocusedClipID(const std::optional<Uuid>& value);
  EditLoopMode editLoopMode() const { return editLoopMode_; }
  void setEditLoopMode(EditLoopMode value);
  const std::map<Uuid, EditPlaybackState>& editPlaybackStatesByClip() const { return editPlaybackStatesByClip_; }
  void setEditPlaybackStatesByClip(const std::map<Uuid, EditPlaybackState>& value);
  const std::map<Uuid, PlaybackClock::TimerPtr>& editPlaybackTimers() const { return editPlaybackTimers_; }
  void setEditPlaybackTimers(const std::map<Uuid, PlaybackClock::TimerPtr>& value);

 signals:
  void sequencesChanged();
  void selectedSequenceIDChanged();
  void editLoadedClipIDsChanged();
  void editFocusedClipIDChanged();
  void editLoopModeChanged();
  void editPlaybackStatesByClipChanged();
  void editPlaybackTimersChanged();

 private:
  QList<EditSequence> sequences_{};
  std::optional<Uuid> selectedSequenceID_{};
  QList<Uuid> editLoadedClipIDs_{};
  std::optional<Uuid> editFocusedClipID_{};
  EditLoopMode editLoopMode_{EditLoopMode::off};
  std::map<Uuid, EditPlaybackState> editPlaybackStatesByClip_{};
  std::map<Uuid, PlaybackClock::TimerPtr> editPlaybackTimers_{};
};

}  // namespace ox
