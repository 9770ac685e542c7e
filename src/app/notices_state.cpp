// Notices and the status log.
#include "app/notices_state.h"

#include <QDir>

#include "app/app_state.h"
#include "app/capture_management.h"
#include "app/inputs_state.h"
#include "app/observed.h"
#include "app/project_files.h"
#include "base/print.h"
#include "base/text_limits.h"

namespace ox {

// Each notice gets a fresh id and the current time, and records the folder last given to
// setOpenProject; closeLeftProjectBanner and projectRenamed later compare against that folder.
NoticesState::Notice NoticesState::makeNotice(const QString& text, Notice::Level level, About about) const {
  // Notices often carry outside text (names, paths, errors): the banner and
  // the status log lay out a bounded part of it.
  return {QUuid::createUuid(), QDateTime::currentDateTime(), elidedMiddle(text), level, about, openProject_};
}

void NoticesState::setNotice(const std::optional<Notice>& value) {
  assignObserved(notice_, value, [this] { emit noticeChanged(); });
}

void NoticesState::setNoticeLog(const QList<Notice>& value) {
  assignObserved(noticeLog_, value, [this] { emit noticeLogChanged(); });
}

// The banner is set before the log entry, so noticeChanged fires before noticeLogChanged.
void NoticesState::postNotice(const QString& text, Notice::Level level, About about) {
  const Notice n = makeNotice(text, level, about);
  setNotice(n);
  appendToLog(n);
}

void NoticesState::logNotice(const QString& text, Notice::Level level, About about) {
  appendToLog(makeNotice(text, level, about));
}

// The banner is cleared only when it is about the same topic, but matching log entries go whatever
// the banner holds; when nothing matched, setNoticeLog stays silent.
void NoticesState::withdraw(About about) {
  if (notice_ && notice_->about == about) setNotice(std::nullopt);
  QList<Notice> log = noticeLog_;
  log.removeIf([about](const Notice& n) { return n.about == about; });
  setNoticeLog(log);
}

std::optional<QUuid> NoticesState::bannerNow() const {
  if (!notice_) return std::nullopt;
  return notice_->id;
}

// The banner stays when its id differs from the one taken at the ask (including a banner raised
// when none was up, since a value never equals nullopt), when it is about the drive, or when it
// was posted under another folder; cleanPath makes "/a/b/" and "/a/b" match.
void NoticesState::closeLeftProjectBanner(const QString& project, const std::optional<QUuid>& upWhenAsked) {
  if (!notice_ || notice_->id != upWhenAsked || notice_->about == About::drive) return;
  if (QDir::cleanPath(notice_->project) != QDir::cleanPath(project)) return;
  setNotice(std::nullopt);
}

// Only the banner follows the rename; log entries keep the old folder.
void NoticesState::projectRenamed(const QString& from, const QString& to) {
  if (!notice_ || QDir::cleanPath(notice_->project) != QDir::cleanPath(from)) return;
  Notice moved = *notice_;
  moved.project = to;
  setNotice(moved);
}

// The new entry is announced first and the trimmed list second, so a full log of 500 briefly reads
// 501 entries and noticeLogChanged fires twice.
void NoticesState::appendToLog(const Notice& notice) {
  QList<Notice> log = noticeLog_;
  log.prepend(notice);
  setNoticeLog(log);
  if (log.size() > kLogLimit) {
    log.resize(kLogLimit);
    setNoticeLog(log);
  }
}

// The AJA tools condition comes first, then at most one project-file condition: the else-if means
// a conflict hides a refused save.
std::vector<Condition> standingConditions(const AppState& state) {
  std::vector<Condition> out;
  if (const QString aja = state.capture().ajaConflictText(); !aja.isEmpty())
    out.push_back({Condition::Kind::ajaTools, aja});
  // What holds first, then why and what mends it: a status row shows two
  // lines. One condition: another program's file outweighs a refused write.
  const auto notSaved = [&](Condition::Kind kind, QString why) {
    // Lowercases the first letter so the reason reads on after the colon, e.g. "Disk full" becomes
    // "Not saved to the project file: disk full".
    if (!why.isEmpty()) why[0] = why[0].toLower();
    out.push_back({kind, "Not saved to the project file: " + why});
  };
  if (const auto& conflict = state.files().conflict())
    notSaved(Condition::Kind::projectFile, state.files().conflictText(*conflict));
  else if (const auto& refused = state.files().refusedSave())
    notSaved(Condition::Kind::saveRefused, ProjectFiles::refusedSaveText(*refused));
  return out;
}

// Wires the three signals whose change can start or end a condition; each connection ends when
// `context` is destroyed.
void onConditionsChanged(const AppState& state, QObject* context, const std::function<void()>& changed) {
  QObject::connect(&state.inputs(), &InputsState::conflictingAJAAppsChanged, context, changed);
  QObject::connect(&state.files(), &ProjectFiles::conflictChanged, context, changed);
  QObject::connect(&state.files(), &ProjectFiles::refusedSaveChanged, context, changed);
}

}  // namespace ox
