/*
 * Turns the notices state into what the status panel and the log draw: a style per level, times in
 * a given locale and zone, the problem count, the panel's ordered lines and the log's plain-text
 * copy. makeStatusPanelModel is the panel's entry point. It puts standing conditions first and the
 * current notice next, and recentLines fills whatever is left of the two-row budget. The time
 * helpers rewrite the locale's own formats instead of building new ones, so field order follows
 * the locale.
 */
#include "ui/status/status_lines.h"

#include <QRegularExpression>
#include <QStringList>

#include "app/app_state.h"
#include "app/notices_state.h"
#include "tools/look.h"
#include "ui/footer/footer_look.h"

namespace ox {

// Info, and any level the switch does not list, falls through to the dim white info style after
// the switch.
LevelStyle levelStyle(NoticeLevel level) {
  switch (level) {
    case NoticeLevel::warning:
      return {"exclamationmark.triangle.fill", footer::orange(), QStringLiteral("WARNING")};
    case NoticeLevel::critical:
      return {"exclamationmark.octagon.fill", look::red(), QStringLiteral("ERROR")};
    case NoticeLevel::info:
      break;
  }
  return {"info.circle", look::white(0.5), QStringLiteral("INFO")};
}

namespace {

// The locale's long time without its time-zone part: hours, minutes and
// seconds as the locale writes them.
QString standardTimeFormat(const QLocale& locale) {
  QString f = locale.timeFormat(QLocale::LongFormat);
  // Removes each run of t letters, which is Qt's time-zone field, along with the spaces and
  // parentheses around it: "HH:mm:ss t" becomes "HH:mm:ss" and "h:mm:ss AP (t)" becomes "h:mm:ss
  // AP".
  f.remove(QRegularExpression(QStringLiteral("[\\s(]*\\bt+\\b[)\\s]*")));
  return f.trimmed();
}

// The locale's short date with the full year.
QString numericDateFormat(const QLocale& locale) {
  QString f = locale.dateFormat(QLocale::ShortFormat);
  // Widens a two-digit year, so "dd/MM/yy" becomes "dd/MM/yyyy"; a format that already has yyyy is
  // left alone.
  if (!f.contains(QStringLiteral("yyyy"))) f.replace(QStringLiteral("yy"), QStringLiteral("yyyy"));
  return f;
}

}  // namespace

QString StatusTimeFormat::time(const QDateTime& date) const {
  return locale.toString(date.toTimeZone(zone), standardTimeFormat(locale));
}

QString StatusTimeFormat::dateAndTime(const QDateTime& date) const {
  // The locale decides the order of date and time; only their parts change.
  QString f = locale.dateTimeFormat(QLocale::ShortFormat);
  const QString shortTime = locale.timeFormat(QLocale::ShortFormat);
  const QString shortDate = locale.dateFormat(QLocale::ShortFormat);
  // The parts can be swapped in place only when both short formats appear verbatim in the combined
  // one; otherwise the fallback puts the date first.
  if (f.contains(shortTime) && f.contains(shortDate)) {
    // The time goes to a placeholder first, so the date replacement cannot touch it and the long
    // time inserted last is not matched again.
    f.replace(shortTime, QStringLiteral("\x01"));
    f.replace(shortDate, numericDateFormat(locale));
    f.replace(QStringLiteral("\x01"), standardTimeFormat(locale));
  } else {
    f = numericDateFormat(locale) + QStringLiteral(", ") + standardTimeFormat(locale);
  }
  return locale.toString(date.toTimeZone(zone), f);
}

int problemCount(const QList<NoticesState::Notice>& log) {
  int n = 0;
  for (const auto& e : log)
    if (e.level != NoticeLevel::info) ++n;
  return n;
}

QList<NoticesState::Notice> recentLines(const QList<NoticesState::Notice>& log,
                                        const std::optional<NoticesState::Notice>& notice, int conditions) {
  // Conditions and the current notice share the two rows: one condition plus a notice leaves 0,
  // and neither leaves 2. A negative room stops the loop before the first entry.
  const int room = 2 - conditions - (notice ? 1 : 0);
  QList<NoticesState::Notice> lines;
  for (const auto& e : log) {
    if (static_cast<int>(lines.size()) >= room) break;
    // A skipped entry takes no room, so the current notice never shows twice.
    if (notice && e.id == notice->id) continue;
    lines.append(e);
  }
  return lines;
}

StatusPanelModel makeStatusPanelModel(const AppState& state) {
  StatusPanelModel m;
  const auto& log = state.notices().noticeLog();
  const auto& notice = state.notices().notice();
  const std::vector<Condition> conditions = standingConditions(state);
  m.problemCount = problemCount(log);
  for (const auto& e : log)
    if (e.level == NoticeLevel::critical) m.badgeCritical = true;
  // A condition stands while it holds: no time, no close button.
  for (const Condition& c : conditions) m.lines.push_back({c.text, c.level, std::nullopt, true, false});
  // The current notice follows the conditions, emphasized and closable.
  if (notice) m.lines.push_back({notice->text, notice->level, notice->date, true, true});
  for (const auto& e : recentLines(log, notice, static_cast<int>(conditions.size())))
    m.lines.push_back({e.text, e.level, e.date, false, false});
  // Any log entry, even an info one, hides the "No warnings" line.
  m.showsNoWarnings = conditions.empty() && !notice && log.isEmpty();
  return m;
}

QString statusLogText(const QList<NoticesState::Notice>& log, const StatusTimeFormat& format) {
  QStringList lines;
  lines.reserve(log.size());
  for (const auto& e : log)
    lines << format.dateAndTime(e.date) + QStringLiteral("  ") + levelStyle(e.level).copyLabel +
                 QStringLiteral("  ") + e.text;
  // An empty log gives an empty string.
  return lines.join(QLatin1Char('\n'));
}

}  // namespace ox
