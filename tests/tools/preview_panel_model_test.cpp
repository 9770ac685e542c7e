/*
 * Checks makePreviewPanelModel, which turns a PreviewPanelSource and a PreviewPanelUse into the
 * PreviewPanelModel the panel draws, along with the helpers that read that model:
 * previewPanelContent, cameraStatus, borderColor, borderWidth and frameLineRect. Each test starts
 * from base(), changes a few fields and compares the model or a helper's result. Together they
 * cover the order of rules for the panel's content, playback fields in disk mode, the input 2
 * fallback, tools that are switched off, the cap on frame lines, info text, badge and border, and
 * frame line geometry.
 */
#include "tools/preview_panel_model.h"

#include "tools/look.h"

#include <gtest/gtest.h>

namespace ox {
namespace {

// Each take gets a fresh random id; the file URL may be absent to model a take with no file.
Clip take(const char* name, std::optional<QUrl> file) {
  Clip c;
  c.id = Uuid::random();
  c.name = name;
  c.fileURL = std::move(file);
  return c;
}

// Every other field keeps its default, which the cases rely on; for example, input 1 counts as
// connected unless a case clears it.
PreviewPanelSource base() {
  PreviewPanelSource s;
  s.projectName = "Night Shoot";
  s.currentTimecode = "00:00:04:12";
  s.inOutDurationText = "--";
  s.playbackTimecodeText = "00:00:01:05";
  return s;
}

TEST(PreviewPanelModel, ContentFollowsTheFirstMatchingRule) {
  // Disk mode decides first: a take with a file plays, a take without one or no take shows the
  // placeholder, and devices are ignored. Next a device ID picks the live kind by its prefix. With
  // no device, a connected input shows the test picture and an unconnected one shows no signal, on
  // output uses too. Output uses clear content that would come from a clip or a device.
  const QUrl file = QUrl::fromLocalFile("/takes/A001.mov");
  struct Case {
    const char* what;
    std::function<void(PreviewPanelSource&)> set;
    PreviewPanelUse use;
    PanelContent expected;
  } cases[] = {
      {"disk with a take file", [&](auto& s) { s.player.mode = ViewSourceMode::disk; s.loadedClip = take("A001", file); },
       PreviewPanelUse::onScreen(), PanelContent::clipPlayer},
      {"disk take file, output overlay", [&](auto& s) { s.player.mode = ViewSourceMode::disk; s.loadedClip = take("A001", file); },
       PreviewPanelUse::sdiOutput(), PanelContent::clear},
      {"disk take without file", [](auto& s) { s.player.mode = ViewSourceMode::disk; s.loadedClip = take("A002", std::nullopt); },
       PreviewPanelUse::onScreen(), PanelContent::diskPlaceholder},
      {"disk without take, even with a device", [](auto& s) { s.player.mode = ViewSourceMode::disk; s.input1CaptureDeviceID = "aja:0:0"; },
       PreviewPanelUse::stream(), PanelContent::diskPlaceholder},
      {"live AJA", [](auto& s) { s.input1CaptureDeviceID = "aja:0:1"; }, PreviewPanelUse::onScreen(), PanelContent::liveAJA},
      {"live DeckLink", [](auto& s) { s.input1CaptureDeviceID = "bmd:0"; }, PreviewPanelUse::onScreen(), PanelContent::liveDeckLink},
      {"live system", [](auto& s) { s.input1CaptureDeviceID = "lavfi:testsrc2"; }, PreviewPanelUse::onScreen(), PanelContent::liveSystem},
      {"live device, output overlay", [](auto& s) { s.input1CaptureDeviceID = "bmd:0"; }, PreviewPanelUse::stream(), PanelContent::clear},
      {"connected, no device", [](auto&) {}, PreviewPanelUse::onScreen(), PanelContent::testPicture},
      {"connected, no device, overlay", [](auto&) {}, PreviewPanelUse::sdiOutput(), PanelContent::testPicture},
      {"not connected", [](auto& s) { s.input1Connected = false; }, PreviewPanelUse::onScreen(), PanelContent::noSignal},
      {"not connected, overlay", [](auto& s) { s.input1Connected = false; }, PreviewPanelUse::sdiOutput(), PanelContent::noSignal},
  };
  // Each case starts from a fresh base so no change carries over to the next.
  for (const auto& c : cases) {
    PreviewPanelSource s = base();
    c.set(s);
    EXPECT_EQ(previewPanelContent(makePreviewPanelModel(s, c.use)), c.expected) << c.what;
  }
}

TEST(PreviewPanelModel, DiskFieldsNameTheTakeOrSayNoneIsLoaded) {
  PreviewPanelSource s = base();
  s.player.mode = ViewSourceMode::disk;
  s.player.playbackState = PlaybackState::reverse;
  s.player.playbackProgress = 0.4;
  // With no take loaded, the name is a placeholder and there is no URL. The timecode comes from
  // playbackTimecodeText, not currentTimecode, and reverse playback reports PAUSED.
  auto m = makePreviewPanelModel(s, PreviewPanelUse::onScreen());
  EXPECT_EQ(m.playbackClipName, QString("No Clip Loaded"));
  EXPECT_FALSE(m.playbackFileURL);
  EXPECT_EQ(m.playbackStateIcon, "backward.circle.fill");
  EXPECT_EQ(m.timecode, "00:00:01:05");
  EXPECT_EQ(cameraStatus(m)->text, "PAUSED");

  s.loadedClip = take("Take 7", QUrl::fromLocalFile("/t/7.mov"));
  s.player.playbackState = PlaybackState::playing;
  m = makePreviewPanelModel(s, PreviewPanelUse::onScreen());
  EXPECT_EQ(m.playbackClipName, QString("Take 7"));
  EXPECT_EQ(m.playbackFileURL, QUrl::fromLocalFile("/t/7.mov"));
  EXPECT_EQ(m.playbackStateIcon, "play.circle.fill");
  EXPECT_EQ(cameraStatus(m)->text, "PLAY");

  // Live mode drops the playback fields and the timecode even while a take is loaded.
  s.player.mode = ViewSourceMode::live;
  m = makePreviewPanelModel(s, PreviewPanelUse::onScreen());
  EXPECT_FALSE(m.playbackClipName);
  EXPECT_FALSE(m.playbackFileURL);
  EXPECT_EQ(m.timecode, "");
  EXPECT_EQ(cameraStatus(m)->text, "LIVE");
}

TEST(PreviewPanelModel, InputTwoUsesInputOnesDeviceWhileOneInputIsShown) {
  PreviewPanelSource s = base();
  s.input = InputSource::input2;
  s.input1CaptureDeviceID = "bmd:0";
  s.input2CaptureDeviceID = "bmd:1";
  s.inputCount = 1;
  s.input1Connected = false;
  // With one input shown, input 2 borrows input 1's device and connection state, but the photo
  // variant still follows input 2.
  auto m = makePreviewPanelModel(s, PreviewPanelUse::onScreen());
  EXPECT_EQ(m.liveCameraDeviceID, QString("bmd:0"));
  EXPECT_FALSE(m.isConnected);
  EXPECT_EQ(m.photoVariant, 2);

  s.inputCount = 2;
  s.input2CaptureDeviceID.reset();
  // With two inputs, input 2's own values apply: no device, default connection, so the test
  // picture shows.
  m = makePreviewPanelModel(s, PreviewPanelUse::onScreen());
  EXPECT_FALSE(m.liveCameraDeviceID);
  EXPECT_TRUE(m.isConnected);
  EXPECT_EQ(previewPanelContent(m), PanelContent::testPicture);
}

TEST(PreviewPanelModel, ToolsThatAreOffContributeNothing) {
  PreviewPanelSource s = base();
  s.crop = CropSettings{false, 10, 20, 30, 40, false};
  s.transform.isEnabled = false;
  s.transform.transform.scaleX = 150;
  s.mask.isEnabled = false;
  s.mask.centerCrossEnabled = true;
  s.mask.frameLines[0].isEnabled = true;
  // Disabled tools give zero crop, an identity transform, no frame lines and no cross, even with
  // their inner settings turned on.
  auto m = makePreviewPanelModel(s, PreviewPanelUse::onScreen());
  EXPECT_EQ(m.cropLeft + m.cropRight + m.cropTop + m.cropBottom, 0);
  EXPECT_EQ(m.pictureTransform, LayerTransform{});
  EXPECT_TRUE(m.frameLines.empty());
  EXPECT_FALSE(m.showCenterCross);

  s.crop.isEnabled = true;
  s.transform.isEnabled = true;
  s.mask.isEnabled = true;
  s.mask.frameLines[2].isEnabled = true;
  s.mask.frameLines[2].standard = FrameLineStandard::r2_39;
  // Once enabled, entries 0 and 2 are drawn in file order, with ids 1 and 3.
  m = makePreviewPanelModel(s, PreviewPanelUse::onScreen());
  EXPECT_EQ(m.cropLeft, 10);
  EXPECT_EQ(m.cropRight, 20);
  EXPECT_EQ(m.cropTop, 30);
  EXPECT_EQ(m.cropBottom, 40);
  EXPECT_EQ(m.pictureTransform.scaleX, 150);
  ASSERT_EQ(m.frameLines.size(), 2u);
  EXPECT_EQ(m.frameLines[0].id, 1);
  EXPECT_EQ(m.frameLines[1].id, 3);
  EXPECT_TRUE(m.showCenterCross);
}

// A file may hold many more lines than the mask panel edits: the view draws
// the ones the panel shows, however many the file holds.
TEST(PreviewPanelModel, OnlyTheLinesThePanelShowsAreDrawn) {
  PreviewPanelSource s = base();
  s.mask.isEnabled = true;
  FrameLineLayer on;
  on.isEnabled = true;
  // The ids run 0, 1, 2 and so on, so a last kept id of 2 shows that only the first
  // kShownFrameLines entries are drawn and the rest are ignored.
  s.mask.frameLines.assign(300000, on);
  for (std::size_t i = 0; i < s.mask.frameLines.size(); ++i) s.mask.frameLines[i].id = static_cast<std::int64_t>(i);
  const auto m = makePreviewPanelModel(s, PreviewPanelUse::onScreen());
  ASSERT_EQ(m.frameLines.size(), MaskSettings::kShownFrameLines);
  EXPECT_EQ(m.frameLines.back().id, 2);
}

TEST(PreviewPanelModel, InfoTextJoinsTheChosenItemsInOrder) {
  struct Case {
    InfoOverlaySettings info;
    std::optional<QString> expected;
  } cases[] = {
      {{false, true, true, true, true, true, true}, std::nullopt},
      {{true, false, false, false, false, false, true}, std::nullopt},
      {{true, true, true, false, false, false, false}, QString::fromUtf8("Night Shoot \u00B7 Apple ProRes 422 HQ")},
      {{true, false, false, true, true, false, false}, QString::fromUtf8("00:00:04:12 \u00B7 Total 00:00:04:12")},
      {{true, false, false, false, false, true, false}, QString("IN-OUT --")},
  };
  // The first flag switches the whole overlay. The remaining chosen items are joined with " · " in
  // flag order, and with only the last flag set the text is absent.
  for (const auto& c : cases) {
    PreviewPanelSource s = base();
    s.infoOverlay = c.info;
    EXPECT_EQ(makePreviewPanelModel(s, PreviewPanelUse::onScreen()).infoOverlayText, c.expected);
  }
}

TEST(PreviewPanelModel, BadgeAndBorderFollowRecordingAndTheActiveInput) {
  PreviewPanelSource s = base();
  s.isRecording = true;
  s.player.mode = ViewSourceMode::disk;
  // Recording on the output use gives a red REC badge and a red border 2 wide.
  auto active = makePreviewPanelModel(s, PreviewPanelUse::sdiOutput());
  EXPECT_EQ(cameraStatus(active), (StatusBadge{"REC", look::red()}));
  EXPECT_EQ(borderColor(active), look::red());
  EXPECT_EQ(borderWidth(active), 2);

  s.isRecording = false;
  // When not recording, the on-screen border is bright white, and the stream's border has zero
  // alpha.
  EXPECT_EQ(borderColor(makePreviewPanelModel(s, PreviewPanelUse::onScreen())), look::white(0.85));
  EXPECT_EQ(borderColor(makePreviewPanelModel(s, PreviewPanelUse::stream())).alpha(), 0);

  s.input = InputSource::input2;
  // Selecting input 2 while input 1 stays active makes the panel inactive, with a faint border 1
  // wide.
  auto other = makePreviewPanelModel(s, PreviewPanelUse::onScreen());
  EXPECT_FALSE(other.isActive);
  EXPECT_EQ(borderColor(other), look::white(0.06));
  EXPECT_EQ(borderWidth(other), 1);

  // A default model has no state, so cameraStatus gives no badge.
  PreviewPanelModel stateless;  // no state object: no badge
  EXPECT_FALSE(cameraStatus(stateless));
}

TEST(PreviewPanelModel, FrameLineRectanglesKeepTheirRatio) {
  const QSizeF panel(1600, 900);
  struct Case {
    FrameLineStandard standard;
    double scale;
    QSizeF expected;
  } cases[] = {
      {FrameLineStandard::r1_33, 100, {1200, 900}},
      {FrameLineStandard::r1_66, 100, {1494, 900}},
      {FrameLineStandard::r1_77, 100, {1600, 900}},
      {FrameLineStandard::r1_85, 100, {1600, 1600 / 1.85}},
      {FrameLineStandard::r2_35, 100, {1600, 1600 / 2.35}},
      {FrameLineStandard::r2_39, 100, {1600, 1600 / 2.39}},
      {FrameLineStandard::r1_33, 90, {1080, 810}},
  };
  // Each rectangle has its standard's ratio, fitted inside the 1600x900 panel, scaled by scale
  // percent and centred. 1.33 is treated as 4:3 (900 * 4 / 3 = 1200) and 1.77 as 16:9, filling the
  // panel. Wider ratios keep the full width, for example 1600 / 2.39 in height, and 90 % of
  // 1200x900 gives 1080x810. The none standard gives no rectangle.
  for (const auto& c : cases) {
    FrameLineLayer line{1, true, c.standard, FrameLineColor::white, c.scale};
    const auto r = frameLineRect(line, panel);
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->width(), c.expected.width(), 1e-9);
    EXPECT_NEAR(r->height(), c.expected.height(), 1e-9);
    EXPECT_NEAR(r->center().x(), 800, 1e-9);
    EXPECT_NEAR(r->center().y(), 450, 1e-9);
  }
  EXPECT_FALSE(frameLineRect(FrameLineLayer{1, true, FrameLineStandard::none}, panel));
}

}  // namespace
}  // namespace ox
