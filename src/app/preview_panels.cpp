/*
 * Builds one input's preview panel model in two steps. It first gathers that input's values from
 * the app's sub-states into a PreviewPanelSource. It then passes that record, with the three use
 * flags, to makePreviewPanelModel.
 */
#include "app/preview_panels.h"

#include "app/app_state.h"
#include "app/appearance_state.h"
#include "app/inputs_state.h"
#include "app/overlay_media.h"
#include "app/playback_control.h"
#include "app/players_state.h"
#include "app/project_state.h"
#include "app/recording_format_state.h"
#include "app/take_marks.h"
#include "app/take_state.h"
#include "app/tools_state.h"

namespace ox {

PreviewPanelSource previewPanelSource(AppState& state, InputSource input) {
  PreviewPanelSource s;
  s.input = input;
  // inputCount, input1Connected and activeInput are app-wide, so they are the same whichever input
  // is asked for.
  s.inputCount = state.inputs().inputCount();
  s.input1Connected = state.inputs().input1Connected();
  s.activeInput = state.inputs().activeInput();
  s.accentColorChoice = state.appearance().accentColorChoice();
  s.isRecording = state.take().isRecording();
  s.projectName = state.project().projectName();
  s.videoCodec = state.recordingFormat().videoCodec();
  s.input1CaptureDeviceID = state.inputs().input1CaptureDeviceID();
  s.input2CaptureDeviceID = state.inputs().input2CaptureDeviceID();
  // From here on, each value is read for the given input, except currentTimecode.
  s.player = state.players().playerState(input);
  s.loadedClip = state.playback().loadedClip(input);
  s.playbackTimecodeText = state.marks().playbackTimecodeText(input);
  s.currentTimecode = state.marks().currentTimecode();
  s.inOutDurationText = state.marks().inOutDurationText(input);
  s.crop = state.tools().cropSettings(input);
  s.transform = state.tools().transformSettings(input);
  s.mask = state.tools().maskSettings(input);
  s.infoOverlay = state.tools().infoOverlaySettings(input);
  s.color = state.tools().colorSettings(input);
  s.chromaKey = state.tools().chromaKeySettings(input);
  // Per the header, asking for the overlay may schedule loading of its medium.
  s.mediaOverlay = state.overlayMedia().mediaOverlay(input);
  return s;
}

PreviewPanelModel previewPanel(AppState& state, InputSource input, bool outputOverlay,
                               bool transparentBackground, bool showsActiveBorder) {
  // The three flags are packed into PreviewPanelUse. The header's overload unpacks them again, so
  // both call shapes reach this single builder.
  return makePreviewPanelModel(previewPanelSource(state, input),
                               PreviewPanelUse{outputOverlay, transparentBackground, showsActiveBorder});
}

}  // namespace ox
