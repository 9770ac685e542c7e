#pragma once
// What the status panel and the status log show, worked out from the notices
// without any widget: the problem count, the panel's lines, the times in the
// operator's locale and the "Copy All" text.
#include <QColor>
#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <optional>
#include <string_view>
#include <vector>

#include "app/notices_state.h"

namespace ox {

class AppState;

using NoticeLevel = NoticesState::Notice::Level;

// Symbol, colour and copy label of a notice level.
struct LevelStyle {
  std::string_view symbol;
  QColor colour;
  QString copyLabel;
};
LevelStyle levelStyle(NoticeLevel level);

// Times shown to the operator: the locale's standard time (with seconds) and
// its numeric date, in a given zone. Tests fix both.
struct StatusTimeFormat {
  QLocale locale = QLocale::system();
  QTimeZone zone = QTimeZone::systemTimeZone();
  QString time(const QDateTime& date) const;
  QString dateAndTime(const QDateTime& date) const;
};

// One drawn line of the status panel.
struct StatusLine {
  QString text;
  NoticeLevel level = NoticeLevel::info;
  std::optional<QDateTime> date;
  bool emphasized = false;
  bool closable = false;  // the current notice's line: its close button dismisses it
  bool operator==(const StatusLine&) const = default;
};

struct StatusPanelModel {
  int problemCount = 0;
  bool badgeCritical = false;  // any critical entry in the log
  std::vector<StatusLine> lines;
  bool showsNoWarnings = false;
};

// Warnings and errors in the log; dismissed notices still count.
int problemCount(const QList<NoticesState::Notice>& log);
// The log entries shown under the standing conditions and the current
// notice: two lines in all, the current notice's entry left out.
QList<NoticesState::Notice> recentLines(const QList<NoticesState::Notice>& log,
                                        const std::optional<NoticesState::Notice>& notice, int conditions);
StatusPanelModel makeStatusPanelModel(const AppState& state);

// The whole log as text, newest first: date and time, two spaces, the
// level's copy label, two spaces, the text; lines joined by a line feed.
QString statusLogText(const QList<NoticesState::Notice>& log, const StatusTimeFormat& format);

}  // namespace ox
