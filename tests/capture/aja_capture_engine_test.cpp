/*
 * Tests AJACaptureEngine against a simulated AJA driver whose frames arrive only when a test steps
 * them. The fixture installs the default simulated cards and a full-size screen panel, then builds
 * the engine on the simulated clock. Each test starts a capture and waits for the connection
 * result. It then steps frames and pumps the main thread until a condition holds, and checks the
 * log, the capture handle, the pictures, the error text and the callbacks. TearDown destroys the
 * engine before draining the main thread and stopping every capture, so no session leaks into the
 * next test.
 */
#include "capture/aja/aja_capture_engine.h"

#include <gtest/gtest.h>

#include "capture_test_support.h"

using namespace ox;
using namespace ox::test;

namespace {

// Fixture shared by the engine tests; `engine` is built anew for each test.
class AJAEngine : public testing::Test {
 protected:
  void SetUp() override {
    ensureApplication();
    sim::setAjaCards(sim::defaultAjaCards());
    // In stepped mode the tests produce frames themselves through step and sim::advanceFrames.
    sim::setStepped(true);
    // A panel that shows the input whole.
    engine->screenReaders()->show(this, QSize(1920, 1080));
  }
  // The engine goes first so its own teardown ends its subscription; draining then runs what it
  // queued for the main thread, and AJAStopAllCaptures ends anything still open.
  void TearDown() override {
    engine.reset();
    drainMain();
    AJAStopAllCaptures();
  }
  // Starts on (device, input) and waits for the connection result.
  void startAndConnect(int device, int input) {
    engine->start(device, input);
    // isReconnecting stays true until the start result has reached the engine; pumpUntil fails the
    // test if that never happens.
    ASSERT_TRUE(pumpUntil([&] { return !engine->isReconnecting(); }));
  }
  // Lets the simulated clock pass `seconds` without frames, then ticks the watchdog.
  void silenceThenWatchdog(double seconds) {
    // One frame period is 0.04 s, so 3.2 s is about 80 periods; the extra one makes sure the span
    // is passed even when the division truncates.
    ASSERT_TRUE(sim::advanceFrames(int(seconds / 0.04) + 1));
    drainMain();
    // The watchdog is ticked by hand here; a tick can begin a reconnect, so the helper waits for
    // that to finish.
    engine->checkSignalHealth();
    ASSERT_TRUE(pumpUntil([&] { return !engine->isReconnecting(); }));
  }

