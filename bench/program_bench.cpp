// CPU time of the running program, offscreen, with both inputs on simulated
// DeckLink devices or the simulated SDI card and nothing recording: what the
// program costs a set machine while it only shows the live pictures.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/support/stream_test_viewer.h"
#include "proc_stat.h"
#include "model/json.h"
#include "model/project_snapshot.h"

namespace {

using ox::bench::processCpuSeconds;
using ox::bench::statCpuSeconds;

// utime + stime from a /proc stat file, in seconds; the name in brackets

// CPU seconds of a process's threads by thread id, with their names.
std::map<std::string, std::pair<std::string, double>> threadCpuSeconds(qint64 pid) {
  std::map<std::string, std::pair<std::string, double>> out;
  const QString dir = QString("/proc/%1/task").arg(pid);
  for (const QString& tid : QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    std::string name;
    const double cpu = statCpuSeconds((dir + "/" + tid + "/stat").toStdString(), &name);
    if (cpu >= 0) out[tid.toStdString()] = {name, cpu};
  }
  return out;
}

// kB of a "Vm...:" line of /proc/<pid>/status.
double statusKb(qint64 pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::strlen(field)));
  }
  return -1;
}

// The program with its own HOME, offscreen, both inputs on simulated DeckLink devices.
class Program {
 public:
  // `session` changes the saved session the program starts with.
  bool start(const std::map<QString, QString>& extra = {},
             const std::function<void(ox::ProjectSnapshot&)>& session = {}) {
    ox::ProjectSnapshot s;
    s.projectName = "Bench";
    s.input1Name = "A cam";
    s.input2Name = "B cam";
    s.recordingDestinationPath = (home_.path() + "/dest").toStdString();
    s.captureSourceSystem = ox::CaptureSourceSystem::blackmagic;
    if (session) session(s);
    QDir().mkpath(home_.path() + "/data/Oxbrill");
    QFile f(home_.path() + "/data/Oxbrill/lastSession.json");
    if (!f.open(QIODevice::WriteOnly)) return false;
    const std::string bytes = ox::encodeJSON(s).value();
    f.write(bytes.data(), qint64(bytes.size()));
    f.close();
    QDir().mkpath(home_.path() + "/runtime");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home_.path());
    env.insert("XDG_STATE_HOME", home_.path() + "/state");
    env.insert("XDG_DATA_HOME", home_.path() + "/data");
    env.insert("XDG_CONFIG_HOME", home_.path() + "/config");
    env.insert("XDG_RUNTIME_DIR", home_.path() + "/runtime");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home_.path() + "/no-session-bus");
    for (const auto& [k, v] : extra) env.insert(k, v);
    process_.setProcessEnvironment(env);
    process_.setWorkingDirectory(home_.path());
    process_.setProcessChannelMode(QProcess::MergedChannels);
    // OXBRILL_PROGRAM in the environment measures another build of the program.
    spawned_.start();
    process_.start(qEnvironmentVariable("OXBRILL_PROGRAM", OXBRILL_PROGRAM), {});
    return process_.waitForStarted(30000);
  }
  ~Program() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(20000)) process_.kill();
    process_.waitForFinished();
  }
  // Waits until the output holds `needle` `count` times.
  bool waitFor(const char* needle, int count = 1, int timeoutMs = 60000) {
    QElapsedTimer t;
    t.start();
    while (out_.count(needle) < count && t.elapsed() < timeoutMs && process_.state() == QProcess::Running) {
      process_.waitForReadyRead(100);
      out_ += process_.readAll();
    }
    return out_.count(needle) >= count;
  }
  // The output so far.
  const QByteArray& output() const { return out_; }
  // Keeps reading (so the pipe never fills) for ms milliseconds.
  void idle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
      process_.waitForReadyRead(100);
      out_ += process_.readAll();
    }
  }
  qint64 pid() const { return process_.processId(); }
  // Milliseconds since the program was spawned.
  double msSinceSpawn() const { return double(spawned_.nsecsElapsed()) / 1e6; }
  QString home() const { return home_.path(); }

 private:
  QTemporaryDir home_;
  QProcess process_;
  QByteArray out_;
  QElapsedTimer spawned_;
};

