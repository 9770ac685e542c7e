#include "app/preview_panels.h"

#include "app/app_state.h"

namespace ox {

PreviewPanelSource previewPanelSource(AppState& state, InputSource input) {
  const bool first = input == InputSource::input1;
  PreviewPanelSource s;
  s.input = input;
  s.inputCount = state.inputCount();
  s.input1Connected = state.input1Connected();
  s.activeInput = state.activeInput();
  s.accentColorChoice = state.accentColorChoice();
  s.isRecording = state.isRecording();
  s.projectName = state.projectName();
  s.videoCodec = state.videoCodec();
  s.input1CaptureDeviceID = state.input1CaptureDeviceID();
  s.input2CaptureDeviceID = state.input2CaptureDeviceID();
  s.player = state.playerState(input);
  s.loadedClip = state.loadedClip(input);
  s.playbackTimecodeText = state.playbackTimecodeText(input);
  s.currentTimecode = state.currentTimecode();
  s.inOutDurationText = state.inOutDurationText(input);
  s.crop = first ? state.input1CropSettings() : state.input2CropSettings();
  s.transform = first ? state.input1TransformSettings() : state.input2TransformSettings();
  s.mask = first ? state.input1MaskSettings() : state.input2MaskSettings();
  s.infoOverlay = first ? state.input1InfoOverlaySettings() : state.input2InfoOverlaySettings();
  s.color = first ? state.input1ColorSettings() : state.input2ColorSettings();
  s.chromaKey = first ? state.input1ChromaKeySettings() : state.input2ChromaKeySettings();
  s.mediaOverlay = state.mediaOverlay(input);
  return s;
}

PreviewPanelModel previewPanel(AppState& state, InputSource input, bool outputOverlay,
                               bool transparentBackground, bool showsActiveBorder) {
  return makePreviewPanelModel(previewPanelSource(state, input),
                               PreviewPanelUse{outputOverlay, transparentBackground, showsActiveBorder});
}

}  // namespace ox
