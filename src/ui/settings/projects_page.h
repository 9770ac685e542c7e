#pragma once
// The Projects page: the current project's name and folder, the recording
// destination, a new project, one status line for every result, and the
// list of known projects with their actions and dialogs.
#include <QColor>
#include <QFont>
#include <QPalette>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "model/clip.h"
#include "ui/settings/settings_environment.h"

class QDateTime;
class QLabel;
class QLocale;
class QLineEdit;
class QMenu;
class QPushButton;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace ox {

class AppState;
// A project row's date and time: the date abbreviated ("Dec 13, 2025" in US
// English), the time short, both in the locale's own order and words.
QString projectRowDateText(const QDateTime& local, const QLocale& locale);
// The same with the date's format worked out once (projectRowDateFormat).
QString projectRowDateFormat(const QLocale& locale);
QString projectRowDateText(const QDateTime& local, const QLocale& locale, const QString& dateFormat);

struct ProjectMessage {
  QString text;
  bool isError = false;
  bool operator==(const ProjectMessage&) const = default;
};

class ProjectRow;
class ProjectRowStack;

// What every row of a list shares, made once for the list.
struct ProjectRowLook {
  explicit ProjectRowLook(const QColor& accent);
  QColor accent;
  QFont nameFont, pathFont, detailFont, currentFont, buttonFont, iconFont;
  QString menuSymbol;
  QString dateFormat;
  QPalette namePalette, detailPalette, currentPalette, buttonPalette, menuPalette;
};

class ProjectsPage : public QWidget {
  Q_OBJECT
 public:
  ProjectsPage(AppState& state, const SettingsEnvironment& env, QWidget* parent = nullptr);

  // The window's opening work for this page: drafts from the project, no
  // new name or message, and the list read anew.
  void fill();
  void setProjectNameDraft(const QString& text);
  void setDestinationDraft(const QString& text);
  // Asks for the list of known projects anew, read off the window's thread:
  // the first listing's rows come as the files are read, a later listing's
  // once every candidate's file has been read (or as far as it keeps every
  // row shown).
  void reloadProjects();
  // True from a reload until its rows are shown, every one of them made,
  // and the rows it took away are gone.
  bool isListing() const { return listing_ || rows_ != next_ || !retired_.empty(); }

  bool canRename() const;
  void applyRename();
  bool canApplyDestination() const;
  void applyDestination();
  void setDestination(const QString& folder);
  void chooseFolder();
  void createProject();
  void report(const std::optional<QString>& error, const QString& success);
  // An operation's result, told in the status log and on `page`'s status
  // line while it is there; a refusal `page` can't show is a banner.
  static void tell(AppState& state, const QPointer<ProjectsPage>& page, const std::optional<QString>& error,
                   const QString& success);

  void open(const QString& folder);
  void openOtherProject();
  void importProject();
  void rename(const ProjectSummary& s);
  void duplicate(const ProjectSummary& s);
  void trash(const ProjectSummary& s);
  void exportProject(const ProjectSummary& s, bool includeMedia);
  // The row menu's dialogs.
  void askRename(const ProjectSummary& s);
  void askDuplicate(const ProjectSummary& s);
  void askDelete(const ProjectSummary& s);
  void askExport(const ProjectSummary& s);

  // A take records, the page's own folder work runs, or a project
  // operation waits (the project's controls are disabled meanwhile).
  bool isBusy() const;
  bool operationUnderWay() const;
  // An operation this page asked for has not reported yet.
  bool awaitsReport() const { return awaiting_ > 0; }
  // The recording destination, where the project folders are.
  QString destinationFolder() const;
  const SettingsEnvironment& env() const { return env_; }
  const QString& targetSizeText() const { return targetSizeText_; }
  bool isCurrent(const ProjectSummary& s) const;
  // A row's count of takes once its file was read (this visit or a reload).

  // What the page shows.
  const std::vector<ProjectSummary>& projects() const { return projects_; }
  const std::optional<ProjectMessage>& projectMessage() const { return projectMessage_; }
  const std::optional<QString>& busyMessage() const { return busyMessage_; }
  const std::vector<ProjectRow*>& rows() const { return rows_; }
  QLineEdit* nameField() const { return nameField_; }
  QPushButton* renameButton() const { return renameButton_; }
  QLabel* folderPathLabel() const { return folderPath_; }
  QLabel* clipCountLabel() const { return clipCount_; }
  QLineEdit* destinationField() const { return destinationField_; }
  QPushButton* applyButton() const { return applyButton_; }
  QPushButton* chooseButton() const { return chooseButton_; }
  QLineEdit* newNameField() const { return newNameField_; }
  QPushButton* createButton() const { return createButton_; }
  QLabel* createdInNote() const { return createdInNote_; }
  QLabel* statusLabel() const { return status_; }
  QLabel* emptyListLabel() const { return emptyList_; }
  QPushButton* openOtherButton() const { return openOther_; }
  QPushButton* importButton() const { return import_; }

