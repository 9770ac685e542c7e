#pragma once
// Draws the frames of the SDI output from the newest scene on its own queue
// and pushes them to the card. Renders follow the live picture of the scene
// (one per new picture, at most one waiting, always of the newest), and a
// timer at the output's rate fills in when no picture arrives.
#include <QImage>

class QPainter;

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "base/host_clock.h"
#include "base/serial_queue.h"
#include "capture/latest_frame_box.h"
#include "output/sdi/output_scene.h"
#include "playback/frame_tap.h"

namespace ox {

class OutputRenderer {
 public:
  using Push = std::function<void(int64_t handle, const uint8_t* argb, int width, int height, int bytesPerRow)>;
  struct Options {
    const HostClock* clock = nullptr;  // null: the system clock
    Push push;                         // null: the AJA output
    // Whether the render timer runs; tests that draw by hand turn it off.
    bool timer = true;
  };
  struct Stats {
    int64_t frames = 0;    // drawn since the renderer was made
    double avgFrameMs = 0;  // over the frames since the last report
    double avgDrawMs = 0;   // drawing alone, without push and dump
  };

  OutputRenderer();
  explicit OutputRenderer(Options options);
  ~OutputRenderer();
  OutputRenderer(const OutputRenderer&) = delete;
  OutputRenderer& operator=(const OutputRenderer&) = delete;

  // Main thread.
  void setScene(OutputScene scene);
  void run(double fps);
  void stop();
  // Every 1500 frames: prints the live picture's age, resets the figures and
  // hands them to `report`.
  void logStatsIfDue(const std::function<void(const Stats&)>& report);

  double timerFPS() const { return renderTimerFPS_.load(); }
  const LatestFrameBox* pacingBox() const { return pacingBox_.get(); }
  // One tick of the render timer, on the render queue, waited for (tests).
  void tickNow();
  int64_t renderedFrames() const;
  // Renders queued but not begun (never more than one).
  int pendingRenders() const { return renderPending_.load() ? 1 : 0; }
  // Draws one frame on the render queue and waits for it (tests, bench).
  void renderNow();
  // Waits for the work queued so far.
  void sync();

 private:
  void queueRender();
  void renderFrame();
  void drawLayerPanels(QPainter& p, const OutputScene::Layer& layer, double now);
  void drawPanel(QPainter& p, const OutputPanel& panel, double now);
  void dumpFrameIfRequested(int width, int height);
  void scheduleTick(uint64_t generation, double due);
  void tick();
  double now() const;

  Options options_;
  std::atomic<double> renderTimerFPS_{0};
  std::mutex sceneLock_;
  OutputScene scene_;
  std::shared_ptr<LatestFrameBox> pacingBox_;  // main thread
  std::vector<LatestFrameBox::FullSizeHold> fullSizeHolds_;  // main thread: the card gets whole pictures
  uint64_t pacingListener_ = 0;
  std::atomic<bool> renderPending_{false};
  struct Hook;
  std::shared_ptr<Hook> hook_;  // what the pacing box's listener reaches
  std::atomic<uint64_t> timerGeneration_{0};

  // Render queue only.
  double lastRenderAt_ = 0;
  QImage canvas_, layerImage_;
  // The keyed and adjusted pictures, one per panel of a frame in drawing
  // order, reused: each is drawn onto the canvas before the next is made.
  std::vector<QImage> filteredPictures_;
  size_t panelsDrawn_ = 0;
  std::vector<uint8_t> outputBuffer_;
  std::map<const FrameTap*, std::pair<FrameTapReader, PicturePtr>> lastDiskFrames_;
  int dumpCount_ = 0;

  mutable std::mutex statsLock_;
  int64_t renderedFrames_ = 0;
  int64_t framesAtLastStats_ = 0;
  double renderTimeTotal_ = 0, drawTimeTotal_ = 0;
  double liveFrameAgeTotal_ = 0;
  int64_t liveFrameAgeSamples_ = 0;

  // Last, so that it is gone before anything its tasks use.
  SerialQueue renderQueue_;
};

}  // namespace ox
