// Frames per second of the preview panel rendered off screen at 1920x1080
// on one core: a new live frame each time (so key and colour run every
// frame), crop bars, a moved and scaled picture, a still media overlay,
// three frame lines, centre cross, info text and badge.
#include "model/image/settings_params.h"
#include "tools/preview_panel.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace {

QApplication& app() {
  static int argc = 1;
  static char name[] = "preview_panel_bench";
  static char* argv[] = {name, nullptr};
  static auto* a = new QApplication(argc, argv);
  return *a;
}

// A green-screen scene with noise, as a camera would send.
QImage cameraFrame(int seed) {
  QImage img(1920, 1080, QImage::Format_ARGB32_Premultiplied);
  std::mt19937 rng(seed);
  for (int y = 0; y < img.height(); ++y) {
    auto* row = reinterpret_cast<uint32_t*>(img.scanLine(y));
    for (int x = 0; x < img.width(); ++x) {
      const bool subject = (x - 960) * (x - 960) * 4 + (y - 540) * (y - 540) * 9 < 1200 * 1200;
      const int n = int(rng() % 24) - 12;
      const int r = (subject ? 220 : 40) + n, g = (subject ? 170 : 190) + n, b = (subject ? 140 : 60) + n;
      row[x] = 0xff000000u | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
    }
  }
  return img;
}

ox::PreviewPanelModel fullModel(std::shared_ptr<ox::MediaOverlaySource> overlay) {
  ox::PreviewPanelSource s;
  s.input1CaptureDeviceID = "aja:0:0";
  s.crop = ox::CropSettings{true, 5, 5, 8, 8, false};
  s.transform.isEnabled = true;
  s.transform.transform.scaleX = 110;
  s.transform.transform.offsetX = 3;
  s.transform.transform.offsetY = -2;
  s.chromaKey.isEnabled = true;
  s.color = ox::ColorSettings{true, 0.5, 15, -20, 10};
  s.mask.isEnabled = true;
  s.mask.centerCrossEnabled = true;
  const ox::FrameLineStandard lines[] = {ox::FrameLineStandard::r1_85, ox::FrameLineStandard::r2_39,
                                         ox::FrameLineStandard::r1_33};
  for (int i = 0; i < 3; ++i) {
    s.mask.frameLines[i].isEnabled = true;
    s.mask.frameLines[i].standard = lines[i];
  }
  s.infoOverlay.isEnabled = true;
  s.projectName = "Bench";
  ox::LayerTransform place;
  place.scaleX = 30;
  place.offsetX = 30;
  place.offsetY = -30;
  s.mediaOverlay = ox::MediaOverlayLayer{std::move(overlay), place, 80};
  return ox::makePreviewPanelModel(s, ox::PreviewPanelUse::onScreen());
}

