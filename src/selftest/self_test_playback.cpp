// Playback scenarios: marks set while recording, marked-span play, frame
// stepping, speed changes with play sync, and both views looping for the
// stream. Each acts on the state the way the operator's controls do and
// prints what the players then report.
#include "app/app_state.h"
#include "app/edit_room_operations.h"
#include "app/edit_state.h"
#include "app/output_state.h"
#include "playback/timecode.h"
#include "app/appearance_state.h"
#include "app/capture_management.h"
#include "app/clip_library_operations.h"
#include "app/inputs_state.h"
#include "app/library_state.h"
#include "app/playback_control.h"
#include "app/players_state.h"
#include "app/recording_control.h"
#include "app/take_marks.h"
#include "app/tool_switching.h"
#include "app/tools_state.h"
#include "selftest/self_test.h"
#include "selftest/self_test_events.h"
#include "selftest/self_test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

namespace ox::SelfTest {

namespace {

// "-" stands for a mark that is not set.
std::string markText(const std::optional<std::string>& mark) { return mark ? *mark : "-"; }

// Lists each pair with its in and out timecode strings, so the clip's stored pairs can be compared
// with the player's.
std::string pairsText(const std::vector<MarkerPair>& pairs) {
  std::string out = "[";
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i) out += ", ";
    out += "MarkerPair(inPoint: \"" + pairs[i].inPoint + "\", outPoint: \"" + pairs[i].outPoint + "\")";
  }
  return out + "]";
}

// Ranges print as "a...b" with each end in plainDecimal.
std::string rangesText(const std::vector<std::pair<double, double>>& ranges) {
  std::string out = "[";
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (i) out += ", ";
    out += plainDecimal(ranges[i].first) + "..." + plainDecimal(ranges[i].second);
  }
  return out + "]";
}

// Formats a single double with a printf pattern into 64 bytes; longer output is cut short.
std::string format(const char* pattern, double a) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, pattern, a);
  return buffer;
}

// Progress is a fraction of the duration: 0.5 of a 4 s clip is 2.0 s.
double positionSeconds(const PlayerState& p) { return p.playbackProgress * p.durationSeconds; }

// Whole frames at 25 per second as "s.ff" (37 frames: 1.12).
std::string wholeFrameText(const PlayerState& p) {
  // Rounds to the nearest frame: 1.49 s gives 37.25, which rounds to 37 and prints as "1.12".
  const long frames = std::lround(positionSeconds(p) * 25);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%ld.%02ld", frames / 25, std::labs(frames % 25));
  return buffer;
}

std::string inputName(InputSource input) { return std::string(rawValue(input)); }

// The input's speed settings turn the clip's frame rate into a playback rate; an input with no
// known clip rate uses 25.
double inputRate(const AppState& state, InputSource input) {
  const auto& rates = state.players().clipFrameRates();
  const auto it = rates.find(input);
  return state.tools().speedSettings(input).rate(it != rates.end() ? it->second : 25.0);
}

}  // namespace

