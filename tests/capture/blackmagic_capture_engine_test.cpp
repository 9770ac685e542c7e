/*
 * Drives BlackmagicCaptureEngine and BlackmagicRecordStateDetector against simulated DeckLink
 * hardware that only moves when a test steps it. Each engine test starts a capture, advances
 * frames with step(), then pumps the main queue until the engine's published state settles:
 * timecode text, pictures, signal, record flag or error text. It then checks that state and the
 * printed log. The fixture gives each test one engine and destroys it before every capture is
 * stopped, so no subscription is left open for the next test.
 */
#include "capture/blackmagic/blackmagic_capture_engine.h"

#include <gtest/gtest.h>

#include "capture_test_support.h"
#include "capture/system/stream_clock.h"

using namespace ox;
using namespace ox::test;

namespace {

class BMDEngine : public testing::Test {
 protected:
  void SetUp() override {
    ensureApplication();
    sim::setDeckLinkDevices(sim::defaultDeckLinkDevices());
    // Stepped mode means frames arrive only through step() or sim::advanceFrames, so each test
    // decides how many frames the engine sees; the panel below is keyed by the fixture itself, and
    // a later show(this, ...) resizes it rather than adding one.
    sim::setStepped(true);
    // A panel that shows the input whole.
    engine->screenReaders()->show(this, QSize(1920, 1080));
  }
  // The engine goes first and its pending publications are drained before
  // BlackmagicStopAllCaptures closes whatever is still open, such as a raw subscription left
  // behind by an assertion that ended a test early.
  void TearDown() override {
    engine.reset();
    drainMain();
    BlackmagicStopAllCaptures();
  }
  // Connecting finishes off the caller and ends with isReconnecting() false whether it worked or
  // not, so tests with a busy or missing device also get past this and then read errorMessage().
  void startAndConnect(int device) {
    engine->start(device);
    ASSERT_TRUE(pumpUntil([&] { return !engine->isReconnecting(); }));
  }

