// A flash and a click of the same instant, written into one file by each
// recorder with the program's FFmpeg writer and read back with libav: the
// picture and the sound keep that instant together whenever the first frame
// reached the recorder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include "base/host_clock.h"
#include "capture/system/stream_clock.h"
#include "recorder_test_support.h"
#include "recording/aja_file_recorder.h"
#include "recording/blackmagic_file_recorder.h"
#include "capture/system/frame_drop_counter.h"

namespace ox {
namespace {

// Something the test does to a recorder at a host time.
struct ScheduledEvent {
  double at;
  std::function<void()> act;
};

// A stereo microphone heard from 30000 s on in 10 ms blocks (each handed
// over 10 ms after it was heard) until `until`, silent but for a click at
// each of `clicks`.
void hearMicrophone(std::vector<ScheduledEvent>& events, ExternalAudioSink* sink, const std::vector<double>& clicks,
                    double until) {
  for (int j = 0; 30000 + 0.01 * j < until; ++j) {
    const double heard = 30000 + 0.01 * j;
    std::vector<int16_t> block(480 * 2, 0);
    for (double click : clicks) {
      const long at = std::lround((click - heard) * 48000);
      if (at >= 0 && at < 480) block[size_t(at) * 2] = block[size_t(at) * 2 + 1] = 30000;
    }
    events.push_back({heard + 0.01, [sink, block = std::move(block), heard] {
                        sink->appendExternalAudio(reinterpret_cast<const uint8_t*>(block.data()), block.size() * 2,
                                                  480, heard);
                      }});
  }
}

constexpr int kWidth = 160, kHeight = 90;
constexpr int kFrames = 40, kFlash = 20;
constexpr double kPeriod = 0.04;

// The card and the DeckLink as the recorders see them: one subscriber, frames
// handed over by the test.
struct StepCard {
  static inline AJAFrameCallback callback = nullptr;
  static inline void* context = nullptr;
  static int64_t start(int32_t, int32_t, AJAFrameCallback cb, void* ctx) {
    callback = cb;
    context = ctx;
    return 5;
  }
  static void stop(int64_t) { callback = nullptr; }
  static void hand(const std::vector<uint8_t>& pixels, double stamp) {
    if (!callback) return;
    AJAFrameInfo info{};
    info.width = kWidth;
    info.height = kHeight;
    info.bytesPerRow = kWidth * 4;
    info.frameTime = std::llround(stamp * 1e7);
    callback(pixels.data(), &info, context);
  }
};

struct StepDeck {
  static inline std::mutex mutex;  // a stop waits for the callback under way, as the device's does
  static inline BlackmagicFrameCallback callback = nullptr;
  static inline void* context = nullptr;
  static inline std::shared_ptr<StreamClock> live;  // the live view's, or none
  static inline uint64_t handed = 0;                // frames handed over in the session
  static inline int64_t scale = 25000, duration = 1000;  // the stream's time scale and frame duration
  static int64_t start(int32_t, BlackmagicFrameCallback cb, void* ctx) {
    std::lock_guard g(mutex);
    callback = cb;
    context = ctx;
    return 6;
  }
  static void stop(int64_t) {
    std::lock_guard g(mutex);
    callback = nullptr;
  }
  static std::shared_ptr<StreamClock> clock(int) { return live ? live : std::make_shared<StreamClock>(); }
  // As the device interface hands a frame over, with one identity and
  // arrival (now on `clock`) for every subscriber: the live view, when there
  // is one, notes it first, and the recorder gets it `late` after it came
  // (the live view's work and the frame's conversion held the device's
  // thread: the frames behind it come that much later too). With the
  // frame's own sound (a frame time's 48 kHz stereo), when `sound` is given.
  static void hand(FakeClock& clock, const std::vector<uint8_t>& pixels, int64_t streamTime,
                   const std::vector<int32_t>* sound = nullptr, double late = 0) {
    std::lock_guard g(mutex);
    if (!callback) return;
    BlackmagicFrameInfo info{};
    info.sessionId = 1;
    info.frameNumber = handed++;
    info.arrivalTime = clock.now();
    if (live)
      live->note(double(streamTime) / double(scale), info.arrivalTime, double(duration) / double(scale),
                 {info.sessionId, info.frameNumber});
    clock.advance(late);
    if (sound) {
      info.audioSamples = sound->data();
      info.audioByteCount = static_cast<int32_t>(sound->size() * 4);
      info.audioChannels = 2;
    }
    info.width = kWidth;
    info.height = kHeight;
    info.bytesPerRow = kWidth * 4;
    info.hasValidInput = 1;
    info.streamTime = streamTime;
    info.streamDuration = duration;
    info.timeScale = scale;
    callback(pixels.data(), &info, context);
  }
};

// Waits until the recorder has handled what was handed over so far: the
// take's clock moves on only then, as it would in real time.
void letThrough(BlackmagicFileRecorder& deck) {
  std::promise<void> through;
  deck.afterQueuedFrames([&through] { through.set_value(); });
  through.get_future().wait();
}

// The first frame of the flash and the first sample of the click, in the file's seconds.
struct Found {
  std::optional<double> flash, click;
  int frames = 0;  // pictures in the file
  FrameDropCounter::Counts counts;  // as the take's end told them
  std::vector<double> pictures;  // every picture's time
  std::vector<double> flashes;   // each white picture's
  std::vector<double> clicks;    // each click's first sample, after 20 ms of quiet
  FrameDropCounter::Strays strays;
  // Frame times the file lacks between its first picture and its last, at `period`.
  int gaps(double period) const {
    int n = 0;
    for (size_t i = 1; i < pictures.size(); ++i) n += int(std::max(0L, std::lround((pictures[i] - pictures[i - 1]) / period) - 1));
    return n;
  }
  // How far the click nearest each flash is from it, the farthest.
  double farthestClick() const {
    double worst = flashes.empty() ? 1e9 : 0;
    for (double f : flashes) {
      double nearest = 1e9;
      for (double c : clicks) nearest = std::min(nearest, std::abs(c - f));
      worst = std::max(worst, nearest);
    }
    return worst;
  }
};

Found findFlashAndClick(const std::string& path) {
  Found found;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return found;
  avformat_find_stream_info(fmt, nullptr);
  struct Decoder {
    int stream = -1;
    AVCodecContext* ctx = nullptr;
  } video, audio;
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVCodecParameters* p = fmt->streams[i]->codecpar;
    Decoder* d = p->codec_type == AVMEDIA_TYPE_VIDEO ? &video : p->codec_type == AVMEDIA_TYPE_AUDIO ? &audio : nullptr;
    if (!d || d->stream >= 0) continue;
    const AVCodec* codec = avcodec_find_decoder(p->codec_id);
    d->stream = static_cast<int>(i);
    d->ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(d->ctx, p);
    avcodec_open2(d->ctx, codec, nullptr);
  }
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  double quietSince = -1;  // the audio's time of its latest loud sample
  auto drain = [&](Decoder& d) {
    const double tb = av_q2d(fmt->streams[d.stream]->time_base);
    while (avcodec_receive_frame(d.ctx, frame) == 0) {
      const double at = frame->best_effort_timestamp * tb;
      if (&d == &video) {
        found.pictures.push_back(at);
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
        const int depth = desc ? desc->comp[0].depth : 8;
        const int luma = depth > 8 ? reinterpret_cast<const uint16_t*>(frame->data[0])[kWidth / 2] >> (depth - 8)
                                   : frame->data[0][kWidth / 2];
        if (luma > 128) {
          if (!found.flash) found.flash = at;
          found.flashes.push_back(at);
        }
      }
      if (&d == &audio && frame->format == AV_SAMPLE_FMT_S16) {
        const auto* samples = reinterpret_cast<const int16_t*>(frame->data[0]);
        const int channels = frame->ch_layout.nb_channels;
        for (int i = 0; i < frame->nb_samples; ++i) {
          if (std::abs(samples[i * channels]) <= 10000) continue;
          const double t = at + double(i) / frame->sample_rate;
          if (quietSince < 0 || t - quietSince > 0.020) {
            if (!found.click) found.click = t;
            found.clicks.push_back(t);
          }
          quietSince = t;
        }
      }
      av_frame_unref(frame);
    }
  };
  while (av_read_frame(fmt, pkt) >= 0) {
    if (pkt->stream_index == video.stream) ++found.frames;
    for (Decoder* d : {&video, &audio}) {
      if (pkt->stream_index != d->stream) continue;
      avcodec_send_packet(d->ctx, pkt);
      drain(*d);
    }
    av_packet_unref(pkt);
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&video.ctx);
  avcodec_free_context(&audio.ctx);
  avformat_close_input(&fmt);
  return found;
}

enum class Device { card, deckLinkWithLiveView, deckLinkAlone };

// How the device's clock and stream behave.
struct Scene {
  double firstLate = 0;
  double ppm = 0;            // the device's pace against the host's clock
  double liveSeconds = 1.2;  // how long the live view ran before R
  int restartAt = -1;        // a DeckLink's stream starts over at this frame of the take (its time back to 0)
  int breakFrames = 0;       // after this many frame times without a frame
  double phase = 0;          // the new stream's frames this much after the old one's frame times
  bool neverOnTime = false;  // every frame 1-20 ms on its way, the live view's too
  double restartLate = 0;    // the new stream's first frame this much later on its way (those behind it wait)
  bool deviceSound = false;  // a DeckLink take records the device's own sound, not the microphone
};

// A DeckLink frame's own sound: a frame time of 48 kHz stereo, quiet, or
// opening with the flash's click.
const std::vector<int32_t>& deviceSound(bool click) {
  static const std::vector<int32_t> quiet(1920 * 2, 0);
  static const std::vector<int32_t> clicked = [] {
    std::vector<int32_t> v(1920 * 2, 0);
    std::fill(v.begin(), v.begin() + 48 * 2, 0x73333333);
    return v;
  }();
  return click ? clicked : quiet;
}

// One take: R at host time 30000; frame k made at host time 30000.013 +
// 0.04 k (1 + ppm) (its stamp on a card, stream time `liveSeconds` + 0.04 k
// on a DeckLink), the first reaching the recorder `firstLate` after it was
// made and the rest 2 ms after theirs (or right behind the late one); the
// microphone's 10 ms blocks, heard from R on, each handed over as it ends.
// The live view saw the frames before R, 1-3 ms on their way. Frame kFlash
// is white and the microphone clicks at the instant it was made. A stream
// that starts over sends nothing for `breakFrames` frame times, its frames
// then `phase` after the old one's frame times.
Found recordFlashAndClick(Device device, const Scene& scene, const std::string& path) {
  const double firstLate = scene.firstLate;
  const double hostPeriod = kPeriod * (1 + scene.ppm * 1e-6);
  FakeClock clock(30000);
  const int resumeAt = scene.restartAt + scene.breakFrames;  // the new stream's first frame
  auto made = [&](int64_t k) {
    return 30000.013 + hostPeriod * double(k) + (scene.restartAt >= 0 && k >= resumeAt ? scene.phase : 0);
  };
  const auto firstTick = std::llround(scene.liveSeconds * 25000);
  auto streamTime = [&](int64_t k) {
    return scene.restartAt >= 0 && k >= resumeAt ? 1000 * (k - resumeAt) : firstTick + 1000 * k;
  };
  // Each frame's way to the host: 2 ms, or 1-20 ms on a host never on time.
  auto late = [&](int64_t k) {
    return scene.neverOnTime ? 0.001 + 0.019 * double((k * 7919 % 1000 + 1000) % 1000) / 999 : 0.002;
  };
  StepDeck::live.reset();
  StepDeck::scale = 25000;
  StepDeck::duration = 1000;
  if (device == Device::deckLinkWithLiveView) {
    // Every frame of the last 140 s, one now and then before them.
    StepDeck::live = std::make_shared<StreamClock>();
    const int64_t live = firstTick / 1000;
    for (int64_t k = -live; k < 0; k += k < -3500 ? 641 : 1)
      StepDeck::live->note(double(streamTime(k)) / 25000,
                           made(k) + (scene.neverOnTime ? late(k) : 0.001 + 0.0002 * double((-k * 7) % 11)));
  }
  std::unique_ptr<AJAFileRecorder> card;
  std::unique_ptr<BlackmagicFileRecorder> deck;
  const RecordingChoice choice{MovieVideoCodecType::proRes422, "proRes422", 1};
  ExternalAudioSink* sink = nullptr;
  if (device == Device::card) {
    card = std::make_unique<AJAFileRecorder>(AJACaptureApi{&StepCard::start, &StepCard::stop},
                                             test::patientFfmpegWriters(), clock);
    EXPECT_TRUE(card->start(0, 0, path, choice, true, false));
    sink = card.get();
  } else {
    BlackmagicCaptureApi api{&StepDeck::start, &StepDeck::stop};
    api.streamClock = &StepDeck::clock;
    deck = std::make_unique<BlackmagicFileRecorder>(api, test::patientFfmpegWriters(&clock), clock);
    EXPECT_TRUE(deck->start(0, path, choice, true, scene.deviceSound));
    sink = deck.get();
  }

  std::vector<ScheduledEvent> events;
  const auto dark = test::solidFrame(kWidth, kHeight, 0);
  std::vector<uint8_t> white(size_t(kWidth) * kHeight * 4, 255);
  double arrival = 0;
  for (int k = 0; k < kFrames; ++k) {
    if (k >= scene.restartAt && k < resumeAt) continue;  // the break
    const double restartLate = scene.restartAt >= 0 && k == resumeAt ? scene.restartLate : 0;
    arrival = k == 0 ? made(0) + firstLate : std::max(made(k) + late(k) + restartLate, arrival + 0.001);
    const auto& pixels = k == kFlash ? white : dark;
    const std::vector<int32_t>* sound = scene.deviceSound ? &deviceSound(k == kFlash) : nullptr;
    if (device == Device::card)
      events.push_back({arrival, [&pixels, stamp = made(k)] { StepCard::hand(pixels, stamp); }});
    else
      events.push_back(
          {arrival, [&clock, &pixels, t = streamTime(k), sound] { StepDeck::hand(clock, pixels, t, sound); }});
  }
  const double click = made(kFlash);
  if (!scene.deviceSound) hearMicrophone(events, sink, {click}, arrival);
  std::stable_sort(events.begin(), events.end(),
                   [](const ScheduledEvent& a, const ScheduledEvent& b) { return a.at < b.at; });
  for (const ScheduledEvent& e : events) {
    clock.set(e.at);
    e.act();
    if (deck) letThrough(*deck);
  }
  clock.set(std::max(clock.now(), made(kFrames - 1) + 0.03));
  bool done = false;
  FrameDropCounter::Counts counts;
  auto finished = [&](std::optional<std::string>, FrameDropCounter::Counts c, MovieWriterFailure,
                      std::optional<double>) {
    counts = c;
    done = true;
  };
  if (card) card->stop(finished);
  else deck->stop(finished);
  // The stop's wait is judged on the take's clock: it runs on as a host's
  // would (a stream still being placed at the stop holds it up to its bound).
  EXPECT_TRUE(test::spinUntil([&] {
    clock.advance(0.002);
    return done;
  }));
  Found found = findFlashAndClick(path);
  found.counts = counts;
  if (deck) found.strays = deck->drops().strays();
  return found;
}

TEST(PictureAndSound, AFlashAndAClickOfOneInstantStayTogetherHoweverLateTheFirstFrameCame) {
  test::app();
  test::TempDir dir;
  const struct {
    const char* name;
    Device device;
  } devices[] = {{"card", Device::card},
                 {"DeckLink, its clock placed by the live view", Device::deckLinkWithLiveView},
                 {"DeckLink, its clock placed by the take's frames", Device::deckLinkAlone}};
  int n = 0;
  for (const auto& d : devices) {
    for (double firstLate : {0.0, 0.060, 0.245}) {
      SCOPED_TRACE(std::string(d.name) + ", first frame " + std::to_string(firstLate) + " s late");
      const Found f = recordFlashAndClick(d.device, {firstLate}, dir.file("take" + std::to_string(++n) + ".mov"));
      ASSERT_TRUE(f.flash);
      ASSERT_TRUE(f.click);
      EXPECT_NEAR(*f.flash, kFlash * kPeriod, 0.001) << "the flash at its frame's place";
      EXPECT_NEAR(*f.click, *f.flash, 0.010) << "sound within one microphone block of the picture";
    }
  }
}

// A device clock 100 ppm slow or fast against the host's, 8 h into the live
// view, and a DeckLink stream that starts over within the take: every frame
// of the take in its file, none told lost, the flash and the click together.
TEST(PictureAndSound, HoldTogetherHoursIntoTheLiveViewAndAcrossAStreamRestart) {
  test::app();
  test::TempDir dir;
  const struct {
    const char* name;
    Device device;
    Scene scene;
  } rows[] = {
      {"DeckLink 100 ppm slow, 8 h of live view", Device::deckLinkWithLiveView, {0.0, -100, 8 * 3600.0}},
      {"DeckLink 100 ppm fast, 8 h of live view", Device::deckLinkWithLiveView, {0.060, 100, 8 * 3600.0}},
      {"DeckLink restarting its stream at frame 10", Device::deckLinkWithLiveView, {0.0, 0, 60, 10}},
      {"DeckLink 100 ppm slow after 8 h, restarting at frame 30", Device::deckLinkWithLiveView,
       {0.0, -100, 8 * 3600.0, 30}},
      {"DeckLink without a live view, restarting at frame 5", Device::deckLinkAlone, {0.0, 100, 0, 5}},
      {"card 100 ppm slow", Device::card, {0.0, -100}},
      {"card 100 ppm fast", Device::card, {0.060, 100}},
  };
  int n = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const Found f = recordFlashAndClick(r.device, r.scene, dir.file("drift" + std::to_string(++n) + ".mov"));
    ASSERT_TRUE(f.flash);
    ASSERT_TRUE(f.click);
    // A new stream's first frame is placed where it came, 2 ms on its way.
    const double placed = r.scene.restartAt >= 0 && r.scene.restartAt <= kFlash ? 0.003 : 0.001;
    EXPECT_NEAR(*f.flash, kFlash * kPeriod, placed) << "the flash at its frame's place";
    EXPECT_NEAR(*f.click, *f.flash, 0.010) << "sound within one microphone block of the picture";
    EXPECT_EQ(f.frames, kFrames) << "every frame of the take in the file";
    EXPECT_EQ(f.counts.missed, 0);
    EXPECT_EQ(f.counts.dropped, 0);
  }
}

