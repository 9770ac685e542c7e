// The take's sound and the microphone through a real sound server: a
// PulseAudio daemon started for these tests in a folder of their own, with a
// null sink whose monitor (remapped as the source "heard") hears what was
// played. Skipped, saying why, where no server starts.
#include <gtest/gtest.h>

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QElapsedTimer>
#include <QMediaDevices>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../media_fixtures.h"
#include "base/host_clock.h"
#include "capture/audio/mic_audio_source.h"
#include "capture/system/ffmpeg_movie_writer.h"
#include "playback/playback_clock.h"
#include "playback/take_audio.h"
#include "recording/blackmagic_file_recorder.h"

namespace ox {
namespace {

class SoundServer {
 public:
  // Starts the daemon; false with the reason when it cannot.
  bool start(std::string* why) {
    if (QStandardPaths::findExecutable("pulseaudio").isEmpty() || QStandardPaths::findExecutable("pactl").isEmpty()) {
      *why = "pulseaudio or pactl is not installed (scripts/install-deps)";
      return false;
    }
    if (!dir_.isValid()) {
      *why = "no temporary folder";
      return false;
    }
    // The daemon and every client of this process meet in this folder.
    qputenv("XDG_RUNTIME_DIR", dir_.path().toUtf8());
    qputenv("HOME", dir_.path().toUtf8());
    QProcess daemon;
    daemon.setProcessChannelMode(QProcess::MergedChannels);
    daemon.start("pulseaudio", {"-n", "--daemonize=yes", "--exit-idle-time=-1", "--log-target=stderr",
                                "--load=module-null-sink sink_name=test rate=48000 norewinds=1",
                                // Qt lists no monitor sources: the monitor again as a source of its own.
                                "--load=module-remap-source master=test.monitor source_name=heard",
                                "--load=module-native-protocol-unix"});
    if (!daemon.waitForFinished(20000) || daemon.exitCode() != 0) {
      *why = "the sound server did not start: " + daemon.readAll().trimmed().toStdString();
      return false;
    }
    started_ = true;
    if (!testing::waitUntil([] { return sinks().contains("test"); }, 10000)) {
      *why = "the sound server started without its null sink";
      return false;
    }
    return true;
  }

  ~SoundServer() {
    if (!started_) return;
    QProcess kill;
    kill.start("pulseaudio", {"--kill"});
    kill.waitForFinished(10000);
  }

  static QString sinks() {
    QProcess pactl;
    pactl.start("pactl", {"list", "short", "sinks"});
    pactl.waitForFinished(5000);
    return QString::fromUtf8(pactl.readAllStandardOutput());
  }

 private:
  QTemporaryDir dir_;
  bool started_ = false;
};

// Four seconds of picture with a tone: 440 Hz, silent from 2.0 s to 2.5 s,
// so the edges of the gap say where in the take the sound is.
std::filesystem::path toneClip() {
  const auto path = testing::fixtureDir() / "server_tone_gap_25.mov";
  if (std::filesystem::exists(path)) return path;
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=gray:s=64x36:r=25", "-f", "lavfi",
                          "-i", "aevalsrc=exprs='0.25*sin(2*PI*440*t)*not(between(t,2,2.5))':s=48000:c=mono", "-t",
                          "4", "-c:v", "prores_ks", "-profile:v", "0", "-c:a", "pcm_s16le",
                          QString::fromStdString(path.string())});
  ffmpeg.waitForFinished(60000);
  return path;
}

// What the monitor source hears, with the host time of each read.
class Listener {
 public:
  explicit Listener(const QAudioDevice& device) {
    QAudioFormat format;
    format.setSampleRate(kRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Float);
    source_ = std::make_unique<QAudioSource>(device, format);
    source_->setBufferSize(format.bytesForDuration(20000));  // little latency on the way in
    io_ = source_->start();
  }
  bool listening() const { return io_ != nullptr; }
  // The server dropped the monitor's stream (a starved daemon does): Qt's
  // source then has no stream, and reading it would abort in the library.
  bool lost() const { return source_->state() == QAudio::StoppedState || source_->error() != QAudio::NoError; }