  // Made with the simulator's clock; TearDown resets it before captures are stopped.
  std::unique_ptr<BlackmagicCaptureEngine> engine = std::make_unique<BlackmagicCaptureEngine>(sim::clock());
};

// A timecode is always present; by default the frame has a valid picture, no embedded trigger and
// no trigger set.
BlackmagicFrameInfo frame(uint32_t bcd, bool embeds = false, bool triggered = false, bool valid = true) {
  BlackmagicFrameInfo f{};
  f.hasValidInput = valid;
  f.hasTimecode = 1;
  f.timecodeBCD = bcd;
  f.embedsRecTrigger = embeds;
  f.recTriggered = triggered;
  return f;
}


TEST(BMDTimecodeText, BCDBytesFromHoursDown) {
  struct Case {
    uint32_t bcd;
    const char* text;
  } cases[] = {{0x01020304, "01:02:03:04"}, {0x23595924, "23:59:59:24"}, {0, "00:00:00:00"}, {0x0000001F, "00:00:00:115"}};
  // Bytes run from hours in the top byte down to frames in the lowest, each written as its high
  // nibble then its low nibble in decimal, so 0x1F gives "1" then "15", i.e. "115".
  for (const auto& c : cases) EXPECT_EQ(BlackmagicCaptureEngine::format(c.bcd), c.text);
}

TEST(BMDRecordState, TriggerBitsAndFrozenTimecode) {
  BlackmagicRecordStateDetector d;
  const AutoRecSources both{true, true};
  LogCapture log;
  // A frame with the trigger embedded but clear gives nullopt; the first set trigger gives true,
  // and a repeat gives nullopt because only changes are reported.
  EXPECT_EQ(d.updateRecordingState(frame(1, true, false), both), std::nullopt);
  EXPECT_EQ(d.updateRecordingState(frame(2, true, true), both), true);
  EXPECT_EQ(d.updateRecordingState(frame(3, true, true), both), std::nullopt);
  EXPECT_EQ(d.updateRecordingState(frame(4, true, true, false), both), std::nullopt);  // no picture: ignored
  // Only the timecode source now: the recording ends on the fifth identical value.
  const AutoRecSources tcOnly{false, true};
  // These frames still carry a set trigger, but tcOnly leaves the camera trigger out of the
  // decision, so only the repeated 9 counts.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(d.updateRecordingState(frame(9, true, true), tcOnly), std::nullopt);
  EXPECT_EQ(d.updateRecordingState(frame(9, true, true), tcOnly), false);
  // Already stopped, so a frame without the trigger flags changes nothing.
  EXPECT_EQ(d.updateRecordingState(frame(9), tcOnly), std::nullopt);
  const std::string out = log.take();
  // Each message appears exactly once across all the frames above, so messages are printed on
  // change only.
  EXPECT_EQ(occurrences(out, "[BMD] camera embeds an SDI REC trigger — using it as the REC source\n"), 1u);
  EXPECT_EQ(occurrences(out, "[BMD] REC signal -> RECORDING\n"), 1u);
  EXPECT_EQ(occurrences(out, "[BMD] REC signal -> STOPPED\n"), 1u);
  // A running timecode never reports recording; a timecode that never ran reports nothing.
  BlackmagicRecordStateDetector fresh;
  for (uint32_t i = 0; i < 20; ++i) EXPECT_EQ(fresh.updateRecordingState(frame(i), tcOnly), std::nullopt);
  // Twenty frames at one value, more than the five that ended the recording above, still give
  // nullopt because this detector never reported recording.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(fresh.updateRecordingState(frame(5), tcOnly), std::nullopt);
}

TEST_F(BMDEngine, FramesPublishPictureTimecodeAndSignal) {
  LogCapture log;
  startAndConnect(0);
  ASSERT_TRUE(waitForCaptureThreads(1));
  // The timecode reaches frame 03 after three frames, but the text shows only once the main thread
  // publishes it, hence the pump.
  step(3);
  ASSERT_TRUE(pumpUntil([&] { return engine->timecodeText() == "01:00:00:03"; }));
  ASSERT_NE(engine->latestImage(), nullptr);
  EXPECT_EQ(engine->latestImage()->height(), 1080);
  const QRgb grey = engine->latestImage()->image().pixel(0, 0);  // the 75% grey bar, opaque
  EXPECT_EQ(qAlpha(grey), 255);
  // 75% of 255 is 191.25, so 191 within one; equal channels make it grey.
  EXPECT_NEAR(qRed(grey), 191, 1);
  EXPECT_EQ(qRed(grey), qGreen(grey));
  EXPECT_EQ(qRed(grey), qBlue(grey));
  EXPECT_TRUE(engine->hasSignal());
  EXPECT_TRUE(engine->cameraSendsRecordTrigger());
  // Compared by pointer: with the full-size panel from SetUp, the box holds the very picture the
  // engine holds.
  EXPECT_EQ(engine->outputFrame()->read().image, engine->latestImage());
  EXPECT_NEAR(engine->audioMeter().read().peaks.left, 0.1f, 0.01f);
  const std::string out = log.take();
  // The handle number varies, so only the text before it is matched; the timecode flags line
  // appears once over three frames.
  EXPECT_TRUE(contains(out, "[BMD] (re)connect succeeded for device 0, handle ")) << out;
  EXPECT_EQ(occurrences(out, "[BMD-TC] flags=0x8 embedsRecTrigger=1 recTriggered=0 userBits=0x0\n"), 1u) << out;
}

TEST_F(BMDEngine, CameraTriggerStartsAndStopsOnce) {
  std::vector<bool> reports;
  // Records every change; the check at the end wants exactly one true and one false across several
  // frames of each state.
  engine->onRecordSignalChanged = [&](bool r) { reports.push_back(r); };
  startAndConnect(0);
  ASSERT_TRUE(waitForCaptureThreads(1));
  step(2);
  sim::updateDeckLink(0, [](auto& d) { d.cameraRecording = true; });
  step(3);
  ASSERT_TRUE(pumpUntil([&] { return engine->cameraIsRecording(); }));
  sim::updateDeckLink(0, [](auto& d) { d.cameraRecording = false; });
  step(3);
  ASSERT_TRUE(pumpUntil([&] { return !engine->cameraIsRecording(); }));
  EXPECT_EQ(reports, (std::vector<bool>{true, false}));
}

TEST_F(BMDEngine, NoInputSourceClearsThePictureAndEmptiesTheBox) {
  startAndConnect(0);
  ASSERT_TRUE(waitForCaptureThreads(1));
  step(1);
  ASSERT_TRUE(pumpUntil([&] { return engine->latestImage() != nullptr; }));
  // Unlocking the input removes the source: the signal goes, and both the engine's picture and the
  // box's are cleared rather than left on the last frame.
  sim::updateDeckLink(0, [](auto& d) { d.locked = false; });
  step(1);
  ASSERT_TRUE(pumpUntil([&] { return !engine->hasSignal(); }));
  EXPECT_EQ(engine->latestImage(), nullptr);
  EXPECT_EQ(engine->outputFrame()->read().image, nullptr);
}

TEST_F(BMDEngine, BusyDeviceIsRetriedByTheWatchdog) {
  // Busy before start, so the first connect fails with the busy text.
  sim::updateDeckLink(1, [](auto& d) { d.busy = true; });
  LogCapture log;
  startAndConnect(1);
  EXPECT_EQ(engine->errorMessage(), "Blackmagic device busy — close Media Express or any other app using it.");
  sim::updateDeckLink(1, [](auto& d) { d.busy = false; });
  // Clearing the busy flag alone does not reconnect; the retry starts only when
  // checkSignalHealth() runs after these frames, as the no-frames line in the log shows.
  ASSERT_TRUE(sim::advanceFrames(80));
  engine->checkSignalHealth();
  ASSERT_TRUE(pumpUntil([&] { return !engine->isReconnecting(); }));
  EXPECT_FALSE(engine->errorMessage());
  EXPECT_GT(engine->captureHandle(), 0);
  const std::string out = log.take();
  EXPECT_TRUE(contains(out, "[BMD] (re)connect failed for device 1: BlackmagicStartCapture returned -3\n")) << out;
  EXPECT_TRUE(contains(out, "[BMD] no frames for 3s — reconnecting device 1\n")) << out;
}

TEST_F(BMDEngine, MissingDeviceGivesTheGeneralText) {
  // Index 5 has no simulated device, so the general message is shown, not the busy one.
  startAndConnect(5);
  EXPECT_EQ(engine->errorMessage(), "Couldn't start Blackmagic capture");
}

TEST_F(BMDEngine, StartOnAnotherDeviceEndsTheOldSubscription) {
  startAndConnect(0);
  const int64_t first = engine->captureHandle();
  // Starting the device already running keeps the same subscription handle.
  engine->start(0);
  EXPECT_EQ(engine->captureHandle(), first);
  // After the switch to device 1 only one capture thread is left, so the old subscription ended;
  // stop() then leaves none.
  startAndConnect(1);
  ASSERT_TRUE(waitForCaptureThreads(1));
  EXPECT_NE(engine->captureHandle(), first);
  engine->stop();
  ASSERT_TRUE(waitForCaptureThreads(0));
}

TEST_F(BMDEngine, ConnectFinishingAfterStopIsClosedAtOnce) {
  engine->start(0);
  // stop() comes before the connect completes; when it does complete, what it opened is closed at
  // once, leaving handle 0, no capture thread and the "--" placeholder.
  engine->stop();
  ASSERT_TRUE(pumpUntil([&] { return !engine->isReconnecting(); }));
  EXPECT_EQ(engine->captureHandle(), 0);
  ASSERT_TRUE(waitForCaptureThreads(0));
  EXPECT_EQ(engine->timecodeText(), "--");
}

// The live picture comes at the size the panels show it, made in the
// conversion; the box holds it while nothing holds the box to full size,
// and the first picture a full-size holder reads is whole, the screen's
// then made from it. Without a panel no picture is made, and the signal
// and the last picture stand.
TEST_F(BMDEngine, PicturesAtThePanelsSizeUntilAReaderHoldsFullSize) {
  LogCapture log;
  // Same key as SetUp's panel, so this shrinks that panel to 540x304 instead of adding a second
  // one.
  engine->screenReaders()->show(this, QSize(540, 304));
  startAndConnect(0);
  ASSERT_TRUE(waitForCaptureThreads(1));
  step(2);
  ASSERT_TRUE(pumpUntil([&] { return engine->latestImage() != nullptr; }));
  EXPECT_EQ(engine->latestImage()->image().size(), QSize(540, 304));
  const QRgb grey = engine->latestImage()->image().pixel(0, 0);  // the 75% grey bar, as at full size
  EXPECT_NEAR(qRed(grey), 191, 1);
  const auto box = engine->outputFrame();
  EXPECT_EQ(box->read().image, engine->latestImage());
  // Kept alive until reset() below; the engine has to notice the hold before it makes its next
  // picture at full size.
  auto hold = box->holdFullSize();
  EXPECT_EQ(box->read().image, nullptr);
  const PicturePtr small = engine->latestImage();
  step(1);
  // Waits for a new frame: the box gets a whole 1920x1080 picture and the engine a new 540x304 one
  // scaled from it.
  ASSERT_TRUE(pumpUntil([&] { return box->read().image != nullptr && engine->latestImage() != small; }));
  EXPECT_EQ(box->read().image->image().size(), QSize(1920, 1080));
  EXPECT_EQ(engine->latestImage()->image().size(), QSize(540, 304)) << "the screen's, from the whole picture";
  EXPECT_NEAR(qRed(engine->latestImage()->image().pixel(0, 0)), 191, 1);
  hold.reset();
  // The largest of two panels.
  int other = 0;
  // A second panel keyed by a local int; at 1100x619 it is larger than 540x304, so pictures are
  // made at its size and, with no hold left, the engine and the box share one.
  engine->screenReaders()->show(&other, QSize(1100, 619));
  step(1);
  ASSERT_TRUE(pumpUntil([&] { return box->read().image && box->read().image->width() == 1100; }));
  EXPECT_EQ(engine->latestImage(), box->read().image);
  EXPECT_EQ(engine->latestImage()->image().size(), QSize(1100, 619));
  engine->screenReaders()->hide(&other);
  engine->screenReaders()->hide(this);
  const PicturePtr last = engine->latestImage();
  const PicturePtr boxed = box->read().image;
  // Kept to show below that frames still arrive while no panel is shown.
  const std::string timecode = engine->timecodeText();
  step(2);
  ASSERT_TRUE(pumpUntil([&] { return engine->timecodeText() != timecode; }));
  EXPECT_EQ(engine->latestImage(), last);
  EXPECT_EQ(box->read().image, boxed);
  EXPECT_TRUE(engine->hasSignal());
  EXPECT_TRUE(contains(log.take(), "[BMD] (re)connect succeeded for device 0"));
}

}  // namespace

