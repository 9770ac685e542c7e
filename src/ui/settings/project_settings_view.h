#pragma once
// The Project room: a sidebar of the settings pages, the chosen page in a
// scrolling column, and a save bar. Made once and kept; each time the room
// is shown it starts as a new one would (drafts from the project, no
// message, no saved time, the top of the page, no field with the keyboard
// focus or an earlier visit's undo) and reads again what may have
// changed meanwhile: the device lists and the list of projects. Its pages
// follow the state's changes themselves.
#include <QAbstractButton>
#include <QDateTime>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>

#include "app/project_settings_tab.h"
#include "ui/settings/settings_environment.h"

class QLabel;
class QScrollArea;

namespace ox {

class AJADeviceManager;
class AppState;
class AppearancePage;
class AudioPage;
class AutomationPage;
class CameraPage;
class CaptureDeviceManager;
class OutputFormatPage;
class ProjectsPage;
class StreamPage;

// One tab of the sidebar: its symbol and title; the shown tab on an accent fill.
class SidebarButton : public QAbstractButton {
  Q_OBJECT
 public:
  SidebarButton(AppState& state, ProjectSettingsTab tab, QWidget* parent = nullptr);
  ProjectSettingsTab tab() const { return tab_; }
  bool isShown() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  AppState& state_;
  ProjectSettingsTab tab_;
};

class ProjectSettingsView : public QWidget {
  Q_OBJECT
 public:
  explicit ProjectSettingsView(AppState& state, QWidget* parent = nullptr);
  ProjectSettingsView(AppState& state, SettingsEnvironment env, QWidget* parent = nullptr);
  ~ProjectSettingsView() override;

  // The save bar's action: folders, save, then the Live Shoot room. A write
  // that fails keeps the room open and raises a critical notice instead.
  void saveNow();

  const std::optional<QDateTime>& lastSavedAt() const { return lastSavedAt_; }
  // A save asked for by the button is on its way to the disk: its time (or
  // its failure) shows once it has landed.
  bool isCheckingSave() const { return checkingSave_; }
  QLabel* savedAtLabel() const { return savedAt_; }
  QAbstractButton* saveButton() const { return save_; }
  SidebarButton* sidebarButton(ProjectSettingsTab tab) const { return sidebar_.at(tab); }
  // The page shown now.
  QWidget* currentPage() const;
  CaptureDeviceManager& captureManager() const { return *captureManager_; }
  AJADeviceManager& ajaManager() const { return *ajaManager_; }

  // The notices and the standing conditions are laid over the foot of the
  // page's column, above the save bar: nothing the pointer may be over moves
  // as they come and go, nor as the pages change. The width they have there,
  // and where a stack `width` by `height` goes (in the room's coordinates);
  // the page keeps as much room below its end, so it scrolls clear of them.
  int noticeWidth() const;
  QRect placeNotices(int width, int height);

  ProjectsPage* projectsPage() const { return projects_; }
  CameraPage* cameraPage() const { return camera_; }
  AudioPage* audioPage() const { return audio_; }
  OutputFormatPage* outputPage() const { return output_; }
  AppearancePage* appearancePage() const { return appearance_; }
  AutomationPage* automationPage() const { return automation_; }
  StreamPage* streamPage() const { return stream_; }

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showTab();
  // Lays the column out at once, from `changed` up to the scrolled area.
  void settle(QWidget* changed);
  // The work of each opening of the room.
  void opened();
  QWidget* pageFor(ProjectSettingsTab tab) const;

  AppState& state_;
  SettingsEnvironment env_;
  std::unique_ptr<CaptureDeviceManager> captureManager_;
  std::unique_ptr<AJADeviceManager> ajaManager_;
  std::optional<QDateTime> lastSavedAt_;
  bool checkingSave_ = false;
  int openings_ = 0;  // a save asked for in an earlier opening shows nothing in this one
  std::map<ProjectSettingsTab, SidebarButton*> sidebar_;
  QScrollArea* scroll_ = nullptr;
  // Below the page's end: the room the notices take at its foot.
  QWidget* noticeRoom_ = nullptr;
  int noticeHeight_ = 0;
  QLabel* savedAt_ = nullptr;
  QAbstractButton* save_ = nullptr;
  ProjectsPage* projects_ = nullptr;
  CameraPage* camera_ = nullptr;
  AudioPage* audio_ = nullptr;
  OutputFormatPage* output_ = nullptr;
  AppearancePage* appearance_ = nullptr;
  AutomationPage* automation_ = nullptr;
  StreamPage* stream_ = nullptr;
  std::map<ProjectSettingsTab, QWidget*> pages_;  // each inside its section frame
};

}  // namespace ox
