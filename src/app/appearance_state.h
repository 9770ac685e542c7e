#pragma once
// Rooms and appearance: the room shown, the Project room's page, the accent
// colour, which panels show and which sheets are open.
#include <QObject>

#include "app/project_settings_tab.h"
#include "model/enums.h"

namespace ox {

class AppearanceState : public QObject {
  Q_OBJECT
 public:
  explicit AppearanceState(QObject* parent = nullptr) : QObject(parent) {}

  AppRoom selectedRoom() const { return selectedRoom_; }
  void setSelectedRoom(AppRoom value);
  ProjectSettingsTab projectSettingsTab() const { return projectSettingsTab_; }
  void setProjectSettingsTab(ProjectSettingsTab value);
  AccentColorChoice accentColorChoice() const { return accentColorChoice_; }
  void setAccentColorChoice(AccentColorChoice value);
  bool showStatusPanel() const { return showStatusPanel_; }
  void setShowStatusPanel(bool value);
  bool showClipThumbnails() const { return showClipThumbnails_; }
  void setShowClipThumbnails(bool value);
  bool isStatusLogOpen() const { return isStatusLogOpen_; }
  void setIsStatusLogOpen(bool value);
  bool isRatingPickerOpen() const { return isRatingPickerOpen_; }
  void setIsRatingPickerOpen(bool value);
  // The rating picker's close after a choice (not observed, not saved): a
  // newer open or choice outdates a pending close.
  int ratingPickerGeneration = 0;
  bool ratingPickerJustChose = false;

 signals:
  void selectedRoomChanged();
  void projectSettingsTabChanged();
  void accentColorChoiceChanged();
  void showStatusPanelChanged();
  void showClipThumbnailsChanged();
  void isStatusLogOpenChanged();
  void isRatingPickerOpenChanged();

 private:
  AppRoom selectedRoom_{AppRoom::liveShoot};
  ProjectSettingsTab projectSettingsTab_{ProjectSettingsTab::projects};
  AccentColorChoice accentColorChoice_{AccentColorChoice::blue};
  bool showStatusPanel_{true};
  bool showClipThumbnails_{true};
  bool isStatusLogOpen_{false};
  bool isRatingPickerOpen_{false};
};

}  // namespace ox
