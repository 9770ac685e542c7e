#pragma once
// Decides what the SDI output shows: ten times a second, on the main thread,
// reads the program's state and describes the output picture as a scene of
// panels for the renderer, which draws and pushes the frames on its queue.
#include <QObject>
#include <QTimer>

#include <memory>

#include "output/output_state_source.h"
#include "output/sdi/output_renderer.h"
#include "output/sdi/output_scene.h"

namespace ox {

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
