// Per-input player state, the loaded take, its comment and rating, and the
// attached media players of the input views.
#include "app/clip_library_operations.h"
#include "app/inputs_state.h"
#include "app/library_state.h"
#include "app/playback_control.h"

#include "app/app_state.h"
#include "app/players_state.h"
#include "app/slate_state.h"

namespace ox {

PlayerState PlaybackControl::activePlayerState() const { return app_.players().playerState(app_.inputs().activeInput()); }

// Linear search that returns a copy, or nullopt when the id is not in the library, so a loaded id
// whose take was removed gives no clip.
std::optional<Clip> PlaybackControl::clip(const Uuid& id) const {
  for (const Clip& c : app_.library().clips()) {
    if (c.id == id) return c;
  }
  return std::nullopt;
}

std::optional<Clip> PlaybackControl::loadedClip(InputSource input) const {
  const PlayerState p = app_.players().playerState(input);
  if (!p.loadedClipID) return std::nullopt;
  return clip(*p.loadedClipID);
}

// Without a loaded take, the slate comment is returned instead.
std::string PlaybackControl::loadedClipComment(InputSource input) const {
  if (auto c = loadedClip(input)) return c->comment;
  return app_.slate().slateComment().toStdString();
}

// Edits a copy of the clip list and stores it whole; without a loaded take the slate comment
// changes instead. Both paths save the project.
void PlaybackControl::setLoadedClipComment(const std::string& comment, InputSource input) {
  if (auto loaded = loadedClip(input)) {
    QList<Clip> list = app_.library().clips();
    for (Clip& c : list) {
      if (c.id == loaded->id) {
        c.comment = comment;
        break;
      }
    }
    app_.library().setClips(list);
  } else {
    app_.slate().setSlateComment(QString::fromStdString(comment));
  }
  app_.saveProject();
}

void PlaybackControl::setLoadedClipRating(int rating, InputSource input) {
  if (auto loaded = loadedClip(input)) {
    app_.clipLibrary().setRating(rating, loaded->id);  // saves
    return;
  }
  // With no loaded take, the rating goes to the slate and is saved here, since no library call
  // saves it.
  app_.slate().setSlateRating(rating);
  app_.saveProject();
}

// A null player removes the input's entry; any other replaces it, so the latest attach wins.
void PlaybackControl::attachFilePlayer(InputSource input, FilePlayer* player) {
  if (player) {
    filePlayers_[input] = player;
  } else {
    filePlayers_.erase(input);
  }
}

void PlaybackControl::detachFilePlayer(InputSource input, const FilePlayer* player) {
  if (auto it = filePlayers_.find(input); it != filePlayers_.end() && it->second == player) filePlayers_.erase(it);
}

// A null tap removes the entry.
void PlaybackControl::setDiskVideoOutput(InputSource input, std::shared_ptr<const FrameTap> tap) {
  if (tap) {
    diskVideoOutputs_[input] = std::move(tap);
  } else {
    diskVideoOutputs_.erase(input);
  }
}

void PlaybackControl::clearDiskVideoOutput(InputSource input, const std::shared_ptr<const FrameTap>& tap) {
  if (auto it = diskVideoOutputs_.find(input); it != diskVideoOutputs_.end() && it->second == tap) {
    diskVideoOutputs_.erase(it);
  }
}

}  // namespace ox