// Idle with both inputs live: `live` is the line each input's engine prints
// once connected, `deviceThread` the name of the threads that receive and
// convert its frames.
void idleWithTwoInputs(benchmark::State& state, const char* live, const char* deviceThread,
                       const std::function<void(ox::ProjectSnapshot&)>& session = {}) {
  for (auto _ : state) {
    Program program;
    if (!program.start({}, session)) return state.SkipWithError("the program did not start");
    if (!program.waitFor(live, 2)) return state.SkipWithError("the inputs did not go live");
    program.idle(3000);  // start-up work settles
    const double cpu0 = processCpuSeconds(program.pid());
    const auto threads0 = threadCpuSeconds(program.pid());
    QElapsedTimer wall;
    wall.start();
    program.idle(20000);
    const double cpu = processCpuSeconds(program.pid()) - cpu0;
    const double seconds = double(wall.elapsed()) / 1000;
    state.counters["cpu_pct_core"] = 100.0 * cpu / seconds;
    // Where it goes: the device threads (frames and their conversion; the
    // simulated devices draw there too), the main thread, and the rest
    // (mostly the painter's scaling pool).
    double device = 0, main = 0, other = 0;
    for (const auto& [tid, entry] : threadCpuSeconds(program.pid())) {
      const auto before = threads0.find(tid);
      const double used = entry.second - (before == threads0.end() ? 0 : before->second.second);
      if (entry.first == deviceThread) device += used;
      else if (tid == std::to_string(program.pid())) main += used;
      else other += used;
    }
    state.counters["device_threads_pct"] = 100.0 * device / seconds;
    state.counters["main_thread_pct"] = 100.0 * main / seconds;
    state.counters["other_threads_pct"] = 100.0 * other / seconds;
    state.counters["rss_mb"] = statusKb(program.pid(), "VmRSS:") / 1024;
  }
}

