/*
 * Checks that FrameLayerView refilters a frame only when the frame or the settings really change,
 * and that it paints the result fitted and centred. CountingView swaps in a filter hook that
 * counts each run and then applies the filter, so the picture still comes out filtered. Each check
 * paints by grabbing the widget and then reads the count.
 */
#include "tools/frame_layer_view.h"

#include <QApplication>

#include "tools_test_support.h"
#include <gtest/gtest.h>

#include <cmath>

namespace ox {
namespace {

QApplication& app() { return testing::toolsApp(); }

PicturePtr solid(int w, int h, QColor c) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  img.fill(c);
  return Picture::fromImage(img);
}

ChromaKeyParams greenKey() { return ChromaKeyParams{true, ChromaKeyParams::Screen::green, 40, 25}; }
ColorParams grey() { return ColorParams{true, 0, 0, -100, 0}; }

struct CountingView {
  // Members are built in declaration order, so this one creates the application before `view` is
  // constructed.
  QApplication& application = app();  // before any widget
  FrameLayerView view;
  int runs = 0;
  CountingView() {
    view.resize(200, 100);
    view.setFilterRun([this](const PicturePtr& p, const PictureFilter& f) {
      ++runs;
      return f.apply(p);
    });
  }
  // Grabbing forces a paint. The counts below rise only after a paint, so filtering happens while
  // painting.
  void paint() { (void)view.grab(); }
};

// Several changes before one paint cost at most one run. Going away from the shown frame and back
// to it costs none. A NaN exposure given twice counts as unchanged, even though NaN never equals
// NaN.
TEST(FrameLayerView, RefiltersOnlyWhenTheFrameOrTheSettingsChange) {
  CountingView v;
  const auto a = solid(40, 20, Qt::red);
  const auto b = solid(40, 20, Qt::blue);
  const auto c = solid(40, 20, Qt::white);
  v.view.update(a, grey(), greenKey());
  v.paint();
  EXPECT_EQ(v.runs, 1);

  struct Step {
    const char* what;
    std::function<void()> act;
    int runsAfter;
  } steps[] = {
      {"repaint", [] {}, 1},
      {"same frame, same settings", [&] { v.view.update(a, grey(), greenKey()); }, 1},
      {"equal settings made anew", [&] { v.view.setColor(ColorParams{true, 0, 0, -100, 0}, greenKey()); }, 1},
      {"new frame", [&] { v.view.setImage(b); }, 2},
      {"temperature only", [&] { v.view.setColor(ColorParams{true, 0, 0, -100, 5}, greenKey()); }, 3},
      {"key softness only", [&] { v.view.setColor(ColorParams{true, 0, 0, -100, 5}, ChromaKeyParams{true, {}, 40, 30}); }, 4},
      {"away and back to the shown frame", [&] { v.view.setImage(a); v.view.setImage(b); }, 4},
      {"two new frames before one paint", [&] { v.view.setImage(a); v.view.setImage(c); }, 5},
      {"broken exposure", [&] { v.view.setColor(ColorParams{true, std::nan(""), 0, 0, 0}, greenKey()); }, 6},
      {"the same broken exposure again", [&] { v.view.setColor(ColorParams{true, std::nan(""), 0, 0, 0}, greenKey()); }, 6},
  };
  for (const auto& s : steps) {
    s.act();
    v.paint();
    EXPECT_EQ(v.runs, s.runsAfter) << s.what;
  }
  // `image()` holds the last frame set, c, whether or not it was painted yet.
  EXPECT_EQ(v.view.image(), c);
}

// With both tools off, the filter never runs and `shown()` is the very picture that was set.
// `applied()` still records the default key.
TEST(FrameLayerView, BothToolsOffShowsTheFrameItself) {
  CountingView v;
  const auto a = solid(40, 20, Qt::red);
  v.view.update(a, ColorParams{}, ChromaKeyParams{});
  v.paint();
  EXPECT_EQ(v.runs, 0);
  EXPECT_EQ(v.view.shown(), a);
  ASSERT_TRUE(v.view.applied());
  EXPECT_EQ(v.view.applied()->key, ChromaKeyParams{});
}

// A 50x50 picture in the 200x100 widget scales to a 100x100 square at x 50..150. The grey settings
// must make the centre neutral, and the painted centre must match the filtered picture's own
// pixel.
TEST(FrameLayerView, PaintsTheFilteredFrameFittedAndCentred) {
  CountingView v;
  v.view.update(solid(50, 50, QColor(200, 40, 40)), grey(), ChromaKeyParams{});
  const QImage shot = v.view.grab().toImage();
  ASSERT_EQ(shot.size(), QSize(200, 100));
  const QRgb centre = shot.pixel(100, 50);
  EXPECT_EQ(qRed(centre), qGreen(centre));
  EXPECT_EQ(qGreen(centre), qBlue(centre));
  EXPECT_NE(shot.pixel(10, 50), centre);  // left of the fitted 100x100 square
  EXPECT_EQ(v.view.shown()->image().pixel(0, 0), centre);
}

TEST(FrameLayerView, FitRect) {
  struct Case {
    QSizeF picture;
    QRectF bounds, expected;
  } cases[] = {
      {{1920, 1080}, {0, 0, 192, 216}, {0, 54, 192, 108}},
      {{100, 100}, {0, 0, 200, 100}, {50, 0, 100, 100}},
      {{16, 9}, {10, 20, 32, 18}, {10, 20, 32, 18}},
      {{0, 9}, {0, 0, 10, 10}, {}},
  };
  // For example, 1920x1080 in a 192x216 box scales by 0.1 to 192x108. It is centred at y
  // (216-108)/2 = 54. A picture with no width gives an empty rect.
  for (const auto& c : cases) EXPECT_EQ(FrameLayerView::fitRect(c.picture, c.bounds), c.expected) << c.picture.width();
}

}  // namespace
}  // namespace ox
