#include "tools/preview_panel_view.h"

#include "bridges/sim/sim_hardware.h"
#include "capture/aja/aja_capture_engine.h"
#include "capture/blackmagic/blackmagic_capture_engine.h"
#include "capture/live_picture_size.h"
#include "capture/system/system_capture_engine.h"
#include "tools_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace ox {
namespace {

PreviewPanelModel liveModel(const QString& deviceID) {
  PreviewPanelSource s;
  s.input1CaptureDeviceID = deviceID;
  return makePreviewPanelModel(s, PreviewPanelUse::onScreen());
}

TEST(PreviewPanelView, ReadsItsSourceOnlyAfterAChange) {
  testing::toolsApp();
  PreviewPanelView view{PreviewPanelFeeds{}};
  PreviewPanelSource s;
  s.input1Connected = false;
  s.infoOverlay.isEnabled = true;
  s.projectName = QStringLiteral("A");
  int reads = 0;
  view.setModelSource(
      [&] {
        ++reads;
        return makePreviewPanelModel(s, PreviewPanelUse::onScreen());
      },
      PreviewPanelView::ModelRefresh::whenInvalidated);
  EXPECT_EQ(reads, 1);
  for (int i = 0; i < 5; ++i) view.tick();
  EXPECT_EQ(reads, 1);

  s.projectName = QStringLiteral("B");
  view.invalidateModel();
  view.tick();
  EXPECT_EQ(reads, 2);
  EXPECT_TRUE(view.model().infoOverlayText->startsWith(QStringLiteral("B")));
  view.tick();
  EXPECT_EQ(reads, 2);

  // While recording, an info text showing the timecode runs without a
  // signal, so each tick reads it; names alone stay as they are.
  struct Step {
    bool recording, timecode, total;
    int readsInTwoTicks;
  } steps[] = {{true, false, false, 1}, {true, true, false, 2}, {true, false, true, 2}, {false, true, true, 1}};
  for (const auto& step : steps) {
    s.isRecording = step.recording;
    s.infoOverlay.showTimecode = step.timecode;
    s.infoOverlay.showTotalDuration = step.total;
    const int before = reads;
    view.invalidateModel();
    view.tick();
    view.tick();
    EXPECT_EQ(reads - before, step.readsInTwoTicks) << step.recording << step.timecode << step.total;
  }

  // A source read at every tick (the take player's).
  s.isRecording = false;
  view.setModelSource([&] {
    ++reads;
    return makePreviewPanelModel(s, PreviewPanelUse::onScreen());
  });
  const int before = reads;
  view.tick();
  EXPECT_EQ(reads - before, 1);
}

// A live view starts its engine when it comes on screen, for a device ID that
// parses, and the engine's pictures then reach the panel.
TEST(PreviewPanelView, ShowingALiveViewStartsItsEngine) {
  testing::toolsApp();
  sim::setAjaCards(sim::defaultAjaCards());
  sim::setDeckLinkDevices(sim::defaultDeckLinkDevices());
  struct Case {
    QString id;
    bool starts;
  } cases[] = {
      {QStringLiteral("aja:0:1"), true},
      {QStringLiteral("bmd:1"), true},
      {QStringLiteral("lavfi:color=size=64x36:rate=25:color=red"), true},
      {QStringLiteral("aja:zero"), false},
      {QStringLiteral("bmd:"), false},
  };
  for (const auto& c : cases) {
    AJACaptureEngine aja;
    BlackmagicCaptureEngine bmd;
    SystemCaptureEngine system(c.id);
    int ajaStarts = 0;
    PreviewPanelFeeds feeds;
    feeds.ajaEngine = [&](const QString&) { return &aja; };
    feeds.blackmagicEngine = [&](const QString&) { return &bmd; };
    feeds.systemEngine = [&](const QString&) { return &system; };
    feeds.afterAJAStart = [&] { ++ajaStarts; };
    PreviewPanelView view(feeds);
    view.resize(320, 180);
    view.setModel(liveModel(c.id));
    const auto started = [&] {
      return aja.currentDeviceIndex().has_value() || bmd.currentDeviceIndex().has_value() || system.isConfigured();
    };
    EXPECT_FALSE(started()) << "not before it shows: " << c.id.toStdString();
    view.show();
    if (!c.starts) {
      EXPECT_FALSE(started()) << c.id.toStdString();
      EXPECT_EQ(ajaStarts, 0);
      continue;
    }
    EXPECT_TRUE(testing::waitFor(started)) << c.id.toStdString();
    EXPECT_EQ(ajaStarts, c.id.startsWith(QStringLiteral("aja:")) ? 1 : 0) << c.id.toStdString();
    if (c.id.startsWith(QStringLiteral("aja:"))) {
      EXPECT_EQ(aja.currentDeviceIndex(), 0);
      EXPECT_EQ(aja.currentInputIndex(), 1);
    }
    if (c.id.startsWith(QStringLiteral("bmd:"))) {
      EXPECT_EQ(bmd.currentDeviceIndex(), 1);
    }
    EXPECT_TRUE(testing::waitFor([&] { return view.shownPicture() != nullptr; })) << c.id.toStdString();
  }
}

// The live picture's size follows what the panel shows: its points at the
// screen's pixel ratio, enlarged by a transform that enlarges the picture
// (the larger of its scales when the aspect is free), never larger than the
// frame; crop bars, a take and a turn change nothing.
TEST(LivePictureSize, FollowsWhatThePanelShows) {
  const QSize source(1920, 1080);
  const struct {
    QSizeF panel;
    double ratio;
    double scaleX, scaleY;
    bool aspectLocked;
    double rotation;
    QSize made;
  } cases[] = {
      {{540, 304}, 1, 100, 100, true, 0, {540, 304}},    {{540, 304}, 2, 100, 100, true, 0, {1080, 608}},
      {{540, 304}, 1.5, 100, 100, true, 0, {810, 456}},  {{540, 304}, 1, 150, 80, true, 0, {810, 456}},
      {{540, 304}, 1, 150, 80, false, 0, {810, 456}},    {{540, 304}, 1, 100, 170, false, 0, {918, 516}},
      {{540, 304}, 1, 50, 50, true, 0, {270, 152}},      {{540, 304}, 1, 100, 100, true, 30, {540, 304}},
      {{1100, 619}, 2, 100, 100, true, 0, {1920, 1080}}, {{540, 304}, 1, 400, 100, true, 0, {1920, 1080}},
      {{0, 0}, 1, 100, 100, true, 0, {}},
  };
  for (const auto& c : cases) {
    LayerTransform t;
    t.scaleX = c.scaleX;
    t.scaleY = c.scaleY;
    t.aspectLocked = c.aspectLocked;
    t.rotation = c.rotation;
    const QSize frame = livePictureFrame(c.panel, c.ratio, t);
    EXPECT_EQ(frame.isEmpty() ? QSize() : livePictureSize(source, frame), c.made)
        << c.panel.width() << "x" << c.panel.height() << " at " << c.ratio << ", scale " << c.scaleX << "/"
        << c.scaleY << (c.aspectLocked ? " locked" : "");
  }
}

// A shown live panel tells its engine the size it shows the picture at,
// whatever a take or the crop bars do, follows the transform, and stops
// counting when it hides or goes; its pictures then come at that size and
// are copied to the screen unscaled. Shown again, it draws no picture made
// before it hid.
TEST(PreviewPanelView, TellsItsEngineTheSizeItShows) {
  testing::toolsApp();
  sim::setDeckLinkDevices(sim::defaultDeckLinkDevices());
  BlackmagicCaptureEngine bmd;
  PreviewPanelFeeds feeds;
  feeds.blackmagicEngine = [&](const QString&) { return &bmd; };
  auto view = std::make_unique<PreviewPanelView>(feeds);
  view->resize(540, 304);
  PreviewPanelSource s;
  s.input1CaptureDeviceID = QStringLiteral("bmd:0");
  const auto shows = [&](const PreviewPanelSource& source) {
    view->setModel(makePreviewPanelModel(source, PreviewPanelUse::onScreen()));
    view->tick();
    return bmd.screenReaders()->shown();
  };
  EXPECT_EQ(shows(s), QSize()) << "not before it shows";
  view->show();
  const double ratio = view->devicePixelRatioF();
  const QSize whole(int(std::ceil(540 * ratio)), int(std::ceil(304 * ratio)));
  EXPECT_EQ(shows(s), whole);
  EXPECT_EQ(view->livePictureShownAt(), whole);
  s.isRecording = true;
  s.crop = {true, 10, 10, 5, 5, false};
  EXPECT_EQ(shows(s), whole) << "a take and the crop bars";
  s.transform.isEnabled = true;
  s.transform.transform.scaleX = 150;
  EXPECT_EQ(shows(s), QSize(int(std::ceil(810 * ratio)), int(std::ceil(456 * ratio))));
  s.transform.isEnabled = false;
  EXPECT_EQ(shows(s), whole);
  const QSize made = livePictureSize(QSize(1920, 1080), whole);
  EXPECT_TRUE(testing::waitFor([&] { return view->shownPicture() && view->shownPicture()->image().size() == made; }))
      << "pictures at the panel's size";
  view->hide();
  EXPECT_EQ(bmd.screenReaders()->shown(), QSize());
  // Back on screen, the picture made before it hid is not drawn: the first new one is.
  const PicturePtr before = bmd.latestImage();
  ASSERT_NE(before, nullptr);
  view->show();
  view->tick();
  EXPECT_EQ(bmd.screenReaders()->shown(), whole);
  const int paints = view->paintCount();
  view->update();
  ASSERT_TRUE(testing::waitFor([&] { return view->paintCount() > paints; }));
  if (bmd.latestImage() == before) {
    EXPECT_EQ(view->shownPicture(), nullptr);
  }
  EXPECT_TRUE(testing::waitFor([&] { return view->shownPicture() && view->shownPicture() != before; }));
  view.reset();
  EXPECT_EQ(bmd.screenReaders()->shown(), QSize());
  bmd.stop();
}

}  // namespace
}  // namespace ox
