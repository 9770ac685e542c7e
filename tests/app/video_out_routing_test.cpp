/*
 * Drives AppState against two simulated AJA cards and checks how the output device, the processing
 * flag, the format label and the active input pick between compositor output (processed or clean
 * camera) and the card's own passthrough. The fixture builds each AppState through make() and
 * captures stdout for every test so routing log lines can be searched. Teardown destroys the state
 * before stopping every AJA output and capture. The last test counts signal emissions to see which
 * setting changes re-run the routing.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/app_state.h"
#include "app/capture_management.h"
#include "app/inputs_state.h"
#include "app/output_state.h"
#include "bridges/aja/aja_capture.h"
#include "bridges/sim/sim_aja_card.h"
#include "bridges/sim/sim_hardware.h"
#include "capture/aja/aja_capture_engine.h"
#include "output/sdi/aja_output_engine.h"
#include "output/sdi/output_compositor.h"
#include "test_app.h"

namespace ox {
namespace {

class VideoOutRouting : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ensureApp();
    ASSERT_TRUE(test::kUnderTestHost);
    // Two card entries make card 1 exist, so "aja:1:0" names a real input on another card rather
    // than an unknown device.
    sim::setAjaCards({sim::AjaCardConfig{}, sim::AjaCardConfig{}});
    ::testing::internal::CaptureStdout();
  }
  void TearDown() override {
    // The state goes first, so its engines and compositor are gone before the bridge-wide stops
    // run.
    state.reset();
    AJAStopAllOutputs();
    AJAStopAllCaptures();
    ::testing::internal::GetCapturedStdout();
  }
  AppState& make() {
    state = std::make_unique<AppState>();
    return *state;
  }
  std::unique_ptr<AppState> state;
};

// In these tests "ajaout:0:1" selects output 1 of card 0 and "aja:0:0" input 0 of card 0. The
// format source is set only when the active input is on the output's card.
TEST_F(VideoOutRouting, ProcessedOutputFollowsTheActiveAJAInput) {
  AppState& s = make();
  s.capture().setCaptureDeviceID(QString("aja:0:0"), InputSource::input1);
  s.output().setVideoOutDeviceID(QString("ajaout:0:1"));
  const AJAOutputEngine& engine = s.videoOutEngine();
  ASSERT_GT(engine.outputHandle(), 0);
  EXPECT_EQ(engine.currentOutputIndex(), 1);
  EXPECT_FALSE(engine.currentHardwareRoute());
  EXPECT_TRUE(s.videoOutCompositor().isRunning());
  EXPECT_EQ(s.videoOutCompositor().mode(), OutputCompositor::Mode::processed);
  EXPECT_EQ(s.output().videoOutFormatSourceDeviceID(), QString("aja:0:0"));
  EXPECT_EQ(sim::ajaCardState(0).outputs[1].routedFrameBuffer, true);
  const int64_t handle = engine.outputHandle();
  // Setting the same active input re-runs the routing, and the unchanged handle shows that the run
  // leaves a matching output alone.
  s.inputs().setActiveInput(InputSource::input1);  // the routing runs again: nothing changes
  EXPECT_EQ(engine.outputHandle(), handle);

  // A DeckLink input: no source on the card, the running output stays.
  s.capture().setCaptureDeviceID(QString("bmd:0"), InputSource::input1);
  EXPECT_EQ(engine.outputHandle(), handle);
  EXPECT_EQ(s.output().videoOutFormatSourceDeviceID(), std::nullopt);
  // Another card's input is no source either.
  s.capture().setCaptureDeviceID(QString("aja:1:0"), InputSource::input1);
  EXPECT_EQ(s.output().videoOutFormatSourceDeviceID(), std::nullopt);

  // The frames come: the renderer draws and the card plays them.
  ASSERT_TRUE(test::waitUntil([&] { return s.videoOutCompositor().renderer().renderedFrames() >= 3; }, 20000));
  ASSERT_TRUE(test::waitUntil([&] { return sim::ajaCardState(0).outputs[1].framesPlayed >= 3; }, 20000));

  // Clearing the device stops the engine, the compositor and the card's playback together.
  s.output().setVideoOutDeviceID(std::nullopt);
  EXPECT_EQ(engine.outputHandle(), 0);
  EXPECT_FALSE(s.videoOutCompositor().isRunning());
  EXPECT_FALSE(sim::ajaCardState(0).outputs[1].playing);
}

TEST_F(VideoOutRouting, CleanCameraAtAChosenFormatAndPassthrough) {
  AppState& s = make();
  s.capture().setCaptureDeviceID(QString("aja:0:0"), InputSource::input1);
  // With processing off and a format the card lists, the compositor runs in clean-camera mode at
  // that format. The frame rate comes from the label, here 50.
  s.output().setVideoOutProcessingEnabled(false);
  s.output().setVideoOutFormatLabel(QString("1080p 50"));
  s.output().setVideoOutDeviceID(QString("ajaout:0:1"));
  const AJAOutputEngine& engine = s.videoOutEngine();
  ASSERT_GT(engine.outputHandle(), 0);
  EXPECT_EQ(engine.currentForcedFormatID(), 23);
  EXPECT_EQ(engine.framesPerSecond(), 50);
  EXPECT_EQ(s.videoOutCompositor().mode(), OutputCompositor::Mode::cleanCamera);
  EXPECT_TRUE(s.videoOutCompositor().isRunning());
  AJACaptureEngine* camera = s.capture().ajaCaptureEngine("aja:0:0");
  // Clean camera needs the AJA capture running, so routing starts it.
  EXPECT_TRUE(test::waitUntil([&] { return camera->captureHandle() > 0; }, 10000));  // the source was started

  // No format chosen (or one the card does not list): the card's own passthrough.
  s.output().setVideoOutFormatLabel(QString("1080p 99"));
  EXPECT_TRUE(engine.currentHardwareRoute());
  EXPECT_FALSE(s.videoOutCompositor().isRunning());
  const auto card = sim::ajaCardState(0);
  EXPECT_EQ(card.outputs[1].routedInputSource, sim::kSourceSDI1);
  EXPECT_EQ(card.reference, 1 + sim::kSourceSDI1);
  ASSERT_TRUE(engine.requested);
  EXPECT_EQ(*engine.requested, (AJAOutputEngine::Request{0, 1, 0, false, 0, true}));

  // Passthrough without an AJA source on the card turns the output off.
  ::testing::internal::GetCapturedStdout();
  ::testing::internal::CaptureStdout();
  s.capture().setCaptureDeviceID(QString("bmd:0"), InputSource::input1);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ::testing::internal::CaptureStdout();
  EXPECT_NE(out.find("[AJA-OUT] passthrough off: active input has no AJA source on output device 0\n"),
            std::string::npos);
  EXPECT_EQ(engine.outputHandle(), 0);
  EXPECT_EQ(sim::ajaCardState(0).reference, 0);
}

TEST_F(VideoOutRouting, PassthroughOnTheDefaultFormatIsRestarted) {
  AppState& s = make();
  s.capture().setCaptureDeviceID(QString("aja:0:0"), InputSource::input1);
  s.output().setVideoOutDeviceID(QString("ajaout:0:1"));
  // A format of 0 on the simulated input is treated as no signal, as the engine's error message
  // below shows.
  sim::updateAjaInput(0, 0, [](auto& in) { in.format = 0; });
  // Processing on with a dark source: the default format.
  s.output().setVideoOutProcessingEnabled(false);
  s.output().setVideoOutProcessingEnabled(true);
  EXPECT_TRUE(s.videoOutEngine().isOnDefaultFormat());
  // Passthrough of a dark input waits for it, retrying.
  s.output().setVideoOutProcessingEnabled(false);
  EXPECT_EQ(s.videoOutEngine().outputHandle(), 0);
  EXPECT_EQ(s.videoOutEngine().errorMessage(), QString("Source input has no signal"));
  // Passthrough of a dark input leaves the output off, sets an error and keeps retrying. Giving
  // the input a format lets a retry start the output within 5 seconds.
  EXPECT_TRUE(s.videoOutEngine().isRetrying());
  sim::updateAjaInput(0, 0, [](auto& in) { in.format = 10; });
  ASSERT_TRUE(test::waitUntil([&] { return s.videoOutEngine().outputHandle() > 0; }, 5000));
  EXPECT_TRUE(s.videoOutEngine().currentHardwareRoute());
  EXPECT_EQ(s.videoOutEngine().errorMessage(), std::nullopt);
}

// Each routing run with an AJA source emits the format-source signal twice, once to clear and once
// to set. So 2 means one run and 0 means no run.
TEST_F(VideoOutRouting, SideEffectsRunOnTheirChangesOnly) {
  AppState& s = make();
  s.capture().setCaptureDeviceID(QString("aja:0:0"), InputSource::input1);
  s.output().setVideoOutDeviceID(QString("ajaout:0:1"));
  // Every routing run with an AJA source clears and sets the format source.
  QSignalSpy runs(&s.output(), &OutputState::videoOutFormatSourceDeviceIDChanged);
  struct Step {
    const char* name;
    std::function<void()> change;
    int expected;
  };
  // Repeating the format label or processing value is ignored. Repeating the active input or the
  // output device still re-runs. The other input's device does not re-run.
  const Step steps[] = {
      {"same format label", [&] { s.output().setVideoOutFormatLabel(std::nullopt); }, 0},
      {"same processing", [&] { s.output().setVideoOutProcessingEnabled(true); }, 0},
      {"same active input", [&] { s.inputs().setActiveInput(InputSource::input1); }, 2},
      {"same output", [&] { s.output().setVideoOutDeviceID(QString("ajaout:0:1")); }, 2},
      {"new format label", [&] { s.output().setVideoOutFormatLabel(QString("1080p 25")); }, 2},
      {"new processing", [&] { s.output().setVideoOutProcessingEnabled(false); }, 2},
      {"the active input's device", [&] { s.capture().setCaptureDeviceID(QString("aja:0:1"), InputSource::input1); }, 2},
      {"the other input's device", [&] { s.capture().setCaptureDeviceID(QString("aja:0:1"), InputSource::input2); }, 0},
  };
  for (const auto& step : steps) {
    runs.clear();
    step.change();
    EXPECT_EQ(runs.count(), step.expected) << step.name;
  }
}

}  // namespace
}  // namespace ox
