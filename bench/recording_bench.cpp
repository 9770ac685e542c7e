// Encode throughput of a 1920x1080 take through our recorder, beside the
// ffmpeg command-line encoder with the same codec and settings on the same
// frames, and real-time ProRes 422 HQ takes as a set needs them.
//
// Without arguments the program runs each side, ours and the tool's, five
// times per codec and core count (2, 4 and 6), each run a process of its own
// pinned with --cpus N whose timed take follows an untimed one of the same
// work; the side going first takes turns. It prints the medians of ours and
// the tool's with each round's ratio and the load average of the machine. Then
// real-time takes, each run pinned the same way: two at once on 4 cores, one
// on 4 cores and one on 2 cores, 5 runs each, which must lose no frame while
// the rest of the machine is quiet (the program fails otherwise; on a busy
// machine it reports and goes on), and two at once on 2 cores, more than the
// cores can encode, from an input that withholds some frames, whose lost
// frames must be counted as the encoder's and whose files must still decode
// clean. In every run the frames counted missing from the input must be
// those it withheld (none, in all but the last), however late the rest came.
// Last, one take and two takes on 4 cores beside stress-ng --cpu 4 pinned
// to those cores (where it is installed), 5 runs each, with the encoders
// bounded by the cores the load leaves them, then as before that, each take
// up to an encoder a CPU (more encoders, each with its packet buffer): the
// frames each second of each take lost, the peak memory, and how often a
// take's first second lost more frames than any other second of it.
// Each run shows the trace of every dropped frame, the encoders each take
// ran and the process's peak resident memory. `--cpus N` pins this process to its first
// N CPUs and runs the benchmarks as usual; other Google Benchmark arguments
// run unpinned; --real-time runs the real-time takes alone.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "base/host_clock.h"
#include "proc_stat.h"
#include "capture/system/argb_to_yuv.h"
#include "capture/system/encoder_cores.h"
#include "capture/system/ffmpeg_movie_writer.h"
#include "capture/system/mov_finalize.h"
#include "recording/aja_file_recorder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace ox {
namespace {

using bench::processCpuSeconds;

constexpr int kW = 1920;
constexpr int kH = 1080;
constexpr int kDistinctFrames = 8;

const std::vector<std::vector<uint8_t>>& frames() {
  static const auto f = [] {
    std::vector<std::vector<uint8_t>> out(kDistinctFrames, std::vector<uint8_t>(size_t(kW) * kH * 4));
    for (int i = 0; i < kDistinctFrames; ++i) {
      auto& b = out[i];
      for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
          uint8_t* p = &b[(size_t(y) * kW + x) * 4];
          p[0] = 255;
          p[1] = uint8_t(x / 8 + i * 16);
          p[2] = uint8_t(y / 4 + ((x ^ y) & 15));
          p[3] = uint8_t((x + y + i * 32) / 6);
        }
      }
    }
    return out;
  }();
  return f;
}

std::filesystem::path benchDir() {
  static const std::filesystem::path d = [] {
    char tmpl[] = "/tmp/oxbrill_bench_XXXXXX";
    return std::filesystem::path(mkdtemp(tmpl));
  }();
  return d;
}

