// AppState: notices and the status log.
#include "app/app_state.h"

namespace ox {

namespace {
AppState::Notice makeNotice(const QString& text, AppState::Notice::Level level) {
  return {QUuid::createUuid(), QDateTime::currentDateTime(), text, level};
}
}  // namespace

// postNotice sets the current notice and logs it; logNotice only logs it.
void AppState::postNotice(const QString& text, Notice::Level level) {
  const Notice n = makeNotice(text, level);
  setNotice(n);
  appendToLog(n);
}

void AppState::logNotice(const QString& text, Notice::Level level) { appendToLog(makeNotice(text, level)); }

// Newest entries go first. Past kNoticeLogLimit, the oldest entries are cut off. The full list is
// set first, then the trimmed one.
void AppState::appendToLog(const Notice& notice) {
  QList<Notice> log = noticeLog_;
  log.prepend(notice);
  setNoticeLog(log);
  if (log.size() > kNoticeLogLimit) {
    log.resize(kNoticeLogLimit);
    setNoticeLog(log);
  }
}

}  // namespace ox
