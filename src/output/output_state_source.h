#pragma once
// What the SDI output and the stream read of the program's state, on the
// main thread, and the rules both follow to turn an input into a panel. The
// state object fills the source; tests fill it by hand. Every function may be
// left empty, which reads as "nothing".
#include <QImage>
#include <QSizeF>
#include <QString>

#include <array>
#include <functional>
#include <memory>

#include "model/enums.h"
#include "output/output_panel.h"
#include "output/panel_input_state.h"
#include "tools/preview_panel_model.h"

namespace ox {

class LatestFrameBox;

// The open SDI output the frames go to.
struct OutputTarget {
  int64_t handle = 0;
  int width = 0, height = 0;
  double framesPerSecond = 0;
};

struct OutputStateSource {
  std::function<InputSource()> activeInput;
  std::function<int()> inputCount;
  std::function<PanelInputState(InputSource)> input;
  std::function<std::shared_ptr<LatestFrameBox>(const QString& deviceID)> ajaFrameBox;
  std::function<std::shared_ptr<LatestFrameBox>(const QString& deviceID)> blackmagicFrameBox;
  // The input's preview panel drawn off screen at `panelSize` points times
  // `scale`, as `use` asks; null when there is none.
  std::function<QImage(InputSource, QSizeF panelSize, double scale, PreviewPanelUse use)> renderPanel;

  // The SDI output.
  std::function<OutputTarget()> target;
  std::function<bool()> mixOverlayEnabled;
  std::function<bool()> mixOverlayInput1IsMainLayer;
  std::function<double()> mixOverlayOpacity;  // percent

  // The stream's hello and status records.
  std::function<QString()> projectName;
  std::function<bool()> isRecording;
  std::function<QString()> takeTime;                    // timecode of the running take
  std::function<std::array<QString, 4>()> slateFields;  // episode, scene, shot, take
};

// The source's answers, with what an empty function reads as.
InputSource activeInputOf(const OutputStateSource& source);  // input 1
int inputCountOf(const OutputStateSource& source);           // 2
PanelInputState inputStateOf(const OutputStateSource& source, InputSource input);

// A capture device's newest picture: AJA and Blackmagic only, a system
// device gives none here.
PanelVideo cameraVideo(const OutputStateSource& source, const std::optional<QString>& deviceID);

// The picture an input's panel shows, `state` being that input's: the disk
// player's tap for a take with a media file, else its camera's. Input 2
// shows Input 1's camera while only one input is in use.
PanelVideo panelVideo(const OutputStateSource& source, InputSource input, const PanelInputState& state);

// The panel of one input over `rect`, its preview panel drawn at `panelSize`
// points times `scale` as `use` asks.
OutputPanel inputPanel(const OutputStateSource& source, InputSource input, const PanelInputState& state,
                       const QRectF& rect, QSizeF panelSize, double scale, PreviewPanelUse use);

}  // namespace ox