// range(0): filter slices (1 = one core); range(1): key and colour on.
void BM_PreviewPanelRender1080p(benchmark::State& state) {
  app();
  QTemporaryDir dir;
  QImage logo(640, 360, QImage::Format_ARGB32);
  logo.fill(QColor(255, 200, 0, 200));
  const QString path = QDir(dir.path()).filePath("logo.png");
  logo.save(path);
  auto model = fullModel(ox::MediaOverlaySource::loadNow(path));
  if (state.range(1) == 0) {
    model.chromaKey.isEnabled = false;
    model.color.isEnabled = false;
  }
  // Two alternating frames: every render gets a new picture to filter.
  const ox::PicturePtr frames[2] = {ox::Picture::fromImage(cameraFrame(1)), ox::Picture::fromImage(cameraFrame(2))};
  ox::FilteredPictureCache cache;
  QImage target;
  int i = 0;
  for (auto _ : state) {
    ox::PreviewPanelPictures pics;
    pics.picture = frames[i++ & 1];
    pics.live.image = pics.picture;
    pics.cache = &cache;
    pics.filterParts = int(state.range(0));
    ox::renderPreviewPanel(target, model, QSizeF(1920, 1080), 1.0, pics);
    benchmark::DoNotOptimize(target.constBits());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PreviewPanelRender1080p)->Args({1, 1})->Args({1, 0})->Unit(benchmark::kMillisecond)->UseRealTime();

// The output overlay the SDI output and the stream render: no picture work.
void BM_PreviewPanelOverlay1080p(benchmark::State& state) {
  app();
  auto model = fullModel(nullptr);
  model.mediaOverlay.reset();
  model.outputOverlay = true;
  QImage target;
  for (auto _ : state) {
    ox::renderPreviewPanel(target, model, QSizeF(1920, 1080), 1.0);
    benchmark::DoNotOptimize(target.constBits());
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PreviewPanelOverlay1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

// A live picture shown in a panel of the window's size. range(1) 0: the
// 1080p frame, scaled down at every paint, which was most of what an idle
// program did; 1: the picture at the panel's pixel size, as the capture
// engines make it now, copied unscaled.
void BM_PreviewPanelOnScreen(benchmark::State& state) {
  app();
  ox::PreviewPanelSource s;
  s.input1CaptureDeviceID = "aja:0:0";
  const auto model = ox::makePreviewPanelModel(s, ox::PreviewPanelUse::onScreen());
  const QSizeF size(double(state.range(0)), double(state.range(0)) * 9 / 16);
  const QSize pixels(int(size.width()), int(std::lround(size.height())));
  ox::PicturePtr frames[2];
  for (int f = 0; f < 2; ++f) {
    const QImage frame = cameraFrame(f + 1);
    frames[f] = ox::Picture::fromImage(state.range(1) == 1 ? frame.scaled(pixels) : frame);
  }
  QImage target;
  int i = 0;
  for (auto _ : state) {
    ox::PreviewPanelPictures pics;
    pics.picture = frames[i++ & 1];
    pics.live.image = pics.picture;
    ox::renderPreviewPanel(target, model, size, 1.0, pics);
    benchmark::DoNotOptimize(target.constBits());
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PreviewPanelOnScreen)
    ->Args({560, 0})
    ->Args({1100, 0})
    ->Args({560, 1})
    ->Args({1100, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// The live panel on screen at the default window's size (1100 x 720 points,
// one panel) with key and colour on, one core, a new frame every render.
// range(0): panel width in points; range(1): 1 = filter at the panel's pixel
// size (the panel's own path), 0 = filter the whole frame first and let the
// painter scale it (the former path).
void BM_PreviewPanelOnScreenKeyed(benchmark::State& state) {
  app();
  ox::PreviewPanelSource s;
  s.input1CaptureDeviceID = "aja:0:0";
  s.chromaKey.isEnabled = true;
  s.color = ox::ColorSettings{true, 0.5, 15, -20, 10};
  const auto keyed = ox::makePreviewPanelModel(s, ox::PreviewPanelUse::onScreen());
  s.chromaKey.isEnabled = false;
  s.color.isEnabled = false;
  const auto plain = ox::makePreviewPanelModel(s, ox::PreviewPanelUse::onScreen());
  const ox::PictureFilter filter = ox::pictureFilter(keyed.chromaKey, keyed.color);
  const ox::PicturePtr frames[2] = {ox::Picture::fromImage(cameraFrame(1)), ox::Picture::fromImage(cameraFrame(2))};
  const QSizeF size(double(state.range(0)), double(state.range(0)) * 9 / 16);
  ox::FilteredPictureCache cache;
  QImage target;
  int i = 0;
  for (auto _ : state) {
    ox::PreviewPanelPictures pics;
    pics.filterParts = 1;
    pics.picture = frames[i++ & 1];
    if (state.range(1) == 1) {
      pics.cache = &cache;
      pics.live.image = pics.picture;
      ox::renderPreviewPanel(target, keyed, size, 1.0, pics);
    } else {
      pics.picture = filter.apply(pics.picture, pics.picture->image().rect(), 1);
      pics.live.image = pics.picture;
      ox::renderPreviewPanel(target, plain, size, 1.0, pics);
    }
    benchmark::DoNotOptimize(target.constBits());
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PreviewPanelOnScreenKeyed)
    ->Args({1100, 1})
    ->Args({1100, 0})
    ->Args({560, 1})
    ->Args({560, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
