#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "capture/live_picture_size.h"

using namespace ox;

// A frame is made as large as the panel's pixels hold with its aspect kept,
// never larger than itself.
TEST(LivePictureSize, FittedIntoThePanelNeverLargerThanTheFrame) {
  const struct {
    QSize source, shown, made;
  } cases[] = {{{1920, 1080}, {540, 304}, {540, 304}},    {{1920, 1080}, {541, 303}, {539, 303}},
               {{1920, 1080}, {1080, 608}, {1080, 608}},  {{1920, 1080}, {1920, 1080}, {1920, 1080}},
               {{1920, 1080}, {2560, 1440}, {1920, 1080}}, {{1920, 1080}, {810, 1000}, {810, 456}},
               {{1920, 1080}, {1, 1}, {1, 1}},             {{720, 576}, {400, 225}, {281, 225}},
               {{1920, 1080}, {}, {1920, 1080}},          {{}, {540, 304}, {}}};
  for (const auto& c : cases)
    EXPECT_EQ(livePictureSize(c.source, c.shown), c.made)
        << c.source.width() << "x" << c.source.height() << " in " << c.shown.width() << "x" << c.shown.height();
}

// The largest panel that shows the input sets the size; a panel that hides,
// or has no area, no longer counts; with none, no frame is made.
TEST(ScreenReaders, TheLargestPanelThatShowsTheInput) {
  ScreenReaders readers;
  const QSize source(1920, 1080);
  EXPECT_EQ(readers.forFrame(source, 0), std::nullopt);
  int a = 0, b = 0;
  readers.show(&a, QSize(540, 304));
  readers.show(&b, QSize(300, 169));
  EXPECT_EQ(readers.shown(), QSize(540, 304));
  EXPECT_EQ(readers.forFrame(source, 1.0), QSize(540, 304));
  readers.show(&a, QSize(200, 113));  // resized
  EXPECT_EQ(readers.shown(), QSize(300, 169));
  readers.show(&b, QSize());  // no area
  EXPECT_EQ(readers.shown(), QSize(200, 113));
  readers.hide(&a);
  EXPECT_EQ(readers.shown(), QSize());
  EXPECT_EQ(readers.forFrame(source, 2.0), std::nullopt);
}

// A frame is made only when the screen can show it beside the last one made:
// at the screen's pace or slower every frame, faster every other, whatever
// the frames' times jitter; a stream that starts over, or frames without a
// time, are made at once.
TEST(ScreenReaders, OnlyFramesTheScreenWillShow) {
  const struct {
    const char* what;
    std::vector<double> times;
    std::vector<bool> made;
  } cases[] = {
      {"25 fps", {0, 0.04, 0.08, 0.12}, {true, true, true, true}},
      {"30 fps", {0, 1 / 30.0, 2 / 30.0, 3 / 30.0}, {true, true, true, true}},
      {"25 fps, jittered", {0, 0.047, 0.078, 0.125}, {true, true, true, true}},
      {"50 fps", {0, 0.02, 0.04, 0.06, 0.08}, {true, false, true, false, true}},
      {"60 fps", {0, 1 / 60.0, 2 / 60.0, 3 / 60.0, 4 / 60.0}, {true, false, true, false, true}},
      {"started over", {10, 10.04, 0.0, 0.01, 0.04}, {true, true, true, false, true}},
      {"no times", {std::nan(""), std::nan(""), std::nan("")}, {true, true, true}},
  };
  for (const auto& c : cases) {
    ScreenReaders readers;
    int panel = 0;
    readers.show(&panel, QSize(640, 360));
    std::vector<bool> made;
    for (double t : c.times) made.push_back(readers.forFrame(QSize(1920, 1080), t).has_value());
    EXPECT_EQ(made, c.made) << c.what;
  }
}