  void read() {
    if (!io_ || lost()) return;
    const QByteArray bytes = io_->readAll();
    const auto* f = reinterpret_cast<const float*>(bytes.constData());
    samples.insert(samples.end(), f, f + bytes.size() / static_cast<qsizetype>(sizeof(float)));
    reads.push_back({mainPlaybackClock().now(), samples.size()});
  }

  // Host time sample `i` reached this process. The monitor runs on without
  // a break, so its sample count is a clock; the read that came soonest
  // after its samples fixes where that clock stands. A reader held up by a
  // busy machine only gets more samples in one read.
  double heardAt(size_t i) const {
    double start = reads.front().at;
    for (const auto& r : reads) start = std::min(start, r.at - static_cast<double>(r.total) / kRate);
    return start + static_cast<double>(i) / kRate;
  }

  static constexpr int kRate = 48000;
  std::vector<float> samples;

 private:
  struct Read {
    double at;
    size_t total;
  };
  std::vector<Read> reads;
  std::unique_ptr<QAudioSource> source_;
  QIODevice* io_ = nullptr;
};

class RealSoundTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new SoundServer;
    ok_ = server_->start(&why_);
    testing::ensureApp();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!ok_) GTEST_SKIP() << "no sound server: " << why_;
  }

  static inline SoundServer* server_ = nullptr;
  static inline bool ok_ = false;
  static inline std::string why_;
};

// Quiet runs in what was heard, as [first, end) sample indices.
std::vector<std::pair<size_t, size_t>> quietRuns(const std::vector<float>& s, size_t from, size_t to, size_t least) {
  std::vector<std::pair<size_t, size_t>> runs;
  size_t start = from;
  for (size_t i = from; i <= to; ++i) {
    if (i < to && std::abs(s[i]) < 0.05f) continue;
    if (i - start >= least) runs.push_back({start, i});
    start = i + 1;
  }
  return runs;
}

std::optional<size_t> firstLoud(const std::vector<float>& s, size_t from) {
  for (size_t i = from; i < s.size(); ++i)
    if (std::abs(s[i]) >= 0.05f) return i;
  return std::nullopt;
}

