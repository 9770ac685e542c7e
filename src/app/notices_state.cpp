// Notices and the status log.
#include "app/notices_state.h"

#include "app/observed.h"
#include "base/print.h"
#include "base/text_limits.h"

namespace ox {

namespace {
NoticesState::Notice makeNotice(const QString& text, NoticesState::Notice::Level level) {
  // Notices often carry outside text (names, paths, errors): the banner and
  // the status log lay out a bounded part of it.
  return {QUuid::createUuid(), QDateTime::currentDateTime(), elidedMiddle(text), level};
}
}  // namespace

void NoticesState::setNotice(const std::optional<Notice>& value) {
  assignObserved(notice_, value, [this] { emit noticeChanged(); });
}

void NoticesState::setNoticeLog(const QList<Notice>& value) {
  assignObserved(noticeLog_, value, [this] { emit noticeLogChanged(); });
}

void NoticesState::postNotice(const QString& text, Notice::Level level) {
  const Notice n = makeNotice(text, level);
  setNotice(n);
  appendToLog(n);
}

void NoticesState::logNotice(const QString& text, Notice::Level level) { appendToLog(makeNotice(text, level)); }

void NoticesState::appendToLog(const Notice& notice) {
  QList<Notice> log = noticeLog_;
  log.prepend(notice);
  setNoticeLog(log);
  if (log.size() > kLogLimit) {
    log.resize(kLogLimit);
    setNoticeLog(log);
  }
}

}  // namespace ox
