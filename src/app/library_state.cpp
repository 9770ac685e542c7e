// The clip library's observed members.
#include "app/library_state.h"

#include "app/observed.h"

namespace ox {

// Each setter stores through assignObserved, so a value equal to the stored one is kept without a
// signal; only a different value fires the matching Changed signal, after the store.
void LibraryState::setClips(const QList<Clip>& value) {
  assignObserved(clips_, value, [this] { emit clipsChanged(); });
}
// Set equality compares contents, so assigning the same IDs in another order stays silent.
void LibraryState::setSelectedClipIDs(const std::unordered_set<Uuid>& value) {
  assignObserved(selectedClipIDs_, value, [this] { emit selectedClipIDsChanged(); });
}
void LibraryState::setClipSort(const std::optional<ClipSort>& value) {
  assignObserved(clipSort_, value, [this] { emit clipSortChanged(); });
}
void LibraryState::setIsClipSelectModeActive(bool value) {
  assignObserved(isClipSelectModeActive_, value, [this] { emit isClipSelectModeActiveChanged(); });
}
void LibraryState::setLibraryStatusMessage(const std::optional<QString>& value) {
  assignObserved(libraryStatusMessage_, value, [this] { emit libraryStatusMessageChanged(); });
}

}  // namespace ox
