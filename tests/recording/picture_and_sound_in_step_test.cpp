// A flash and a click of the same instant, written into one file by each
// recorder with the program's FFmpeg writer and read back with libav: the
// picture and the sound keep that instant together whenever the first frame
// reached the recorder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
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
  static inline BlackmagicFrameCallback callback = nullptr;
  static inline void* context = nullptr;
  static inline std::shared_ptr<StreamClock> live;  // the live view's, or none
  static int64_t start(int32_t, BlackmagicFrameCallback cb, void* ctx) {
    callback = cb;
    context = ctx;
    return 6;
  }
  static void stop(int64_t) { callback = nullptr; }
  static std::shared_ptr<StreamClock> clock(int) { return live ? live : std::make_shared<StreamClock>(); }
  static void hand(const std::vector<uint8_t>& pixels, int64_t streamTime) {
    if (!callback) return;
    BlackmagicFrameInfo info{};
    info.width = kWidth;
    info.height = kHeight;
    info.bytesPerRow = kWidth * 4;
    info.hasValidInput = 1;
    info.streamTime = streamTime;
    info.streamDuration = 1000;
    info.timeScale = 25000;
    callback(pixels.data(), &info, context);
  }
};

// The first frame of the flash and the first sample of the click, in the file's seconds.
struct Found {
  std::optional<double> flash, click;
  int frames = 0;  // pictures in the file
  FrameDropCounter::Counts counts;  // as the take's end told them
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
  auto drain = [&](Decoder& d) {
    const double tb = av_q2d(fmt->streams[d.stream]->time_base);
    while (avcodec_receive_frame(d.ctx, frame) == 0) {
      const double at = frame->best_effort_timestamp * tb;
      if (&d == &video && !found.flash) {
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
        const int depth = desc ? desc->comp[0].depth : 8;
        const int luma = depth > 8 ? reinterpret_cast<const uint16_t*>(frame->data[0])[kWidth / 2] >> (depth - 8)
                                   : frame->data[0][kWidth / 2];
        if (luma > 128) found.flash = at;
      }
      if (&d == &audio && !found.click && frame->format == AV_SAMPLE_FMT_S16) {
        const auto* samples = reinterpret_cast<const int16_t*>(frame->data[0]);
        const int channels = frame->ch_layout.nb_channels;
        for (int i = 0; i < frame->nb_samples; ++i) {
          if (std::abs(samples[i * channels]) > 10000) {
            found.click = at + double(i) / frame->sample_rate;
            break;
          }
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
};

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
    deck = std::make_unique<BlackmagicFileRecorder>(api, test::patientFfmpegWriters(), clock);
    EXPECT_TRUE(deck->start(0, path, choice, true, false));
    sink = deck.get();
  }

  struct Event {
    double at;
    std::function<void()> act;
  };
  std::vector<Event> events;
  const auto dark = test::solidFrame(kWidth, kHeight, 0);
  std::vector<uint8_t> white(size_t(kWidth) * kHeight * 4, 255);
  double arrival = 0;
  for (int k = 0; k < kFrames; ++k) {
    if (k >= scene.restartAt && k < resumeAt) continue;  // the break
    arrival = k == 0 ? made(0) + firstLate : std::max(made(k) + late(k), arrival + 0.001);
    const auto& pixels = k == kFlash ? white : dark;
    if (device == Device::card)
      events.push_back({arrival, [&pixels, stamp = made(k)] { StepCard::hand(pixels, stamp); }});
    else
      events.push_back({arrival, [&pixels, t = streamTime(k)] { StepDeck::hand(pixels, t); }});
  }
  const double click = made(kFlash);
  for (int j = 0; 30000 + 0.01 * j < arrival; ++j) {
    const double heard = 30000 + 0.01 * j;
    std::vector<int16_t> block(480 * 2, 0);
    const long at = std::lround((click - heard) * 48000);
    if (at >= 0 && at < 480) block[size_t(at) * 2] = block[size_t(at) * 2 + 1] = 30000;
    events.push_back({heard + 0.01, [sink, block = std::move(block), heard] {
                        sink->appendExternalAudio(reinterpret_cast<const uint8_t*>(block.data()), block.size() * 2,
                                                  480, heard);
                      }});
  }
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.at < b.at; });
  for (const Event& e : events) {
    clock.set(e.at);
    e.act();
  }
  clock.set(made(kFrames - 1) + 0.03);
  bool done = false;
  FrameDropCounter::Counts counts;
  auto finished = [&](std::optional<std::string>, FrameDropCounter::Counts c, MovieWriterFailure,
                      std::optional<double>) {
    counts = c;
    done = true;
  };
  if (card) card->stop(finished);
  else deck->stop(finished);
  EXPECT_TRUE(test::spinUntil([&] { return done; }));
  Found found = findFlashAndClick(path);
  found.counts = counts;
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

}  // namespace
}  // namespace ox
