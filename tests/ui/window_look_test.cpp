// The window at its default size of 1100 x 720: no text of any tool bar is
// cut by its neighbour or the window edge, and no bar needs scrolling. With
// room to spare the controls keep their full widths.
#include <gtest/gtest.h>

#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>

#include "app/inputs_state.h"
#include "app/library_state.h"
#include "app/tools_state.h"
#include "clipped_texts.h"
#include "tools/look.h"
#include "ui/cliplist/clip_list_sidebar.h"
#include "ui/cliplist/clip_table.h"
#include "ui/footer/footer_view.h"
#include "ui/status/status_panel_view.h"
#include "ui/tools/tool_bar_blocks.h"
#include "ui/tools/tool_submenu_bar_view.h"
#include "window_test_support.h"

namespace ox {
namespace {

// Appends each line with a trailing newline, so an empty list gives "" and a failing comparison
// prints every cut text on its own line; {"a", "b"} gives "a\nb\n".
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Runs the event loop twenty times without waiting, so layout and resize events queued by the
// calls before it are handled; events posted after a delay are not covered.
void settle() {
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
}

// Expanding a tool through the shared state lays the bar out only after the events settle;
// findChild then returns the first ToolSubmenuBarView in the window, or nullptr if there is none.
ToolSubmenuBarView* openBar(window_test::WindowFixture& f, MonitorTool tool) {
  f.state->tools().setExpandedTool(tool);
  settle();
  return f.window->findChild<ToolSubmenuBarView*>();
}

// One window is reused for every MonitorTool, so each bar is checked after the previous tool's bar
// was opened.
TEST(WindowLook, NoTextIsCutAndNoBarScrollsAtTheDefaultSize) {
  window_test::WindowFixture f;
  f.state->inputs().setInputCount(2);
  f.window->resize(1100, 720);
  settle();
  for (MonitorTool tool : allCases<MonitorTool>()) {
    auto* bar = openBar(f, tool);
    ASSERT_NE(bar, nullptr);
    // A bar that isn't visible stops the whole test at that tool, with the tool's raw value in the
    // message.
    ASSERT_TRUE(bar->isVisible()) << rawValue(tool);
    EXPECT_EQ(joined(test::clippedTexts(bar)), "") << rawValue(tool);
    auto* panelScroll = bar->findChild<QScrollArea*>("panelScroll");
    ASSERT_NE(panelScroll, nullptr);
    // A horizontal maximum of 0 means the panel fits its viewport without scrolling; on failure
    // the message gives both widths, for example "needs 1180 has 1060".
    EXPECT_EQ(panelScroll->horizontalScrollBar()->maximum(), 0)
        << rawValue(tool) << ": needs " << bar->panel()->minimumSizeHint().width() << " has "
        << panelScroll->viewport()->width();
    for (auto* copy : bar->findChildren<CopyToOtherViewButton*>()) {
      // isVisibleTo(bar) skips buttons hidden inside the bar, whatever the bar's own visibility on
      // screen.
      if (copy->isVisibleTo(bar)) {
        // A button narrower than its own size hint counts as shortened.
        EXPECT_GE(copy->width(), copy->sizeHint().width()) << rawValue(tool) << ": \"" << copy->text().toStdString()
                                                           << "\" is shortened";
      }
    }
  }
}

// Only these two tools are checked, at full HD, where there is room to spare.
TEST(WindowLook, ControlsKeepTheirFullWidthsWhereThereIsRoom) {
  window_test::WindowFixture f;
  f.state->inputs().setInputCount(2);
  f.window->resize(1920, 1080);
  settle();
  for (MonitorTool tool : {MonitorTool::chromaKey, MonitorTool::color}) {
    auto* bar = openBar(f, tool);
    ASSERT_NE(bar, nullptr);
    for (auto* a : bar->findChildren<AdjustmentSlider*>())
      EXPECT_EQ(a->slider()->width(), 110) << rawValue(tool) << " " << a->objectName().toStdString();
    for (auto* s : bar->findChildren<SegmentedRow*>())
      EXPECT_EQ(s->segments()->width(), 200) << rawValue(tool) << " " << s->objectName().toStdString();
  }
}

TEST(WindowLook, NoTextIsCutInTheFooterAtTheDefaultSize) {
  window_test::WindowFixture f;
  f.state->inputs().setInputCount(2);
  f.window->resize(1100, 720);
  settle();
  auto* footer = f.window->findChild<FooterView*>();
  ASSERT_NE(footer, nullptr);
  ASSERT_TRUE(footer->isVisible());
  int texts = 0;
  // The bool adds 0 or 1: only labels visible relative to the window and with non-empty text are
  // counted.
  for (auto* l : footer->findChildren<QLabel*>()) texts += l->isVisibleTo(f.window.get()) && !l->text().isEmpty();
  // Without enough labels, the clipped-text check below could pass on an almost empty footer.
  EXPECT_GE(texts, 5) << "the clip info's titles are labels";
  EXPECT_EQ(joined(test::clippedTexts(footer)), "");
  // Maps the footer's bottom-left corner into window coordinates; a y beyond the window height
  // means the footer runs past the bottom edge.
  EXPECT_LE(footer->mapTo(f.window.get(), QPoint(0, footer->height())).y(), f.window->height());
}

// The footer's status strip at the window's bottom edge: a two-line warning
// and the newest log line both show whole.
TEST(WindowLook, TheStatusLinesAtTheBottomEdgeShowWhole) {
  window_test::WindowFixture f;
  f.window->resize(1100, 720);
  using Notice = NoticesState::Notice;
  const QDateTime at(QDate(2026, 12, 13), QTime(16, 56, 20));
  // The log holds a long warning first and a short info line second.
  f.state->notices().setNoticeLog({
      Notice{QUuid::createUuid(), at, "Clip 003: 4 frames lost while recording (0 dropped by the encoder, 4 missing "
                                      "from the input)", Notice::Level::warning},
      Notice{QUuid::createUuid(), at, "Clip 003 saved — 00:00:03:02", Notice::Level::info},
  });
  // The warning, at the front of the log, is also made the current notice.
  f.state->notices().setNotice(f.state->notices().noticeLog().front());
  settle();
  auto* panel = f.window->findChild<StatusPanelView*>();
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(panel->isVisible());
  EXPECT_LE(panel->mapTo(f.window.get(), QPoint(0, panel->height())).y(), f.window->height());
  const auto rows = panel->shownRows();
  ASSERT_EQ(rows.size(), 2u) << "the notice and the log line";
  // Strictly taller than two line heights of the 11-point text font, so a row held to one line
  // fails.
  EXPECT_GT(rows[0].height(), 2 * QFontMetricsF(look::textFont(11)).height()) << "the warning takes two lines";
  // The row's bottom must stay at least 7 pixels above the panel's bottom edge.
  EXPECT_LE(rows[1].bottom(), panel->height() - 7) << "the last line keeps its bottom padding";
}

}  // namespace
}  // namespace ox

