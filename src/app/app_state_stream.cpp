// The network stream's view of the state object: what each streamed view
// shows and what the status record carries, read on the main thread.
#include "app/app_state.h"
#include "app/preview_panels.h"
#include "capture/aja/aja_capture_engine.h"
#include "capture/blackmagic/blackmagic_capture_engine.h"
#include "output/stream/network_stream_service.h"
#include "tools/preview_panel.h"

namespace ox {

std::shared_ptr<StreamStateSource> AppState::makeStreamStateSource() {
  // The service holds the source weakly and calls it on the main thread; the
  // state object owns both, so `this` outlives every call.
  auto s = std::make_shared<StreamStateSource>();
  s->projectName = [this] { return project_->projectName(); };
  s->inputCount = [this] { return inputs_->inputCount(); };
  s->input = [this](InputSource input) {
    StreamInputState st;
    // The streamer reads the player's tap with its own frame serial.
    static_cast<PanelInputState&>(st) = panelInputState(input);
    st.name = project_->inputName(input);
    if (st.showsDisk) {
      if (const auto clip = loadedClip(input)) st.loadedClipName = QString::fromStdString(clip->name);
    }
    return st;
  };
  s->ajaFrameBox = [this](const QString& id) -> std::shared_ptr<const LatestFrameBox> {
    AJACaptureEngine* engine = capture_->ajaCaptureEngine(id);
    return engine ? engine->outputFrame() : nullptr;
  };
  s->blackmagicFrameBox = [this](const QString& id) -> std::shared_ptr<const LatestFrameBox> {
    BlackmagicCaptureEngine* engine = capture_->blackmagicCaptureEngine(id);
    return engine ? engine->outputFrame() : nullptr;
  };
  // The preview panel as the output overlay: picture area clear, no active border.
  s->renderPanel = [this](InputSource input, QSizeF size, double scale) {
    return renderPreviewPanel(previewPanel(*this, input, true, false, false), size, scale);
  };
  s->isRecording = [this] { return isRecording(); };
  s->takeTime = [this] { return QString::fromStdString(timecode(currentTakeFrames())); };
  s->slateFields = [this] { return std::array<QString, 4>{slate_->slateEpisode(), slate_->slateScene(), slate_->slateShot(), slate_->slateTake()}; };
  s->activeInput = [this] { return inputs_->activeInput(); };
  return s;
}

void AppState::streamEnabledSideEffect() {
  if (isUnderTest()) return;
  if (output_->streamEnabled()) {
    networkStream_->start(streamSource_);
  } else {
    networkStream_->stop();
  }
}

}  // namespace ox
