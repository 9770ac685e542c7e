/*
 * Runs on the main thread. A 100 ms timer calls rebuildScene, which reads the weakly held state
 * source, turns it into an OutputScene through the static buildScene, hands that to the renderer,
 * and starts or retimes rendering at the output's rate. In processed mode, buildScene picks one of
 * four layouts: side by side, mix overlay, key over the other input, or the active input alone.
 * cleanCamera mode gives a bare camera. Scene build times are summed and reported together with
 * the renderer's stats.
 */
#include "output/sdi/output_compositor.h"

#include <algorithm>

#include "base/host_clock.h"
#include "base/print.h"

namespace ox {

namespace {

constexpr double kSceneInterval = 0.1;
constexpr double kSideBySideGap = 3;

// The largest 16:9 rectangle centred in `area`.
QRectF fit16x9(const QRectF& area) {
  // u is the largest unit that fits both ways. For a 1920x1200 area, u = min(133.33, 120) = 120,
  // giving 1920x1080 at y 60.
  const double u = std::min(area.height() / 9, area.width() / 16);
  return QRectF(area.x() + area.width() / 2 - 8 * u, area.y() + area.height() / 2 - 4.5 * u, 16 * u, 9 * u);
}

}  // namespace

const char* OutputCompositor::modeName(Mode mode) { return mode == Mode::processed ? "processed" : "cleanCamera"; }

OutputCompositor::OutputCompositor(QObject* parent) : OutputCompositor(OutputRenderer::Options{}, parent) {}

OutputCompositor::OutputCompositor(OutputRenderer::Options renderer, QObject* parent)
    : QObject(parent), renderer_(std::move(renderer)) {
  sceneTimer_.setInterval(int(kSceneInterval * 1000));
  connect(&sceneTimer_, &QTimer::timeout, this, &OutputCompositor::rebuildScene);
}

OutputCompositor::~OutputCompositor() = default;

void OutputCompositor::start(std::weak_ptr<const OutputStateSource> source, Mode mode) {
  // The source is replaced even while running, so a second call can change the source without a
  // stop.
  source_ = std::move(source);
  if (mode != mode_) {
    mode_ = mode;
    ox::printLine(std::string("[VOUT] compositor mode ") + modeName(mode));
  }
  if (sceneTimer_.isActive()) return;  // the new mode shows from the next tick
  ox::printLine(std::string("[VOUT] output compositor started (") + modeName(mode_) + ")");
  // One scene is built at once, so the output has content before the first 100 ms tick.
  rebuildScene();
  sceneTimer_.start();
}

void OutputCompositor::stop() {
  if (!sceneTimer_.isActive()) return;
  ox::printLine("[VOUT] output compositor stopped");
  sceneTimer_.stop();
  renderer_.stop();
}

OutputScene OutputCompositor::buildScene(const OutputStateSource& source, Mode mode) {
  const OutputTarget target = source.target ? source.target() : OutputTarget{};
  // With no open output or a zero size, the scene is empty, and the renderer draws nothing for it.
  if (target.handle < 1 || target.width < 1 || target.height < 1) return {};
  OutputScene scene;
  scene.outputHandle = target.handle;
  scene.width = target.width;
  scene.height = target.height;
  const double W = target.width, H = target.height;
  const InputSource active = activeInputOf(source);

  // The active input's camera fills the whole frame with no tools, overlay or preview panel; a
  // take on disk is not shown in this mode.
  if (mode == Mode::cleanCamera) {
    OutputPanel panel;
    panel.rect = QRectF(0, 0, W, H);
    panel.video = cameraVideo(source, inputStateOf(source, active).captureDeviceID);
    scene.layers.push_back({{panel}, 1});
    return scene;
  }

  // Panels are laid out in preview-panel points, then scaled into the 16:9 area by s. For example,
  // a 960x540 panel in a 1920x1080 output gives s = 2.
  const QRectF out = fit16x9(QRectF(0, 0, W, H));
  const PanelInputState activeState = inputStateOf(source, active);
  const QSizeF panelSize = activeState.overlayPanelSize();
  const double s = out.width() / panelSize.width();
  const auto toOutput = [&](const QRectF& r) {
    return QRectF(out.x() + s * r.x(), out.y() + s * r.y(), s * r.width(), s * r.height());
  };
  const auto makePanel = [&](InputSource input, const QRectF& r) {
    // The active input's state is read once and reused; other inputs are read per panel.
    const PanelInputState st = input == active ? activeState : inputStateOf(source, input);
    return inputPanel(source, input, st, toOutput(r), r.size(), s, PreviewPanelUse::sdiOutput());
  };

  const QRectF full(QPointF(0, 0), panelSize);
  const bool twoInputs = inputCountOf(source) >= 2;
  const bool input2Active = active == InputSource::input2;
  // Side by side applies only when Input 2 is active, two inputs are in use and Input 2's settings
  // enable it.
  if (input2Active && twoInputs && inputStateOf(source, InputSource::input2).sideBySide.isEnabled) {
    const bool vertical = inputStateOf(source, InputSource::input2).sideBySide.layout == SideBySideLayout::vertical;
    QRectF first, second;
    if (vertical) {
      // The gap is in panel points. For a 540-high panel, each half is (540 - 3) / 2 = 268.5 and
      // the second starts at 271.5; each panel is then the 16:9 rectangle fitted in its half.
      const double half = (panelSize.height() - kSideBySideGap) / 2;
      first = QRectF(0, 0, panelSize.width(), half);
      second = QRectF(0, half + kSideBySideGap, panelSize.width(), half);
    } else {
      const double half = (panelSize.width() - kSideBySideGap) / 2;
      first = QRectF(0, 0, half, panelSize.height());
      second = QRectF(half + kSideBySideGap, 0, half, panelSize.height());
    }
    scene.layers.push_back(
        {{makePanel(InputSource::input1, fit16x9(first)), makePanel(InputSource::input2, fit16x9(second))}, 1});
  } else if (input2Active && twoInputs && source.mixOverlayEnabled && source.mixOverlayEnabled()) {
    // An empty main-layer function reads as Input 1 being main. An empty opacity reads as 100
    // percent, and the result is turned into 0 to 1 for the upper layer.
    const bool input1Main = !source.mixOverlayInput1IsMainLayer || source.mixOverlayInput1IsMainLayer();
    const InputSource main = input1Main ? InputSource::input1 : InputSource::input2;
    const double opacity = (source.mixOverlayOpacity ? source.mixOverlayOpacity() : 100) / 100;
    scene.layers.push_back({{makePanel(main, full)}, 1});
    scene.layers.push_back({{makePanel(otherInput(main), full)}, opacity});
  } else if (twoInputs && activeState.key.isEnabled && activeState.key.background == ChromaKeyBackground::otherInput) {
    scene.layers.push_back({{makePanel(otherInput(active), full)}, 1});
    OutputPanel top = makePanel(active, full);
    top.transparentBackground = true;
    scene.layers.push_back({{std::move(top)}, 1});
  } else {
    scene.layers.push_back({{makePanel(active, full)}, 1});
  }
  return scene;
}

void OutputCompositor::rebuildScene() {
  const auto source = source_.lock();
  if (!source) return;
  const OutputTarget target = source->target ? source->target() : OutputTarget{};
  // Checked here as well, so a closed output clears the renderer's scene rather than leaving the
  // last one in place.
  if (target.handle < 1 || target.width < 1 || target.height < 1) {
    renderer_.setScene(OutputScene{});
    return;
  }
  const double start = hostTimeNow();
  renderer_.setScene(buildScene(*source, mode_));
  // run returns early at an unchanged rate, so calling it every tick retimes only when the rate
  // moves.
  renderer_.run(target.framesPerSecond);
  // Clean-camera mode neither reports stats nor counts build times.
  if (mode_ == Mode::cleanCamera) return;
  // The callback runs only when the renderer closes a stats window. It averages the scene builds
  // since the last report, then resets them; this build is counted after the report, in the next
  // window.
  renderer_.logStatsIfDue([this](const OutputRenderer::Stats& stats) {
    const double sceneMs = sceneBuilds_ > 0 ? overlayTimeTotal_ / double(sceneBuilds_) * 1000 : 0;
    ox::printf("[VOUT] %lld frames rendered, avg %.1f ms/frame (drawing %.1f), avg scene build (main thread) %.1f ms",
               static_cast<long long>(stats.frames), stats.avgFrameMs, stats.avgDrawMs, sceneMs);
    overlayTimeTotal_ = 0;
    sceneBuilds_ = 0;
  });
  overlayTimeTotal_ += hostTimeNow() - start;
  ++sceneBuilds_;
}

}  // namespace ox
