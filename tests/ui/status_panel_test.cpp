// The footer's status strip and the status log: which lines show, the
// problem badge, opening and closing the log both ways, dismissing the
// notice, "Copy All" in a fixed locale and zone, Clear, and lazy rows.
#include "app/appearance_state.h"
#include "app/inputs_state.h"
#include "app/notices_state.h"
#include "app/tool_switching.h"
#include "ui/status/status_panel_view.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <ctime>

#include "app/app_state.h"
#include "footer_test_support.h"
#include "tools/look.h"
#include "ui/status/status_log_view.h"

namespace ox {
namespace {

using Notice = NoticesState::Notice;
using Level = Notice::Level;

// Every entry falls on one fixed UTC day and hour, with only the minute varying, and gets a fresh
// id, so equal texts still make distinct notices.
Notice entry(const QString& text, Level level, int minute = 0) {
  return Notice{QUuid::createUuid(), QDateTime(QDate(2026, 12, 13), QTime(9, minute, 5), QTimeZone::utc()), text,
                level};
}

struct StatusFixture : footer_test::AppFirst {
  AppState state;
  QString clipboard;
  std::unique_ptr<StatusPanelView> panel;

  // The AppFirst base is constructed before state and panel.
  StatusFixture() {
    StatusEnvironment env;
    // A fixed US English locale and UTC zone keep copied text the same on any machine.
    env.format = {QLocale(QLocale::English, QLocale::UnitedStates), QTimeZone::utc()};
    // Copied text lands in this field, not on the system clipboard.
    env.setClipboardText = [this](const QString& t) { clipboard = t; };
    panel = std::make_unique<StatusPanelView>(state, env);
    panel->resize(500, 90);
    panel->show();
  }
  // `log` newest first; `current` is one of them (by index) when set.
  void setNotices(const QList<Notice>& log, std::optional<int> current = {}) {
    state.notices().setNoticeLog(log);
    // The current notice is a copy of the log entry at that index, so it matches the entry the
    // strip shows.
    state.notices().setNotice(current ? std::optional<Notice>(log[*current]) : std::nullopt);
  }
  StatusLogView* openLog() {
    // A click in the strip's body opens the log; this returns null if no popover was made.
    footer_test::click(panel.get(), QPointF(250, 60));
    return panel->popover() ? panel->popover()->log() : nullptr;
  }
};

struct Row {
  QString text;
  bool emphasized;
  bool closable;
  bool operator==(const Row&) const = default;
};

std::vector<Row> rows(const StatusPanelModel& m) {
  std::vector<Row> out;
  for (const auto& l : m.lines) out.push_back({l.text, l.emphasized, l.closable});
  return out;
}

TEST(StatusPanelLines, ConflictNoticeAndNewestEntriesShareTwoLines) {
  StatusFixture f;
  const Notice i1 = entry("old info", Level::info, 1), i2 = entry("newer info", Level::info, 2),
               w = entry("drive slow", Level::warning, 3), c = entry("write failed", Level::critical, 4);
  const QString conflict = "AJA ControlPanel is open. It takes over the AJA device and freezes the live picture. "
                           "Quit it while Oxbrill runs.";
  // rows are the lines the strip shows; problems, critical and noWarnings are the badge. In
  // "critical out of sight" only the two newest infos show, yet the badge counts the warning and
  // the critical entry (2) and turns critical. A dismissed warning stays in the log, loses its
  // emphasis and close button, and still counts. A conflict takes the first line, emphasized but
  // not closable, and the notice or the newest entry takes the second.
  struct Case {
    const char* name;
    QList<Notice> log;
    std::optional<int> current;
    bool conflict;
    std::vector<Row> rows;
    int problems;
    bool critical;
    bool noWarnings;
  } cases[] = {
      {"nothing", {}, {}, false, {}, 0, false, true},
      {"infos only", {i2, i1}, {}, false, {{"newer info", false, false}, {"old info", false, false}}, 0, false, false},
      {"warning posted", {w, i2, i1}, 0, false, {{"drive slow", true, true}, {"newer info", false, false}}, 1, false,
       false},
      {"warning dismissed", {w, i2, i1}, {}, false, {{"drive slow", false, false}, {"newer info", false, false}}, 1,
       false, false},
      {"critical out of sight", {i2, i1, c, w}, {}, false, {{"newer info", false, false}, {"old info", false, false}},
       2, true, false},
      {"conflict and notice", {w, i2}, 0, true, {{conflict, true, false}, {"drive slow", true, true}}, 1, false, false},
      {"conflict alone", {i2, i1}, {}, true, {{conflict, true, false}, {"newer info", false, false}}, 0, false, false},
  };
  for (const auto& c : cases) {
    // Set for every case, so each case starts from its own conflict state.
    f.state.inputs().setConflictingAJAApps(c.conflict ? QStringList{"AJA ControlPanel"} : QStringList{});
    f.setNotices(c.log, c.current);
    const StatusPanelModel& m = f.panel->model();
    EXPECT_EQ(rows(m), c.rows) << c.name;
    EXPECT_EQ(m.problemCount, c.problems) << c.name;
    EXPECT_EQ(m.badgeCritical, c.critical) << c.name;
    EXPECT_EQ(m.showsNoWarnings, c.noWarnings) << c.name;
  }
}

TEST(StatusPanelLines, DismissButtonKeepsTheEntryInTheLog) {
  StatusFixture f;
  f.setNotices({entry("drive slow", Level::warning), entry("hello", Level::info)}, 0);
  // The close button has an area only while a closable line is shown.
  const QRectF close = f.panel->closeButtonRect();
  ASSERT_FALSE(close.isEmpty());
  footer_test::click(f.panel.get(), close.center());
  EXPECT_FALSE(f.state.notices().notice());
  EXPECT_EQ(f.state.notices().noticeLog().size(), 2);
  EXPECT_FALSE(f.state.appearance().isStatusLogOpen()) << "the close button does not open the log";
  // Dismissing leaves the warning in the log, so it still counts as one problem.
  EXPECT_EQ(f.panel->model().problemCount, 1);
  // With no current notice, no line is closable, so the button's area is gone.
  EXPECT_TRUE(f.panel->closeButtonRect().isEmpty());
}

// A strip shorter than its rows never cuts one: the notice drops to one
// line, then rows are left to the log.
TEST(StatusPanelLines, RowsThatDoNotFitWholeAreLeftOut) {
  StatusFixture f;
  f.setNotices({entry("Clip 003: 4 frames lost while recording (0 dropped by the encoder, 4 missing from the input)",
                      Level::warning),
                entry("Clip 003 saved", Level::info)},
               0);
  // The expected line height comes from the font the rows are assumed to use, so the cases follow
  // font changes.
  const double line = QFontMetricsF(look::textFont(11, QFont::Medium)).height();
  // Cases: the usual height fits both rows with a two-line notice; 10 less drops the second row;
  // the third height fits the notice with only one text line; 30 fits none.
  struct Case {
    int height;
    std::size_t rows;
    int noticeLines;
  } cases[] = {
      {StatusPanelView::usualHeight(), 2, 2},
      {StatusPanelView::usualHeight() - 10, 1, 2},
      {7 + 14 + 4 + static_cast<int>(std::ceil(line)) + 6 + 7, 1, 1},
      {30, 0, 0},
  };
  for (const Case& c : cases) {
    f.panel->resize(300, c.height);
    const auto rows = f.panel->shownRows();
    ASSERT_EQ(rows.size(), c.rows) << c.height;
    // Every shown row ends at least 7 above the bottom edge.
    for (const QRectF& r : rows) EXPECT_LE(r.bottom(), c.height - 7) << c.height;
    // Row height minus its 6 of padding, over the line height, gives the notice's text lines; for
    // example 2 × line + 6 rounds to 2.
    if (!rows.empty()) { EXPECT_EQ(static_cast<int>(std::lround((rows[0].height() - 6) / line)), c.noticeLines) << c.height; }
    // The close button exists exactly when at least one row is shown.
    EXPECT_EQ(f.panel->closeButtonRect().isEmpty(), rows.empty()) << c.height;
  }
}

// Outside text of any length lays out as fast as a shorter one: only its
// ends are shaped. Judged as a ratio of this thread's CPU times, since a busy
// machine slows both sides alike; text shaped whole would cost 16 times more.
TEST(StatusPanelLines, AStatusLineFromAHugeTextLaysOutQuickly) {
  StatusFixture f;
  const auto cpuNow = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    // Thread CPU time in milliseconds, so time spent waiting on other processes is not counted.
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
  };
  const auto paintCost = [&](int length) {
    const QString text = "Couldn't save /x/" + QString(length, 'n') + ": File name too long";
    f.setNotices({entry(text, Level::warning), entry(text, Level::info)}, 0);
    // The first grab is not timed.
    f.panel->grab();  // fonts and caches warmed
    double best = 1e9;
    // The best of three timed grabs is kept, to cut noise.
    for (int i = 0; i < 3; ++i) {
      const double start = cpuNow();
      f.panel->grab();
      best = std::min(best, cpuNow() - start);
    }
    return best;
  };
  // 1 << 16 is 65 536 characters; 1 << 20 is 1 048 576, 16 times as many.
  const double longText = paintCost(1 << 16);
  const double hugeText = paintCost(1 << 20);
  // Passes if the huge text costs under four times the long text's cost plus 5 ms.
  EXPECT_LT(hugeText, 4 * longText + 5) << "ms of CPU to lay out and paint two rows of 1 MiB against 64 KiB: "
                                        << hugeText << " against " << longText;
  // The notice still gets its close button however long its text is.
  EXPECT_FALSE(f.panel->closeButtonRect().isEmpty());
}

TEST(StatusPanelLog, OpensByClickAndFollowsTheFlagBothWays) {
  StatusFixture f;
  // Opens the log once by a click in the body and once by the log button, closing it each time.
  for (QPointF at : {QPointF(250, 60), f.panel->logButtonRect().center()}) {
    footer_test::click(f.panel.get(), at);
    EXPECT_TRUE(f.state.appearance().isStatusLogOpen());
    ASSERT_TRUE(f.panel->popover());
    EXPECT_TRUE(f.panel->popover()->isVisible());
    // Escape through the root view: the flag goes, the popover goes.
    EXPECT_TRUE(f.state.toolSwitching().closeTopPanel());
    EXPECT_FALSE(f.panel->popover()->isVisible());
  }
  // The popover closing by itself (a click outside) clears the flag.
  f.openLog();
  f.panel->popover()->close();
  EXPECT_FALSE(f.state.appearance().isStatusLogOpen());
  // Nothing is left open, so closing the top panel reports false.
  EXPECT_FALSE(f.state.toolSwitching().closeTopPanel());
}

TEST(StatusPanelLog, HidingThePanelClosesTheLog) {
  StatusFixture f;
  f.openLog();
  ASSERT_TRUE(f.panel->popover()->isVisible());
  f.panel->hide();
  EXPECT_FALSE(f.panel->popover()->isVisible());
  EXPECT_FALSE(f.state.appearance().isStatusLogOpen());
}

TEST(StatusPanelLog, EmptyLogShowsItsTextAndDisablesBothButtons) {
  StatusFixture f;
  StatusLogView* log = f.openLog();
  ASSERT_TRUE(log);
  EXPECT_TRUE(log->showsEmptyText());
  EXPECT_EQ(log->emptyText()->text(), "Nothing logged yet.");
  EXPECT_FALSE(log->copyAllButton()->isEnabled());
  EXPECT_FALSE(log->clearButton()->isEnabled());
  // Posting while the log is open updates it live: the empty text goes and the count reads 1.
  f.state.notices().postNotice("first", Level::info);
  EXPECT_FALSE(log->showsEmptyText());
  EXPECT_TRUE(log->copyAllButton()->isEnabled());
  EXPECT_EQ(log->countLabel()->text(), "1");
}

TEST(StatusPanelLog, CopyAllWritesNewestFirstInTheGivenLocaleAndZone) {
  StatusFixture f;
  // The log is given newest first, at minutes 30, 20 and 10.
  f.setNotices({entry("third", Level::warning, 30), entry("second", Level::critical, 20),
                entry("first", Level::info, 10)});
  StatusLogView* log = f.openLog();
  ASSERT_TRUE(log);
  log->copyAllButton()->click();
  // Each line reads date, time, level and text, separated by two spaces; a critical notice prints
  // as ERROR, and there is no trailing newline.
  EXPECT_EQ(f.clipboard,
            "12/13/2026 9:30:05 AM  WARNING  third\n"
            "12/13/2026 9:20:05 AM  ERROR  second\n"
            "12/13/2026 9:10:05 AM  INFO  first");

  const StatusTimeFormat german{QLocale(QLocale::German, QLocale::Germany), QTimeZone("Europe/Berlin")};
  EXPECT_EQ(statusLogText({entry("late", Level::info, 59)}, german), "13.12.2026 10:59:05  INFO  late");
  // The entry time falls in Berlin's standard time, one hour ahead of UTC, so 9:59:05 UTC reads
  // 10:59:05.
  EXPECT_EQ(german.time(entry("x", Level::info, 59).date), "10:59:05");
}

TEST(StatusPanelLog, ClearEmptiesTheLogAndTheNotice) {
  StatusFixture f;
  f.setNotices({entry("bad", Level::critical), entry("hello", Level::info)}, 0);
  StatusLogView* log = f.openLog();
  ASSERT_TRUE(log);
  log->clearButton()->click();
  EXPECT_TRUE(f.state.notices().noticeLog().isEmpty());
  EXPECT_FALSE(f.state.notices().notice());
  EXPECT_TRUE(log->showsEmptyText());
  // Clearing removes the critical entry, so the problem count falls to zero.
  EXPECT_EQ(f.panel->model().problemCount, 0);
  EXPECT_TRUE(f.panel->model().showsNoWarnings);
}

TEST(StatusPanelLog, RowsAreMadeAsTheListScrolls) {
  StatusFixture f;
  QList<Notice> many;
  // Fills the log to its limit, all with the same time and level.
  for (int i = 0; i < NoticesState::kLogLimit; ++i) many << entry(QString("entry %1").arg(i), Level::info);
  f.setNotices(many);
  StatusLogView* log = f.openLog();
  ASSERT_TRUE(log);
  QCoreApplication::processEvents();
  // Opening builds only the rows near the top, fewer than 200, and not one per entry.
  EXPECT_LT(log->rowsMade(), 200);
  QScrollBar* bar = log->list()->verticalScrollBar();
  // Each jump to the bottom builds more rows; up to 100 passes are allowed to reach the full
  // count.
  for (int i = 0; i < 100 && log->rowsMade() < NoticesState::kLogLimit; ++i) {
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(log->rowsMade(), NoticesState::kLogLimit);
}

}  // namespace
}  // namespace ox
