// Disk playback at camera size: how long an exact seek and a frame step take
// (intra-only ProRes and long-GOP H.264 at 1920x1080), and what steady
// playback costs in processor time, forward and in reverse. The rows marked
// mpv run the mpv player (--vo=null --hr-seek=yes) on the same files in the
// same run, as the reference; they skip with a message where mpv is missing.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/host_clock.h"
#include "playback/media_player.h"
#include "proc_stat.h"

namespace {

using ox::bench::processCpuSeconds;

namespace fs = std::filesystem;

void ensureApp() {
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char arg0[] = "media_player_bench";
  static char* argv[] = {arg0, nullptr};
  new QCoreApplication(argc, argv);
}

// Ten seconds of a moving test picture at 1080p25, made once per machine.
fs::path clip(bool intra) {
  const fs::path dir = fs::temp_directory_path() / "oxbrill_media_player_bench";
  fs::create_directories(dir);
  const fs::path path = dir / (intra ? "prores_1080p25.mov" : "h264_gop25_1080p25.mov");
  if (fs::exists(path)) return path;
  QStringList args{"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=25:d=10"};
  if (intra) {
    args << "-pix_fmt" << "yuv422p10le" << "-c:v" << "prores_ks" << "-profile:v" << "2";
  } else {
    args << "-pix_fmt" << "yuv420p" << "-c:v" << "libx264" << "-preset" << "veryfast" << "-b:v" << "30M"
         << "-g" << "25" << "-bf" << "2";
  }
  const fs::path partial = path.string() + ".part.mov";
  args << QString::fromStdString(partial.string());
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", args);
  ffmpeg.waitForFinished(600000);
  fs::rename(partial, path);
  return path;
}

// Waits in the event loop as the program's main thread does, rather than
// spinning on it: a spinning bench takes a core from the decoder on a busy
// machine. A 1 ms tick wakes it for conditions no event announces.
bool waitUntil(const std::function<bool()>& done, int ms = 10000) {
  QElapsedTimer timer;
  timer.start();
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.start(1);
  while (!done() && timer.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return done();
}

double cpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}


// Runs this process's threads (and the ones they start) on the given CPUs,
// or on all of them again when `cpus` is empty.
void pinProcess(const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (cpus.empty()) {
    for (int c = 0; c < CPU_SETSIZE; ++c) CPU_SET(c, &set);
  } else {
    for (int c : cpus) CPU_SET(c, &set);
  }
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    const pid_t tid = static_cast<pid_t>(std::stol(task.path().filename().string()));
    sched_setaffinity(tid, sizeof set, &set);
  }
}

// The CPU this bench's one-core rows run on: the last one the process may use.
int oneCore() {
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  for (int c = CPU_SETSIZE - 1; c >= 0; --c)
    if (CPU_ISSET(c, &set)) return c;
  return 0;
}

// The reference player, driven over its JSON socket.
class Mpv {
 public:
  static bool available() { return !QStandardPaths::findExecutable("mpv").isEmpty(); }

