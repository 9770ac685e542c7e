#include "tools/preview_panel.h"

#include "bridges/sim/sim_signal.h"
#include "model/image/settings_params.h"
#include "model/image/yuv_converter.h"
#include "tools/look.h"
#include "tools/test_photo_view.h"
#include "tools_test_support.h"

#include <QDir>
#include <QPainter>
#include <QPainterPath>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>
#include <cmath>

namespace ox {
namespace {

const QSizeF kPanel(320, 180);

PreviewPanelModel model(PreviewPanelUse use, std::function<void(PreviewPanelSource&)> set = {}) {
  PreviewPanelSource s;
  if (set) set(s);
  return makePreviewPanelModel(s, use);
}

QColor at(const QImage& img, double x, double y) { return img.pixelColor(int(x), int(y)); }

bool near(QColor a, QColor b, int tolerance = 6) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

// An output overlay over a live picture: everything but the drawn layers is clear.
PreviewPanelModel clearOverlay(std::function<void(PreviewPanelSource&)> set = {}) {
  return model(PreviewPanelUse::stream(), [&](PreviewPanelSource& s) {
    s.input1CaptureDeviceID = "bmd:0";
    if (set) set(s);
  });
}

TEST(PreviewPanelRender, OutputOverlayLeavesThePictureAreaClear) {
  testing::toolsApp();
  const QImage overlay = renderPreviewPanel(
      model(PreviewPanelUse::sdiOutput(), [](auto& s) { s.input1CaptureDeviceID = "bmd:0"; }), kPanel, 1);
  ASSERT_EQ(overlay.size(), QSize(320, 180));
  EXPECT_EQ(at(overlay, 160, 60).alpha(), 0);
  EXPECT_EQ(at(overlay, 40, 40).alpha(), 0);

  const QImage screen =
      renderPreviewPanel(model(PreviewPanelUse::onScreen(), [](auto& s) { s.input1CaptureDeviceID = "bmd:0"; }),
                         kPanel, 1);
  EXPECT_EQ(at(screen, 160, 60), QColor(Qt::black));  // the live view's own background
}

// A live picture of the device pixels it lands on is copied there, and the
// panel's and the live view's backgrounds are painted only around it: the
// panel looks as when both were painted under it, at any pixel ratio, for a
// picture that fills the panel and one that leaves bars.
TEST(PreviewPanelRender, ALivePictureAtThePanelsSizeLooksAsDrawnOverItsBackgrounds) {
  testing::toolsApp();
  const PreviewPanelModel m = model(PreviewPanelUse{false, false, false}, [](auto& s) { s.input1CaptureDeviceID = "bmd:0"; });
  for (const QSizeF panel : {QSizeF(320, 180), QSizeF(322, 171)})
    for (double scale : {1.0, 1.5, 2.0}) {
      const QSize pixels(int(std::lround(panel.width() * scale)), int(std::lround(panel.height() * scale)));
      // The size a 16:9 frame is made at for this panel.
      const double fit = std::min(pixels.width() / 1920.0, pixels.height() / 1080.0);
      QImage frame(QSize(int(std::lround(1920 * fit)), int(std::lround(1080 * fit))), QImage::Format_ARGB32_Premultiplied);
      for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x) frame.setPixel(x, y, qRgb(x * 255 / frame.width(), y, (x ^ y) & 255));
      PreviewPanelPictures pics;
      pics.picture = Picture::fromImage(frame);
      pics.live.image = pics.picture;
      const QImage shown = renderPreviewPanel(m, panel, scale, pics);
      QImage reference(shown.size(), QImage::Format_ARGB32_Premultiplied);
      reference.fill(Qt::transparent);
      {
        QPainter p(&reference);
        p.scale(scale, scale);
        p.fillRect(QRectF(QPointF(0, 0), panel), look::grey(0.07));
        paintLiveView(p, QRectF(QPointF(0, 0), panel), LiveSystem::deckLink, pics.live, pics.picture, false);
      }
      int different = 0;
      for (int y = 0; y < shown.height() * 6 / 10; ++y)
        for (int x = 0; x < shown.width(); ++x) different += shown.pixel(x, y) != reference.pixel(x, y);
      EXPECT_EQ(different, 0) << panel.width() << "x" << panel.height() << " at " << scale;
    }
}

// The border, filled in pieces, covers each pixel as the whole ring over
// the bounds would: thin and thick, at any pixel ratio and panel size.
TEST(PreviewPanelRender, TheBorderInPiecesIsTheWholeRing) {
  testing::toolsApp();
  for (bool active : {true, false})
    for (const QSizeF panel : {QSizeF(320, 180), QSizeF(321, 171), QSizeF(3, 3)})
      for (double scale : {1.0, 1.5, 2.0, 1.25}) {
        const PreviewPanelModel m = model(PreviewPanelUse::onScreen(), [&](auto& s) {
          s.input1Connected = false;
          s.activeInput = active ? InputSource::input1 : InputSource::input2;
        });
        PreviewPanelModel plain = m;
        plain.showsActiveBorder = false;
        const QImage pieces = renderPreviewPanel(m, panel, scale);
        QImage whole = renderPreviewPanel(plain, panel, scale);
        {
          QPainter p(&whole);
          p.scale(scale, scale);
          const double band = borderWidth(m) / 2;
          QPainterPath ring;
          ring.addRect(QRectF(QPointF(0, 0), panel));
          ring.addRect(QRectF(QPointF(0, 0), panel).adjusted(band, band, -band, -band));
          ring.setFillRule(Qt::OddEvenFill);
          p.setRenderHint(QPainter::Antialiasing);
          p.setPen(Qt::NoPen);
          p.setBrush(borderColor(m));
          p.drawPath(ring);
        }
        EXPECT_EQ(pieces, whole) << (active ? "active " : "") << panel.width() << "x" << panel.height() << " at "
                                 << scale;
      }
}

// A camera's picture (the simulated one: bars, a box, burnt-in text) on a
// panel: made at the panel's size in the conversion, as the panel shows it
// now, against the whole picture halved and scaled by the painter, as it was
// shown before. The same picture: alike within a level on average, the
// differences at sharp edges only, where the area means are the truer.
TEST(PreviewPanelRender, ALivePictureShowsAsItDidWhenThePainterScaledIt) {
  testing::toolsApp();
  const int w = 1920, h = 1080;
  std::vector<uint8_t> frame(std::size_t(w) * h * 2);
  sim::drawTestPicture(frame.data(), w, h, w * 2, true, 57, "01:00:02:07");
  QImage whole(w, h, QImage::Format_ARGB32_Premultiplied);
  ASSERT_TRUE(yuv::convert422ToARGB(frame.data(), w * 2, whole.bits(), int(whole.bytesPerLine()), w, h,
                                    yuv::Matrix::BT709, yuv::Layout::HostWords));
  const QSizeF panel(540, 304);
  const PreviewPanelModel m = model(PreviewPanelUse{false, false, false}, [](auto& s) { s.input1CaptureDeviceID = "bmd:0"; });
  PreviewPanelPictures before;
  before.picture = Picture::scaled(Picture::fromImage(whole), QSize(960, 540));
  before.live.image = before.picture;
  const QImage was = renderPreviewPanel(m, panel, 1, before);
  const QSize made = QSize(540, 304);
  QImage small(made, QImage::Format_ARGB32_Premultiplied);
  ASSERT_TRUE(yuv::scale422ToARGB(frame.data(), w * 2, small.bits(), int(small.bytesPerLine()), w, h, made.width(),
                                  made.height(), yuv::Matrix::BT709, yuv::Layout::HostWords));
  PreviewPanelPictures now;
  now.picture = Picture::fromImage(small);
  now.live.image = now.picture;
  const QImage is = renderPreviewPanel(m, panel, 1, now);
  // Both against the whole picture's area means at the panel's size.
  PreviewPanelPictures exact;
  exact.picture = Picture::scaled(Picture::fromImage(whole), made);
  exact.live.image = exact.picture;
  const QImage truth = renderPreviewPanel(m, panel, 1, exact);
  struct Spread {
    double mean = 0;
    int p99 = 0, p999 = 0, max = 0;
  };
  auto spread = [](const QImage& a, const QImage& b) {
    std::vector<int> diffs;
    for (int y = 0; y < a.height(); ++y)
      for (int x = 0; x < a.width(); ++x)
        for (int shift : {16, 8, 0})
          diffs.push_back(std::abs(int((a.pixel(x, y) >> shift) & 0xFF) - int((b.pixel(x, y) >> shift) & 0xFF)));
    std::sort(diffs.begin(), diffs.end());
    Spread s;
    for (int d : diffs) s.mean += d;
    s.mean /= double(diffs.size());
    s.p99 = diffs[diffs.size() * 99 / 100];
    s.p999 = diffs[diffs.size() * 999 / 1000];
    s.max = diffs.back();
    return s;
  };
  const Spread beside = spread(is, was), exactly = spread(is, truth);
  // Now: the whole picture's area means, but for the conversion's rounding.
  EXPECT_LE(exactly.max, 2);
  // Before: the painter's interpolation, which differs from the area means at
  // edges (measured: mean 0.42, 99 % within 19, at most 87 on the text).
  EXPECT_LE(beside.mean, 1.0);
  EXPECT_LE(beside.p99, 25);
}

TEST(PreviewPanelRender, BackgroundAndTestPictureOnScreen) {
  testing::toolsApp();
  const QImage noSignal = renderPreviewPanel(model(PreviewPanelUse::onScreen(), [](auto& s) {
                                               s.input1Connected = false;
                                             }),
                                             kPanel, 1);
  EXPECT_TRUE(near(at(noSignal, 20, 20), look::grey(0.07), 1));

  const QImage photo = renderPreviewPanel(model(PreviewPanelUse::onScreen()), kPanel, 1);
  EXPECT_TRUE(near(at(photo, 10, 2), TestPhotoView::skyColors(1)[0], 8));

  // Half size: the panel background shows around the picture.
  const QImage half = renderPreviewPanel(model(PreviewPanelUse::onScreen(), [](auto& s) {
                                           s.transform.isEnabled = true;
                                           s.transform.transform.scaleX = 50;
                                         }),
                                         kPanel, 1);
  EXPECT_TRUE(near(at(half, 20, 20), look::grey(0.07), 1));
  EXPECT_FALSE(near(at(half, 160, 60), look::grey(0.07), 10));
}

TEST(PreviewPanelRender, CropBarsStayAtTheEdgesAtEveryScale) {
  testing::toolsApp();
  const auto m = model(PreviewPanelUse::onScreen(), [](auto& s) {
    s.crop = CropSettings{true, 10, 5, 20, 0, false};
    s.transform.isEnabled = true;
    s.transform.transform.offsetX = 30;
  });
  for (double scale : {1.0, 2.0}) {
    const QImage img = renderPreviewPanel(m, kPanel, scale);
    ASSERT_EQ(img.width(), int(320 * scale));
    auto p = [&](double x, double y) { return at(img, x * scale, y * scale); };
    EXPECT_EQ(p(30, 120), QColor(Qt::black)) << scale;   // left bar: 32 points
    EXPECT_EQ(p(310, 120), QColor(Qt::black)) << scale;  // right bar: 16 points
    EXPECT_EQ(p(160, 30), QColor(Qt::black)) << scale;   // top bar: 36 points
    EXPECT_NE(p(36, 120), QColor(Qt::black)) << scale;
    EXPECT_NE(p(160, 40), QColor(Qt::black)) << scale;
    EXPECT_NE(p(160, 176), QColor(Qt::black)) << scale;  // no bottom bar
  }
}

TEST(PreviewPanelRender, FrameLinesSitWhereTheirStandardPutsThem) {
  testing::toolsApp();
  for (auto standard : allCases<FrameLineStandard>()) {
    if (standard == FrameLineStandard::none) continue;
    const auto m = clearOverlay([&](PreviewPanelSource& s) {
      s.mask.isEnabled = true;
      s.mask.frameLines[0] = FrameLineLayer{1, true, standard, FrameLineColor::red, 100};
    });
    const QImage img = renderPreviewPanel(m, kPanel, 1);
    const QRectF r = *frameLineRect(m.frameLines[0], kPanel);
    const bool pillar = r.width() < kPanel.width() - 1;
    // A probe on the line, and one 4 points inside it.
    const QPointF on = pillar ? QPointF(std::floor(r.left()), 90) : QPointF(160, std::floor(r.top()));
    const QPointF inside = pillar ? QPointF(r.left() + 4, 90) : QPointF(160, r.top() + 4);
    const QColor c = at(img, on.x(), on.y());
    EXPECT_GT(c.alpha(), 100) << rawValue(standard).data();
    EXPECT_GT(c.red(), 100) << rawValue(standard).data();
    EXPECT_LT(c.green(), c.red() / 2) << rawValue(standard).data();  // red, not yellow or white
    EXPECT_EQ(at(img, inside.x(), inside.y()).alpha(), 0) << rawValue(standard).data();
  }
}

TEST(PreviewPanelRender, CentreCrossIsNineteenPointsWide) {
  testing::toolsApp();
  const QImage img = renderPreviewPanel(clearOverlay([](auto& s) {
                                          s.mask.isEnabled = true;
                                          s.mask.centerCrossEnabled = true;
                                        }),
                                        kPanel, 2);
  auto alpha = [&](double x, double y) { return at(img, x * 2, y * 2).alpha(); };
  EXPECT_GT(alpha(160, 90), 150);
  EXPECT_GT(alpha(152, 90), 150);
  EXPECT_GT(alpha(160, 82), 150);
  EXPECT_EQ(alpha(171, 90), 0);
  EXPECT_EQ(alpha(160, 101), 0);
  EXPECT_EQ(alpha(155, 85), 0);
}

TEST(PreviewPanelRender, ActiveBorderShowsItsInnerHalfAtScaleOneAndTwo) {
  testing::toolsApp();
  struct Case {
    bool recording;
    bool active;
    QColor colour;
  } cases[] = {
      {false, true, look::white(0.85)},
      {true, true, look::red()},
      {false, false, look::white(0.06)},
  };
  for (const auto& c : cases) {
    const auto m = model(PreviewPanelUse::sdiOutput(), [&](PreviewPanelSource& s) {
      s.input1CaptureDeviceID = "bmd:0";
      s.isRecording = c.recording;
      s.activeInput = c.active ? InputSource::input1 : InputSource::input2;
    });
    for (int scale : {1, 2}) {
      if (!c.active && scale == 1) continue;  // half a pixel: blended
      const QImage img = renderPreviewPanel(m, kPanel, scale);
      // Band of border width / 2 points inside each edge.
      const int band = int(std::lround(borderWidth(m) / 2 * scale));
      const int mid = 90 * scale;
      for (int x = 0; x < band; ++x) {
        EXPECT_TRUE(near(at(img, x, mid), c.colour, 3)) << scale << " x=" << x;
        EXPECT_TRUE(near(at(img, img.width() - 1 - x, mid), c.colour, 3)) << scale;
        EXPECT_TRUE(near(at(img, mid, x), c.colour, 3)) << scale;
      }
      EXPECT_EQ(at(img, band + 1, mid).alpha(), 0) << scale;
    }
  }
  // The stream's overlay has no visible border.
  const QImage stream = renderPreviewPanel(clearOverlay(), kPanel, 2);
  EXPECT_EQ(at(stream, 0, 180).alpha(), 0);
}

TEST(PreviewPanelRender, LivePictureIsKeyedColouredPlacedAndFilteredOncePerFrame) {
  testing::toolsApp();
  QImage frame(160, 90, QImage::Format_ARGB32_Premultiplied);
  frame.fill(QColor(0, 255, 0));  // all screen green
  frame.setPixelColor(0, 0, Qt::red);
  const PicturePtr picture = Picture::fromImage(frame);
  const auto m = model(PreviewPanelUse::onScreen(), [](auto& s) {
    s.input1CaptureDeviceID = "aja:0:0";
    s.chromaKey.isEnabled = true;
  });
  FilteredPictureCache cache;
  PreviewPanelPictures pics;
  pics.picture = picture;
  pics.live.image = picture;
  pics.cache = &cache;
  const QImage a = renderPreviewPanel(m, kPanel, 1, pics);
  const QImage b = renderPreviewPanel(m, kPanel, 1, pics);
  EXPECT_EQ(cache.runs(), 1);
  // Keyed out: the live view's black shows through.
  EXPECT_TRUE(near(at(a, 160, 90), Qt::black, 2));
  EXPECT_EQ(a, b);

  // The transparent-background panel shows what lies beneath instead.
  auto keyedTop = m;
  keyedTop.transparentBackground = true;
  const QImage top = renderPreviewPanel(keyedTop, kPanel, 1, pics);
  EXPECT_EQ(at(top, 160, 90).alpha(), 0);
}

TEST(PreviewPanelRender, OnScreenTheFilterWorksAtThePanelsPixelSize) {
  // A large picture in a small panel is scaled first and filtered after;
  // the look is that of filtering it whole and scaling it.
  testing::toolsApp();
  QImage frame(1280, 720, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < 720; ++y)
    for (int x = 0; x < 1280; ++x) frame.setPixelColor(x, y, QColor(x * 255 / 1279, y * 255 / 719, 90));
  const PicturePtr picture = Picture::fromImage(frame);
  const ColorSettings colour{true, 0.5, 15, -20, 10};
  auto panel = [&](bool colourOn) {
    return model(PreviewPanelUse::onScreen(), [&](auto& s) {
      s.input1CaptureDeviceID = "aja:0:0";
      if (colourOn) s.color = colour;
    });
  };
  for (double scale : {1.0, 2.0}) {
    FilteredPictureCache cache;
    PreviewPanelPictures pics;
    pics.picture = picture;
    pics.live.image = picture;
    pics.cache = &cache;
    const QImage scaledFirst = renderPreviewPanel(panel(true), kPanel, scale, pics);
    ASSERT_TRUE(cache.result());
    EXPECT_EQ(cache.result()->image().size(), QSize(320, 180) * scale);

    PreviewPanelPictures whole;
    whole.picture = pictureFilter(ChromaKeySettings{}, colour).apply(picture);
    whole.live.image = whole.picture;
    const QImage filteredFirst = renderPreviewPanel(panel(false), kPanel, scale, whole);
    // Scaling before or after the colour rounds a little differently.
    int worst = 0;
    for (int y = 0; y < scaledFirst.height(); ++y)
      for (int x = 0; x < scaledFirst.width(); ++x) {
        const QColor a = scaledFirst.pixelColor(x, y), b = filteredFirst.pixelColor(x, y);
        worst = std::max({worst, std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                          std::abs(a.blue() - b.blue()), std::abs(a.alpha() - b.alpha())});
      }
    EXPECT_LE(worst, 8) << "at scale " << scale;
  }
}

TEST(PreviewPanelRender, ACroppedPanelShowsTheSamePictureInsideItsBars) {
  // Only what the crop bars leave visible is filtered: inside them the panel
  // must match the uncropped one, whatever the scale, offset and rotation.
  testing::toolsApp();
  QImage frame(160, 90, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 160; ++x) frame.setPixelColor(x, y, QColor((x * 37) % 256, (y * 53) % 256, (x * y) % 256));
  const PicturePtr picture = Picture::fromImage(frame);
  const LayerTransform placements[] = {LayerTransform{}, [] {
                                         LayerTransform t;
                                         t.scaleX = 140;
                                         t.offsetX = 12;
                                         t.offsetY = -9;
                                         t.rotation = 17;
                                         return t;
                                       }()};
  for (const auto& place : placements) {
    auto set = [&](bool crop) {
      return model(PreviewPanelUse::onScreen(), [&](auto& s) {
        s.input1CaptureDeviceID = "aja:0:0";
        s.color = ColorSettings{true, 0.5, 15, -20, 10};
        s.transform.isEnabled = true;
        s.transform.transform = place;
        if (crop) s.crop = CropSettings{true, 20, 10, 15, 25, false};
      });
    };
    PreviewPanelPictures pics;
    pics.picture = picture;
    pics.live.image = picture;
    const QImage full = renderPreviewPanel(set(false), kPanel, 1, pics);
    const QImage cropped = renderPreviewPanel(set(true), kPanel, 1, pics);
    // Bars: 64 px left, 32 right, 27 top, 45 bottom.
    for (int y = 28; y < 134; ++y)
      for (int x = 65; x < 287; ++x) ASSERT_EQ(cropped.pixel(x, y), full.pixel(x, y)) << x << "," << y;
    EXPECT_EQ(at(cropped, 10, 90), QColor(Qt::black));
  }
}

TEST(PreviewPanelRender, MediaOverlayOnScreenOnly) {
  testing::toolsApp();
  QTemporaryDir dir;
  QImage red(40, 20, QImage::Format_ARGB32);
  red.fill(Qt::red);
  const QString path = QDir(dir.path()).filePath("logo.png");
  ASSERT_TRUE(red.save(path));
  auto source = MediaOverlaySource::loadNow(path);
  ASSERT_TRUE(source);
  MediaOverlayLayer layer{source, LayerTransform{}, 100};
  layer.transform.scaleX = 50;
  layer.transform.offsetX = 25;  // centre at 240
  const auto screen = model(PreviewPanelUse::onScreen(), [&](auto& s) {
    s.input1Connected = false;
    s.mediaOverlay = layer;
  });
  const QImage img = renderPreviewPanel(screen, kPanel, 1);
  EXPECT_TRUE(near(at(img, 240, 90), Qt::red, 2));
  EXPECT_FALSE(near(at(img, 120, 90), Qt::red, 40));  // left of its 160 x 80 box

  auto output = screen;
  output.outputOverlay = true;
  EXPECT_FALSE(near(at(renderPreviewPanel(output, kPanel, 1), 240, 90), Qt::red, 40));
}

TEST(TestPhotoView, VariantsAndMountainsFollowTheirGeometry) {
  testing::toolsApp();
  QImage blue(1600, 900, QImage::Format_ARGB32_Premultiplied);
  QImage green(1600, 900, QImage::Format_ARGB32_Premultiplied);
  for (auto [img, variant] : {std::pair{&blue, 1}, std::pair{&green, 2}}) {
    QPainter p(img);
    TestPhotoView{variant}.paint(p, QRectF(0, 0, 1600, 900));
  }
  // The sun: 198 points across, centred 234 points down, at 72 % or 28 %.
  EXPECT_TRUE(near(at(blue, 1152, 234), QColor(243, 245, 249), 14));
  EXPECT_TRUE(near(at(green, 448, 234), QColor(243, 245, 249), 14));
  EXPECT_FALSE(near(at(blue, 448, 234), QColor(243, 245, 249), 40));
  EXPECT_FALSE(near(at(blue, 1152 + 105, 234), QColor(243, 245, 249), 40));
  EXPECT_TRUE(near(at(green, 10, 1), TestPhotoView::skyColors(0)[0], 6));

  const QPainterPath m = TestPhotoView::mountainShape(QRectF(0, 0, 300, 100), 3);
  ASSERT_EQ(m.elementCount(), 8);  // start, three peaks and valleys, close
  const double peaks[][2] = {{50, 67.2}, {150, 29.2}, {250, 21.8}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(m.elementAt(1 + 2 * i).x, peaks[i][0], 1e-9);
    EXPECT_NEAR(m.elementAt(1 + 2 * i).y, peaks[i][1], 0.1);
    EXPECT_NEAR(m.elementAt(2 + 2 * i).x, 100.0 * (i + 1), 1e-9);
    EXPECT_NEAR(m.elementAt(2 + 2 * i).y, 100, 1e-9);
  }
  EXPECT_TRUE(TestPhotoView::mountainShape(QRectF(0, 0, 300, 100), 0).isEmpty());
}

}  // namespace
// A line too long for a narrow panel wraps instead of losing its end: its
// box grows a line and keeps to the panel's width.
TEST(PreviewPanelRender, LongInfoLineWrapsOnANarrowPanel) {
  testing::toolsApp();
  const QSizeF narrow(280, 158);
  auto infoRows = [&](const QString& text) {
    PreviewPanelModel m = clearOverlay();
    m.infoOverlayText = text;
    const QImage img = renderPreviewPanel(m, narrow, 1);
    int rows = 0;
    for (int y = 0; y < img.height(); ++y) rows += img.pixelColor(12, y).alpha() > 0;
    int right = 0;
    for (int x = 0; x < img.width(); ++x)
      if (img.pixelColor(x, img.height() - 12).alpha() > 0) right = x;
    return std::pair{rows, right};
  };
  const auto [oneLine, oneRight] = infoRows(QStringLiteral("Day 1"));
  const auto [wrapped, wrappedRight] =
      infoRows(QStringLiteral("Untitled Project · Apple ProRes 422 HQ · 01:00:00:00 · Total 01:00:00:00"));
  ASSERT_GT(oneLine, 0);
  EXPECT_GE(wrapped, 2 * oneLine - 8) << "two lines or more";
  EXPECT_LT(wrappedRight, 280 - 10 + 1) << "inside the strip's inset";
}