// The device's stream ends where the program closes the device, once its
// last subscriber lets go: a take opening it again finds no stream running
// (its start-up is no break). One subscriber of two letting go ends nothing.
TEST_F(BMDEngine, ClosingTheDeviceEndsItsStream) {
  // Device 0's stream clock; running().latest and .line have values only while its stream runs.
  const auto clock = deckLinkStreamClock(0);
  startAndConnect(0);
  ASSERT_TRUE(waitForCaptureThreads(1));
  step(3);
  ASSERT_TRUE(pumpUntil([&] { return clock->running().latest.has_value(); }));
  // A second subscriber with a callback that ignores each frame; if an assertion ends the test
  // early, TearDown's BlackmagicStopAllCaptures still closes it.
  const int64_t other = BlackmagicStartCapture(0, [](const uint8_t*, const BlackmagicFrameInfo*, void*) {}, nullptr);
  ASSERT_GT(other, 0);
  engine.reset();  // the live view lets go; the other subscriber holds the device
  EXPECT_TRUE(clock->running().latest.has_value());
  EXPECT_TRUE(clock->running().line.has_value());
  const uint64_t stream = clock->running().stream;
  // The last subscriber is gone: the capture thread ends and latest and line clear, while the
  // stream number stays the same.
  BlackmagicStopCapture(other);
  ASSERT_TRUE(waitForCaptureThreads(0));
  EXPECT_FALSE(clock->running().latest.has_value());
  EXPECT_FALSE(clock->running().line.has_value());
  EXPECT_EQ(clock->running().stream, stream);
}
