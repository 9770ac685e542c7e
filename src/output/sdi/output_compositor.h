#pragma once
// Decides what the SDI output shows: ten times a second, on the main thread,
// reads the program's state and describes the output picture as a scene of
// panels for the renderer, which draws and pushes the frames on its queue.
#include <QImage>
#include <QObject>
#include <QSizeF>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

#include "model/enums.h"
#include "output/panel_input_state.h"
#include "output/sdi/output_renderer.h"
#include "output/sdi/output_scene.h"

namespace ox {

// The open output the frames go to.
struct OutputTarget {
  int64_t handle = 0;
  int width = 0, height = 0;
  double framesPerSecond = 0;
};

// One input as the output sees it.
struct OutputInputState : PanelInputState {
  SideBySideSettings sideBySide;
};

// What the compositor reads of the program's state, on the main thread. The
// state object fills it; tests fill it by hand. Empty functions read as "nothing".
struct OutputStateSource {
  std::function<OutputTarget()> target;
  std::function<InputSource()> activeInput;
  std::function<int()> inputCount;
  std::function<OutputInputState(InputSource)> input;
  std::function<bool()> mixOverlayEnabled;
  std::function<bool()> mixOverlayInput1IsMainLayer;
  std::function<double()> mixOverlayOpacity;  // percent
  std::function<std::shared_ptr<LatestFrameBox>(const QString& deviceID)> ajaFrameBox;
  std::function<std::shared_ptr<LatestFrameBox>(const QString& deviceID)> blackmagicFrameBox;
  // The input's preview panel drawn off screen at `panelSize` points times
  // `scale`, picture area clear; null when there is none.
  std::function<QImage(InputSource, QSizeF panelSize, double scale)> renderPanel;
};

class OutputCompositor : public QObject {
  Q_OBJECT
 public:
  enum class Mode { processed, cleanCamera };
  static const char* modeName(Mode mode);

  explicit OutputCompositor(QObject* parent = nullptr);
  explicit OutputCompositor(OutputRenderer::Options renderer, QObject* parent = nullptr);
  ~OutputCompositor() override;

  // Starts, or switches the mode from the next scene on. The source is held weakly.
  void start(std::weak_ptr<const OutputStateSource> source, Mode mode);
  void stop();
  bool isRunning() const { return sceneTimer_.isActive(); }
  Mode mode() const { return mode_; }
  OutputRenderer& renderer() { return renderer_; }

  // One scene from the state as it is now; the empty scene without an open output.
  static OutputScene buildScene(const OutputStateSource& source, Mode mode);
  static OutputScene::Video videoSource(const OutputStateSource& source, InputSource input);
  void rebuildScene();

 private:
  std::weak_ptr<const OutputStateSource> source_;
  Mode mode_ = Mode::processed;
  QTimer sceneTimer_;
  OutputRenderer renderer_;
  double overlayTimeTotal_ = 0;
  int64_t sceneBuilds_ = 0;
};

}  // namespace ox