TEST_F(RealSoundTest, ATakesToneIsHeardAtTheTakesPositionWithoutBreaks) {
  const QAudioDevice out = QMediaDevices::defaultAudioOutput();
  ASSERT_FALSE(out.isNull());
  EXPECT_EQ(out.id(), QByteArray("test"));
  QAudioDevice monitor;
  std::string inputs;
  for (const QAudioDevice& d : QMediaDevices::audioInputs()) {
    inputs += d.id().toStdString() + " ";
    if (d.id() == "heard") monitor = d;
  }
  ASSERT_FALSE(monitor.isNull()) << "the null sink's monitor is not an input: " << inputs;

  const auto file = toneClip();
  MediaPlayer picture(file, mainPlaybackClock());
  ASSERT_TRUE(picture.isOpen());
  TakeAudio sound(file, picture, mainPlaybackClock());
  ASSERT_TRUE(sound.hasAudio());
  bool sought = false;
  picture.seek(1.0, [&] { sought = true; });
  ASSERT_TRUE(testing::waitUntil([&] { return sought; }));

  Listener listener(monitor);
  ASSERT_TRUE(listener.listening());
  // The sound is fed on this thread: its longest hold-up while the take
  // plays says whether the machine let the feed keep the queue filled.
  qint64 heldUp = 0;
  auto listenUntil = [&](const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    qint64 last = 0;
    while (!done() && !listener.lost() && timer.elapsed() < 30000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      listener.read();
      QThread::msleep(5);
      heldUp = std::max(heldUp, timer.elapsed() - last);
      last = timer.elapsed();
    }
    // A lost stream is told below, as a skip: nothing can be judged then.
    return done() || listener.lost();
  };
  // The monitor runs before anything plays.
  ASSERT_TRUE(listenUntil([&] { return listener.samples.size() >= Listener::kRate / 5; }));
  if (listener.lost()) GTEST_SKIP() << "the sound server dropped the monitor's stream";
  const size_t before = listener.samples.size();

  heldUp = 0;
  picture.play(1.0);
  const MediaPlayer::PlayHead head = picture.playHead();
  auto mediaNow = [&] { return head.anchorMedia + (mainPlaybackClock().now() - head.anchorHost); };
  // On to 3.4 s in the take, and a little longer for the way to the monitor.
  ASSERT_TRUE(listenUntil([&] { return mediaNow() > 3.4; }));
  EXPECT_TRUE(sound.isSounding());
  const size_t heardBy = listener.samples.size();
  ASSERT_TRUE(listenUntil([&] { return listener.samples.size() > heardBy + Listener::kRate / 4; }));
  EXPECT_EQ(picture.playHead().anchorHost, head.anchorHost) << "the picture was re-anchored while playing";
  picture.pause();
  // Half a second is queued; a thread held up longer than that cannot keep
  // any sound going.
  if (listener.lost()) GTEST_SKIP() << "the sound server dropped the monitor's stream while the take played";
  if (heldUp > 400) GTEST_SKIP() << "this thread was held up for " << heldUp << " ms while the take played";

  const auto& s = listener.samples;
  float peak = 0;
  for (float v : s) peak = std::max(peak, std::abs(v));
  ASSERT_GT(peak, 0.1f) << "nothing heard on the monitor (" << s.size() << " samples)";
  EXPECT_LT(peak, 0.4f);
  ASSERT_FALSE(firstLoud(s, 0).value_or(before) < before) << "heard before the take played";

  // Where the tone stops at 2.0 s and comes back at 2.5 s.
  const auto onset = firstLoud(s, before);
  ASSERT_TRUE(onset);
  const auto gaps = quietRuns(s, *onset, s.size(), Listener::kRate / 5);
  ASSERT_FALSE(gaps.empty()) << "the silence at 2.0 s was not heard";
  const size_t gapStart = gaps.front().first;
  const auto back = firstLoud(s, gapStart);
  ASSERT_TRUE(back) << "the tone after 2.5 s was not heard";
  auto hostOf = [&](double media) { return head.anchorHost + (media - head.anchorMedia); };
  const double stopLate = listener.heardAt(gapStart) - hostOf(2.0);
  const double backLate = listener.heardAt(*back) - hostOf(2.5);
  EXPECT_LT(std::abs(stopLate), 0.1) << "the tone stopped " << stopLate * 1000 << " ms from 2.0 s";
  EXPECT_LT(std::abs(backLate), 0.1) << "the tone came back " << backLate * 1000 << " ms from 2.5 s";
  RecordProperty("stop_late_ms", static_cast<int>(stopLate * 1000));
  RecordProperty("back_late_ms", static_cast<int>(backLate * 1000));
  std::printf("heard: onset %+.1f ms, stop %+.1f ms, back %+.1f ms\n",
              (listener.heardAt(*onset) - hostOf(1.0)) * 1000, stopLate * 1000, backLate * 1000);

  // No break in the tone on either side of the gap (5 ms of quiet is one).
  const size_t tail = std::min(s.size(), *back + static_cast<size_t>(Listener::kRate * 3 / 4));
  for (const auto& [from, to] : {std::pair{*onset, gapStart}, std::pair{*back, tail}}) {
    for (const auto& [a, b] : quietRuns(s, from, to, Listener::kRate / 200))
      ADD_FAILURE() << "a break of " << (b - a) * 1000.0 / Listener::kRate << " ms at "
                    << (listener.heardAt(a) - head.anchorHost + head.anchorMedia) << " s in the take";
  }
}

// A device whose frames the test hands over one by one.
struct ScriptedCapture {
  static inline BlackmagicFrameCallback callback = nullptr;
  static inline void* context = nullptr;
  static BlackmagicCaptureApi api() {
    return {[](int32_t, BlackmagicFrameCallback cb, void* ctx) -> int64_t {
              callback = cb;
              context = ctx;
              return 1;
            },
            [](int64_t) {
              callback = nullptr;
              context = nullptr;
            }};
  }
  static void deliver(int64_t index) {
    static const std::vector<uint8_t> pixels(160 * 90 * 4, 128);
    BlackmagicFrameInfo info{};
    info.width = 160;
    info.height = 90;
    info.bytesPerRow = 160 * 4;
    info.hasValidInput = 1;
    info.streamTime = index * 1000;
    info.streamDuration = 1000;
    info.timeScale = 25000;
    callback(pixels.data(), &info, context);
  }
};