void runTakeMarksIfRequested(AppState& appState) {
  if (!variable("OXBRILL_SELFTEST_MARKS")) return;
  QPointer<AppState> state(&appState);
  const Schedule schedule;
  // Shared so every step, the stop and the listing wait all see the same result of start().
  auto take = std::make_shared<ScenarioTake>();
  struct Step {
    double at;
    const char* label;
    std::function<void(AppState&)> action;
  };
  const std::vector<Step> steps = {
      {3.0, "startRecording", [take](AppState& s) { *take = ScenarioTake::start(s); }},
      {4.0, "markIn @1.0s", [](AppState& s) { s.marks().markIn(); }},
      {5.0, "markOut @2.0s", [](AppState& s) { s.marks().markOut(); }},
      {6.0, "markIn @3.0s (open)", [](AppState& s) { s.marks().markIn(); }},
      {7.0, "REC bar ranges",
       [](AppState& s) { line("REC bar ranges " + rangesText(s.marks().currentTakeMarkedRanges())); }},
      {7.2, "0 \u2192 Disk", [](AppState& s) { s.toolSwitching().switchActiveViewToDisk(); }},
      {7.4, "9 \u2192 Live", [](AppState& s) { s.toolSwitching().setViewSourceMode(ViewSourceMode::live); }},
      {7.6, "2 \u2192 Input 2", [](AppState& s) { s.inputs().setActiveInput(InputSource::input2); }},
      {7.8, "1 \u2192 Input 1", [](AppState& s) { s.inputs().setActiveInput(InputSource::input1); }},
      {8.0, "stopRecording @5.0s", [](AppState&) {}},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // Only the first step runs without a take of its own, since it is the one that starts it.
    const bool starts = i == 0;
    schedule.at(steps[i].at, [state, take, starts, label = std::string(steps[i].label), action = steps[i].action] {
      line(label);
      // Without its own take recording, a mark would land on whatever take
      // the view shows.
      if (state && (starts || take->recording(*state))) action(*state);
    });
  }
  // The take is stopped from 8.0 s, but only once its file has a frame.
  stopTakeOnceItHasAFrame(schedule, 8.0, state, take, "marks");
  // The check reads the take it recorded, once its record is listed.
  auto checked = std::make_shared<std::optional<Clip>>();
  // Prints the marks stored on the listed clip, then loads it and prints what the player took
  // over, so the two can be compared.
  whenTakeIsListed(schedule, 11.0, state, take, "marks", [state, checked](const std::optional<Clip>& listed) {
    if (!listed) {
      // "no clip" is added only when the library is empty; whenTakeIsListed has already reported
      // why the take was missing.
      if (state->library().clips().isEmpty()) failed("no clip");
      return terminate();
    }
    const Clip clip = *listed;
    line("marks on clip " + clip.name + ": IN=" + markText(clip.inPoint) + " OUT=" + markText(clip.outPoint) +
         " ranges=" + pairsText(clip.markedRanges.value_or(std::vector<MarkerPair>{})));
    // The load happens here, but the duration is read only in the next step, after the view has
    // opened the file.
    state->clipLibrary().loadClipIntoActiveView(clip);
    const PlayerState& p = state->players().playerState(state->inputs().activeInput());
    line("marks after load: IN=" + markText(p.inPoint) + " OUT=" + markText(p.outPoint) +
         " ranges=" + pairsText(p.markedRanges));
    *checked = clip;
  });
  // Its length is the file's once the view has opened it.
  schedule.waitFor(
      13.0,
      [state, checked] {
        // True at once when there is nothing to check or the clip has no file; otherwise it waits
        // for the active input to get a disk video output.
        return !state || !*checked || !(*checked)->fileURL ||
               state->playback().diskVideoOutputs().count(state->inputs().activeInput()) > 0;
      },
      kPlayDeadlineSeconds,
      [state, checked](bool opened) {
        if (!state || !*checked) return;
        if (!opened) {
          failed("marks: the view did not open the file of " + takeText(**checked) + " in " +
                 plainDecimal(kPlayDeadlineSeconds) + " s");
          return terminate();
        }
        const InputSource input = state->inputs().activeInput();
        const PlayerState& p = state->players().playerState(input);
        // markerFraction places a mark's timecode as a fraction of the duration; -1 stands for a
        // mark with no position.
        const auto fraction = [&](const std::optional<std::string>& mark) {
          return plainDecimal(state->marks().markerFraction(mark, input).value_or(-1.0));
        };
        line("duration=" + plainDecimal(p.durationSeconds) + " IN fraction=" + fraction(p.inPoint) +
             " OUT fraction=" + fraction(p.outPoint));
        terminate();
      });
}

