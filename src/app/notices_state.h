#pragma once
// Notices the operator must see: the banner (the newest notice that asks for
// attention) and the status log of every notice, newest first.
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

namespace ox {

class AppState;

class NoticesState : public QObject {
  Q_OBJECT
 public:
  // What a notice is about, which decides whether it still holds once
  // another project is open.
  enum class About {
    project,  // the open project's work: its takes, its folder, its media
    save,     // the open project's save
    drive,    // the recording drive: it holds for any project on it
  };
  struct Notice {
    enum class Level { info, warning, critical };
    QUuid id;
    QDateTime date;
    QString text;
    Level level = Level::info;
    About about = About::project;
    QString project{};  // the project folder open when it was posted
    bool operator==(const Notice&) const = default;
  };
  static constexpr int kLogLimit = 500;

  explicit NoticesState(QObject* parent = nullptr) : QObject(parent) {}

  const std::optional<Notice>& notice() const { return notice_; }
  void setNotice(const std::optional<Notice>& value);
  const QList<Notice>& noticeLog() const { return noticeLog_; }
  void setNoticeLog(const QList<Notice>& value);

  // The project folder new notices are about.
  void setOpenProject(const QString& folder) { openProject_ = folder; }
  // The open project's folder took a new name: the banner about it still is.
  void projectRenamed(const QString& from, const QString& to);

  // Sets the banner and adds the notice to the status log.
  void postNotice(const QString& text, Notice::Level level, About about = About::project);
  // Adds the notice to the status log only (the newest kLogLimit are kept).
  void logNotice(const QString& text, Notice::Level level, About about = About::project);
  // What told of `about` no longer holds (a save landed after failing): its
  // banner and its entries in the status log go.
  void withdraw(About about);

  // The banner's identity now: a project switch takes it when it is asked
  // for, and hands it to closeLeftProjectBanner().
  std::optional<QUuid> bannerNow() const;
  // A project switch leaves `project`: the banner goes when it was up when
  // the switch was asked for (`upWhenAsked`) and told of that project's
  // takes, folder or save. A notice raised during the switch's wait has not
  // been seen yet, and one about the drive holds in the next project too;
  // both stay. The status log keeps everything.
  void closeLeftProjectBanner(const QString& project, const std::optional<QUuid>& upWhenAsked);

 signals:
  void noticeChanged();
  void noticeLogChanged();

 private:
  void appendToLog(const Notice& notice);
  Notice makeNotice(const QString& text, Notice::Level level, About about) const;
  std::optional<Notice> notice_;
  QList<Notice> noticeLog_;
  QString openProject_;
};

// What holds now and is told for as long as it holds: a status row with no
// time and no close button, a banner without one. Nothing dismisses it; it
// goes when its cause does.
struct Condition {
  enum class Kind {
    ajaTools,     // AJA's own tools hold the card
    projectFile,  // the project is not saved to its project file: the
                  // operator chooses (Keep My Version, Open File on Disk)
    saveRefused,  // the drive refused the project file's save: it goes once one lands
  };
  Kind kind;
  QString text;
  NoticesState::Notice::Level level = NoticesState::Notice::Level::warning;
  bool operator==(const Condition&) const = default;
};
// The conditions holding now, in the order they are told.
std::vector<Condition> standingConditions(const AppState& state);
// Runs `changed` (while `context` lives) whenever a condition may have
// begun, changed or ended.
void onConditionsChanged(const AppState& state, QObject* context, const std::function<void()>& changed);

}  // namespace ox