  // Starts mpv on `file` with `extra` options; `cpu` >= 0 pins it to one CPU.
  bool start(const fs::path& file, const QStringList& extra, int cpu = -1) {
    socketPath_ = (fs::temp_directory_path() / ("oxbrill_mpv_bench_" + std::to_string(getpid()) + ".sock")).string();
    fs::remove(socketPath_);
    QStringList args{"--no-config", "--vo=null", "--ao=null", "--hr-seek=yes", "--keep-open=yes",
                     "--really-quiet", QString::fromStdString("--input-ipc-server=" + socketPath_)};
    args << extra << QString::fromStdString(file.string());
    QString program = "mpv";
    if (cpu >= 0) {
      args.prepend(program);
      args.prepend(QString::number(cpu));
      args.prepend("-c");
      program = "taskset";
    }
    process_.start(program, args);
    if (!process_.waitForStarted(10000)) return false;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000) {
      fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strncpy(addr.sun_path, socketPath_.c_str(), sizeof addr.sun_path - 1);
      if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
      ::close(fd_);
      fd_ = -1;
      QThread::msleep(20);
    }
    return false;
  }

  ~Mpv() {
    if (fd_ >= 0) {
      send(R"({"command":["quit"]})");
      ::close(fd_);
    }
    if (!process_.waitForFinished(3000)) process_.kill();
    process_.waitForFinished(3000);
    fs::remove(socketPath_);
  }

  qint64 pid() const { return process_.processId(); }

  void send(const std::string& line) {
    const std::string out = line + "\n";
    (void)!::write(fd_, out.data(), out.size());
  }

  // The next line that contains `needle`, within `ms`.
  std::optional<std::string> waitFor(const std::string& needle, int ms = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
      const auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        if (line.find(needle) != std::string::npos) return line;
        continue;
      }
      timeval tv{0, 20000};
      fd_set fds;
      FD_ZERO(&fds);
      FD_SET(fd_, &fds);
      if (select(fd_ + 1, &fds, nullptr, nullptr, &tv) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
    return std::nullopt;
  }

  // A numeric property, or none.
  std::optional<double> number(const std::string& name) {
    const int id = ++requestId_;
    send(R"({"command":["get_property",")" + name + R"("],"request_id":)" + std::to_string(id) + "}");
    auto line = waitFor(R"("request_id":)" + std::to_string(id));
    if (!line) return std::nullopt;
    const auto at = line->find(R"("data":)");
    if (at == std::string::npos) return std::nullopt;
    try {
      return std::stod(line->substr(at + 7));
    } catch (...) {
      return std::nullopt;
    }
  }

 private:
  QProcess process_;
  std::string socketPath_;
  std::string buffer_;
  int fd_ = -1;
  int requestId_ = 0;
};

void report(benchmark::State& state, std::vector<double> ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, static_cast<size_t>(ms.size() * 0.99))];
  state.counters["max_ms"] = ms.back();
}

// From one random frame to another: the time until the frame is decoded.
void BM_SeekToFrame(benchmark::State& state) {
  ensureApp();
  ox::MediaPlayer player(clip(state.range(0) == 1));
  if (!player.isOpen()) {
    state.SkipWithError("fixture clip could not be opened");
    return;
  }
  std::mt19937 random(7);
  std::uniform_int_distribution<int> frame(0, 249);
  std::vector<double> ms;
  const int64_t decoded0 = player.framesDecoded();
  // OXBRILL_SEEK_LOG set: each seek's time, jump and frames decoded on stderr,
  // to find which seeks make the tail.
  const bool log = qEnvironmentVariableIsSet("OXBRILL_SEEK_LOG");
  double from = 0;
  int64_t settled = decoded0;
  for (auto _ : state) {
    const double target = frame(random) / 25.0;
    bool done = false;
    const int64_t before = player.framesDecoded();
    QElapsedTimer timer;
    timer.start();
    player.seek(target, [&] { done = true; });
    waitUntil([&] { return done; });
    const double elapsed = timer.nsecsElapsed() / 1e6;
    if (log) {
      const int64_t after = player.framesDecoded();
      std::fprintf(stderr, "seek %+6.2f s to %5.2f: %6.1f ms, %lld decoded in it, %lld ahead of it\n", target - from,
                   target, elapsed, static_cast<long long>(after - before), static_cast<long long>(before - settled));
      settled = after;
    }
    from = target;
    state.SetIterationTime(elapsed / 1000.0);
    ms.push_back(elapsed);
  }
  report(state, ms);
  // Frames the codec put out per seek, the frames decoded ahead after it included.
  state.counters["decoded_per_seek"] = double(player.framesDecoded() - decoded0) / double(ms.size());
}
BENCHMARK(BM_SeekToFrame)->Arg(1)->Arg(0)->ArgName("intra")->UseManualTime()->Iterations(120)->Unit(benchmark::kMillisecond);

// The same seeks in mpv, paused: from the exact seek's command to its
// playback restart (the frame decoded).
void BM_MpvSeekToFrame(benchmark::State& state) {
  ensureApp();
  if (!Mpv::available()) {
    state.SkipWithError("mpv is not installed: no reference row");
    return;
  }
  Mpv mpv;
  if (!mpv.start(clip(state.range(0) == 1), {"--pause"}) || !mpv.waitFor("playback-restart")) {
    state.SkipWithError("mpv did not start");
    return;
  }
  std::mt19937 random(7);
  std::uniform_int_distribution<int> frame(0, 249);
  std::vector<double> ms;
  for (auto _ : state) {
    const double target = frame(random) / 25.0;
    QElapsedTimer timer;
    timer.start();
    mpv.send(R"({"command":["seek",)" + std::to_string(target) + R"(,"absolute+exact"]})");
    if (!mpv.waitFor("playback-restart")) {
      state.SkipWithError("mpv did not finish a seek");
      return;
    }
    const double elapsed = timer.nsecsElapsed() / 1e6;
    state.SetIterationTime(elapsed / 1000.0);
    ms.push_back(elapsed);
  }
  report(state, ms);
}
BENCHMARK(BM_MpvSeekToFrame)->Arg(1)->Arg(0)->ArgName("intra")->UseManualTime()->Iterations(120)->Unit(benchmark::kMillisecond);