void runRangesIfRequested(AppState& appState) {
  if (!variable("OXBRILL_SELFTEST_RANGES")) return;
  QPointer<AppState> state(&appState);
  const Schedule schedule;
  // Shared so the 17 s step can delete the ticker; the QPointer turns null once the timer is
  // deleted.
  auto ticker = std::make_shared<QPointer<QTimer>>();
  auto log = [state](const std::string& label) {
    if (!state) return;
    const PlayerState& p = state->players().playerState(state->inputs().activeInput());
    const std::string mode = state->players().rangePlayMode() == RangePlayMode::all ? "all" : "one";
    line("ranges " + label + ": pos=" + wholeFrameText(p) + " state=" + std::string(rawValue(p.playbackState)) +
         " IN=" + markText(p.inPoint) + " OUT=" + markText(p.outPoint) + " mode=" + mode);
  };
  // Switches to the all mode, rewinds the active view to 0 and plays, logging every 250 ms from
  // then on.
  schedule.at(3.0, [state, ticker, log] {
    if (state) {
      state->players().setRangePlayMode(RangePlayMode::all);
      // The player state is copied, changed and written back; editing the copy alone changes
      // nothing.
      PlayerState p = state->players().playerState(state->inputs().activeInput());
      p.playbackProgress = 0;
      state->players().setPlayerState(p, state->inputs().activeInput());
      state->playback().setPlayback(PlaybackState::playing);
    }
    // Any earlier ticker is deleted first, so only one logs at a time.
    if (*ticker) delete ticker->data();
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(250);
    QObject::connect(timer, &QTimer::timeout, [log] { log("tick"); });
    timer->start();
    *ticker = timer;
    log("All: play");
  });
  schedule.at(11.0, [state, log] {
    if (state) {
      state->players().setRangePlayMode(RangePlayMode::one);
      // Selects the span that contains 0.45 of the duration; the label expects this to be the
      // second pair of the loaded clip.
      state->playback().selectSpanContaining(0.45, state->inputs().activeInput());
      state->playback().setPlayback(PlaybackState::playing);
    }
    log("One: select 2nd pair + play");
  });
  schedule.at(14.0, [state, log] {
    // Two jumps forward and then one back, half a second apart, each logged right after the call.
    if (state) state->playback().jumpToNextSpan();
    log("] next");
  });
  schedule.at(14.5, [state, log] {
    if (state) state->playback().jumpToNextSpan();
    log("] next");
  });
  schedule.at(15.0, [state, log] {
    if (state) state->playback().jumpToPreviousSpan();
    log("[ previous");
  });
  // The final "done" line is still printed if the state exists when the program quits.
  schedule.at(17.0, [ticker, log] {
    if (*ticker) delete ticker->data();
    terminate();
    log("done");
  });
}

void runFrameStepIfRequested(AppState& appState) {
  if (!variable("OXBRILL_SELFTEST_STEP")) return;
  QPointer<AppState> state(&appState);
  const Schedule schedule;
  // Frames are shown with two decimals, so a step that lands between frames shows as a fraction.
  auto report = [state](const std::string& prefix) {
    if (!state) return;
    const PlayerState& p = state->players().playerState(state->inputs().activeInput());
    line(prefix + " frame=" + format("%.2f", positionSeconds(p) * 25) +
         " state=" + std::string(rawValue(p.playbackState)));
  };
  auto playing = std::make_shared<PlayStart>();
  schedule.at(2.0, [state, playing] {
    if (!state) return;
    // The first clip in the list that has a file is played; without one the scenario fails and
    // quits.
    for (const Clip& c : state->library().clips()) {
      if (!c.fileURL) continue;
      line("step: playing " + c.name);
      state->clipLibrary().loadClipIntoActiveView(c);
      playing->note(*state, state->inputs().activeInput());
      state->playback().setPlayback(PlaybackState::playing);
      return;
    }
    failed("no clip with a file");
    terminate();
  });
  // It plays two seconds before the steps: counted from when it moves.
  waitForPlay(schedule, 2.0, state, playing, "step");
  schedule.at(4.0, [report] { report("before stepping"); });
  // Five steps forward, then two back, 0.4 s apart from 4.3 s on, each reported 0.3 s later.
  const int deltas[] = {1, 1, 1, 1, 1, -1, -1};
  for (int i = 0; i < 7; ++i) {
    const double at = 4.3 + 0.4 * i;
    schedule.at(at, [state, delta = deltas[i]] {
      if (state) state->playback().stepActiveViewFrame(delta);
    });
    schedule.at(at + 0.3, [report, delta = deltas[i]] { report(delta >= 1 ? "step \u2192" : "step \u2190"); });
  }
  // Quits at 4.3 + 2.8 + 0.8 = 7.9 s, after the last report at 7.0 s.
  schedule.at(4.3 + 7 * 0.4 + 0.8, [] { terminate(); });
}

