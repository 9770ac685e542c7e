/*
 * Drives a RangeProgressBarView 200 wide and 13 high with synthetic mouse events and pixel grabs.
 * It checks that a press or drag turns x into a fraction clamped to 0..1, and that an inert bar
 * ignores the mouse and eases its shown values toward what was set. It also checks that fill,
 * highlights and thumb are painted at their fractions. The fixture records each onPress and
 * onProgressChange call in a vector of its own.
 */
#include "playback/range_progress_bar_view.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTest>

#include <vector>

#include "media_fixtures.h"

namespace ox {
namespace {

class RangeProgressBarViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ensureApp();
    barOwner_ = std::make_unique<RangeProgressBarView>();
    bar_ = barOwner_.get();
    bar_->resize(200, 13);
    bar_->setTrackHeight(12);
    bar_->setThumbSize(13);
    // onPress gets only the fraction where a press starts, while onProgressChange gets every
    // fraction written by a press or a drag.
    bar_->onPress = [this](double f) { presses_.push_back(f); };
    bar_->onProgressChange = [this](double f) { written_.push_back(f); };
  }

  // Samples the middle row of a fresh grab, so each call sees the bar as it is painted now.
  QColor pixel(int x) {
    const QImage image = bar_->grab().toImage();
    return image.pixelColor(x, image.height() / 2);
  }

  std::unique_ptr<RangeProgressBarView> barOwner_;
  RangeProgressBarView* bar_ = nullptr;
  std::vector<double> presses_;
  std::vector<double> written_;
};

TEST_F(RangeProgressBarViewTest, PressAndDragMoveThePlayHeadAndReportOnlyWherePressesBegin) {
  // On a bar 200 wide, x 50 is 0.25 and x 150 is 0.75, while x 260 clamps to 1.0.
  QTest::mousePress(bar_, Qt::LeftButton, {}, QPoint(50, 6));
  EXPECT_TRUE(bar_->isPressing());
  QTest::mouseMove(bar_, QPoint(150, 6));
  QTest::mouseMove(bar_, QPoint(260, 6));  // beyond the end
  QTest::mouseRelease(bar_, Qt::LeftButton, {}, QPoint(260, 6));
  EXPECT_FALSE(bar_->isPressing());
  EXPECT_EQ(presses_, std::vector<double>{0.25});
  EXPECT_EQ(written_, (std::vector<double>{0.25, 0.75, 1.0}));
  EXPECT_EQ(bar_->progress(), 1.0);

  // A press left of the bar clamps to 0 and counts as a new press.
  QTest::mousePress(bar_, Qt::LeftButton, {}, QPoint(-20, 6));
  EXPECT_EQ(presses_, (std::vector<double>{0.25, 0.0}));
  EXPECT_EQ(bar_->progress(), 0.0);
}

TEST_F(RangeProgressBarViewTest, AnInertBarIgnoresPressesAndAnimatesItsThumbAndFill) {
  bar_->setInteractive(false);
  bar_->show();
  QTest::mousePress(bar_, Qt::LeftButton, {}, QPoint(100, 6));
  QTest::mouseRelease(bar_, Qt::LeftButton, {}, QPoint(100, 6));
  EXPECT_TRUE(presses_.empty());
  EXPECT_TRUE(written_.empty());
  EXPECT_FALSE(bar_->isPressing());

  bar_->setProgress(1.0);
  bar_->setOutFraction(0.5);
  // While the bar is inert, a set value is not shown at once. The shown values move toward it and
  // must reach it within 2 s.
  EXPECT_LT(bar_->shownProgress(), 1.0);
  EXPECT_GT(bar_->shownOutFraction(), 0.5);
  EXPECT_TRUE(testing::waitUntil([&] { return bar_->shownProgress() == 1.0 && bar_->shownOutFraction() == 0.5; }, 2000));

  bar_->setInteractive(true);
  bar_->setProgress(0.3);
  // Once the bar is interactive again, a set progress is shown without delay.
  EXPECT_EQ(bar_->shownProgress(), 0.3);
}

TEST_F(RangeProgressBarViewTest, FillHighlightsAndThumbAreDrawnWhereTheirFractionsSay) {
  bar_->setShowThumb(false);
  bar_->setFillColor(QColor(255, 0, 0));
  bar_->setHighlightColor(QColor(0, 0, 255));
  auto isRed = [](QColor c) { return c.red() > 150 && c.green() < 80 && c.blue() < 80; };
  auto isBlue = [](QColor c) { return c.blue() > 150 && c.red() < 80; };

  // Neither IN nor OUT: the fill covers the whole track.
  EXPECT_TRUE(isRed(pixel(10)));
  EXPECT_TRUE(isRed(pixel(190)));

  bar_->setInFraction(0.25);
  bar_->setOutFraction(0.5);
  EXPECT_FALSE(isRed(pixel(40)));
  // With IN at 0.25 and OUT at 0.5, the fill spans x 50 to 100, so of the three samples only x 75
  // is red.
  EXPECT_TRUE(isRed(pixel(75)));
  EXPECT_FALSE(isRed(pixel(120)));

  // OUT before IN: no fill at all.
  bar_->setOutFraction(0.1);
  EXPECT_FALSE(isRed(pixel(30)));
  EXPECT_FALSE(isRed(pixel(75)));

  // A range of zero length is still three points wide.
  bar_->setHighlightRanges({{0.8, 0.8}});
  // 0.8 of 200 is x 160, so the three-point highlight reaches 161 but not 165.
  EXPECT_TRUE(isBlue(pixel(161)));
  EXPECT_FALSE(isBlue(pixel(165)));

  bar_->setShowFill(false);
  bar_->setShowThumb(true);
  bar_->setProgress(0.0);
  // The thumb's centre sits on the play head: half of it lies beyond the track.
  EXPECT_EQ(pixel(2), QColor(Qt::white));
  bar_->setProgress(1.0);
  EXPECT_EQ(pixel(197), QColor(Qt::white));
}

}  // namespace
}  // namespace ox
