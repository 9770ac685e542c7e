// The self-polling readout: redraws only on a changed answer, polls only
// while shown, shows a new content at once, draws flush right.
#include "ui/footer/live_text_label.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QtCore/qtestsupport_core.h>

#include "footer_test_support.h"
#include "tools/look.h"

namespace ox {
namespace {

using Shown = LiveTextLabel::Shown;

// The label belongs to the window. Its source returns answer and counts every call in asks.
struct LabelFixture : footer_test::AppFirst {
  QWidget window;
  LiveTextLabel* label = new LiveTextLabel(&window);
  Shown answer{"00:00:01:00", true};
  int asks = 0;
  LabelFixture() {
    label->setGeometry(0, 0, 84, 13);
    label->apply([this] { ++asks; return answer; }, Qt::white, Qt::gray, look::monoFont(11, QFont::Medium));
  }
};

// Refreshing with the same answer asks for no repaint. A change of isOn alone, or of the text,
// asks for exactly one.
TEST(FooterLiveTextLabel, RedrawsOnlyWhenTextOrLitChanges) {
  LabelFixture f;
  EXPECT_EQ(f.label->shown(), f.answer);
  const int first = f.label->repaintRequests();
  for (int i = 0; i < 5; ++i) f.label->refresh();
  EXPECT_EQ(f.label->repaintRequests(), first);
  f.answer.isOn = false;  // same text, other colour
  f.label->refresh();
  EXPECT_EQ(f.label->repaintRequests(), first + 1);
  f.answer.text = "00:00:01:01";
  f.label->refresh();
  EXPECT_EQ(f.label->shown().text, "00:00:01:01");
  EXPECT_EQ(f.label->repaintRequests(), first + 2);
}

// Polling follows visibility. The test waits up to 5 seconds for three more polls while the label
// is shown.
TEST(FooterLiveTextLabel, PollsOnlyWhileShown) {
  LabelFixture f;
  EXPECT_FALSE(f.label->isPolling());
  f.window.show();
  EXPECT_TRUE(f.label->isPolling());
  const int before = f.asks;
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.asks >= before + 3; }, 5000));
  f.window.hide();
  EXPECT_FALSE(f.label->isPolling());
  f.window.show();
  EXPECT_TRUE(f.label->isPolling());
}

// A new source is shown as soon as it is applied, without waiting for the next poll.
TEST(FooterLiveTextLabel, NewContentShowsAtOnce) {
  LabelFixture f;
  f.label->apply([] { return Shown{"--", false}; }, Qt::white, Qt::gray, look::monoFont(11, QFont::Medium));
  EXPECT_EQ(f.label->shown(), (Shown{"--", false}));
}

TEST(FooterLiveTextLabel, TextIsFlushRightAndCentredVertically) {
  footer_test::app();
  QImage img(84, 13, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  {
    QPainter p(&img);
    LiveTextLabel::paint(p, img.size(), {"00:00:10:00", true}, look::monoFont(11, QFont::Medium), Qt::white);
  }
  // The bounds start out empty, so right staying at -1 means no pixel above alpha 60 was drawn.
  int left = img.width(), right = -1, top = img.height(), bottom = -1;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (qAlpha(img.pixel(x, y)) > 60) {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
  ASSERT_GE(right, 0);
  EXPECT_GE(right, img.width() - 3) << "flush with the right edge";
  EXPECT_GT(left, 5) << "not left-aligned";
  // For 13 rows, centred means top + bottom is close to 12; the check allows 4 either way.
  EXPECT_LE(std::abs((top + bottom) - (img.height() - 1)), 4) << "centred vertically";
}

}  // namespace
}  // namespace ox