// A DeckLink stream that starts over at frame 10 after a break of 1, 5 or
// 10 frame times, its new frames a little off the old ones' times, and the
// flash after it; and a clock 200 ppm fast or slow on a host that never
// hands a frame over on time. The flash at its own instant in the file, the
// click with it, the break a gap in the picture told as frames missed, and
// nothing told lost where nothing was.
TEST(PictureAndSound, HoldTogetherAcrossABreakAndOnAHostNeverOnTime) {
  test::app();
  test::TempDir dir;
  const struct {
    const char* name;
    Scene scene;
    double sound;  // how near the click must be to the flash
  } rows[] = {
      {"restart after a break of 1 frame", {0.0, 0, 60, 10, 1, 0.013}, 0.010},
      {"restart after a break of 5 frames", {0.0, 0, 60, 10, 5, 0.013}, 0.010},
      {"restart after a break of 10 frames", {0.0, 0, 60, 10, 10, 0.013}, 0.010},
      {"restart after a break of 5 frames, 100 ppm slow after 8 h", {0.0, -100, 8 * 3600.0, 10, 5, 0.011}, 0.010},
      {"200 ppm slow, every frame 1-20 ms late", {0.0, -200, 8 * 3600.0, -1, 0, 0, true}, 0.003},
      {"200 ppm fast, every frame 1-20 ms late", {0.0, 200, 8 * 3600.0, -1, 0, 0, true}, 0.003},
      {"200 ppm slow, every frame 1-20 ms late, 1 min of live view", {0.0, -200, 60, -1, 0, 0, true}, 0.003},
      {"200 ppm fast, every frame 1-20 ms late, 1 min of live view", {0.0, 200, 60, -1, 0, 0, true}, 0.003},
  };
  int n = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const Found f = recordFlashAndClick(Device::deckLinkWithLiveView, r.scene,
                                        dir.file("break" + std::to_string(++n) + ".mov"));
    ASSERT_TRUE(f.flash);
    ASSERT_TRUE(f.click);
    const double flashAt = kFlash * kPeriod * (1 + r.scene.ppm * 1e-6) + r.scene.phase;
    std::printf("[TEST] %s: flash at %.4f s (made at %.4f), click %+.2f ms from it, %d frames, %d missed\n", r.name,
                *f.flash, flashAt, (*f.click - *f.flash) * 1000, f.frames, f.counts.missed);
    // A new stream's first frame is placed where it came, 2 ms on its way.
    EXPECT_NEAR(*f.flash, flashAt, r.scene.restartAt >= 0 ? 0.003 : 0.001) << "the flash at its own instant";
    EXPECT_NEAR(*f.click, *f.flash, r.sound) << "the click with the flash";
    EXPECT_EQ(f.frames, kFrames - r.scene.breakFrames) << "every frame sent in the file";
    EXPECT_EQ(f.counts.missed, r.scene.breakFrames) << "the break told as frames missed";
    EXPECT_EQ(f.counts.dropped, 0);
  }
}