namespace ox {
namespace {

// Where `w` ends on the window, and whether the window shows all of it.
bool wholeOnWindow(const QWidget* w, const QWidget* window) {
  // Builds the widget's rectangle in window coordinates from its top-left and size; it counts as
  // whole only when the window's rect contains it and test::visiblePart covers its full rect, so a
  // widget clipped by a scrolling parent fails even inside the window.
  const QRect onWindow(w->mapTo(window, QPoint(0, 0)), w->size());
  return window->rect().contains(onWindow) && test::visiblePart(w) == w->rect();
}

// The tool bars that hold renamed inputs' names and a medium, at the default
// size and at full HD: no bar scrolls, every card and button shows whole and
// no text is cut.
TEST(WindowLook, BarsWithAMediumAndRenamedInputsFitAtEverySize) {
  window_test::WindowFixture f;
  f.state->inputs().setInputCount(2);
  f.state->project().setInputName("Cam A", InputSource::input1);
  f.state->project().setInputName("Cam B — Steadicam", InputSource::input2);
  MixSettings mix;
  // A long media path under the test's temporary folder widens whatever shows the medium's name.
  mix.mediaPath = (f.dir.path() + "/Extra/Overlays/frame lines 2.39 ARRI Alexa 35 open gate.mov").toStdString();
  f.state->tools().setMixSettings(mix, InputSource::input1);
  QList<Clip> takes;  // more than the list shows at once
  // Forty clips, all carrying the longest input name as their source label.
  for (int i = 1; i <= 40; ++i) {
    Clip c;
    c.name = "Clip " + std::to_string(i);
    c.sourceLabel = "Cam B — Steadicam";
    takes.append(c);
  }
  f.state->library().setClips(takes);
  // The same window is resized between sizes, with every tool reopened at each.
  for (QSize size : {QSize(1100, 720), QSize(1920, 1080)}) {
    f.window->resize(size);
    settle();
    for (MonitorTool tool : allCases<MonitorTool>()) {
      auto* bar = openBar(f, tool);
      ASSERT_NE(bar, nullptr);
      const std::string where = std::string(rawValue(tool)) + " at " + std::to_string(size.width());
      EXPECT_EQ(joined(test::clippedTexts(bar)), "") << where;
      auto* panelScroll = bar->findChild<QScrollArea*>("panelScroll");
      ASSERT_NE(panelScroll, nullptr);
      EXPECT_EQ(panelScroll->horizontalScrollBar()->maximum(), 0) << where;
      // Each cards scroll area found must fit too; a bar without one checks nothing here.
      for (auto* cards : bar->findChildren<QScrollArea*>("cardsScroll"))
        EXPECT_EQ(cards->horizontalScrollBar()->maximum(), 0) << where << ": the cards scroll";
      // The clip list beside the bar keeps its place, its last column whole
      // when scrolled to the end.
      auto* clips = f.window->findChild<ClipListSidebar*>();
      ASSERT_NE(clips, nullptr);
      EXPECT_TRUE(wholeOnWindow(clips, f.window.get())) << where;
      QTableView* table = clips->scrollingView();
      // Scrolls the clip table fully right, then handles one round of events before measuring.
      table->horizontalScrollBar()->setValue(table->horizontalScrollBar()->maximum());
      QCoreApplication::processEvents();
      const int last = ClipCells::kColumnCount - 1;
      // columnViewportPosition already accounts for scrolling, so position plus width is the last
      // column's right edge in viewport coordinates.
      const int lastRight = table->columnViewportPosition(last) + table->columnWidth(last);
      EXPECT_LE(lastRight, table->viewport()->width()) << where << ": the last column ends past the list";
      // That edge, mapped to the window, must not pass the window's right edge.
      EXPECT_LE(table->viewport()->mapTo(f.window.get(), QPoint(lastRight, 0)).x(), size.width()) << where;
      // Full slider widths are checked only at 1920, the size with room to spare.
      if (size.width() == 1920)
        for (auto* row : bar->findChildren<SliderRow*>())
          if (row->isVisibleTo(bar)) { EXPECT_EQ(row->slider()->width(), 110) << where << " " << row->objectName().toStdString(); }
      for (auto* card : bar->findChildren<ToolCard*>())
        if (card->isVisibleTo(bar)) { EXPECT_TRUE(wholeOnWindow(card, f.window.get())) << where << " " << card->title().toStdString(); }
      for (auto* copy : bar->findChildren<CopyToOtherViewButton*>()) {
        if (!copy->isVisibleTo(bar)) continue;
        EXPECT_TRUE(wholeOnWindow(copy, f.window.get())) << where;
        // The shown text equal to the full text means the label is not shortened.
        EXPECT_EQ(copy->shownText(), copy->text()) << where;
        EXPECT_GE(copy->width(), copy->sizeHint().width()) << where << ": \"" << copy->text().toStdString() << "\"";
      }
    }
  }
}

// Unhinted text (as on a desktop without hinting) has fractional widths: the
// copy button at its own size still shows its whole label.
TEST(WindowLook, TheCopyButtonShowsItsWholeLabelAtItsSize) {
  window_test::ensureWidgetsApp();
  CopyToOtherViewButton copy;
  QFont font = look::textFont(11, QFont::Medium);
  // Without hinting, glyph widths stay fractional at every point size tried below.
  font.setHintingPreference(QFont::PreferNoHinting);
  for (double size : {10.5, 11.0, 11.3, 12.7}) {
    font.setPointSizeF(size);
    copy.setFont(font);
    for (const char* other : {"Cam B", "Input 2", "Cam B — Steadicam", "B", "Wide 1"}) {
      copy.setNames(QStringLiteral("Cam A"), QString::fromUtf8(other), QStringLiteral("Info Overlay"));
      // Sized to its own hint, so any rounding in the hint that leaves the label short shows up
      // here.
      copy.resize(copy.sizeHint());
      EXPECT_EQ(copy.shownText(), copy.text()) << size << " " << other;
    }
  }
}

}  // namespace
}  // namespace ox
