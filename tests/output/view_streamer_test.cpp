#include "output/stream/view_streamer.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <QColor>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <QTemporaryDir>

#include "capture/latest_frame_box.h"
#include "tools/media_overlay.h"

namespace ox {
namespace {

PicturePtr solid(QColor color, int w = 320, int h = 180) {
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  image.fill(color);
  return Picture::fromImage(image);
}

// Decodes one keyframe (with its parameter sets) and returns its size.
QSize decodedSize(const VideoFrame& f) {
  AVCodecContext* c = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264));
  avcodec_open2(c, nullptr, nullptr);
  StreamBytes b;
  auto put = [&b](const uint8_t* p, size_t n) {
    for (uint8_t x : {0, 0, 0, 1}) b.push_back(x);
    b.insert(b.end(), p, p + n);
  };
  put(f.sps.data(), f.sps.size());
  put(f.pps.data(), f.pps.size());
  for (size_t at = 0; at + 4 <= f.sampleData.size();) {
    const size_t n = size_t(f.sampleData[at]) << 24 | size_t(f.sampleData[at + 1]) << 16 |
                     size_t(f.sampleData[at + 2]) << 8 | f.sampleData[at + 3];
    put(f.sampleData.data() + at + 4, n);
    at += 4 + n;
  }
  const size_t size = b.size();
  b.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  AVPacket* p = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  p->data = b.data();
  p->size = int(size);
  QSize result;
  if (avcodec_send_packet(c, p) == 0) avcodec_send_packet(c, nullptr);
  while (avcodec_receive_frame(c, frame) == 0) result = QSize(frame->width, frame->height);
  av_frame_free(&frame);
  av_packet_free(&p);
  avcodec_free_context(&c);
  return result;
}

struct StreamerFixture : ::testing::Test {
  FakeClock clock{50.0};
  std::shared_ptr<LatestFrameBox> boxPtr = std::make_shared<LatestFrameBox>(clock);
  LatestFrameBox& box = *boxPtr;
  std::mutex mutex;
  std::vector<VideoFrame> frames;
  std::unique_ptr<ViewStreamer> streamer;

  void SetUp() override {
    ViewStreamer::Options options;
    options.clock = &clock;
    options.clockCheckInterval = 0.002;
    streamer = std::make_unique<ViewStreamer>(1, options);
    streamer->onEncoded = [this](const VideoFrame& f) {
      std::lock_guard g(mutex);
      frames.push_back(f);
    };
    streamer->configure(StreamQuality::low);
  }

  size_t count() {
    std::lock_guard g(mutex);
    return frames.size();
  }
  VideoFrame at(size_t i) {
    std::lock_guard g(mutex);
    return frames.at(i);
  }
  // Lets the tick run a while (real time; the fake clock stands still).
  void settle(double seconds = 0.05) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    streamer->sync();
  }
  bool waitFor(size_t n) {
    for (int i = 0; i < 500 && count() < n; ++i) settle(0.01);
    return count() >= n;
  }
  OutputPanel livePanel() {
    OutputPanel p;
    p.video = PanelVideo::fromBox(boxPtr);
    return p;
  }
};

TEST_F(StreamerFixture, SamePictureIsEncodedOnceThenTwiceASecond) {
  box.set(solid(Qt::red));
  streamer->setPanel(livePanel());
  streamer->start();
  ASSERT_TRUE(waitFor(1));
  settle(0.1);
  EXPECT_EQ(count(), 1u);
  const VideoFrame first = at(0);
  EXPECT_EQ(first.viewID, 1);
  EXPECT_TRUE(first.isKeyframe);
  EXPECT_FALSE(first.sps.empty());
  EXPECT_FALSE(first.pps.empty());
  EXPECT_DOUBLE_EQ(first.hostTime, 50.0);
  EXPECT_EQ(decodedSize(first), QSize(960, 540));
  // High profile (profile_idc 100) with CABAC (the PPS's entropy coding flag,
  // after two one-bit ids).
  ASSERT_GE(first.sps.size(), 2u);
  EXPECT_EQ(first.sps[1], 100);
  ASSERT_GE(first.pps.size(), 2u);
  EXPECT_EQ(first.pps[1] & 0xE0, 0xE0);

  clock.advance(0.4);
  settle();
  EXPECT_EQ(count(), 1u);
  clock.advance(0.2);  // 0.6 s since the last encode
  ASSERT_TRUE(waitFor(2));
  settle();
  EXPECT_EQ(count(), 2u);
  EXPECT_FALSE(at(1).isKeyframe);
  EXPECT_TRUE(at(1).sps.empty());

  box.set(solid(Qt::green));  // a new picture object is encoded at once
  ASSERT_TRUE(waitFor(3));
}