  // Built on the simulated clock, so the engine's timeouts follow simulated time and not wall
  // time.
  std::unique_ptr<AJACaptureEngine> engine = std::make_unique<AJACaptureEngine>(sim::clock());
};


// Known driver codes map to operator texts; any other code falls back to a generic text carrying
// the number, as -7 shows.
TEST(AJAEngineTexts, StartErrorsBecomeOperatorTexts) {
  struct Case {
    int64_t code;
    const char* text;
  } cases[] = {
      {-1, "AJA device not found by the driver. Unplug and reconnect the AJA (Thunderbolt), or switch it off and on."},
      {-2, "No input signal"},
      {-3, "The AJA device is busy. Quit AJA ControlPanel / Control Room or any other app using it."},
      {-7, "Couldn't start AJA capture (error -7)"},
  };
  for (const auto& c : cases) EXPECT_EQ(AJACaptureEngine::messageForStartError(c.code), c.text);
}

TEST_F(AJAEngine, FramesBecomePicturesInTheBoxAndOnTheMainThread) {
  int formatChanges = 0;
  engine->onFormatChanged = [&] { ++formatChanges; };
  LogCapture log;
  startAndConnect(0, 0);
  // A positive handle means a live session; 0 means none, as the no-signal test shows.
  ASSERT_GT(engine->captureHandle(), 0);
  ASSERT_TRUE(waitForCaptureThreads(1));
  step(3);
  ASSERT_TRUE(pumpUntil([&] { return engine->latestImage() != nullptr; }));
  const std::string out = log.take();
  EXPECT_TRUE(contains(out, "[AJA] (re)connect succeeded for device 0 input 0, handle ")) << out;
  // Three frames of one size announce the size only once, and the format callback fires once.
  EXPECT_EQ(occurrences(out, "[AJA] feed is now 1920x1080\n"), 1u);
  EXPECT_TRUE(contains(out, "[TC-DBB] changed to 0x0 (0)\n")) << out;
  EXPECT_EQ(formatChanges, 1);
  const auto img = engine->latestImage();
  EXPECT_EQ(img->width(), 1920);
  EXPECT_EQ(img->image().pixel(0, 0), qRgb(191, 191, 191));
  // The output box and the engine hand out the same picture object, not copies of it.
  EXPECT_EQ(engine->outputFrame()->read().image, img);
  EXPECT_FALSE(engine->errorMessage());
}

// Restarting on the indexes already in use is a no-op; other indexes get a fresh, larger handle
// and end the old session.
TEST_F(AJAEngine, StartTwiceDoesNothingAndOtherIndexesReplaceTheSubscription) {
  startAndConnect(0, 0);
  const int64_t first = engine->captureHandle();
  engine->start(0, 0);
  EXPECT_FALSE(engine->isReconnecting());
  EXPECT_EQ(engine->captureHandle(), first);
  startAndConnect(0, 1);
  EXPECT_GT(engine->captureHandle(), first);
  ASSERT_TRUE(waitForCaptureThreads(1));  // the first session ended with its only subscriber
  // Stopping a handle that was already replaced must not disturb the live session, which still
  // delivers a picture.
  AJAStopCapture(first);                  // stale: harmless
  step(1);
  ASSERT_TRUE(pumpUntil([&] { return engine->latestImage() != nullptr; }));
}

TEST_F(AJAEngine, NoSignalRetriesAfterTheTimeoutAndRecovers) {
  // Format 0 makes the start fail with -2, which the engine shows as "No input signal" and which
  // leaves the handle at 0.
  sim::updateAjaInput(0, 1, [](auto& in) { in.format = 0; });
  LogCapture log;
  startAndConnect(0, 1);
  EXPECT_EQ(engine->errorMessage(), "No input signal");
  EXPECT_EQ(engine->captureHandle(), 0);
  // Right after the failure the 3 s timeout has not passed, so the watchdog must not retry yet.
  engine->checkSignalHealth();  // before the timeout: nothing
  EXPECT_FALSE(engine->isReconnecting());
  silenceThenWatchdog(3.2);
  EXPECT_EQ(engine->errorMessage(), "No input signal");
  // With a format again, the next watchdog retry connects; in all, two failed attempts and two
  // timeouts are logged.
  sim::updateAjaInput(0, 1, [](auto& in) { in.format = 10; });
  silenceThenWatchdog(3.2);
  EXPECT_FALSE(engine->errorMessage());
  EXPECT_GT(engine->captureHandle(), 0);
  const std::string out = log.take();
  EXPECT_EQ(occurrences(out, "[AJA] (re)connect failed for device 0 input 1: AJAStartCapture returned -2\n"), 2u)
      << out;
  EXPECT_EQ(occurrences(out, "[AJA] no frames for 3s — reconnecting device 0 input 1\n"), 2u) << out;
  EXPECT_TRUE(contains(out, "[AJA] (re)connect succeeded for device 0 input 1"));
}

TEST_F(AJAEngine, SignalLossReconnectsAndKeepsTheLastPicture) {
  startAndConnect(0, 0);
  ASSERT_TRUE(waitForCaptureThreads(1));
  step(2);
  ASSERT_TRUE(pumpUntil([&] { return engine->latestImage() != nullptr; }));
  const int64_t before = engine->captureHandle();
  // A stalled input stops frames while the session stays open, so only the watchdog can notice.
  sim::updateAjaInput(0, 0, [](auto& in) { in.stalled = true; });
  LogCapture log;
  silenceThenWatchdog(3.5);
  const std::string out = log.take();
  EXPECT_TRUE(contains(out, "[AJA] no frames for 3s — reconnecting device 0 input 0\n")) << out;
  EXPECT_GT(engine->captureHandle(), before);
  // The reconnect keeps the last picture on screen instead of clearing it.
  EXPECT_NE(engine->latestImage(), nullptr);
  // Still one capture thread: the old session was ended before the new one started.
  ASSERT_TRUE(waitForCaptureThreads(1));  // the old session was ended first
  sim::updateAjaInput(0, 0, [](auto& in) { in.stalled = false; });
  const auto last = engine->latestImage();
  LogCapture after;
  step(1);
  ASSERT_TRUE(pumpUntil([&] { return engine->latestImage() != last; }));
  // The size is unchanged across the reconnect, so no new "feed is now" line is logged.
  EXPECT_FALSE(contains(after.take(), "feed is now"));  // same size after the reconnect
}

TEST_F(AJAEngine, OverlappingConnectsLeaveOneSubscription) {
  // Three starts before any result arrives; only the result for the last request may stay
  // subscribed.
  engine->start(0, 0);
  engine->start(0, 1);
  engine->start(0, 0);  // back again before any result arrived
  ASSERT_TRUE(pumpUntil([&] { return !engine->isReconnecting() && engine->captureHandle() > 0; }));
  drainMain();
  ASSERT_TRUE(waitForCaptureThreads(1));
  engine->stop();
  ASSERT_TRUE(waitForCaptureThreads(0));  // nothing left subscribed
  // The card is let go once its thread has ended, on the thread that ended it.
  EXPECT_TRUE(pumpUntil([] { return sim::ajaCardState(0).streamHolders == 0; }));
}

TEST_F(AJAEngine, BusyCardShowsTheBusyText) {
  sim::updateAjaCard(0, [](auto& c) { c.busy = true; });
  startAndConnect(0, 0);
  EXPECT_EQ(engine->errorMessage(),
            "The AJA device is busy. Quit AJA ControlPanel / Control Room or any other app using it.");
}

// A start result that lands after stop is ended at once, so the handle stays 0 and the card is
// released.
TEST_F(AJAEngine, ResultArrivingAfterStopIsEndedAtOnce) {
  engine->start(0, 0);
  engine->stop();
  ASSERT_TRUE(pumpUntil([&] { return !engine->isReconnecting(); }));
  EXPECT_EQ(engine->captureHandle(), 0);
  ASSERT_TRUE(waitForCaptureThreads(0));
  EXPECT_TRUE(pumpUntil([] { return sim::ajaCardState(0).streamHolders == 0; }));
}

// The record flag is sent on every frame, but the callback fires only when it changes: true, then
// false.
TEST_F(AJAEngine, CameraRecordFlagIsPublishedOncePerChange) {
  std::vector<bool> reports;
  engine->onRecordSignalChanged = [&](bool r) { reports.push_back(r); };
  startAndConnect(0, 0);
  ASSERT_TRUE(waitForCaptureThreads(1));
  step(2);
  sim::updateAjaInput(0, 0, [](auto& in) { in.cameraRecording = true; });
  step(3);
  ASSERT_TRUE(pumpUntil([&] { return engine->cameraIsRecording(); }));
  sim::updateAjaInput(0, 0, [](auto& in) { in.cameraRecording = false; });
  step(3);
  ASSERT_TRUE(pumpUntil([&] { return !engine->cameraIsRecording(); }));
  EXPECT_EQ(reports, (std::vector<bool>{true, false}));
}

TEST_F(AJAEngine, RecordRunTimecodeStartsATakeOnceArmed) {
  // SDI 2 of the default card: a Rec Run camera without record flag.
  sim::updateAjaInput(0, 1, [](auto& in) { in.sendsRecordFlag = false; });
  std::vector<bool> reports;
  engine->onRecordSignalChanged = [&](bool r) { reports.push_back(r); };
  startAndConnect(0, 1);
  ASSERT_TRUE(waitForCaptureThreads(1));
  LogCapture log;
  // 56 frames at 0.04 s make 2.24 s of standing timecode, enough to arm the start.
  step(56);  // 2.2 s standing still
  sim::updateAjaInput(0, 1, [](auto& in) { in.cameraRecording = true; });
  step(2);
  // Two running frames are not yet enough to start a take.
  EXPECT_FALSE(engine->cameraIsRecording());
  step(2);
  ASSERT_TRUE(pumpUntil([&] { return engine->cameraIsRecording(); }));
  const std::string out = log.take();
  EXPECT_TRUE(contains(out, "[TC] Rec Run timecode detected — auto-REC start armed\n")) << out;
  EXPECT_TRUE(contains(out, "[REC-SIGNAL] -> RECORDING (source: timecode)\n")) << out;
  EXPECT_EQ(reports, (std::vector<bool>{true}));
}

TEST_F(AJAEngine, EmbeddedAudioFeedsTheLevelMeter) {
  // Audio capture is switched on before the start, and switched off at the end so later tests
  // begin without it.
  AJASetAudioCaptureEnabled(true);
  startAndConnect(0, 0);
  ASSERT_TRUE(waitForCaptureThreads(1));
  EXPECT_EQ(engine->audioMeter().read().peaks.left, 0.0f);
  step(1);
  // The simulated tone peaks at -20 dBFS.
  EXPECT_NEAR(engine->audioMeter().read().peaks.left, 0.1f, 0.01f);
  EXPECT_NEAR(engine->audioMeter().read().peaks.right, 0.1f, 0.01f);
  AJASetAudioCaptureEnabled(false);
}

TEST_F(AJAEngine, DestroyedEngineEndsItsSubscription) {
  startAndConnect(0, 0);
  ASSERT_TRUE(waitForCaptureThreads(1));
  engine.reset();
  ASSERT_TRUE(waitForCaptureThreads(0));
  // Frames stepped after destruction must not reach the destroyed engine.
  step(1);  // no publication reaches a destroyed engine
}

// Shown small, the live picture comes at the panel's size; the moment the
// SDI output or the stream holds the box, the first picture they read is
// whole, the screen's then made from it; without a panel nothing is made.
TEST_F(AJAEngine, PicturesAtThePanelsSizeUntilAReaderHoldsFullSize) {
  LogCapture log;
  // Showing again with the same owner replaces its panel size.
  engine->screenReaders()->show(this, QSize(480, 270));
  startAndConnect(0, 0);
  ASSERT_TRUE(waitForCaptureThreads(1));
  step(2);
  ASSERT_TRUE(pumpUntil([&] { return engine->latestImage() != nullptr; }));
  EXPECT_EQ(engine->latestImage()->image().size(), QSize(480, 270));
  EXPECT_EQ(engine->latestImage()->image().pixel(0, 0), qRgb(191, 191, 191)) << "the grey bar, as at full size";
  const auto box = engine->outputFrame();
  EXPECT_EQ(box->read().image, engine->latestImage());
  // While the hold exists, the box is emptied until a full-size picture arrives; the screen
  // picture is then scaled from that picture.
  auto hold = box->holdFullSize();
  EXPECT_EQ(box->read().image, nullptr);
  const PicturePtr small = engine->latestImage();
  step(1);
  ASSERT_TRUE(pumpUntil([&] { return box->read().image != nullptr && engine->latestImage() != small; }));
  EXPECT_EQ(box->read().image->image().size(), QSize(1920, 1080));
  EXPECT_EQ(engine->latestImage()->image().size(), QSize(480, 270));
  EXPECT_EQ(engine->latestImage()->image().pixel(0, 0), qRgb(191, 191, 191));
  // Releasing the hold returns the box to panel-size pictures.
  hold.reset();
  engine->screenReaders()->show(this, QSize(700, 400));
  step(1);
  ASSERT_TRUE(pumpUntil([&] { return box->read().image && box->read().image->width() == 700; }));
  // The panel keeps the 16:9 shape: 700 × 1080 / 1920 = 393.75, which rounds to 394.
  EXPECT_EQ(engine->latestImage()->image().size(), QSize(700, 394));
  // With no panel and no hold, no new pictures are made, so the engine and the box keep the last
  // one.
  engine->screenReaders()->hide(this);
  const PicturePtr last = engine->latestImage();
  step(2);
  drainMain();
  EXPECT_EQ(engine->latestImage(), last);
  EXPECT_EQ(box->read().image, last);
}

}  // namespace