// ---- a DeckLink whose stream starts over ----------------------------------------

// A restart of the DeckLink's stream after a break of 0, 1 or 10 frame
// times, the new stream's first frame 10, 30 or 100 ms late on its way (the
// frames behind it waiting for it), with the microphone's sound or the
// device's own: the flash at its own instant, its click with it, and the
// break's frame times told missed, as many as the file lacks.
TEST(PictureAndSound, ARestartedStreamsLateFirstFrameMovesNothing) {
  test::app();
  test::TempDir dir;
  int n = 0;
  for (const bool device : {false, true}) {
    for (const int breakFrames : {0, 1, 10}) {
      for (const double late : {0.010, 0.030, 0.100}) {
        const std::string name = std::string(device ? "device sound" : "microphone") + ", break of " +
                                 std::to_string(breakFrames) + ", first frame " + std::to_string(late) + " s late";
        SCOPED_TRACE(name);
        Scene scene{0.0, 0, 60, 10, breakFrames, 0.013};
        scene.restartLate = late;
        scene.deviceSound = device;
        const Found f = recordFlashAndClick(Device::deckLinkWithLiveView, scene,
                                            dir.file("late" + std::to_string(++n) + ".mov"));
        ASSERT_TRUE(f.flash);
        ASSERT_TRUE(f.click);
        const double flashAt = kFlash * kPeriod + scene.phase;
        std::printf("[TEST] %s: flash %+.2f ms from its instant, click %+.2f ms from it, %d missed, %d lacking\n",
                    name.c_str(), (*f.flash - flashAt) * 1000, (*f.click - *f.flash) * 1000, f.counts.missed,
                    f.gaps(kPeriod));
        EXPECT_NEAR(*f.flash, flashAt, 0.010) << "the flash at its own instant";
        EXPECT_NEAR(*f.click, *f.flash, 0.010) << "the click with the flash";
        EXPECT_EQ(f.frames, kFrames - breakFrames);
        EXPECT_EQ(f.counts.missed, breakFrames) << "the break told";
        EXPECT_EQ(f.gaps(kPeriod), f.counts.missed) << "the file lacks what was told";
      }
    }
  }
}

