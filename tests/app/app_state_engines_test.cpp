#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QSignalSpy>

#include <cmath>

#include "app/app_state.h"
#include "app/capture_management.h"
#include "app/inputs_state.h"
#include "app/project_state.h"
#include "app/take_state.h"
#include "app/tools_state.h"
#include "base/host_clock.h"
#include "capture/aja/aja_capture_engine.h"
#include "capture/audio/audio_level_meter.h"
#include "capture/audio/mic_audio_source.h"
#include "capture/blackmagic/blackmagic_capture_engine.h"
#include "capture/system/system_capture_engine.h"
#include "test_app.h"

namespace ox {
namespace {

TEST(CaptureEngines, OneEnginePerDeviceCreatedOnFirstUse) {
  test::ensureApp();
  ASSERT_TRUE(test::kUnderTestHost);
  AppState s;
  QSignalSpy added(&s.capture(), &CaptureManagement::ajaCaptureEnginesChanged);
  AJACaptureEngine* a = s.capture().ajaCaptureEngine("aja:0:0");
  EXPECT_EQ(s.capture().ajaCaptureEngine("aja:0:0"), a);
  EXPECT_EQ(added.count(), 1);
  EXPECT_NE(s.capture().ajaCaptureEngine("aja:0:1"), a);
  EXPECT_EQ(added.count(), 2);
  EXPECT_EQ(s.capture().ajaCaptureEngines().size(), 2u);

  BlackmagicCaptureEngine* b = s.capture().blackmagicCaptureEngine("bmd:0");
  EXPECT_EQ(s.capture().blackmagicCaptureEngine("bmd:0"), b);
  EXPECT_EQ(s.capture().blackmagicCaptureEngines().size(), 1u);
  EXPECT_EQ(added.count(), 2) << "DeckLink engines are not observed";
}

TEST(CaptureEngines, AutoRecSwitchesReachOldAndNewEngines) {
  test::ensureApp();
  AppState s;
  AJACaptureEngine* early = s.capture().ajaCaptureEngine("aja:0:0");
  BlackmagicCaptureEngine* earlyBmd = s.capture().blackmagicCaptureEngine("bmd:0");
  s.inputs().setAutoRecUsesRecordFlag(true);
  s.inputs().setAutoRecUsesTimecode(true);
  const AutoRecSources both{true, true};
  EXPECT_EQ(early->autoRecSources(), both);
  EXPECT_EQ(earlyBmd->autoRecSources(), both);
  EXPECT_EQ(s.capture().ajaCaptureEngine("aja:1:0")->autoRecSources(), both);
  EXPECT_EQ(s.capture().blackmagicCaptureEngine("bmd:3")->autoRecSources(), both);
}

// Who needs live pictures whole: a take, an enlarging transform, or panels
// not laid out yet; otherwise the largest panel, in device pixels.
TEST(LivePictureSize, LargestPanelUnlessSomethingNeedsThemWhole) {
  const std::vector<QSizeF> panels{{540, 303.75}, {320, 180}};
  const struct {
    bool recording, enlarged;
    std::vector<QSizeF> panels;
    double ratio;
    QSize size;
  } cases[] = {{false, false, panels, 1, {540, 304}}, {false, false, panels, 2, {1080, 608}},
               {true, false, panels, 1, {}},          {false, true, panels, 1, {}},
               {false, false, {}, 1, {}},             {false, false, {{0, 0}}, 1, {}}};
  for (const auto& c : cases)
    EXPECT_EQ(CaptureManagement::screenPictureSize(c.recording, c.enlarged, c.panels, c.ratio), c.size)
        << c.recording << c.enlarged << c.panels.size() << " x" << c.ratio;
}

// Every engine, AJA, DeckLink or system camera, gets the size as the state
// changes: a take starting or an enlarging transform asks for whole pictures
// at once.
TEST(LivePictureSize, EnginesFollowPanelsTakesAndTransforms) {
  test::ensureApp();
  AppState s;
  CaptureManagement& c = s.capture();
  // The engine made before any panel had a size, and one of each kind after.
  const auto sizes = [&] {
    return std::vector<QSize>{c.blackmagicCaptureEngine("bmd:0")->screenPictureSize(),
                              c.blackmagicCaptureEngine("bmd:1")->screenPictureSize(),
                              c.ajaCaptureEngine("aja:0:0")->screenPictureSize(),
                              c.systemCaptureEngine("lavfi:testsrc2")->screenPictureSize()};
  };
  EXPECT_EQ(c.blackmagicCaptureEngine("bmd:0")->screenPictureSize(), QSize()) << "no panel laid out yet";
  s.inputs().onScreenPanelSizes[InputSource::input1] = QSizeF(400, 225);
  c.updateScreenPictureSizes();
  auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  const double ratio = gui ? gui->devicePixelRatio() : 1;
  const QSize shown(int(std::ceil(400 * ratio)), int(std::ceil(225 * ratio)));
  const std::vector<QSize> small(4, shown), whole(4, QSize());
  EXPECT_EQ(sizes(), small) << "new engines too";
  s.take().setIsRecording(true);
  EXPECT_EQ(sizes(), whole);
  s.take().setIsRecording(false);
  EXPECT_EQ(sizes(), small);
  TransformSettings t;
  t.isEnabled = true;
  t.transform.scaleX = 150;
  s.tools().setTransformSettings(t, InputSource::input2);
  EXPECT_EQ(sizes(), whole);
  t.transform.scaleX = 80;  // smaller than fitted: the panel size still does
  s.tools().setTransformSettings(t, InputSource::input2);
  EXPECT_EQ(sizes(), small);
  t.transform.scaleY = 150;  // taller, but only while the aspect is free
  s.tools().setTransformSettings(t, InputSource::input2);
  EXPECT_EQ(sizes(), small);
  t.transform.aspectLocked = false;
  s.tools().setTransformSettings(t, InputSource::input2);
  EXPECT_EQ(sizes(), whole);
}

TEST(AudioLevels, MeterFollowsTheAudioSource) {
  test::ensureApp();
  AppEnvironment env;
  env.audioDevices = AudioDevices{};  // no device is switched in this test
  AppState s(env);
  s.capture().setCaptureDeviceID(QString("lavfi:testsrc2"), InputSource::input1);
  s.capture().setCaptureDeviceID(QString("bmd:0"), InputSource::input2);
  // A system capture device carries no sound; a DeckLink engine without
  // frames has a silent meter.
  EXPECT_EQ(s.capture().audioLevels(InputSource::input1), StereoLevels{});
  EXPECT_EQ(s.capture().audioLevels(InputSource::input2), StereoLevels{});

  const int16_t loud[8] = {16384, 8192, 16384, 8192, 16384, 8192, 16384, 8192};
  s.micAudio().meter().updateStereo16(loud, 4);
  s.project().setAudioSourceID("system");
  const StereoLevels mic1 = s.capture().audioLevels(InputSource::input1);
  const StereoLevels mic2 = s.capture().audioLevels(InputSource::input2);
  EXPECT_GT(mic1.left, 0.3f);
  EXPECT_GT(mic1.left, mic1.right);
  EXPECT_NEAR(mic2.left, mic1.left, 0.05f);  // the same meter for both inputs
}

}  // namespace
}  // namespace ox
