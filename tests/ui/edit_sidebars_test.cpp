// The Edit room's two columns: creating, selecting and deleting sequences
// (with the confirmation), and the takes list that puts takes on the
// timeline and takes them off, with its numbers, dimming and tooltips.
#include <QHelpEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QToolTip>

#include "app/edit_room_operations.h"
#include "app/edit_state.h"
#include "app/library_state.h"
#include "edit_fixture.h"
#include "tools/look.h"
#include "ui/edit/edit_widgets.h"
#include "ui/edit/sequence_list_sidebar.h"
#include "ui/edit/takes_sidebar.h"

namespace ox::edit_test {
namespace {

// Helpers that drive the sequence column; each one reaches the sidebar through the room, so they
// only work after makeRoom has built it.
class SequenceListTest : public EditFixture {
 protected:
  SequenceListSidebar& list() { return *room->sequenceList(); }
  // The field is cleared first, so a second call replaces the earlier text instead of adding to
  // it.
  void type(const QString& text) {
    list().nameField()->clear();
    typeText(list().nameField(), text);
  }
  void pressReturn() { key(list().nameField(), Qt::Key_Return, "\r"); }
  // Reads the names from the edit state, not from the widget rows, so the checks test what the
  // model holds.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& sq : s().edit().sequences()) out.push_back(sq.name);
    return out;
  }
  // Pending events are processed first so the row list reflects the latest change before a row is
  // indexed.
  SymbolButton* trashOf(int row) {
    QCoreApplication::processEvents();
    return list().rows().at(static_cast<std::size_t>(row))->findChild<SymbolButton*>();
  }
};

// A name of spaces alone is refused by both Return and the Create button; the row stays open and
// keeps the typed text. While the row is open the header button shows the xmark symbol but keeps
// its tooltip.
TEST_F(SequenceListTest, ABlankNameCreatesNothingAndKeepsTheRowOpen) {
  makeRoom();
  EXPECT_TRUE(list().isShowingEmptyText());
  EXPECT_EQ(list().headerButton()->toolTip(), "New Sequence");
  click(list().headerButton());
  ASSERT_TRUE(list().isCreatingSequence());
  EXPECT_EQ(list().headerButton()->symbol(), "xmark");
  EXPECT_EQ(list().headerButton()->toolTip(), "New Sequence");
  EXPECT_EQ(list().nameField()->placeholderText(), "Sequence name");
  type("   ");
  EXPECT_FALSE(list().createButton()->isEnabled());
  pressReturn();
  click(list().createButton());
  EXPECT_TRUE(s().edit().sequences().isEmpty());
  EXPECT_TRUE(list().isCreatingSequence());
  EXPECT_EQ(list().newSequenceName(), "   ");
}

// A new sequence's name takes what a restored project keeps (255 bytes):
// pasted or typed past that, it stops at the last whole character that fits.
TEST_F(SequenceListTest, ANameStopsAtWhatARestoredProjectKeeps) {
  // Worked numbers: "ab" is 2 bytes and each euro sign is 3 bytes in UTF-8. 2 + 84 × 3 = 254, so
  // an 85th euro sign (257 bytes) does not fit, but one "x" brings the name to exactly 255 and
  // "yz" is then refused.
  makeRoom();
  click(list().headerButton());
  ASSERT_TRUE(list().isCreatingSequence());
  // insert() acts as a paste of 300 euro signs (902 bytes) in one step, not as typed keys.
  list().nameField()->insert(QStringLiteral("ab") + QString(300, QChar(0x20AC)));
  typeText(list().nameField(), "xyz");
  const QByteArray kept = QByteArray("ab") + QString(84, QChar(0x20AC)).toUtf8() + "x";
  EXPECT_EQ(list().newSequenceName().toUtf8(), kept);
  pressReturn();
  ASSERT_EQ(names().size(), 1u);
  EXPECT_EQ(names()[0], kept.toStdString());
}

// The earlier sequence is there so the check shows the new one goes last and is selected. Its
// timeline is empty even though the earlier sequence held take A.
TEST_F(SequenceListTest, ReturnCreatesATrimmedSequenceSelectsItAndClosesTheRow) {
  const Clip a = addTake("A");
  sequenceOf({a});
  makeRoom();
  click(list().headerButton());
  type("  Scene 4  ");
  EXPECT_TRUE(list().createButton()->isEnabled());
  pressReturn();
  EXPECT_EQ(names(), (std::vector<std::string>{"Scene", "Scene 4"}));
  EXPECT_EQ(s().edit().selectedSequenceID(), s().edit().sequences().back().id);
  EXPECT_TRUE(s().edit().editLoadedClipIDs().isEmpty());
  EXPECT_FALSE(list().isCreatingSequence());
  EXPECT_EQ(list().headerButton()->symbol(), "plus");
  EXPECT_EQ(list().newSequenceName(), "");
  // The rows are rebuilt through the event loop, so events are processed before they are counted.
  QCoreApplication::processEvents();
  ASSERT_EQ(list().rows().size(), 2u);
  EXPECT_EQ(list().rows().back()->objectName(), "Scene 4");
}

// Closing the row with the header button throws the draft away, so reopening it starts from an
// empty name.
TEST_F(SequenceListTest, ClosingTheRowDiscardsTheName) {
  makeRoom();
  click(list().headerButton());
  type("Draft");
  click(list().headerButton());
  EXPECT_FALSE(list().isCreatingSequence());
  click(list().headerButton());
  EXPECT_EQ(list().newSequenceName(), "");
  EXPECT_TRUE(s().edit().sequences().isEmpty());
}

// Setup: two sequences with "Keep" selected and take A on its timeline; the trash button on row 1
// belongs to "Other", which is not selected.
TEST_F(SequenceListTest, DeletingAsksFirstAndCancelKeepsEverything) {
  const Clip a = addTake("A");
  s().editRoom().createSequence("Keep");
  s().editRoom().createSequence("Other");
  s().editRoom().selectSequence(s().edit().sequences()[0].id);
  s().editRoom().loadTakeOntoTimeline(a.id);
  makeRoom();
  const Uuid other = s().edit().sequences()[1].id;
  SymbolButton* trash = trashOf(1);
  EXPECT_EQ(trash->toolTip(), "Delete sequence");

  // confirm and asked belong to the fixture: asked records each question shown, and confirm
  // decides the answer (false means Cancel).
  confirm = false;
  click(trash);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, "Delete this sequence?");
  EXPECT_EQ(asked[0].message, "The takes themselves aren't deleted — just this sequence's grouping of them.");
  EXPECT_EQ(asked[0].confirmButton, "Delete");
  EXPECT_EQ(asked[0].cancelButton, "Cancel");
  EXPECT_EQ(list().pendingDeleteSequenceID(), other);
  EXPECT_EQ(names(), (std::vector<std::string>{"Keep", "Other"}));
  EXPECT_EQ(s().edit().selectedSequenceID(), s().edit().sequences()[0].id) << "the trash does not select";

