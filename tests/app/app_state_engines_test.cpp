/*
 * Exercises the capture side of an AppState: engines are made on first request for a device id and
 * then reused, Auto-REC switches set on the inputs state must reach engines whether they exist
 * before the switch or are made after it, and each input's audio levels come from the source that
 * the project's audio source selects.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>


#include "app/app_state.h"
#include "app/capture_management.h"
#include "app/inputs_state.h"
#include "app/project_state.h"
#include "base/host_clock.h"
#include "capture/aja/aja_capture_engine.h"
#include "capture/audio/audio_level_meter.h"
#include "capture/audio/mic_audio_source.h"
#include "capture/blackmagic/blackmagic_capture_engine.h"
#include "capture/system/system_capture_engine.h"
#include "test_app.h"

namespace ox {
namespace {

// Asking for an id already seen returns the same pointer and emits nothing; each new AJA id adds
// one ajaCaptureEnginesChanged emission, while the DeckLink engine leaves the count at 2.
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

// early and earlyBmd exist before the switches are set and aja:1:0 and bmd:3 are made after, so
// the switches must be both pushed to live engines and applied to new ones.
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

  // Four interleaved stereo frames: left samples are 16384, half of the 16-bit full scale of
  // 32768, right samples a quarter of it, so left must read louder than right.
  const int16_t loud[8] = {16384, 8192, 16384, 8192, 16384, 8192, 16384, 8192};
  s.micAudio().meter().updateStereo16(loud, 4);
  // With "system" both inputs read the single microphone meter, which is why input 2 matches input
  // 1 within 0.05.
  s.project().setAudioSourceID("system");
  const StereoLevels mic1 = s.capture().audioLevels(InputSource::input1);
  const StereoLevels mic2 = s.capture().audioLevels(InputSource::input2);
  EXPECT_GT(mic1.left, 0.3f);
  EXPECT_GT(mic1.left, mic1.right);
  EXPECT_NEAR(mic2.left, mic1.left, 0.05f);  // the same meter for both inputs
}

}  // namespace
}  // namespace ox
