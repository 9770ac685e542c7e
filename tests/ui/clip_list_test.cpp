// The clip list: numbering, sorting, selection, hover card timing and place,
// footer, export sheet and delete confirmation, driven through the widgets
// with a fake clock, fake panels and a fake thumbnail source.
#include "../support/fake_delays.h"
#include "app/appearance_state.h"
#include "app/clip_library_operations.h"
#include "app/inputs_state.h"
#include "app/library_state.h"
#include "app/playback_control.h"
#include "app/players_state.h"
#include "app/project_state.h"
#include "ui/cliplist/clip_list_sidebar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QToolTip>

#include <map>

#include "app/app_state.h"
#include "library/clip_sort.h"
#include "model/json.h"
#include "model/project_snapshot.h"
#include "ui/cliplist/clip_card.h"
#include "ui/cliplist/clip_export_sheet.h"
#include "tools/look.h"
#include "tools/look_style.h"
#include "ui/cliplist/clip_footer_button.h"
#include "ui/cliplist/clip_table.h"
#include "ui/settings/question_box.h"
#include "app/project_operations.h"
#include "../app/test_app.h"

namespace ox {
namespace {

using ClipCells::Column;

// Reuses a QApplication that already exists; otherwise it creates one that is never deleted. argc
// and argv are static because QApplication requires them to stay valid for its whole lifetime.
QApplication& app() {
  static int argc = 1;
  static char arg0[] = "ui_tests";
  static char* argv[] = {arg0, nullptr};
  if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
  qputenv("XCTestConfigurationFilePath", "");
  static QApplication* a = new QApplication(argc, argv);
  return *a;
}


// A take with only a name, plus a local file URL when a path is given; an empty path leaves
// fileURL unset, which the hover tests use for a take without media.
Clip take(const std::string& name, const std::string& file = {}) {
  Clip c;
  c.name = name;
  if (!file.empty()) c.fileURL = QUrl::fromLocalFile(QString::fromStdString(file));
  return c;
}

// As a base class it is built before any Fixture member, so the QApplication exists before
// AppState and the widgets are constructed.
struct AppFirst {
  AppFirst() { app(); }
};

struct Fixture : AppFirst {
  AppState state;
  // Stands in for env.after: delayed work runs only when a test calls advance, so hover and hide
  // delays are stepped in exact milliseconds.
  test::FakeDelays clock;
  // The modifiers the sidebar reads for each tap, set by the tests in place of a real keyboard.
  Qt::KeyboardModifiers mods = Qt::NoModifier;
  // Every file the sidebar asked a thumbnail for, in order; empty means no card was prepared.
  std::vector<QUrl> thumbnailAsks;
  QList<QUrl> importChoice;
  // nullopt plays a cancelled folder panel.
  std::optional<QString> folderChoice;
  int folderPanels = 0;
  // The question as it came up, and as the operator answered it: whole,
  // unless `answerAtOnce`.
  std::optional<ClipCells::DeleteConfirmation> shown;
  std::optional<ClipCells::DeleteConfirmation> asked;
  int asks = 0;
  // What the delete question returns: false cancels the delete.
  bool confirm = false;
  bool answerAtOnce = false;
  // What happens while the question is up (a box's own event loop).
  std::function<void()> whileAsked;
  std::unique_ptr<ClipListSidebar> sidebar;

  explicit Fixture(QList<Clip> clips = {}) {
    // Clips go in before the sidebar is built, so its first layout already lists them.
    state.library().setClips(clips);
    ClipListEnvironment env;
    env.modifiers = [this] { return mods; };
    env.after = [this](int ms, std::function<void()> fn) { clock.after(ms, std::move(fn)); };
    // Answers at once with a 1920×1080 picture, so every card image has the 16:9 shape whose
    // height the card tests work out.
    env.thumbnail = [this](const QUrl& file, std::function<void(PicturePtr)> done) {
      thumbnailAsks.push_back(file);
      QImage img(1920, 1080, QImage::Format_ARGB32_Premultiplied);
      img.fill(Qt::darkGray);
      done(Picture::fromImage(img));
    };
    env.chooseImportFiles = [this](QWidget*) { return importChoice; };
    env.chooseExportFolder = [this](QWidget*) {
      ++folderPanels;
      return folderChoice;
    };
    // Records the question as shown, runs whileAsked as a real box's event loop would, then,
    // unless answerAtOnce, waits for the completion so asked holds the finished text. The return
    // value is the operator's answer.
    env.confirmDelete = [this](QWidget*, const ClipCells::DeleteConfirmation& c, const QuestionCompletion* rest) {
      shown = c;
      asked = c;
      ++asks;
      if (whileAsked) whileAsked();
      if (rest && !answerAtOnce) {
        EXPECT_TRUE(test::waitUntil([&] { return rest->isComplete(); })) << "the question never completed";
        if (rest->isComplete()) asked = ClipCells::DeleteConfirmation{rest->text(), rest->detail()};
      }
      return confirm;
    };
    sidebar = std::make_unique<ClipListSidebar>(state, env);
    // The 800-pixel height is the sidebar height that the card-position expectations are computed
    // against.
    sidebar->resize(500, 800);
    sidebar->show();
    QCoreApplication::processEvents();
  }
  // Throws when no clip has the name, so a mistyped name fails loudly instead of returning a wrong
  // clip.
  const Clip& byName(const std::string& name) const {
    for (const Clip& c : state.library().clips())
      if (c.name == name) return c;
    throw std::runtime_error("no take " + name);
  }
  // Names in row order of the model, that is, as displayed after any sort.
  std::vector<std::string> rowNames() const {
    std::vector<std::string> out;
    for (int r = 0; r < sidebar->model()->rowCount(); ++r) out.push_back(sidebar->model()->clipAt(r).name);
    return out;
  }
  std::vector<int> rowNumbers() const {
    std::vector<int> out;
    for (int r = 0; r < sidebar->model()->rowCount(); ++r) out.push_back(sidebar->model()->numberAt(r));
    return out;
  }
  // Names of the clips whose ids are in the library's selection, as a set, so order does not
  // matter.
  std::set<std::string> selectedNames() const {
    std::set<std::string> out;
    for (const Clip& c : state.library().clips())
      if (state.library().selectedClipIDs().count(c.id)) out.insert(c.name);
    return out;
  }
};

// Stored newest first.
QList<Clip> fiveTakes() { return {take("E"), take("D"), take("C"), take("B"), take("A")}; }

// A left-button press and release at a point in the widget's own coordinates, carrying the given
// modifiers.
void click(QWidget* w, QPoint at, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, mods);
  QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, mods);
  QApplication::sendEvent(w, &press);
  QApplication::sendEvent(w, &release);
}

void moveTo(QWidget* w, QPoint at) {
  QMouseEvent move(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &move);
}

// The centre of a row's cell in a view's viewport.
QPoint cellCentre(ClipTableView* view, int row, Column c) {
  // Centre of the cell's visual rect, in the viewport coordinates that click and moveTo expect.
  return view->visualRect(view->model()->index(row, int(c))).center();
}

