/*
 * Tests the Blackmagic capture bridge on simulated DeckLink devices, and the YUV 4:2:2 to A,R,G,B
 * converter it relies on. It covers device summaries and input status, several subscribers sharing
 * one session, in-place subscribers given host-order words in their own buffers, how a single stop
 * behaves beside a stop of all captures, start failures, falling back to fewer audio channels,
 * following format and colour-space changes, each mode's frame, audio and timecode rate, and the
 * diagnostic lines. Frames are delivered on the bridge's stream thread. Tests therefore wait with
 * waitForStreams until the simulator reports the expected number of paced consumers before
 * stepping frames, and they collect results under locks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cmath>
#include <functional>
#include <random>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <utility>
#include <vector>

#include "bridges/blackmagic/blackmagic_capture.h"
#include "model/image/yuv_converter.h"
#include "bridges/sim/sim_formats.h"
#include "bridges/sim/sim_hardware.h"
#include "model/image/simd.h"

using namespace ox;

namespace {

// Records each frame that reaches a subscriber. The callback runs on the stream thread, so every
// access takes the mutex. firstPixel keeps the four bytes of the latest frame that had pixels, and
// hadPixels shows whether each frame had any. last() needs at least one recorded frame.
struct Collector {
  std::mutex mutex;
  std::vector<BlackmagicFrameInfo> frames;
  std::vector<bool> hadPixels;
  std::vector<uint8_t> firstPixel;

  static void callback(const uint8_t* pixels, const BlackmagicFrameInfo* info, void* context) {
    auto* c = static_cast<Collector*>(context);
    std::lock_guard lock(c->mutex);
    c->frames.push_back(*info);
    c->hadPixels.push_back(pixels != nullptr);
    if (pixels) c->firstPixel.assign(pixels, pixels + 4);
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return frames.size();
  }
  BlackmagicFrameInfo last() {
    std::lock_guard lock(mutex);
    return frames.back();
  }
};

// Polls up to 2000 times, 5 ms apart, which is about ten seconds. Because the ASSERT is inside a
// helper, a failure returns only from the helper.
void waitForStreams(int n) {
  for (int i = 0; i < 2000 && sim::pacedConsumerCount() != n; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(sim::pacedConsumerCount(), n);
}

// Captures stdout only while fn runs. A failing ASSERT inside fn returns from fn, and the capture
// is still closed.
std::string capturedRun(const std::function<void()>& fn) {
  testing::internal::CaptureStdout();
  fn();
  return testing::internal::GetCapturedStdout();
}

class BlackmagicCapture : public testing::Test {
 protected:
  void SetUp() override {
    sim::setDeckLinkDevices(sim::defaultDeckLinkDevices());
    sim::setStepped(true);
  }
  void TearDown() override { BlackmagicStopAllCaptures(); }
};


// Five devices are set up: the default one, a playback-only one, one whose signal is unlocked, one
// whose detected mode cannot be read, and one in PAL mode. The cases expect the format text and
// signal flag each of these gives.
TEST_F(BlackmagicCapture, SummaryAndStatus) {
  sim::DeckLinkConfig playback;
  playback.displayName = "Out Only";
  playback.supportsCapture = false;
  playback.supportsPlayback = true;
  sim::DeckLinkConfig unlocked;
  unlocked.locked = false;
  sim::DeckLinkConfig undetectable;
  undetectable.detectedModeReadable = false;
  sim::DeckLinkConfig pal;
  pal.mode = sim::fourCC("pal ");
  sim::setDeckLinkDevices({sim::DeckLinkConfig{}, playback, unlocked, undetectable, pal});
  ASSERT_EQ(BlackmagicDeviceCount(), 5);
  BlackmagicDeviceSummary s;
  ASSERT_EQ(BlackmagicGetDeviceSummary(1, &s), 0);
  EXPECT_STREQ(s.displayName, "Out Only");
  EXPECT_EQ(s.supportsCapture, 0);
  EXPECT_EQ(s.supportsPlayback, 1);
  std::memset(&s, 0x5A, sizeof s);
  EXPECT_EQ(BlackmagicGetDeviceSummary(9, &s), -1);
  // The summary is cleared even when the call fails, so a caller never reads left-over bytes.
  EXPECT_EQ(s.displayName[0], 0);  // zeroed even so
  struct Case {
    int device;
    int32_t result;
    const char* format;
    int32_t hasSignal;
  } cases[] = {{0, 0, "1080p25", 1}, {1, -1, "", 0}, {2, 0, "No Signal", 0}, {3, 0, "Signal", 1},
               {4, 0, "PAL", 1},     {7, -1, "", 0}};
  // st is left uninitialised on purpose. Expecting "" and 0 for failing devices checks that the
  // call writes the struct even when it fails.
  for (const auto& c : cases) {
    BlackmagicInputStatus st;
    EXPECT_EQ(BlackmagicGetInputStatus(c.device, &st), c.result) << c.device;
    EXPECT_STREQ(st.format, c.format) << c.device;
    EXPECT_EQ(st.hasSignal, c.hasSignal) << c.device;
    if (c.result == 0) {
      EXPECT_STREQ(st.label, "SDI In");
    }
  }
  EXPECT_EQ(BlackmagicGetInputStatus(0, nullptr), -1);
}

// Two subscribers on one device produce a single paced consumer, so they share one session, and
// later handles are larger. At 25000/1000, that is 25 frames a second, each frame carries 48000/25
// = 1920 audio samples of 16 channels at 4 bytes each. The first frame has stream time 0 and the
// second 1000.
TEST_F(BlackmagicCapture, SubscribersShareOneSession) {
  Collector a, b;
  int64_t ha = 0, hb = 0;
  const std::string out = capturedRun([&] {
    ha = BlackmagicStartCapture(0, Collector::callback, &a);
    hb = BlackmagicStartCapture(0, Collector::callback, &b);
  });
  ASSERT_GT(ha, 0);
  ASSERT_GT(hb, ha);
  EXPECT_NE(out.find("[BMD-DIAG] start: mode=48703235"), std::string::npos) << out;
  EXPECT_NE(out.find("[BMD] audio input: 16 channels"), std::string::npos) << out;
  waitForStreams(1);
  ASSERT_TRUE(sim::advanceFrames(2));
  EXPECT_EQ(a.count(), 2u);
  EXPECT_EQ(b.count(), 2u);
  const auto f = a.last();
  EXPECT_EQ(f.hasValidInput, 1);
  EXPECT_EQ(f.width, 1920);
  EXPECT_EQ(f.bytesPerRow, 1920 * 4);
  EXPECT_EQ(f.hasTimecode, 1);
  EXPECT_EQ(f.timecodeBCD, 0x01000002u);
  EXPECT_EQ(f.embedsRecTrigger, 1);
  EXPECT_EQ(f.recTriggered, 0);
  EXPECT_EQ(f.timeScale, 25000);
  EXPECT_EQ(f.streamDuration, 1000);
  EXPECT_EQ(f.streamTime, 1000);
  EXPECT_EQ(f.audioChannels, 16);
  EXPECT_EQ(f.audioByteCount, 1920 * 16 * 4);
  // 75% grey bar through the BT.709 conversion.
  ASSERT_EQ(a.firstPixel.size(), 4u);
  EXPECT_EQ(a.firstPixel[0], 255);
  EXPECT_NEAR(a.firstPixel[1], 191, 1);
  // Stopping ha again, and stopping the handles 0 and -5, must do nothing. Subscriber b keeps
  // receiving frames while a stops at two.
  BlackmagicStopCapture(ha);
  BlackmagicStopCapture(ha);
  BlackmagicStopCapture(0);
  BlackmagicStopCapture(-5);
  ASSERT_TRUE(sim::advanceFrames(1));
  EXPECT_EQ(a.count(), 2u);
  EXPECT_EQ(b.count(), 3u);
  BlackmagicStopCapture(hb);
  // The last subscriber leaving ends the session and its stream.
  waitForStreams(0);
}

// A subscriber that takes frames in place gets the byte subscriber's frame as
// host-order words, in its own buffer with its own row stride.
struct InPlace {
  // buffer is the picture given to the bridge, and bytesSeen is a copy of the byte subscriber's
  // latest frame.
  std::vector<uint8_t> buffer, bytesSeen;
  bool refuse = false;
  int wantWidth = 0, wantHeight = 0;  // the picture size asked for; 0: the frame's
  int frames = 0, stride = 0, valid = 0, pictures = 0, width = 0, height = 0;
  // Returning null refuses the frame. The stride is padded by 64 bytes, so 1920 wide gives 7744,
  // which shows whether the bridge follows bytesPerRow. max(1, ...) keeps the buffer from being
  // empty when a size is 0.
  static uint8_t* place(int32_t, int32_t, int32_t* bytesPerRow, int32_t* pictureWidth, int32_t* pictureHeight,
                        void* context) {
    auto* p = static_cast<InPlace*>(context);
    if (p->refuse) return nullptr;
    if (p->wantWidth) {
      *pictureWidth = p->wantWidth;
      *pictureHeight = p->wantHeight;
    }
    p->stride = std::max(1, int(*pictureWidth)) * 4 + 64;
    p->buffer.assign(std::size_t(p->stride) * std::max(1, int(*pictureHeight)), 0);
    *bytesPerRow = p->stride;
    return p->buffer.data();
  }
  // Checks that a picture arrives in this subscriber's own buffer, at the stride it asked for.
  static void frame(const uint8_t* pixels, const BlackmagicFrameInfo* info, void* context) {
    auto* p = static_cast<InPlace*>(context);
    ++p->frames;
    p->valid += info->hasValidInput;
    if (pixels) {
      ++p->pictures;
      EXPECT_EQ(info->hasValidInput, 1);
      EXPECT_EQ(pixels, p->buffer.data());
      EXPECT_EQ(info->bytesPerRow, p->stride);
      p->width = info->width;
      p->height = info->height;
    }
  }
  // Copies a whole frame of bytesPerRow*height bytes, which the test later compares against the
  // in-place words.
  static void bytes(const uint8_t* pixels, const BlackmagicFrameInfo* info, void* context) {
    auto* p = static_cast<InPlace*>(context);
    if (pixels) p->bytesSeen.assign(pixels, pixels + std::size_t(info->bytesPerRow) * info->height);
  }
};

TEST_F(BlackmagicCapture, InPlaceSubscriberGetsHostOrderWords) {
  InPlace in, plain;
  // An in-place start with no place callback is refused.
  EXPECT_EQ(BlackmagicStartCaptureInPlace(0, nullptr, InPlace::frame, &in), -1);
  const std::string out = capturedRun([&] {
    ASSERT_GT(BlackmagicStartCaptureInPlace(0, InPlace::place, InPlace::frame, &in), 0);
    ASSERT_GT(BlackmagicStartCapture(0, InPlace::bytes, &plain), 0);
  });
  waitForStreams(1);
  // Compares each host-order word in the padded buffer with the byte subscriber's R, G and B. The
  // alpha in the word must be 0xFF, so bytes {255,191,191,191} must give 0xFFBFBFBF. A frame of
  // the wrong size counts as one mismatch, and the loop is skipped.
  auto mismatches = [&] {
    EXPECT_EQ(plain.bytesSeen.size(), std::size_t(1920) * 4 * 1080);
    std::size_t n = plain.bytesSeen.size() == std::size_t(1920) * 4 * 1080 ? 0 : 1;
    for (int y = 0; y < 1080 && n == 0; ++y)
      for (int x = 0; x < 1920; ++x) {
        uint32_t word;
        std::memcpy(&word, in.buffer.data() + std::size_t(y) * in.stride + 4 * x, 4);
        const uint8_t* b = plain.bytesSeen.data() + (std::size_t(y) * 1920 + x) * 4;
        n += word != (0xFF000000u | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
      }
    return n;
  };
  ASSERT_TRUE(sim::advanceFrames(1));
  ASSERT_EQ(in.pictures, 1);
  EXPECT_EQ(plain.bytesSeen[0], 255);
  EXPECT_EQ(mismatches(), 0u) << "4:2:2 input";
  in.refuse = true;  // no buffer: no picture of this frame, the signal still there
  ASSERT_TRUE(sim::advanceFrames(1));
  EXPECT_EQ(in.frames, 2);
  EXPECT_EQ(in.valid, 2);
  EXPECT_EQ(in.pictures, 1);
  // A smaller picture comes at its own size; a size the bridge cannot make gives none.
  in.refuse = false;
  in.wantWidth = 539;
  in.wantHeight = 303;
  ASSERT_TRUE(sim::advanceFrames(1));
  EXPECT_EQ(in.pictures, 2);
  EXPECT_EQ(in.width, 539);
  EXPECT_EQ(in.height, 303);
  // A width of 1921 is wider than the source. That frame brings no picture and also counts as
  // having no valid input, since valid reaches only 3 of 4.
  in.wantWidth = 1921;
  in.wantHeight = 1080;
  ASSERT_TRUE(sim::advanceFrames(1));
  EXPECT_EQ(in.frames, 4);
  EXPECT_EQ(in.valid, 3);
  EXPECT_EQ(in.pictures, 2);
  in.wantWidth = in.wantHeight = 0;
  // An RGB source from the start: every frame after the format switch is RGB.
  BlackmagicStopAllCaptures();
  waitForStreams(0);
  // The stream is stopped before the switch so that the device is RGB from the first frame of the
  // next session.
  sim::updateDeckLink(0, [](auto& d) { d.rgb444 = true; });
  capturedRun([&] {
    ASSERT_GT(BlackmagicStartCaptureInPlace(0, InPlace::place, InPlace::frame, &in), 0);
    ASSERT_GT(BlackmagicStartCapture(0, InPlace::bytes, &plain), 0);
    waitForStreams(1);
    // The format switch restarts the stream: while it has no consumer a
    // granted frame reaches no one, so frames are counted as they arrive.
    const int before = in.frames;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The loop ends on the third picture, after ten frames, or after sixty seconds, so a stalled
    // restart cannot hang the test.
    while (in.pictures < 3 && in.frames < before + 10 && std::chrono::steady_clock::now() < deadline) {
      if (sim::pacedConsumerCount() == 1)
        ASSERT_TRUE(sim::advanceFrames(1));
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  ASSERT_EQ(in.pictures, 3);
  EXPECT_EQ(mismatches(), 0u) << "RGB input";
  // An RGB source made smaller too.
  in.wantWidth = 480;
  in.wantHeight = 270;
  ASSERT_TRUE(sim::advanceFrames(1));
  EXPECT_EQ(in.pictures, 4);
  EXPECT_EQ(in.width, 480);
}

// Minor page faults of the calling thread so far.
long threadPageFaults() {
  rusage ru{};
  getrusage(RUSAGE_THREAD, &ru);
  return ru.ru_minflt;
}

// The stream thread's page faults as each subscriber is called, in order.
struct FaultProbe {
  std::mutex mutex;
  std::vector<long> inPlaceAt, bytesAt;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(std::size_t(1920) * 4 * 1080);
  // Gives one fixed 1080p buffer with packed rows and ignores the requested size.
  static uint8_t* place(int32_t, int32_t, int32_t* bytesPerRow, int32_t*, int32_t*, void* context) {
    *bytesPerRow = 1920 * 4;
    return static_cast<FaultProbe*>(context)->buffer.data();
  }
  static void inPlace(const uint8_t*, const BlackmagicFrameInfo*, void* context) {
    auto* p = static_cast<FaultProbe*>(context);
    std::lock_guard lock(p->mutex);
    p->inPlaceAt.push_back(threadPageFaults());
  }
  static void bytes(const uint8_t* pixels, const BlackmagicFrameInfo*, void* context) {
    auto* p = static_cast<FaultProbe*>(context);
    std::lock_guard lock(p->mutex);
    if (pixels) p->bytesAt.push_back(threadPageFaults());
  }
};

// A recorder subscribing to a session the live picture already holds finds
// its A,R,G,B frame's buffer made ready: the stream thread converts its first
// frame into memory already in place, rather than fault in 8 MB while the
// take's first frames arrive.
TEST_F(BlackmagicCapture, AByteSubscribersFirstFrameFindsItsBufferReady) {
  FaultProbe probe;
  capturedRun([&] { ASSERT_GT(BlackmagicStartCaptureInPlace(0, FaultProbe::place, FaultProbe::inPlace, &probe), 0); });
  waitForStreams(1);
  ASSERT_TRUE(sim::advanceFrames(2));
  const int64_t recorder = BlackmagicStartCapture(0, FaultProbe::bytes, &probe);
  ASSERT_GT(recorder, 0);
  ASSERT_TRUE(sim::advanceFrames(1));
  std::lock_guard lock(probe.mutex);
  // Three in-place calls, two before the recorder joined and one after, and one byte call for the
  // shared frame.
  ASSERT_EQ(probe.inPlaceAt.size(), 3u);
  ASSERT_EQ(probe.bytesAt.size(), 1u);
  // Between the two calls of the same frame: the conversion for the recorder.
  // A fresh 1080p buffer costs two thousand faults in 4 KB pages.
  EXPECT_LT(probe.bytesAt[0] - probe.inPlaceAt[2], 64);
  BlackmagicStopCapture(recorder);
}

// A stop that finds its session already taken by a stop of all captures
// returns only once no frame is on its way to its subscriber: its caller
// frees the subscriber's context at once.
TEST_F(BlackmagicCapture, AStopBesideAStopOfAllReturnsOnceNoFrameIsOnItsWay) {
  // The callback marks itself entered and then blocks for up to sixty seconds until it is
  // released. inCallback is atomic because the stopping thread reads it.
  struct Held {
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false, release = false;
    std::atomic<bool> inCallback{false};
    static void callback(const uint8_t*, const BlackmagicFrameInfo*, void* context) {
      auto* h = static_cast<Held*>(context);
      h->inCallback = true;
      std::unique_lock g(h->mutex);
      h->entered = true;
      h->cv.notify_all();
      h->cv.wait_for(g, std::chrono::seconds(60), [&] { return h->release; });
      h->inCallback = false;
    }
  } held;
  int64_t handle = 0;
  capturedRun([&] { handle = BlackmagicStartCapture(0, Held::callback, &held); });
  ASSERT_GT(handle, 0);
  waitForStreams(1);
  // This frame blocks inside the callback, so its thread is joined only after the release.
  std::thread frames([] { sim::advanceFrames(1); });
  bool entered = false;
  {
    std::unique_lock g(held.mutex);
    // A bounded wait, so that if no frame arrives the test fails instead of hanging.
    entered = held.cv.wait_for(g, std::chrono::seconds(120), [&] { return held.entered; });
  }
  std::thread all([] { BlackmagicStopAllCaptures(); });
  // Whichever stop comes first, the one stop must not return while the frame is held.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::atomic<bool> onItsWayAtReturn{false};
  std::thread one([&] {
    BlackmagicStopCapture(handle);
    onItsWayAtReturn = held.inCallback.load();
  });
  // Gives the single stop time to return early if it did not wait for the held frame.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  {
    std::lock_guard g(held.mutex);
    held.release = true;
  }
  held.cv.notify_all();
  one.join();
  all.join();
  frames.join();
  EXPECT_TRUE(entered) << "no frame came";
  EXPECT_FALSE(onItsWayAtReturn);
}

// A null callback and device indices 5 and -1 fail with -1. A busy device fails with -3 and starts
// no consumer.
TEST_F(BlackmagicCapture, StartFailures) {
  Collector c;
  EXPECT_EQ(BlackmagicStartCapture(0, nullptr, &c), -1);
  EXPECT_EQ(BlackmagicStartCapture(5, Collector::callback, &c), -1);
  EXPECT_EQ(BlackmagicStartCapture(-1, Collector::callback, &c), -1);
  sim::updateDeckLink(1, [](auto& d) { d.busy = true; });
  EXPECT_EQ(BlackmagicStartCapture(1, Collector::callback, &c), -3);
  EXPECT_EQ(sim::pacedConsumerCount(), 0);
  sim::updateDeckLink(1, [](auto& d) { d.busy = false; });
  EXPECT_GT(BlackmagicStartCapture(1, Collector::callback, &c), 0);  // a failed start left no session behind
}

TEST_F(BlackmagicCapture, AudioFallsBackToFewerChannels) {
  sim::updateDeckLink(0, [](auto& d) { d.maxAudioChannels = 8; });
  Collector c;
  const std::string out = capturedRun([&] { ASSERT_GT(BlackmagicStartCapture(0, Collector::callback, &c), 0); });
  EXPECT_NE(out.find("[BMD] audio input: 8 channels"), std::string::npos);
  waitForStreams(1);
  ASSERT_TRUE(sim::advanceFrames(1));
  // With 8 channels each frame carries 1920 samples * 8 * 4 bytes.
  EXPECT_EQ(c.last().audioByteCount, 1920 * 8 * 4);
}

// While unlocked, the session delivers frames with no pixels. When the device locks onto a new
// mode, the session follows the new size and rate without a restart by the subscriber, and it
// follows a switch to RGB.
TEST_F(BlackmagicCapture, SessionFollowsFormatAndColourSpace) {
  sim::updateDeckLink(0, [](auto& d) { d.locked = false; });
  Collector c;
  ASSERT_GT(BlackmagicStartCapture(0, Collector::callback, &c), 0);
  waitForStreams(1);
  ASSERT_TRUE(sim::advanceFrames(1));
  EXPECT_EQ(c.last().hasValidInput, 0);  // no source: null pixels, zero size
  EXPECT_EQ(c.last().width, 0);
  EXPECT_FALSE(c.hadPixels.back());
  const std::string out = capturedRun([&] {
    // The comma operator sets both fields in one expression.
    sim::updateDeckLink(0, [](auto& d) { d.locked = true, d.mode = sim::fourCC("hp50"); });
    ASSERT_TRUE(sim::advanceFrames(2));
  });
  EXPECT_NE(out.find("[BMD-DIAG] format changed -> 720p50 mode=68703530 1000/50000 fieldDominance=70726f67 flags=0"),
            std::string::npos)
      << out;
  EXPECT_EQ(c.last().width, 1280);
  EXPECT_EQ(c.last().timeScale, 50000);
  sim::updateDeckLink(0, [](auto& d) { d.rgb444 = true; });
  ASSERT_TRUE(sim::advanceFrames(2));
  // RGB frames come at 4 bytes per pixel of the new 1280 width.
  EXPECT_EQ(c.last().bytesPerRow, 1280 * 4);
  EXPECT_EQ(c.firstPixel, (std::vector<uint8_t>{255, 191, 191, 191}));  // device bytes, no conversion
}

// A device runs at its display mode's rate, whatever the steps of the
// clock: stream times one frame duration apart, the frames of the time that
// passed, 48 kHz audio without drift, and a timecode at the mode's rate (a
// frame pair per value above 30 frames a second).
TEST_F(BlackmagicCapture, EachModeRunsAtItsOwnRate) {
  const struct {
    const char* mode;
    int64_t duration, scale;
    int base, framesPerValue;
  } cases[] = {
      {"hp50", 1000, 50000, 25, 2},
      {"Hp29", 1001, 30000, 30, 1},
      {"23ps", 1001, 24000, 24, 1},
      {"hp59", 1001, 60000, 30, 2},
      {"Hp25", 1000, 25000, 25, 1},
  };
  // Turns a BCD timecode into a frame count at the base rate. Each byte holds two decimal digits,
  // with hours in the top byte. For example 0x00000112 at base 25 gives one second and 12 frames,
  // so 1*25+12 = 37.
  const auto tcFrames = [](uint32_t bcd, int base) {
    const auto two = [](uint32_t b) { return int64_t((b >> 4) & 0xF) * 10 + (b & 0xF); };
    const int64_t frames = two(bcd);
    EXPECT_LT(frames, base);
    return ((two(bcd >> 24) * 60 + two(bcd >> 16)) * 60 + two(bcd >> 8)) * base + frames;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    sim::setDeckLinkDevices(sim::defaultDeckLinkDevices());
    sim::updateDeckLink(0, [&](auto& d) { d.mode = sim::displayModeNamed(c.mode)->code; });
    Collector got;
    const int64_t handle = BlackmagicStartCapture(0, Collector::callback, &got);
    ASSERT_GT(handle, 0);
    waitForStreams(1);
    // 400 steps of 0.005 s are two seconds of clock, so at 50 frames a second about 100 frames are
    // expected, give or take one.
    ASSERT_TRUE(sim::advanceFrames(400, 0.005));  // two seconds
    BlackmagicStopCapture(handle);
    const double fps = double(c.scale) / c.duration;
    const auto& f = got.frames;
    ASSERT_GE(f.size(), 2u);
    EXPECT_NEAR(double(f.size()), 2 * fps, 1.0);
    int64_t samples = 0, pairs = 0;
    for (size_t i = 0; i < f.size(); ++i) {
      EXPECT_EQ(f[i].timeScale, c.scale);
      EXPECT_EQ(f[i].streamDuration, c.duration);
      ASSERT_EQ(f[i].audioChannels, 16);
      // Samples per frame are the audio bytes over 16 channels of 4 bytes. At 59.94 frames a
      // second, 48000/fps is 800.8, so each frame must carry 800 or 801 samples.
      const int frameSamples = f[i].audioByteCount / (16 * 4);
      EXPECT_NEAR(frameSamples, 48000 / fps, 1 - 1e-9) << "frame " << i;
      samples += frameSamples;
      if (i == 0) continue;
      EXPECT_EQ(f[i].streamTime - f[i - 1].streamTime, c.duration) << "frame " << i;
      const int64_t step = tcFrames(f[i].timecodeBCD, c.base) - tcFrames(f[i - 1].timecodeBCD, c.base);
      // When two frames share each timecode value, the step between frames is 0 or 1. A repeat
      // must follow a step of 1, so repeats come in pairs and make up about half of the frames.
      if (c.framesPerValue == 1) {
        EXPECT_EQ(step, 1) << "frame " << i;
      } else {
        EXPECT_TRUE(step == 0 || step == 1) << "frame " << i;
        pairs += step == 0;
        if (step == 0 && i >= 2) {
          EXPECT_EQ(tcFrames(f[i - 1].timecodeBCD, c.base) - tcFrames(f[i - 2].timecodeBCD, c.base), 1);
        }
      }
    }
    if (c.framesPerValue == 2) {
      EXPECT_NEAR(double(pairs), double(f.size()) / 2, 1.0);
    }
    // The total samples must stay within one sample of frames*48000/fps, so rounding per frame
    // never adds up.
    EXPECT_NEAR(double(samples), double(f.size()) * 48000 / fps, 1.0) << "the audio keeps pace with the frames";
  }
}

TEST_F(BlackmagicCapture, DiagnosticLinesOnThe1stAnd51stFrame) {
  Collector c;
  ASSERT_GT(BlackmagicStartCapture(0, Collector::callback, &c), 0);
  waitForStreams(1);
  const std::string out = capturedRun([&] { ASSERT_TRUE(sim::advanceFrames(51)); });
  size_t n = 0;
  for (size_t p = out.find("[BMD-DIAG] pixfmt="); p != std::string::npos; p = out.find("[BMD-DIAG] pixfmt=", p + 1))
    ++n;
  // Over 51 frames only the 1st and the 51st print a diagnostic line.
  EXPECT_EQ(n, 2u);
  EXPECT_NE(out.find("[BMD-DIAG] pixfmt=846624121 noInput=0 tc: RP188VITC1=01000001/fl8 RP188VITC2=hr1"),
            std::string::npos)
      << out;
  // On a 1/100000 s scale, 25 frames a second is a duration of 4000, and frame 51 starts at
  // 50*4000 = 200000.
  EXPECT_NE(out.find("[BMD-DIAG] streamTime=200000 dur=4000 (1/100000s) queued=0 1920x1080"), std::string::npos)
      << out;
}

// Each case is one Cb,Y,Cr,Y group with both luma values equal. It must give two identical pixels,
// with alpha 255 and colour within 2 of the expected value.
TEST(YUVConverter, KnownColoursInBothMatrices) {
  struct Case {
    ox::yuv::Matrix m;
    uint8_t y, cb, cr;
    uint8_t r, g, b;
  } cases[] = {
      {ox::yuv::Matrix::BT709, 235, 128, 128, 255, 255, 255}, {ox::yuv::Matrix::BT709, 16, 128, 128, 0, 0, 0},
      {ox::yuv::Matrix::BT709, 63, 102, 240, 255, 0, 0},      {ox::yuv::Matrix::BT709, 173, 42, 26, 0, 255, 0},
      {ox::yuv::Matrix::BT709, 32, 240, 118, 0, 0, 255},      {ox::yuv::Matrix::BT601, 81, 90, 240, 255, 0, 0},
      {ox::yuv::Matrix::BT601, 145, 54, 34, 0, 255, 0},       {ox::yuv::Matrix::BT601, 41, 240, 110, 0, 0, 255},
      {ox::yuv::Matrix::BT601, 0, 0, 0, 0, 135, 0},  // below range: clamped to 16, then the matrix
  };
  for (const auto& c : cases) {
    const uint8_t src[4] = {c.cb, c.y, c.cr, c.y};
    uint8_t dst[8];
    ASSERT_TRUE(ox::yuv::convert422ToARGB(src, 4, dst, 8, 2, 1, c.m));
    EXPECT_EQ(dst[0], 255);
    EXPECT_NEAR(dst[1], c.r, 2) << int(c.y) << "," << int(c.cb) << "," << int(c.cr);
    EXPECT_NEAR(dst[2], c.g, 2) << int(c.y) << "," << int(c.cb) << "," << int(c.cr);
    EXPECT_NEAR(dst[3], c.b, 2) << int(c.y) << "," << int(c.cb) << "," << int(c.cr);
    EXPECT_EQ(std::memcmp(dst, dst + 4, 4), 0);
  }
  uint8_t dst[8];
  // A null source fails.
  EXPECT_FALSE(ox::yuv::convert422ToARGB(nullptr, 4, dst, 8, 2, 1, ox::yuv::Matrix::BT709));
  // A source stride of 2 bytes is too short for 2 pixels at 2 bytes each, so the call fails.
  EXPECT_FALSE(ox::yuv::convert422ToARGB(dst, 2, dst, 8, 2, 1, ox::yuv::Matrix::BT709));
}

// The AVX2 conversion computes the very integers of the table path: every
// luma level with a spread of chroma pairs, at a width that leaves a tail,
// into rows on 32-byte boundaries (streamed) and off them.
TEST(YUVConverter, VectorPathMatchesTablePathExactly) {
  // AVX2 is asked for before the check, so the test is skipped only when the CPU cannot use it.
  ox::simd::setAvx2Enabled(true);
  if (!ox::simd::useAvx2()) GTEST_SKIP() << "this CPU has no AVX2";
  std::vector<int> chroma;
  // Chroma values every 5 from 0 to 255 give 52 values. The 8 edge values bring this to 60, and
  // one row is used for each (Cb, Cr) combination, 3600 rows in all.
  for (int c = 0; c < 256; c += 5) chroma.push_back(c);
  for (int c : {16, 127, 128, 129, 239, 240, 241, 255}) chroma.push_back(c);
  const int width = 2 * 128 + 6;  // 131 pairs: the luma levels, then a tail
  const int rows = int(chroma.size() * chroma.size());
  std::vector<uint8_t> src(std::size_t(width) * 2 * rows);
  for (int row = 0; row < rows; ++row) {
    uint8_t* s = src.data() + std::size_t(row) * width * 2;
    for (int pair = 0; pair < width / 2; ++pair) {
      // Cb comes from the row's remainder and Cr from its quotient, so every combination appears
      // once.
      s[4 * pair] = uint8_t(chroma[std::size_t(row) % chroma.size()]);
      // Across the first 128 pairs luma covers 0 to 255. The last 3 pairs wrap back to 0 to 5
      // through uint8_t and form the tail.
      s[4 * pair + 1] = uint8_t(2 * pair);
      s[4 * pair + 2] = uint8_t(chroma[std::size_t(row) / chroma.size()]);
      s[4 * pair + 3] = uint8_t(2 * pair + 1);
    }
  }
  for (auto m : {ox::yuv::Matrix::BT601, ox::yuv::Matrix::BT709}) {
    std::vector<uint8_t> table(std::size_t(width) * 4 * rows);
    ox::simd::setAvx2Enabled(false);
    ASSERT_TRUE(ox::yuv::convert422ToARGB(src.data(), width * 2, table.data(), width * 4, width, rows, m));
    ox::simd::setAvx2Enabled(true);
    // 262 pixels take 1048 bytes per row, which rounds up to 1056 to keep rows on 32-byte
    // boundaries. The second destination starts 4 bytes in, with packed rows, so its rows are off
    // those boundaries.
    const int alignedRowBytes = (width * 4 + 31) / 32 * 32;
    std::vector<uint8_t> store(std::size_t(alignedRowBytes) * rows + 64);
    // Moves the start forward to the next 32-byte boundary. The 64 spare bytes leave room for this
    // and for the 4-byte offset.
    uint8_t* aligned = store.data() + (32 - reinterpret_cast<std::uintptr_t>(store.data()) % 32) % 32;
    for (auto [dst, rowBytes] : {std::pair{aligned, alignedRowBytes}, std::pair{aligned + 4, width * 4}}) {
      ASSERT_TRUE(ox::yuv::convert422ToARGB(src.data(), width * 2, dst, rowBytes, width, rows, m));
      for (int row = 0; row < rows; ++row)
        ASSERT_EQ(std::memcmp(dst + std::size_t(row) * rowBytes, table.data() + std::size_t(row) * width * 4,
                              std::size_t(width) * 4),
                  0)
            << "row " << row << (dst == aligned ? " (aligned)" : " (unaligned)");
    }
    // Host-order words carry the same A,R,G,B values on both paths.
    for (bool avx2 : {true, false}) {
      ox::simd::setAvx2Enabled(avx2);
      std::vector<uint32_t> words(std::size_t(width) * rows);
      ASSERT_TRUE(ox::yuv::convert422ToARGB(src.data(), width * 2, reinterpret_cast<uint8_t*>(words.data()),
                                            width * 4, width, rows, m, ox::yuv::Layout::HostWords));
      // The expected word is built from the table path's bytes as A<<24 | R<<16 | G<<8 | B.
      for (std::size_t i = 0; i < words.size(); ++i) {
        const uint8_t* b = table.data() + 4 * i;
        ASSERT_EQ(words[i], uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3])
            << "pixel " << i << (avx2 ? " (AVX2)" : " (table)");
      }
    }
    // Leaves AVX2 on for the next matrix and for the tests that follow.
    ox::simd::setAvx2Enabled(true);
  }
}

}  // namespace