  // Deleting a sequence that is not selected leaves the selected sequence and its loaded take as
  // they were.
  confirm = true;
  click(trashOf(1));
  EXPECT_EQ(names(), (std::vector<std::string>{"Keep"}));
  EXPECT_EQ(s().edit().editLoadedClipIDs(), QList<Uuid>{a.id});
  EXPECT_EQ(s().library().clips().size(), 1) << "no take is deleted";

  // Deleting the last sequence, which is also the selected one, clears the selection and the
  // timeline.
  click(trashOf(0));
  EXPECT_TRUE(s().edit().sequences().isEmpty());
  EXPECT_FALSE(s().edit().selectedSequenceID());
  EXPECT_TRUE(s().edit().editLoadedClipIDs().isEmpty());
  QCoreApplication::processEvents();
  EXPECT_TRUE(list().isShowingEmptyText());
}

// Clicking inside a row selects its sequence and puts that sequence's takes on the timeline in
// their stored order.
TEST_F(SequenceListTest, AClickOnARowSelectsItsSequenceAndLoadsItsTakes) {
  const Clip a = addTake("A");
  const Clip b = addTake("B");
  sequenceOf({a, b});
  s().editRoom().createSequence("Empty");
  makeRoom();
  QCoreApplication::processEvents();
  auto rows = list().rows();
  ASSERT_EQ(rows.size(), 2u);
  click(rows[0], QPoint(30, 10));
  EXPECT_EQ(s().edit().selectedSequenceID(), s().edit().sequences()[0].id);
  EXPECT_EQ(s().edit().editLoadedClipIDs(), (QList<Uuid>{a.id, b.id}));
}