// A DeckLink take scripted frame by frame: the frames its live view noted
// before R (host time 30000), those handed to the take, and its sound (the
// microphone's 10 ms blocks from R, clicking at each flash's instant, or the
// device's own with each frame).
struct DeckFrame {
  double made = 0;  // host time
  int64_t tick = 0;  // stream time, at the script's scale
  double arrival = 0;
  bool flash = false;
  double noteLate = 0;  // how long after it came the recorder gets it (StepDeck::hand)
};
struct DeckScript {
  std::vector<DeckFrame> live, take;
  bool deviceSound = false;
  int64_t scale = 25000, duration = 1000;  // the stream's time scale and frame duration
  std::optional<double> stopAt;            // the stop's host time; else after the last frame
  double period() const { return double(duration) / double(scale); }
};

Found recordDeck(const DeckScript& script, const std::string& path) {
  FakeClock clock(30000);
  StepDeck::scale = script.scale;
  StepDeck::duration = script.duration;
  StepDeck::live = std::make_shared<StreamClock>();
  for (const DeckFrame& f : script.live)
    StepDeck::live->note(double(f.tick) / double(script.scale), f.arrival, script.period());
  BlackmagicCaptureApi api{&StepDeck::start, &StepDeck::stop};
  api.streamClock = &StepDeck::clock;
  auto deck = std::make_unique<BlackmagicFileRecorder>(api, test::patientFfmpegWriters(&clock), clock);
  const RecordingChoice choice{MovieVideoCodecType::proRes422, "proRes422", 1};
  EXPECT_TRUE(deck->start(0, path, choice, true, script.deviceSound));
  std::vector<ScheduledEvent> events;
  const auto dark = test::solidFrame(kWidth, kHeight, 0);
  const std::vector<uint8_t> white(size_t(kWidth) * kHeight * 4, 255);
  double last = 30000;
  std::vector<double> clicks;
  for (const DeckFrame& f : script.take) {
    const auto* pixels = f.flash ? &white : &dark;
    const std::vector<int32_t>* sound = script.deviceSound ? &deviceSound(f.flash) : nullptr;
    events.push_back({f.arrival, [&clock, pixels, t = f.tick, sound, late = f.noteLate] {
                        StepDeck::hand(clock, *pixels, t, sound, late);
                      }});
    last = std::max(last, f.arrival);
    if (f.flash) clicks.push_back(f.made);
  }
  if (!script.deviceSound) hearMicrophone(events, deck.get(), clicks, last);
  bool stopped = false, done = false;
  FrameDropCounter::Counts counts;
  auto stop = [&] {
    stopped = true;
    deck->stop([&](std::optional<std::string>, FrameDropCounter::Counts c, MovieWriterFailure, std::optional<double>) {
      counts = c;
      done = true;
    });
  };
  if (script.stopAt) events.push_back({*script.stopAt, stop});
  std::stable_sort(events.begin(), events.end(),
                   [](const ScheduledEvent& a, const ScheduledEvent& b) { return a.at < b.at; });
  // A frame the device's thread was held past comes when it is free.
  for (const ScheduledEvent& e : events) {
    clock.set(std::max(e.at, clock.now()));
    e.act();
    letThrough(*deck);
  }
  clock.set(std::max(clock.now(), script.take.back().made + 0.75 * script.period()));
  if (!stopped) stop();
  // The stop's wait is judged on the take's clock: it runs on as a host's would.
  EXPECT_TRUE(test::spinUntil([&] {
    clock.advance(0.002);
    return done;
  }));
  Found found = findFlashAndClick(path);
  found.counts = counts;
  found.strays = deck->drops().strays();
  return found;
}