void runSpeedSyncIfRequested(AppState& appState) {
  if (!variable("OXBRILL_SELFTEST_SPEED")) return;
  QPointer<AppState> state(&appState);
  const Schedule schedule;
  schedule.at(2.0, [state] {
    // Forces Live Shoot, two inputs and the dual layout, changing each only if it differs.
    if (!state) return;
    if (state->appearance().selectedRoom() != AppRoom::liveShoot)
      state->appearance().setSelectedRoom(AppRoom::liveShoot);
    if (state->inputs().inputCount() != 2) state->capture().setInputCount(2);
    if (state->inputs().viewLayoutMode() != ViewLayoutMode::dual) state->inputs().setViewLayoutMode(ViewLayoutMode::dual);
    const QList<Clip> clips = state->clipLibrary().displayedClips();
    // With fewer than four displayed clips the step returns here: nothing further is scheduled,
    // and no line is printed.
    if (clips.size() < 4) return;
    // Each load goes to the active view, so the input is switched before each: the fourth clip
    // goes to View 2 and the second to View 1.
    state->inputs().setActiveInput(InputSource::input2);
    state->clipLibrary().loadClipIntoActiveView(clips[3]);
    state->inputs().setActiveInput(InputSource::input1);
    state->clipLibrary().loadClipIntoActiveView(clips[1]);
    state->tools().setExpandedTool(MonitorTool::speed);
    // Looping is turned off for both views, so each pass ends with the views paused, and the watch
    // below can see that.
    for (InputSource input : {InputSource::input1, InputSource::input2}) {
      PlayerState p = state->players().playerState(input);
      p.loopEnabled = false;
      state->players().setPlayerState(p, input);
    }
    auto playing = std::make_shared<PlayStart>();
    playing->note(*state, InputSource::input1);
    state->playback().setPlayback(PlaybackState::playing);

    auto samples = std::make_shared<std::vector<double>>();
    // The samples are taken while it plays: counted from when it moves.
    const Schedule from;
    waitForPlay(from, 0, state, playing, "speed drag");
    // Eight speed changes, one every 0.3 s from 0.6 s, each followed by a sample of View 1's
    // position.
    const double speeds[] = {80, 120, 60, 150, 90, 110, 70, 100};
    for (int k = 0; k < 8; ++k) {
      from.at(0.6 + 0.3 * k, [state, samples, percent = speeds[k]] {
        if (!state) return;
        state->playback().setActiveSpeedSettings(percentSpeed(true, percent));
        samples->push_back(positionSeconds(state->players().playerState(InputSource::input1)));
      });
    }
    from.at(3.4, [state, samples] {
      if (!state) return;
      std::vector<std::string> texts;
      int backward = 0;
      for (std::size_t i = 0; i < samples->size(); ++i) {
        texts.push_back(format("%.2f", (*samples)[i]));
        // A sample more than 0.01 s below the one before counts as a backward jump: 1.20 followed
        // by 1.15 counts, 1.20 followed by 1.195 does not.
        if (i > 0 && (*samples)[i] < (*samples)[i - 1] - 0.01) ++backward;
      }
      line("speed drag: positions " + listText(texts) + " backward jumps=" + std::to_string(backward));
      // Pauses, sets the speed back to 100, turns play sync on and applies it, then saves the
      // project before the passes.
      state->playback().setPlayback(PlaybackState::paused);
      state->playback().setActiveSpeedSettings(percentSpeed(false, 100));
      state->players().setPlaySyncEnabled(true);
      state->playback().applyPlaySync();
      state->saveProject();
    });

    // One pass: play both, report at 3 s, then watch for both to stop.
    auto pass = std::make_shared<std::function<void(std::string, std::function<void()>)>>();
    *pass = [state](std::string label, std::function<void()> then) {
      if (!state) return;
      const auto started = std::chrono::steady_clock::now();
      auto since = [started] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      };
      auto stopped = std::make_shared<std::map<InputSource, double>>();
      state->playback().setPlayback(PlaybackState::playing);
      // At 3 s, prints both views' positions beside the figures computed from their rates.
      Schedule::after(3.0, [state, label] {
        if (!state) return;
        const double r1 = inputRate(*state, InputSource::input1), r2 = inputRate(*state, InputSource::input2);
        char expected[64];
        std::snprintf(expected, sizeof expected, "%.2f / %.2f", r1 * 2.65, r2 * 2.65);
        line(label + ": at 3.0 s positions " + format("%.2f", positionSeconds(state->players().playerState(InputSource::input1))) +
             " / " + format("%.2f", positionSeconds(state->players().playerState(InputSource::input2))) + " (expected " +
             expected + ")");
      });
      line(label + ": playing, OUTs " + markText(state->players().playerState(InputSource::input1).outPoint) + " / " +
           markText(state->players().playerState(InputSource::input2).outPoint) + ", rates " +
           plainDecimal(inputRate(*state, InputSource::input1)) + " / " +
           plainDecimal(inputRate(*state, InputSource::input2)));
      // Polls every 100 ms; each input is timed the first time it reads as paused, in seconds
      // since the pass began.
      auto* watch = new QTimer(QCoreApplication::instance());
      watch->setInterval(100);
      QObject::connect(watch, &QTimer::timeout, [state, label, then, stopped, since, watch] {
        if (!state) return watch->deleteLater();
        for (InputSource input : {InputSource::input1, InputSource::input2}) {
          if (stopped->count(input)) continue;
          const PlayerState& p = state->players().playerState(input);
          if (p.playbackState != PlaybackState::paused) continue;
          (*stopped)[input] = since();
          char text[256];
          std::snprintf(text, sizeof text, "%s: %s stopped after %.2f s at %.2f s of its clip", label.c_str(),
                        inputName(input).c_str(), (*stopped)[input], positionSeconds(p));
          line(text);
        }
        // The pass ends once both views have stopped, or after 25 s, and only then runs then, so
        // the passes never overlap.
        if (stopped->size() == 2 || since() > 25) {
          watch->stop();
          watch->deleteLater();
          std::fflush(stdout);
          if (then) then();
        }
      });
      watch->start();
    };
    from.at(4.5, [state, pass] {
      (*pass)("normal speed", [state, pass] {
        if (!state) return;
        // View 2 is made active for the 50% setting and Input 1 is made active again before the
        // second pass.
        state->inputs().setActiveInput(InputSource::input2);
        state->playback().setActiveSpeedSettings(percentSpeed(true, 50));
        state->inputs().setActiveInput(InputSource::input1);
        (*pass)("View 2 at 50%", [] {
          line("speed sync done");
          std::fflush(stdout);
        });
      });
    });
  });
}

