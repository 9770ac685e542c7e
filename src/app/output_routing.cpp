// The SDI output and the network stream: routing, what the compositor and
// the stream read of the state, and the stream switch.
#include "app/output_routing.h"

#include <QPointer>

#include "app/app_state.h"
#include "app/capture_management.h"
#include "app/inputs_state.h"
#include "app/output_state.h"
#include "app/overlay_media.h"
#include "app/playback_control.h"
#include "app/players_state.h"
#include "app/preview_panels.h"
#include "app/project_state.h"
#include "app/slate_state.h"
#include "app/take_marks.h"
#include "app/take_state.h"
#include "app/tools_state.h"
#include "base/print.h"
#include "capture/aja/aja_capture_engine.h"
#include "capture/aja/aja_device_manager.h"
#include "capture/blackmagic/blackmagic_capture_engine.h"
#include "output/sdi/aja_output_engine.h"
#include "output/sdi/output_compositor.h"
#include "output/stream/network_stream_service.h"
#include "tools/preview_panel.h"

namespace ox {

namespace {

// A capture engine's newest picture, for the SDI output and the stream alike.
std::shared_ptr<LatestFrameBox> ajaFrameBox(AppState& app, const QString& id) {
  // Null when no AJA engine has this id, so the reader gets no frame box for it.
  AJACaptureEngine* engine = app.capture().ajaCaptureEngine(id);
  return engine ? engine->outputFrame() : nullptr;
}

// Same lookup for Blackmagic engines, null when none has this id.
std::shared_ptr<LatestFrameBox> blackmagicFrameBox(AppState& app, const QString& id) {
  BlackmagicCaptureEngine* engine = app.capture().blackmagicCaptureEngine(id);
  return engine ? engine->outputFrame() : nullptr;
}

}  // namespace

// The state source's lambdas capture `this` but read app_ only when called, so building it in the
// initializer list is enough.
OutputRouting::OutputRouting(AppState& app)
    : app_(app), source_(makeStateSource()) {}

OutputRouting::~OutputRouting() = default;


// Disk fields are filled only when the player shows disk; otherwise hasPlaybackFile, diskOutput
// and loadedClipName keep their defaults. The transform is copied only when enabled, and the panel
// size only when the input has one on screen.
PanelInputState OutputRouting::panelInputState(InputSource input) {
  PanelInputState st;
  st.showsDisk = app_.players().playerState(input).mode == ViewSourceMode::disk;
  if (st.showsDisk) {
    if (const auto clip = app_.playback().loadedClip(input)) st.hasPlaybackFile = clip->fileURL.has_value();
    if (auto it = app_.playback().diskVideoOutputs().find(input); it != app_.playback().diskVideoOutputs().end()) st.diskOutput = it->second;
  }
  st.captureDeviceID = app_.capture().captureDeviceID(previewPanelCaptureInput(input, app_.inputs().inputCount()));
  const InputMap<QSizeF>& panelSizes = app_.inputs().onScreenPanelSizes;
  if (auto it = panelSizes.find(input); it != panelSizes.end()) st.onScreenPanelSize = it->second;
  st.color = app_.tools().colorSettings(input);
  st.key = app_.tools().chromaKeySettings(input);
  const TransformSettings& transform = app_.tools().transformSettings(input);
  if (transform.isEnabled) st.transform = transform.transform;
  st.media = app_.overlayMedia().mediaOverlay(input);
  st.sideBySide = app_.tools().sideBySideSettings(input);
  st.name = app_.project().inputName(input);
  if (st.showsDisk) {
    if (const auto clip = app_.playback().loadedClip(input)) st.loadedClipName = QString::fromStdString(clip->name);
  }
  return st;
}

std::shared_ptr<OutputStateSource> OutputRouting::makeStateSource() {
  // The compositor and the stream service hold the source weakly and call it
  // on the main thread; only this object holds it strongly, so `this`
  // outlives every call.
  auto s = std::make_shared<OutputStateSource>();
  // Every field is a lambda read at call time, so readers see the state as it is then, not a
  // snapshot; the target reports the output engine's handle, raster size and rate.
  s->target = [this] {
    const AJAOutputEngine& e = app_.videoOutEngine();
    return OutputTarget{e.outputHandle(), e.rasterWidth(), e.rasterHeight(), e.framesPerSecond()};
  };
  s->activeInput = [this] { return app_.inputs().activeInput(); };
  s->inputCount = [this] { return app_.inputs().inputCount(); };
  s->input = [this](InputSource input) { return panelInputState(input); };
  s->mixOverlayEnabled = [this] { return app_.tools().isMixOverlayEnabled(); };
  s->mixOverlayInput1IsMainLayer = [this] { return app_.tools().mixOverlayInput1IsMainLayer(); };
  s->mixOverlayOpacity = [this] { return app_.tools().mixOverlayOpacity(); };
  s->ajaFrameBox = [this](const QString& id) { return ajaFrameBox(app_, id); };
  s->blackmagicFrameBox = [this](const QString& id) { return blackmagicFrameBox(app_, id); };
  s->renderPanel = [this](InputSource input, QSizeF size, double scale, PreviewPanelUse use) {
    return renderPreviewPanel(previewPanel(app_, input, use), size, scale);
  };
  s->projectName = [this] { return app_.project().projectName(); };
  s->isRecording = [this] { return app_.take().isRecording(); };
  // The current take's frame count, turned into timecode text on each call.
  s->takeTime = [this] { return QString::fromStdString(TakeMarks::timecode(app_.marks().currentTakeFrames())); };
  s->slateFields = [this] { return std::array<QString, 4>{app_.slate().slateEpisode(), app_.slate().slateScene(), app_.slate().slateShot(), app_.slate().slateTake()}; };
  return s;
}

// Chooses one of three paths: no parsable output ID stops compositor and engine; processing on or
// a matched forced format runs the compositor; otherwise the card passes the active input through,
// or the output stops when that input has no AJA source on the same device.
void OutputRouting::updateVideoOutRouting() {
  AJAOutputEngine& engine = app_.videoOutEngine();
  OutputCompositor& compositor = app_.videoOutCompositor();

  // At most one AJA engine carries the format hook: take it off first.
  if (app_.output().videoOutFormatSourceDeviceID()) {
    // Clears the hook on the engine recorded last time, so an engine that no longer feeds the
    // output stops calling sourceFormatChanged.
    if (auto it = app_.capture().ajaCaptureEngines().find(*app_.output().videoOutFormatSourceDeviceID()); it != app_.capture().ajaCaptureEngines().end())
      it->second->onFormatChanged = nullptr;
  }
  // Cleared every time; set again below only when the active input qualifies.
  app_.output().setVideoOutFormatSourceDeviceID(std::nullopt);

  // A missing ID and one AJAOutputEntry cannot parse both lead to the stop branch.
  const auto out = app_.output().videoOutDeviceID() ? AJAOutputEntry::parse(app_.output().videoOutDeviceID()->toStdString()) : std::nullopt;
  if (!out) {
    compositor.stop();
    engine.stop();
    return;
  }
  const auto [device, output] = *out;

  std::optional<int32_t> sourceInput;
  AJACaptureEngine* sourceEngine = nullptr;
  // Only an active input on the same AJA device index as the output becomes the source; its hook
  // holds a QPointer to the app, so a format change after AppState is gone does nothing.
  if (const auto id = app_.capture().captureDeviceID(app_.inputs().activeInput()); id && id->startsWith(QStringLiteral("aja:"))) {
    if (const auto in = AJAInputEntry::parse(id->toStdString()); in && in->first == device) {
      sourceInput = in->second;
      app_.output().setVideoOutFormatSourceDeviceID(id);
      sourceEngine = app_.capture().ajaCaptureEngine(*id);
      QPointer<AppState> self(&app_);
      sourceEngine->onFormatChanged = [self] {
        if (self) self->videoOutEngine().sourceFormatChanged();
      };
    }
  }

  // Stays 0 when no label is set or none of the device's supported formats has that label, which
  // falls through to passthrough unless processing is on.
  int32_t forced = 0;
  if (app_.output().videoOutFormatLabel()) {
    for (const auto& f : AJAOutputFormat::supported(device))
      if (QString::fromStdString(f.label) == *app_.output().videoOutFormatLabel()) {
        forced = f.formatID;
        break;
      }
  }

  // -1 when the active input has no AJA source on this device.
  const int32_t source = sourceInput.value_or(-1);
  // A running engine (handle 1 or more) on the same device, output and forced format, and not on a
  // hardware route, is kept; otherwise it is stopped and restarted with a new request.
  if (app_.output().videoOutProcessingEnabled() || forced != 0) {
    const bool keeps = engine.outputHandle() >= 1 && engine.currentDeviceIndex() == device &&
                       engine.currentOutputIndex() == output && engine.currentForcedFormatID() == forced &&
                       !engine.currentHardwareRoute();
    if (!keeps) {
      engine.stop();
      engine.requested = AJAOutputEngine::Request{device, output, source, true, forced, false};
      engine.attemptStart();
    }
    if (app_.output().videoOutProcessingEnabled()) {
      compositor.start(source_, OutputCompositor::Mode::processed);
    } else {
      // With processing off, the source engine, when there is one on this card, is started before
      // the compositor runs in cleanCamera mode.
      if (sourceEngine) sourceEngine->start(device, source);
      compositor.start(source_, OutputCompositor::Mode::cleanCamera);
    }
    return;
  }

  // Passthrough needs no compositor.
  compositor.stop();
  if (!sourceEngine) {
    ox::printLine("[AJA-OUT] passthrough off: active input has no AJA source on output device " +
                  std::to_string(device));
    engine.stop();
    return;
  }
  sourceEngine->start(device, source);
  // Kept only when already on a hardware route with no forced format and not on the default
  // format; anything else restarts the engine with a passthrough request.
  const bool keeps = engine.outputHandle() >= 1 && engine.currentDeviceIndex() == device &&
                     engine.currentOutputIndex() == output && engine.currentForcedFormatID() == 0 &&
                     engine.currentHardwareRoute() && !engine.isOnDefaultFormat();
  if (!keeps) {
    engine.stop();
    engine.requested = AJAOutputEngine::Request{device, output, source, false, 0, true};
    engine.attemptStart();
  }
}


// Under a test host the stream is neither started nor stopped.
void OutputRouting::streamEnabledSideEffect() {
  if (AppState::isUnderTest()) return;
  if (app_.output().streamEnabled()) {
    app_.networkStream().start(source_);
  } else {
    app_.networkStream().stop();
  }
}

void OutputRouting::toggleVideoOutProcessing() {
  app_.output().setVideoOutProcessingEnabled(!app_.output().videoOutProcessingEnabled());
}

// Stops first, then drops the only strong reference, leaving the weak references held by the
// compositor and the stream service empty.
void OutputRouting::endStream() {
  app_.networkStream().stop();
  source_.reset();
}
}  // namespace ox
