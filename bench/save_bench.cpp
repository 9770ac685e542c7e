// How long the window's thread is held up by saving a project of 1,000 takes
// while two takes record from the simulated DeckLink devices to the same
// drive. The process pins itself to two CPUs so the figures are those of a
// two-core machine.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "app/app_state.h"
#include "app/inputs_state.h"
#include "app/library_state.h"
#include "app/project_state.h"
#include "app/recording_control.h"
#include "app/recording_format_state.h"
#include "bridges/sim/sim_hardware.h"
#include "library/project_store.h"
#include "model/json.h"
#include "model/project_snapshot.h"
#include "recording/blackmagic_file_recorder.h"

namespace ox {
namespace {

// Runs during static initialisation, so this variable is already set in the process environment
// before main and before any AppState is made.
const bool kUnderTestHost = [] {
  setenv("XCTestConfigurationFilePath", "", 1);
  return true;
}();

// Makes one temporary folder per process with mkdtemp on the first call and returns that same path
// afterwards; main removes it once all benchmarks have run.
std::filesystem::path benchDir() {
  static const std::filesystem::path d = [] {
    char tmpl[] = "/tmp/oxbrill_save_bench_XXXXXX";
    return std::filesystem::path(mkdtemp(tmpl));
  }();
  return d;
}

// Builds 1000 clips in memory without creating their movie files. For example, i = 23 gives "Clip
// 24", camera B on Input 2, scene "2", take "4" and rating 5.
QList<Clip> thousandTakes(const std::filesystem::path& videos) {
  QList<Clip> clips;
  for (int i = 0; i < 1000; ++i) {
    Clip c;
    c.name = "Clip " + std::to_string(i + 1);
    c.timecodeIn = "01:02:03:04";
    c.durationPlaceholder = "00:00:12:00";
    c.sourceLabel = i % 2 ? "Input 2" : "Input 1";
    c.thumbnailSystemImage = "film";
    c.cameraLetter = i % 2 ? "B" : "A";
    c.scene = std::to_string(i / 10);
    c.take = std::to_string(i % 10 + 1);
    c.rating = i % 6;
    c.comment = "wide, slow push in; the second half is good";
    c.fileURL = fileUrlFromPath(videos / (c.name + ".mov"));
    c.inPoint = "00:00:01:00";
    c.outPoint = "00:00:09:12";
    c.markedRanges = std::vector<MarkerPair>{{"00:00:00:05", "00:00:00:20"}};
    c.droppedFrames = 0;
    c.recordedAt = Date{700000000.0 + i};
    c.durationFrames = 300;
    clips << c;
  }
  return clips;
}

// Runs the Qt event loop on this thread for `ms` of wall time, up to 5 ms per pass, so timers and
// queued callbacks fire meanwhile.
void serve(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The way a save ran before it moved to a worker: record, encoding and both
// writes with their fsync on the main thread.
void saveOnTheMainThread(AppState& app) {
  app.createProjectFolderStructure();
  const auto encoded = encodeJSON(app.makeSnapshot());
  const std::string folder = app.projectFolderPath().toStdString();
  ProjectStore::writeFileAtomically(folder + "/" + ProjectStore::kProjectFileName, encoded.value());
  ProjectStore::writeFileAtomically(app.environment().sessionFolder.toStdString() + "/lastSession.json", encoded.value());
}

void BM_SaveWhileTwoTakesRecord(benchmark::State& state, bool onWorker) {
  // Set once before the iterations, so the simulated devices that both takes record from exist
  // when the recorders start.
  sim::setDeckLinkDevices(sim::defaultDeckLinkDevices());
  for (auto _ : state) {
    // Each iteration starts from an empty "run" folder, so files from a previous run cannot affect
    // the saves.
    const auto root = benchDir() / "run";
    std::filesystem::remove_all(root);
    AppEnvironment env;
    env.sessionFolder = QString::fromStdString((root / "session").string());
    AppState app(std::move(env));
    app.project().setRecordingDestinationPath(QString::fromStdString(root.string()));
    app.project().setProjectName("Save Bench");
    app.recordingFormat().setVideoCodec(VideoCodec::proRes422);
    app.library().setClips(thousandTakes(root / "Save Bench" / "Videos"));
    app.inputs().setInput1CaptureDeviceID(QString("bmd:0"));
    app.saveProject();  // folders and first files

    BlackmagicFileRecorder second;
    // The second take records from device 1 into the same run folder, so both takes write to the
    // same drive as the saves.
    second.start(1, (root / "second.mov").string(), {MovieVideoCodecType::proRes422, "proRes422", 1}, false, true);
    app.recording().startRecording();
    serve(1000);  // both takes under way

    // The main loop's longest gap between 5 ms ticks, and each save call.
    double longestGapMs = 0;
    QElapsedTimer sinceTick;
    sinceTick.start();
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
      // The gap is in milliseconds. With no blocking it stays near 5; if a save holds the thread
      // for 40 ms, the next tick reports at least that.
      longestGapMs = std::max(longestGapMs, sinceTick.nsecsElapsed() / 1e6);
      sinceTick.restart();
    });
    heartbeat.start(5);
    std::vector<double> saveMs;
    QTimer saves;
    QObject::connect(&saves, &QTimer::timeout, [&] {
      const auto t0 = std::chrono::steady_clock::now();
      if (onWorker) {
        app.saveProject();
      } else {
        saveOnTheMainThread(app);
      }
      saveMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    });
    // At 200 ms intervals over the 6 s served below, about 30 saves are made. Each one is timed
    // only for what runs on this thread.
    saves.start(200);
    serve(6000);
    saves.stop();
    heartbeat.stop();

    app.recording().stopRecording();
    bool done = false;
    second.stop([&](std::optional<std::string>) { done = true; });
    QElapsedTimer wait;
    wait.start();
    // Waits until the second recorder reports that it stopped and the app's take has joined the
    // 1000 clips (1001 in all), giving up after 60 s.
    while ((!done || app.library().clips().size() < 1001) && wait.elapsed() < 60000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    app.recording().prepareForTermination(10.0);

    double sum = 0;
    for (double ms : saveMs) sum += ms;
    state.counters["saves"] = saveMs.size();
    // With no saves recorded, the max and mean read 0 instead of dereferencing an empty range.
    state.counters["save_ms_max"] = saveMs.empty() ? 0 : *std::max_element(saveMs.begin(), saveMs.end());
    state.counters["save_ms_mean"] = saveMs.empty() ? 0 : sum / saveMs.size();
    state.counters["loop_gap_ms_max"] = longestGapMs;
  }
}

// Real time is used because the work spans other threads and the event loop, which process CPU
// time of this thread would not reflect.
BENCHMARK_CAPTURE(BM_SaveWhileTwoTakesRecord, main_thread_as_before, false)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_SaveWhileTwoTakesRecord, worker, true)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace ox

int main(int argc, char** argv) {
  cpu_set_t two;
  CPU_ZERO(&two);
  CPU_SET(0, &two);
  CPU_SET(1, &two);
  // Done before QCoreApplication and the benchmarks start, so every thread created later inherits
  // the two-CPU mask.
  sched_setaffinity(0, sizeof two, &two);
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Clears the shared temporary folder after the last benchmark.
  std::filesystem::remove_all(ox::benchDir());
  return 0;
}
