// Per-input monitoring tool settings: active-view accessors, the tool
// switches, copying to the other view, the tool shortcut and Escape, the
// view's source mode.
#include "app/tool_switching.h"

#include "app/app_state.h"
#include "app/appearance_state.h"
#include "app/clip_library_operations.h"
#include "app/inputs_state.h"
#include "app/library_state.h"
#include "app/playback_control.h"
#include "app/players_state.h"
#include "app/tools_state.h"

namespace ox {

// --- Lookups and active accessors ------------------------------------------

#define OX_ACTIVE_RECORD(Type, lookup, Name)                                               \
  Type ToolSwitching::active##Name() const { return app_.tools().lookup(app_.inputs().activeInput()); } \
  void ToolSwitching::setActive##Name(const Type& value) { app_.tools().set##Name(value, app_.inputs().activeInput()); }

// Each expansion defines a getter that returns a copy of the active input's record and a setter
// that writes to it. Both resolve activeInput when called, so a later switch of view retargets
// them.
OX_ACTIVE_RECORD(CropSettings, cropSettings, CropSettings)
OX_ACTIVE_RECORD(TransformSettings, transformSettings, TransformSettings)
OX_ACTIVE_RECORD(MaskSettings, maskSettings, MaskSettings)
OX_ACTIVE_RECORD(MixSettings, mixSettings, MixSettings)
OX_ACTIVE_RECORD(InfoOverlaySettings, infoOverlaySettings, InfoOverlaySettings)
OX_ACTIVE_RECORD(ChromaKeySettings, chromaKeySettings, ChromaKeySettings)
OX_ACTIVE_RECORD(ColorSettings, colorSettings, ColorSettings)
#undef OX_ACTIVE_RECORD

// --- Switches ----------------------------------------------------------------

bool ToolSwitching::isToolEnabled(MonitorTool tool) const {
  const InputSource a = app_.inputs().activeInput();
  // Most tools read the active input's record. The overlay mix reads the shared switch map, and
  // side by side always reads input 2's record, whichever view is active.
  switch (tool) {
    case MonitorTool::crop: return app_.tools().cropSettings(a).isEnabled;
    case MonitorTool::transform: return app_.tools().transformSettings(a).isEnabled;
    case MonitorTool::mask: return app_.tools().maskSettings(a).isEnabled;
    case MonitorTool::mix: return app_.tools().mixSettings(a).isEnabled;
    case MonitorTool::mixOverlay: return app_.tools().isMixOverlayEnabled();
    case MonitorTool::sideBySide: return app_.tools().sideBySideSettings(InputSource::input2).isEnabled;
    case MonitorTool::infoOverlay: return app_.tools().infoOverlaySettings(a).isEnabled;
    case MonitorTool::chromaKey: return app_.tools().chromaKeySettings(a).isEnabled;
    case MonitorTool::color: return app_.tools().colorSettings(a).isEnabled;
    case MonitorTool::speed: return app_.tools().speedSettings(a).isEnabled;
  }
  // Reached only for a value outside the listed tools.
  return false;
}

void ToolSwitching::setToolEnabled(MonitorTool tool, bool on) {
  // Takes the record by value, so it sets the switch on a copy. The caller then writes that copy
  // back through the matching setter, with its other fields unchanged.
  auto flip = [on](auto record) {
    record.isEnabled = on;
    return record;
  };
  switch (tool) {
    case MonitorTool::crop: setActiveCropSettings(flip(activeCropSettings())); return;
    case MonitorTool::transform: setActiveTransformSettings(flip(activeTransformSettings())); return;
    case MonitorTool::mask: setActiveMaskSettings(flip(activeMaskSettings())); return;
    case MonitorTool::mix: setActiveMixSettings(flip(activeMixSettings())); return;
    case MonitorTool::mixOverlay: {
      // ToolsState only replaces the whole map, so the map is copied, its one entry is set, and
      // the copy is stored.
      auto map = app_.tools().toolEnabled();
      map[MonitorTool::mixOverlay] = on;
      app_.tools().setToolEnabled(map);
      return;
    }
    case MonitorTool::sideBySide:
      // Always input 2's record, matching isToolEnabled, so the switch reads back the same from
      // either view.
      app_.tools().setSideBySideSettings(flip(app_.tools().sideBySideSettings(InputSource::input2)), InputSource::input2);
      return;
    case MonitorTool::infoOverlay: setActiveInfoOverlaySettings(flip(activeInfoOverlaySettings())); return;
    case MonitorTool::chromaKey: setActiveChromaKeySettings(flip(activeChromaKeySettings())); return;
    case MonitorTool::color: setActiveColorSettings(flip(activeColorSettings())); return;
    case MonitorTool::speed:
      // Speed is read from ToolsState for the active input but written through the playback
      // control's setter rather than ToolsState's.
      app_.playback().setActiveSpeedSettings(flip(app_.tools().speedSettings(app_.inputs().activeInput())));
      return;
  }
}

// --- Copy to the other view ------------------------------------------------

#define OX_COPY_RECORD(Name, lookup)                                           \
  void ToolSwitching::copy##Name##ToOtherView() {                               \
    const auto value = app_.tools().lookup(app_.inputs().activeInput());       \
    app_.tools().set##Name(value, otherInput(app_.inputs().activeInput()));    \
  }

