// The take's sound through a real sound server: a PulseAudio daemon started
// for these tests in a folder of their own, with a null sink whose monitor
// (remapped as the source "heard") hears what was played. Skipped, saying why, where no server starts.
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
#include "playback/playback_clock.h"
#include "playback/take_audio.h"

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
                                "--load=module-null-sink sink_name=test rate=48000",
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

// Four seconds of picture with a tone: 440 Hz for two seconds, 880 Hz after.
std::filesystem::path toneClip() {
  const auto path = testing::fixtureDir() / "server_tone_25.mov";
  if (std::filesystem::exists(path)) return path;
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=gray:s=64x36:r=25", "-f", "lavfi",
                          "-i", "aevalsrc=exprs='0.25*sin(2*PI*if(lt(t,2),440,880)*t)':s=48000:c=mono", "-t", "4",
                          "-c:v", "prores_ks", "-profile:v", "0", "-c:a", "pcm_s16le",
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

  void read() {
    if (!io_) return;
    const QByteArray bytes = io_->readAll();
    const auto* f = reinterpret_cast<const float*>(bytes.constData());
    samples.insert(samples.end(), f, f + bytes.size() / static_cast<qsizetype>(sizeof(float)));
    reads.push_back({mainPlaybackClock().now(), samples.size()});
  }

  // Host time sample `i` was heard: the read that brought it, less the
  // samples after it in that read.
  std::optional<double> heardAt(size_t i) const {
    for (const auto& r : reads)
      if (r.total > i) return r.at - static_cast<double>(r.total - i) / kRate;
    return std::nullopt;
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

TEST_F(RealSoundTest, ATakesToneReachesTheSink) {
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
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < 300) {  // the monitor settles
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    listener.read();
    QThread::msleep(5);
  }
  picture.play(1.0);
  timer.restart();
  while (timer.elapsed() < 1800) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    listener.read();
    QThread::msleep(5);
  }
  EXPECT_TRUE(sound.isSounding());
  picture.pause();

  // The tone is heard, at about its level.
  const auto& s = listener.samples;
  float peak = 0;
  for (float v : s) peak = std::max(peak, std::abs(v));
  ASSERT_GT(peak, 0.1f) << "nothing heard on the monitor (" << s.size() << " samples)";
  EXPECT_LT(peak, 0.4f);
}

}  // namespace
}  // namespace ox
