#include "model/json.h"
#include "model/layer_transform.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ox {
namespace {

void expectRect(const QRectF& r, double x, double y, double w, double h) {
  EXPECT_NEAR(r.x(), x, 1e-9);
  EXPECT_NEAR(r.y(), y, 1e-9);
  EXPECT_NEAR(r.width(), w, 1e-9);
  EXPECT_NEAR(r.height(), h, 1e-9);
}

void expectPoint(const QPointF& p, double x, double y) {
  EXPECT_NEAR(p.x(), x, 1e-9);
  EXPECT_NEAR(p.y(), y, 1e-9);
}

TEST(LayerTransform, RectFitsScalesAndMoves) {
  struct Case {
    LayerTransform t;
    QSizeF picture;
    QRectF bounds;
    QRectF expected;
  };
  const QSizeF hd(1920, 1080);
  const QRectF square(0, 0, 960, 960);
  const Case cases[] = {
      {{}, hd, square, {0, 210, 960, 540}},
      {{50, 100, true, 0, 0, 0}, hd, square, {240, 345, 480, 270}},
      {{50, 200, false, 0, 0, 0}, hd, square, {240, -60, 480, 1080}},
      {{100, 100, true, 10, 0, 0}, hd, square, {96, 210, 960, 540}},
      {{100, 100, true, 0, -10, 0}, hd, square, {0, 114, 960, 540}},
      {{}, hd, {100, 50, 1920, 540}, {580, 50, 960, 540}},      // height limits the fit
      {{}, {1080, 1920}, {0, 0, 1920, 1080}, {656.25, 0, 607.5, 1080}},
      {{}, {0, 1080}, {5, 6, 7, 8}, {5, 6, 7, 8}},              // no picture: the bounds
      {{}, {NAN, 1080}, {5, 6, 7, 8}, {5, 6, 7, 8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.picture.width() << "x" << c.picture.height());
    const QRectF r = c.t.rect(c.picture, c.bounds);
    expectRect(r, c.expected.x(), c.expected.y(), c.expected.width(), c.expected.height());
  }
}

TEST(LayerTransform, CiTransformPlacesBottomUp) {
  const LayerTransform t;
  const QTransform m = t.ciTransform({0, 0, 1920, 1080}, {100, 50, 960, 960});
  expectPoint(m.map(QPointF(0, 0)), 100, 260);
  expectPoint(m.map(QPointF(1920, 1080)), 1060, 800);

  // An offset downwards on screen moves the picture down in y-up space too.
  LayerTransform down;
  down.offsetY = 10;
  expectPoint(down.ciTransform({0, 0, 1920, 1080}, {0, 0, 960, 960}).map(QPointF(0, 0)), 0, 210 - 96);

  // The extent's own origin is moved to zero first.
  expectPoint(t.ciTransform({10, 20, 1920, 1080}, {0, 0, 960, 960}).map(QPointF(10, 20)), 0, 210);

  EXPECT_TRUE(t.ciTransform({0, 0, 0, 1080}, {0, 0, 960, 960}).isIdentity());
}

TEST(LayerTransform, PositiveRotationTurnsClockwiseAsSeen) {
  LayerTransform t;
  t.rotation = 90;
  const QTransform m = t.ciTransform({0, 0, 1920, 1080}, {0, 0, 960, 960});
  // The centre stays where the placement put it.
  expectPoint(m.map(QPointF(960, 540)), 480, 480);
  // Top edge centre (y-up: y = 1080) ends on the right of the centre.
  const QPointF top = m.map(QPointF(960, 1080));
  EXPECT_NEAR(top.x(), 480 + 270, 1e-9);
  EXPECT_NEAR(top.y(), 480, 1e-9);

  // The top-down form agrees: the top edge centre (y = 0) ends on the right.
  const QTransform p = t.painterTransform({0, 0, 1920, 1080}, {0, 0, 960, 960});
  expectPoint(p.map(QPointF(960, 0)), 480 + 270, 480);
}

TEST(LayerTransform, PainterTransformIsTheFlippedCiTransform) {
  // Same numbers, top-down: p_td(x, y) == flip(ci(x, h - y)) for every point.
  const double w = 1280, h = 720, cw = 800, ch = 600;
  for (const LayerTransform& t : {LayerTransform{}, LayerTransform{70, 130, false, 12, -8, 33},
                                  LayerTransform{150, 100, true, -20, 15, -120}}) {
    const QTransform ci = t.ciTransform({0, 0, w, h}, {0, 0, cw, ch});
    const QTransform td = t.painterTransform({0, 0, w, h}, {0, 0, cw, ch});
    for (const QPointF& p : {QPointF(0, 0), QPointF(w, 0), QPointF(w * 0.3, h * 0.8), QPointF(w, h)}) {
      const QPointF up = ci.map(QPointF(p.x(), h - p.y()));
      expectPoint(td.map(p), up.x(), ch - up.y());
    }
  }
  // The top-down form also follows the canvas's origin.
  expectPoint(LayerTransform{}.painterTransform({0, 0, 1920, 1080}, {100, 50, 960, 960}).map(QPointF(0, 0)), 100,
              260);
}

TEST(LayerTransform, JsonKeysAndDefaults) {
  LayerTransform t{80, 120, false, -5.5, 3, 45};
  EXPECT_EQ(*encodeJSON(t),
            R"({"scaleX":80,"scaleY":120,"aspectLocked":false,"offsetX":-5.5,"offsetY":3,"rotation":45})");
  EXPECT_EQ(*decodeJSON<LayerTransform>(*encodeJSON(t)), t);
  EXPECT_EQ(*decodeJSON<LayerTransform>("{}"), LayerTransform{});
  const auto unlocked = *decodeJSON<LayerTransform>(R"({"aspectLocked":false,"rotation":null})");
  EXPECT_EQ(unlocked, (LayerTransform{100, 100, false, 0, 0, 0}));
  EXPECT_FALSE(decodeJSON<LayerTransform>(R"({"scaleX":"80"})").ok());
}

}  // namespace
}  // namespace ox
