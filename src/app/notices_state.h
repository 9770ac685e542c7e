#pragma once
// Notices the operator must see: the banner (the newest notice that asks for
// attention) and the status log of every notice, newest first.
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace ox {

class NoticesState : public QObject {
  Q_OBJECT
 public:
  struct Notice {
    enum class Level { info, warning, critical };
    QUuid id;
    QDateTime date;
    QString text;
    Level level = Level::info;
    bool operator==(const Notice&) const = default;
  };
  static constexpr int kLogLimit = 500;

  explicit NoticesState(QObject* parent = nullptr) : QObject(parent) {}

  const std::optional<Notice>& notice() const { return notice_; }
  void setNotice(const std::optional<Notice>& value);
  const QList<Notice>& noticeLog() const { return noticeLog_; }
  void setNoticeLog(const QList<Notice>& value);

  // Sets the banner and adds the notice to the status log.
  void postNotice(const QString& text, Notice::Level level);
  // Adds the notice to the status log only (the newest kLogLimit are kept).
  void logNotice(const QString& text, Notice::Level level);
  // Another project opens: the banner told of the one that closes (its
  // takes, its folder, its saves), so it goes; the status log keeps it.
  void closeProjectBanner() { setNotice(std::nullopt); }

 signals:
  void noticeChanged();
  void noticeLogChanged();

 private:
  void appendToLog(const Notice& notice);
  std::optional<Notice> notice_;
  QList<Notice> noticeLog_;
};

}  // namespace ox