// The frames of a stream running in the live view from `from` up to R, 1-3
// ms on their way, `duration` ticks a frame at `scale` a second.
std::vector<DeckFrame> liveFrames(double from, int64_t firstTick, int64_t scale = 25000, int64_t duration = 1000) {
  std::vector<DeckFrame> live;
  const double period = double(duration) / double(scale);
  for (int64_t k = 0; from + period * double(k) < 30000; ++k) {
    const double made = from + period * double(k);
    live.push_back({made, firstTick + duration * k, made + 0.001 + 0.0002 * double(k * 7 % 11)});
  }
  return live;
}

// How a frame's way to the host varies beyond its base latency: a jitter of
// the given mean, gamma-shaped (seldom several times its mean for frames
// running), exponential (a long tail) or uniform (up to twice its mean).
enum class Jitter { gamma, exponential, uniform };

struct JitterOf {
  Jitter kind;
  double mean;
  double operator()(std::mt19937_64& rng) const {
    switch (kind) {
      case Jitter::gamma: return std::gamma_distribution<double>(4, mean / 4)(rng);
      case Jitter::exponential: return std::exponential_distribution<double>(1 / mean)(rng);
      case Jitter::uniform: return std::uniform_real_distribution<double>(0, 2 * mean)(rng);
    }
    return 0;
  }
  std::string name() const {
    const char* kinds[] = {"gamma", "exponential", "uniform"};
    return std::string(kinds[int(kind)]) + " jitter of mean " + std::to_string(mean * 1000) + " ms";
  }
};