// The first channel of the file's first audio track, as float samples at 48 kHz.
std::vector<float> audioTrack(const std::string& path) {
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", {"-v", "error", "-i", QString::fromStdString(path), "-map", "0:a:0", "-af", "pan=mono|c0=c0",
                          "-ar", "48000", "-f", "f32le", "-"});
  ffmpeg.waitForFinished(60000);
  const QByteArray bytes = ffmpeg.readAllStandardOutput();
  const auto* f = reinterpret_cast<const float*>(bytes.constData());
  return {f, f + bytes.size() / static_cast<qsizetype>(sizeof(float))};
}

TEST_F(RealSoundTest, ATakeRecordedFromTheMonitorHoldsTheTone) {
  // A 660 Hz tone plays into the null sink for as long as the take records.
  const auto tone = testing::fixtureDir() / "mic_tone_660.wav";
  QProcess make;
  make.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "aevalsrc=exprs='0.5*sin(2*PI*660*t)':s=48000:d=30",
                        "-c:a", "pcm_s16le", QString::fromStdString(tone.string())});
  ASSERT_TRUE(make.waitForFinished(60000));
  QProcess player;
  player.start("paplay", {"--device=test", QString::fromStdString(tone.string())});
  ASSERT_TRUE(player.waitForStarted(10000));
  ASSERT_TRUE(testing::waitUntil([] {
    QProcess pactl;
    pactl.start("pactl", {"list", "short", "sink-inputs"});
    pactl.waitForFinished(5000);
    return !pactl.readAllStandardOutput().trimmed().isEmpty();
  }));

  MicAudioSource mic(&makeQtAudioCaptureBackend);
  mic.start(std::string("heard"));
  mic.sync();
  auto recorder = std::make_shared<BlackmagicFileRecorder>(ScriptedCapture::api(), ffmpegMovieWriterFactory(),
                                                           systemClock());
  QTemporaryDir dir;
  const std::string path = (dir.path() + "/take.mov").toStdString();
  ASSERT_TRUE(recorder->start(0, path, RecordingChoice{}, true, false));
  mic.setSink(recorder);

  // Two seconds of frames, each at its time on the host clock.
  QElapsedTimer timer;
  timer.start();
  for (int64_t i = 0; i < 50; ++i) {
    ASSERT_TRUE(testing::waitUntil([&] { return timer.elapsed() >= i * 40; }, 30000));
    ScriptedCapture::deliver(i);
  }
  mic.clearSink();
  bool done = false;
  std::optional<std::string> written;
  recorder->stop([&](std::optional<std::string> p) {
    written = p;
    done = true;
  });
  ASSERT_TRUE(testing::waitUntil([&] { return done; }, 60000));
  mic.stop();
  player.kill();
  player.waitForFinished(10000);
  ASSERT_EQ(written, path);

  // The take's sound is the tone, at its level, over most of the take (the
  // first frames may come before the microphone's first buffer).
  const std::vector<float> s = audioTrack(path);
  const double seconds = static_cast<double>(s.size()) / 48000;
  EXPECT_GT(seconds, 1.5) << "the audio track holds " << seconds << " s";
  size_t loud = 0;
  size_t rising = 0;
  float peak = 0;
  for (size_t i = 1; i < s.size(); ++i) {
    peak = std::max(peak, std::abs(s[i]));
    if (std::abs(s[i]) > 0.05f) ++loud;
    if (s[i - 1] < 0 && s[i] >= 0) ++rising;
  }
  EXPECT_NEAR(peak, 0.5, 0.08);
  // A sine is above a tenth of its peak about 94 % of the time.
  const double heard = static_cast<double>(loud) / 48000 / 0.94;
  EXPECT_GT(heard, seconds - 0.5) << "the tone fills " << heard << " s of " << seconds << " s";
  EXPECT_NEAR(static_cast<double>(rising) / heard, 660, 20);
}

}  // namespace
}  // namespace ox
