#include "output/stream/network_stream_service.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <thread>

#include "../support/stream_test_viewer.h"
#include "capture/latest_frame_box.h"
#include "output/stream/stream_quality.h"
#include "output_test_support.h"

namespace ox {
namespace {

using test::ensureApp;

bool waitUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < timeoutMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  return done();
}

struct FakeProgram {
  QString project = "Shoot Day";
  int inputCount = 2;
  std::array<PanelInputState, 2> inputs;
  bool recording = false;
  std::array<QString, 4> slate;
  InputSource active = InputSource::input1;
  std::shared_ptr<LatestFrameBox> ajaBox = std::make_shared<LatestFrameBox>();
  std::shared_ptr<LatestFrameBox> bmdBox = std::make_shared<LatestFrameBox>();
  std::vector<std::tuple<InputSource, QSizeF, double, PreviewPanelUse>> renders;
  int reads = 0;  // of the project name, input count and inputs

  std::shared_ptr<OutputStateSource> source() {
    auto s = std::make_shared<OutputStateSource>();
    s->projectName = [this] {
      ++reads;
      return project;
    };
    s->inputCount = [this] {
      ++reads;
      return inputCount;
    };
    s->input = [this](InputSource i) {
      ++reads;
      return inputs[size_t(i)];
    };
    s->ajaFrameBox = [this](const QString& id) {
      return id == "aja:0:1" ? ajaBox : std::shared_ptr<LatestFrameBox>();
    };
    s->blackmagicFrameBox = [this](const QString&) { return bmdBox; };
    s->renderPanel = [this](InputSource i, QSizeF size, double scale, PreviewPanelUse use) {
      renders.emplace_back(i, size, scale, use);
      QImage image((size * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
      image.fill(Qt::transparent);
      return image;
    };
    s->isRecording = [this] { return recording; };
    s->takeTime = [] { return QStringLiteral("00:00:04:12"); };
    s->slateFields = [this] { return slate; };
    s->activeInput = [this] { return active; };
    return s;
  }
};

NetworkStreamService::Options loopbackOptions() {
  NetworkStreamService::Options o;
  o.server.address = QHostAddress::LocalHost;
  o.server.makeAdvertiser = nullptr;
  o.hostName = [] { return std::string("Cart"); };
  return o;
}

TEST(StreamStatusRulesTest, StatusRecord) {
  FakeProgram p;
  p.inputCount = 1;
  p.inputs[1].showsDisk = true;
  p.inputs[1].loadedClipName = "A003";
  p.inputs[0].loadedClipName = "ignored while live";
  p.slate = {"", "12", "3", ""};
  p.active = InputSource::input2;
  auto s = NetworkStreamService::makeStatus(*p.source());
  EXPECT_FALSE(s.recording);
  EXPECT_EQ(s.takeTime, "");
  EXPECT_EQ(s.clipNames, (std::vector<std::string>{"", "A003"}));  // two entries with one input shown
  EXPECT_EQ(s.modes, (std::vector<std::string>{"Live", "Disk"}));
  EXPECT_EQ(s.slate, "SC 12 \u00B7 SH 3");
  EXPECT_EQ(s.activeView, 1);
  p.recording = true;
  p.slate = {"1", "2", "3", "4"};
  s = NetworkStreamService::makeStatus(*p.source());
  EXPECT_EQ(s.takeTime, "00:00:04:12");
  EXPECT_EQ(s.slate, "EP 1 \u00B7 SC 2 \u00B7 SH 3 \u00B7 TK 4");
  p.slate = {};
  EXPECT_EQ(NetworkStreamService::makeStatus(*p.source()).slate, "");
}

TEST(StreamSceneRulesTest, PictureSourceOfEachInput) {
  FakeProgram p;
  auto source = p.source();
  struct Case {
    bool showsDisk, hasFile, hasTap;
    std::optional<QString> device;
    PanelVideo::Kind video;
    const LatestFrameBox* box;
  };
  const Case cases[] = {
      {false, false, false, QString("aja:0:1"), PanelVideo::Kind::live, p.ajaBox.get()},
      {false, false, false, QString("bmd:2"), PanelVideo::Kind::live, p.bmdBox.get()},
      {false, false, false, QString("lavfi:testsrc2"), PanelVideo::Kind::none, nullptr},  // system device: black
      {false, false, false, std::nullopt, PanelVideo::Kind::none, nullptr},
      {true, true, true, QString("aja:0:1"), PanelVideo::Kind::disk, nullptr},
      {true, false, true, QString("aja:0:1"), PanelVideo::Kind::none, nullptr},  // no media file
      {true, true, false, std::nullopt, PanelVideo::Kind::none, nullptr},        // no player tap
  };
  for (const auto& c : cases) {
    p.inputs[0] = {};
    p.inputs[0].showsDisk = c.showsDisk;
    p.inputs[0].hasPlaybackFile = c.hasFile;
    p.inputs[0].captureDeviceID = c.device;
    struct Tap : FrameTap {
      std::optional<TapFrame> frameAt(double) const override { return std::nullopt; }
    };
    if (c.hasTap) p.inputs[0].diskOutput = std::make_shared<Tap>();
    const auto panel = NetworkStreamService::makePanel(*source, 0, QSize(1280, 720));
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->video.kind, c.video) << c.device.value_or("none").toStdString();
    EXPECT_EQ(panel->video.live.get(), c.box);
  }
}

TEST(StreamSceneRulesTest, OverlaySizeTransformAndInputCount) {
  FakeProgram p;
  auto source = p.source();
  p.inputs[0].onScreenPanelSize = QSizeF(10, 300);  // too narrow: the default size
  p.inputs[1].onScreenPanelSize = QSizeF(640, 360);
  p.inputs[1].transform = LayerTransform{50, 50, true, 10, 0, 0};
  auto first = NetworkStreamService::makePanel(*source, 0, QSize(1280, 720));
  auto second = NetworkStreamService::makePanel(*source, 1, QSize(1280, 720));
  ASSERT_EQ(p.renders.size(), 2u);
  EXPECT_EQ(std::get<1>(p.renders[0]), QSizeF(960, 540));
  EXPECT_DOUBLE_EQ(std::get<2>(p.renders[0]), 1280.0 / 960.0);
  EXPECT_EQ(std::get<1>(p.renders[1]), QSizeF(640, 360));
  EXPECT_DOUBLE_EQ(std::get<2>(p.renders[1]), 2.0);
  // The stream's overlay leaves out the active border the SDI output draws.
  for (const auto& render : p.renders) {
    EXPECT_TRUE(std::get<3>(render).outputOverlay);
    EXPECT_FALSE(std::get<3>(render).showsActiveBorder);
  }
  EXPECT_EQ(first->overlay.size(), QSize(1280, 720));
  EXPECT_EQ(first->picture, LayerTransform{});  // transform tool off: neutral
  EXPECT_EQ(second->picture.scaleX, 50);
  p.inputCount = 1;
  EXPECT_FALSE(NetworkStreamService::makePanel(*source, 1, QSize(1280, 720)));
}

TEST(NetworkStreamServiceTest, StartStopAndHello) {
  ensureApp();
  FakeProgram p;
  p.inputs[0].name = "A Cam";
  p.inputs[1].name = "B Cam";
  auto source = p.source();
  NetworkStreamService service(loopbackOptions());
  // Without a program: the fallback hello.
  EXPECT_EQ(service.makeHello(), (StreamHello{1, "Cart", "", {{0, "Input 1", 1280, 720}, {1, "Input 2", 1280, 720}}}));
  int running = 0, quality = 0;
  QObject::connect(&service, &NetworkStreamService::isRunningChanged, [&] { running++; });
  QObject::connect(&service, &NetworkStreamService::qualityChanged, [&] { quality++; });
  ::testing::internal::CaptureStdout();
  service.start(source);
  service.start(source);  // running: only the reference is renewed
  service.setQuality(StreamQuality::standard);  // same value: nothing
  EXPECT_EQ(quality, 0);
  service.setQuality(StreamQuality::low);
  EXPECT_EQ(quality, 1);
  p.inputCount = 1;
  // A viewer's hello carries the values as they are when it comes.
  ASSERT_TRUE(waitUntil([&] { return service.server().port() != 0; }));
  test::StreamTestViewer viewer;
  ASSERT_TRUE(viewer.connect(service.server().port(), false));
  ASSERT_TRUE(waitUntil([&] {
    viewer.pumpUntil(0.005, [&] { return viewer.helloCount() > 0; });
    return viewer.helloCount() > 0;
  }));
  EXPECT_EQ(viewer.hello(), (StreamHello{1, "Cart", "Shoot Day", {{0, "A Cam", 960, 540}}}));
  EXPECT_EQ(service.makeHello(), (StreamHello{1, "Cart", "Shoot Day", {{0, "A Cam", 960, 540}}}));
  service.stop();
  service.stop();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(running, 2);
  EXPECT_FALSE(service.isRunning());
  EXPECT_NE(out.find("[STREAM] started (Standard)"), std::string::npos) << out;
  EXPECT_EQ(out.find("[STREAM] started", out.find("[STREAM] started") + 1), std::string::npos) << out;
  const auto stopped = out.find("[STREAM] stopped");
  ASSERT_NE(stopped, std::string::npos);
  EXPECT_EQ(out.find("[STREAM] stopped", stopped + 1), std::string::npos);
}

// With nobody watching, the scene timer reads nothing of the program for
// the hello (nor the host name); a viewer that comes gets a hello built
// for it, with the values as they are then.
TEST(NetworkStreamServiceTest, HelloIsBuiltOnlyForAViewer) {
  ensureApp();
  FakeProgram p;
  p.inputs[0].name = "A Cam";
  auto source = p.source();
  int hostNameReads = 0;
  auto options = loopbackOptions();
  options.hostName = [&] {
    ++hostNameReads;
    return std::string("Cart");
  };
  NetworkStreamService service(options);
  service.start(source);
  ASSERT_TRUE(waitUntil([&] { return service.server().port() != 0; }));
  const int builds = service.helloSnapshotsBuilt(), reads = p.reads, nameReads = hostNameReads;
  // Fifty firings of the 0.1 s timer: five seconds when the machine keeps up.
  const int ticks = service.sceneTicks();
  ASSERT_TRUE(waitUntil([&] { return service.sceneTicks() >= ticks + 50; }, 120000));
  EXPECT_EQ(service.helloSnapshotsBuilt(), builds);
  EXPECT_EQ(p.reads, reads);
  EXPECT_EQ(hostNameReads, nameReads);

  p.inputs[0].name = "Renamed";
  p.project = "Day Two";
  test::StreamTestViewer viewer;
  ASSERT_TRUE(viewer.connect(service.server().port(), false));
  ASSERT_TRUE(waitUntil([&] {
    viewer.pumpUntil(0.005, [&] { return viewer.helloCount() > 0; });
    return viewer.helloCount() > 0;
  }));
  EXPECT_EQ(viewer.hello()->projectName, "Day Two");
  EXPECT_EQ(viewer.hello()->views.at(0).name, "Renamed");
  EXPECT_EQ(service.helloSnapshotsBuilt(), builds + 1);
  EXPECT_EQ(hostNameReads, nameReads);
  viewer.close();
  EXPECT_TRUE(waitUntil([&] { return service.viewers().isEmpty(); }));
  service.stop();
}

// A viewer that never sends a hello is listed by its address and gets both
// views and the status.
TEST(NetworkStreamServiceTest, SilentViewerGetsBothViewsAndStatus) {
  ensureApp();
  FakeProgram p;
  p.inputs[0].captureDeviceID = "aja:0:1";
  auto source = p.source();
  NetworkStreamService service(loopbackOptions());
  service.setQuality(StreamQuality::low);
  service.start(source);
  ASSERT_TRUE(waitUntil([&] { return service.server().port() != 0; }));
  QImage image(640, 360, QImage::Format_ARGB32_Premultiplied);
  image.fill(QColor(40, 80, 160));
  p.ajaBox->set(Picture::fromImage(image));

  test::StreamTestViewer viewer;
  ASSERT_TRUE(viewer.connect(service.server().port(), false));
  std::atomic<bool> finished{false};
  bool received = false;
  std::thread reader([&] {
    received = viewer.pumpUntil(60, [&] {
      return viewer.view(0).decoded >= 2 && viewer.view(1).decoded >= 2 && viewer.statuses().size() >= 2;
    });
    finished = true;
  });
  waitUntil([&] { return finished.load(); }, 65000);
  reader.join();
  EXPECT_TRUE(received);
  EXPECT_EQ(service.viewers(), QStringList{"127.0.0.1"});
  EXPECT_EQ(viewer.helloCount(), 1);
  EXPECT_EQ(viewer.view(0).decodeErrors, 0);
  EXPECT_FALSE(viewer.peerClosed());
  viewer.close();
  EXPECT_TRUE(waitUntil([&] { return service.viewers().isEmpty(); }));
  service.stop();
}

// A viewer that connects and leaves over and over changes the list every
// time; the log gets about one list line a second, ending with the list as
// it is.
TEST(NetworkStreamServiceTest, ViewerListLinesAtMostOnceASecond) {
  ensureApp();
  NetworkStreamService service(loopbackOptions());
  ::testing::internal::CaptureStdout();
  service.start({});
  ASSERT_TRUE(waitUntil([&] { return service.server().port() != 0; }));
  QElapsedTimer elapsed;
  elapsed.start();
  for (int i = 0; i < 20; ++i) {
    test::StreamTestViewer v;
    ASSERT_TRUE(v.connect(service.server().port()));
    ASSERT_TRUE(waitUntil([&] { return service.viewers().size() == 1; }));
    v.close();
    ASSERT_TRUE(waitUntil([&] { return service.viewers().isEmpty(); }));
  }
  const double seconds = elapsed.elapsed() / 1000.0;
  QElapsedTimer settle;
  settle.start();
  waitUntil([&] { return settle.elapsed() > 1200; });
  service.stop();
  const std::string out = ::testing::internal::GetCapturedStdout();
  int lines = 0;
  std::string last;
  for (size_t at = out.find("[STREAM] viewers: "); at != std::string::npos; at = out.find("[STREAM] viewers: ", at + 1)) {
    ++lines;
    last = out.substr(at, out.find('\n', at) - at);
  }
  EXPECT_LE(lines, int(seconds) + 3) << out;
  EXPECT_TRUE(last.starts_with("[STREAM] viewers: none")) << last;
}

// Both views decoded at the hello's size, status four times a second,
// keyframes first and at least every second; a quality change restarts both
// encoders at the new size.
TEST(NetworkStreamServiceTest, ViewerReceivesBothViews) {
  ensureApp();
  FakeProgram p;
  p.inputs[0].captureDeviceID = "aja:0:1";
  p.inputs[1].captureDeviceID = "lavfi:testsrc2";  // streamed black with overlays
  auto source = p.source();
  NetworkStreamService service(loopbackOptions());
  service.setQuality(StreamQuality::low);
  service.start(source);
  ASSERT_TRUE(waitUntil([&] { return service.server().port() != 0; }));

  // A moving live picture at 25 frames a second on input 1.
  QTimer feeder;
  int n = 0;
  QObject::connect(&feeder, &QTimer::timeout, [&] {
    QImage image(640, 360, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(n * 7 % 256, 80, 160));
    ++n;
    p.ajaBox->set(Picture::fromImage(image));
  });
  feeder.start(40);

  test::StreamTestViewer viewer;
  ASSERT_TRUE(viewer.connect(service.server().port()));
  viewer.sendViewerHello("Test Viewer");
  // The viewer reads and decodes on its own thread while this one serves
  // the service's timers, as a viewer on another device would.
  auto pump = [&](double seconds, const std::function<bool()>& done) {
    std::atomic<bool> finished{false};
    bool result = false;
    std::thread reader([&] {
      result = viewer.pumpUntil(seconds, done);
      finished = true;
    });
    waitUntil([&] { return finished.load(); }, int(seconds * 1000) + 5000);
    reader.join();
    return result;
  };
  auto keyframes = [&](uint8_t id) {
    const auto& frames = viewer.view(id).frames;
    return std::count_if(frames.begin(), frames.end(), [](const auto& f) { return f.isKeyframe; });
  };
  ASSERT_TRUE(pump(30, [&] {
    return viewer.view(0).decoded >= 10 && viewer.view(1).decoded >= 3 && keyframes(0) >= 2 && keyframes(1) >= 2;
  }));
  EXPECT_EQ(service.viewers(), QStringList{"Test Viewer"});
  ASSERT_TRUE(viewer.hello());
  EXPECT_EQ(viewer.hello()->views.size(), 2u);
  for (uint8_t id : {0, 1}) {
    const auto& v = viewer.view(id);
    ASSERT_FALSE(v.frames.empty());
    EXPECT_TRUE(v.frames.front().isKeyframe);
    EXPECT_EQ(v.decodeErrors, 0);
    EXPECT_EQ(v.width, 960);
    EXPECT_EQ(v.height, 540);
    // Keyframes recur by time (the encoder's own interval would be ten
    // seconds); the exact one-second rule is timed with a fake clock in the
    // streamer's test, a loaded test machine only bounds it here.
    double lastKey = v.frames.front().hostTime;
    for (const auto& f : v.frames) {
      if (!f.isKeyframe) continue;
      EXPECT_LE(f.hostTime - lastKey, 3.0);
      lastKey = f.hostTime;
    }
  }
  // Status on a quarter-second timer (a loaded test machine may fire it
  // late, so fewer may arrive), judged on when they can have been sent: some
  // read now may have waited in the socket.
  const size_t statusBefore = viewer.statuses().size();
  pump(1.5, [] { return false; });
  const size_t received = viewer.statuses().size() - statusBefore;
  ASSERT_GE(received, 1u);
  ASSERT_GT(viewer.statusesSentAfter()[statusBefore], 0) << "a frame comes before the statuses";
  const double span = viewer.statusSendSpan(statusBefore);
  EXPECT_LE(double(received), test::mostStatusesWithin(span)) << "sent within " << span << " s";
  EXPECT_EQ(viewer.statuses().back().modes, (std::vector<std::string>{"Live", "Live"}));

  service.setQuality(StreamQuality::standard);
  ASSERT_TRUE(pump(10, [&] {
    return viewer.view(0).sizes.size() == 2 && viewer.view(1).sizes.size() == 2;
  }));
  EXPECT_EQ(viewer.view(0).sizes.back(), std::pair(1280, 720));
  EXPECT_EQ(viewer.view(1).sizes.back(), std::pair(1280, 720));
  EXPECT_EQ(viewer.view(0).decodeErrors, 0);
  test::StreamTestViewer later;
  ASSERT_TRUE(later.connect(service.server().port()));
  ASSERT_TRUE(waitUntil([&] {
    later.pumpUntil(0.005, [&] { return later.helloCount() > 0; });
    return later.helloCount() > 0;
  }));
  EXPECT_EQ(later.hello()->views[0].width, 1280);

  viewer.close();
  later.close();
  EXPECT_TRUE(waitUntil([&] { return service.viewers().isEmpty(); }));
  feeder.stop();
  service.stop();
}

}  // namespace
}  // namespace ox