void BM_ProgramIdleTwoDeckLinkInputs(benchmark::State& state) {
  idleWithTwoInputs(state, "[BMD] (re)connect succeeded", "DeckLink sim");
}
BENCHMARK(BM_ProgramIdleTwoDeckLinkInputs)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same with both inputs on the simulated SDI card.
void BM_ProgramIdleTwoAJAInputs(benchmark::State& state) {
  idleWithTwoInputs(state, "[AJA] (re)connect succeeded", "AJA capture", [](ox::ProjectSnapshot& s) {
    s.captureSourceSystem = ox::CaptureSourceSystem::aja;
    s.input1CaptureDeviceID = "aja:0:1";
    s.input2CaptureDeviceID = "aja:0:2";
  });
}
BENCHMARK(BM_ProgramIdleTwoAJAInputs)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The program while the active input records a take (the default format,
// ProRes 422 HQ, through the window's own R) and both inputs stay on
// screen, over 15 s from 3 s into a 20 s take: CPU of the encoder threads
// ("oxbrill.encode") apart from the rest of the process (non_encoder_pct),
// which is split into the recorder's own threads (its queues and the row
// pool that converts its frames for the encoders: nothing else filters here)
// and the program beside them (device threads, main thread, others).
void BM_ProgramRecordingOneDeckLinkInput(benchmark::State& state) {
  for (auto _ : state) {
    Program program;
    if (!program.start({{"OXBRILL_SELFTEST_LONGTAKE", "20"}})) return state.SkipWithError("the program did not start");
    if (!program.waitFor("longtake before REC")) return state.SkipWithError("the take did not start");
    program.idle(3000);
    const auto threads0 = threadCpuSeconds(program.pid());
    QElapsedTimer wall;
    wall.start();
    program.idle(15000);
    const double seconds = double(wall.elapsed()) / 1000;
    double encoders = 0, recorder = 0, device = 0, main = 0, other = 0;
    for (const auto& [tid, entry] : threadCpuSeconds(program.pid())) {
      const auto before = threads0.find(tid);
      const double used = entry.second - (before == threads0.end() ? 0 : before->second.second);
      const std::string& name = entry.first;
      if (name == "oxbrill.encode") encoders += used;
      else if (name == "DeckLink sim") device += used;
      else if (name == "oxbrill.filter" || name.find("rec") != std::string::npos ||
               name.find("Recorder") != std::string::npos)
        recorder += used;
      else if (tid == std::to_string(program.pid())) main += used;
      else other += used;
    }
    if (program.output().contains("longtake end of take")) return state.SkipWithError("the take ended early");
    state.counters["encoder_threads_pct"] = 100.0 * encoders / seconds;
    state.counters["non_encoder_pct"] = 100.0 * (recorder + device + main + other) / seconds;
    state.counters["recorder_threads_pct"] = 100.0 * recorder / seconds;
    state.counters["device_threads_pct"] = 100.0 * device / seconds;
    state.counters["main_thread_pct"] = 100.0 * main / seconds;
    state.counters["other_threads_pct"] = 100.0 * other / seconds;
  }
}
BENCHMARK(BM_ProgramRecordingOneDeckLinkInput)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Start-up: from the spawn to the first line the program prints, and to both
// inputs live, the median of five starts.
void BM_ProgramStartUp(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<double> firstLine, live;
    for (int i = 0; i < 5; ++i) {
      Program program;
      if (!program.start()) return state.SkipWithError("the program did not start");
      if (!program.waitFor("\n")) return state.SkipWithError("the program printed nothing");
      firstLine.push_back(program.msSinceSpawn());
      if (!program.waitFor("[BMD] (re)connect succeeded", 2)) return state.SkipWithError("the inputs did not go live");
      live.push_back(program.msSinceSpawn());
    }
    std::sort(firstLine.begin(), firstLine.end());
    std::sort(live.begin(), live.end());
    state.counters["first_line_ms"] = firstLine[2];
    state.counters["inputs_live_ms"] = live[2];
  }
}
BENCHMARK(BM_ProgramStartUp)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Peak memory of the program while one 8 s ProRes 422 HQ take records from
// the first input (the other stays live), beside its memory before the take.
void BM_ProgramOneHQTakePeakMemory(benchmark::State& state) {
  for (auto _ : state) {
    Program program;
    const QString take = QDir::tempPath() + "/oxbrill_bench_take.mov";
    QFile::remove(take);
    if (!program.start({{"OXBRILL_SELFTEST_RECORD", "bmd:0|8|" + take}}))
      return state.SkipWithError("the program did not start");
    if (!program.waitFor("record start")) return state.SkipWithError("the take did not start");
    state.counters["before_take_mb"] = statusKb(program.pid(), "VmRSS:") / 1024;
    double peak = 0;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 30000) {
      peak = std::max(peak, statusKb(program.pid(), "VmHWM:"));
      if (program.waitFor("record finished", 1, 100)) break;
    }
    peak = std::max(peak, statusKb(program.pid(), "VmHWM:"));
    state.counters["peak_mb"] = peak / 1024;
    QFile::remove(take);
  }
}
BENCHMARK(BM_ProgramOneHQTakePeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The program's memory over a long take from the first input with the
// stream on (one viewer on loopback) and the SDI output running: before the
// take, at its end and 20 s after. OXBRILL_BENCH_TAKE_SECONDS sets the
// take's length (60 s unless set).
void BM_ProgramTakeWithStreamAndOutputMemory(benchmark::State& state) {
  const int seconds = std::max(10, qEnvironmentVariableIntValue("OXBRILL_BENCH_TAKE_SECONDS"));
  const int length = qEnvironmentVariableIsSet("OXBRILL_BENCH_TAKE_SECONDS") ? seconds : 60;
  for (auto _ : state) {
    Program program;
    const bool started = program.start(
        {{"OXBRILL_STREAM_LOOPBACK", "1"}, {"OXBRILL_SELFTEST_LONGTAKE", QString::number(length)}},
        // DeckLink inputs: the card's SDI output shares its channel with an
        // input the card captures, and is refused while that input runs.
        [](ox::ProjectSnapshot& s) {
          s.videoOutDeviceID = "ajaout:0:0";
          s.streamEnabled = true;
        });
    if (!started) return state.SkipWithError("the program did not start");
    if (!program.waitFor("[STREAM] listening on port ")) return state.SkipWithError("the stream did not start");
    const QByteArray& out = program.output();
    const int at = out.indexOf("listening on port ");
    const auto port = uint16_t(QString::fromUtf8(out.mid(at + 18, 6)).section(' ', 0, 0).toUInt());
    ox::test::StreamTestViewer viewer;
    if (!viewer.connect(port) || !viewer.sendViewerHello("Bench viewer"))
      return state.SkipWithError("the viewer could not connect");
    const std::pair<const char*, const char*> marks[] = {{"longtake before REC", "rss_before_take_mb"},
                                                         {"longtake end of take", "rss_end_of_take_mb"},
                                                         {"longtake 20 s after STOP", "rss_20s_after_mb"}};
    double peak = 0;
    for (const auto& [line, name] : marks) {
      QElapsedTimer t;
      t.start();
      while (!program.output().contains(line) && t.elapsed() < (length + 120) * 1000) {
        viewer.pumpFor(0.1);
        program.waitFor(line, 1, 10);
        peak = std::max(peak, statusKb(program.pid(), "VmHWM:"));
      }
      if (!program.output().contains(line)) return state.SkipWithError("the take did not run to its end");
      if (program.output().contains("AJAStartOutput refused")) return state.SkipWithError("the SDI output did not run");
      state.counters[name] = statusKb(program.pid(), "VmRSS:") / 1024;
    }
    state.counters["peak_mb"] = peak / 1024;
    state.counters["take_s"] = length;
    state.counters["viewer_frames"] = double(viewer.view(0).frames.size());
  }
}
BENCHMARK(BM_ProgramTakeWithStreamAndOutputMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