// A forward jump of +1.9 s or +4 s from a shown frame (ProRes): the jump
// short of 2 s must seek as the long one does, not decode every frame between.
void BM_ForwardJump(benchmark::State& state) {
  ensureApp();
  ox::MediaPlayer player(clip(true));
  if (!player.isOpen()) {
    state.SkipWithError("fixture clip could not be opened");
    return;
  }
  const double jump = state.range(0) / 10.0;
  double at = 0.2;
  bool done = false;
  player.seek(at, [&] { done = true; });
  waitUntil([&] { return done; });
  std::vector<double> ms;
  for (auto _ : state) {
    at += jump;
    if (at > 9.5) at -= 9.0;
    done = false;
    QElapsedTimer timer;
    timer.start();
    player.seek(at, [&] { done = true; });
    waitUntil([&] { return done; });
    const double elapsed = timer.nsecsElapsed() / 1e6;
    state.SetIterationTime(elapsed / 1000.0);
    ms.push_back(elapsed);
  }
  report(state, ms);
}
BENCHMARK(BM_ForwardJump)->Arg(19)->Arg(40)->ArgName("tenths")->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

// One frame forward or back from a shown frame, alternating.
void BM_StepFrame(benchmark::State& state) {
  ensureApp();
  ox::MediaPlayer player(clip(state.range(0) == 1));
  if (!player.isOpen()) {
    state.SkipWithError("fixture clip could not be opened");
    return;
  }
  bool done = false;
  player.seek(5.0, [&] { done = true; });
  waitUntil([&] { return done; });
  std::vector<double> ms;
  int i = 0;
  for (auto _ : state) {
    const int delta = (i++ / 10) % 2 == 0 ? 1 : -1;
    QElapsedTimer timer;
    timer.start();
    const double target = player.stepFrames(delta);
    waitUntil([&] {
      auto f = player.currentFrame();
      return f && std::abs(f->time - target) < 0.001;
    });
    const double elapsed = timer.nsecsElapsed() / 1e6;
    state.SetIterationTime(elapsed / 1000.0);
    ms.push_back(elapsed);
  }
  report(state, ms);
}
BENCHMARK(BM_StepFrame)->Arg(1)->Arg(0)->ArgName("intra")->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