// Each expansion copies the active input's record onto the other input, replacing it whole, switch
// included.
OX_COPY_RECORD(CropSettings, cropSettings)
OX_COPY_RECORD(TransformSettings, transformSettings)
OX_COPY_RECORD(MaskSettings, maskSettings)
OX_COPY_RECORD(MixSettings, mixSettings)
OX_COPY_RECORD(SideBySideSettings, sideBySideSettings)
OX_COPY_RECORD(InfoOverlaySettings, infoOverlaySettings)
OX_COPY_RECORD(ChromaKeySettings, chromaKeySettings)
OX_COPY_RECORD(ColorSettings, colorSettings)
#undef OX_COPY_RECORD

// --- Panels and shortcuts ----------------------------------------------------

void ToolSwitching::openToolFromShortcut(MonitorTool tool) {
  // Leaves the zoomed preview first. Pressing the same shortcut twice closes its panel, and
  // another tool's shortcut replaces it.
  if (app_.inputs().isPreviewZoomed()) app_.inputs().setIsPreviewZoomed(false);
  if (app_.tools().expandedTool() == tool)
    app_.tools().setExpandedTool(std::nullopt);
  else
    app_.tools().setExpandedTool(tool);
}

bool ToolSwitching::closeTopPanel() {
  // Closes one panel per call, in this order of priority, and returns false only when none of the
  // three was open.
  if (app_.appearance().isRatingPickerOpen()) {
    app_.appearance().setIsRatingPickerOpen(false);
    return true;
  }
  if (app_.appearance().isStatusLogOpen()) {
    app_.appearance().setIsStatusLogOpen(false);
    return true;
  }
  if (app_.tools().expandedTool()) {
    app_.tools().setExpandedTool(std::nullopt);
    return true;
  }
  return false;
}

// --- View source and output --------------------------------------------------

void ToolSwitching::setViewSourceMode(ViewSourceMode mode) {
  const InputSource input = app_.inputs().activeInput();
  // Each call is its own read-edit-write of the player's state. The mode is therefore stored
  // before the live clearing, and each cleared field is a separate setPlayerState.
  auto change = [&](auto edit) {
    PlayerState p = app_.players().playerState(input);
    edit(p);
    app_.players().setPlayerState(p, input);
  };
  change([&](PlayerState& p) { p.mode = mode; });
  // Going live drops IN, OUT, the marked ranges, the progress and the loaded clip. Going to disk
  // keeps all of them.
  if (mode == ViewSourceMode::live) {
    change([](PlayerState& p) { p.inPoint.reset(); });
    change([](PlayerState& p) { p.outPoint.reset(); });
    change([](PlayerState& p) { p.markedRanges.clear(); });
    change([](PlayerState& p) { p.playbackProgress = 0; });
    change([](PlayerState& p) { p.loadedClipID.reset(); });
  }
  // Runs last, once every field has been stored.
  app_.playback().updatePlaybackTimer(input);
}

void ToolSwitching::switchActiveViewToDisk() {
  const InputSource input = app_.inputs().activeInput();
  PlayerState p = app_.players().playerState(input);
  // There are three cases. A loaded clip just switches the mode. With none loaded but a non-empty
  // library, the library's first clip is loaded. With an empty library, the view goes to disk with
  // nothing loaded.
  if (p.loadedClipID) {
    p.mode = ViewSourceMode::disk;
    app_.players().setPlayerState(p, input);
    app_.playback().updatePlaybackTimer(input);
  } else if (!app_.library().clips().isEmpty()) {
    app_.clipLibrary().loadClipIntoActiveView(app_.library().clips().front());
  } else {
    p.mode = ViewSourceMode::disk;
    app_.players().setPlayerState(p, input);
    app_.playback().updatePlaybackTimer(input);
  }
  // The state is read again because the loading branch changes it through other code. Playback
  // starts only when a clip ended up loaded.
  if (app_.players().playerState(app_.inputs().activeInput()).loadedClipID)
    app_.playback().setPlayback(PlaybackState::playing);
}

}  // namespace ox
