// The sound of a take follows its picture at rate 1 forward and is muted
// otherwise; a recorder stands in for the output device and hears samples
// as the fake clock moves.
#include <gtest/gtest.h>

#include <QProcess>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "media_fixtures.h"
#include "playback/take_audio.h"

namespace ox {
namespace {

constexpr double kToneAmplitude = 0.125;

// Four seconds of a 25 fps picture with a tone at 48 kHz mono: 440 Hz for the
// first two seconds, 880 Hz after, so the sound tells where it is.
std::filesystem::path toneClip() {
  const auto path = testing::fixtureDir() / "tone_25.mov";
  if (std::filesystem::exists(path)) return path;
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=gray:s=64x36:r=25", "-f", "lavfi",
                          "-i", "aevalsrc=exprs='0.125*sin(2*PI*if(lt(t,2),440,880)*t)':s=48000:c=mono", "-t",
                          "4", "-c:v",
                          "prores_ks", "-profile:v", "0", "-c:a", "pcm_s16le",
                          QString::fromStdString(path.string())});
  ffmpeg.waitForFinished(60000);
  return path;
}

// Three seconds of picture whose 440 Hz tone starts half a second in.
std::filesystem::path lateToneClip() {
  const auto path = testing::fixtureDir() / "late_tone_25.mov";
  if (std::filesystem::exists(path)) return path;
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=gray:s=64x36:r=25", "-itsoffset", "0.5",
                          "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "3", "-c:v",
                          "prores_ks", "-profile:v", "0", "-c:a", "pcm_s16le", QString::fromStdString(path.string())});
  ffmpeg.waitForFinished(60000);
  return path;
}

// Hears what was queued as the clock passes, at 44.1 kHz stereo by its own
// clock, which may run a little fast or slow against the host clock.
struct Recorder {
  const PlaybackClock* clock = nullptr;
  double speed = 1.0;
  std::vector<float> heard;      // left channel of every frame heard
  std::vector<double> heardAt;   // host time each was heard
  std::vector<float> queue;      // interleaved, not yet heard
  double heardUntil = 0;         // host time up to which the queue was played
  int starts = 0;
  int64_t capacity = 1 << 30;    // frames the output holds at most (the buffer it granted)

  void play() {
    const double now = clock->now();
    const double rate = 44100 * speed;
    const auto due = std::min<int64_t>(static_cast<int64_t>(queue.size() / 2),
                                       static_cast<int64_t>(std::floor((now - heardUntil) * rate)));
    if (due <= 0) {
      if (queue.empty()) heardUntil = now;
      return;
    }
    for (int64_t i = 0; i < due; ++i) {
      heard.push_back(queue[2 * i]);
      heardAt.push_back(heardUntil + (i + 1) / rate);
    }
    queue.erase(queue.begin(), queue.begin() + 2 * due);
    heardUntil = queue.empty() ? now : heardUntil + due / rate;
  }
};

class RecordingSink final : public AudioSink {
 public:
  explicit RecordingSink(Recorder& r) : r_(r) {}
  int sampleRate() const override { return 44100; }
  int channels() const override { return 2; }
  bool start() override {
    ++r_.starts;
    r_.queue.clear();
    r_.heardUntil = r_.clock->now();
    return true;
  }
  void stop() override {
    r_.play();
    r_.queue.clear();
  }
  int64_t write(const float* samples, int64_t frames) override {
    r_.play();
    frames = std::clamp<int64_t>(r_.capacity - static_cast<int64_t>(r_.queue.size() / 2), 0, frames);
    r_.queue.insert(r_.queue.end(), samples, samples + frames * 2);
    return frames;
  }
  int64_t queuedFrames() const override {
    r_.play();
    return static_cast<int64_t>(r_.queue.size() / 2);
  }

 private:
  Recorder& r_;
};

class TakeAudioTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::ensureApp(); }

  // Plays at `rate` for `seconds` from `from` into the take, then pauses.
  void play(const std::filesystem::path& file, double rate, double seconds, bool withDevice = true,
            double from = 1.0) {
    MediaPlayer picture(file, clock);
    ASSERT_TRUE(picture.isOpen());
    recorder.clock = &clock;
    TakeAudio audio(file, picture, clock, [&]() -> std::unique_ptr<AudioSink> {
      ++sinksMade;
      if (!withDevice) return nullptr;
      return std::make_unique<RecordingSink>(recorder);
    });
    hasAudio = audio.hasAudio();
    bool sought = false;
    picture.seek(from, [&] { sought = true; });
    ASSERT_TRUE(testing::waitUntil([&] { return sought; }));
    playedFrom = clock.now();
    if (rate != 0) picture.play(rate);
    for (double t = 0; t < seconds - 1e-9; t += 0.005) clock.advance(0.005);
    picture.pause();
    clock.advance(0.05);
    EXPECT_FALSE(audio.isSounding());
  }

  FakePlaybackClock clock;
  Recorder recorder;
  int sinksMade = 0;
  bool hasAudio = false;
  double playedFrom = 0;
};