// Four seconds of play at rate 1 (forward) or -1 (reverse) with a reader
// taking each frame as the screen would, at full size or for a 960x540
// panel: processor time per second of play (1.0 = one core) and the share
// of frame periods whose own frame was on the tap during its period.
// `one_core`: the whole process runs on one CPU.
void BM_PlaybackCpu(benchmark::State& state) {
  ensureApp();
  const bool intra = state.range(0) == 1;
  const double rate = state.range(1) == 1 ? 1.0 : -1.0;
  const bool panel = state.range(2) == 1;
  const bool pinned = state.range(3) == 1;
  if (pinned) pinProcess({oneCore()});
  ox::MediaPlayer player(clip(intra));
  if (!player.isOpen()) {
    state.SkipWithError("fixture clip could not be opened");
    if (pinned) pinProcess({});
    return;
  }
  double cores = 0, onTime = 0, decodedPerSecond = 0;
  for (auto _ : state) {
    bool done = false;
    player.seek(rate > 0 ? 1.0 : 9.0, [&] { done = true; });
    waitUntil([&] { return done; });
    ox::FrameTapReader screen(player.tap());
    if (panel) screen.setWantedSize(QSize(960, 540));
    screen.newFrame(ox::hostTimeNow());
    // Let the size take effect, then preroll in the play direction as the
    // program does before it starts play (mpv is timed from its own start).
    QThread::msleep(100);
    done = false;
    player.preroll(rate, [&] { done = true; });
    // The screen reads on while it waits, as a shown view does.
    waitUntil([&] {
      screen.newFrame(ox::hostTimeNow());
      return done;
    });
    const double cpu0 = cpuSeconds();
    const int64_t decoded0 = player.framesDecoded();
    QElapsedTimer timer;
    timer.start();
    player.play(rate);
    std::set<long> due, shown;
    while (timer.elapsed() < 4000) {
      const double now = ox::hostTimeNow();
      const long frame = std::lround(std::floor(player.currentTime() * 25.0 + 1e-6));
      due.insert(frame);
      screen.newFrame(now);
      if (auto f = player.tap()->frameAt(now); f && std::lround(std::floor(f->time * 25.0 + 1e-6)) == frame)
        shown.insert(frame);
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
      // The program's take view pulls a picture every 10 ms; a faster poll
      // would bill the bench's own wake-ups to playback.
      QThread::usleep(10000);
    }
    player.pause();
    const double wall = timer.nsecsElapsed() / 1e9;
    cores = (cpuSeconds() - cpu0) / wall;
    decodedPerSecond = double(player.framesDecoded() - decoded0) / wall;
    onTime = due.empty() ? 0 : double(shown.size()) / double(due.size());
  }
  if (pinned) pinProcess({});
  state.counters["cores"] = cores;
  state.counters["frames_on_time"] = onTime;
  state.counters["decoded_per_s"] = decodedPerSecond;
  state.counters["blocks_made"] = player.pictureBlocksMade();
}
BENCHMARK(BM_PlaybackCpu)
    ->Args({1, 1, 0, 0})
    ->Args({1, 1, 1, 0})
    ->Args({0, 1, 0, 0})
    ->Args({0, 1, 1, 0})
    ->Args({1, 0, 1, 0})
    ->Args({0, 0, 1, 0})
    ->Args({0, 0, 1, 1})
    ->Args({0, 0, 0, 1})
    ->ArgNames({"intra", "forward", "panel", "one_core"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// mpv playing the same files for four seconds: its processor time per
// second, the share of frame periods it showed a frame for (frames passed
// less frames dropped), and how fast its position moved.
void BM_MpvPlaybackCpu(benchmark::State& state) {
  ensureApp();
  if (!Mpv::available()) {
    state.SkipWithError("mpv is not installed: no reference row");
    return;
  }
  const bool intra = state.range(0) == 1;
  const bool forward = state.range(1) == 1;
  const bool pinned = state.range(2) == 1;
  double cores = 0, onTime = 0, speed = 0;
  for (auto _ : state) {
    Mpv mpv;
    QStringList extra{forward ? "--start=1" : "--start=9"};
    if (!forward) extra << "--play-dir=-";
    if (!mpv.start(clip(intra), extra, pinned ? oneCore() : -1) || !mpv.waitFor("playback-restart", 30000)) {
      state.SkipWithError("mpv did not start");
      return;
    }
    const auto cpu0 = processCpuSeconds(mpv.pid());
    const auto drops0 = mpv.number("frame-drop-count").value_or(0);
    const auto pos0 = mpv.number("time-pos");
    QElapsedTimer timer;
    timer.start();
    QThread::msleep(4000);
    const auto cpu1 = processCpuSeconds(mpv.pid());
    const double wall = timer.nsecsElapsed() / 1e9;
    const auto drops1 = mpv.number("frame-drop-count").value_or(0);
    const auto pos1 = mpv.number("time-pos");
    if (cpu0 < 0 || cpu1 < 0 || !pos0 || !pos1) {
      state.SkipWithError("could not read mpv's state");
      return;
    }
    cores = (cpu1 - cpu0) / wall;
    const double frames = std::abs(*pos1 - *pos0) * 25.0;
    speed = std::abs(*pos1 - *pos0) / wall;
    // Frames shown against the frame periods that passed: a player that
    // falls behind the clock shows fewer, as one that drops does.
    onTime = std::clamp((frames - (drops1 - drops0)) / (wall * 25.0), 0.0, 1.0);
  }
  state.counters["cores"] = cores;
  state.counters["frames_on_time"] = onTime;
  state.counters["speed"] = speed;  // seconds of the movie played per second
}
BENCHMARK(BM_MpvPlaybackCpu)
    ->Args({1, 1, 0})
    ->Args({0, 1, 0})
    ->Args({0, 0, 0})
    ->Args({0, 0, 1})
    ->ArgNames({"intra", "forward", "one_core"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