// CPU seconds of this process (RUSAGE_SELF) or of its finished children.
double cpuSeconds(int who) {
  rusage ru{};
  getrusage(who, &ru);
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// One subscriber at a time; the benchmark delivers frames itself.
struct BenchAja {
  static inline AJAFrameCallback cb = nullptr;
  static inline void* ctx = nullptr;
  static int64_t start(int32_t, int32_t, AJAFrameCallback c, void* x) {
    cb = c;
    ctx = x;
    return 1;
  }
  static void stop(int64_t) { cb = nullptr; }
};

// Per-recorder fake subscriptions for the two-take case.
// As the card's interface does: once stop returns, the subscriber's callback
// is not running and is not called again.
struct TwoAja {
  static inline std::mutex lock[2];
  static inline AJAFrameCallback cb[2] = {nullptr, nullptr};
  static inline void* ctx[2] = {nullptr, nullptr};
  static int64_t start(int32_t, int32_t input, AJAFrameCallback c, void* x) {
    std::lock_guard g(lock[input]);
    cb[input] = c;
    ctx[input] = x;
    return input + 1;
  }
  static void stop(int64_t h) {
    std::lock_guard g(lock[h - 1]);
    cb[h - 1] = nullptr;
  }
  // False once the take has unsubscribed.
  static bool deliver(int input, int i, double cardTime);
  static bool subscribed(int input) {
    std::lock_guard g(lock[input]);
    return cb[input] != nullptr;
  }
  // The rate it feeds, as a card reports it, so a late frame counts against the input's own period.
  static int32_t status(int32_t, int32_t, AJAInputStatus* out) {
    *out = AJAInputStatus{};
    std::snprintf(out->format, sizeof out->format, "1080p25");
    out->hasSignal = 1;
    return 0;
  }
};

// One frame as the card hands it over: `cardTime` is the card's stamp of its
// vertical interrupt (host seconds), however late the frame is delivered.
void deliver(AJAFrameCallback cb, void* ctx, int i, double cardTime = 0) {
  AJAFrameInfo info{};
  info.width = kW;
  info.height = kH;
  info.bytesPerRow = kW * 4;
  info.frameTime = static_cast<int64_t>(std::llround(cardTime * 1e7));
  cb(frames()[i % kDistinctFrames].data(), &info, ctx);
}

bool TwoAja::deliver(int input, int i, double cardTime) {
  std::lock_guard g(lock[input]);
  if (!cb[input]) return false;
  ox::deliver(cb[input], ctx[input], i, cardTime);
  return true;
}

// Waits at most `limit` for a take's completion; false when it never came.
bool waitForCompletion(bool& done, std::chrono::seconds limit = std::chrono::seconds(120)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done;
}

// A take that never finishes would hang the recorder's destructor too: the
// run ends here, saying so, rather than waiting for ever.
void giveUp(const char* what) {
  std::fprintf(stderr, "recording_bench: %s did not finish within its time limit\n", what);
  std::fflush(stderr);
  std::_Exit(3);
}

// One take of `n` frames through the recorder as the program makes it. A
// frame is handed over once the recorder has handled the previous one and
// the writer's input is ready, so the figure is the encoder's throughput
// with as many frames queued before it as the program allows (enough to keep
// one encoder a core busy), and no frame is dropped.
struct TakeRun {
  double seconds = 0;
  double cpuSeconds = 0;
  int written = 0;
  int dropped = 0;
  int encoders = 0;
  // Frame copies the take's pool made, and of those on the frame thread.
  int64_t buffersMade = 0;
  int64_t madeOnFrameThread = 0;
  int64_t madeOnFrameThreadSteady = 0;  // after the 10th frame out of the encoders
  // Frames per second and CPU ms per frame from the 10th frame out of the
  // encoders to the 150th: the steady state, without start-up or drain.
  double steadyFps = 0;
  double steadyCpuMsPerFrame = 0;
};

// The first frames out of the encoders that the steady state leaves out.
constexpr int kWarmFrames = 10;
constexpr int kSteadyFrames = 200;
// And the last: frames still go in while these come out, so the steady state
// holds no drain of an encoder's pipeline (H.264's lookahead and frame
// threads hold some twenty frames).
constexpr int kTailFrames = 50;
// Each side's untimed run of the same work, just before its timed one, so
// that both take their memory from pages the system has just had in use. On
// a virtual machine, memory left free for a couple of seconds goes back to
// the host, and the first touch of a huge page of it then costs ~20 ms (a
// 4 KB page ~1 us): without this, whichever ran after an idle spell or after
// a run of a different size came out up to a third slower.
constexpr int kWarmUpFrames = 50;

TakeRun recordTake(MovieVideoCodecType codec, const char* name, int n) {
  FakeClock clock(100);
  const auto path = (benchDir() / (std::string(name) + "_ours.mov")).string();
  std::filesystem::remove(path);
  // The writer lives until the take is finished, after the feeding below.
  MovieWriter* writer = nullptr;
  FfmpegMovieWriterOptions options;
  options.encodersUsed = std::make_shared<std::atomic<int>>(0);
  // Wall and CPU time as the 10th and the last frame leave the encoders.
  struct Marks {
    std::atomic<int> out{0};
    std::chrono::steady_clock::time_point at[2];
    double cpu[2] = {0, 0};
    // Wakes the feeder as a frame leaves the encoders: what lets the writer take the next.
    std::mutex mutex;
    std::condition_variable encoded;
  };
  auto marks = std::make_shared<Marks>();
  const int last = n - kTailFrames;
  options.frameEncoded = [marks, last] {
    const int k = ++marks->out;
    {
      std::lock_guard g(marks->mutex);
    }
    marks->encoded.notify_all();
    const int slot = k == kWarmFrames ? 0 : k == last ? 1 : -1;
    if (slot < 0) return;
    marks->at[slot] = std::chrono::steady_clock::now();
    marks->cpu[slot] = cpuSeconds(RUSAGE_SELF);
  };
  AJAFileRecorder rec({&BenchAja::start, &BenchAja::stop},
                      [&writer, options](const std::string& p, MovieFileType t, std::string* e) {
                        auto w = makeFfmpegMovieWriter(p, t, e, options);
                        writer = w.get();
                        return w;
                      },
                      clock);
  const auto t0 = std::chrono::steady_clock::now();
  const double cpu0 = cpuSeconds(RUSAGE_SELF);
  rec.start(0, 0, path, {codec, name, 1}, false, true);
  const PixelBufferPool::Made made0 = rec.frameBuffersMade();
  // A frame the recorder dropped is done with as well; a stalled writer
  // lets the feeder go on after a bounded wait, and the drops say so. The
  // feeder sleeps until a frame leaves the encoders (or a millisecond, for
  // the recorder's queue to hand the last frame over): a device's thread
  // spends nothing between frames, and the feeder's CPU time counts as ours.
  int sent = 0;
  int64_t warmMade = -1;  // copies made on the frame thread as the steady state began
  auto waitingSince = std::chrono::steady_clock::now();
  while (sent < n) {
    const int handled = rec.appendedFrameCount() + rec.drops().counts().dropped;
    const bool ready = handled == sent && (sent == 0 || (writer && writer->isVideoReadyForMoreData()));
    if (warmMade < 0 && marks->out.load() >= kWarmFrames) warmMade = rec.frameBuffersMade().byTaker;
    const auto now = std::chrono::steady_clock::now();
    if (ready || now - waitingSince > std::chrono::seconds(5)) {
      deliver(BenchAja::cb, BenchAja::ctx, sent++);
      clock.advance(0.04);
      waitingSince = now;
    } else {
      const int out = marks->out.load();
      std::unique_lock g(marks->mutex);
      marks->encoded.wait_for(g, std::chrono::milliseconds(1), [&] { return marks->out.load() != out; });
    }
  }
  bool done = false;
  rec.stop([&](std::optional<std::string>) { done = true; });
  if (!waitForCompletion(done)) giveUp(name);
  TakeRun run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  run.cpuSeconds = cpuSeconds(RUSAGE_SELF) - cpu0;
  run.written = rec.appendedFrameCount();
  run.dropped = rec.drops().counts().dropped;
  run.encoders = options.encodersUsed->load();
  const PixelBufferPool::Made made = rec.frameBuffersMade();
  run.buffersMade = made.all - made0.all;
  run.madeOnFrameThread = made.byTaker - made0.byTaker;
  run.madeOnFrameThreadSteady = warmMade < 0 ? -1 : made.byTaker - warmMade;
  // A frame dropped on the way (a drive that held the writer's thread) is told by `dropped`; the steady state is
  // still measured over the frames that left the encoders.
  if (last > kWarmFrames && marks->out.load() >= last) {
    const double span = std::chrono::duration<double>(marks->at[1] - marks->at[0]).count();
    run.steadyFps = (last - kWarmFrames) / std::max(1e-6, span);
    run.steadyCpuMsPerFrame = 1000 * (marks->cpu[1] - marks->cpu[0]) / (last - kWarmFrames);
  }
  return run;
}

// Measured as the tool is: from the 10th frame out of the encoders to the
// 150th of 200, so neither side's figure holds its start-up (encoder set-up,
// file open, the first frames' page faults, an encoder's pipeline filling)
// nor the drain of that pipeline at the end.
void BM_RecorderEncode1080(benchmark::State& state, MovieVideoCodecType codec, const char* name) {
  const int n = kSteadyFrames;
  (void)recordTake(codec, name, kWarmUpFrames);
  for (auto _ : state) {
    const TakeRun all = recordTake(codec, name, n);
    if (all.written < n) std::fprintf(stderr, "recording_bench: %s wrote %d of %d frames\n", name, all.written, n);
    if (all.steadyFps <= 0) {
      state.SkipWithError("too few of the take's frames left the encoders");
      break;
    }
    state.counters["fps"] = all.steadyFps;
    state.counters["cpu_ms_per_frame"] = all.steadyCpuMsPerFrame;
    state.counters["take_s"] = all.seconds;
    state.counters["dropped"] = all.dropped;
    state.counters["written"] = all.written;
    state.counters["encoders"] = all.encoders;
    state.counters["buffers_made"] = double(all.buffersMade);
    state.counters["made_on_frame_thread"] = double(all.madeOnFrameThread);
    state.counters["made_on_frame_thread_steady"] = double(all.madeOnFrameThreadSteady);
  }
}

// The ProRes 422 HQ encoder alone, as the recorder runs it (a context per
// encoder thread, one thread per CPU, each context warmed by an untimed run)
// on 10-bit 4:2:2 pictures made before any clock runs: no conversion, no
// queue, no file. No recorder using this encoder can spend less a frame;
// measured as ours and the tool's are, from the 10th frame out to the 150th.
void BM_EncoderAlone1080(benchmark::State& state) {
  std::vector<FramePtr> pictures;
  for (int i = 0; i < kDistinctFrames; ++i) {
    FramePtr f(av_frame_alloc());
    f->format = AV_PIX_FMT_YUV422P10LE;
    f->width = kW;
    f->height = kH;
    if (av_frame_get_buffer(f.get(), 64) < 0) {
      state.SkipWithError("no memory for the pictures");
      return;
    }
    const PlanarPicture planes{{f->data[0], f->data[1], f->data[2]}, {f->linesize[0], f->linesize[1], f->linesize[2]}};
    argbToYuv422p10(frames()[i].data(), kW * 4, kW, 0, kH, planes);
    pictures.push_back(std::move(f));
  }
  // Opened as a MOV take's writer opens its own.
  std::vector<CodecContextPtr> encoders;
  std::string error;
  for (int t = 0; t < usableCpus(); ++t) {
    CodecContextPtr c = openProResEncoder(MovieVideoCodecType::proRes422HQ, kW, kH, true, &error);
    if (!c) break;
    encoders.push_back(std::move(c));
  }
  if (encoders.empty()) {
    state.SkipWithError(("prores_aw could not be opened: " + error).c_str());
    return;
  }
  // Frames shared out to the encoders as each takes its next; the marks as
  // the 10th and the 150th leave them.
  auto run = [&](int n, double& fps, double& cpuMs) {
    std::atomic<int> next{0}, out{0};
    std::chrono::steady_clock::time_point at[2];
    double cpu[2] = {0, 0};
    const int last = n - kTailFrames;
    std::vector<std::thread> threads;
    for (auto& e : encoders) {
      threads.emplace_back([&, ctx = e.get()] {
        AVPacket* pkt = av_packet_alloc();
        for (int i = next++; i < n; i = next++) {
          AVFrame* f = pictures[i % kDistinctFrames].get();
          f->pts = i;
          if (avcodec_send_frame(ctx, f) < 0) break;
          while (avcodec_receive_packet(ctx, pkt) == 0) av_packet_unref(pkt);
          const int k = ++out;
          const int slot = k == kWarmFrames ? 0 : k == last ? 1 : -1;
          if (slot < 0) continue;
          at[slot] = std::chrono::steady_clock::now();
          cpu[slot] = cpuSeconds(RUSAGE_SELF);
        }
        av_packet_free(&pkt);
      });
    }
    for (auto& t : threads) t.join();
    fps = out.load() >= last ? (last - kWarmFrames) / std::max(1e-6, std::chrono::duration<double>(at[1] - at[0]).count())
                             : 0;
    cpuMs = 1000 * (cpu[1] - cpu[0]) / (last - kWarmFrames);
  };
  double fps = 0, cpuMs = 0;
  run(kWarmUpFrames + kTailFrames, fps, cpuMs);
  for (auto _ : state) {
    run(kSteadyFrames, fps, cpuMs);
    if (fps <= 0) {
      state.SkipWithError("the encoders stopped early");
      break;
    }
    state.counters["fps"] = fps;
    state.counters["cpu_ms_per_frame"] = cpuMs;
    state.counters["encoders"] = double(encoders.size());
  }
}

// CPUs this process may run on, as a taskset list.
std::string cpuList() {
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  std::string out;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (!CPU_ISSET(c, &set)) continue;
    if (!out.empty()) out += ",";
    out += std::to_string(c);
  }
  return out;
}

