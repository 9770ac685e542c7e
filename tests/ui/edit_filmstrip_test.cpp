// The filmstrip timeline: block and trim geometry, the red line, clicks that
// focus, scrubs that focus and pause, handle drags held by the trim clamps,
// and the takes' pictures.
#include <QImage>

#include "app/edit_room_operations.h"
#include "app/edit_state.h"
#include "app/library_state.h"
#include "edit_fixture.h"
#include "tools/look.h"
#include "ui/edit/filmstrip_timeline.h"

namespace ox::edit_test {
namespace {

// Strip width shared by the geometry and widget tests: with three blocks and two 2-point gaps,
// each block is (304 - 4) / 3 = 100 wide.
constexpr double kW = 304;

// Builds a FilmstripTimeline over the fixture's state; `takes` keeps the takes in the order they
// were added, which is also their order on the timeline.
class FilmstripTest : public EditFixture {
 protected:
  // A strip kW wide with `names.size()` placeholder takes on the timeline.
  FilmstripTimeline& strip(int count, double width = kW) {
    // Takes are named T1, T2 and so on, and get no file, so each is a placeholder; sequenceOf then
    // makes a selected sequence and loads them in this order.
    for (int i = 0; i < count; ++i) takes.push_back(addTake("T" + std::to_string(i + 1)));
    sequenceOf(takes);
    return makeStrip(width);
  }
  FilmstripTimeline& makeStrip(double width = kW) {
    // The thumbnail source records each file it is asked for, then answers at once with
    // `thumbnail` when one is set; while it is null, `done` is never called.
    widget = std::make_unique<FilmstripTimeline>(
        s(), [this](const QUrl& file, std::function<void(PicturePtr)> done) {
          thumbnailAsks.push_back(file);
          if (thumbnail) done(thumbnail);
        });
    // Height 56 matches the block height that blockRects is checked against below.
    widget->resize(static_cast<int>(width), 56);
    widget->show();
    // Lets the show and any queued events run before a test grabs pixels or sends mouse events.
    QCoreApplication::processEvents();
    return *widget;
  }
  // The strip goes first because it was built on the state that EditFixture::TearDown destroys.
  void TearDown() override {
    widget.reset();
    EditFixture::TearDown();
  }
  // Grabs a fresh rendering on each call, so it reflects every state change made since the last
  // call.
  QRgb pixel(int x, int y) { return widget->grab().toImage().pixel(x, y); }

