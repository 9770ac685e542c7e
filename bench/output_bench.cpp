// The SDI output renderer: the time one 1920x1080 frame takes on its one
// core with chroma key, colour adjustment and the panel overlay on, with and
// without the push to the (simulated) card that converts it to 4:2:2; and,
// with drawing slowed on purpose, that renders do not queue up behind a
// camera delivering faster than the renderer draws.
#include <benchmark/benchmark.h>

#include <QPainter>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "bridges/aja/aja_capture.h"
#include "bridges/sim/sim_hardware.h"
#include "capture/latest_frame_box.h"
#include "output/sdi/output_renderer.h"

namespace ox {
namespace {

PicturePtr cameraPicture() {
  static const PicturePtr picture = [] {
    QImage image(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < image.height(); ++y) {
      auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < image.width(); ++x)
        // A green screen on the left half, a scene on the right.
        row[x] = x < 960 ? qRgb(20, 200 + (y & 15), 30) : qRgb((x / 8) & 255, (y / 4) & 255, ((x + y) / 6) & 255);
    }
    return Picture::fromImage(image);
  }();
  return picture;
}

QImage panelOverlay() {
  QImage image(1920, 1080, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setPen(QPen(QColor(255, 255, 255, 200), 4));
  p.drawRect(image.rect().adjusted(2, 2, -2, -2));
  p.drawLine(940, 540, 980, 540);
  p.drawLine(960, 520, 960, 560);
  p.fillRect(QRect(0, 1020, 1920, 60), QColor(0, 0, 0, 160));
  return image;
}

OutputScene fullScene(int64_t handle, std::shared_ptr<LatestFrameBox> box) {
  OutputScene scene;
  scene.outputHandle = handle;
  scene.width = 1920;
  scene.height = 1080;
  OutputPanel panel;
  panel.rect = QRectF(0, 0, 1920, 1080);
  panel.video = PanelVideo::fromBox(std::move(box));
  panel.overlay = panelOverlay();
  panel.key = {true, ChromaKeyColor::green, 40, 25, ChromaKeyBackground::black};
  panel.color = {true, 0.5, 10, -20, 5};
  scene.layers.push_back({{panel}, 1});
  return scene;
}

// One frame drawn and handed over; `toCard` pushes to a running simulated output.
void renderFrame(benchmark::State& state, bool toCard) {
  sim::setAjaCards(sim::defaultAjaCards());
  int64_t handle = 1;
  if (toCard) handle = AJAStartOutput(0, 1, -1, 0);
  if (handle <= 0) {
    state.SkipWithError("output did not start");
    return;
  }
  OutputRenderer::Options o;
  o.timer = false;
  if (!toCard) o.push = [](int64_t, const uint8_t*, int, int, int) {};
  OutputRenderer renderer(o);
  auto box = std::make_shared<LatestFrameBox>();
  box->set(cameraPicture());
  renderer.setScene(fullScene(handle, box));
  // Wall time per frame: the drawing runs on the render queue, not this thread.
  for (auto _ : state) renderer.renderNow();
  AJAStopAllOutputs();
}

void BM_OutputRenderKeyColourOverlay(benchmark::State& state) { renderFrame(state, false); }
void BM_OutputRenderAndPushToCard(benchmark::State& state) { renderFrame(state, true); }

// A camera at 50 pictures a second against a renderer slowed to 25 ms a
// frame: at most one render waits, every render shows the newest picture.
void BM_OutputSlowDrawingNoQueueGrowth(benchmark::State& state) {
  OutputRenderer::Options o;
  o.timer = false;
  o.push = [](int64_t, const uint8_t*, int, int, int) { std::this_thread::sleep_for(std::chrono::milliseconds(25)); };
  OutputRenderer renderer(o);
  auto box = std::make_shared<LatestFrameBox>();
  OutputScene scene;
  scene.outputHandle = 1;
  scene.width = 320;
  scene.height = 180;
  scene.layers.push_back({{OutputPanel{QRectF(0, 0, 320, 180), PanelVideo::fromBox(box)}}, 1});
  renderer.setScene(scene);
  const PicturePtr picture = cameraPicture();
  int maxPending = 0;
  int64_t pictures = 0;
  const int64_t before = renderer.renderedFrames();
  for (auto _ : state) {
    for (int i = 0; i < 50; ++i) {  // one second of camera
      box->set(picture);
      ++pictures;
      maxPending = std::max(maxPending, renderer.pendingRenders());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  renderer.sync();
  state.counters["pictures"] = double(pictures);
  state.counters["renders"] = double(renderer.renderedFrames() - before);
  state.counters["max_waiting_renders"] = maxPending;
  if (maxPending > 1) state.SkipWithError("renders queued up");
}

BENCHMARK(BM_OutputRenderKeyColourOverlay)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_OutputRenderAndPushToCard)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_OutputSlowDrawingNoQueueGrowth)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace ox

BENCHMARK_MAIN();
