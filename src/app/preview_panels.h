#pragma once
// The preview panel of an input built from the state object: what the Live
// Shoot room draws on screen and what the SDI output and the stream render
// off screen.
#include "model/enums.h"
#include "tools/preview_panel_model.h"

namespace ox {

class AppState;

// What the panel factory reads of the state for one input. Asking for the
// view's overlay may schedule the loading of its medium.
PreviewPanelSource previewPanelSource(AppState& state, InputSource input);

// A fresh panel record for one draw.
PreviewPanelModel previewPanel(AppState& state, InputSource input, bool outputOverlay,
                               bool transparentBackground, bool showsActiveBorder);
inline PreviewPanelModel previewPanel(AppState& state, InputSource input, PreviewPanelUse use) {
  return previewPanel(state, input, use.outputOverlay, use.transparentBackground, use.showsActiveBorder);
}

}  // namespace ox
