#include "tools/fit_rect.h"

#include <gtest/gtest.h>

namespace ox {
namespace {

TEST(FitRect, KeepsTheAspectAndCentres) {
  struct Case {
    QSizeF picture;
    QRectF bounds, expected;
  } cases[] = {
      {{1920, 1080}, {0, 0, 192, 216}, {0, 54, 192, 108}},
      {{100, 100}, {0, 0, 200, 100}, {50, 0, 100, 100}},
      {{16, 9}, {10, 20, 32, 18}, {10, 20, 32, 18}},
      {{0, 9}, {0, 0, 10, 10}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(fitRect(c.picture, c.bounds), c.expected) << c.picture.width();
}

}  // namespace
}  // namespace ox