  std::vector<Clip> takes;
  std::unique_ptr<FilmstripTimeline> widget;
};

// Worked widths: two blocks get (304 - 2) / 2 = 151 each, the second starting at 151 + 2 = 153;
// three get 100 each at 0, 102 and 204. A count of zero gives no rects.
TEST(FilmstripGeometry, BlocksShareTheWidthTwoPointsApart) {
  struct Case {
    int count;
    std::vector<std::pair<double, double>> leftAndWidth;
  } cases[] = {
      {1, {{0, 304}}},
      {2, {{0, 151}, {153, 151}}},
      {3, {{0, 100}, {102, 100}, {204, 100}}},
  };
  for (const auto& c : cases) {
    const auto rects = filmstrip::blockRects(c.count, kW, 56);
    ASSERT_EQ(rects.size(), c.leftAndWidth.size()) << c.count;
    for (std::size_t i = 0; i < rects.size(); ++i) {
      EXPECT_DOUBLE_EQ(rects[i].left(), c.leftAndWidth[i].first) << c.count << " block " << i;
      EXPECT_DOUBLE_EQ(rects[i].width(), c.leftAndWidth[i].second) << c.count << " block " << i;
      EXPECT_DOUBLE_EQ(rects[i].height(), 56);
    }
  }
  EXPECT_TRUE(filmstrip::blockRects(0, kW, 56).empty());
}

TEST(FilmstripGeometry, TrimsDimTheEndsAndCentreTheHandles) {
  // On a 100-wide block with IN 0.2 and OUT 0.9, the dimmed parts are 0..20 and 90..100, and the
  // handles are centred on 20 and 90. The handle is drawn 4 wide, but its hit area is 16.
  const auto parts = filmstrip::blockParts(QSizeF(100, 56), 0.2, 0.9);
  EXPECT_DOUBLE_EQ(parts.dimBeforeIn.left(), 0);
  EXPECT_DOUBLE_EQ(parts.dimBeforeIn.width(), 20);
  EXPECT_DOUBLE_EQ(parts.dimAfterOut.left(), 90);
  EXPECT_DOUBLE_EQ(parts.dimAfterOut.width(), 10);
  EXPECT_DOUBLE_EQ(parts.inHandle.center().x(), 20);
  EXPECT_DOUBLE_EQ(parts.outHandle.center().x(), 90);
  EXPECT_DOUBLE_EQ(parts.inHandle.width(), 4);
  EXPECT_DOUBLE_EQ(parts.inHit.width(), 16);
}

// Block 1 spans 102..202, so IN 0.5 puts its handle at 152. x = 120 is 0.18 into the block
// (dimmed), x = 170 is 0.68 into it (full colour), and x = 101 falls in the 100..102 gap.
TEST_F(FilmstripTest, ThreeBlocksArePaintedWithGapsAndDimmedTrims) {
  auto& w = strip(3);
  auto list = s().library().clips();
  list[1].editInFraction = 0.5;
  s().library().setClips(list);
  const QImage image = w.grab().toImage();
  const QColor card = QColor::fromRgbF(0.32f, 0.11f, 0.11f);
  auto near = [](QColor a, QColor b) {
    return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 &&
           std::abs(a.blue() - b.blue()) <= 3;
  };
  EXPECT_TRUE(near(image.pixelColor(60, 28), card));     // inside the first block
  EXPECT_TRUE(near(image.pixelColor(101, 28), QColor::fromRgbF(0.05f, 0.05f, 0.05f)));  // the gap
  EXPECT_TRUE(near(image.pixelColor(170, 28), card));    // second block, right of its IN
  const QColor dimmed = image.pixelColor(120, 28);      // second block, left of its IN
  EXPECT_LT(dimmed.red(), card.red() * 0.6);
  EXPECT_EQ(image.pixelColor(152, 28), QColor(Qt::white));  // its IN handle
}

// For the middle take at half progress, the line stands at 102 + 100 / 2 = 152; at the start of
// the first take it is 0, and at the end of the last it is 302. Each case checks the pixel at x +
// 1 for the red. With no focus, the fraction is 0.
TEST_F(FilmstripTest, TheRedLineStandsAtTheFocusedTakesPlaceOnTheWholeStrip) {
  auto& w = strip(3);
  struct Case {
    int focused;
    double progress;
    int x;
  } cases[] = {{1, 0.5, 152}, {0, 0.0, 0}, {2, 1.0, 302}};
  for (const auto& c : cases) {
    s().edit().setEditFocusedClipID(takes[c.focused].id);
    s().editRoom().setEditPlaybackState({PlaybackState::paused, c.progress, 10}, takes[c.focused].id);
    EXPECT_DOUBLE_EQ(filmstrip::progressLineX(w.timelineProgressFraction(), kW), c.x) << c.focused;
    EXPECT_EQ(QColor(pixel(c.x + 1, 28)), look::red()) << c.focused;
  }
  s().edit().setEditFocusedClipID(std::nullopt);
  EXPECT_EQ(w.timelineProgressFraction(), 0);
}

// strip(3) leaves the last loaded take focused. x = 50 lies in block 0 (0..100), and no playback
// state is made, so a click is not a scrub.
TEST_F(FilmstripTest, AClickOnABlockFocusesItWithoutMovingIt) {
  auto& w = strip(3);
  ASSERT_EQ(s().edit().editFocusedClipID(), takes[2].id);
  click(&w, QPointF(50, 28));
  EXPECT_EQ(s().edit().editFocusedClipID(), takes[0].id);
  EXPECT_FALSE(hasState(takes[0]));
}

// Moves beyond the strip clamp: past the right edge gives the last take just short of its end
// (0.9997), and past the left edge gives take 0 at 0. Moves at y = 10 still scrub; ending at 152
// gives the middle take at 0.5.
TEST_F(FilmstripTest, ScrubbingFocusesAndPausesTheTakeUnderThePointer) {
  auto& w = strip(3);
  struct Case {
    QPointF from;
    std::vector<QPointF> path;
    int focused;
    double position;
  } cases[] = {
      {{250, 28}, {{400, 28}}, 2, 0.9997},         // past the right edge
      {{150, 28}, {{-30, 28}}, 0, 0.0},            // past the left edge
      {{50, 28}, {{150, 10}, {152, 10}}, 1, 0.5},  // from a block, ends in the middle
  };
  for (const auto& c : cases) {
    drag(&w, c.from, c.path);
    const Clip& t = takes[c.focused];
    EXPECT_EQ(s().edit().editFocusedClipID(), t.id) << c.focused;
    EXPECT_EQ(at(t).playbackState, PlaybackState::paused);
    EXPECT_NEAR(at(t).playbackProgress, c.position, 1e-9) << c.focused;
  }
}

// Both takes are put playing before the drag; only the scrubbed take 1 is paused and loses its
// timer. Its progress is the pointer's share of the strip, times three blocks, minus the one block
// before it: 130 / 304 × 3 − 1 ≈ 0.283. Take 0 keeps advancing with the clock.
TEST_F(FilmstripTest, AScrubStopsAPlayingPlaceholderButNotTheOthers) {
  auto& w = strip(3);
  s().edit().setEditFocusedClipID(takes[0].id);
  s().editRoom().setEditPlayback(PlaybackState::playing);
  s().edit().setEditFocusedClipID(takes[1].id);
  s().editRoom().setEditPlayback(PlaybackState::playing);
  clock.advance(0.4);
  drag(&w, QPointF(120, 28), {QPointF(130, 28)});
  clock.advance(0.4);
  EXPECT_EQ(at(takes[1]).playbackState, PlaybackState::paused);
  EXPECT_NEAR(at(takes[1]).playbackProgress, 130 / kW * 3 - 1, 1e-9);
  EXPECT_FALSE(hasTimer(takes[1]));
  EXPECT_EQ(at(takes[0]).playbackState, PlaybackState::playing);
  EXPECT_NEAR(at(takes[0]).playbackProgress, 0.02 * 4, 1e-9);
}

// With no takes there are no blocks, so a drag makes no playback state and sets no focus.
TEST_F(FilmstripTest, AnEmptyStripIgnoresDrags) {
  auto& w = makeStrip();
  drag(&w, QPointF(10, 28), {QPointF(200, 28)});
  EXPECT_TRUE(s().edit().editPlaybackStatesByClip().empty());
  EXPECT_FALSE(s().edit().editFocusedClipID());
}

TEST_F(FilmstripTest, HandleDragsStopAtTheTrimClamps) {
  struct Case {
    std::optional<double> in, out;
    bool inHandle;
    double toX;
    std::optional<double> wantIn, wantOut;
  } cases[] = {
      {std::nullopt, 0.5, true, 500, 0.48, 0.5},              // IN stops below the OUT
      {std::nullopt, std::nullopt, true, 500, 0.98, std::nullopt},
      {std::nullopt, std::nullopt, false, 500, std::nullopt, 1.0},
      {std::nullopt, std::nullopt, false, -50, std::nullopt, 0.02},
      {0.6, std::nullopt, false, 0.3 * kW, 0.6, 0.62},        // OUT stops above the IN
      {0.2, 0.9, true, 0.4 * kW, 0.4, 0.9},
  };
  auto& w = strip(1);
  for (const auto& c : cases) {
    auto list = s().library().clips();
    list[0].editInFraction = c.in;
    list[0].editOutFraction = c.out;
    s().library().setClips(list);
    // An unset IN sits at 0 and an unset OUT at 1, so for an unset OUT the handle is at 304.
    const double handleX = (c.inHandle ? c.in.value_or(0.0) : c.out.value_or(1.0)) * kW;
    // Keeps the press 2 points inside the widget, so a handle on either edge (0 or 304) is still
    // pressed on.
    const double pressX = std::clamp(handleX, 2.0, kW - 2);
    // Moves through the midpoint before the target, so the drag passes between the press and the
    // end point.
    drag(&w, QPointF(pressX, 28), {QPointF((pressX + c.toX) / 2, 28), QPointF(c.toX, 28)});
    const auto t = stored(takes[0]);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->editInFraction.has_value(), c.wantIn.has_value()) << c.toX;
    EXPECT_EQ(t->editOutFraction.has_value(), c.wantOut.has_value()) << c.toX;
    if (c.wantIn && t->editInFraction) { EXPECT_NEAR(*t->editInFraction, *c.wantIn, 1e-9) << c.toX; }
    if (c.wantOut && t->editOutFraction) { EXPECT_NEAR(*t->editOutFraction, *c.wantOut, 1e-9) << c.toX; }
    // A handle drag changes only the stored trims; it must leave no playback state behind.
    EXPECT_FALSE(hasState(takes[0])) << "a trim is not a scrub";
  }
}

// Block 0 spans 0..151 and block 1 spans 153..304, so x = 75 shows the file's picture and x = 230
// shows the placeholder. Only the take with a file asks the source.
TEST_F(FilmstripTest, BlocksShowTheirTakesPicturesFromTheThumbnailSource) {
  QImage green(32, 18, QImage::Format_ARGB32_Premultiplied);
  green.fill(Qt::green);
  thumbnail = Picture::fromImage(green);
  takes.push_back(addTake("With file", "/takes/with.mov"));
  takes.push_back(addTake("Placeholder"));
  sequenceOf(takes);
  auto& w = makeStrip();
  ASSERT_EQ(thumbnailAsks.size(), 1u);
  EXPECT_EQ(thumbnailAsks[0], QUrl::fromLocalFile("/takes/with.mov"));
  EXPECT_TRUE(w.thumbnailFor(thumbnailAsks[0]));
  EXPECT_EQ(QColor(pixel(75, 28)), QColor(Qt::green));
  EXPECT_NE(QColor(pixel(230, 28)), QColor(Qt::green));
  // Focus and progress changes do not ask again.
  s().edit().setEditFocusedClipID(takes[0].id);
  s().editRoom().setEditPlaybackState({PlaybackState::paused, 0.3, 10}, takes[0].id);
  EXPECT_EQ(thumbnailAsks.size(), 1u);
}

}  // namespace
}  // namespace ox::edit_test