// One progress report of the tool, stamped as it arrived.
struct ToolProgress {
  int frame = 0;  // out of the encoder (muxed), counted from the first
  bool end = false;
  std::chrono::steady_clock::time_point at;
  double cpu = 0;
};

// Runs `args` (the tool and its arguments, with "-progress pipe:1") and
// collects its progress reports; false when it could not run or failed.
bool runTool(const std::vector<std::string>& args, std::vector<ToolProgress>& reports) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  FILE* in = fdopen(fds[0], "r");
  char line[256];
  int frame = 0;
  while (in && std::fgets(line, sizeof line, in)) {
    // Its "frame=" counts frames handed to the encoder, which x264 takes
    // some twenty ahead of those it gives out; the time of the last frame
    // muxed, at 25 fps, counts those out of the encoder as ours are counted.
    if (std::strncmp(line, "out_time_us=", 12) == 0) {
      const long long us = std::atoll(line + 12);
      if (us > 0) frame = int(std::llround(double(us) * 25 / 1e6));
    }
    if (std::strncmp(line, "progress=", 9) == 0) {
      ToolProgress p;
      p.frame = frame;
      p.end = std::strncmp(line + 9, "end", 3) == 0;
      p.at = std::chrono::steady_clock::now();
      p.cpu = processCpuSeconds(pid);
      reports.push_back(p);
    }
  }
  if (in) std::fclose(in);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The ffmpeg tool on the same frames: the eight distinct frames looped from a
// raw file already in the page cache, on the CPUs this process runs on. Its
// own progress reports (every 50 ms, stamped as they arrive) time the steady
// state as ours is timed: from the first report at or past the 10th frame out
// of the encoder to the last at or before the 150th.
void BM_FfmpegToolEncode1080(benchmark::State& state, const char* args, const char* name) {
  const int n = kSteadyFrames;
  const auto raw = benchDir() / "frames.argb";
  if (!std::filesystem::exists(raw)) {
    std::ofstream out(raw, std::ios::binary);
    for (int i = 0; i < kDistinctFrames; ++i) out.write(reinterpret_cast<const char*>(frames()[i].data()), kW * kH * 4);
  }
  (void)std::system(("cat " + raw.string() + " > /dev/null").c_str());  // into the page cache
  const auto path = benchDir() / (std::string(name) + "_tool.mov");
  auto command = [&](int frames) {
    std::vector<std::string> cmd = {"taskset", "-c", cpuList(), "ffmpeg", "-nostdin", "-loglevel", "error", "-nostats",
                                    "-progress", "pipe:1", "-stats_period", "0.05", "-y", "-f", "rawvideo",
                                    "-pix_fmt", "argb", "-s", "1920x1080", "-r", "25", "-stream_loop", "-1", "-i",
                                    raw.string(), "-frames:v", std::to_string(frames)};
    std::istringstream extra(args);
    for (std::string a; extra >> a;) cmd.push_back(a);
    cmd.push_back(path.string());
    return cmd;
  };
  std::vector<ToolProgress> warmUp;
  (void)runTool(command(kWarmUpFrames), warmUp);
  for (auto _ : state) {
    std::vector<ToolProgress> reports;
    if (!runTool(command(n), reports)) {
      state.SkipWithError("ffmpeg failed");
      break;
    }
    const ToolProgress* first = nullptr;
    const ToolProgress* last = nullptr;
    for (const auto& r : reports) {
      if (r.end || r.frame < kWarmFrames || r.frame > n - kTailFrames) continue;
      if (!first) first = &r;
      last = &r;
    }
    if (!first || last == first || last->frame <= first->frame) {
      state.SkipWithError("too few progress reports from ffmpeg");
      break;
    }
    const double span = std::chrono::duration<double>(last->at - first->at).count();
    const int frames = last->frame - first->frame;
    state.counters["fps"] = frames / std::max(1e-6, span);
    state.counters["cpu_ms_per_frame"] = 1000 * (last->cpu - first->cpu) / frames;
  }
}

// ---- real-time takes ----------------------------------------------------------

// The writer as the program makes it, watched: each time the recorder asks
// whether it takes another frame (once per frame, in the frames' order) the
// answer is noted with what the writer held then, so a dropped frame shows
// where it waited and what it found.
struct ReadinessNote {
  double at = 0;    // seconds since the take's first frame was delivered
  bool ready = true;
  int unencoded = 0;  // frames handed over and not yet out of an encoder
  int encoders = 0;   // the most encoders the take had run so far
};

struct WatchedTake {
  std::shared_ptr<std::atomic<int>> encoders = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> encoded = std::make_shared<std::atomic<int>>(0);
  std::atomic<int> appended{0};
  std::mutex mutex;
  std::vector<ReadinessNote> notes;  // under mutex
  std::chrono::steady_clock::time_point t0;
  std::string path;
};

class WatchedWriter final : public MovieWriter {
 public:
  WatchedWriter(std::unique_ptr<MovieWriter> inner, WatchedTake& take) : inner_(std::move(inner)), take_(take) {}
  Status status() const override { return inner_->status(); }
  std::string error() const override { return inner_->error(); }
  MovieFileType fileType() const override { return inner_->fileType(); }
  const std::string& path() const override { return inner_->path(); }
  void setFragmentInterval(double s) override { inner_->setFragmentInterval(s); }
  bool addVideoInput(const MovieVideoSettings& v, int w, int h) override { return inner_->addVideoInput(v, w, h); }
  bool addAudioInput() override { return inner_->addAudioInput(); }
  bool startWriting() override { return inner_->startWriting(); }
  void startSession(MediaTime t) override { inner_->startSession(t); }
  bool isVideoReadyForMoreData() const override {
    const bool ready = inner_->isVideoReadyForMoreData();
    ReadinessNote n;
    n.at = std::chrono::duration<double>(std::chrono::steady_clock::now() - take_.t0).count();
    n.ready = ready;
    n.unencoded = take_.appended.load() - take_.encoded->load();
    n.encoders = take_.encoders->load();
    std::lock_guard g(take_.mutex);
    take_.notes.push_back(n);
    return ready;
  }
  bool isAudioReadyForMoreData() const override { return inner_->isAudioReadyForMoreData(); }
  PixelBufferPtr makePixelBuffer() override { return inner_->makePixelBuffer(); }
  bool appendVideo(PixelBufferPtr b, MediaTime t) override {
    const bool ok = inner_->appendVideo(std::move(b), t);
    if (ok) ++take_.appended;
    return ok;
  }
  bool appendAudio(std::vector<int16_t> s, int f, MediaTime t) override { return inner_->appendAudio(std::move(s), f, t); }
  void markVideoFinished() override { inner_->markVideoFinished(); }
  void markAudioFinished() override { inner_->markAudioFinished(); }
  void finishWriting(std::function<void()> done) override { inner_->finishWriting(std::move(done)); }
  std::optional<double> finishedSeconds() const override { return inner_->finishedSeconds(); }

 private:
  std::unique_ptr<MovieWriter> inner_;
  WatchedTake& take_;
};

// Jiffies of one /proc/stat "cpu" line: busy (all but idle and iowait) and all.
struct CpuJiffies {
  unsigned long long busy = 0, total = 0;
};

// The machine's CPUs as /proc/stat counts them: [0] all together, [1 + n] CPU n.
std::vector<CpuJiffies> readCpuJiffies() {
  std::vector<CpuJiffies> out;
  std::ifstream in("/proc/stat");
  std::string line;
  while (std::getline(in, line) && line.rfind("cpu", 0) == 0) {
    std::istringstream f(line);
    std::string name;
    f >> name;
    unsigned long long v[10] = {};
    for (auto& x : v) f >> x;
    CpuJiffies j;
    for (int i = 0; i < 10; ++i) {
      j.total += i < 8 ? v[i] : 0;  // guest time is inside user time already
      if (i != 3 && i != 4 && i < 8) j.busy += v[i];
    }
    out.push_back(j);
  }
  return out;
}