// Only a count of exactly one uses the singular; zero takes the plural.
TEST(SequenceListTexts, TakeCounts) {
  const std::pair<std::size_t, const char*> cases[] = {{0, "0 takes"}, {1, "1 take"}, {3, "3 takes"}};
  for (const auto& [n, text] : cases) EXPECT_EQ(SequenceListSidebar::takeCountText(n), text);
}

// clickRow clicks the centre of a row's rectangle. numbers() gives each row's timeline position,
// or an empty value when that row's take is not on the timeline.
class TakesListTest : public EditFixture {
 protected:
  TakesSidebar& list() { return *room->takesList(); }
  TakesTable& table() { return *list().table(); }
  void clickRow(int row) { click(&table(), table().rowRect(row).center().toPoint()); }
  std::vector<std::optional<int>> numbers() {
    std::vector<std::optional<int>> out;
    for (int r = 0; r < table().rowCount(); ++r) out.push_back(table().numberShown(r));
    return out;
  }
  std::vector<Clip> takes;
};

// The header counts against a limit of three takes, and that limit is shown even when there are no
// takes.
TEST_F(TakesListTest, WithoutTakesItSaysSo) {
  makeRoom();
  EXPECT_TRUE(list().isShowingEmptyText());
  EXPECT_EQ(list().headerCountText(), "0/3 on timeline");
}

// Rows are clicked in the order 3, 0, 2, so row 3 shows 1, row 0 shows 2 and row 2 shows 3. With
// three takes on, the timeline is full and the two rows left over are dimmed to 0.4.
TEST_F(TakesListTest, ClicksNumberTakesInOrderAndAFullTimelineDimsTheRest) {
  for (const char* n : {"A", "B", "C", "D", "E"}) takes.push_back(addTake(n));
  s().editRoom().createSequence("Scene");
  makeRoom();
  EXPECT_FALSE(list().isShowingEmptyText());
  for (int r : {3, 0, 2}) clickRow(r);
  using N = std::optional<int>;
  EXPECT_EQ(numbers(), (std::vector<N>{2, N{}, 3, 1, N{}}));
  EXPECT_EQ(list().headerCountText(), "3/3 on timeline");
  const double opacity[] = {1, 0.4, 1, 1, 0.4};
  for (int r = 0; r < 5; ++r) {
    EXPECT_DOUBLE_EQ(table().rowOpacity(r), opacity[r]) << r;
    // Rows that are on the timeline offer removal, and dimmed rows offer to be put on.
    EXPECT_EQ(table().rowToolTip(r), opacity[r] == 1 ? "Click to remove from the timeline" : "Click to put on the timeline")
        << r;
  }
  // The tooltip the platform shows is the row's.
  const QPoint p = table().rowRect(1).center().toPoint();
  // A ToolTip help event at row 1's centre checks that the table answers with that row's own
  // tooltip. It is hidden afterwards so no tooltip is left open for the later steps.
  QHelpEvent help(QEvent::ToolTip, p, table().mapToGlobal(p));
  QCoreApplication::sendEvent(&table(), &help);
  EXPECT_EQ(QToolTip::text(), "Click to put on the timeline");
  QToolTip::hideText();

  // A fourth take is refused.
  clickRow(4);
  // The refused click leaves the timeline and the sequence's stored clip list unchanged, still in
  // click order.
  EXPECT_EQ(s().edit().editLoadedClipIDs(), (QList<Uuid>{takes[3].id, takes[0].id, takes[2].id}));
  EXPECT_EQ(s().editRoom().selectedSequence()->clipIDs, (std::vector<Uuid>{takes[3].id, takes[0].id, takes[2].id}));

  // Taking off number 2 renumbers and undims.
  clickRow(0);
  EXPECT_EQ(numbers(), (std::vector<N>{N{}, N{}, 2, 1, N{}}));
  EXPECT_EQ(s().editRoom().selectedSequence()->clipIDs, (std::vector<Uuid>{takes[3].id, takes[2].id}));
  for (int r = 0; r < 5; ++r) EXPECT_DOUBLE_EQ(table().rowOpacity(r), 1.0) << r;
  EXPECT_EQ(list().headerCountText(), "2/3 on timeline");
}