// Every picture of a take scripted frame by frame on its grid in the file,
// every flash's click with it, and the frames told missed as many as the
// file lacks (as many as `missed`, when given).
void expectPlacedAndTold(const DeckScript& script, const Found& f, const std::string& name,
                         std::optional<int> missed = std::nullopt) {
  ASSERT_EQ(f.pictures.size(), script.take.size()) << "every frame in the file";
  const double period = script.period();
  double grid = 0;
  for (size_t i = 0; i < f.pictures.size(); ++i)
    grid = std::max(grid, std::abs(f.pictures[i] - (script.take[i].made - script.take[0].made)));
  std::printf("[TEST] %s: %d restarts, pictures at most %.2f ms off their grid, clicks at most %.2f ms off their "
              "flashes (%zu of %zu found), %d missed, %d lacking\n",
              name.c_str(), f.strays.restarts, grid * 1000, f.farthestClick() * 1000, f.clicks.size(),
              f.flashes.size(), f.counts.missed, f.gaps(period));
  EXPECT_LE(grid, 0.010) << "every picture on its grid";
  EXPECT_EQ(f.flashes.size(),
            size_t(std::count_if(script.take.begin(), script.take.end(), [](const DeckFrame& d) { return d.flash; })));
  EXPECT_LE(f.farthestClick(), 0.010) << "every flash's click with it";
  if (missed) EXPECT_EQ(f.counts.missed, *missed);
  EXPECT_EQ(f.gaps(period), f.counts.missed) << "the file lacks what was told";
  EXPECT_EQ(f.counts.dropped, 0);
}

// A minute of a DeckLink stream that starts over every 2 or 3 frames (now
// and then after a break of a frame), each frame 2 ms and a jitter on its
// way (gamma-shaped of mean 0.3, 1 or 3 ms, exponential or uniform of mean
// 3 ms), a flash every second: every picture within 10 ms of its grid,
// every flash's click within 10 ms of it (the microphone's and the device's
// own), and the frames told missed as many as the file lacks.
TEST(PictureAndSound, KeepTogetherThroughAMinuteOfRestartsEveryFewFrames) {
  test::app();
  test::TempDir dir;
  int n = 0;
  for (const JitterOf jitter : {JitterOf{Jitter::gamma, 0.0003}, JitterOf{Jitter::gamma, 0.001},
                                JitterOf{Jitter::gamma, 0.003}, JitterOf{Jitter::exponential, 0.003},
                                JitterOf{Jitter::uniform, 0.003}}) {
    for (const bool device : {false, true}) {
      const std::string name = std::string(device ? "device sound" : "microphone") + ", " + jitter.name();
      SCOPED_TRACE(name);
      std::mt19937_64 rng(4242 + n);
      DeckScript script;
      script.deviceSound = device;
      script.live = liveFrames(29940.013, 0);
      int left = 0, breaks = 0;
      int64_t tick = 0;
      double arrival = 0;
      for (int k = 0; k < 60 * 25; ++k) {
        if (--left < 0) {
          left = std::uniform_int_distribution<int>(2, 3)(rng) - 1;
          tick = 0;
          // Now and then a frame time without a frame before the new stream.
          if (k > 0 && std::uniform_int_distribution<int>(0, 4)(rng) == 0 && ++k < 60 * 25) ++breaks;
          if (k >= 60 * 25) break;
        }
        const double made = 30000.013 + kPeriod * double(k);
        arrival = std::max(made + 0.002 + jitter(rng), arrival + 1e-5);
        script.take.push_back({made, tick, arrival, k % 25 == 12});
        tick += 1000;
      }
      const Found f = recordDeck(script, dir.file("storm" + std::to_string(++n) + ".mov"));
      expectPlacedAndTold(script, f, name, breaks);
    }
  }
}