// Samples every 50 ms how idle the CPUs this process runs on were since the sample before.
class IdleSampler {
 public:
  IdleSampler() : cpus_(pinnedCpus()), thread_([this] { run(); }) {}
  ~IdleSampler() {
    stop_ = true;
    thread_.join();
  }
  // The idle share of the pinned CPUs over the `window` seconds before `at` (seconds since `t0`).
  double idleBefore(std::chrono::steady_clock::time_point t0, double at, double window = 0.1) {
    std::lock_guard g(mutex_);
    double idle = 0;
    int n = 0;
    for (const auto& [when, share] : samples_) {
      const double t = std::chrono::duration<double>(when - t0).count();
      if (t > at - window && t <= at + 0.05) {
        idle += share;
        ++n;
      }
    }
    return n ? idle / n : -1;
  }

 private:
  static std::vector<int> pinnedCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    std::vector<int> out;
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &set)) out.push_back(c);
    return out;
  }
  void run() {
    auto before = readCpuJiffies();
    while (!stop_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const auto now = readCpuJiffies();
      unsigned long long busy = 0, total = 0;
      for (int c : cpus_) {
        if (size_t(c + 1) >= now.size() || size_t(c + 1) >= before.size()) continue;
        busy += now[c + 1].busy - before[c + 1].busy;
        total += now[c + 1].total - before[c + 1].total;
      }
      before = now;
      if (total == 0) continue;
      std::lock_guard g(mutex_);
      samples_.emplace_back(std::chrono::steady_clock::now(), 1.0 - double(busy) / double(total));
    }
  }
  const std::vector<int> cpus_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::pair<std::chrono::steady_clock::time_point, double>> samples_;
  std::thread thread_;  // last: starts once the rest is ready
};

// This process's resident set: now, and its peak since the last reset.
long long statusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atoll(line.c_str() + std::strlen(field));
  return -1;
}
void resetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Output of a shell command (stdout and stderr together).
std::string commandOutput(const std::string& cmd) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return "popen failed";
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

// Frames a take's file decodes to, and whether the decoder said nothing against it.
struct DecodeCheck {
  int frames = -1;
  bool silent = false;
  std::string complaint;  // the decoder's first line, when it had one
};
DecodeCheck decodeTake(const std::string& path) {
  DecodeCheck c;
  // Every frame decoded, one line each; anything else is the decoder's complaint.
  const std::string out = commandOutput("ffprobe -v error -select_streams v:0 -show_entries frame=key_frame -of "
                                        "csv=p=0 '" + path + "'");
  c.frames = 0;
  c.silent = true;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line == "1" || line == "0") {
      ++c.frames;
    } else if (!line.empty() && c.silent) {
      c.silent = false;
      c.complaint = line;
    }
  }
  return c;
}

constexpr int kRealTimeFrames = 200;  // 8 s at 25 fps
// A card's ring of seven frames: a frame thread held up longer than that
// finds the oldest frames gone.
constexpr auto kCardRing = std::chrono::milliseconds(7 * 40);
// The frames an input that drops some never gives: a few in the middle, and
// the last ones, as an input that stops before the take does.
bool withheldFrame(int i, int take) {
  return (i >= 60 + 10 * take && i < 64 + 10 * take) || i == 150 || i >= kRealTimeFrames - 3;
}