// With no sequence selected, clicks still load and unload takes. Focus moves to the take loaded
// last, and when that take is taken off, focus goes back to the one still loaded.
TEST_F(TakesListTest, WithoutASelectedSequenceAClickStillTakesATakeOff) {
  for (const char* n : {"A", "B"}) takes.push_back(addTake(n));
  makeRoom();
  ASSERT_FALSE(s().editRoom().selectedSequence());
  clickRow(0);
  clickRow(1);
  EXPECT_EQ(s().edit().editLoadedClipIDs(), (QList<Uuid>{takes[0].id, takes[1].id}));
  EXPECT_EQ(s().edit().editFocusedClipID(), takes[1].id);
  clickRow(1);
  EXPECT_EQ(s().edit().editLoadedClipIDs(), QList<Uuid>{takes[0].id});
  EXPECT_EQ(s().edit().editFocusedClipID(), takes[0].id);
  EXPECT_EQ(table().rowToolTip(1), "Click to put on the timeline");
}

// The column widths do not fit the 340-point column: name and source give
// way so the timecodes stay whole; a column narrower still scrolls sideways.
TEST(TakesColumnsFit, NameAndSourceGiveWayBeforeTheTimecode) {
  // Worked numbers: at 418 nothing shrinks. At 400 (18 short) only the timecode column loses 18,
  // going from 110 to 92. At 340 (78 short) the timecode loses 29, the name 29 and the source 20.
  // At 150 the widths stop at 70, 50 and 80.
  const TakesColumns full{28, 130, 90, 110};
  struct Case {
    double visible;
    double name, source, timecode;
  } cases[] = {
      {500, 130, 90, 110},  // room for a whole row: the widths as asked
      {418, 130, 90, 110},
      {400, 130, 90, 92},   // the timecode column's blank end goes first
      {340, 101, 70, 81},
      {150, 70, 50, 80},    // never narrower: the table scrolls
  };
  for (const Case& c : cases) {
    const TakesColumns got = full.fittedTo(c.visible, 80);
    EXPECT_EQ(got.number, 28) << c.visible;
    EXPECT_NEAR(got.name, c.name, 1) << c.visible;
    EXPECT_NEAR(got.source, c.source, 1) << c.visible;
    EXPECT_NEAR(got.timecode, c.timecode, 1) << c.visible;
    // The fit is only checked from 340 up; in narrower cases the widths stop shrinking, so the row
    // may be wider than the visible area.
    if (c.visible >= 340) { EXPECT_LE(got.rowWidth(), c.visible) << c.visible; }
  }
}

// The sum follows the row layout this test assumes: a 12-point left inset and 8 points between
// columns, plus the width of the widest timecode.
TEST_F(TakesListTest, TimecodesStayWholeInTheColumnAndANarrowerOneScrollsSideways) {
  takes.push_back(addTake("A take with a name far longer than its column"));
  makeRoom();
  EXPECT_EQ(list().width(), 340);
  QScrollArea* scroll = list().scrollArea();
  const TakesColumns& shown = table().shownColumns();
  const double timecodeRight = 12 + shown.number + 8 + shown.name + 8 + shown.source + 8 +
                               QFontMetricsF(look::monoFont(11)).horizontalAdvance("10:00:00:00");
  EXPECT_LE(timecodeRight, scroll->viewport()->width());
  // Even while giving way, the name column stays wide enough for a name like "Clip 001".
  EXPECT_GE(shown.name, QFontMetricsF(look::textFont(11, QFont::Medium)).horizontalAdvance("Clip 001"));
  EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0);
  EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0) << "one take does not scroll";

  // At 200 points the table keeps its narrowest widths and is wider than the viewport, so a
  // horizontal scroll range appears.
  list().setFixedWidth(200);
  QCoreApplication::processEvents();
  EXPECT_GT(table().width(), scroll->viewport()->width());
  EXPECT_GT(scroll->horizontalScrollBar()->maximum(), 0);
}

}  // namespace
}  // namespace ox::edit_test