// Stored newest first, so the five takes number 5 down to 1 and E, stored first, is number 5.
// Sorting reorders rows but never changes a take's number.
TEST(ClipList, NumbersFollowStoredPositionNotSortAndRenumberOnDelete) {
  Fixture f(fiveTakes());
  EXPECT_EQ(f.rowNames(), (std::vector<std::string>{"E", "D", "C", "B", "A"}));
  EXPECT_EQ(f.rowNumbers(), (std::vector<int>{5, 4, 3, 2, 1}));
  f.state.clipLibrary().toggleClipSort(ClipSort::Key::number);
  EXPECT_EQ(f.rowNumbers(), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(f.rowNames(), (std::vector<std::string>{"A", "B", "C", "D", "E"}));
  // The first toggle on name sorts ascending; the second turns it to descending, putting E and its
  // number 5 first.
  f.state.clipLibrary().toggleClipSort(ClipSort::Key::name);
  f.state.clipLibrary().toggleClipSort(ClipSort::Key::name);  // descending: E first
  EXPECT_EQ(f.rowNumbers(), (std::vector<int>{5, 4, 3, 2, 1}));
  // Deleting take 2 (B) renumbers the newer ones.
  f.state.library().setClipSort(std::nullopt);
  QList<Clip> kept = f.state.library().clips();
  // Index 3 of E, D, C, B, A is B, take 2; the takes stored before it drop one number each, so E
  // becomes 4.
  kept.removeAt(3);
  f.state.library().setClips(kept);
  EXPECT_EQ(f.rowNames(), (std::vector<std::string>{"E", "D", "C", "A"}));
  EXPECT_EQ(f.rowNumbers(), (std::vector<int>{4, 3, 2, 1}));
  // Column 0's display text is the take number, here the renumbered 4 of E.
  EXPECT_EQ(f.sidebar->model()->data(f.sidebar->model()->index(0, 0), Qt::DisplayRole).toString(), "4");
}

TEST(ClipList, EmptyListShowsOnlyTheNoClipsTextAndLiveRowStillTaps) {
  Fixture f;
  EXPECT_TRUE(f.sidebar->emptyText()->isVisible());
  EXPECT_FALSE(f.sidebar->pinnedView()->isVisible());
  EXPECT_EQ(f.sidebar->headerCountText(), "0");
  f.state.library().setClips({take("A")});
  EXPECT_FALSE(f.sidebar->emptyText()->isVisible());
  EXPECT_TRUE(f.sidebar->scrollingView()->isVisible());
  EXPECT_EQ(f.sidebar->headerCountText(), "1");
}

// For every column, a first header click sorts by that column's key and a second reverses it. Only
// the sections sharing that key show a chevron, in the accent colour, over the title in capitals.
TEST(ClipList, HeaderClicksSortEveryColumnWithTheRightChevron) {
  Fixture f(fiveTakes());
  using Chevron = ClipHeaderView::Chevron;
  for (int section = 0; section < ClipCells::kColumnCount; ++section) {
    const Column col = Column(section);
    const auto key = ClipCells::info(col).key;
    ClipTableView* view = ClipCells::isPinned(col) ? f.sidebar->pinnedView() : f.sidebar->scrollingView();
    auto* header = static_cast<ClipHeaderView*>(view->horizontalHeader());
    // Scrolls the section into view so the click at its left edge lands on it and not on a
    // neighbour.
    view->horizontalScrollBar()->setValue(0);
    view->scrollTo(view->model()->index(0, section));
    // Clears the sort so the first click of each column starts from no sort.
    f.state.library().setClipSort(std::nullopt);
    // Rating and duration start descending on the first click; every other key starts ascending.
    const bool firstUp = key != ClipSort::Key::rating && key != ClipSort::Key::duration;
    for (bool expectUp : {firstUp, !firstUp}) {
      // Six pixels in from the section's left edge, clear of the boundary with the section before
      // it.
      const int x = header->sectionViewportPosition(section) + 6;
      click(header->viewport(), QPoint(x, ClipCells::kHeaderHeight / 2));
      ASSERT_TRUE(f.state.library().clipSort()) << ClipCells::info(col).title;
      EXPECT_EQ(f.state.library().clipSort()->key, key) << ClipCells::info(col).title;
      EXPECT_EQ(f.state.library().clipSort()->ascending, expectUp) << ClipCells::info(col).title;
      const auto look = header->look(section);
      EXPECT_EQ(look.chevron, expectUp ? Chevron::up : Chevron::down) << ClipCells::info(col).title;
      EXPECT_EQ(look.colour, ClipCells::accent(f.state.appearance().accentColorChoice()));
      EXPECT_EQ(look.text, QString::fromLatin1(ClipCells::info(col).title).toUpper());
      // Both start columns light up together; nothing else does.
      for (int other = 0; other < ClipCells::kColumnCount; ++other) {
        const bool sameKey = ClipCells::info(Column(other)).key == key;
        EXPECT_EQ(header->look(other).chevron != Chevron::none, sameKey) << section << " / " << other;
      }
      std::vector<std::string> expected;
      for (const Clip& c : f.state.clipLibrary().displayedClips()) expected.push_back(c.name);
      EXPECT_EQ(f.rowNames(), expected);
    }
  }
  // Header section 4 carries the "Sort by Date" tooltip.
  EXPECT_EQ(f.sidebar->model()->headerData(4, Qt::Horizontal, Qt::ToolTipRole).toString(), "Sort by Date");
}

// Resting the pointer on a column's title shows "Sort by " and the title: the
// help event goes where the platform sends it, the header's viewport, past
// the program's look (which shows list tooltips as typed).
TEST(ClipList, ColumnTitlesTellWhatAClickSortsBy) {
  Fixture f(fiveTakes());
  // The appearance is applied once per process, however many times this test runs.
  static const bool applied = [] {
    look::applyAppearance();
    return true;
  }();
  (void)applied;
  for (Column col : {Column::number, Column::name, Column::camera, Column::date, Column::source}) {
    const int section = int(col);
    ClipTableView* view = ClipCells::isPinned(col) ? f.sidebar->pinnedView() : f.sidebar->scrollingView();
    view->scrollTo(view->model()->index(0, section));
    QHeaderView* header = view->horizontalHeader();
    const QPoint at(header->sectionViewportPosition(section) + 6, ClipCells::kHeaderHeight / 2);
    // Hidden first, so a tooltip left over from the previous column cannot satisfy the check.
    QToolTip::hideText();
    QHelpEvent help(QEvent::ToolTip, at, header->viewport()->mapToGlobal(at));
    QApplication::sendEvent(header->viewport(), &help);
    EXPECT_TRUE(QToolTip::isVisible()) << ClipCells::info(col).title;
    EXPECT_EQ(QToolTip::text(), "Sort by " + QString::fromLatin1(ClipCells::info(col).title));
  }
  QToolTip::hideText();
}

TEST(ClipList, ScrollingPartMovesItsHeaderAndKeepsBothHalvesOnOneLine) {
  QList<Clip> many;
  for (int i = 0; i < 100; ++i) many << take("T" + std::to_string(i));
  Fixture f(many);
  // The pinned view is one pixel narrower than kPinnedWidth, while the number and name sections
  // together fill kPinnedWidth exactly.
  EXPECT_EQ(f.sidebar->pinnedView()->width(), ClipCells::kPinnedWidth - 1);
  int scrollingWidth = 0;
  for (int c = ClipCells::kPinnedCount; c < ClipCells::kColumnCount; ++c)
    scrollingWidth += ClipCells::sectionWidth(Column(c));
  EXPECT_EQ(scrollingWidth, ClipCells::kScrollingWidth);
  EXPECT_EQ(ClipCells::sectionWidth(Column::number) + ClipCells::sectionWidth(Column::name), ClipCells::kPinnedWidth);

  ClipTableView* s = f.sidebar->scrollingView();
  // A horizontal scroll of 200 moves only the scrolling half's header; the pinned header stays at
  // offset 0.
  s->horizontalScrollBar()->setValue(200);
  EXPECT_EQ(s->horizontalHeader()->offset(), 200);
  EXPECT_EQ(f.sidebar->pinnedView()->horizontalHeader()->offset(), 0);
  // Scrolling the right half vertically moves the pinned half to the same value, so both show the
  // same top row. Here 320 puts row 10 at the top.
  s->verticalScrollBar()->setValue(320);
  EXPECT_EQ(f.sidebar->pinnedView()->verticalScrollBar()->value(), 320);
  EXPECT_EQ(f.sidebar->pinnedView()->rowAt(0), s->rowAt(0));
  EXPECT_EQ(s->rowAt(0), 10);
}

TEST(ClipCells, TextsOfEveryColumn) {
  // A fixed "now" on the same day as the recording, so the date column reads "Today".
  const QDateTime now(QDate(2025, 6, 10), QTime(18, 0));
  Clip c = take("Take 1");
  c.cameraLetter = "B";
  c.recordedAt = Date::fromQDateTime(QDateTime(QDate(2025, 6, 10), QTime(14, 3, 27)));
  // The expected "01:00:00:00" makes 90000 frames one hour, that is 25 frames a second in this
  // formatting.
  c.durationFrames = 90000;
  // A one-space episode is shown as it is and not dimmed, while the scene left empty shows a
  // dimmed en dash.
  c.episode = " ";
  c.timecodeIn = "10:00:00:00";
  c.sourceLabel = "Input 1";
  struct Case {
    Column col;
    QString text;
    bool dimmed;
  };
  for (const Case& k : std::vector<Case>{{Column::number, "7", false},
                                         {Column::date, "Today", false},
                                         {Column::start, "14:03:27", false},
                                         {Column::duration, "01:00:00:00", false},
                                         {Column::episode, " ", false},
                                         {Column::scene, "\u2013", true},
                                         {Column::timecode, "10:00:00:00", false},
                                         {Column::source, "Input 1", false}}) {
    EXPECT_EQ(ClipCells::cellText(k.col, c, 7, now), k.text) << int(k.col);
    EXPECT_EQ(ClipCells::isDimmed(k.col, c), k.dimmed) << int(k.col);
  }
  // Zero frames still formats as a timecode; only a take without these values shows the dash, as
  // the bare take below does.
  c.durationFrames = 0;
  EXPECT_EQ(ClipCells::cellText(Column::duration, c, 1, now), "00:00:00:00");
  Clip bare = take("Imported");
  for (Column col : {Column::date, Column::start, Column::duration})
    EXPECT_EQ(ClipCells::cellText(col, bare, 1, now), "\u2013");

  // The day text stays in English and the same format under a German default locale; the previous
  // default is restored afterwards so later tests are unaffected.
  const QLocale previous;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(ClipCells::dayText(QDateTime(QDate(2025, 6, 9), QTime(23, 59)), now), "Yesterday");
  EXPECT_EQ(ClipCells::dayText(QDateTime(QDate(2025, 3, 5), QTime(9, 0)), now), "5 Mar 2025");
  QLocale::setDefault(previous);

  // The tooltip carries the whole name however long; names elide in the middle and comments at the
  // end.
  c.name = std::string(60, 'n') + "END";
  c.comment = "a long comment that goes on";
  EXPECT_EQ(ClipCells::toolTip(Column::name, c), QString::fromStdString(c.name));
  EXPECT_EQ(ClipCells::toolTip(Column::comment, c), "a long comment that goes on");
  EXPECT_EQ(ClipCells::elideMode(Column::name), Qt::ElideMiddle);
  EXPECT_EQ(ClipCells::elideMode(Column::comment), Qt::ElideRight);

  // Badge colours depend only on the letter: B differs from A, while an empty letter and C share
  // A's colour.
  EXPECT_EQ(ClipCells::badgeColor("B"), ClipCells::badgeColor("B"));
  EXPECT_NE(ClipCells::badgeColor("B"), ClipCells::badgeColor("A"));
  EXPECT_EQ(ClipCells::badgeColor("A"), ClipCells::badgeColor(""));
  EXPECT_EQ(ClipCells::badgeColor("A"), ClipCells::badgeColor("C"));
}

TEST(ClipCells, StarsAndCardGeometry) {
  struct Stars {
    std::int64_t rating;
    int star;
    int filled;
    std::int64_t after;
  };
  // Filled stars are capped at 5, so a rating of 7 fills 5. Tapping the star equal to the rating
  // clears it to 0; any other star sets the rating to that star: rating 3 with a tap on 5 gives 5,
  // with a tap on 1 gives 1.
  for (const Stars& k : std::vector<Stars>{{0, 1, 0, 1}, {3, 3, 3, 0}, {3, 5, 3, 5}, {3, 1, 3, 1}, {7, 5, 5, 5}}) {
    EXPECT_EQ(ClipCells::starsFilled(k.rating), k.filled);
    EXPECT_EQ(ClipCells::ratingAfterTap(k.rating, k.star), k.after) << k.rating << " tap " << k.star;
  }
  // The expected answers put five stars in sixty pixels: 12.5 lands in star 2, 59 in star 5, and
  // 61 is past the last star, giving 0.
  EXPECT_EQ(ClipCells::starAt(0), 1);
  EXPECT_EQ(ClipCells::starAt(12.5), 2);
  EXPECT_EQ(ClipCells::starAt(59), 5);
  EXPECT_EQ(ClipCells::starAt(61), 0);

  // The card image is 280 wide, so 1920×1080 gives 280 × 1080 / 1920 = 157.5 and 1080×1920 gives
  // 280 × 1920 / 1080 ≈ 497.78. A zero width or no size falls back to the 16:9 height.
  EXPECT_DOUBLE_EQ(ClipCells::imageHeight(QSizeF(1920, 1080)), 157.5);
  EXPECT_NEAR(ClipCells::imageHeight(QSizeF(1080, 1920)), 497.78, 0.01);
  EXPECT_DOUBLE_EQ(ClipCells::imageHeight(QSizeF(0, 100)), 157.5);
  EXPECT_DOUBLE_EQ(ClipCells::imageHeight(std::nullopt), 157.5);
  // Centred on the pointer, 4 from the top and from the bottom; a short
  // sidebar keeps the top.
  EXPECT_DOUBLE_EQ(ClipCells::cardTop(800, 400, 190), 305);
  EXPECT_DOUBLE_EQ(ClipCells::cardTop(800, 10, 190), 4);
  EXPECT_DOUBLE_EQ(ClipCells::cardTop(800, 790, 190), 606);
  EXPECT_DOUBLE_EQ(ClipCells::cardTop(150, 100, 190), 4);
}

TEST(ClipList, TappingAStarRatesWithoutSelecting) {
  Clip c = take("A");
  c.rating = 3;
  Fixture f({c});
  ClipTableView* view = f.sidebar->scrollingView();
  const QRect cell = view->visualRect(view->model()->index(0, int(Column::rating)));
  // Star 3's x: 8 pixels in from the cell, 12 per star, then 5 more to land inside the star.
  const int starX = [&](int star) { return cell.left() + 8 + (star - 1) * 12 + 5; }(3);
  click(view->viewport(), QPoint(starX, cell.center().y()));
  // Tapping the star equal to the rating of 3 clears it to 0; star 5 then sets 5, and neither tap
  // selects the row.
  EXPECT_EQ(f.state.library().clips()[0].rating, 0);
  click(view->viewport(), QPoint(cell.left() + 8 + 4 * 12 + 5, cell.center().y()));
  EXPECT_EQ(f.state.library().clips()[0].rating, 5);
  EXPECT_TRUE(f.state.library().selectedClipIDs().empty());
}

TEST(ClipList, SelectionRules) {
  struct Tap {
    // "LIVE" taps the live row through handleLiveTap instead of a take.
    std::string take;  // "LIVE" for the live row
    Qt::KeyboardModifiers mods;
    std::set<std::string> selected;
    // The take expected as the anchor for later shift taps; nullopt when the tap leaves no anchor.
    std::optional<std::string> anchor;
  };
  const auto S = Qt::ShiftModifier;
  const auto C = Qt::ControlModifier;
  const auto N = Qt::NoModifier;
  struct Case {
    const char* name;
    bool selectMode;
    std::optional<ClipSort::Key> sort;
    std::vector<Tap> taps;
  };
  const std::vector<Case> cases{
      {"shift without anchor", true, {}, {{"C", S, {"C"}, "C"}}},
      {"ranges add and keep the anchor",
       true,
       {},
       {{"A", N, {"A"}, "A"},
        {"C", S, {"A", "B", "C"}, "A"},
        {"E", S, {"A", "B", "C", "D", "E"}, "A"},
        {"B", S, {"A", "B", "C", "D", "E"}, "A"}}},
      {"ctrl toggles and anchors", true, {}, {{"A", N, {"A"}, "A"}, {"C", C, {"A", "C"}, "C"}, {"A", C, {"C"}, "A"}}},
      {"shift+ctrl: range with anchor, toggle without",
       true,
       {},
       {{"B", S | C, {"B"}, "B"}, {"D", S | C, {"B", "C", "D"}, "B"}}},
      {"plain tap replaces", true, {}, {{"A", C, {"A"}, "A"}, {"B", C, {"A", "B"}, "B"}, {"D", N, {"D"}, "D"}}},
      {"live row clears in select mode", true, {}, {{"A", N, {"A"}, "A"}, {"LIVE", N, {}, std::nullopt}}},
      {"out of select mode modifiers are ignored", false, {}, {{"A", N, {"A"}, "A"}, {"C", S | C, {"C"}, "C"}}},
  };
  // A fresh fixture for every case, so no selection or anchor leaks from one case into the next.
  for (const Case& k : cases) {
    // Stored order E, D, C, B, A but listed by name descending... and by number.
    Fixture f(fiveTakes());
    if (k.selectMode) f.state.clipLibrary().toggleClipSelectMode();
    // Sorting by number ascending lists A to E, so a range from A to C holds A, B and C.
    f.state.clipLibrary().toggleClipSort(ClipSort::Key::number);  // listed A..E
    for (const Tap& t : k.taps) {
      f.mods = t.mods;
      if (t.take == "LIVE")
        f.sidebar->handleLiveTap();
      else
        f.sidebar->handleTap(f.byName(t.take));
      EXPECT_EQ(f.selectedNames(), t.selected) << k.name << " after " << t.take;
      const auto anchor = f.sidebar->lastClickedClipID();
      // Compares the anchor by name through the playback lookup, with no anchor matching nullopt.
      EXPECT_EQ(anchor ? std::optional(f.state.playback().clip(*anchor)->name) : std::nullopt, t.anchor) << k.name;
    }
    const PlayerState ps = f.state.players().playerState(f.state.inputs().activeInput());
    // In select mode, taps only select, so the active input stays on live.
    if (k.selectMode) { EXPECT_EQ(ps.mode, ViewSourceMode::live) << k.name << ": select mode loads nothing"; }
  }
}

// Stored order is b, d, a, c, so a and c are next to each other in storage. Sorted by name they
// list as a, b, c, d, and a shift range from a to c takes b too.
TEST(ClipList, ShiftRangeFollowsTheDisplayedOrder) {
  Fixture f({take("b"), take("d"), take("a"), take("c")});
  f.state.clipLibrary().toggleClipSelectMode();
  f.state.clipLibrary().toggleClipSort(ClipSort::Key::name);
  f.sidebar->handleTap(f.byName("a"));
  f.mods = Qt::ShiftModifier;
  f.sidebar->handleTap(f.byName("c"));
  EXPECT_EQ(f.selectedNames(), (std::set<std::string>{"a", "b", "c"}));
}

TEST(ClipList, ClickingARowLoadsItAndTheHighlightFollowsTheActiveView) {
  Fixture f(fiveTakes());
  ClipTableView* view = f.sidebar->scrollingView();
  EXPECT_TRUE(f.sidebar->isLiveHighlighted());
  // Row 1 of the stored order E, D, C, B, A is D; a plain click outside select mode selects it and
  // loads it into the active input.
  click(view->viewport(), cellCentre(view, 1, Column::comment));
  EXPECT_EQ(f.selectedNames(), (std::set<std::string>{"D"}));
  const PlayerState ps = f.state.players().playerState(f.state.inputs().activeInput());
  EXPECT_EQ(ps.mode, ViewSourceMode::disk);
  EXPECT_EQ(ps.loadedClipID, f.byName("D").id);
  EXPECT_FALSE(f.sidebar->isLiveHighlighted());
  auto* m = f.sidebar->model();
  EXPECT_TRUE(m->data(m->index(1, 0), ClipTableModel::LoadedRole).toBool());
  EXPECT_TRUE(m->data(m->index(1, 0), ClipTableModel::SelectedRole).toBool());
  EXPECT_EQ(f.sidebar->headerCountText(), "1 selected");
  // The other view is live: no loaded row there.
  f.state.inputs().setActiveInput(InputSource::input2);
  EXPECT_FALSE(m->data(m->index(1, 0), ClipTableModel::LoadedRole).toBool());
  EXPECT_TRUE(f.sidebar->isLiveHighlighted());
  f.state.inputs().setActiveInput(InputSource::input1);
  // A click near the top-left of the pinned half hits row 0, E, and loads it in the same way.
  click(f.sidebar->pinnedView()->viewport(), QPoint(10, 3));  // row 0, pinned half
  EXPECT_EQ(f.selectedNames(), (std::set<std::string>{"E"}));
  EXPECT_TRUE(m->data(m->index(0, 0), ClipTableModel::LoadedRole).toBool());
}

TEST(ClipList, HoverCardWaitsHalfASecondAndFollowsThePointer) {
  Fixture f({take("A", "/media/a.mov"), take("B", "/media/b.mov"), take("C")});
  ClipTableView* view = f.sidebar->scrollingView();
  QWidget* vp = view->viewport();
  moveTo(vp, cellCentre(view, 0, Column::comment));
  // 400 ms on row 0, then 400 ms on row 1: the wait starts over at each new row, so nothing is
  // asked yet.
  f.clock.advance(400);
  moveTo(vp, cellCentre(view, 1, Column::comment));
  f.clock.advance(400);
  EXPECT_TRUE(f.thumbnailAsks.empty()) << "a row crossed in under 0.5 s asks for nothing";
  EXPECT_FALSE(f.sidebar->previewClipID());
  // 100 ms more makes 500 ms on row B, which is what it takes to ask for B's thumbnail and show
  // its card.
  f.clock.advance(100);
  ASSERT_EQ(f.thumbnailAsks.size(), 1u);
  EXPECT_EQ(f.thumbnailAsks[0], QUrl::fromLocalFile("/media/b.mov"));
  EXPECT_EQ(f.sidebar->previewClipID(), f.byName("B").id);
  const double y = vp->mapTo(f.sidebar.get(), cellCentre(view, 1, Column::comment)).y();
  ASSERT_TRUE(f.sidebar->cardRect());
  // The card is 280 wide and sits 12 pixels left of the sidebar (−292 = −280 − 12). Its height is
  // the 157.5 image plus 32, centred on the pointer's y and held at least 4 from the top.
  EXPECT_EQ(*f.sidebar->cardRect(), QRectF(-292, std::max(4.0, y - (157.5 + 32) / 2), 280, 157.5 + 32));
  EXPECT_TRUE(f.sidebar->card()->isPresented());

  // From the scrolling half to the pinned half of the same row: the card stays.
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(vp, &leave);
  moveTo(f.sidebar->pinnedView()->viewport(), cellCentre(f.sidebar->pinnedView(), 1, Column::name));
  f.clock.advance(60);
  EXPECT_EQ(f.sidebar->previewClipID(), f.byName("B").id);
  // Leaving the table hides it 0.05 s later.
  QApplication::sendEvent(f.sidebar->pinnedView()->viewport(), &leave);
  // The card hides 50 ms after the pointer leaves the table: still there at 49, gone at 50, along
  // with the hover.
  f.clock.advance(49);
  EXPECT_TRUE(f.sidebar->previewClipID());
  f.clock.advance(1);
  EXPECT_FALSE(f.sidebar->previewClipID());
  EXPECT_FALSE(f.sidebar->hoverClipID());
  EXPECT_FALSE(f.sidebar->card()->isPresented());

  // A take without a media file gets no card.
  moveTo(vp, cellCentre(view, 2, Column::comment));
  f.clock.advance(1000);
  EXPECT_EQ(f.sidebar->hoverClipID(), f.byName("C").id);
  EXPECT_FALSE(f.sidebar->previewClipID());
  EXPECT_EQ(f.thumbnailAsks.size(), 1u);
}

TEST(ClipList, HoverCardObeysTheThumbnailSwitchAndGoesWithItsTake) {
  Fixture f({take("A", "/media/a.mov"), take("B", "/media/b.mov")});
  // With thumbnails switched off, a hover asks for nothing and shows no card.
  f.state.appearance().setShowClipThumbnails(false);
  f.sidebar->hoverActive(f.byName("A"), 100);
  f.clock.advance(1000);
  EXPECT_FALSE(f.sidebar->previewClipID());
  EXPECT_TRUE(f.thumbnailAsks.empty());

  f.state.appearance().setShowClipThumbnails(true);
  f.sidebar->hoverActive(f.byName("B"), 100);
  f.clock.advance(500);
  ASSERT_TRUE(f.sidebar->cardRect());
  // Turning the switch off while a card is up removes it at once.
  f.state.appearance().setShowClipThumbnails(false);
  EXPECT_FALSE(f.sidebar->previewClipID());
  EXPECT_FALSE(f.sidebar->card()->isPresented());

  f.state.appearance().setShowClipThumbnails(true);
  f.sidebar->hoverActive(f.byName("A"), 100);
  f.clock.advance(500);
  EXPECT_TRUE(f.sidebar->card()->isPresented());
  EXPECT_TRUE(test::waitUntil([&] { return f.sidebar->card()->isVisible(); }, 2000));
  // Removing the hovered take from the library takes its card down; the widget stays visible only
  // until its fade ends.
  f.state.library().setClips({f.byName("B")});
  EXPECT_FALSE(f.sidebar->card()->isPresented());
  EXPECT_TRUE(test::waitUntil([&] { return !f.sidebar->card()->isVisible(); }, 2000)) << "gone after its fade";
}

TEST(ClipList, HoverCardStaysInsideTheSidebarHeight) {
  Fixture f({take("A", "/media/a.mov")});
  struct Case {
    double y;
    double top;
  };
  // Card height: the 157.5 image plus 32, for the 800 high sidebar. A y of 10 is held at the top
  // limit 4; 400 centres the card; 795 is held at 800 − h − 4.
  const double h = 157.5 + 32;
  for (const Case& k : std::vector<Case>{{10, 4}, {400, 400 - h / 2}, {795, 800 - h - 4}}) {
    f.sidebar->hoverActive(f.byName("A"), k.y);
    f.clock.advance(500);
    ASSERT_TRUE(f.sidebar->cardRect());
    EXPECT_DOUBLE_EQ(f.sidebar->cardRect()->top(), k.top) << k.y;
  }
}

TEST(ClipList, SelfTestHoverPrintsOneLineForTheThirdTake) {
  // The self-test variable is set before the fixture is built and removed at the end, so later
  // tests run without it.
  qputenv("OXBRILL_SELFTEST_THUMB", "");
  for (int count : {2, 3}) {
    QList<Clip> clips;
    for (int i = 0; i < count; ++i) clips << take("T" + std::to_string(i), "/media/t.mov");
    testing::internal::CaptureStdout();
    Fixture f(clips);
    f.clock.advance(3000);
    // With three takes, the self-test hovers the third one at y 183 and prints one "[SELFTEST]"
    // line; with two it prints none.
    if (count == 3) { EXPECT_DOUBLE_EQ(f.sidebar->hoverY(), 183); }
    f.clock.advance(2000);
    std::string lines;
    // Only lines starting with "[SELFTEST]" are kept, so other captured output cannot change the
    // result.
    for (const QString& line : QString::fromStdString(testing::internal::GetCapturedStdout()).split('\n'))
      if (line.startsWith("[SELFTEST]")) lines += line.toStdString() + "\n";
    EXPECT_EQ(lines, count == 2 ? "" : "[SELFTEST] hover T2: preview shown=true image=1920x1080\n");
  }
  qunsetenv("OXBRILL_SELFTEST_THUMB");
}

TEST(ClipList, FooterStatesAndLabels) {
  Fixture f(fiveTakes());
  auto* sb = f.sidebar.get();
  // Outside select mode: Export needs a selection, Delete and the status line are hidden.
  EXPECT_TRUE(sb->selectButton()->isVisible());
  EXPECT_TRUE(sb->importButton()->isEnabled());
  EXPECT_FALSE(sb->exportButton()->isEnabled());
  EXPECT_FALSE(sb->deleteButton()->isVisible());
  EXPECT_FALSE(sb->statusLine()->isVisible());
  sb->handleTap(f.byName("A"));
  EXPECT_TRUE(sb->exportButton()->isEnabled());
  EXPECT_FALSE(sb->deleteButton()->isVisible());

  // Clicking the select button turns on select mode; there the live tap clears the selection, and
  // Delete shows disabled with its plain label.
  click(sb->selectButton(), QPoint(5, 5));
  EXPECT_TRUE(f.state.library().isClipSelectModeActive());
  sb->handleLiveTap();
  EXPECT_TRUE(sb->deleteButton()->isVisible());
  EXPECT_FALSE(sb->deleteButton()->isEnabled());
  EXPECT_EQ(sb->deleteButton()->text(), "Delete");
  // The Delete label counts the selection: "Delete 1 clip", and after a ctrl tap on B, "Delete 2
  // clips".
  sb->handleTap(f.byName("A"));
  EXPECT_EQ(sb->deleteButton()->text(), "Delete 1 clip");
  EXPECT_TRUE(sb->deleteButton()->isEnabled());
  f.mods = Qt::ControlModifier;
  sb->handleTap(f.byName("B"));
  EXPECT_EQ(sb->deleteButton()->text(), "Delete 2 clips");
  EXPECT_EQ(sb->headerCountText(), "2 selected");

  // Leaving select mode clears the selection, disables Export, hides Delete, and the header goes
  // back to the take count.
  click(sb->selectButton(), QPoint(5, 5));
  EXPECT_TRUE(f.state.library().selectedClipIDs().empty());
  EXPECT_FALSE(sb->exportButton()->isEnabled());
  EXPECT_FALSE(sb->deleteButton()->isVisible());
  EXPECT_EQ(sb->headerCountText(), "5");
}

TEST(ClipList, ImportAddsChosenFilesOnTopAndCancelChangesNothing) {
  Fixture f({take("Old")});
  // An empty choice plays a cancelled panel: no clip is added and no status line appears.
  f.sidebar->importClips();
  EXPECT_EQ(f.state.library().clips().size(), 1);
  EXPECT_FALSE(f.sidebar->statusLine()->isVisible());
  f.importChoice = {QUrl::fromLocalFile("/media/one.mov"), QUrl::fromLocalFile("/media/two.mov")};
  click(f.sidebar->importButton(), QPoint(5, 5));
  // Chosen files go on top, in the order chosen, above the existing take.
  ASSERT_EQ(f.state.library().clips().size(), 3);
  EXPECT_EQ(f.state.library().clips()[0].fileURL, QUrl::fromLocalFile("/media/one.mov"));
  EXPECT_EQ(f.state.library().clips()[1].fileURL, QUrl::fromLocalFile("/media/two.mov"));
  EXPECT_TRUE(f.sidebar->statusLine()->isVisible());
  EXPECT_EQ(f.sidebar->statusLine()->text(), "Imported 2 clips");
}

TEST(ClipList, DeleteConfirmationNamesWhatLeavesTheDisk) {
  QTemporaryDir root;
  Fixture f;
  f.state.project().setRecordingDestinationPath(root.path());
  f.state.project().setProjectName("Shoot");
  // The project folder under the recording destination; only take1.mov lies inside it, while
  // original.mov lies outside.
  const QString folder = f.state.projectFolderPath();
  ASSERT_TRUE(QDir().mkpath(folder + "/Clips"));
  const QString inside = folder + "/Clips/take1.mov";
  const QString outside = root.path() + "/original.mov";
  for (const QString& p : {inside, outside}) {
    QFile file(p);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  // Kept's file is never written, and Kept is never selected; it is the one take left after the
  // delete.
  f.state.library().setClips({take("Take 1", inside.toStdString()), take("Original", outside.toStdString()),
                              take("Kept", (folder + "/Clips/kept.mov").toStdString())});
  f.state.clipLibrary().toggleClipSelectMode();
  f.sidebar->handleTap(f.byName("Take 1"));
  f.mods = Qt::ControlModifier;
  f.sidebar->handleTap(f.byName("Original"));

  click(f.sidebar->deleteButton(), QPoint(5, 5));
  // Asked once the other projects' files are read.
  ASSERT_TRUE(test::waitUntil([&] { return f.asked.has_value(); }));
  EXPECT_EQ(f.asked->title, "Delete 2 clips?");
  EXPECT_TRUE(f.asked->message.startsWith(
      "This permanently removes the recorded file(s) from disk, not just this list.\n  take1.mov\n\n"))
      << f.asked->message.toStdString();
  // The message splits on its first blank line: the files leaving the disk, then the takes that
  // only leave the list.
  const auto diskPart = f.asked->message.section("\n\n", 0, 0);
  const auto listPart = f.asked->message.section("\n\n", 1, 1);
  EXPECT_TRUE(diskPart.contains("take1.mov"));
  EXPECT_FALSE(diskPart.contains("Original"));
  EXPECT_TRUE(listPart.contains("Original"));
  EXPECT_TRUE(listPart.contains("only leave the list"));
  // confirm was still false, so the first question cancels: all three takes and the file remain.
  EXPECT_EQ(f.state.library().clips().size(), 3) << "cancelled";
  EXPECT_TRUE(QFile::exists(inside));

  f.confirm = true;
  click(f.sidebar->deleteButton(), QPoint(5, 5));
  // Confirmed, both selected takes leave the list; the file inside the project goes afterwards,
  // and the outside one stays.
  ASSERT_TRUE(test::waitUntil([&] { return f.state.library().clips().size() == 1; }));
  // The file goes once the delete's save has landed and no other project lists it.
  EXPECT_TRUE(test::waitUntil([&] { return !QFile::exists(inside); })) << "the take's file removed";
  EXPECT_TRUE(QFile::exists(outside));
  EXPECT_EQ(f.sidebar->statusLine()->text(), "Deleted 2 clips");
  // Select mode stays on after the delete, with the now-empty selection giving Delete its plain
  // label.
  EXPECT_TRUE(f.state.library().isClipSelectModeActive());
  EXPECT_EQ(f.sidebar->deleteButton()->text(), "Delete");
}

// A second click on Delete while the question is being prepared asks
// nothing more: one question, answered once, one delete.
TEST(ClipList, ASecondDeleteClickWhileTheQuestionIsPreparedAsksNothingMore) {
  QTemporaryDir root;
  Fixture f;
  f.state.project().setRecordingDestinationPath(root.path());
  f.state.project().setProjectName("Shoot");
  const QString file = f.state.projectFolderPath() + "/Videos/Clip 001.mov";
  test::writeFile(file);
  f.state.library().setClips({take("Clip 001", file.toStdString()), take("Clip 002")});
  f.state.clipLibrary().toggleClipSelectMode();
  f.sidebar->handleTap(f.byName("Clip 001"));
  f.confirm = true;
  // While the box is up, a second click comes, and whatever it started
  // comes in, as the box's own event loop delivers it.
  f.whileAsked = [&f] {
    if (f.asks == 1) click(f.sidebar->deleteButton(), QPoint(5, 5));
    for (int round = 0; round < 3; ++round) {
      QThreadPool::globalInstance()->waitForDone();
      QCoreApplication::processEvents();
    }
  };
  // Two clicks in a row before the question appears, plus the one inside the question, all lead to
  // a single question and a single delete.
  click(f.sidebar->deleteButton(), QPoint(5, 5));
  click(f.sidebar->deleteButton(), QPoint(5, 5));
  ASSERT_TRUE(test::waitUntil([&] { return f.asks > 0 && !QFile::exists(file); }));
  EXPECT_EQ(f.asks, 1);
  ASSERT_EQ(f.state.library().clips().size(), 1);
  EXPECT_EQ(f.state.library().clips()[0].name, "Clip 002");
  // Once answered, Delete asks again.
  f.confirm = false;
  f.sidebar->handleTap(f.byName("Clip 002"));
  click(f.sidebar->deleteButton(), QPoint(5, 5));
  EXPECT_TRUE(test::waitUntil([&] { return f.asks == 2; }));
}

// "Shoot" in `root` with two takes; "Shoot 2" beside it lists the first one's file too.
struct SharedTakes {
  QString folder, shared, own;
};
// Writes both take files, then a "Shoot 2" project file beside "Shoot" that lists the first file,
// and loads both takes into the library.
SharedTakes shootWithATakeAnotherProjectLists(Fixture& f, const QString& root) {
  f.state.project().setRecordingDestinationPath(root);
  f.state.project().setProjectName("Shoot");
  const QString folder = f.state.projectFolderPath();
  const QString shared = folder + "/Videos/Clip 001.mov";
  const QString own = folder + "/Videos/Clip 002.mov";
  for (const QString& p : {shared, own}) test::writeFile(p);
  ProjectSnapshot other;
  other.projectName = "Shoot 2";
  other.recordingDestinationPath = root.toStdString();
  other.clips = {take("Clip 001", shared.toStdString())};
  test::writeFile(root + "/Shoot 2/project.oxproj.json", QByteArray::fromStdString(encodeJSON(other).value()));
  f.state.library().setClips({take("Clip 001", shared.toStdString()), take("Clip 002", own.toStdString())});
  return {folder, shared, own};
}

// The question comes with the click, however long the search of the other
// projects' files takes (held here as a search begun earlier holds it); it
// can be confirmed only once that search has completed it, and then deletes
// what it said.
TEST(ClipList, TheDeleteQuestionComesAtOnceAndIsConfirmedOnlyWhole) {
  QTemporaryDir root;
  Fixture f;
  const auto [folder, shared, own] = shootWithATakeAnotherProjectLists(f, root.path());
  // Holding the lock from oneSearchAtATime keeps the search of the other projects from finishing
  // until unlock is called.
  auto search = f.state.projects().takeOwners(folder).listings->oneSearchAtATime();
  f.state.clipLibrary().toggleClipSelectMode();
  f.state.clipLibrary().setAllClipsSelected(true);
  // The question before the search ends: both files listed as leaving, followed by the note that
  // other projects are still being checked.
  const QString before = ClipCells::kDeleteMessage + "\n  Clip 001.mov\n  Clip 002.mov\n\n" +
                         ClipCells::kCheckingOtherProjectsNote;

  // A yes before the search ends deletes nothing.
  f.confirm = true;
  f.answerAtOnce = true;
  click(f.sidebar->deleteButton(), QPoint(5, 5));
  ASSERT_EQ(f.asks, 1) << "asked at the click";
  EXPECT_EQ(f.shown->title, "Delete 2 clips?");
  EXPECT_EQ(f.shown->message, before);
  EXPECT_EQ(f.state.library().clips().size(), 2);
  EXPECT_EQ(f.state.library().selectedClipIDs().size(), 2u);

  f.answerAtOnce = false;
  // The search is let go while the question is up, so it finishes the question. The finished text
  // moves Clip 001's file from the leaving list to the staying note.
  f.whileAsked = [&] { search.unlock(); };
  click(f.sidebar->deleteButton(), QPoint(5, 5));
  ASSERT_EQ(f.asks, 2);
  EXPECT_EQ(f.shown->message, before);
  EXPECT_EQ(f.asked->title, "Delete 2 clips?");
  EXPECT_EQ(f.asked->message.toStdString(),
            (ClipCells::kDeleteMessage + "\n  Clip 002.mov\n\nThe file of the take “Clip 001” stays in " + folder +
             ": “Shoot 2” in " + root.path() + " lists it too.").toStdString());
  // Both takes leave the list, but only Clip 002's file leaves the disk; waitForSaves makes sure
  // the shared file survived every save.
  EXPECT_TRUE(f.state.library().clips().isEmpty());
  ASSERT_TRUE(test::waitUntil([&] { return !QFile::exists(own); })) << "what the question said leaves stayed";
  f.state.waitForSaves();
  EXPECT_TRUE(QFile::exists(shared)) << "what the question said stays was deleted";
}

// A file another project lists too (a copy kept on a drive without links
// refers to it) stays on disk: the question says so, and why, before it asks.
TEST(ClipList, DeleteConfirmationSaysWhichFilesStayAndWhy) {
  QTemporaryDir root;
  Fixture f;
  const auto [folder, shared, own] = shootWithATakeAnotherProjectLists(f, root.path());
  // The open project's own file lists both, as saved: the delete's save
  // rewrites it, so it keeps neither.
  ProjectSnapshot saved;
  saved.projectName = "Shoot";
  saved.recordingDestinationPath = root.path().toStdString();
  saved.clips = {take("Clip 001", shared.toStdString()), take("Clip 002", own.toStdString())};
  test::writeFile(folder + "/project.oxproj.json", QByteArray::fromStdString(encodeJSON(saved).value()));
  f.state.clipLibrary().toggleClipSelectMode();
  f.sidebar->handleTap(f.byName("Clip 001"));
  click(f.sidebar->deleteButton(), QPoint(5, 5));
  ASSERT_TRUE(test::waitUntil([&] { return f.asked.has_value(); }));
  // With only the shared take selected, no file leaves the disk, and the note says which file
  // stays and which project lists it.
  EXPECT_EQ(f.asked->message.toStdString(),
            ("No file is deleted from disk: the clip(s) only leave this list.\n\nThe file of the take “Clip 001” "
             "stays in " + folder + ": “Shoot 2” in " + root.path() + " lists it too.").toStdString());
  f.asked.reset();
  f.mods = Qt::ControlModifier;
  f.sidebar->handleTap(f.byName("Clip 002"));
  click(f.sidebar->deleteButton(), QPoint(5, 5));
  ASSERT_TRUE(test::waitUntil([&] { return f.asked.has_value(); }));
  EXPECT_EQ(f.asked->message.toStdString(),
            (ClipCells::kDeleteMessage + "\n  Clip 002.mov\n\nThe file of the take “Clip 001” stays in " + folder +
             ": “Shoot 2” in " + root.path() + " lists it too.").toStdString());
  // This fixture saves no project file of its own: the one written above
  // would be another program's.
  ASSERT_TRUE(QFile::remove(folder + "/project.oxproj.json"));
  f.confirm = true;
  f.asked.reset();
  click(f.sidebar->deleteButton(), QPoint(5, 5));
  // Both takes leave the list and only own's file is removed; the shared one is still there after
  // every save.
  ASSERT_TRUE(test::waitUntil([&] { return f.state.library().clips().isEmpty() && !QFile::exists(own); }));
  f.state.waitForSaves();
  EXPECT_TRUE(QFile::exists(shared)) << "a file another project lists was deleted";
}

// Takes whose files stay (outside the project, gone, or none at all) are
// never announced as removed from disk.
TEST(ClipList, DeleteConfirmationOfTakesKeptOutsideTheProjectPromisesNoRemoval) {
  QTemporaryDir root;
  const QString folder = root.path() + "/Shoot";
  ASSERT_TRUE(QDir().mkpath(folder + "/Videos"));
  const QString outside = root.path() + "/original.mov";
  {
    QFile file(outside);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  // Three ways a file stays: outside the project folder, named but never written, and no file at
  // all.
  const QList<Clip> clips = {take("Original", outside.toStdString()),
                             take("Gone", (folder + "/Videos/gone.mov").toStdString()), take("Sample", "")};
  std::unordered_set<Uuid> all;
  for (const Clip& c : clips) all.insert(c.id);
  const auto one = ClipCells::deleteConfirmation(clips, {clips[0].id}, folder);
  EXPECT_EQ(one.title, "Delete 1 clip?");
  // The list-only message names each take by its name, not by a file name, in library order.
  EXPECT_EQ(one.message, ClipCells::kListOnlyDeleteMessage + "\n  Original");
  const auto three = ClipCells::deleteConfirmation(clips, all, folder);
  EXPECT_EQ(three.message, ClipCells::kListOnlyDeleteMessage + "\n  Original\n  Gone\n  Sample");
  EXPECT_FALSE(three.message.contains("removes")) << three.message.toStdString();
}

TEST(ClipList, ExportSheetDefaultsPersistenceAndFolderChoice) {
  QTemporaryDir out;
  Fixture f(fiveTakes());
  f.sidebar->handleTap(f.byName("A"));
  click(f.sidebar->exportButton(), QPoint(5, 5));
  ClipExportSheet* sheet = f.sidebar->exportSheet();
  ASSERT_TRUE(sheet);
  // One selected take: shot log and edit list start on, copy media off.
  EXPECT_EQ(sheet->title()->text(), "Export 1 clip");
  EXPECT_TRUE(sheet->shotLog()->isChecked());
  EXPECT_TRUE(sheet->editList()->isChecked());
  EXPECT_FALSE(sheet->copyMedia()->isChecked());
  sheet->shotLog()->setChecked(false);
  sheet->editList()->setChecked(false);
  // With every switch off, the folder button is disabled and Return neither closes the sheet nor
  // opens a folder panel.
  EXPECT_FALSE(sheet->chooseFolderButton()->isEnabled());
  QKeyEvent enterWhileOff(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(sheet, &enterWhileOff);
  EXPECT_TRUE(sheet->isVisible()) << "Return does nothing while every switch is off";
  EXPECT_EQ(f.folderPanels, 0);
  sheet->copyMedia()->setChecked(true);
  EXPECT_TRUE(sheet->chooseFolderButton()->isEnabled());
  sheet->copyMedia()->setChecked(false);
  // Leaves shot log on and edit list off, the choices the next opening must bring back after
  // Escape.
  sheet->shotLog()->setChecked(true);
  // Escape cancels like "Cancel"; the choices stay for the next opening.
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(sheet, &esc);
  EXPECT_TRUE(test::waitUntil([&] { return f.sidebar->exportSheet() == nullptr; }, 2000));
  EXPECT_EQ(f.folderPanels, 0);

  f.state.clipLibrary().toggleClipSelectMode();
  f.sidebar->handleTap(f.byName("A"));
  f.mods = Qt::ControlModifier;
  f.sidebar->handleTap(f.byName("B"));
  f.sidebar->openExportSheet();
  sheet = f.sidebar->exportSheet();
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->title()->text(), "Export 2 clips");
  EXPECT_TRUE(sheet->shotLog()->isChecked());
  EXPECT_FALSE(sheet->editList()->isChecked());
  // Cancelled folder panel: the sheet is gone and nothing starts.
  click(sheet->chooseFolderButton(), QPoint(5, 5));
  EXPECT_EQ(f.folderPanels, 1);
  EXPECT_FALSE(f.state.library().libraryStatusMessage());
  EXPECT_TRUE(test::waitUntil([&] { return f.sidebar->exportSheet() == nullptr; }, 2000));

  f.sidebar->openExportSheet();
  f.folderChoice = out.path();
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  // Return with a folder chosen opens the panel a second time and starts the export with the
  // remembered options, edit list off.
  QApplication::sendEvent(f.sidebar->exportSheet(), &enter);
  EXPECT_EQ(f.folderPanels, 2);
  ASSERT_TRUE(f.state.library().libraryStatusMessage());
  EXPECT_EQ(*f.state.library().libraryStatusMessage(), "Exporting 2 clips\u2026");
  EXPECT_FALSE(f.sidebar->exportOptions().editList);
  EXPECT_TRUE(test::waitUntil([&] { return f.state.library().libraryStatusMessage()->startsWith("Exported"); }));
}

TEST(ClipListLook, EverySymbolOfTheListIsInTheOneTable) {
  // Each symbol the list uses must map to an icon name other than "help_outline".
  for (std::string_view name : ClipCells::symbols())
    EXPECT_NE(look::iconName(name), "help_outline") << std::string(name);
  Fixture f;
  const std::map<std::string, ClipFooterButton*> buttons = {{"checkmark.circle", f.sidebar->selectButton()},
                                                            {"square.and.arrow.down", f.sidebar->importButton()},
                                                            {"square.and.arrow.up", f.sidebar->exportButton()},
                                                            {"trash", f.sidebar->deleteButton()}};
  for (const auto& [symbol, button] : buttons) {
    EXPECT_EQ(button->symbol(), symbol);
    // Each footer button shows its symbol, and that symbol is also in the list's table.
    EXPECT_NE(std::find(ClipCells::symbols().begin(), ClipCells::symbols().end(), symbol), ClipCells::symbols().end());
  }
}

TEST(ClipListLook, TheListUsesTheSharedColours) {
  Fixture f(fiveTakes());
  EXPECT_EQ(ClipCells::accent(AccentColorChoice::purple), look::accent(AccentColorChoice::purple));
  f.state.clipLibrary().toggleClipSelectMode();
  f.state.library().setSelectedClipIDs({f.byName("A").id});
  QCoreApplication::processEvents();
  EXPECT_EQ(f.sidebar->deleteButton()->labelColour(), look::red());
  EXPECT_EQ(f.sidebar->selectButton()->backgroundColour(), look::accent(f.state.appearance().accentColorChoice()));
}

TEST(ClipListLook, SelectedRowsStandOutInSelectMode) {
  Fixture f(fiveTakes());
  f.state.clipLibrary().toggleClipSelectMode();
  f.state.library().setSelectedClipIDs({f.byName("C").id});
  QCoreApplication::processEvents();
  const int row = f.sidebar->model()->rowOf(f.byName("C").id);
  const int other = f.sidebar->model()->rowOf(f.byName("D").id);
  // A grab of the pinned half, read at the middle of each row: the x = 1 column at the leading
  // edge, and x = 60 inside the row.
  const QImage picture = f.sidebar->pinnedView()->viewport()->grab().toImage();
  const int y = row * ClipCells::kRowHeight + ClipCells::kRowHeight / 2;
  const int otherY = other * ClipCells::kRowHeight + ClipCells::kRowHeight / 2;
  const QColor accent = look::accent(f.state.appearance().accentColorChoice());
  EXPECT_EQ(picture.pixelColor(1, y), accent) << "the selected row's leading edge";
  EXPECT_NE(picture.pixelColor(1, otherY), accent);
  // The selected row is lighter than an unselected one at the same x.
  EXPECT_GT(picture.pixelColor(60, y).lightness(), picture.pixelColor(60, otherY).lightness());
}

TEST(ClipListLook, BothHalvesScrollToTheSameBottom) {
  QList<Clip> many;
  for (int i = 0; i < 60; ++i) many.append(take("T" + std::to_string(i)));
  Fixture f(many);
  QScrollBar* scrolling = f.sidebar->scrollingView()->verticalScrollBar();
  QScrollBar* pinned = f.sidebar->pinnedView()->verticalScrollBar();
  // Checked with the scrolling half's horizontal scroll bar showing and the list taller than the
  // view, so there is a bottom to scroll to.
  ASSERT_TRUE(f.sidebar->scrollingView()->horizontalScrollBar()->isVisible());
  ASSERT_GT(scrolling->maximum(), 0);
  EXPECT_EQ(pinned->maximum(), scrolling->maximum());
  scrolling->setValue(scrolling->maximum());
  EXPECT_EQ(pinned->value(), scrolling->value());
  // The last row's two halves end at the same height on screen.
  const QModelIndex lastPinned = f.sidebar->model()->index(59, 0);
  const QModelIndex lastScrolling = f.sidebar->model()->index(59, int(Column::camera));
  const QRect a = f.sidebar->pinnedView()->visualRect(lastPinned);
  const QRect b = f.sidebar->scrollingView()->visualRect(lastScrolling);
  // After scrolling to the end, the last row's pinned and scrolling cells end at the same y, with
  // the last row fully inside the viewport.
  EXPECT_EQ(a.bottom(), b.bottom());
  EXPECT_LE(b.bottom(), f.sidebar->scrollingView()->viewport()->height() - 1) << "the last row is in full view";
}

}  // namespace
}  // namespace ox