// `takes` ProRes 422 HQ takes fed at 25 fps in real time, 200 frames each, as
// the card delivers them: a capture thread per input, running before the
// takes start, each frame stamped at its frame time however late it is handed
// over, frames gone from its ring of seven when the thread falls that far
// behind. The takes' frame copies and encoders are made ready before R, as
// the program does while the input's format is known. With a second argument
// of 1 the input withholds some frames (a few mid-take, its last three). Counts per
// take the frames dropped and missed (and withheld), the encoders it ran and
// whether its file decodes clean to the frames written; the process's peak
// resident memory over the takes; how busy the rest of the machine was
// meanwhile. With OXBRILL_RECORDING_TRACE set, every dropped frame's trace
// goes to that file.
void BM_RealTimeProResHQTakes(benchmark::State& state) {
  const int takes = static_cast<int>(state.range(0));
  const bool withholding = state.range(1) != 0;
  // 0: each take's encoders bounded by the CPUs alone, whatever else keeps them busy or the other take
  // runs (as before: the bound on the encoders of all takes is the CPUs times the takes).
  const bool followLoad = state.range(2) != 0;
  const char* tracePath = std::getenv("OXBRILL_RECORDING_TRACE");
  for (auto _ : state) {
    std::vector<std::unique_ptr<WatchedTake>> watched;
    std::vector<std::unique_ptr<AJAFileRecorder>> recorders;
    for (int k = 0; k < takes; ++k) {
      watched.push_back(std::make_unique<WatchedTake>());
      WatchedTake* wt = watched.back().get();
      MovieWriterFactory writers = [wt, followLoad, takes](const std::string& p, MovieFileType t, std::string* e) {
        FfmpegMovieWriterOptions options;
        if (!followLoad) options.coresForEncoders = [takes] { return usableCpus() * takes; };
        options.encodersUsed = wt->encoders;
        options.frameEncoded = [encoded = wt->encoded] { ++*encoded; };
        auto inner = makeFfmpegMovieWriter(p, t, e, options);
        return inner ? std::unique_ptr<MovieWriter>(std::make_unique<WatchedWriter>(std::move(inner), *wt)) : nullptr;
      };
      recorders.push_back(
          std::make_unique<AJAFileRecorder>(AJACaptureApi{&TwoAja::start, &TwoAja::stop, &TwoAja::status}, writers,
                                            systemClock()));
      wt->path = (benchDir() / ("realtime_" + std::to_string(k) + ".mov")).string();
      std::filesystem::remove(wt->path);
    }
    const RecordingChoice hq{MovieVideoCodecType::proRes422HQ, "proRes422HQ", 1};
    // Before R, as the program does while the input's format is known: the
    // takes' frame copies and encoders ready.
    for (int k = 0; k < takes; ++k) {
      recorders[k]->setPreparesAhead(true);
      recorders[k]->prepare(0, k, hq);
    }
    const MovieVideoSettings hqSettings = recordingVideoSettings(hq, kW, kH);
    prepareVideoEncoders(hqSettings, takes);
    const auto readyBy = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto ready = [&] {
      for (int k = 0; k < takes; ++k)
        if (!recorders[k]->framesReadyFor(hq, kW, kH)) return false;
      return preparedVideoEncoders(hqSettings) >= 2 * takes;
    };
    while (!ready() && std::chrono::steady_clock::now() < readyBy)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    IdleSampler idle;
    // With OXBRILL_RECORDING_SMAPS=<file>: the memory map at the take's peak, for what holds it.
    std::atomic<bool> smapsStop{false};
    std::atomic<int> mostEncoders{0};  // of all takes together
    std::thread smapsThread([&] {
      const char* out = std::getenv("OXBRILL_RECORDING_SMAPS");
      long long best = 0;
      while (!smapsStop) {
        mostEncoders = std::max(mostEncoders.load(), runningVideoEncoders());
      const long long r = statusKiB("VmRSS:");
        if (out && r > best + 4096) {
          best = r;
          std::ifstream in("/proc/self/smaps");
          std::ofstream o(out);
          o << in.rdbuf();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    const long long rssBefore = statusKiB("VmRSS:");
    resetPeakRss();
    const auto machine0 = readCpuJiffies();
    const double cpu0 = cpuSeconds(RUSAGE_SELF);
    const auto wall0 = std::chrono::steady_clock::now();
    // Each frame delivered: its number in the take, when it was delivered
    // (from the take's first frame time), how long the frame thread held it.
    struct Delivery {
      int frame;
      double at, held;
    };
    std::vector<std::vector<Delivery>> delivered(takes);
    // Frames the input never gave before the stop: withheld on purpose, or
    // gone from the card's ring while the frame thread was held up.
    std::vector<int> withheld(takes, 0);
    // Of those, the frames the card's ring lost (not withheld on purpose), by frame of the take.
    std::vector<std::vector<int>> ringLost(takes);
    const auto t0 = std::chrono::steady_clock::now();
    const double host0 = systemClock().now();
    std::atomic<int> first{1 << 20};  // the card's frame that is each take's first
    std::atomic<bool> over{false};
    // The card's capture thread of each input, running before the takes as
    // a card's do: a frame every 40 ms, each stamped at its frame time however
    // late it is handed over; frames it could not hand over in time are gone
    // from its ring of seven.
    std::vector<std::thread> card;
    for (int k = 0; k < takes; ++k) {
      card.emplace_back([&, k] {
        for (int i = 0; !over; ++i) {
          const auto due = t0 + std::chrono::milliseconds(40 * i);
          std::this_thread::sleep_until(due);
          const int n = i - first.load();
          const auto a = std::chrono::steady_clock::now();
          if ((withholding && n >= 0 && withheldFrame(n, k)) || a - due > kCardRing) {
            if (n < kRealTimeFrames && TwoAja::subscribed(k)) {
              ++withheld[k];  // a frame time of the take
              if (!(withholding && n >= 0 && withheldFrame(n, k))) ringLost[k].push_back(n);
            }
            continue;
          }
          if (!TwoAja::deliver(k, i + 3 * k, host0 + 0.04 * i)) continue;
          const auto b = std::chrono::steady_clock::now();
          delivered[k].push_back({n, std::chrono::duration<double>(a - t0).count() - 0.04 * first.load(),
                                  std::chrono::duration<double>(b - a).count()});
        }
      });
    }
    // The takes start between two of the card's frames, a few frames in.
    std::this_thread::sleep_until(t0 + std::chrono::milliseconds(100));
    for (int k = 0; k < takes; ++k) recorders[k]->start(0, k, watched[k]->path, hq, false, true);
    const int firstFrame =
        int(std::ceil(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / 0.04));
    first = firstFrame;
    const auto t1 = t0 + std::chrono::milliseconds(40 * firstFrame);
    for (auto& w : watched) w->t0 = t1;
    // Stopped halfway through the frame time after the take's last, as the
    // operator does, whatever the card's thread is doing.
    std::this_thread::sleep_until(t1 + std::chrono::milliseconds(40 * kRealTimeFrames - 20));
    bool done[2] = {false, false};
    for (int k = 0; k < takes; ++k) recorders[k]->stop([&done, k](std::optional<std::string>) { done[k] = true; });
    for (int k = 0; k < takes; ++k)
      if (!waitForCompletion(done[k])) giveUp("a real-time take");
    over = true;
    for (auto& t : card) t.join();
    smapsStop = true;
    smapsThread.join();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double ours = cpuSeconds(RUSAGE_SELF) - cpu0;
    const auto machine1 = readCpuJiffies();
    const double machineBusy =
        machine1.empty() || machine0.empty()
            ? 0
            : double(machine1[0].busy - machine0[0].busy) / double(sysconf(_SC_CLK_TCK));
    const int machineCpus = std::max<int>(1, static_cast<int>(machine1.size()) - 1);
    state.counters["peak_rss_mb"] = double(statusKiB("VmHWM:")) / 1024;
    state.counters["rss_before_mb"] = double(rssBefore) / 1024;
    state.counters["others_load_per_core"] = std::max(0.0, machineBusy - ours) / wall / machineCpus;
    // The same on the cores the takes run on alone.
    {
      cpu_set_t set;
      CPU_ZERO(&set);
      sched_getaffinity(0, sizeof set, &set);
      double pinnedBusy = 0;
      int pinned = 0;
      for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (!CPU_ISSET(c, &set) || size_t(c + 1) >= machine1.size() || size_t(c + 1) >= machine0.size()) continue;
        pinnedBusy += double(machine1[c + 1].busy - machine0[c + 1].busy) / double(sysconf(_SC_CLK_TCK));
        ++pinned;
      }
      state.counters["others_on_our_cores"] = std::max(0.0, pinnedBusy - ours) / wall / std::max(1, pinned);
    }
    state.counters["ours_cores"] = ours / wall;
    state.counters["encoders_all"] = mostEncoders.load();
    FILE* trace = tracePath ? std::fopen(tracePath, "a") : nullptr;
    for (int k = 0; k < takes; ++k) {
      const char name = char('A' + k);
      const auto counts = recorders[k]->drops().counts();
      const int written = recorders[k]->appendedFrameCount();
      const DecodeCheck check = decodeTake(watched[k]->path);
      const std::string key(1, char('a' + k));
      state.counters["dropped_" + key] = counts.dropped;
      state.counters["missed_" + key] = counts.missed;
      state.counters["withheld_" + key] = withheld[k];
      state.counters["written_" + key] = written;
      state.counters["encoders_" + key] = watched[k]->encoders->load();
      state.counters["decoded_" + key] = check.frames;
      state.counters["clean_" + key] = check.silent && check.frames == written ? 1 : 0;
      // The frame thread: the longest it held one of this take's frames, and
      // the latest it delivered one past its time (a late frame counts as missed).
      double held = 0, late = 0;
      for (const Delivery& d : delivered[k]) {
        if (d.frame < 0 || d.frame >= kRealTimeFrames) continue;
        held = std::max(held, d.held);
        late = std::max(late, d.at - 0.04 * d.frame);
      }
      state.counters["longest_hold_ms_" + key] = held * 1000;
      state.counters["latest_ms_" + key] = late * 1000;
      // Frames lost in each second of the take: refused by the writer (by
      // the frame's own second) and gone from the card's ring.
      {
        std::vector<int> perSecond(kRealTimeFrames / 25, 0);
        auto lostAt = [&](int frame) {
          if (frame >= 0 && frame < kRealTimeFrames) ++perSecond[size_t(frame / 25)];
        };
        for (int n : ringLost[k]) lostAt(n);
        std::lock_guard g(watched[k]->mutex);
        const auto& notes = watched[k]->notes;
        for (size_t i = 0; i < notes.size() && i < delivered[k].size(); ++i)
          if (!notes[i].ready) lostAt(delivered[k][i].frame);
        for (size_t sec = 0; sec < perSecond.size(); ++sec)
          state.counters["lost_" + key + "_s" + std::to_string(sec)] = perSecond[sec];
      }
      if (!trace) continue;
      if (!check.silent) std::fprintf(trace, "take %c decode: %s\n", name, check.complaint.c_str());
      std::lock_guard g(watched[k]->mutex);
      const auto& notes = watched[k]->notes;
      for (size_t i = 0; i < notes.size() && i < delivered[k].size(); ++i) {
        if (notes[i].ready) continue;
        const Delivery& d = delivered[k][i];
        std::fprintf(trace,
                     "take %c frame %3d: delivered at %6.0f ms, frame thread held it %4.1f ms, reached the writer "
                     "%5.1f ms later; refused with %2d frames not yet encoded, %d encoders so far; pinned CPUs "
                     "idle %3.0f%% in the 100 ms before\n",
                     name, d.frame, d.at * 1000, d.held * 1000, (notes[i].at - d.at) * 1000, notes[i].unencoded,
                     notes[i].encoders, 100 * std::max(0.0, idle.idleBefore(t0, notes[i].at)));
      }
    }
    if (trace) std::fclose(trace);
  }
}

// What a recorder holds at rest, as the program keeps it between takes: the
// resident memory before its next take is made ready (its frame copies and
// ProRes 422 HQ encoders), once it is, and at rest after each of ten 2 s
// real-time takes (finished, the next one made ready again), beside the peak
// during them. The "_mb" figures are the process's; the "held_" ones what
// the recorder adds to it (the process already holds this bench's source
// frames, 66 MB).
void BM_MemoryAtRestOverTenTakes(benchmark::State& state) {
  constexpr int kTakes = 10;
  for (auto _ : state) {
    AJAFileRecorder recorder(AJACaptureApi{&TwoAja::start, &TwoAja::stop, &TwoAja::status}, ffmpegMovieWriterFactory(),
                             systemClock());
    recorder.setPreparesAhead(true);
    const RecordingChoice hq{MovieVideoCodecType::proRes422HQ, "proRes422HQ", 1};
    const MovieVideoSettings hqSettings = recordingVideoSettings(hq, kW, kH);
    // Made ready as the program does between takes, and given a moment to settle.
    auto makeReady = [&] {
      recorder.prepare(0, 0, hq);
      const auto by = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while ((!recorder.framesReadyFor(hq, kW, kH) || preparedVideoEncoders(hqSettings) < 2) &&
             std::chrono::steady_clock::now() < by)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    };
    const long long before = statusKiB("VmRSS:");
    makeReady();
    const long long ready = statusKiB("VmRSS:");
    resetPeakRss();
    // The card's frames, every 40 ms, whether a take runs or not.
    std::atomic<bool> over{false};
    std::thread card([&] {
      const auto t0 = std::chrono::steady_clock::now();
      const double host0 = systemClock().now();
      for (int i = 0; !over; ++i) {
        std::this_thread::sleep_until(t0 + std::chrono::milliseconds(40 * i));
        TwoAja::deliver(0, i, host0 + 0.04 * i);
      }
    });
    long long mostAtRest = 0, atRest = 0;
    int written = 0;
    for (int take = 0; take < kTakes; ++take) {
      const std::string path = (benchDir() / ("rest_" + std::to_string(take) + ".mov")).string();
      std::filesystem::remove(path);
      recorder.start(0, 0, path, hq, false, true);
      std::this_thread::sleep_for(std::chrono::seconds(2));
      bool done = false;
      recorder.stop([&done](std::optional<std::string>) { done = true; });
      if (!waitForCompletion(done)) giveUp("a take at rest");
      written += recorder.appendedFrameCount();
      makeReady();
      atRest = statusKiB("VmRSS:");
      mostAtRest = std::max(mostAtRest, atRest);
      std::filesystem::remove(path);
    }
    over = true;
    card.join();
    // With OXBRILL_RECORDING_SMAPS=<file>: the memory map at rest after the last take, for what holds it.
    if (const char* out = std::getenv("OXBRILL_RECORDING_SMAPS")) {
      std::ifstream in("/proc/self/smaps");
      std::ofstream o(out);
      o << in.rdbuf();
    }
    state.counters["before_mb"] = double(before) / 1024;
    state.counters["ready_mb"] = double(ready) / 1024;
    state.counters["held_ready_mb"] = double(ready - before) / 1024;
    state.counters["held_at_rest_most_mb"] = double(mostAtRest - before) / 1024;
    state.counters["held_after_ten_mb"] = double(atRest - before) / 1024;
    state.counters["peak_mb"] = double(statusKiB("VmHWM:")) / 1024;
    state.counters["frames_written"] = written;
  }
}
BENCHMARK(BM_MemoryAtRestOverTenTakes)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_CAPTURE(BM_RecorderEncode1080, prores422, MovieVideoCodecType::proRes422, "proRes422")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_FfmpegToolEncode1080, prores422_aw, "-c:v prores_aw -profile:v 2 -pix_fmt yuv422p10le", "p422aw")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_RecorderEncode1080, prores422hq, MovieVideoCodecType::proRes422HQ, "proRes422HQ")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_FfmpegToolEncode1080, prores422hq_aw, "-c:v prores_aw -profile:v 3 -pix_fmt yuv422p10le",
                  "phqaw")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_EncoderAlone1080)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_RecorderEncode1080, h264, MovieVideoCodecType::h264, "h264")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_FfmpegToolEncode1080, h264,
                  "-c:v libx264 -preset veryfast -crf 18 -bf 0 -pix_fmt yuv420p -g 50", "h264")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_RealTimeProResHQTakes)
    ->Args({1, 0, 1})
    ->Args({2, 0, 1})
    ->Args({2, 1, 1})
    ->Args({1, 0, 0})
    ->Args({2, 0, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A finished take of 30,000 frames (20 minutes at 25 fps, 600 fragments,
// with its sound) made a plain movie: only the tables are written, so the
// time is that of reading the fragments and writing the header. The take's
// pictures are small; the length of the tables is what counts.
void BM_Finalize30000Frames(benchmark::State& state) {
  constexpr int kFrames = 30000;
  auto fail = [](const std::string& what) {
    std::fprintf(stderr, "recording_bench: finalize: %s\n", what.c_str());
    std::_Exit(3);
  };
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "oxbrill_finalize_bench";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string source = (dir / "take.mov").string();
  {
    FfmpegMovieWriterOptions options;
    options.finalize = false;
    auto w = makeFfmpegMovieWriter(source, MovieFileType::quickTimeMovie, nullptr, options);
    if (!w || !w->addVideoInput({MovieVideoCodecType::proRes422, 16, 16, false}, 16, 16) || !w->addAudioInput() ||
        !w->startWriting())
      fail("no writer");
    w->startSession(MediaTime::make(0, 90000));
    for (int i = 0; i < kFrames; ++i) {
      while (!w->isVideoReadyForMoreData()) std::this_thread::sleep_for(std::chrono::microseconds(200));
      w->appendAudio(std::vector<int16_t>(3840, static_cast<int16_t>(i)), 1920, MediaTime::make(i * 1920LL, 48000));
      auto b = w->makePixelBuffer();
      if (!b || !w->appendVideo(b, MediaTime::make(i * 3600LL, 90000))) fail("a frame was refused");
    }
    std::atomic<bool> done{false};
    w->finishWriting([&] { done = true; });
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (w->status() != MovieWriter::Status::completed) fail(w->error());
  }
  const std::string take = (dir / "finished.mov").string();
  int64_t samples = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::copy_file(source, take, std::filesystem::copy_options::overwrite_existing);
    state.ResumeTiming();
    const MovieFinalizeResult r = finalizeFragmentedMovie(take);
    if (!r.ok()) fail(r.error);
    samples = r.videoSamples;
  }
  state.counters["video_samples"] = static_cast<double>(samples);
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(source)) / 1e6;
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Finalize30000Frames)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace ox

namespace {

// Pins this process (and every thread it starts later) to the first n CPUs it may use.
void pinToCpus(int n) {
  cpu_set_t allowed, pinned;
  CPU_ZERO(&allowed);
  CPU_ZERO(&pinned);
  sched_getaffinity(0, sizeof allowed, &allowed);
  for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < n; ++c) {
    if (CPU_ISSET(c, &allowed)) {
      CPU_SET(c, &pinned);
      ++taken;
    }
  }
  sched_setaffinity(0, sizeof pinned, &pinned);
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five;
  in >> one >> five;
  return one + "/" + five;
}

// Runs this program pinned to n CPUs with a benchmark filter; the entries of
// its JSON report (the program's own log lines go to /dev/null).
nlohmann::json runPinned(const char* self, int cpus, const std::string& filter, int repetitions = 1,
                          const std::string& env = {}) {
  const auto out = ox::benchDir() / ("run_" + std::to_string(cpus) + ".json");
  std::string cmd = (env.empty() ? std::string() : env + " ") + std::string(self) + " --cpus " + std::to_string(cpus) + " --benchmark_filter='" + filter +
                    "' --benchmark_out=" + out.string() + " --benchmark_out_format=json";
  if (repetitions > 1) cmd += " --benchmark_repetitions=" + std::to_string(repetitions);
  cmd += " > /dev/null 2>&1";
  // Whatever the run wrote is used, also when it ended badly; the status says so.
  std::filesystem::remove(out);
  const int rc = std::system(cmd.c_str());
  if (rc != 0) std::printf("(the run on %d cores ended with status %d)\n", cpus, rc);
  std::ifstream in(out);
  const auto report = nlohmann::json::parse(in, nullptr, false);
  if (report.is_discarded() || !report.contains("benchmarks")) return nlohmann::json::array();
  return report["benchmarks"];
}

// The entry of a benchmark (by name prefix) in one round's entries; null when there is none.
const nlohmann::json* find(const nlohmann::json& entries, const std::string& prefix) {
  for (const auto& e : entries) {
    if (e.value("name", "").rfind(prefix, 0) == 0 && e.contains("fps")) return &e;
  }
  return nullptr;
}

double counter(const nlohmann::json* entry, const char* name) {
  return entry && entry->contains(name) ? (*entry)[name].get<double>() : -1;
}

// The median of the values that are there (> 0); -1 when none is.
double median(std::vector<double> v) {
  v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return x <= 0; }), v.end());
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// Other processes may use this much of each core during a run and the
// machine still counts as quiet: the run's drops then are ours.
constexpr double kQuietLoadPerCore = 0.1;

