/*
 * Turns taps on a take or on the live row into selection changes. Outside select mode, a tap
 * selects only that take and loads it into the active view. In select mode, Shift extends the
 * selection from the last clicked take over the displayed order, Ctrl toggles the take, and a
 * plain tap selects only the tapped take. lastClickedClipID_ is the Shift anchor.
 */
#include "app/clip_library_operations.h"
#include "app/library_state.h"
#include "ui/cliplist/clip_list_sidebar.h"

#include <algorithm>

#include "app/app_state.h"

namespace ox {

void ClipListSidebar::handleTap(const Clip& clip) {
  if (!state_.library().isClipSelectModeActive()) {
    state_.library().setSelectedClipIDs({clip.id});
    lastClickedClipID_ = clip.id;
    state_.clipLibrary().loadClipIntoActiveView(clip);
    return;
  }
  const Qt::KeyboardModifiers mods = env_.modifiers();
  if (mods.testFlag(Qt::ShiftModifier) && lastClickedClipID_) {
    const QList<Clip> shown = state_.clipLibrary().displayedClips();
    qsizetype anchor = -1, tapped = -1;
    // Both positions are looked for in the displayed order; if either is missing, the tap falls
    // through to the Ctrl or plain handling below.
    for (qsizetype i = 0; i < shown.size() && (anchor < 0 || tapped < 0); ++i) {
      if (anchor < 0 && shown[i].id == *lastClickedClipID_) anchor = i;
      if (tapped < 0 && shown[i].id == clip.id) tapped = i;
    }
    if (anchor >= 0 && tapped >= 0) {
      auto selection = state_.library().selectedClipIDs();
      // For example, with the anchor at 5 and the tap at 2, rows 2 to 5 are added to the existing
      // selection.
      for (qsizetype i = std::min(anchor, tapped); i <= std::max(anchor, tapped); ++i) selection.insert(shown[i].id);
      state_.library().setSelectedClipIDs(selection);
      return;  // the anchor stays
    }
  }
  // Ctrl stands where other desktops use Command.
  if (mods.testFlag(Qt::ControlModifier))
    state_.clipLibrary().toggleClipSelection(clip.id);
  else
    state_.library().setSelectedClipIDs({clip.id});
  lastClickedClipID_ = clip.id;
}

void ClipListSidebar::handleLiveTap() {
  state_.library().setSelectedClipIDs({});
  lastClickedClipID_.reset();
  state_.clipLibrary().loadClipIntoActiveView(std::nullopt);
}

}  // namespace ox