// A DeckLink stream that starts over while the host stalls: the new
// stream's first 8, 9, 12 or 20 frames reach the host together as the stall
// ends (the driver queued them), after a break of none or 3 frame times;
// then on time. Its placement waits for the frames after the burst: every
// picture on its grid, every click with its flash, the break told as frames
// missed, as many as the file lacks.
TEST(PictureAndSound, AStallAtARestartPlacesNothingLate) {
  test::app();
  test::TempDir dir;
  int n = 0;
  for (const int burst : {8, 9, 12, 20}) {
    for (const int breakFrames : {0, 3}) {
      for (const bool device : {false, true}) {
        const std::string name = std::string(device ? "device sound" : "microphone") + ", a burst of " +
                                 std::to_string(burst) + " after a break of " + std::to_string(breakFrames);
        SCOPED_TRACE(name);
        std::mt19937_64 rng(5151 + n);
        const JitterOf jitter{Jitter::gamma, 0.001};
        DeckScript script;
        script.deviceSound = device;
        script.live = liveFrames(29940.013, 0);
        constexpr int kRestartAt = 60, kTakeFrames = 200;
        const int resume = kRestartAt + breakFrames;
        // The stall ends as the burst's last frame comes.
        const double stallEnd = 30000.013 + kPeriod * (resume + burst - 1) + 0.002;
        double arrival = 0;
        for (int k = 0; k < kTakeFrames; ++k) {
          if (k >= kRestartAt && k < resume) continue;
          const double made = 30000.013 + kPeriod * double(k);
          const int64_t tick = k < kRestartAt ? 1000 * (1500 + k) : 1000 * (k - resume);
          arrival = k >= resume && k < resume + burst ? std::max(stallEnd, arrival + 0.0002)
                                                        : std::max(made + 0.002 + jitter(rng), arrival + 1e-5);
          script.take.push_back({made, tick, arrival, k % 25 == 12});
        }
        const Found f = recordDeck(script, dir.file("stall" + std::to_string(++n) + ".mov"));
        expectPlacedAndTold(script, f, name, breakFrames);
        EXPECT_EQ(f.strays.restarts, 1);
      }
    }
  }
}

// A second subscriber (the recorder, behind the live view) getting a frame
// late, by 1-8 ms or by half a period to three, in 1 % or 5 % of a minute's
// frames (the device's thread held as long, the frames behind it queued):
// the frame is the same frame whoever notes it when, so no stream restarts,
// nothing is told lost, and every click is with its flash.
TEST(PictureAndSound, ASecondSubscribersLateNoteBeginsNoStream) {
  test::app();
  test::TempDir dir;
  int n = 0;
  const struct {
    double share, from, to;  // of the frames, noted this late (seconds)
  } rows[] = {{0.01, 0.001, 0.008}, {0.05, 0.001, 0.008}, {0.01, 0.5 * kPeriod, 3 * kPeriod},
              {0.05, 0.5 * kPeriod, 3 * kPeriod}};
  for (const auto& r : rows) {
    char name[120];
    std::snprintf(name, sizeof name, "%.0f %% of frames noted %.1f-%.1f ms late", r.share * 100, r.from * 1000,
                  r.to * 1000);
    SCOPED_TRACE(name);
    std::mt19937_64 rng(6161 + n);
    const JitterOf jitter{Jitter::gamma, 0.001};
    DeckScript script;
    script.live = liveFrames(29940.013, 0);
    double arrival = 0;
    for (int k = 0; k < 60 * 25; ++k) {
      const double made = 30000.013 + kPeriod * double(k);
      arrival = std::max(made + 0.002 + jitter(rng), arrival + 1e-5);
      DeckFrame f{made, 1000 * (1500 + k), arrival, k % 25 == 12};
      if (std::uniform_real_distribution<double>(0, 1)(rng) < r.share)
        f.noteLate = std::uniform_real_distribution<double>(r.from, r.to)(rng);
      script.take.push_back(f);
    }
    const Found f = recordDeck(script, dir.file("late" + std::to_string(++n) + ".mov"));
    expectPlacedAndTold(script, f, name, 0);
    EXPECT_EQ(f.strays.restarts, 0) << "no stream begun";
  }
}

