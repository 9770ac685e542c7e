// The SDI output: which card output shows what (processed view, clean camera
// at a chosen format, or the card's own passthrough of the active input), and
// what the output compositor reads of the state.
#include <QPointer>

#include "app/app_state.h"
#include "app/preview_panels.h"
#include "capture/aja/aja_capture_engine.h"
#include "capture/aja/aja_device_manager.h"
#include "capture/blackmagic/blackmagic_capture_engine.h"
#include "output/sdi/aja_output_engine.h"
#include "output/sdi/output_compositor.h"
#include "base/print.h"
#include "tools/preview_panel.h"

namespace ox {

// Gathers what a preview panel and the output compositor draw for one input. The disk fields are
// filled only while the player is in disk mode; otherwise showsDisk is false, and hasPlaybackFile
// and diskOutput keep their defaults.
PanelInputState AppState::panelInputState(InputSource input) {
  PanelInputState st;
  st.showsDisk = playerState(input).mode == ViewSourceMode::disk;
  if (st.showsDisk) {
    if (const auto clip = loadedClip(input)) st.hasPlaybackFile = clip->fileURL.has_value();
    if (auto it = diskVideoOutputs_.find(input); it != diskVideoOutputs_.end()) st.diskOutput = it->second;
  }
  st.captureDeviceID = capture_->captureDeviceID(input);
  if (auto it = onScreenPanelSizes.find(input); it != onScreenPanelSizes.end()) st.onScreenPanelSize = it->second;
  st.color = tools_->colorSettings(input);
  st.key = tools_->chromaKeySettings(input);
  const TransformSettings& transform = tools_->transformSettings(input);
  // A disabled transform is not copied, which leaves st.transform at its default value.
  if (transform.isEnabled) st.transform = transform.transform;
  st.media = mediaOverlay(input);
  return st;
}

std::shared_ptr<OutputStateSource> AppState::makeOutputStateSource() {
  // The compositor holds the source weakly and calls it on the main thread;
  // the state object owns both, so `this` outlives every call.
  auto s = std::make_shared<OutputStateSource>();
  // Each callback reads the state when it is called, so the compositor sees current values rather
  // than a copy taken here. This one dereferences videoOutEngine_ without a check, so the engine
  // must exist for as long as the source is used.
  s->target = [this] {
    const AJAOutputEngine& e = *videoOutEngine_;
    return OutputTarget{e.outputHandle(), e.rasterWidth(), e.rasterHeight(), e.framesPerSecond()};
  };
  s->activeInput = [this] { return inputs_->activeInput(); };
  s->inputCount = [this] { return inputs_->inputCount(); };
  s->input = [this](InputSource input) {
    OutputInputState st;
    // Assigns the panel fields into the base part of OutputInputState, then adds the side-by-side
    // settings that panelInputState does not gather.
    static_cast<PanelInputState&>(st) = panelInputState(input);
    st.sideBySide = tools_->sideBySideSettings(input);
    return st;
  };
  s->mixOverlayEnabled = [this] {
    // The mix overlay counts as on only when the tool map holds an entry for it that is set to
    // true; a missing entry reads as off.
    const auto& tools = tools_->toolEnabled();
    const auto it = tools.find(MonitorTool::mixOverlay);
    return it != tools.end() && it->second;
  };
  s->mixOverlayInput1IsMainLayer = [this] { return tools_->mixOverlayInput1IsMainLayer(); };
  s->mixOverlayOpacity = [this] { return tools_->mixOverlayOpacity(); };
  s->ajaFrameBox = [this](const QString& id) -> std::shared_ptr<LatestFrameBox> {
    AJACaptureEngine* engine = capture_->ajaCaptureEngine(id);
    return engine ? engine->outputFrame() : nullptr;
  };
  s->blackmagicFrameBox = [this](const QString& id) -> std::shared_ptr<LatestFrameBox> {
    BlackmagicCaptureEngine* engine = capture_->blackmagicCaptureEngine(id);
    return engine ? engine->outputFrame() : nullptr;
  };
  // The preview panel as the output overlay: picture area clear, active border shown.
  s->renderPanel = [this](InputSource input, QSizeF size, double scale) {
    return renderPreviewPanel(previewPanel(*this, input, true, false, true), size, scale);
  };
  return s;
}

// Rebuilds the whole output routing from the current state on each call and picks one of three
// cases: off, a software path (processed view or clean camera, hardware route false), or the
// card's passthrough (hardware route true).
void AppState::updateVideoOutRouting() {
  AJAOutputEngine& engine = *videoOutEngine_;
  OutputCompositor& compositor = *videoOutCompositor_;

  // At most one AJA engine carries the format hook: take it off first.
  if (output_->videoOutFormatSourceDeviceID()) {
    if (auto it = capture_->ajaCaptureEngines().find(*output_->videoOutFormatSourceDeviceID()); it != capture_->ajaCaptureEngines().end())
      it->second->onFormatChanged = nullptr;
  }
  output_->setVideoOutFormatSourceDeviceID(std::nullopt);

  const auto out = output_->videoOutDeviceID() ? AJAOutputEntry::parse(output_->videoOutDeviceID()->toStdString()) : std::nullopt;
  // An output ID that is absent or does not parse turns the output off: the compositor and the
  // engine stop, and the format hook stays removed.
  if (!out) {
    compositor.stop();
    engine.stop();
    return;
  }
  const auto [device, output] = *out;

  std::optional<int32_t> sourceInput;
  AJACaptureEngine* sourceEngine = nullptr;
  // A source counts only if the active input's capture ID starts with aja: and parses to the same
  // device as the output. An input on another card leaves sourceInput empty and sourceEngine null.
  if (const auto id = capture_->captureDeviceID(inputs_->activeInput()); id && id->startsWith(QStringLiteral("aja:"))) {
    if (const auto in = AJAInputEntry::parse(id->toStdString()); in && in->first == device) {
      sourceInput = in->second;
      output_->setVideoOutFormatSourceDeviceID(id);
      sourceEngine = capture_->ajaCaptureEngine(*id);
      // The weak pointer makes a format change that arrives after this state is destroyed do
      // nothing.
      QPointer<AppState> self(this);
      sourceEngine->onFormatChanged = [self] {
        if (self) self->videoOutEngine_->sourceFormatChanged();
      };
    }
  }

  // Zero means no forced format. A label that matches none of this device's supported formats also
  // leaves it at zero.
  int32_t forced = 0;
  if (output_->videoOutFormatLabel()) {
    for (const auto& f : AJAOutputFormat::supported(device))
      if (QString::fromStdString(f.label) == *output_->videoOutFormatLabel()) {
        forced = f.formatID;
        break;
      }
  }

  const int32_t source = sourceInput.value_or(-1);
  if (output_->videoOutProcessingEnabled() || forced != 0) {
    // The engine is restarted unless it is already open (handle of at least 1) on the same device,
    // output and forced format, and not on a hardware route. Repeated calls with unchanged
    // settings therefore leave a running output alone.
    const bool keeps = engine.outputHandle() >= 1 && engine.currentDeviceIndex() == device &&
                       engine.currentOutputIndex() == output && engine.currentForcedFormatID() == forced &&
                       !engine.currentHardwareRoute();
    if (!keeps) {
      engine.stop();
      engine.requested = AJAOutputEngine::Request{device, output, source, true, forced, false};
      engine.attemptStart();
    }
    if (output_->videoOutProcessingEnabled()) {
      compositor.start(outputSource_, OutputCompositor::Mode::processed);
    } else {
      if (sourceEngine) sourceEngine->start(device, source);
      compositor.start(outputSource_, OutputCompositor::Mode::cleanCamera);
    }
    return;
  }

  compositor.stop();
  if (!sourceEngine) {
    ox::printLine("[AJA-OUT] passthrough off: active input has no AJA source on output device " +
                  std::to_string(device));
    engine.stop();
    return;
  }
  sourceEngine->start(device, source);
  // Passthrough is kept only when the open engine is on the same device and output, with no forced
  // format, on a hardware route and not on its default format. An engine still on its default
  // format is restarted on every call.
  const bool keeps = engine.outputHandle() >= 1 && engine.currentDeviceIndex() == device &&
                     engine.currentOutputIndex() == output && engine.currentForcedFormatID() == 0 &&
                     engine.currentHardwareRoute() && !engine.isOnDefaultFormat();
  if (!keeps) {
    engine.stop();
    engine.requested = AJAOutputEngine::Request{device, output, source, false, 0, true};
    engine.attemptStart();
  }
}

}  // namespace ox
