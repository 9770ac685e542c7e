// The screenshot tour and the documentation tour: fixed series of screens set
// up through the state, each announced with a [SHOT] line (and a grab of the
// window) once it is ready. Neither checks anything; both quit at the end.
#include "app/app_state.h"
#include "app/appearance_state.h"
#include "app/clip_library_operations.h"
#include "app/inputs_state.h"
#include "app/library_state.h"
#include "app/notices_state.h"
#include "app/playback_control.h"
#include "app/players_state.h"
#include "app/project_settings_tab.h"
#include "app/project_state.h"
#include "app/take_marks.h"
#include "app/tool_switching.h"
#include "app/tools_state.h"
#include "selftest/self_test.h"
#include "selftest/self_test_events.h"
#include "selftest/self_test_support.h"

#include <QApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>

namespace ox::SelfTest {

namespace {

using Level = NoticesState::Notice::Level;
using Action = std::function<void(AppState&)>;

// An action at its time, or (with `until`) a wait there that holds the later
// steps until it holds; a tour checks nothing, so a wait that runs out goes
// on silently.
struct Step {
  double at;
  Action action;
  // When set, scheduleSteps makes the step a wait and ignores its action.
  std::function<bool(const AppState&)> until = {};
};

Action marker(const char* name) {
  // The name is copied into the lambda, so the step does not depend on the caller's string staying
  // alive.
  return [name = std::string(name)](AppState&) { shot(name); };
}

void scheduleSteps(AppState& appState, const Schedule& schedule, const std::vector<Step>& steps) {
  // The QPointer guards against AppState being destroyed mid-tour. An action then is skipped, and
  // a wait counts as held at once, so later steps are not held for the full deadline.
  QPointer<AppState> state(&appState);
  for (const Step& step : steps) {
    if (step.until) {
      schedule.waitFor(
          step.at, [state, until = step.until] { return !state || until(*state); }, kPlayDeadlineSeconds, {});
      continue;
    }
    // Steps are added in vector order, and equal delays keep that order in the schedule. In
    // docsDisk, for example, the load, play and wait at 3.0 run in that order.
    schedule.at(step.at, [state, action = step.action] {
      if (state) action(*state);
    });
  }
}

// Frame lines of the active input: the mask with its centre cross, 2.39:1 and
// a yellow 1.85:1 at 90 %.
void frameLines(AppState& s) {
  // The active input's mask settings are copied, changed and set back through toolSwitching. With
  // fewer than two frame lines, only those present change; with none, only the mask and its cross
  // are turned on.
  MaskSettings m = s.tools().maskSettings(s.inputs().activeInput());
  m.isEnabled = true;
  m.centerCrossEnabled = true;
  if (!m.frameLines.empty()) {
    m.frameLines[0].isEnabled = true;
    m.frameLines[0].standard = FrameLineStandard::r2_39;
  }
  if (m.frameLines.size() >= 2) {
    m.frameLines[1].isEnabled = true;
    m.frameLines[1].standard = FrameLineStandard::r1_85;
    m.frameLines[1].color = FrameLineColor::yellow;
    m.frameLines[1].scale = 90;
  }
  s.toolSwitching().setActiveMaskSettings(m);
}

void infoOverlayOn(AppState& s) {
  InfoOverlaySettings o = s.tools().infoOverlaySettings(s.inputs().activeInput());
  o.isEnabled = true;
  s.toolSwitching().setActiveInfoOverlaySettings(o);
}

void colourPreset(AppState& s) {
  // The colour panel is expanded as well as enabled, so the 03 shot shows its controls.
  s.tools().setExpandedTool(MonitorTool::color);
  ColorSettings c = s.tools().colorSettings(s.inputs().activeInput());
  c.isEnabled = true;
  c.exposure = 0.3;
  c.contrast = 12;
  c.saturation = -15;
  c.temperature = 25;
  s.toolSwitching().setActiveColorSettings(c);
}

void colourOffChromaKeyRow(AppState& s) {
  ColorSettings c = s.tools().colorSettings(s.inputs().activeInput());
  // Colour is turned off before the chroma key panel is expanded, so the 04 shot does not carry
  // the graded picture.
  c.isEnabled = false;
  s.toolSwitching().setActiveColorSettings(c);
  s.tools().setExpandedTool(MonitorTool::chromaKey);
}


void audioPreset(AppState& s) {
  s.project().setRecordAudio(true);
  s.project().setAudioSourceID("system");
  s.appearance().setProjectSettingsTab(ProjectSettingsTab::audio);
}

void automationPreset(AppState& s) {
  s.project().setRecordAudio(false);
  s.inputs().setAutoRecUsesRecordFlag(true);
  s.appearance().setProjectSettingsTab(ProjectSettingsTab::automation);
}

Action tab(ProjectSettingsTab t) {
  return [t](AppState& s) { s.appearance().setProjectSettingsTab(t); };
}

// The four steps of a take with two marked spans, the second left open.
std::vector<Step> takeWithMarks(std::shared_ptr<ScenarioTake> take) {
  // The take starts at 16 with tools collapsed and one full view. It gets a mark in at 18, a mark
  // out at 20.5 and a second mark in at 22 with no out. The result is stored in the shared take,
  // so the later stop and report steps see it.
  return {{16.0,
           [take](AppState& s) {
             s.tools().setExpandedTool(std::nullopt);
             s.inputs().setViewLayoutMode(ViewLayoutMode::full);
             *take = ScenarioTake::start(s);
           }},
          {18.0, [](AppState& s) { s.marks().markIn(); }},
          {20.5, [](AppState& s) { s.marks().markOut(); }},
          {22.0, [](AppState& s) { s.marks().markIn(); }}};
}

// A tour says which take it recorded once it is listed, and ends the program
// only then, so the take is in the project it saves.
void stopAndReportTake(const Schedule& schedule, double stopAt, double endAt, QPointer<AppState> state,
                       std::shared_ptr<ScenarioTake> take, const std::string& tour) {
  // The take is stopped at `stopAt`, and its listing is watched until `endAt`.
  stopTakeOnceItHasAFrame(schedule, stopAt, state, take, tour);
  whenTakeIsListed(schedule, endAt, state, take, tour, [tour](const std::optional<Clip>& recorded) {
    // When no clip came, the callback gets none and prints nothing.
    if (recorded) line(tour + ": recorded " + takeText(*recorded));
  });
}

// Plays (the active view, or both with play sync), noting where `inputs`
// stood; the step `untilPlaying` after it waits until they move, so the
// picture that follows shows the take playing.
void playNoting(AppState& s, PlayStart& start, std::initializer_list<InputSource> inputs) {
  // Reset first, so a PlayStart used again does not keep positions from an earlier play.
  start = PlayStart();
  for (InputSource input : inputs) start.note(s, input);
  s.playback().setPlayback(PlaybackState::playing);
}

Step untilPlaying(double at, std::shared_ptr<PlayStart> start) {
  // A wait only, with no action; it holds the following marker until the noted inputs have moved,
  // or until kPlayDeadlineSeconds.
  return {at, {}, [start](const AppState& s) { return start->moved(s); }};
}

std::vector<Step> liveOpening() {
  // The schedule orders by delay, so these steps interleave with takeWithMarks (16 to 22) whatever
  // their place in the vector. The marker at 25 therefore comes after the open mark.
  return {{7.0, [](AppState& s) { s.tools().setExpandedTool(MonitorTool::mask); }},
          {9.0, marker("02-tool-mask")},
          {10.0, colourPreset},
          {12.0, marker("03-tool-color")},
          {13.0, colourOffChromaKeyRow},
          {15.0, marker("04-tool-chromakey")},
          {25.0, marker("05-recording-marks")}};
}

void append(std::vector<Step>& to, const std::vector<Step>& more) { to.insert(to.end(), more.begin(), more.end()); }

std::optional<Clip> clipNamed(const AppState& s, const std::string& name) {
  // The first clip in library order with that exact name.
  for (const Clip& c : s.library().clips())
    if (c.name == name) return c;
  return std::nullopt;
}

Action load(const char* name) {
  // The clip is looked up when the step runs, not when the tour is built, so the library's
  // contents at that moment count.
  return [name = std::string(name)](AppState& s) { s.clipLibrary().loadClipIntoActiveView(clipNamed(s, name)); };
}

void pause(AppState& s) { s.playback().setPlayback(PlaybackState::paused); }

LayerTransform placement(double scaleX, double offsetX, double offsetY, double rotation) {
  LayerTransform t;
  t.scaleX = scaleX;
  // Only the horizontal scale is taken; vertical stays at 100 with the aspect locked. For example,
  // placement(72, -8, 4, -6) scales to 72, shifts by -8 and 4, and turns by -6.
  t.scaleY = 100;
  t.aspectLocked = true;
  t.offsetX = offsetX;
  t.offsetY = offsetY;
  t.rotation = rotation;
  return t;
}

// The window at the screen's usable area from its origin, at most 1680 x 1000.
void fitWindowToScreen() {
  QWidget* window = programWindow();
  if (!window) return;
  QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  // For example, an available area of 1920x1050 at (0, 25) gives (0, 25, 1680, 1000); a smaller
  // screen keeps its own size.
  window->setGeometry(area.x(), area.y(), std::min(area.width(), 1680), std::min(area.height(), 1000));
}

std::vector<Step> docsLive(std::shared_ptr<ScenarioTake> take) {
  std::vector<Step> steps = {
      {3.0,
       [](AppState& s) {
         s.appearance().setSelectedRoom(AppRoom::liveShoot);
         s.inputs().setViewLayoutMode(ViewLayoutMode::dual);
         // Input 2 is set up first and input 1 last, so both get frame lines and the overlay, and
         // input 1 is left active.
         for (InputSource input : {InputSource::input2, InputSource::input1}) {
           s.inputs().setActiveInput(input);
           frameLines(s);
           infoOverlayOn(s);
         }
         s.notices().logNotice("REC Clip 008 \u2014 CAM_A", Level::info);
         s.notices().logNotice("Clip 008 saved \u2014 00:00:12:00", Level::info);
       }},
      {6.0, marker("01-live-dual")},
  };
  append(steps, liveOpening());
  append(steps, takeWithMarks(take));
  return steps;
}

std::vector<Step> docsDisk(std::optional<std::string> overlay) {
  // One PlayStart per played shot, each shared by its play step and the wait after it.
  auto first = std::make_shared<PlayStart>(), transform = std::make_shared<PlayStart>(),
       mix = std::make_shared<PlayStart>(), speed = std::make_shared<PlayStart>();
  return {
      {3.0,
       [](AppState& s) {
         s.appearance().setSelectedRoom(AppRoom::liveShoot);
         s.inputs().setViewLayoutMode(ViewLayoutMode::full);
         s.players().setRangePlayMode(RangePlayMode::all);
         s.inputs().setActiveInput(InputSource::input1);
         // load() returns an action; it is called here at once on the same state.
         load("Clip 005")(s);
       }},
      {3.0, [first](AppState& s) { playNoting(s, *first, {InputSource::input1}); }},
      untilPlaying(3.0, first),
      {6.5, marker("06-disk-playback-pairs")},
      {7.0,
       [](AppState& s) {
         pause(s);
         s.inputs().setActiveInput(InputSource::input1);
         load("Clip 001")(s);
         s.tools().setExpandedTool(MonitorTool::transform);
         s.toolSwitching().setActiveTransformSettings(TransformSettings{true, placement(72, -8, 4, -6)});
       }},
      {7.0, [transform](AppState& s) { playNoting(s, *transform, {InputSource::input1}); }},
      untilPlaying(7.0, transform),
      {10.0, marker("07-tool-transform")},
      {11.0,
       [overlay](AppState& s) {
         pause(s);
         TransformSettings t = s.toolSwitching().activeTransformSettings();
         t.isEnabled = false;
         s.toolSwitching().setActiveTransformSettings(t);
         s.inputs().setActiveInput(InputSource::input1);
         load("Clip 003")(s);
         s.tools().setExpandedTool(MonitorTool::mix);
         // Without OXBRILL_DOCS_OVERLAY the mix panel is only expanded; mix stays off.
         if (overlay) {
           MixSettings m = s.toolSwitching().activeMixSettings();
           m.isEnabled = true;
           m.opacity = 92;
           m.mediaPath = *overlay;
           m.transform = placement(34, 30, -29, 0);
           s.toolSwitching().setActiveMixSettings(m);
         }
       }},
      {11.0, [mix](AppState& s) { playNoting(s, *mix, {InputSource::input1}); }},
      untilPlaying(11.0, mix),
      {14.0, marker("08-tool-mix")},
      {15.0,
       [](AppState& s) {
         pause(s);
         MixSettings m = s.toolSwitching().activeMixSettings();
         m.isEnabled = false;
         s.toolSwitching().setActiveMixSettings(m);
         s.inputs().setViewLayoutMode(ViewLayoutMode::dual);
         s.inputs().setActiveInput(InputSource::input2);
         load("Clip 007")(s);
         s.inputs().setActiveInput(InputSource::input1);
         load("Clip 006")(s);
         s.tools().setExpandedTool(MonitorTool::speed);
         // Input 2 is made active again before the speed is set, so the 50 % speed applies to
         // input 2 while input 1 plays at normal speed.
         s.inputs().setActiveInput(InputSource::input2);
         s.playback().setActiveSpeedSettings(percentSpeed(true, 50));
         s.players().setPlaySyncEnabled(true);
         (void)s.playback().applyPlaySync();
         s.saveProject();
       }},
      {15.0, [speed](AppState& s) { playNoting(s, *speed, {InputSource::input1, InputSource::input2}); }},
      untilPlaying(15.0, speed),
      {18.5, marker("09-tool-speed")},
      {19.0,
       [](AppState& s) {
         // Undoes the speed shot: sync is turned off and its outs restored, and the project is
         // saved again. Input 2's speed is switched off before input 1 and the single view come
         // back for the rating picker shot.
         pause(s);
         s.players().setPlaySyncEnabled(false);
         s.playback().restorePlaySyncOuts();
         s.saveProject();
         s.tools().setExpandedTool(std::nullopt);
         s.inputs().setActiveInput(InputSource::input2);
         s.playback().setActiveSpeedSettings(percentSpeed(false, 100));
         s.inputs().setActiveInput(InputSource::input1);
         s.inputs().setViewLayoutMode(ViewLayoutMode::full);
         load("Clip 003")(s);
         s.appearance().setIsRatingPickerOpen(true);
       }},
      {21.0, marker("11-rating-picker")},
      {22.0,
       [](AppState& s) {
         s.appearance().setIsRatingPickerOpen(false);
         s.notices().logNotice("REC Clip 009 \u2014 CAM_A", Level::info);
         // Posted rather than only logged, so the status panel shows these two notices by the 24 s
         // marker.
         s.notices().postNotice(
             "Clip 009: 2 frames lost while recording (2 dropped by the encoder, 0 missing from the input).",
             Level::warning);
         s.notices().logNotice("Clip 009 saved \u2014 00:00:41:07", Level::info);
         s.notices().postNotice(
             "Not recording: only 2.8 GB free on the recording drive. Free up space or pick another destination in "
             "Project.",
             Level::critical);
       }},
      {24.0, marker("12-status-panel")},
      {25.0, [](AppState& s) { s.appearance().setIsStatusLogOpen(true); }},
      {27.0, marker("12b-status-log")},
      {28.0, [](AppState&) { terminate(); }},
  };
}

std::vector<Step> docsProject() {
  return {
      {3.0,
       [](AppState& s) {
         s.appearance().setSelectedRoom(AppRoom::project);
         // Each tab below is set one second after the previous marker and shot two seconds later;
         // audio and automation get three seconds.
         s.appearance().setProjectSettingsTab(ProjectSettingsTab::projects);
       }},
      {5.0, marker("13-project-projects")},
      {6.0, tab(ProjectSettingsTab::camera)},
      {8.0, marker("14-project-camera")},
      {9.0, tab(ProjectSettingsTab::output)},
      {11.0, marker("15-project-output")},
      {12.0, audioPreset},
      {15.0, marker("16-project-audio")},
      {16.0, automationPreset},
      {18.0, marker("17-project-autorec")},
      {19.0, tab(ProjectSettingsTab::appearance)},
      {21.0, marker("18-project-appearance")},
      {22.0, tab(ProjectSettingsTab::stream)},
      {24.0, marker("19-project-stream")},
      {25.0,
       [](AppState& s) {
         // Turns off the record-flag setting that automationPreset turned on, before the edit room
         // is shot.
         s.inputs().setAutoRecUsesRecordFlag(false);
         s.appearance().setSelectedRoom(AppRoom::edit);
       }},
      {28.0, marker("20-edit-room")},
      {29.0, [](AppState&) { terminate(); }},
  };
}

}  // namespace

void runScreenshotTourIfRequested(AppState& appState) {
  // The variable only has to be present; an empty value also starts the tour.
  if (!variable("OXBRILL_SELFTEST_SCREENSHOTS")) return;
  // Chosen now, so a take recorded during the tour is never the sample.
  std::optional<Clip> sample = clipNamed(appState, "Clip 071");
  // Falls back to the library's first clip; with an empty library the sample stays none.
  if (!sample && !appState.library().clips().isEmpty()) sample = appState.library().clips().front();

  auto take = std::make_shared<ScenarioTake>();
  auto samplePlaying = std::make_shared<PlayStart>();
  std::vector<Step> steps = {
      {3.0,
       [](AppState& s) {
         s.appearance().setSelectedRoom(AppRoom::liveShoot);
         s.inputs().setViewLayoutMode(ViewLayoutMode::dual);
         s.inputs().setActiveInput(InputSource::input1);
         frameLines(s);
         infoOverlayOn(s);
       }},
      {6.0, marker("01-live-dual")},
      {26.0,
       [sample, samplePlaying](AppState& s) {
         s.players().setRangePlayMode(RangePlayMode::all);
         s.clipLibrary().loadClipIntoActiveView(sample);
         // Plays the view that just got the sample, noting its position for the wait at 26.
         playNoting(s, *samplePlaying, {s.inputs().activeInput()});
       }},
      untilPlaying(26.0, samplePlaying),
      {31.0, marker("06-disk-playback-pairs")},
      {32.0,
       [](AppState& s) {
         pause(s);
         s.appearance().setSelectedRoom(AppRoom::project);
         s.appearance().setProjectSettingsTab(ProjectSettingsTab::projects);
       }},
      {34.0, marker("07-project-projects")},
      {35.0, tab(ProjectSettingsTab::camera)},
      {37.0, marker("08-project-camera")},
      {38.0, tab(ProjectSettingsTab::output)},
      {40.0, marker("09-project-output")},
      {41.0, audioPreset},
      {44.0, marker("10-project-audio")},
      {45.0, automationPreset},
      {47.0, marker("11-project-autorec")},
      {48.0,
       [](AppState& s) {
         s.inputs().setAutoRecUsesRecordFlag(false);
         s.appearance().setSelectedRoom(AppRoom::edit);
       }},
      {51.0, marker("12-edit-room")},
      {52.0,
       [](AppState& s) {
         s.appearance().setSelectedRoom(AppRoom::liveShoot);
         s.inputs().setViewLayoutMode(ViewLayoutMode::dual);
         s.notices().postNotice(
             "AJA ControlPanel is open. It takes over the AJA device and freezes the live picture. Quit it while "
             "Oxbrill runs.",
             Level::warning);
       }},
      {54.0, marker("13-notice")},
      {55.0, [](AppState&) { terminate(); }},
  };
  append(steps, liveOpening());
  append(steps, takeWithMarks(take));
  // A single schedule carries the take's stop and report steps as well as the tour's own, so all
  // of them share one start instant and ordering.
  const Schedule schedule;
  // The take stops before the sample is loaded at 26 s.
  stopAndReportTake(schedule, 26.0, 55.0, QPointer<AppState>(&appState), take, "screenshots");
  scheduleSteps(appState, schedule, steps);
}

void runDocsTourIfRequested(AppState& appState) {
  const auto variant = variable("OXBRILL_SELFTEST_DOCS");
  // Any other value, or no variable, runs no docs tour.
  if (!variant || (*variant != "live" && *variant != "disk" && *variant != "project")) return;
  const auto overlay = variable("OXBRILL_DOCS_OVERLAY");
  const Schedule schedule;
  // At 1.5 s, before any tour step at 3 s, so every shot has the same window size.
  schedule.at(1.5, fitWindowToScreen);
  if (*variant == "live") {
    auto take = std::make_shared<ScenarioTake>();
    // The live tour has no ending step of its own, so it quits at 27 s, one second after the take
    // is stopped at 26.
    stopAndReportTake(schedule, 26.0, 27.0, QPointer<AppState>(&appState), take, "docs");
    scheduleSteps(appState, schedule, docsLive(take));
    schedule.at(27.0, [] { terminate(); });
  }
  if (*variant == "disk") scheduleSteps(appState, schedule, docsDisk(overlay));
  if (*variant == "project") scheduleSteps(appState, schedule, docsProject());
}

}  // namespace ox::SelfTest