void runRangeLoopIfRequested(AppState& appState) {
  const auto value = variable("OXBRILL_SELFTEST_RANGELOOP");
  if (!value) return;
  // The variable sets the length, 60 s by default; anything shorter than 5 s is raised to 5.
  const auto length = scenarioSeconds("OXBRILL_SELFTEST_RANGELOOP", *value, 60.0);
  if (!length) return;
  const double seconds = std::max(5.0, *length);
  // How long past its length the loop may take to end a round of the three
  // spans and to move after its last play, however busy the machine.
  constexpr double kRoundDeadline = 60;
  QPointer<AppState> state(&appState);
  const Schedule schedule;
  auto played = std::make_shared<ScenarioTake>();
  auto beside = std::make_shared<ScenarioTake>();
  // A six-second take on Input 1 to play.
  schedule.at(2.0, [state, played] {
    if (!state) return;
    if (state->inputs().inputCount() != 2) state->capture().setInputCount(2);
    // Device ids are filled in only for inputs that have none.
    if (!state->inputs().input1CaptureDeviceID()) state->inputs().setInput1CaptureDeviceID(QString("bmd:0"));
    if (!state->inputs().input2CaptureDeviceID()) state->inputs().setInput2CaptureDeviceID(QString("bmd:1"));
    state->inputs().setActiveInput(InputSource::input1);
    *played = ScenarioTake::start(*state);
    line("range loop: recording the take to play");
  });
  stopTakeOnceItHasAFrame(schedule, 8.5, state, played, "range loop");
  // Shared by the poll timer and the final check.
  struct Watch {
    bool playing = false;
    QElapsedTimer clock;
    std::vector<int> visits;       // spans in the order played
    double lastPosition = -1;
    double stillSince = 0;         // seconds on the clock: a jump or a play, not moved since
    bool waitingToMove = false;
    double longestStill = 0;       // seconds from a play or a jump to the first move
    int plays = 0;
    QPointer<QTimer> timer;
  };
  auto watch = std::make_shared<Watch>();
  whenTakeIsListed(schedule, 12.0, state, played, "range loop", [state, watch, beside](const std::optional<Clip>& take) {
    if (!take || !take->fileURL) {
      failed("range loop: no take with a file");
      return terminate();
    }
    watch->clock.start();  // the loop's length counts from here, as the step after it does
    line("range loop: recorded " + takeText(*take));
    state->inputs().setActiveInput(InputSource::input1);
    state->clipLibrary().loadClipIntoActiveView(*take);
    PlayerState p = state->players().playerState(InputSource::input1);
    // Spans at frames 12–37 and 62–87, plus IN/OUT at 112–137, which at 25 fps are 0.48–1.48 s,
    // 2.48–3.48 s and 4.48–5.48 s; with the all mode and looping on, the play should run through
    // them as 1, 2, 3 and round again.
    p.markedRanges = {{timecodeFromFrames(12), timecodeFromFrames(37)}, {timecodeFromFrames(62), timecodeFromFrames(87)}};
    p.inPoint = timecodeFromFrames(112);
    p.outPoint = timecodeFromFrames(137);
    p.loopEnabled = true;
    p.playbackProgress = 0;
    state->players().setPlayerState(p, InputSource::input1);
    state->players().setRangePlayMode(RangePlayMode::all);
    // Beside the playing take: the stream on, and a take recording on Input 2.
    state->output().setStreamEnabled(true);
    state->inputs().setActiveInput(InputSource::input2);
    *beside = ScenarioTake::start(*state);
    state->inputs().setActiveInput(InputSource::input1);
    line("range loop: duration=" + plainDecimal(p.durationSeconds) + " recording=" +
         (state->take().isRecording() ? "yes" : "no") + " stream=" + (state->output().streamEnabled() ? "on" : "off"));
    state->playback().setPlayback(PlaybackState::playing);
    watch->playing = true;
    watch->stillSince = watch->clock.elapsed() / 1000.0;
    watch->waitingToMove = true;
    watch->plays = 1;
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [state, watch] {
      if (!state) return;
      const double now = watch->clock.elapsed() / 1000.0;
      const PlayerState& p = state->players().playerState(InputSource::input1);
      const double at = positionSeconds(p);
      // The same spans in seconds, matched within 0.02 s; a span is recorded only when it differs
      // from the last one recorded.
      const double spans[3][2] = {{12 / 25.0, 37 / 25.0}, {62 / 25.0, 87 / 25.0}, {112 / 25.0, 137 / 25.0}};
      for (int i = 0; i < 3; ++i) {
        if (at >= spans[i][0] - 0.02 && at <= spans[i][1] + 0.02 && (watch->visits.empty() || watch->visits.back() != i))
          watch->visits.push_back(i);
      }
      // A move of more than 0.3 s within one 20 ms tick is taken as a jump to the next span: it
      // counts as a new play, and the still time starts again.
      if (watch->lastPosition >= 0 && std::abs(at - watch->lastPosition) > 0.3) {
        // A jump to the next span: playing on from there is a play.
        watch->waitingToMove = true;
        watch->stillSince = now;
        ++watch->plays;
      } else if (watch->waitingToMove && watch->lastPosition >= 0 && at != watch->lastPosition) {
        watch->longestStill = std::max(watch->longestStill, now - watch->stillSince);
        watch->waitingToMove = false;
      }
      watch->lastPosition = at;
    });
    timer->start();
    watch->timer = timer;
  });
  // Its length played, a whole round of the spans seen, and its last play moving.
  schedule.waitFor(
      12.0 + seconds,
      [watch] { return !watch->playing || (watch->visits.size() >= 3 && !watch->waitingToMove); }, kRoundDeadline,
      [state, watch](bool) {
        if (!watch->playing) return;
        if (watch->timer) delete watch->timer.data();
        const double played = watch->clock.elapsed() / 1000.0;
        std::string order;
        bool inOrder = true;
        for (std::size_t i = 0; i < watch->visits.size(); ++i) {
          order += std::to_string(watch->visits[i] + 1);
          // In order means the visits run 0, 1, 2, 0, 1, 2…: "1231" passes and "132" does not.
          if (watch->visits[i] != static_cast<int>(i % 3)) inOrder = false;
        }
        line("range loop: " + format("%.1f", played) + " s, spans visited " + order);
        line("range loop: " + std::to_string(watch->plays) + " plays, the position moved at most " +
             format("%.3f", watch->longestStill) + " s after each");
        if (watch->visits.size() < 3)
          failed("range loop: fewer than three spans played in " + format("%.1f", played) + " s");
        else if (!inOrder)
          failed("range loop: spans out of order");
        if (watch->waitingToMove)
          failed("range loop: the position stood still after a play, for " +
                 format("%.1f", played - watch->stillSince) + " s");
        if (state) line(std::string("range loop: still recording=") + (state->take().isRecording() ? "yes" : "no"));
      });
  // The take on Input 2 is stopped, and the stream turned off, at the moment the loop check
  // starts.
  stopTakeOnceItHasAFrame(schedule, 12.0 + seconds, state, beside, "range loop");
  schedule.at(12.0 + seconds, [state] {
    if (state) state->output().setStreamEnabled(false);
  });
  whenTakeIsListed(schedule, 12.0 + seconds, state, beside, "range loop", [](const std::optional<Clip>& take) {
    if (take) line("range loop: recorded " + takeText(*take) + " beside it");
  });
  // Quits one second after that moment.
  schedule.at(13.0 + seconds, [] { terminate(); });
}

