// The transform scenario: the active view's transform and mix tools through
// a fixed series of placements, with a picture of the window at each.
#include "app/app_state.h"
#include "app/appearance_state.h"
#include "app/clip_library_operations.h"
#include "app/inputs_state.h"
#include "app/playback_control.h"
#include "app/players_state.h"
#include "app/tool_switching.h"
#include "app/tools_state.h"
#include "selftest/self_test.h"
#include "selftest/self_test_events.h"
#include "selftest/self_test_support.h"

#include <QPointer>

namespace ox::SelfTest {

namespace {

// Gathers the six placement values into one LayerTransform, so each scheduled step can state a
// placement in a single call; any other fields keep their defaults.
LayerTransform placement(double scaleX, double scaleY, bool locked, double offsetX, double offsetY, double rotation) {
  LayerTransform t;
  t.scaleX = scaleX;
  t.scaleY = scaleY;
  t.aspectLocked = locked;
  t.offsetX = offsetX;
  t.offsetY = offsetY;
  t.rotation = rotation;
  return t;
}

// Replaces the whole active mix with an enabled one at opacity 85 showing the given media at the
// given placement; fields not set here take MixSettings defaults, not the current values.
void writeMix(AppState& state, const std::string& media, const LayerTransform& where) {
  MixSettings m;
  m.isEnabled = true;
  m.opacity = 85;
  m.mediaPath = media;
  m.transform = where;
  state.toolSwitching().setActiveMixSettings(m);
}

}  // namespace

// Splits on '|' and drops empty pieces, e.g. "a||b|" gives {"a","b"}; for "" the loop runs once,
// finds no bar, drops the empty piece and returns an empty vector.
std::vector<std::string> splitPaths(const std::string& value) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  while (from <= value.size()) {
    const std::size_t bar = value.find('|', from);
    const std::string part = value.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
    if (!part.empty()) parts.push_back(part);
    if (bar == std::string::npos) break;
    from = bar + 1;
  }
  return parts;
}

// Does nothing unless the variable is set; its value lists mix media paths separated by '|', and
// steps that need more paths than given skip their mix work.
void runTransformIfRequested(AppState& appState) {
  const auto value = variable("OXBRILL_SELFTEST_TRANSFORM");
  if (!value) return;
  const std::vector<std::string> media = splitPaths(*value);
  // Every step checks this pointer first, so a step that fires after AppState is gone does
  // nothing.
  QPointer<AppState> state(&appState);
  const Schedule schedule;
  schedule.at(2.0, [state] {
    if (!state) return;
    if (state->appearance().selectedRoom() != AppRoom::liveShoot)
      state->appearance().setSelectedRoom(AppRoom::liveShoot);
    const QList<Clip> clips = state->clipLibrary().displayedClips();
    // The second displayed clip is loaded only when there are at least two; otherwise the view
    // keeps what it had.
    if (clips.size() >= 2) state->clipLibrary().loadClipIntoActiveView(clips[1]);
    state->tools().setExpandedTool(MonitorTool::transform);
    state->toolSwitching().setActiveTransformSettings(TransformSettings{true, placement(60, 100, true, 15, -10, 12)});
  });
  // The pictures show the loaded take once its view has opened its file.
  schedule.waitFor(
      2.0,
      [state] {
        // The wait ends when the state is gone, nothing with a file is loaded, the view is not in
        // disk mode, or a disk video output exists for the active input.
        if (!state) return true;
        const InputSource input = state->inputs().activeInput();
        const auto loaded = state->playback().loadedClip(input);
        return !loaded || !loaded->fileURL || state->players().playerState(input).mode != ViewSourceMode::disk ||
               state->playback().diskVideoOutputs().count(input) > 0;
      },
      kPlayDeadlineSeconds, {});
  schedule.at(4.0, [] { shot("transform-locked"); });
  schedule.at(5.0, [state] {
    if (state) state->toolSwitching().setActiveTransformSettings(TransformSettings{true, placement(100, 55, false, 0, 0, 0)});
  });
  schedule.at(7.0, [] { shot("transform-stretched"); });
  schedule.at(8.0, [state, media] {
    if (!state) return;
    // Reads the stored settings back so that only isEnabled changes and the placement is kept.
    TransformSettings t = state->tools().transformSettings(state->inputs().activeInput());
    t.isEnabled = false;
    state->toolSwitching().setActiveTransformSettings(t);
    state->tools().setExpandedTool(MonitorTool::mix);
    if (!media.empty()) writeMix(*state, media[0], placement(30, 100, true, 30, 30, 0));
  });
  schedule.at(10.0, [] { shot("mix-png"); });
  schedule.at(11.0, [state, media] {
    if (state && media.size() >= 2) writeMix(*state, media[1], placement(40, 100, true, -25, -25, 0));
  });
  schedule.at(13.0, [] { shot("mix-gif"); });
  schedule.at(14.0, [state, media] {
    // Needs a third media path; with fewer this step changes nothing.
    if (!state || media.size() < 3) return;
    writeMix(*state, media[2], placement(45, 100, true, 20, -20, 0));
    MixSettings m = state->tools().mixSettings(state->inputs().activeInput());
    // With the lock on, scaleY is first set equal to scaleX (45 here), so the unlocked mix starts
    // from the same proportions before scaleY is changed to 25.
    if (m.transform.aspectLocked) m.transform.scaleY = m.transform.scaleX;
    m.transform.aspectLocked = false;
    state->toolSwitching().setActiveMixSettings(m);
    // Each change re-reads what setActiveMixSettings stored, so every edit builds on the previous
    // one and is applied as its own step.
    m = state->tools().mixSettings(state->inputs().activeInput());
    m.transform.scaleY = 25;
    state->toolSwitching().setActiveMixSettings(m);
    m = state->tools().mixSettings(state->inputs().activeInput());
    m.transform.rotation = -20;
    state->toolSwitching().setActiveMixSettings(m);
  });
  schedule.at(16.0, [] { shot("mix-video-stretched"); });
}

}  // namespace ox::SelfTest
