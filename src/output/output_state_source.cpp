/*
 * Answers the state source with a fallback for each empty function, and builds an input's panel
 * from it. panelVideo picks the disk tap or the camera's frame box. inputPanel adds the rendered
 * preview overlay and copies colour, key, transform and media from the input's state.
 */
#include "output/output_state_source.h"

#include "capture/latest_frame_box.h"

namespace ox {

InputSource activeInputOf(const OutputStateSource& source) {
  return source.activeInput ? source.activeInput() : InputSource::input1;
}

int inputCountOf(const OutputStateSource& source) { return source.inputCount ? source.inputCount() : 2; }

PanelInputState inputStateOf(const OutputStateSource& source, InputSource input) {
  return source.input ? source.input(input) : PanelInputState{};
}

PanelVideo cameraVideo(const OutputStateSource& source, const std::optional<QString>& id) {
  if (!id) return PanelVideo::none();
  std::shared_ptr<LatestFrameBox> box;
  // Only the device ID's prefix chooses the engine to ask. An ID with any other prefix, or one
  // whose engine lookup is empty or returns null, gives no video.
  if (id->startsWith(QStringLiteral("aja:")) && source.ajaFrameBox) box = source.ajaFrameBox(*id);
  else if (id->startsWith(QStringLiteral("bmd:")) && source.blackmagicFrameBox) box = source.blackmagicFrameBox(*id);
  return box ? PanelVideo::fromBox(std::move(box)) : PanelVideo::none();
}

PanelVideo panelVideo(const OutputStateSource& source, InputSource input, const PanelInputState& state) {
  if (state.showsDisk) {
    // A take on disk with no media file or no tap shows nothing; it does not fall back to the
    // camera.
    if (!state.hasPlaybackFile || !state.diskOutput) return PanelVideo::none();
    return PanelVideo::fromTap(state.diskOutput);
  }
  // Input 2's own capture device is ignored here, so both inputs show the same camera.
  if (input == InputSource::input2 && inputCountOf(source) < 2)
    return cameraVideo(source, inputStateOf(source, InputSource::input1).captureDeviceID);
  return cameraVideo(source, state.captureDeviceID);
}

OutputPanel inputPanel(const OutputStateSource& source, InputSource input, const PanelInputState& state,
                       const QRectF& rect, QSizeF panelSize, double scale, PreviewPanelUse use) {
  OutputPanel panel;
  panel.rect = rect;
  panel.video = panelVideo(source, input, state);
  if (source.renderPanel) panel.overlay = source.renderPanel(input, panelSize, scale, use);
  panel.color = state.color;
  panel.key = state.key;
  // With the transform tool off, the picture gets the neutral transform and fills its rectangle.
  panel.picture = state.transform.value_or(LayerTransform{});
  panel.media = state.media;
  return panel;
}

}  // namespace ox