 private:
  void refresh();
  // The rows for the list as it is now: each row made before that still
  // fits its project shows it again (moved where it now stands, its count
  // and date followed); only the others are made anew, and the rows left
  // over go once the new ones show.
  void arrangeRows();
  // Makes the next rows of the list; a long list is made a slice at a time,
  // the window served between slices.
  void makeMoreRows();
  // Shows the rows arranged: the rows made so far, where they only add to
  // those shown; else all at once, when the last of them is made.
  void showArranged();
  // A row the list shows no more: out of sight now, deleted a slice a turn.
  void retire(ProjectRow* row);
  // The turn that makes the next slice, or takes away the next rows.
  void planRowsLeft();
  // What a row shows of the page's own state.
  void refreshRow(ProjectRow* row);
  void showStatus();
  QString sizeText(const ProjectSummary& s) const;
  // A failed write of what an operation just saved, as a text; none when
  // the project folder and file are in place.
  std::optional<QString> writeProblem();

  AppState& state_;
  SettingsEnvironment env_;
  std::vector<ProjectSummary> projects_;
  std::optional<ProjectMessage> projectMessage_;
  std::optional<QString> busyMessage_;
  int awaiting_ = 0;
  QString targetSizeText_;
  QString renameDraft_;

  QLineEdit* nameField_ = nullptr;
  QPushButton* renameButton_ = nullptr;
  QLabel* folderPath_ = nullptr;
  QLabel* clipCount_ = nullptr;
  QLineEdit* destinationField_ = nullptr;
  QPushButton* applyButton_ = nullptr;
  QPushButton* chooseButton_ = nullptr;
  QLineEdit* newNameField_ = nullptr;
  QPushButton* createButton_ = nullptr;
  QLabel* createdInNote_ = nullptr;
  QWidget* spinner_ = nullptr;
  QLabel* status_ = nullptr;
  ProjectRowStack* stack_ = nullptr;
  QLabel* emptyList_ = nullptr;
  QPushButton* openOther_ = nullptr;
  QPushButton* import_ = nullptr;
  std::vector<ProjectRow*> rows_;      // shown, from the top
  std::vector<ProjectRow*> next_;      // one a project: the rows arranged, none where still to be made
  std::vector<ProjectRow*> retired_;   // hidden, to be deleted
  std::shared_ptr<const ProjectRowLook> rowLook_;
  QTimer* moreRows_ = nullptr;
  bool listing_ = false;
  bool listAgain_ = false;  // a reload asked for while one was running
  bool listed_ = false;     // the first rows have come
};

// One row of the project list.
class ProjectRow : public QWidget {
  Q_OBJECT
 public:
  using Look = ProjectRowLook;
  ProjectRow(ProjectsPage& page, const ProjectSummary& summary, bool isCurrent, std::shared_ptr<const Look> look,
             QWidget* parent = nullptr);
  const ProjectSummary& summary() const { return summary_; }
  bool isCurrent() const { return isCurrent_; }
  // The "Open" button; none on the current row.
  QPushButton* openButton() const { return open_; }
  QLabel* currentLabel() const { return current_; }
  QLabel* dateLabel() const { return date_; }
  QLabel* clipCountLabel() const { return count_; }
  QToolButton* menuButton() const { return menuButton_; }
  // The row's menu (also its context menu), enabled for the page's state now.
  QMenu* menu();
  void refreshEnabled();
  // The takes its project file lists, as counted by the latest listing.
  void setClipCount(std::int64_t count);
  // Whether the row can show `s` (the same project, current or not as it
  // is, in `look`), following what changed in its file.
  bool fits(const ProjectSummary& s, bool isCurrent, const Look* look) const;
  void follow(const ProjectSummary& s);

 protected:
  void contextMenuEvent(QContextMenuEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  ProjectsPage& page_;
  ProjectSummary summary_;
  bool isCurrent_;
  std::shared_ptr<const Look> look_;
  QPushButton* open_ = nullptr;
  QLabel* current_ = nullptr;
  QLabel* date_ = nullptr;
  QLabel* count_ = nullptr;
  QToolButton* menuButton_ = nullptr;
  QMenu* menu_ = nullptr;
};

}  // namespace ox