// In a half of Side by Side, at the window's smallest and at full HD, the
// info line stays inside the panel, starts every line at its leading edge,
// is no one-word column, and the LIVE badge keeps clear of it.
TEST(PreviewPanelRender, InfoLineInAHalfOfSideBySideStaysWholeAndLeading) {
  testing::toolsApp();
  const QString info = QStringLiteral("Untitled Project · Apple ProRes 422 HQ · 00:00:12:04 · Total 00:00:12:04 · IN-OUT --");
  for (const QSizeF size : {QSizeF(139, 78), QSizeF(344, 193), QSizeF(281, 158)}) {
    SCOPED_TRACE(::testing::Message() << size.width() << "x" << size.height());
    PreviewPanelModel m = clearOverlay();
    m.hasState = true;
    m.mode = ViewSourceMode::live;
    m.infoOverlayText = info;
    const QImage img = renderPreviewPanel(m, size, 1);
    const int w = img.width(), h = img.height();
    auto isBadge = [](QColor c) { return c.alpha() > 200 && c.red() > 150 && c.green() > 150 && c.blue() < 120; };
    // The box: drawn at the leading inset, its extent read down a column just inside it.
    int top = h, bottom = -1;
    for (int y = 0; y < h; ++y)
      if (img.pixelColor(12, y).alpha() > 0 && !isBadge(img.pixelColor(12, y))) {
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    ASSERT_LE(top, bottom) << "an info box";
    EXPECT_GE(top, 9) << "not cut at the top";
    EXPECT_LE(bottom, h - 9);
    int right = 0;
    for (int x = 0; x < w; ++x)
      if (img.pixelColor(x, (top + bottom) / 2).alpha() > 0 && !isBadge(img.pixelColor(x, (top + bottom) / 2))) right = x;
    EXPECT_GE(right - 10, w / 2) << "no one-word column";
    EXPECT_LE(right, w - 10);
    // Each line of text starts at the box's leading padding.
    int lines = 0;
    bool inLine = false;
    int lineStart = w;
    for (int y = top; y <= bottom + 1; ++y) {
      int first = w;
      for (int x = 10; x < right && y <= bottom; ++x)
        if (img.pixelColor(x, y).red() > 90 && !isBadge(img.pixelColor(x, y))) {
          first = x;
          break;
        }
      if (first < w) {
        inLine = true;
        lineStart = std::min(lineStart, first);
      } else if (inLine) {
        ++lines;
        EXPECT_LE(lineStart, 21) << "line " << lines << " starts at " << lineStart;
        inLine = false;
        lineStart = w;
      }
    }
    EXPECT_GE(lines, 1);
    for (int y = top; y <= bottom; ++y)
      for (int x = 10; x <= right; ++x) ASSERT_FALSE(isBadge(img.pixelColor(x, y))) << "badge over the text at " << x << "," << y;
    bool badgeShown = false;
    for (int y = 0; y < h && !badgeShown; ++y)
      for (int x = 0; x < w && !badgeShown; ++x) badgeShown = isBadge(img.pixelColor(x, y));
    EXPECT_TRUE(badgeShown);
  }
}

}  // namespace ox