// The live view saw a stream of one frame begun again 30 s before R (its
// time 0, then 0 again after a break of two frame times, running on from
// there): the take's start is placed by the stream that runs at R, so no
// frame of the take is refused as made before it, and its sound is with
// its picture.
TEST(PictureAndSound, AStreamOfOneFrameBegunAgainInTheLiveViewPlacesNothingWrong) {
  test::app();
  test::TempDir dir;
  DeckScript script;
  script.live = liveFrames(29910.013, 250000);
  while (!script.live.empty() && script.live.back().made >= 29970.013) script.live.pop_back();
  script.live.push_back({29970.013, 0, 29970.015});  // the stream of one frame
  for (DeckFrame f : liveFrames(29970.133, 0)) script.live.push_back(f);  // 0 again, three frame times on
  const int64_t at = script.live.back().tick + 1000;
  for (int k = 0; k < kFrames; ++k) {
    const double made = 30000.013 + kPeriod * k;
    script.take.push_back({made, at + 1000 * k, made + 0.002, k == kFlash});
  }
  const Found f = recordDeck(script, dir.file("again.mov"));
  ASSERT_TRUE(f.flash);
  ASSERT_TRUE(f.click);
  EXPECT_EQ(f.strays.beforeStart, 0) << "no frame of the take refused";
  EXPECT_EQ(f.frames, kFrames);
  EXPECT_EQ(f.counts.missed, 0);
  EXPECT_NEAR(*f.flash, kFlash * kPeriod, 0.001);
  EXPECT_NEAR(*f.click, *f.flash, 0.010) << "the click with the flash";
}

// A DeckLink take at `scale` / `duration` whose stream starts over at frame
// `restartAt` (its time back to 0), the live view having run its frames for
// a minute before R; frame k made at 30000.013 + k periods, coming `late(k)`
// after (behind the one before it), a flash at every 25th frame from the
// 12th; `frames` frames in all.
DeckScript restartedTake(int64_t scale, int64_t duration, int restartAt, int frames,
                         const std::function<double(int)>& late) {
  DeckScript script;
  script.scale = scale;
  script.duration = duration;
  const double period = script.period();
  const int64_t live = std::llround(60 / period);
  script.live = liveFrames(30000.013 - period * double(live), 0, scale, duration);
  double arrival = 0;
  for (int k = 0; k < frames; ++k) {
    const double made = 30000.013 + period * double(k);
    const int64_t tick = k < restartAt ? duration * (live + k) : duration * (k - restartAt);
    arrival = std::max(made + late(k), arrival + 0.0002);
    script.take.push_back({made, tick, arrival, k % 25 == 12});
  }
  return script;
}

// A restarted stream whose frames come late, each less late than the one
// before, from 100 ms to on time a second on, at 25 and 59.94 frames a
// second: its placement holds a second of frames, which then go to a writer
// that refuses pictures past its bound as the FFmpeg writer does. Every
// frame in the file on its grid, every click with its flash, none told lost.
TEST(PictureAndSound, ASecondOfHeldFramesReachesTheFileWhole) {
  test::app();
  test::TempDir dir;
  const struct {
    const char* name;
    int64_t scale, duration;
    bool deviceSound;
  } rows[] = {{"25 fps, microphone", 25000, 1000, false},
              {"25 fps, device sound", 25000, 1000, true},
              {"59.94 fps, microphone", 60000, 1001, false}};
  int n = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    constexpr int kRestartAt = 60;
    const double perSecond = double(r.scale) / double(r.duration);
    DeckScript script = restartedTake(r.scale, r.duration, kRestartAt, kRestartAt + int(4 * perSecond), [&](int k) {
      return 0.002 + (k < kRestartAt ? 0 : std::max(0.0, 0.100 * (1 - (k - kRestartAt) / perSecond)));
    });
    script.deviceSound = r.deviceSound;
    const Found f = recordDeck(script, dir.file("held" + std::to_string(++n) + ".mov"));
    expectPlacedAndTold(script, f, r.name, 0);
    EXPECT_EQ(f.strays.restarts, 1);
  }
}

// A stream that starts over at frame 60 of a take of 75 and whose first
// frame comes only after the stop (those behind it held up until it came,
// then on time), at 25 and 59.94 frames a second: the stop waits for the new
// stream's placement, and every frame made before the stop is in the file,
// on its grid, with its click; none made after it.
TEST(PictureAndSound, ARestartLateAtTheStopLosesNoFrameMadeBeforeIt) {
  test::app();
  test::TempDir dir;
  int n = 0;
  for (const auto& [scale, duration] : {std::pair<int64_t, int64_t>{25000, 1000}, {60000, 1001}}) {
    const std::string name = std::to_string(double(scale) / double(duration)) + " fps";
    SCOPED_TRACE(name);
    constexpr int kRestartAt = 60, kBeforeStop = 75;
    const double period = double(duration) / double(scale);
    DeckScript script = restartedTake(scale, duration, kRestartAt, kBeforeStop + int(2 / period), [&](int k) {
      return k == kRestartAt ? (kBeforeStop - kRestartAt) * period + 0.1 : 0.002;
    });
    for (DeckFrame& f : script.take) f.flash = f.flash && f.made < script.take[kBeforeStop].made;
    script.stopAt = script.take[kBeforeStop - 1].made + period / 2;
    const Found f = recordDeck(script, dir.file("stop" + std::to_string(++n) + ".mov"));
    DeckScript madeBefore = script;
    madeBefore.take.resize(kBeforeStop);
    expectPlacedAndTold(madeBefore, f, name, 0);
  }
}

}  // namespace
}  // namespace ox