void runEditSequenceIfRequested(AppState& appState) {
  if (!variable("OXBRILL_SELFTEST_EDITSEQUENCE")) return;
  QPointer<AppState> state(&appState);
  const Schedule schedule;
  // Three takes of about two seconds on Input 1, played as a sequence
  // without OUTs.
  std::vector<std::shared_ptr<ScenarioTake>> recorded;
  // Takes start at 2, 5 and 8 s, and each is stopped from 4, 7 and 10 s once its file has a frame.
  for (int i = 0; i < 3; ++i) {
    auto take = std::make_shared<ScenarioTake>();
    recorded.push_back(take);
    schedule.at(2.0 + 3.0 * i, [state, take] {
      if (!state) return;
      if (!state->inputs().input1CaptureDeviceID()) state->inputs().setInput1CaptureDeviceID(QString("bmd:0"));
      state->inputs().setActiveInput(InputSource::input1);
      *take = ScenarioTake::start(*state);
    });
    stopTakeOnceItHasAFrame(schedule, 4.0 + 3.0 * i, state, take, "edit sequence");
  }
  auto listed = std::make_shared<std::vector<Clip>>();
  for (const auto& take : recorded) {
    whenTakeIsListed(schedule, 14.0, state, take, "edit sequence", [listed](const std::optional<Clip>& record) {
      // Only listed takes that have a file are added to the sequence.
      if (record && record->fileURL) listed->push_back(*record);
    });
  }
  schedule.at(14.0, [state, listed] {
    if (!state) return;
    std::vector<Uuid> takes;  // oldest first
    std::vector<std::string> names;
    for (const Clip& c : *listed) {
      takes.push_back(c.id);
      names.push_back(takeText(c));
    }
    // Fewer than three takes with files fails the scenario and quits.
    if (takes.size() < 3) {
      failed("edit sequence: fewer than three takes with files");
      terminate();
      return;
    }
    line("edit sequence: recorded " + names[0] + ", " + names[1] + ", " + names[2]);
    state->appearance().setSelectedRoom(AppRoom::edit);
    state->editRoom().createSequence("Sequence");
    // The takes are loaded onto the timeline in listed order, and the sequence plays from 0 in the
    // sequence loop mode.
    for (const Uuid& id : takes) state->editRoom().loadTakeOntoTimeline(id);
    state->edit().setEditLoopMode(EditLoopMode::sequence);
    state->editRoom().startSequencePlayback(0);
    line("edit sequence: playing three takes");
    auto order = std::make_shared<std::vector<int>>();
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [state, takes, order, timer] {
      if (!state) return;
      const auto& focused = state->edit().editFocusedClipID();
      // Polls the focused clip every 20 ms and appends a take whenever the focus moves to a
      // different one; seven entries means the sequence went round twice and started a third
      // round: 1231231.
      for (int i = 0; i < 3; ++i)
        if (focused == takes[i] && (order->empty() || order->back() != i)) order->push_back(i);
      if (order->size() >= 7) {
        timer->stop();
        std::string text;
        bool inOrder = true;
        for (std::size_t k = 0; k < order->size(); ++k) {
          text += std::to_string((*order)[k] + 1);
          // In order means the k-th entry is take k mod 3.
          inOrder = inOrder && (*order)[k] == static_cast<int>(k % 3);
        }
        line("edit sequence: takes played " + text);
        if (!inOrder) failed("edit sequence: takes out of order");
        terminateAfter(1.0);
      }
    });
    timer->start();
    // A deadline, not a step: not paced.
    QTimer::singleShot(60000, QCoreApplication::instance(), [order, timer] {
      // The timer stops once seven takes have been seen, so this deadline only acts when playback
      // had not got that far.
      if (!timer->isActive()) return;
      timer->stop();
      std::string text;
      for (int k : *order) text += std::to_string(k + 1);
      failed("edit sequence: only " + text + " played in 60 s");
      terminate();
    });
  });
}

void runStreamPlayIfRequested(AppState& appState) {
  if (!variable("OXBRILL_SELFTEST_STREAM_PLAY")) return;
  QPointer<AppState> state(&appState);
  const Schedule schedule;
  auto playing = std::make_shared<PlayStart>();
  schedule.at(2.0, [state, playing] {
    if (!state) return;
    // Each view is made active in turn because setPlayback acts on the active view; looping is
    // turned on first, and the position is noted before play.
    for (InputSource input : {InputSource::input1, InputSource::input2}) {
      state->inputs().setActiveInput(input);
      PlayerState p = state->players().playerState(input);
      p.loopEnabled = true;
      state->players().setPlayerState(p, input);
      playing->note(*state, input);
      state->playback().setPlayback(PlaybackState::playing);
    }
    state->inputs().setActiveInput(InputSource::input1);
  });
  // Said once they move.
  schedule.waitFor(
      2.0, [state, playing] { return !state || playing->moved(*state); }, kPlayDeadlineSeconds, [](bool held) {
        if (held)
          line("stream play: both views playing");
        else
          failed("stream play: a view told to play stood still for " + plainDecimal(kPlayDeadlineSeconds) + " s");
      });
}

}  // namespace ox::SelfTest