TEST_F(TakeAudioTest, RateOneForwardPlaysTheTrackInStepWithThePicture) {
  // The output's clock against the host's, the picture's rate (1, or a
  // speed of 29.97 fps typed for a 30000/1001 take) and the buffer the
  // output granted (smaller than the lead asked for in the last case).
  struct Case {
    double speed;
    double rate;
    int64_t capacity = 1 << 30;
  };
  for (const auto [speed, rate, capacity] : {Case{1.0, 1.0}, Case{1.05, 1.0}, Case{0.95, 1.0},
                                             Case{1.0, 29.97 * 1001 / 30000}, Case{1.0, 1.0, 44100 / 20}}) {
    recorder = Recorder{};
    recorder.speed = speed;
    recorder.capacity = capacity;
    play(toneClip(), rate, 2.0);
    ASSERT_TRUE(hasAudio);
    const auto& s = recorder.heard;
    // As many samples as the output plays in the time played, within a frame.
    EXPECT_NEAR(static_cast<double>(s.size()), 2.0 * 44100 * speed, 44100 / 25.0) << speed;
    ASSERT_GT(s.size(), 44100u);
    float peak = 0;
    for (float v : s) peak = std::max(peak, std::abs(v));
    EXPECT_NEAR(peak, kToneAmplitude, 0.02) << speed;
    // Upward zero crossings: 440 Hz (about 100 samples apart) up to 2 s into
    // the take, 880 Hz after. The change is heard 1 s after the picture
    // started, within a frame.
    std::vector<size_t> rising;
    for (size_t i = 1; i < s.size(); ++i)
      if (s[i - 1] < 0 && s[i] >= 0) rising.push_back(i);
    ASSERT_GT(rising.size(), 10u);
    const double period = 44100.0 / 440;
    int before = 0;
    std::optional<double> change;
    for (size_t k = 1; k < rising.size() && !change; ++k) {
      const double gap = static_cast<double>(rising[k] - rising[k - 1]);
      if (std::abs(gap - period) < 2) ++before;
      if (gap < period * 0.75) change = recorder.heardAt[rising[k - 1]];
    }
    ASSERT_TRUE(change) << speed;
    EXPECT_GT(before, 380) << speed;  // about 1 s of the lower tone first
    // Where the output keeps time with the host, no sample is lost and none
    // padded back: the tone never breaks.
    if (speed == 1.0) {
      size_t widest = 0;
      for (size_t k = 1; k < rising.size(); ++k) widest = std::max(widest, rising[k] - rising[k - 1]);
      EXPECT_LE(static_cast<double>(widest), period + 2) << rate << " " << capacity;
    }
    // Within a frame; an output clock that runs fast or slow is off by more
    // over the half second kept queued before the drift shows.
    EXPECT_NEAR(*change, playedFrom + 1.0, 1.0 / 25 + 0.005 + std::abs(speed - 1.0) * 0.5) << speed;
    EXPECT_EQ(recorder.starts, 1);
  }
}

TEST_F(TakeAudioTest, ATrackThatStartsAfterThePictureIsHeardWhenItStarts) {
  play(lateToneClip(), 1.0, 1.5, true, 0.0);
  const auto& s = recorder.heard;
  ASSERT_FALSE(s.empty());
  const auto first = std::find_if(s.begin(), s.end(), [](float v) { return std::abs(v) > 0.01f; });
  ASSERT_NE(first, s.end());
  EXPECT_NEAR(recorder.heardAt[first - s.begin()], playedFrom + 0.5, 1.0 / 25);
}

TEST_F(TakeAudioTest, OtherRatesReverseAndPauseStaySilent) {
  for (const double rate : {2.0, 0.5, 0.999, -1.0, 0.0}) {
    recorder = Recorder{};
    play(toneClip(), rate, 1.0);
    EXPECT_TRUE(hasAudio);
    EXPECT_EQ(recorder.starts, 0) << rate;
    EXPECT_TRUE(recorder.heard.empty()) << rate;
  }
}

TEST_F(TakeAudioTest, NoTrackOrNoDevicePlaysSilently) {
  // A take without sound never asks for a device.
  play(testing::indexedClip({testing::ClipKind::proResIntra, 25, 100}), 1.0, 0.5);
  EXPECT_FALSE(hasAudio);
  EXPECT_EQ(sinksMade, 0);
  // No output device: asked once, then the take plays on without sound.
  play(toneClip(), 1.0, 0.5, false);
  EXPECT_TRUE(hasAudio);
  EXPECT_EQ(sinksMade, 1);
}

}  // namespace
}  // namespace ox