// Real-time HQ takes, `takes` at once, pinned to `cpus` cores, `runs` times:
// per run each take's frames dropped by the encoder and missed from the
// input, the encoders it ran, whether its file decodes clean to the frames
// written, the peak resident memory, and the rest of the machine's load per
// core during the run and on the takes' own cores, with the trace of each
// dropped frame. True (failed) when a file does not decode clean, or, where
// `mustKeepUp`, when a run on a quiet machine lost a frame. Unless
// `followLoad`, each take's encoders are bounded by the CPUs alone, whatever
// else keeps them busy, as they were before they followed the load.
bool realTimeRuns(const char* self, int takes, int cpus, int runs, bool mustKeepUp, bool withholding = false,
                  const char* beside = nullptr, bool followLoad = true) {
  std::printf("%s real-time 1080p25 ProRes 422 HQ take%s on %d cores, %d runs of %d frames%s%s%s%s%s:\n",
              takes == 1 ? "One" : "Two", takes == 1 ? "" : "s", cpus, runs, ox::kRealTimeFrames,
              mustKeepUp || beside ? "" : " (more encoding than the cores can do)",
              withholding ? ", the input withholding some frames" : "", beside ? " beside " : "", beside ? beside : "",
              followLoad ? "" : ", each take's encoders bounded by the CPUs alone");
  bool failed = false;
  int clean = 0, quietRuns = 0;
  int takesSeen = 0, firstWorse = 0;  // takes whose first second lost more than any other second
  double peakRss = 0, quietPeakRss = 0;
  for (int run = 1; run <= runs; ++run) {
    const auto trace = ox::benchDir() / ("trace_" + std::to_string(run) + ".txt");
    std::filesystem::remove(trace);
    const std::string load = loadAverage();
    const auto entries = runPinned(self, cpus,
                                   "BM_RealTimeProResHQTakes/" + std::to_string(takes) + "/" +
                                       std::to_string(withholding ? 1 : 0) + "/" + std::to_string(followLoad ? 1 : 0) + "/",
                                   1, "OXBRILL_RECORDING_TRACE=" + trace.string());
    const nlohmann::json* e = nullptr;
    for (const auto& x : entries)
      if (x.value("run_type", "") == "iteration" && x.contains("peak_rss_mb")) e = &x;
    if (!e) {
      std::printf("  run %d: no result (load %s)\n", run, load.c_str());
      failed = true;
      continue;
    }
    const double others = e->value("others_load_per_core", 1.0);
    const bool quiet = others <= kQuietLoadPerCore;
    quietRuns += quiet;
    peakRss = std::max(peakRss, e->value("peak_rss_mb", 0.0));
    if (quiet) quietPeakRss = std::max(quietPeakRss, e->value("peak_rss_mb", 0.0));
    int lost = 0;
    std::string perTake;
    for (int k = 0; k < takes; ++k) {
      const std::string key(1, char('a' + k));
      const int dropped = int(e->value("dropped_" + key, 0.0)), missed = int(e->value("missed_" + key, 0.0));
      const int written = int(e->value("written_" + key, 0.0));
      const int withheld = int(e->value("withheld_" + key, 0.0));
      const bool decodes = e->value("clean_" + key, 0.0) > 0;
      lost += dropped + std::abs(missed - withheld);
      if (!decodes) failed = true;
      // The program's count of frames missing from the input is what the input never gave, however late the rest came.
      if (missed != withheld) failed = true;
      char one[360];
      std::snprintf(one, sizeof one,
                    "%s%c: dropped %d, missed %d (%s %d withheld), written %d, %.0f encoders, %s, frame thread held a "
                    "frame %.0f ms at most and delivered one %.0f ms late at most",
                    k ? "; " : "", char('A' + k), dropped, missed, missed == withheld ? "as" : "BUT", withheld, written,
                    e->value("encoders_" + key, 0.0),
                    decodes ? "decodes clean" : "DOES NOT DECODE CLEAN", e->value("longest_hold_ms_" + key, 0.0),
                    e->value("latest_ms_" + key, 0.0));
      perTake += one;
      // The take's losses second by second: its first second must lose no more than any other.
      std::string seconds;
      int firstSecond = -1, worstOther = 0;
      for (int sec = 0; sec < ox::kRealTimeFrames / 25; ++sec) {
        const int n = int(e->value("lost_" + key + "_s" + std::to_string(sec), -1.0));
        if (n < 0) break;
        seconds += (sec ? " " : "") + std::to_string(n);
        if (sec == 0) firstSecond = n;
        else worstOther = std::max(worstOther, n);
      }
      if (!seconds.empty()) {
        ++takesSeen;
        firstWorse += firstSecond > worstOther;
        char line[160];
        std::snprintf(line, sizeof line, " (lost per second: %s; first second %s)", seconds.c_str(),
                      firstSecond <= worstOther ? "no worse than the rest" : "WORSE than the rest");
        perTake += line;
      }
      // What the take's frame-health notice says when it ends, in the program's words.
      if (!mustKeepUp && dropped + missed > 0)
        std::printf("  run %d take %c notice: \"Take %c: %d frames lost while recording (%d dropped by the encoder, "
                    "%d missing from the input).\"\n",
                    run, char('A' + k), char('A' + k), dropped + missed, dropped, missed);
    }
    if (lost == 0) ++clean;
    std::printf("  run %d: %s; %.0f encoders at most in all; peak RSS %.0f MiB; ours %.2f cores, others %.2f per core "
                "(%s), %.2f per core on ours, load %s\n",
                run, perTake.c_str(), e->value("encoders_all", 0.0), e->value("peak_rss_mb", 0.0),
                e->value("ours_cores", 0.0), others, quiet ? "quiet" : "busy", e->value("others_on_our_cores", 0.0),
                load.c_str());
    std::ifstream in(trace);
    int shown = 0;
    for (std::string line; std::getline(in, line);) {
      if (++shown <= 12) std::printf("    %s\n", line.c_str());
    }
    if (shown > 12) std::printf("    ... %d more dropped frames\n", shown - 12);
    if (mustKeepUp && quiet && lost > 0) failed = true;
    std::fflush(stdout);
  }
  std::printf("  runs without a lost frame: %d of %d (%d on a quiet machine); peak RSS %.0f MiB", clean, runs,
              quietRuns, peakRss);
  if (quietRuns > 0) std::printf(" (%.0f MiB over the quiet runs)", quietPeakRss);
  std::printf("; first second worse than the rest of its take in %d of %d takes\n\n", firstWorse, takesSeen);
  return failed;
}

