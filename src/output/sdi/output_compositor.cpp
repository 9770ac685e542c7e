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
  const double u = std::min(area.height() / 9, area.width() / 16);
  return QRectF(area.x() + area.width() / 2 - 8 * u, area.y() + area.height() / 2 - 4.5 * u, 16 * u, 9 * u);
}

OutputInputState inputState(const OutputStateSource& source, InputSource input) {
  return source.input ? source.input(input) : OutputInputState{};
}

std::shared_ptr<LatestFrameBox> boxFor(const OutputStateSource& source, const std::optional<QString>& id) {
  if (!id) return nullptr;
  if (id->startsWith(QStringLiteral("aja:")) && source.ajaFrameBox) return source.ajaFrameBox(*id);
  if (id->startsWith(QStringLiteral("bmd:")) && source.blackmagicFrameBox) return source.blackmagicFrameBox(*id);
  return nullptr;  // a system capture device gives no picture here
}

OutputScene::Video liveVideo(const OutputStateSource& source, const std::optional<QString>& id) {
  auto box = boxFor(source, id);
  return box ? OutputScene::Video::fromBox(std::move(box)) : OutputScene::Video::none();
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
  source_ = std::move(source);
  if (mode != mode_) {
    mode_ = mode;
    ox::printLine(std::string("[VOUT] compositor mode ") + modeName(mode));
  }
  if (sceneTimer_.isActive()) return;  // the new mode shows from the next tick
  ox::printLine(std::string("[VOUT] output compositor started (") + modeName(mode_) + ")");
  rebuildScene();
  sceneTimer_.start();
}

void OutputCompositor::stop() {
  if (!sceneTimer_.isActive()) return;
  ox::printLine("[VOUT] output compositor stopped");
  sceneTimer_.stop();
  renderer_.stop();
}

OutputScene::Video OutputCompositor::videoSource(const OutputStateSource& source, InputSource input) {
  const OutputInputState state = inputState(source, input);
  if (state.showsDisk) {
    if (!state.hasPlaybackFile || !state.diskOutput) return OutputScene::Video::none();
    return OutputScene::Video::fromTap(state.diskOutput);
  }
  // Input 2 shows Input 1's camera while only one input is in use.
  const int count = source.inputCount ? source.inputCount() : 2;
  if (input == InputSource::input2 && count < 2) return liveVideo(source, inputState(source, InputSource::input1).captureDeviceID);
  return liveVideo(source, state.captureDeviceID);
}

OutputScene OutputCompositor::buildScene(const OutputStateSource& source, Mode mode) {
  const OutputTarget target = source.target ? source.target() : OutputTarget{};
  if (target.handle < 1 || target.width < 1 || target.height < 1) return {};
  OutputScene scene;
  scene.outputHandle = target.handle;
  scene.width = target.width;
  scene.height = target.height;
  const double W = target.width, H = target.height;
  const InputSource active = source.activeInput ? source.activeInput() : InputSource::input1;

  if (mode == Mode::cleanCamera) {
    OutputScene::Panel panel;
    panel.rect = QRectF(0, 0, W, H);
    panel.video = liveVideo(source, inputState(source, active).captureDeviceID);
    scene.layers.push_back({{panel}, 1});
    return scene;
  }

  const QRectF out = fit16x9(QRectF(0, 0, W, H));
  const OutputInputState activeState = inputState(source, active);
  const QSizeF panelSize = activeState.overlayPanelSize();
  const double s = out.width() / panelSize.width();
  const auto toOutput = [&](const QRectF& r) {
    return QRectF(out.x() + s * r.x(), out.y() + s * r.y(), s * r.width(), s * r.height());
  };
  const auto makePanel = [&](InputSource input, const QRectF& r) {
    const OutputInputState st = input == active ? activeState : inputState(source, input);
    OutputScene::Panel panel;
    panel.rect = toOutput(r);
    panel.video = videoSource(source, input);
    if (source.renderPanel) panel.overlay = source.renderPanel(input, r.size(), s);
    panel.color = st.color;
    panel.key = st.key;
    panel.picture = st.transform.value_or(LayerTransform{});
    panel.media = st.media;
    return panel;
  };

  const QRectF full(QPointF(0, 0), panelSize);
  const bool twoInputs = (source.inputCount ? source.inputCount() : 2) >= 2;
  const bool input2Active = active == InputSource::input2;
  if (input2Active && twoInputs && inputState(source, InputSource::input2).sideBySide.isEnabled) {
    const bool vertical = inputState(source, InputSource::input2).sideBySide.layout == SideBySideLayout::vertical;
    QRectF first, second;
    if (vertical) {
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
    const bool input1Main = !source.mixOverlayInput1IsMainLayer || source.mixOverlayInput1IsMainLayer();
    const InputSource main = input1Main ? InputSource::input1 : InputSource::input2;
    const double opacity = (source.mixOverlayOpacity ? source.mixOverlayOpacity() : 100) / 100;
    scene.layers.push_back({{makePanel(main, full)}, 1});
    scene.layers.push_back({{makePanel(otherInput(main), full)}, opacity});
  } else if (twoInputs && activeState.key.isEnabled && activeState.key.background == ChromaKeyBackground::otherInput) {
    scene.layers.push_back({{makePanel(otherInput(active), full)}, 1});
    OutputScene::Panel top = makePanel(active, full);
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
  if (target.handle < 1 || target.width < 1 || target.height < 1) {
    renderer_.setScene(OutputScene{});
    return;
  }
  const double start = hostTimeNow();
  renderer_.setScene(buildScene(*source, mode_));
  renderer_.run(target.framesPerSecond);
  if (mode_ == Mode::cleanCamera) return;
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
