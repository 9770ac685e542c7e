// Per-input player state, the loaded take, its comment and rating, and the
// attached media players of the input views.
#include "app/app_state.h"

namespace ox {

PlayerState AppState::activePlayerState() const { return players().playerState(inputs_->activeInput()); }

// A linear scan that returns a copy of the first clip with that ID, or nullopt if none matches.
std::optional<Clip> AppState::clip(const Uuid& id) const {
  for (const Clip& c : library().clips()) {
    if (c.id == id) return c;
  }
  return std::nullopt;
}

// Returns nullopt both when nothing is loaded and when the loaded ID is no longer in the library.
std::optional<Clip> AppState::loadedClip(InputSource input) const {
  const PlayerState p = players().playerState(input);
  if (!p.loadedClipID) return std::nullopt;
  return clip(*p.loadedClipID);
}

// With no loaded clip, the comment falls back to the slate's comment.
std::string AppState::loadedClipComment(InputSource input) const {
  if (auto c = loadedClip(input)) return c->comment;
  return slate_->slateComment().toStdString();
}

// Writes the whole clip list back after changing one copy; the project is saved in both branches.
void AppState::setLoadedClipComment(const std::string& comment, InputSource input) {
  if (auto loaded = loadedClip(input)) {
    QList<Clip> list = library().clips();
    for (Clip& c : list) {
      if (c.id == loaded->id) {
        c.comment = comment;
        break;
      }
    }
    library().setClips(list);
  } else {
    slate_->setSlateComment(QString::fromStdString(comment));
  }
  saveProject();
}

void AppState::setLoadedClipRating(int rating, InputSource input) {
  if (auto loaded = loadedClip(input)) {
    setRating(rating, loaded->id);  // saves
    return;
  }
  slate_->setSlateRating(rating);
  saveProject();
}

// A null player removes the entry; a non-null one replaces any earlier player for that input.
void AppState::attachFilePlayer(InputSource input, FilePlayer* player) {
  if (player) {
    filePlayers_[input] = player;
  } else {
    filePlayers_.erase(input);
  }
}

// Erases only when the stored player is this one, so a late detach from an old player cannot drop
// one attached since.
void AppState::detachFilePlayer(InputSource input, const FilePlayer* player) {
  if (auto it = filePlayers_.find(input); it != filePlayers_.end() && it->second == player) filePlayers_.erase(it);
}

// A null tap removes the entry.
void AppState::setDiskVideoOutput(InputSource input, std::shared_ptr<const FrameTap> tap) {
  if (tap) {
    diskVideoOutputs_[input] = std::move(tap);
  } else {
    diskVideoOutputs_.erase(input);
  }
}

// The same guard as detachFilePlayer, comparing the shared pointers' targets.
void AppState::clearDiskVideoOutput(InputSource input, const std::shared_ptr<const FrameTap>& tap) {
  if (auto it = diskVideoOutputs_.find(input); it != diskVideoOutputs_.end() && it->second == tap) {
    diskVideoOutputs_.erase(it);
  }
}

}  // namespace ox