// Another program run beside the takes for as long as this lives (stopped and
// waited for at its end); not running when it could not be started.
class Beside {
 public:
  explicit Beside(std::vector<std::string> args) {
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_WRONLY);
      if (null >= 0) {
        dup2(null, 1);
        dup2(null, 2);
      }
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    // One that could not be run has ended by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
  }
  ~Beside() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  Beside(const Beside&) = delete;
  Beside& operator=(const Beside&) = delete;
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// The first n CPUs this process may use, as a taskset list: those a run pinned to n CPUs gets.
std::string firstCpus(int n) {
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  std::string out;
  for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < n; ++c) {
    if (!CPU_ISSET(c, &set)) continue;
    out += (taken++ ? "," : "") + std::to_string(c);
  }
  return out;
}

// Five: on a shared machine one round in three can run slow for either side.
constexpr int kRounds = 5;

// Ours beside the tool at 2, 4 and all cores (unless `realTimeOnly`), then the real-time takes.
int compare(const char* self, bool realTimeOnly) {
  const int all = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    return CPU_COUNT(&set);
  }();
  std::vector<int> counts;
  for (int c : {2, 4, 6}) {
    if (c <= all && std::find(counts.begin(), counts.end(), c) == counts.end()) counts.push_back(c);
  }
  struct Row {
    const char* label;
    const char* ours;
    const char* tool;
  };
  const Row rows[] = {{"ProRes 422", "BM_RecorderEncode1080/prores422/", "BM_FfmpegToolEncode1080/prores422_aw/"},
                      {"ProRes 422 HQ", "BM_RecorderEncode1080/prores422hq/", "BM_FfmpegToolEncode1080/prores422hq_aw/"},
                      {"H.264", "BM_RecorderEncode1080/h264/", "BM_FfmpegToolEncode1080/h264/"}};
  if (realTimeOnly) counts.clear();
  std::map<int, std::pair<double, double>> hq;  // cores: ProRes 422 HQ CPU ms a frame, ours and the tool's
  // Cores: the most ProRes 422 HQ frame copies a timed take made on its frame thread, in all and in its steady state.
  std::map<int, std::pair<double, double>> hqMade;
  if (!counts.empty()) {
    std::printf("1920x1080 encode, frames per second in the steady state (ours: recorder from device callback to\n"
                "the encoders; tool: ffmpeg, input from the page cache, timed by its own progress reports), from\n"
                "the %dth frame out of the encoder to the %dth of %d, so neither counts its start-up nor its\n"
                "encoder's drain. The source frames are made before any clock runs. Both sides are measured\n"
                "alike: each timed run is a process of its own pinned to the cores, after an untimed run of the\n"
                "same work (%d frames) just before it, so both draw memory the system has just had in use (on a\n"
                "virtual machine, memory idle for a few seconds goes back to the host and is slow to touch again);\n"
                "%d rounds, in which ours and the tool take turns to go first. The figures are the medians of\n"
                "the rounds, the ratios (ours / tool) those of each round. Load average 1/5 min of the machine.\n\n",
                ox::kWarmFrames, ox::kSteadyFrames - ox::kTailFrames, ox::kSteadyFrames, ox::kWarmUpFrames, kRounds);
    std::printf("CPU ms per frame (all threads) shows the work each does, whatever else runs on the machine.\n\n");
    std::printf("%-14s %5s %9s %9s %7s %-20s %8s %8s  %s\n", "codec", "cores", "ours fps", "tool fps", "ratio",
                "ratio per round", "ours ms", "tool ms", "load");
  }
  for (int c : counts) {
    for (size_t k = 0; k < std::size(rows); ++k) {
      const Row& r = rows[k];
      const std::string before = loadAverage();
      std::vector<double> oursFps, toolFps, ratios, oursMs, toolMs;
      double mostMade = -1, mostMadeSteady = -1;
      std::string perRound;
      for (int round = 0; round < kRounds; ++round) {
        // Each side goes first in every other round, the codecs staggered.
        const bool oursFirst = (round + k) % 2 == 0;
        nlohmann::json first = runPinned(self, c, oursFirst ? r.ours : r.tool);
        nlohmann::json second = runPinned(self, c, oursFirst ? r.tool : r.ours);
        const nlohmann::json& oursRun = oursFirst ? first : second;
        const nlohmann::json& toolRun = oursFirst ? second : first;
        const double o = counter(find(oursRun, r.ours), "fps"), t = counter(find(toolRun, r.tool), "fps");
        oursFps.push_back(o);
        toolFps.push_back(t);
        oursMs.push_back(counter(find(oursRun, r.ours), "cpu_ms_per_frame"));
        mostMade = std::max(mostMade, counter(find(oursRun, r.ours), "made_on_frame_thread"));
        mostMadeSteady = std::max(mostMadeSteady, counter(find(oursRun, r.ours), "made_on_frame_thread_steady"));
        toolMs.push_back(counter(find(toolRun, r.tool), "cpu_ms_per_frame"));
        char one[16];
        if (o > 0 && t > 0) {
          ratios.push_back(o / t);
          std::snprintf(one, sizeof one, "%.2f", o / t);
        } else {
          std::snprintf(one, sizeof one, "-");
        }
        if (!perRound.empty()) perRound += ' ';
        perRound += one;
      }
      const std::string load = before + " -> " + loadAverage();
      std::printf("%-14s %5d %9.1f %9.1f %7.2f %-20s %8.1f %8.1f  %s\n", r.label, c, median(oursFps),
                  median(toolFps), median(ratios), perRound.c_str(), median(oursMs), median(toolMs), load.c_str());
      std::fflush(stdout);
      if (std::strcmp(r.label, "ProRes 422 HQ") == 0) {
        hq[c] = {median(oursMs), median(toolMs)};
        hqMade[c] = {mostMade, mostMadeSteady};
      }
    }
  }
  if (!counts.empty()) std::printf("\n");
  // What the encoder alone spends a frame bounds every recorder that uses it.
  if (!counts.empty()) {
    std::printf("ProRes 422 HQ: the encoder alone (prores_aw as ours runs it, a context per CPU, fed 10-bit 4:2:2\n"
                "pictures made before the clock runs: no conversion, no queue, no file), CPU ms a frame measured as\n"
                "above, %d rounds, beside ours and the tool's from the table; the shares are of the tool's.\n\n",
                kRounds);
    std::printf("%5s %12s %8s %8s %13s %10s %13s %s\n", "cores", "encoder ms", "ours ms", "tool ms", "encoder/tool",
                "ours/tool", "ours/encoder", "copies made on the frame thread, most in a take: in all, steady");
    for (int c : counts) {
      std::vector<double> ms;
      for (int round = 0; round < kRounds; ++round)
        ms.push_back(counter(find(runPinned(self, c, "BM_EncoderAlone1080"), "BM_EncoderAlone1080"),
                             "cpu_ms_per_frame"));
      const auto [ours, tool] = hq[c];
      const double e = median(ms);
      std::printf("%5d %12.1f %8.1f %8.1f %13.2f %10.2f %13.2f %.0f, %.0f\n", c, e, ours, tool,
                  tool > 0 ? e / tool : 0, tool > 0 ? ours / tool : 0, e > 0 ? ours / e : 0, hqMade[c].first,
                  hqMade[c].second);
      std::fflush(stdout);
    }
    std::printf("\n");
  }
  bool failed = false;
  if (all >= 4) failed |= realTimeRuns(self, 2, 4, 5, true);
  if (all >= 4) failed |= realTimeRuns(self, 1, 4, 5, true);
  failed |= realTimeRuns(self, 1, 2, 5, true);
  // Beyond the machine: two HQ takes need more than two cores of encoding.
  failed |= realTimeRuns(self, 2, 2, 2, false, true);
  // Beside a program that keeps the takes' four cores busy: the take's first
  // second, its encoders still getting ready, must lose no more than any other.
  if (all >= 4) {
    if (Beside stress({"taskset", "-c", firstCpus(4), "stress-ng", "--cpu", "4", "--quiet"}); stress.running()) {
      const char* beside = "stress-ng --cpu 4 on the takes' cores";
      // Encoders within the cores the load leaves, then each take's bounded by the CPUs alone (more encoders).
      for (const bool followLoad : {true, false}) {
        (void)realTimeRuns(self, 1, 4, 5, false, false, beside, followLoad);
        (void)realTimeRuns(self, 2, 4, 5, false, false, beside, followLoad);
      }
    } else {
      std::printf("(stress-ng is not installed: no takes beside it)\n\n");
    }
  }
  // What the recorder holds between takes, its next take made ready.
  for (const auto& e : runPinned(self, std::min(all, 4), "BM_MemoryAtRestOverTenTakes")) {
    if (!e.contains("held_ready_mb")) continue;
    std::printf("\nAt rest, a recorder with its next 1080p ProRes 422 HQ take ready (frame copies, encoders) holds "
                "%.0f MiB before its first take, at most %.0f MiB after each of ten 2 s takes (%.0f after the "
                "tenth); the process %.0f MiB before, peak %.0f MiB over the takes\n",
                e.value("held_ready_mb", 0.0), e.value("held_at_rest_most_mb", 0.0), e.value("held_after_ten_mb", 0.0),
                e.value("before_mb", 0.0), e.value("peak_mb", 0.0));
  }
  if (failed) {
    std::printf("\nrecording_bench: FAILED (see above)\n");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // --cpus N: pinned before any thread exists, so every later thread inherits it.
  int cpus = 0;
  bool benchmarkArgs = false;
  bool realTimeOnly = false;  // --real-time: the real-time takes without the encode table
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--cpus" && i + 1 < argc) {
      cpus = std::atoi(argv[++i]);
    } else if (a.rfind("--cpus=", 0) == 0) {
      cpus = std::atoi(a.c_str() + 7);
    } else if (a == "--real-time") {
      realTimeOnly = true;
    } else {
      if (i > 0 && a.rfind("--benchmark_", 0) == 0 && a.rfind("--benchmark_counters_tabular", 0) != 0)
        benchmarkArgs = true;
      args.push_back(argv[i]);
    }
  }
  if (cpus > 0) pinToCpus(cpus);
  int n = int(args.size());
  QCoreApplication app(n, args.data());
  if (cpus == 0 && !benchmarkArgs) {
    const int rc = compare(argv[0], realTimeOnly);
    std::filesystem::remove_all(ox::benchDir());
    return rc;
  }
  (void)ox::frames();  // made before any benchmark's clock runs
  benchmark::Initialize(&n, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(ox::benchDir());
  return 0;
}
