/*
 * Checks how AudioMeterView paints and polls. Rendering goes through the static paint onto an
 * offscreen image, so its pixels can be sampled and sorted into four colour classes. The redraw
 * and polling tests build a view around a lambda that returns the levels, with `tick()` standing
 * in for the timer, and read its counters.
 */
#include "tools/audio_meter_view.h"

#include <gtest/gtest.h>

#include <QApplication>

#include "tools_test_support.h"
#include <QImage>
#include <QPainter>

namespace ox {
namespace {

// Draws a 200x22 meter into a transparent image.
QImage render(MeterLevels levels) {
  // The image starts fully transparent, so any pixel the meter leaves unpainted classifies as
  // background.
  QImage img(200, 22, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  AudioMeterView::paint(p, QSizeF(200, 22), levels);
  return img;
}

enum class Want { background, green, yellow, red };

// Yellow is tested before red because yellow pixels also have a high red channel. With the order
// swapped, every yellow pixel would classify as red.
Want classify(QRgb c) {
  if (qAlpha(c) < 100) return Want::background;
  if (qRed(c) > 200 && qGreen(c) > 150) return Want::yellow;
  if (qRed(c) > 200) return Want::red;
  return Want::green;
}

TEST(AudioMeterView, FillsSegmentsByDecibels) {
  testing::toolsApp();
  const struct {
    const char* name;
    float level;
    std::vector<std::pair<int, Want>> probes;  // x in a 200-wide bar
  } cases[] = {
      {"full scale", 1.0f, {{5, Want::green}, {139, Want::green}, {141, Want::yellow}, {179, Want::yellow},
                            {181, Want::red}, {199, Want::red}}},
      {"-20 dB is two thirds", 0.1f, {{130, Want::green}, {132, Want::green}, {135, Want::background}}},
      {"-6 dB reaches yellow, no red", 0.5f, {{139, Want::green}, {170, Want::yellow}, {182, Want::background}}},
      {"-60 dB is empty", 0.001f, {{0, Want::background}, {100, Want::background}}},
      {"silence is empty", 0.0f, {{0, Want::background}}},
  };
  for (const auto& c : cases) {
    // The right level is 0, so every case also checks that the bottom bar stays empty. Row 5 lies
    // in the top bar.
    const QImage img = render({c.level, 0});
    for (auto [x, want] : c.probes) EXPECT_EQ(classify(img.pixel(x, 5)), want) << c.name << " x=" << x;
    EXPECT_EQ(classify(img.pixel(100, 16)), Want::background) << c.name;  // right bar silent
  }
}

TEST(AudioMeterView, TwoBarsWithAGap) {
  testing::toolsApp();
  const QImage img = render({1.0f, 1.0f});
  EXPECT_EQ(classify(img.pixel(10, 9)), Want::green);   // top bar: rows 0-9
  EXPECT_EQ(classify(img.pixel(10, 10)), Want::background);  // gap: rows 10-11
  EXPECT_EQ(qAlpha(img.pixel(10, 11)), 0);
  EXPECT_EQ(classify(img.pixel(10, 12)), Want::green);  // bottom bar from row 12
}

// A step of 0.001 is too small to request a repaint, but a step of 0.003 from the shown level
// does. `shown()` then holds the new level.
TEST(AudioMeterView, RedrawsOnlyWhenALevelMoved) {
  testing::toolsApp();
  float level = 0.5f;
  AudioMeterView view([&] { return MeterLevels{level, level}; });
  view.tick();
  EXPECT_EQ(view.repaintRequests(), 1);
  level = 0.501f;
  view.tick();
  EXPECT_EQ(view.repaintRequests(), 1);
  level = 0.503f;
  view.tick();
  EXPECT_EQ(view.repaintRequests(), 2);
  EXPECT_FLOAT_EQ(view.shown().left, 0.503f);
}

TEST(AudioMeterView, PollsOnlyWhileShown) {
  testing::toolsApp();
  AudioMeterView view([] { return MeterLevels{}; });
  EXPECT_FALSE(view.isPolling());
  view.show();
  EXPECT_TRUE(view.isPolling());
  view.hide();
  EXPECT_FALSE(view.isPolling());
  view.show();
  EXPECT_TRUE(view.isPolling());
}

}  // namespace
}  // namespace ox
