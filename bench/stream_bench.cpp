// The network stream on loopback: glass-to-glass latency from the moment a
// capture engine stores a picture to the moment the test viewer has decoded
// it (median and 99th percentile), and the CPU that two streamed views at
// 720p25 (compose with a panel overlay + H.264 encode) take.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QPainter>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "../tests/support/stream_test_viewer.h"
#include "base/host_clock.h"
#include "capture/latest_frame_box.h"
#include "output/stream/stream_server.h"
#include "output/stream/view_streamer.h"

namespace ox {
namespace {

constexpr int kDistinct = 8;

// 1920x1080 pictures that differ from one another, as a camera's would.
const std::vector<PicturePtr>& pictures() {
  static const auto list = [] {
    std::vector<PicturePtr> out;
    for (int i = 0; i < kDistinct; ++i) {
      QImage image(1920, 1080, QImage::Format_ARGB32_Premultiplied);
      for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
          row[x] = qRgb((x / 8 + i * 16) & 255, (y / 4 + ((x ^ y) & 15)) & 255, ((x + y + i * 32) / 6) & 255);
      }
      out.push_back(Picture::fromImage(image));
    }
    return out;
  }();
  return list;
}

// A panel overlay like the preview panel's: clear picture area, a frame and a label bar.
QImage panelOverlay() {
  QImage image(1280, 720, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setPen(QPen(QColor(255, 255, 255, 200), 4));
  p.drawRect(image.rect().adjusted(2, 2, -2, -2));
  p.fillRect(QRect(0, 680, 1280, 40), QColor(0, 0, 0, 160));
  return image;
}

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Feeder {
  std::array<std::shared_ptr<LatestFrameBox>, 2> boxes{std::make_shared<LatestFrameBox>(),
                                                      std::make_shared<LatestFrameBox>()};
  std::mutex mutex;
  std::vector<double> setTimes;  // view 0's pictures
  std::atomic<bool> running{true};
  std::thread thread;

  void start() {
    thread = std::thread([this] {
      int n = 0;
      double next = hostTimeNow();
      while (running) {
        for (auto& box : boxes) box->set(pictures()[size_t(n % kDistinct)]);
        {
          std::lock_guard g(mutex);
          setTimes.push_back(boxes[0]->read().setAt);
        }
        ++n;
        next += 0.04;  // 25 frames a second
        std::this_thread::sleep_for(std::chrono::duration<double>(std::max(0.0, next - hostTimeNow())));
      }
    });
  }
  void stop() {
    running = false;
    if (thread.joinable()) thread.join();
  }
  // The time the newest picture at or before `hostTime` was stored.
  std::optional<double> setTimeBefore(double hostTime) {
    std::lock_guard g(mutex);
    auto it = std::upper_bound(setTimes.begin(), setTimes.end(), hostTime);
    if (it == setTimes.begin()) return std::nullopt;
    return *(it - 1);
  }
};

std::array<std::unique_ptr<ViewStreamer>, 2> makeStreamers(Feeder& feeder, StreamQuality quality) {
  std::array<std::unique_ptr<ViewStreamer>, 2> streamers;
  for (int v = 0; v < 2; ++v) {
    streamers[size_t(v)] = std::make_unique<ViewStreamer>(uint8_t(v));
    streamers[size_t(v)]->configure(quality);
    OutputPanel panel;
    panel.video = PanelVideo::fromBox(feeder.boxes[size_t(v)]);
    panel.overlay = panelOverlay();
    streamers[size_t(v)]->setPanel(panel);
  }
  return streamers;
}

void BM_StreamGlassToGlassLoopback(benchmark::State& state) {
  std::vector<double> latencies;
  double received = 0;
  for (auto _ : state) {
    Feeder feeder;
    StreamServer::Options options;
    options.address = QHostAddress::LocalHost;
    options.makeAdvertiser = nullptr;
    StreamServer server(options);
    auto streamers = makeStreamers(feeder, StreamQuality::standard);
    server.onKeyframeNeeded = [&] {
      for (auto& s : streamers) s->requestKeyframe();
    };
    for (auto& s : streamers) s->onEncoded = [&server](const VideoFrame& f) { server.broadcast(f); };
    server.start("bench");
    for (int i = 0; i < 500 && server.port() == 0; ++i) server.sync();
    test::StreamTestViewer viewer;
    if (!viewer.connect(server.port())) {
      state.SkipWithError("no loopback connection");
      return;
    }
    feeder.start();
    for (auto& s : streamers) s->start();
    viewer.pumpFor(6.0);
    for (auto& s : streamers) s->stop();
    for (auto& s : streamers) s->sync();
    feeder.stop();
    received = double(viewer.view(0).frames.size() + viewer.view(1).frames.size());
    for (const auto& [hostTime, decodedAt] : viewer.view(0).decodedTimes) {
      if (auto setAt = feeder.setTimeBefore(hostTime)) latencies.push_back(decodedAt - *setAt);
    }
    server.stop();
    server.sync();
  }
  if (latencies.empty()) {
    state.SkipWithError("nothing decoded");
    return;
  }
  std::sort(latencies.begin(), latencies.end());
  state.counters["frames"] = double(latencies.size());
  state.counters["received"] = received;
  state.counters["median_ms"] = latencies[latencies.size() / 2] * 1000;
  state.counters["p99_ms"] = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)] * 1000;
}
BENCHMARK(BM_StreamGlassToGlassLoopback)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Two views at 720p25: compose (scale 1080p to 720p, overlay) and encode,
// as CPU time per second of wall time (1.0 = one core).
void BM_StreamTwoViews720p25Cpu(benchmark::State& state) {
  double cores = 0;
  int64_t encoded = 0;
  for (auto _ : state) {
    Feeder feeder;
    auto streamers = makeStreamers(feeder, StreamQuality::standard);
    std::atomic<int64_t> frames{0};
    for (auto& s : streamers) s->onEncoded = [&frames](const VideoFrame&) { frames++; };
    pictures();
    feeder.start();
    for (auto& s : streamers) s->start();
    std::this_thread::sleep_for(std::chrono::seconds(1));  // sessions made, steady state
    const double cpu0 = cpuSeconds(), wall0 = hostTimeNow();
    const int64_t frames0 = frames;
    std::this_thread::sleep_for(std::chrono::seconds(5));
    cores = (cpuSeconds() - cpu0) / (hostTimeNow() - wall0);
    encoded = frames - frames0;
    for (auto& s : streamers) s->stop();
    for (auto& s : streamers) s->sync();
    feeder.stop();
  }
  state.counters["cores"] = cores;
  state.counters["frames_per_s"] = double(encoded) / 5.0;
}
BENCHMARK(BM_StreamTwoViews720p25Cpu)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace ox

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);  // the server's thread wants one
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