// A stored picture wakes the streamer: it is sent at once, not at the next
// look at the clock (an hour away here; the test clock never reaches a
// refresh).
TEST(ViewStreamerWakeTest, ANewPictureIsSentWithoutWaitingForTheClock) {
  FakeClock clock{50.0};
  auto box = std::make_shared<LatestFrameBox>(clock);
  ViewStreamer::Options options;
  options.clock = &clock;
  options.clockCheckInterval = 3600;
  ViewStreamer streamer(0, options);
  std::atomic<int> sent{0};
  streamer.onEncoded = [&](const VideoFrame&) { sent++; };
  streamer.configure(StreamQuality::low);
  const auto waitForSent = [&](int n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (sent.load() < n && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return sent.load() >= n;
  };
  OutputPanel panel;
  panel.video = PanelVideo::fromBox(box);
  streamer.setPanel(panel);
  box->set(solid(Qt::red));
  streamer.start();
  ASSERT_TRUE(waitForSent(1));
  for (int i = 2; i <= 4; ++i) {
    clock.advance(0.04);
    box->set(solid(i % 2 ? Qt::red : Qt::green));
    ASSERT_TRUE(waitForSent(i));
  }
  // Stopped, the box's stores reach nothing.
  streamer.stop();
  streamer.sync();
  for (int i = 0; i < 5; ++i) box->set(solid(Qt::blue));
  streamer.sync();
  EXPECT_EQ(sent.load(), 4);
}

// Streamers come and go while a camera stores pictures on its own thread:
// no store reaches a streamer that is gone (the sanitizer build sees it).
TEST(ViewStreamerWakeTest, StreamersComeAndGoWhilePicturesArrive) {
  auto box = std::make_shared<LatestFrameBox>();
  std::atomic<bool> running{true};
  std::atomic<int> stores{0};
  std::thread camera([&] {
    const PicturePtr pictures[2] = {solid(Qt::red, 64, 36), solid(Qt::green, 64, 36)};
    for (int i = 0; running; ++i) {
      box->set(pictures[i % 2]);
      stores++;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  OutputPanel panel;
  panel.video = PanelVideo::fromBox(box);
  int sent = 0;
  for (int round = 0; round < 10; ++round) {
    std::atomic<int> frames{0};
    {
      ViewStreamer streamer(0);
      streamer.onEncoded = [&](const VideoFrame&) { frames++; };
      streamer.configure(StreamQuality::low);
      streamer.setPanel(panel);
      streamer.start();
      const int until = stores.load() + 20;
      while (stores.load() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (round % 2) streamer.stop();
    }
    sent += frames.load();
  }
  running = false;
  camera.join();
  EXPECT_GT(sent, 0);
}

TEST_F(StreamerFixture, KeyframesAtLeastEverySecondOfTime) {
  streamer->setPanel(OutputPanel{});  // no source: black frames twice a second
  streamer->start();
  ASSERT_TRUE(waitFor(1));
  for (int i = 0; i < 6; ++i) {
    clock.advance(0.51);
    ASSERT_TRUE(waitFor(size_t(i) + 2));
  }
  double lastKey = -1;
  for (size_t i = 0; i < count(); ++i) {
    const auto f = at(i);
    if (f.isKeyframe) {
      if (lastKey >= 0) {
        EXPECT_LE(f.hostTime - lastKey, 1.03);
      }
      lastKey = f.hostTime;
    }
  }
  EXPECT_GE(at(count() - 1).hostTime - lastKey, 0.0);
  EXPECT_LT(at(count() - 1).hostTime - lastKey, 1.0);
}

TEST_F(StreamerFixture, RequestedKeyframesComeNextButHalfASecondApart) {
  streamer->setPanel(livePanel());
  box.set(solid(Qt::blue));
  streamer->start();
  ASSERT_TRUE(waitFor(1));  // 50.0: the start's keyframe
  size_t n = 1;
  auto nextFrame = [&](double dt) {
    clock.advance(dt);
    box.set(solid(Qt::blue));
    ASSERT_TRUE(waitFor(++n));
  };
  // Steps under the refresh interval: a step of the clock alone sends nothing.
  nextFrame(0.3);
  nextFrame(0.3);
  EXPECT_FALSE(at(1).isKeyframe);
  EXPECT_FALSE(at(2).isKeyframe);
  streamer->requestKeyframe();  // 0.6 s after the last keyframe: the next frame
  streamer->sync();
  nextFrame(0.04);
  EXPECT_TRUE(at(3).isKeyframe);
  nextFrame(0.04);
  EXPECT_FALSE(at(4).isKeyframe);

  // A storm of requests (viewers reconnecting, asking before every frame)
  // at 25 frames a second: keyframes at least 0.5 s apart, and none of the
  // requests waits longer than that.
  for (int i = 0; i < 75; ++i) {
    streamer->requestKeyframe();
    streamer->sync();
    nextFrame(0.04);
  }
  std::vector<double> keys;
  for (size_t i = 3; i < count(); ++i)
    if (at(i).isKeyframe) keys.push_back(at(i).hostTime);
  ASSERT_GE(keys.size(), 5u);
  for (size_t i = 1; i < keys.size(); ++i) {
    EXPECT_GE(keys[i] - keys[i - 1], 0.5 - 1e-9);
    // The tick runs on real time beside the test's steps: a step may be
    // taken a frame late.
    EXPECT_LE(keys[i] - keys[i - 1], 0.5 + 3 * 0.04 + 1e-9);
  }
}

TEST_F(StreamerFixture, QualityChangeStartsANewSessionWithAKeyframe) {
  streamer->setPanel(livePanel());
  box.set(solid(Qt::white));
  streamer->start();
  ASSERT_TRUE(waitFor(1));
  ::testing::internal::CaptureStdout();
  streamer->configure(StreamQuality::standard);
  clock.advance(0.04);
  box.set(solid(Qt::white));
  ASSERT_TRUE(waitFor(2));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[STREAM] view 1: encoder 1280x720 @ 5000 kb/s"), std::string::npos) << out;
  EXPECT_TRUE(at(1).isKeyframe);
  EXPECT_EQ(decodedSize(at(1)), QSize(1280, 720));
}

// A disk player's tap: the frame due now, with a serial per decoded frame.
struct FakeTap : FrameTap {
  mutable std::mutex m;
  std::optional<TapFrame> frame;
  std::optional<TapFrame> frameAt(double) const override {
    std::lock_guard g(m);
    return frame;
  }
  void show(PicturePtr p, uint64_t serial) {
    std::lock_guard g(m);
    frame = TapFrame{std::move(p), serial, 0};
  }
};

TEST_F(StreamerFixture, DiskFramesAreEncodedOncePerNewFrame) {
  auto tap = std::make_shared<FakeTap>();
  tap->show(solid(Qt::red), 1);
  OutputPanel panel;
  panel.video = PanelVideo::fromTap(tap);
  streamer->setPanel(panel);
  streamer->start();
  ASSERT_TRUE(waitFor(1));
  streamer->setPanel(panel);  // the service renews the panel: the same tap keeps its serial
  settle(0.1);
  EXPECT_EQ(count(), 1u);
  tap->show(solid(Qt::green), 2);
  ASSERT_TRUE(waitFor(2));
  settle();
  EXPECT_EQ(count(), 2u);
  clock.advance(0.6);  // a paused take is still sent twice a second
  ASSERT_TRUE(waitFor(3));
}

TEST_F(StreamerFixture, NoPanelSendsNothing) {
  streamer->start();
  box.set(solid(Qt::red));
  clock.advance(2);
  settle(0.1);
  EXPECT_EQ(count(), 0u);
}

TEST_F(StreamerFixture, EncoderFailureIsPrintedOncePerStatus) {
  ViewStreamer::Options options;
  options.clock = &clock;
  options.clockCheckInterval = 0.002;
  std::atomic<int> attempts{0};
  std::atomic<int> status{-12};
  options.makeEncoder = [&](int, int, int64_t, int* s) -> std::unique_ptr<H264Encoder> {
    attempts++;
    *s = status.load();
    return nullptr;
  };
  ViewStreamer failing(0, options);
  failing.setPanel(OutputPanel{});
  // Each refresh interval on the fake clock brings one more attempt; the
  // tick may run late on a busy machine, so the test waits for it.
  const auto nextAttempt = [&] {
    const int before = attempts.load();
    clock.advance(0.6);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (attempts.load() == before && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    failing.sync();
    return attempts.load() > before;
  };
  ::testing::internal::CaptureStdout();
  failing.start();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(nextAttempt());
  status = -22;
  ASSERT_TRUE(nextAttempt());
  failing.stop();
  failing.sync();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_GE(attempts.load(), 4);
  size_t lines = 0;
  for (size_t p = out.find("encoder create failed"); p != std::string::npos; p = out.find("encoder create failed", p + 1)) lines++;
  EXPECT_EQ(lines, 2u) << out;
  EXPECT_NE(out.find("[STREAM] encoder create failed: -12"), std::string::npos);
  EXPECT_NE(out.find("[STREAM] encoder create failed: -22"), std::string::npos);
}

TEST(ViewStreamerComposeTest, PictureKeyAndOverlay) {
  OutputPanel panel;
  QImage overlay(100, 50, QImage::Format_ARGB32_Premultiplied);
  overlay.fill(Qt::transparent);
  overlay.setPixelColor(0, 0, QColor(255, 255, 255));  // top-left corner of the panel overlay
  panel.overlay = overlay;
  // A 16:9 red picture fills a 16:9 frame.
  const QImage out = ViewStreamer::compose(solid(Qt::red, 160, 90), panel, QSize(320, 180), 0);
  EXPECT_EQ(out.size(), QSize(320, 180));
  EXPECT_EQ(out.pixelColor(160, 90), QColor(Qt::red));
  EXPECT_EQ(out.pixelColor(0, 0), QColor(Qt::white));  // overlay scaled over the frame
  // No picture: black with the overlay.
  const QImage black = ViewStreamer::compose(nullptr, panel, QSize(320, 180), 0);
  EXPECT_EQ(black.pixelColor(160, 90), QColor(Qt::black));
  // A 4:3 picture is pillar-boxed in black, a half-size transform leaves a border.
  const QImage boxed = ViewStreamer::compose(solid(Qt::green, 40, 30), OutputPanel{}, QSize(320, 180), 0);
  EXPECT_EQ(boxed.pixelColor(5, 90), QColor(Qt::black));
  EXPECT_EQ(boxed.pixelColor(160, 90), QColor(Qt::green));
  OutputPanel half;
  half.picture.scaleX = 50;
  const QImage small = ViewStreamer::compose(solid(Qt::red, 160, 90), half, QSize(320, 180), 0);
  EXPECT_EQ(small.pixelColor(160, 90), QColor(Qt::red));
  EXPECT_EQ(small.pixelColor(40, 20), QColor(Qt::black));
  // A green-screen key removes the green picture down to the black canvas.
  OutputPanel keyed;
  keyed.key.isEnabled = true;
  const QImage k = ViewStreamer::compose(solid(QColor(0, 255, 0), 160, 90), keyed, QSize(320, 180), 0);
  EXPECT_EQ(k.pixelColor(160, 90), QColor(Qt::black));
}

// The mix tool's media lies over the picture at its opacity, fitted into the frame.
TEST(ViewStreamerComposeTest, MediaAtItsOpacity) {
  QTemporaryDir dir;
  QImage logo(40, 40, QImage::Format_ARGB32_Premultiplied);
  logo.fill(QColor(0, 0, 255));
  ASSERT_TRUE(logo.save(dir.filePath("logo.png")));
  OutputPanel panel;
  panel.picture.scaleX = 50;  // the red picture covers the middle half
  panel.media = MediaOverlayLayer{MediaOverlaySource::loadNow(dir.filePath("logo.png")), LayerTransform{}, 50};
  ASSERT_TRUE(panel.media->source);
  const QImage out = ViewStreamer::compose(solid(Qt::red, 160, 90), panel, QSize(320, 180), 0);
  const auto near = [](QColor c, int r, int g, int b) {
    return std::abs(c.red() - r) <= 2 && std::abs(c.green() - g) <= 2 && std::abs(c.blue() - b) <= 2;
  };
  EXPECT_PRED4(near, out.pixelColor(160, 90), 128, 0, 127);  // half blue over red
  EXPECT_PRED4(near, out.pixelColor(160, 5), 0, 0, 128);     // half blue over black
  EXPECT_PRED4(near, out.pixelColor(20, 90), 0, 0, 0);       // beside the square medium
}


// Viewers get whole pictures: a streaming view holds its live box to full
// size (the reduced picture the screen left there goes at once) and lets go
// when it stops, moves to another box or goes.
TEST(ViewStreamerWakeTest, StreamingHoldsTheLiveBoxToFullSize) {
  FakeClock clock{50.0};
  auto box = std::make_shared<LatestFrameBox>(clock), other = std::make_shared<LatestFrameBox>(clock);
  ViewStreamer::Options options;
  options.clock = &clock;
  auto streamer = std::make_unique<ViewStreamer>(0, options);
  streamer->configure(StreamQuality::low);
  OutputPanel panel;
  panel.video = PanelVideo::fromBox(box);
  streamer->setPanel(panel);
  box->set(solid(Qt::red), true);
  EXPECT_FALSE(box->fullSizeHeld()) << "not streaming yet";
  streamer->start();
  EXPECT_TRUE(box->fullSizeHeld());
  EXPECT_EQ(box->read().image, nullptr);
  streamer->stop();
  EXPECT_FALSE(box->fullSizeHeld());
  streamer->start();
  panel.video = PanelVideo::fromBox(other);
  streamer->setPanel(panel);
  EXPECT_FALSE(box->fullSizeHeld());
  EXPECT_TRUE(other->fullSizeHeld());
  streamer->sync();
  streamer.reset();
  EXPECT_FALSE(other->fullSizeHeld());
}

}  // namespace
}  // namespace ox
