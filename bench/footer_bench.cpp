// What the Live Shoot footer costs the GUI thread: one step of a playing
// take (the player state changes, the footer re-reads the state and
// repaints), one poll of the three duration readouts during a take, and
// opening the status log with a full log of 500 notices. "max_ms" is the
// worst stall seen.
#include "app/appearance_state.h"
#include "app/library_state.h"
#include "app/notices_state.h"
#include "app/players_state.h"
#include "app/project_state.h"
#include "app/recording_control.h"
#include "app/take_marks.h"
#include "app/take_state.h"
#include "ui/footer/footer_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "gui_bench_support.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "app/app_state.h"
#include "base/host_clock.h"
#include "ui/footer/footer_timeline_row.h"
#include "ui/status/status_log_view.h"

namespace {

using ox::bench::app;

// Each bench builds its own app state around a fake take clock and a temporary folder, with one
// footer view shown at 1100 pixels wide.
struct Scene {
  QTemporaryDir dir;
  ox::FakeClock clock;
  std::unique_ptr<ox::AppState> state;
  std::unique_ptr<ox::FooterView> footer;
  Scene() {
    app();
    ox::AppEnvironment env;
    env.takeClock = &clock;
    // Any path reads as having 500,000,000,000 bytes free, so the footer's free-space figure is
    // fixed.
    env.freeSpaceReader = [](const QString&) { return std::optional<std::int64_t>(500'000'000'000); };
    env.sessionFolder = dir.path() + "/session";
    state = std::make_unique<ox::AppState>(std::move(env));
    state->project().setRecordingDestinationPath(dir.path() + "/dest");
    footer = std::make_unique<ox::FooterView>(*state);
    footer->resize(1100, footer->sizeHint().height());
    footer->show();
    // The first layout and paint run here, before any timing starts.
    QApplication::processEvents();
  }
  // The readout bench starts a recording, so one may still be running when the scene goes away.
  ~Scene() {
    if (state->take().isRecording()) state->recording().stopRecording();
  }
};

void BM_FooterPlaybackStep(benchmark::State& st) {
  Scene s;
  ox::Clip c;
  c.name = "Clip 001";
  s.state->library().setClips({c});
  ox::PlayerState p;
  p.mode = ox::ViewSourceMode::disk;
  p.loadedClipID = c.id;
  p.durationSeconds = 60;
  p.inPoint = "00:00:05:00";
  p.outPoint = "00:00:40:00";
  p.markedRanges = {{"00:00:01:00", "00:00:02:00"}, {"00:00:45:00", "00:00:50:00"}};
  p.playbackState = ox::PlaybackState::playing;
  double worst = 0;
  // Each step times the state change, the events it posts and a forced repaint of the footer.
  for (auto _ : st) {
    QElapsedTimer t;
    t.start();
    // Progress moves 0.0007 per step and wraps at 1, e.g. 0.9996 becomes 0.0003.
    p.playbackProgress = std::fmod(p.playbackProgress + 0.0007, 1.0);
    s.state->players().setPlayerState(p, ox::InputSource::input1);
    QApplication::processEvents();
    s.footer->repaint();
    worst = std::max(worst, double(t.nsecsElapsed()) / 1e6);
  }
  st.counters["max_ms"] = worst;
}
BENCHMARK(BM_FooterPlaybackStep)->Unit(benchmark::kMicrosecond);

void BM_FooterReadoutPoll(benchmark::State& st) {
  Scene s;
  // A running take with an in mark gives all three readouts something to show.
  s.state->recording().startRecording();
  s.state->marks().markIn();
  ox::FooterTimelineRow* row = s.footer->timelineRow();
  for (auto _ : st) {
    // Each poll moves the take clock by 0.04 s, one frame at 25 fps.
    s.clock.advance(0.04);
    for (ox::LiveTextLabel* l : {row->takeValue(), row->inOutValue(), row->framesValue()}) l->refresh();
    // Reading the shown text keeps the refreshes from being optimized away.
    benchmark::DoNotOptimize(row->takeValue()->shown());
  }
}
BENCHMARK(BM_FooterReadoutPoll)->Unit(benchmark::kMicrosecond);

void BM_StatusLogOpenWithFullLog(benchmark::State& st) {
  Scene s;
  // The log is filled to its limit, alternating inputs 1 and 2; every notice whose index is a
  // multiple of seven is a warning.
  for (int i = 0; i < ox::NoticesState::kLogLimit; ++i)
    s.state->notices().logNotice(
        QString("Input %1 lost its signal — reconnecting").arg(i % 2 + 1),
        i % 7 ? ox::NoticesState::Notice::Level::info : ox::NoticesState::Notice::Level::warning);
  double worst = 0;
  for (auto _ : st) {
    QElapsedTimer t;
    t.start();
    s.state->appearance().setIsStatusLogOpen(true);
    QApplication::processEvents();
    // The popover is repainted only if opening made one; "rows" records how many log rows it
    // built.
    if (auto* popover = s.footer->statusPanel()->popover()) { popover->repaint(); st.counters["rows"] = popover->log()->rowsMade(); }
    worst = std::max(worst, double(t.nsecsElapsed()) / 1e6);
    // Closing the log and adding the extra notice stay out of the timed part.
    st.PauseTiming();
    s.state->appearance().setIsStatusLogOpen(false);
    // A new entry makes the log rebuild its rows, as a notice would.
    s.state->notices().logNotice("Saved project", ox::NoticesState::Notice::Level::info);
    QApplication::processEvents();
    st.ResumeTiming();
  }
  st.counters["max_ms"] = worst;
}
BENCHMARK(BM_StatusLogOpenWithFullLog)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
