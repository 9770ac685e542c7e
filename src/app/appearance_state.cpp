// The rooms' and appearance's observed members.
#include "app/appearance_state.h"

#include "app/observed.h"

namespace ox {

// Each setter hands its member, the new value and a lambda emitting that member's own change
// signal to assignObserved. The other setters below follow the same form.
void AppearanceState::setSelectedRoom(AppRoom value) {
  assignObserved(selectedRoom_, value, [this] { emit selectedRoomChanged(); });
}
void AppearanceState::setProjectSettingsTab(ProjectSettingsTab value) {
  assignObserved(projectSettingsTab_, value, [this] { emit projectSettingsTabChanged(); });
}
void AppearanceState::setAccentColorChoice(AccentColorChoice value) {
  assignObserved(accentColorChoice_, value, [this] { emit accentColorChoiceChanged(); });
}
void AppearanceState::setShowStatusPanel(bool value) {
  assignObserved(showStatusPanel_, value, [this] { emit showStatusPanelChanged(); });
}
void AppearanceState::setShowClipThumbnails(bool value) {
  assignObserved(showClipThumbnails_, value, [this] { emit showClipThumbnailsChanged(); });
}
void AppearanceState::setIsStatusLogOpen(bool value) {
  assignObserved(isStatusLogOpen_, value, [this] { emit isStatusLogOpenChanged(); });
}
// AppState::closeTopPanel closes the rating picker first, then the status log, for each Escape.
void AppearanceState::setIsRatingPickerOpen(bool value) {
  assignObserved(isRatingPickerOpen_, value, [this] { emit isRatingPickerOpenChanged(); });
}

}  // namespace ox
