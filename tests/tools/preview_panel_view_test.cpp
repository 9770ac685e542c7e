#include "tools/preview_panel_view.h"

#include "bridges/sim/sim_hardware.h"
#include "capture/aja/aja_capture_engine.h"
#include "capture/blackmagic/blackmagic_capture_engine.h"
#include "capture/system/system_capture_engine.h"
#include "tools_test_support.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace ox
