/*
 * Tests the SDI output path from scene building to pushed pixels. Fixture fills an
 * OutputStateSource with callbacks over two inputs and their frame boxes.
 * OutputCompositor::buildScene turns that state into an OutputScene, and an OutputRenderer with
 * its timer off draws it only when a test calls renderNow or tickNow. PushedFrames receives each
 * frame through the renderer's push callback and reads pixels back as colours. Further tests cover
 * the renderer's pacing on live frame boxes, its timer rate, frame dumps and statistics, frames
 * reaching the simulated AJA card, disk playback pictures and the filtered-picture scratch image.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "bridges/aja/aja_capture.h"
#include "bridges/sim/sim_hardware.h"
#include "capture/latest_frame_box.h"
#include "model/image/settings_params.h"
#include "output/output_panel.h"
#include "output/sdi/output_compositor.h"
#include "../output_test_support.h"

using namespace ox;
using ox::test::captured;
using ox::test::ensureApp;

namespace {

// A one-colour picture, 192x108 by default, so every probe of a full-raster layout lands on the
// same colour whatever the scaling.
PicturePtr solid(QColor c, int w = 192, int h = 108) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  img.fill(c);
  return std::make_shared<const Picture>(img);
}

// A box that already holds a picture, so a render has something live to draw.
std::shared_ptr<LatestFrameBox> boxWith(QColor c) {
  auto box = std::make_shared<LatestFrameBox>();
  box->set(solid(c));
  return box;
}

// The frames a renderer pushes, read back as colours.
struct PushedFrames {
  // Guards the fields below, since push may be called from a render thread while the test reads
  // them.
  std::mutex mutex;
  int count = 0;
  int width = 0, height = 0;
  std::vector<uint8_t> last;

  // Keeps only the latest frame; the handle argument is ignored.
  OutputRenderer::Push push() {
    return [this](int64_t, const uint8_t* px, int w, int h, int bpr) {
      std::lock_guard lock(mutex);
      ++count;
      width = w;
      height = h;
      // Copies bytes-per-row times height, so the copy includes any row padding the renderer
      // sends.
      last.assign(px, px + size_t(bpr) * h);
    };
  }
  int frames() {
    std::lock_guard lock(mutex);
    return count;
  }
  // Reads one pixel as four bytes with the first byte expected to be 255 and the next three
  // returned as RGB; the offset assumes rows of exactly 4 × width bytes.
  std::array<int, 3> at(int x, int y) {
    std::lock_guard lock(mutex);
    const uint8_t* p = last.data() + (size_t(y) * width + x) * 4;
    EXPECT_EQ(p[0], 255) << "opaque frame";
    return {p[1], p[2], p[3]};
  }
};

// Input 1 is an AJA capture in red and Input 2 another camera in blue, so a probe's colour tells
// which input was drawn.
struct Fixture {
  OutputStateSource source;
  std::map<QString, std::shared_ptr<LatestFrameBox>> boxes;
  std::map<InputSource, PanelInputState> inputs;
  InputSource active = InputSource::input1;
  int inputCount = 2;
  bool mixOverlay = false;
  double mixOpacity = 100;
  // Output handle 7 with a 1920x1080 raster at 25 fps; target.handle becomes the scene's
  // outputHandle.
  OutputTarget target{7, 1920, 1080, 25};

  Fixture() {
    inputs[InputSource::input1].captureDeviceID = QStringLiteral("aja:0:0");
    inputs[InputSource::input2].captureDeviceID = QStringLiteral("bmd:cam2");
    boxes[QStringLiteral("aja:0:0")] = boxWith(Qt::red);
    boxes[QStringLiteral("bmd:cam2")] = boxWith(Qt::blue);
    source.target = [this] { return target; };
    source.activeInput = [this] { return active; };
    source.inputCount = [this] { return inputCount; };
    source.input = [this](InputSource i) { return inputs[i]; };
    source.mixOverlayEnabled = [this] { return mixOverlay; };
    source.mixOverlayInput1IsMainLayer = [] { return true; };
    source.mixOverlayOpacity = [this] { return mixOpacity; };
    // One lookup serves both box callbacks; an id with no box gives nullptr.
    const auto box = [this](const QString& id) -> std::shared_ptr<LatestFrameBox> {
      auto it = boxes.find(id);
      return it == boxes.end() ? nullptr : it->second;
    };
    source.ajaFrameBox = box;
    source.blackmagicFrameBox = box;
  }
};

// The timer is off, so frames are drawn only when the test asks.
OutputRenderer::Options handDrawn(PushedFrames& frames, const HostClock* clock = nullptr) {
  OutputRenderer::Options o;
  o.push = frames.push();
  o.timer = false;
  o.clock = clock;
  return o;
}

// Each channel may differ by up to 2, which leaves room for rounding in scaling and blending.
bool near(std::array<int, 3> a, std::array<int, 3> b, int tolerance = 2) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(a[i] - b[i]) > tolerance) return false;
  return true;
}

// kGrey is the colour the tests expect where a panel has no picture to show.
constexpr std::array<int, 3> kRed{255, 0, 0}, kBlue{0, 0, 255}, kBlack{0, 0, 0}, kGrey{18, 18, 18};

}  // namespace

// Each case edits the fixture, builds a scene in one mode, renders one frame and probes pixels of
// the 1920x1080 result.
TEST(OutputCompositor, LayoutsAsPixelsOfThePushedFrame) {
  struct Probe {
    int x, y;
    std::array<int, 3> rgb;
  };
  struct Case {
    const char* name;
    std::function<void(Fixture&)> setUp;
    OutputCompositor::Mode mode;
    std::vector<Probe> probes;
  };
  // Input 1 turns green and keys against the other input, so the green is removed and Input 2's
  // blue shows through.
  const auto keyOverOther = [](Fixture& f) {
    f.boxes[QStringLiteral("aja:0:0")]->set(solid(QColor(0, 255, 0)));
    auto& key = f.inputs[InputSource::input1].key;
    key.isEnabled = true;
    key.background = ChromaKeyBackground::otherInput;
  };
  const Case cases[] = {
      {"single", {}, OutputCompositor::Mode::processed, {{960, 540, kRed}, {5, 5, kRed}, {1914, 1074, kRed}}},
      {"side by side",
       [](Fixture& f) {
         // Side by side only takes effect on Input 2 while it is active; the next case leaves
         // Input 1 active and gets a full red frame.
         f.active = InputSource::input2;
         f.inputs[InputSource::input2].sideBySide.isEnabled = true;
       },
       OutputCompositor::Mode::processed,
       // Halves of 957 px with a 6 px gap, each a 16:9 picture centred in height.
       {{478, 540, kRed}, {1440, 540, kBlue}, {960, 540, kBlack}, {478, 200, kBlack}, {1440, 880, kBlack}}},
      {"side by side, vertical",
       [](Fixture& f) {
         f.active = InputSource::input2;
         // Vertical halves of 537 px with a 6 px gap: probe 268 sits in the top half, 811 = 537 +
         // 6 + 268 in the bottom, and 540 in the gap.
         f.inputs[InputSource::input2].sideBySide = {true, SideBySideLayout::vertical};
       },
       OutputCompositor::Mode::processed,
       {{960, 268, kRed}, {960, 811, kBlue}, {200, 268, kBlack}, {960, 540, kBlack}}},
      {"side by side is Input 2's alone",
       [](Fixture& f) { f.inputs[InputSource::input2].sideBySide.isEnabled = true; },
       OutputCompositor::Mode::processed,
       {{1440, 540, kRed}}},
      {"mix overlay at 30%",
       [](Fixture& f) {
         // Input 2's blue at 30% over Input 1's red: 255 × 0.7 ≈ 179 red and 255 × 0.3 ≈ 77 blue.
         f.active = InputSource::input2;
         f.mixOverlay = true;
         f.mixOpacity = 30;
       },
       OutputCompositor::Mode::processed,
       {{960, 540, {179, 0, 77}}}},
      {"mix overlay needs Input 2 active",
       [](Fixture& f) { f.mixOverlay = true; },
       OutputCompositor::Mode::processed,
       {{960, 540, kRed}}},
      {"key over the other input", keyOverOther, OutputCompositor::Mode::processed, {{960, 540, kBlue}}},
      {"key over the other input with Input 2 active",
       [](Fixture& f) {
         f.active = InputSource::input2;
         f.boxes[QStringLiteral("bmd:cam2")]->set(solid(QColor(0, 255, 0)));
         // Keying Input 2's green against the other input shows Input 1's red.
         f.inputs[InputSource::input2].key = {true, ChromaKeyColor::green, 40, 25, ChromaKeyBackground::otherInput};
       },
       OutputCompositor::Mode::processed,
       {{960, 540, kRed}}},
      {"key with one input in use keys to black",
       [&](Fixture& f) {
         keyOverOther(f);
         // With one input in use there is no other input to key over, so the keyed area is black.
         f.inputCount = 1;
       },
       OutputCompositor::Mode::processed,
       {{960, 540, kBlack}}},
      {"live panel without a picture",
       [](Fixture& f) { f.boxes[QStringLiteral("aja:0:0")] = std::make_shared<LatestFrameBox>(); },
       OutputCompositor::Mode::processed,
       {{960, 540, kBlack}}},
      {"disk without a file", [](Fixture& f) { f.inputs[InputSource::input1].showsDisk = true; },
       OutputCompositor::Mode::processed, {{960, 540, kGrey}}},
      {"Input 2 shows Input 1's camera while it is the only input",
       [](Fixture& f) {
         // With only one input, Input 2 falls back to Input 1's camera and shows red.
         f.active = InputSource::input2;
         f.inputCount = 1;
       },
       OutputCompositor::Mode::processed,
       {{960, 540, kRed}}},
      {"clean camera of a system device",
       [](Fixture& f) {
         f.inputs[InputSource::input1].captureDeviceID = QStringLiteral("sys:cam");
         // A system device's picture is not drawn in clean camera mode, leaving grey.
         f.inputs[InputSource::input1].color = {true, 2, 0, 0, 0};
       },
       OutputCompositor::Mode::cleanCamera,
       {{960, 540, kGrey}}},
      {"clean camera ignores the tools",
       [](Fixture& f) { f.inputs[InputSource::input1].transform = LayerTransform{50}; },
       OutputCompositor::Mode::cleanCamera,
       {{20, 20, kRed}}},
      {"transform tool places the picture",
       [](Fixture& f) { f.inputs[InputSource::input1].transform = LayerTransform{50}; },
       OutputCompositor::Mode::processed,
       {{960, 540, kRed}, {20, 20, kBlack}}},
  };
  // A fresh fixture and renderer per case, so one case's boxes and settings do not leak into the
  // next.
  for (const auto& c : cases) {
    Fixture f;
    if (c.setUp) c.setUp(f);
    PushedFrames frames;
    OutputRenderer renderer(handDrawn(frames));
    renderer.setScene(OutputCompositor::buildScene(f.source, c.mode));
    renderer.renderNow();
    ASSERT_EQ(frames.frames(), 1) << c.name;
    for (const auto& p : c.probes)
      EXPECT_TRUE(near(frames.at(p.x, p.y), p.rgb))
          << c.name << " at " << p.x << "," << p.y << ": " << frames.at(p.x, p.y)[0] << " " << frames.at(p.x, p.y)[1]
          << " " << frames.at(p.x, p.y)[2];
  }
}

TEST(OutputCompositor, PanelGeometryAndOverlay) {
  struct Case {
    const char* name;
    int width, height;
    std::optional<QSizeF> panel;
    QRectF rect;
    QSizeF overlayAsked;
    double scale;
  };
  // Letterboxed: a 1280x720 panel centred in 1024 lines starts at (1024 − 720) / 2 = 152. A 10x10
  // panel is ignored and the 960x540 default is asked at scale 2. An 800x600 panel scales by 1920
  // / 800 = 2.4, so its height 600 × 2.4 = 1440 runs past 1080.
  const Case cases[] = {
      {"full raster", 1920, 1080, std::nullopt, {0, 0, 1920, 1080}, {960, 540}, 2},
      {"letterboxed raster", 1280, 1024, QSizeF(1280, 720), {0, 152, 1280, 720}, {1280, 720}, 1},
      {"too small a panel", 1920, 1080, QSizeF(10, 10), {0, 0, 1920, 1080}, {960, 540}, 2},
      {"a taller panel runs past the raster", 1920, 1080, QSizeF(800, 600), {0, 0, 1920, 1440}, {800, 600}, 2.4},
  };
  for (const auto& c : cases) {
    Fixture f;
    // Handle 3 here, checked against scene.outputHandle below.
    f.target = {3, c.width, c.height, 25};
    f.inputs[InputSource::input1].onScreenPanelSize = c.panel;
    QSizeF asked;
    double scale = 0;
    std::optional<PreviewPanelUse> use;
    // Records what the overlay was asked for and returns an image at size × scale with a white
    // 10x10 corner.
    f.source.renderPanel = [&](InputSource, QSizeF size, double s, PreviewPanelUse u) {
      asked = size;
      scale = s;
      use = u;
      QImage img(qRound(size.width() * s), qRound(size.height() * s), QImage::Format_ARGB32_Premultiplied);
      img.fill(Qt::transparent);
      QPainter(&img).fillRect(0, 0, 10, 10, Qt::white);
      return img;
    };
    const OutputScene scene = OutputCompositor::buildScene(f.source, OutputCompositor::Mode::processed);
    ASSERT_EQ(scene.layers.size(), 1u) << c.name;
    ASSERT_EQ(scene.layers[0].panels.size(), 1u) << c.name;
    EXPECT_EQ(scene.layers[0].panels[0].rect, c.rect) << c.name;
    EXPECT_EQ(asked, c.overlayAsked) << c.name;
    EXPECT_DOUBLE_EQ(scale, c.scale) << c.name;
    // The SDI output's overlay keeps the active border the stream leaves out.
    ASSERT_TRUE(use) << c.name;
    EXPECT_TRUE(use->outputOverlay && use->showsActiveBorder && !use->transparentBackground) << c.name;
    EXPECT_EQ(scene.outputHandle, 3) << c.name;
  }
  // Side by side halves of a 960 x 540 panel hold 478.5 x 269.15625 pictures.
  Fixture f;
  // Halves of a 960 wide panel with a 3 px gap: (960 − 3) / 2 = 478.5 wide, 478.5 × 9 / 16 =
  // 269.15625 high; the second starts at (478.5 + 3) × 2 = 963 in raster pixels.
  f.active = InputSource::input2;
  f.inputs[InputSource::input2].sideBySide.isEnabled = true;
  std::vector<QSizeF> asked;
  f.source.renderPanel = [&](InputSource, QSizeF size, double, PreviewPanelUse) {
    asked.push_back(size);
    return QImage();
  };
  const OutputScene scene = OutputCompositor::buildScene(f.source, OutputCompositor::Mode::processed);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], QSizeF(478.5, 269.15625));
  EXPECT_DOUBLE_EQ(scene.layers[0].panels[1].rect.x(), 2 * 481.5);

  // The overlay is drawn over the picture at the panel's pixel size.
  Fixture g;
  // The white 10x10 corner is at overlay pixels, so it must appear at raster (5, 5) while (15, 15)
  // still shows Input 1's red.
  g.source.renderPanel = [](InputSource, QSizeF size, double s, PreviewPanelUse) {
    QImage img(qRound(size.width() * s), qRound(size.height() * s), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter(&img).fillRect(0, 0, 10, 10, Qt::white);
    return img;
  };
  PushedFrames frames;
  OutputRenderer renderer(handDrawn(frames));
  renderer.setScene(OutputCompositor::buildScene(g.source, OutputCompositor::Mode::processed));
  renderer.renderNow();
  EXPECT_EQ(frames.at(5, 5), (std::array<int, 3>{255, 255, 255}));
  EXPECT_EQ(frames.at(15, 15), kRed);
}

TEST(OutputCompositor, NoOutputMeansTheEmptySceneAndNothingPushed) {
  ensureApp();
  Fixture f;
  // An empty target gives a scene with nothing to push.
  f.target = {};
  auto source = std::make_shared<const OutputStateSource>(f.source);
  PushedFrames frames;
  OutputCompositor compositor(handDrawn(frames));
  const std::string out = captured([&] {
    // Starting again with a new mode only logs the mode change, and the second stop logs nothing.
    compositor.start(source, OutputCompositor::Mode::processed);
    EXPECT_TRUE(compositor.isRunning());
    compositor.renderer().renderNow();
    compositor.start(source, OutputCompositor::Mode::cleanCamera);
    compositor.stop();
    compositor.stop();
  });
  EXPECT_EQ(frames.frames(), 0);
  EXPECT_FALSE(compositor.isRunning());
  EXPECT_EQ(out,
            "[VOUT] output compositor started (processed)\n"
            "[VOUT] compositor mode cleanCamera\n"
            "[VOUT] output compositor stopped\n");
}

// Checks that the renderer draws when the first live box in the scene gets a picture, holds every
// live box drawn at full size, and folds pictures that arrive mid-render into one waiting render.
TEST(OutputRenderer, PacesOnTheFirstLiveBoxAndCoalescesRenders) {
  Fixture f;
  auto box1 = f.boxes[QStringLiteral("aja:0:0")];
  auto box2 = f.boxes[QStringLiteral("bmd:cam2")];
  std::mutex gateMutex;
  std::condition_variable gateCv;
  bool gateOpen = true;
  std::atomic<int> pushes{0};
  OutputRenderer::Options o;
  o.timer = false;
  // Blocks in push while gateOpen is false, holding a render in progress.
  o.push = [&](int64_t, const uint8_t*, int, int, int) {
    std::unique_lock lock(gateMutex);
    gateCv.wait(lock, [&] { return gateOpen; });
    ++pushes;
  };
  OutputRenderer renderer(o);
  // Two panels of one box: paced once, on that box.
  OutputScene scene;
  scene.outputHandle = 1;
  scene.width = 64;
  scene.height = 36;
  scene.layers.push_back({{OutputPanel{QRectF(0, 0, 32, 36), PanelVideo::fromBox(box1)},
                           OutputPanel{QRectF(32, 0, 32, 36), PanelVideo::fromBox(box1)}},
                          1});
  renderer.setScene(scene);
  EXPECT_EQ(renderer.pacingBox(), box1.get());
  // The card gets whole pictures: every live box drawn is held to full size.
  EXPECT_TRUE(box1->fullSizeHeld());
  EXPECT_FALSE(box2->fullSizeHeld());
  // A picture in box1 draws once; one in box2, which is not the pacing box, draws nothing.
  box1->set(solid(Qt::green));
  renderer.sync();
  EXPECT_EQ(pushes.load(), 1);
  box2->set(solid(Qt::green));
  renderer.sync();
  EXPECT_EQ(pushes.load(), 1);

  // Moving to a scene whose first live panel is the other input moves the listener.
  scene.layers[0].panels = {OutputPanel{QRectF(0, 0, 64, 36), PanelVideo::none()},
                            OutputPanel{QRectF(0, 0, 64, 36), PanelVideo::fromBox(box2)}};
  // The first panel has no video, so the first live panel is box2's; box1 loses its hold and box2
  // gains it.
  renderer.setScene(scene);
  EXPECT_EQ(renderer.pacingBox(), box2.get());
  EXPECT_FALSE(box1->fullSizeHeld());
  EXPECT_TRUE(box2->fullSizeHeld());
  box1->set(solid(Qt::green));
  box2->set(solid(Qt::green));
  renderer.sync();
  EXPECT_EQ(pushes.load(), 2);

  // While a frame is being drawn, new pictures leave one render waiting, not a queue.
  {
    std::lock_guard lock(gateMutex);
    // Closing the gate makes the next render stop inside push.
    gateOpen = false;
  }
  box2->set(solid(Qt::green));
  while (renderer.pendingRenders() != 0) std::this_thread::yield();  // the render began and waits at the push
  // Twenty more pictures arrive while that render waits; they leave exactly one pending render.
  for (int i = 0; i < 20; ++i) box2->set(solid(Qt::green));
  EXPECT_EQ(renderer.pendingRenders(), 1);
  {
    std::lock_guard lock(gateMutex);
    gateOpen = true;
  }
  gateCv.notify_all();
  renderer.sync();
  // Two earlier pushes, the blocked one and the single coalesced one give 4.
  EXPECT_EQ(pushes.load(), 4);

  // No live panel: no pacing box, and the old one is left alone.
  scene.layers[0].panels = {OutputPanel{QRectF(0, 0, 64, 36), PanelVideo::none()}};
  // With no live panel, box2's picture no longer triggers a render.
  renderer.setScene(scene);
  EXPECT_EQ(renderer.pacingBox(), nullptr);
  EXPECT_FALSE(box2->fullSizeHeld());
  box2->set(solid(Qt::green));
  renderer.sync();
  EXPECT_EQ(pushes.load(), 4);

  // No output, no hold; a stopped renderer lets go.
  scene.layers[0].panels = {OutputPanel{QRectF(0, 0, 64, 36), PanelVideo::fromBox(box1)}};
  // An outputHandle of 0 means no output, so the live box is not held.
  scene.outputHandle = 0;
  renderer.setScene(scene);
  EXPECT_FALSE(box1->fullSizeHeld());
  scene.outputHandle = 1;
  renderer.setScene(scene);
  EXPECT_TRUE(box1->fullSizeHeld());
  // Stop releases the hold on box1.
  renderer.stop();
  EXPECT_FALSE(box1->fullSizeHeld());
}

// Uses FakeClock so the test sets time by hand and tickNow decides each draw from the clock.
TEST(OutputRenderer, TimerRateAndFillIn) {
  FakeClock clock(100);
  PushedFrames frames;
  OutputRenderer renderer(handDrawn(frames, &clock));
  OutputScene scene;
  scene.outputHandle = 1;
  scene.width = 16;
  scene.height = 9;
  renderer.setScene(scene);
  std::string out = captured([&] {
    // 25.005 fps is close enough to 25 that no second rate line is logged.
    renderer.run(25);
    renderer.run(25.005);
  });
  EXPECT_EQ(out, "[VOUT] rendering at 25.0 fps\n");
  // Every 40 ms a tick; it draws only 60 ms or more after the last frame began.
  const int expected[] = {1, 1, 2, 2, 3, 3};
  // Ticks at 0, 40, 80, 120, 160 and 200 ms: 0 draws, 40 is too soon, 80 draws, 120 is 40 after
  // it, 160 draws, 200 waits, giving 1, 1, 2, 2, 3, 3.
  for (int i = 0; i < 6; ++i) {
    renderer.tickNow();
    EXPECT_EQ(frames.frames(), expected[i]) << "tick " << i;
    clock.advance(0.04);
  }
  out = captured([&] {
    renderer.run(29.97);
    renderer.stop();
    // A rate of 0 after stop falls back to 25 fps, logged as such.
    renderer.run(0);
  });
  EXPECT_EQ(out, "[VOUT] rendering at 29.97 fps\n[VOUT] rendering at 25.0 fps\n");
  EXPECT_DOUBLE_EQ(renderer.timerFPS(), 25);
  // After stop the scene is empty: ticks draw nothing.
  clock.advance(1);
  renderer.tickNow();
  EXPECT_EQ(frames.frames(), 3);
}

// Sets the dump prefix through the environment so renders write numbered PNGs, and checks that
// statistics come every 1500 frames.
TEST(OutputRenderer, DumpsTenFramesAndReportsEvery1500) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString prefix = dir.filePath("out");
  PushedFrames frames;
  OutputRenderer renderer(handDrawn(frames));
  OutputScene scene;
  scene.outputHandle = 1;
  scene.width = 16;
  scene.height = 9;
  renderer.setScene(scene);
  std::vector<OutputRenderer::Stats> reports;
  const auto report = [&](const OutputRenderer::Stats& s) { reports.push_back(s); };
  setenv("OXBRILL_DUMP_OUTPUT", prefix.toLocal8Bit().constData(), 1);
  std::string out = captured([&] {
    for (int i = 0; i < 99; ++i) renderer.renderNow();
  });
  // The first 99 renders write only the first dump, out-0.png.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"out-0.png"});
  EXPECT_EQ(out, "[VOUT] dumped output frame " + prefix.toStdString() + "-0.png\n");
  out = captured([&] {
    for (int i = 99; i < 1499; ++i) renderer.renderNow();
    // At 1499 frames no report is due yet.
    renderer.logStatsIfDue(report);
  });
  EXPECT_TRUE(reports.empty());
  // By 1499 frames the dumps stop at ten files, out-0 to out-9.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 10u);
  EXPECT_TRUE(QFile::exists(prefix + "-9.png"));
  QImage dumped(prefix + "-9.png");
  EXPECT_EQ(dumped.size(), QSize(16, 9));
  // The scene has no layers, so the dumped frame is black.
  EXPECT_EQ(dumped.pixel(3, 3), qRgb(0, 0, 0));
  renderer.renderNow();
  out = captured([&] { renderer.logStatsIfDue(report); });
  ASSERT_EQ(reports.size(), 1u);
  // The count is cumulative: the second report after 1500 more frames says 3000.
  EXPECT_EQ(reports[0].frames, 1500);
  for (int i = 0; i < 1500; ++i) renderer.renderNow();
  renderer.logStatsIfDue(report);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1].frames, 3000);
  unsetenv("OXBRILL_DUMP_OUTPUT");
}

TEST(OutputRenderer, UnwritableDumpIsSkippedQuietly) {
  PushedFrames frames;
  OutputRenderer renderer(handDrawn(frames));
  OutputScene scene;
  scene.outputHandle = 1;
  scene.width = 16;
  scene.height = 9;
  renderer.setScene(scene);
  // A prefix in a directory that does not exist: dumps fail without any log line, and every frame
  // is still pushed.
  setenv("OXBRILL_DUMP_OUTPUT", "/nonexistent-dir/out", 1);
  const std::string out = captured([&] {
    for (int i = 0; i < 120; ++i) renderer.renderNow();
  });
  unsetenv("OXBRILL_DUMP_OUTPUT");
  EXPECT_EQ(out, "");
  EXPECT_EQ(frames.frames(), 120);
}

// With no push option, the renderer sends frames to the card behind the scene's handle; here a
// simulated card in stepped mode.
TEST(OutputRenderer, FramesReachTheSimulatedCard) {
  sim::setAjaCards(sim::defaultAjaCards());
  sim::setStepped(true);
  int64_t handle = 0;
  // Starts output 1 of simulated card 0 without a source; a handle above 0 means it started.
  captured([&] { handle = AJAStartOutput(0, 1, -1, 0); });
  ASSERT_GT(handle, 0);
  Fixture f;
  f.target.handle = handle;
  OutputRenderer::Options o;
  o.timer = false;
  OutputRenderer renderer(o);
  renderer.setScene(OutputCompositor::buildScene(f.source, OutputCompositor::Mode::processed));
  captured([&] {
    renderer.renderNow();
    // Stepped mode moves the simulated card forward only when asked; three frames let the rendered
    // picture reach the air.
    ASSERT_TRUE(sim::advanceFrames(3));
  });
  const auto st = sim::ajaCardState(0).outputs[1];
  ASSERT_TRUE(st.onAir);
  const auto& air = *st.onAir;
  // Byte offset of pixel (960, 540) in the on-air buffer: row 540 × 3840 bytes plus column 960 × 2
  // bytes; four bytes from there are compared.
  const size_t mid = 540 * 3840 + 960 * 2;
  EXPECT_EQ(std::vector<uint8_t>(air.begin() + mid, air.begin() + mid + 4), (std::vector<uint8_t>{102, 63, 240, 63}));
  captured([] { AJAStopAllOutputs(); });
}

namespace {
// A disk player whose frame the test sets.
struct ScriptedTap : FrameTap {
  // Locked because frameAt is const and may be called from a render thread while the test changes
  // the frame.
  mutable std::mutex mutex;
  std::optional<TapFrame> frame;
  // Returns the same frame whatever time is asked for.
  std::optional<TapFrame> frameAt(double) const override {
    std::lock_guard lock(mutex);
    return frame;
  }
  // The serial tells the renderer a new picture arrived.
  void show(QColor c, uint64_t serial) {
    std::lock_guard lock(mutex);
    frame = TapFrame{solid(c), serial, 0};
  }
  void clear() {
    std::lock_guard lock(mutex);
    frame.reset();
  }
};
}  // namespace

// A disk input with a file and a scripted player: the test sets the player's frame and checks the
// pushed picture.
TEST(OutputRenderer, DiskPictureIsKeptUntilTheNextOne) {
  Fixture f;
  auto tap = std::make_shared<ScriptedTap>();
  auto& in = f.inputs[InputSource::input1];
  in.showsDisk = true;
  in.hasPlaybackFile = true;
  in.diskOutput = tap;
  PushedFrames frames;
  OutputRenderer renderer(handDrawn(frames));
  renderer.setScene(OutputCompositor::buildScene(f.source, OutputCompositor::Mode::processed));
  EXPECT_EQ(renderer.pacingBox(), nullptr);  // disk pictures are drawn on the timer
  renderer.renderNow();
  EXPECT_EQ(frames.at(960, 540), kGrey);  // nothing decoded yet
  tap->show(Qt::blue, 1);
  renderer.renderNow();
  EXPECT_EQ(frames.at(960, 540), kBlue);
  tap->clear();  // no new frame: the last one stays
  renderer.renderNow();
  EXPECT_EQ(frames.at(960, 540), kBlue);
  tap->show(Qt::red, 2);
  renderer.renderNow();
  EXPECT_EQ(frames.at(960, 540), kRed);
  // A take without a media file shows no picture, whatever the player holds.
  in.hasPlaybackFile = false;
  // The scene is rebuilt so the changed hasPlaybackFile takes effect.
  renderer.setScene(OutputCompositor::buildScene(f.source, OutputCompositor::Mode::processed));
  renderer.renderNow();
  EXPECT_EQ(frames.at(960, 540), kGrey);
}

namespace {

// The output's keyed and adjusted picture is made in the same pixels frame
// after frame, shows each frame's own picture, and a copy someone still
// reads is never written over.
TEST(OutputPanelContent, FilteredPictureReusesItsPixels) {
  // Colour adjustment is enabled, so painting goes through the filter rather than drawing the
  // picture as is.
  OutputPanel panel;
  panel.color.isEnabled = true;
  panel.color.exposure = 1;  // brighter: the filter runs
  ASSERT_FALSE(pictureFilter(panel.key, panel.color).isIdentity());
  QImage canvas(64, 36, QImage::Format_ARGB32_Premultiplied), scratch;
  // Paints one picture into a black canvas through the panel, filtering into `into` when given,
  // and returns the centre colour.
  const auto paint = [&](const PicturePtr& picture, QImage* into) {
    canvas.fill(Qt::black);
    QPainter p(&canvas);
    paintPanelContent(p, QRectF(0, 0, 64, 36), picture, panel, 0, 1, into);
    p.end();
    return canvas.pixelColor(32, 18);
  };
  const PicturePtr grey = solid(QColor(60, 60, 60), 64, 36), red = solid(QColor(120, 0, 0), 64, 36);
  // Painting without a scratch image gives the reference colours to compare against.
  const QColor greyShown = paint(grey, nullptr), redShown = paint(red, nullptr);
  EXPECT_GT(greyShown.red(), 60);
  EXPECT_EQ(paint(grey, &scratch), greyShown);
  ASSERT_EQ(scratch.size(), QSize(64, 36)) << "the filtered picture is made in the given image";
  // Remembers where the scratch pixels live, to check that the next frame is filtered into the
  // same memory.
  const uchar* pixels = scratch.constBits();
  EXPECT_EQ(paint(red, &scratch), redShown);
  EXPECT_EQ(scratch.constBits(), pixels) << "made anew";
  const QImage stillRead = scratch;  // e.g. held by a reader that is not done
  const QColor before = stillRead.pixelColor(32, 18);
  EXPECT_EQ(paint(grey, &scratch), greyShown);
  // The copy keeps its earlier pixels, so the scratch image was not written where the copy reads.
  EXPECT_EQ(stillRead.pixelColor(32, 18), before);
}

}  // namespace
