#include "capture/system/mov_finalize.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "capture/system/ffmpeg_movie_writer.h"
#include "writer_test_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/crc.h>
}

namespace ox {
namespace {

namespace fs = std::filesystem;

using test::TempDir;
using test::waitFor;

struct Take {
  const char* name;
  MovieVideoCodecType codec;
  const char* ext;
  bool audio;
  bool muxerFragments = false;
  bool soundComes = true;  // with `audio`: the input gives sound
};

// Frame `i`'s sound: 1920 stereo samples that differ from frame to frame.
std::vector<int16_t> sampleTone(int i) {
  std::vector<int16_t> tone(3840);
  for (size_t k = 0; k < tone.size(); ++k) tone[k] = static_cast<int16_t>((k * 37 + i * 11) % 20000);
  return tone;
}

// Frame `i`'s picture: ramps that move with the frame, so every frame differs.
void paintSampleFrame(PixelBuffer& b, int i) {
  for (int y = 0; y < b.height; ++y) {
    for (int x = 0; x < b.width; ++x) {
      uint8_t* p = b.data() + y * b.bytesPerRow + 4 * x;
      p[0] = 255;
      p[1] = static_cast<uint8_t>(x * 3 + i * 7);
      p[2] = static_cast<uint8_t>(y * 5 + i);
      p[3] = static_cast<uint8_t>(i * 13);
    }
  }
}

// A take of `frames` frames at 25 fps with a tone, written fragmented or
// finished; its writer told the input's frame duration, as the recorders tell it.
void writeTake(const std::string& path, const Take& c, int frames, bool finalize, int64_t frameTicks = 3600) {
  FfmpegMovieWriterOptions options;
  options.finalize = finalize;
  options.muxerFragments = c.muxerFragments;
  auto w = makeFfmpegMovieWriter(path, movieFileTypeForPath(path), nullptr, options);
  ASSERT_TRUE(w);
  w->setFragmentInterval(2.0);
  w->setNominalFrameDuration(MediaTime::make(frameTicks, 90000));
  ASSERT_TRUE(w->addVideoInput({c.codec, 64, 36, false}, 64, 36));
  if (c.audio) {
    ASSERT_TRUE(w->addAudioInput());
  }
  ASSERT_TRUE(w->startWriting()) << w->error();
  w->startSession(MediaTime::make(0, 90000));
  for (int i = 0; i < frames; ++i) {
    ASSERT_TRUE(waitFor([&] { return w->isVideoReadyForMoreData(); }));
    if (c.audio && c.soundComes) {
      ASSERT_TRUE(w->appendAudio(sampleTone(i), 1920, MediaTime::make(i * 1920, 48000)));
    }
    auto b = w->makePixelBuffer();
    ASSERT_TRUE(b);
    paintSampleFrame(*b, i);
    ASSERT_TRUE(w->appendVideo(b, MediaTime::make(i * frameTicks, 90000)));
  }
  std::atomic<bool> done{false};
  w->finishWriting([&] { done = true; });
  ASSERT_TRUE(waitFor([&] { return done.load(); }, 60));
  ASSERT_EQ(w->status(), MovieWriter::Status::completed) << w->error();
}

// What a reader sees: each decoded picture's checksum, the sound's samples,
// the length; and the top-level boxes with the video sample count of the
// (last) movie header.
struct Seen {
  bool opened = false;
  std::vector<uint32_t> pictures;
  std::vector<int64_t> pictureTicks;  // each picture packet's duration, in 1/90000 s
  std::vector<int64_t> picturePos;  // where each picture packet's media starts in the file
  int packets = 0;  // picture packets read, decoded or not
  int64_t audioSamples = 0;
  double duration = 0;
  std::vector<std::string> boxes;
  int64_t headerVideoSamples = -1;
  bool wideOffsets = false;  // the video track's chunk offsets are 64-bit
};

using test::be32;

Seen look(const std::string& path) {
  Seen s;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return s;
  if (avformat_find_stream_info(fmt, nullptr) < 0) {
    avformat_close_input(&fmt);
    return s;
  }
  s.opened = true;
  s.duration = fmt->duration > 0 ? fmt->duration / 1e6 : 0;
  AVCodecContext* dec[2] = {nullptr, nullptr};
  int streamOf[2] = {-1, -1};
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const int kind = fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? 0 : 1;
    if (streamOf[kind] >= 0) continue;
    streamOf[kind] = static_cast<int>(i);
    dec[kind] = avcodec_alloc_context3(avcodec_find_decoder(fmt->streams[i]->codecpar->codec_id));
    avcodec_parameters_to_context(dec[kind], fmt->streams[i]->codecpar);
    dec[kind]->thread_count = 1;
    avcodec_open2(dec[kind], nullptr, nullptr);
  }
  AVPacket* pkt = av_packet_alloc();
  AVFrame* f = av_frame_alloc();
  auto drain = [&](int kind) {
    while (avcodec_receive_frame(dec[kind], f) >= 0) {
      if (kind == 0) {
        uint32_t crc = 0;
        for (int p = 0; p < 3 && f->data[p]; ++p) {
          const int h = p == 0 ? f->height : AV_CEIL_RSHIFT(f->height, f->format == AV_PIX_FMT_YUV420P ? 1 : 0);
          const int w = (p == 0 ? f->width : f->width / 2) * (f->format == AV_PIX_FMT_YUV420P ? 1 : 2);
          for (int y = 0; y < h; ++y) crc = av_crc(av_crc_get_table(AV_CRC_32_IEEE), crc, f->data[p] + y * f->linesize[p], w);
        }
        s.pictures.push_back(crc);
      } else {
        s.audioSamples += f->nb_samples;
      }
      av_frame_unref(f);
    }
  };
  while (av_read_frame(fmt, pkt) >= 0) {
    if (pkt->stream_index == streamOf[0]) {
      ++s.packets;
      s.pictureTicks.push_back(av_rescale_q(pkt->duration, fmt->streams[pkt->stream_index]->time_base, {1, 90000}));
      s.picturePos.push_back(pkt->pos);
    }
    for (int kind = 0; kind < 2; ++kind) {
      if (pkt->stream_index == streamOf[kind] && dec[kind] && avcodec_send_packet(dec[kind], pkt) >= 0) drain(kind);
    }
    av_packet_unref(pkt);
  }
  for (int kind = 0; kind < 2; ++kind) {
    if (!dec[kind]) continue;
    avcodec_send_packet(dec[kind], nullptr);
    drain(kind);
    avcodec_free_context(&dec[kind]);
  }
  av_frame_free(&f);
  av_packet_free(&pkt);
  avformat_close_input(&fmt);

  // Box by box, reading headers only: a take past 4 GiB is mostly a hole.
  std::ifstream in(path, std::ios::binary);
  const uint64_t fileSize = fs::file_size(path);
  for (uint64_t at = 0; at + 8 <= fileSize;) {
    uint8_t h[16] = {};
    in.seekg(static_cast<std::streamoff>(at));
    in.read(reinterpret_cast<char*>(h), static_cast<std::streamsize>(std::min<uint64_t>(16, fileSize - at)));
    uint64_t size = be32(h);
    const std::string type(reinterpret_cast<const char*>(h + 4), 4);
    if (size == 1) size = uint64_t(be32(h + 8)) << 32 | be32(h + 12);
    if (size < 8 || size > fileSize - at) break;
    s.boxes.push_back(type);
    if (type == "moov") {
      // The video track's sample count: the stsz after a "vide" handler.
      std::string body(static_cast<size_t>(size), '\0');
      in.seekg(static_cast<std::streamoff>(at));
      in.read(body.data(), static_cast<std::streamsize>(size));
      const size_t vide = body.find("vide");
      const size_t stsz = vide == std::string::npos ? vide : body.find("stsz", vide);
      if (stsz != std::string::npos) s.headerVideoSamples = be32(reinterpret_cast<const uint8_t*>(&body[stsz + 12]));
      const size_t co64 = vide == std::string::npos ? vide : body.find("co64", vide);
      s.wideOffsets = co64 != std::string::npos && co64 < body.find("trak", vide);
    }
    in.clear();
    at += size;
  }
  return s;
}

long count(const std::vector<std::string>& v, const char* what) { return std::count(v.begin(), v.end(), what); }

const Take kTakes[] = {
    {"prores_mov_pcm", MovieVideoCodecType::proRes422HQ, "mov", true},
    {"prores_mp4_picture", MovieVideoCodecType::proRes422, "mp4", false},
    {"prores_mp4_aac", MovieVideoCodecType::proRes422HQ, "mp4", true},
    {"prores_mov_muxer", MovieVideoCodecType::proRes422, "mov", true, true},
    {"h264_mp4_aac", MovieVideoCodecType::h264, "mp4", true},
    {"h264_mov_pcm", MovieVideoCodecType::h264, "mov", true},
    {"prores_mov_sound_never_comes", MovieVideoCodecType::proRes422HQ, "mov", true, false, false},
};

// A finished take has one plain header whose video samples are the frames a
// reader finds, no fragment left, and the same pictures, sound and length as
// the fragmented file it was.
// Where each picture's media lies in a take's file (offset, size), as FFmpeg reads it.
std::vector<std::pair<int64_t, int>> pictureMedia(const std::string& path) {
  std::vector<std::pair<int64_t, int>> media;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return media;
  AVPacket* pkt = av_packet_alloc();
  for (; av_read_frame(fmt, pkt) >= 0; av_packet_unref(pkt)) {
    if (fmt->streams[pkt->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
      media.emplace_back(pkt->pos, pkt->size);
  }
  av_packet_free(&pkt);
  avformat_close_input(&fmt);
  return media;
}

TEST(MovieFinalize, AFinishedTakeIsAPlainMovieWithTheSameFrames) {
  TempDir dir;
  constexpr int kFrames = 113;  // several fragments and a short last one
  for (const auto& c : kTakes) {
    SCOPED_TRACE(c.name);
    const std::string fragmented = (dir.path / (std::string(c.name) + "_frag." + c.ext)).string();
    const std::string finished = (dir.path / (std::string(c.name) + "." + c.ext)).string();
    writeTake(fragmented, c, kFrames, false);
    writeTake(finished, c, kFrames, true);
    const Seen before = look(fragmented);
    const Seen after = look(finished);
    ASSERT_TRUE(before.opened && after.opened);
    ASSERT_GE(count(before.boxes, "moof"), 3);
    EXPECT_EQ(count(after.boxes, "moof"), 0);
    EXPECT_EQ(count(after.boxes, "mfra"), 0);
    EXPECT_EQ(count(after.boxes, "moov"), 1);
    EXPECT_EQ(after.boxes.back(), "moov");
    EXPECT_EQ(after.headerVideoSamples, kFrames);
    ASSERT_EQ(after.pictures.size(), size_t(kFrames));
    EXPECT_EQ(after.pictures, before.pictures);
    EXPECT_NEAR(after.duration, kFrames * 0.04, 0.03);
    if (c.audio && c.soundComes) {
      // AAC's priming is trimmed by the plain header's edit, as in any finished MP4.
      EXPECT_NEAR(static_cast<double>(after.audioSamples), static_cast<double>(before.audioSamples), 1024);
      EXPECT_NEAR(static_cast<double>(after.audioSamples), kFrames * 1920.0, 2048);
    }
    // Finishing it again changes nothing.
    const auto bytes = fs::file_size(finished);
    EXPECT_TRUE(finalizeFragmentedMovie(finished).ok());
    EXPECT_EQ(fs::file_size(finished), bytes);
  }
}

// A take whose fragments span more than 4 GiB (a hole in a sparse file
// stands in for the media between them): finished, whether at once or
// after a stop at any step past the cover, its media boxes stand at the top
// level beside one movie header, every frame reads as before, and the video
// chunk offsets are 64-bit.
TEST(MovieFinalize, ATakeWhoseFragmentsSpanPast4GiBKeepsItsMediaInView) {
  TempDir dir;
  constexpr int kFrames = 130;
  constexpr uint64_t kGap = 4'500'000'000;
  const std::string source = (dir.path / "src.mov").string();
  writeTake(source, kTakes[0], kFrames, false);
  std::ifstream in(source, std::ios::binary);
  const std::vector<uint8_t> src((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string path = (dir.path / "long.mov").string();
  // The source's boxes with a free box of kGap bytes after the first
  // fragment; fragments locate their media from their own start, so they
  // move freely. The random-access index would point at the old places.
  int fragments = 0;
  auto makeLong = [&] {
    fs::remove(path);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    uint64_t out = 0;
    fragments = 0;
    for (size_t at = 0; at + 8 <= src.size();) {
      const uint32_t size = be32(&src[at]);
      ASSERT_GE(size, 8u);
      const std::string type(reinterpret_cast<const char*>(&src[at + 4]), 4);
      if (type == "moof" && ++fragments == 2) {
        uint8_t gap[16] = {0, 0, 0, 1, 'f', 'r', 'e', 'e'};
        for (int i = 0; i < 8; ++i) gap[8 + i] = static_cast<uint8_t>(kGap >> (56 - 8 * i));
        ASSERT_EQ(::pwrite(fd, gap, 16, static_cast<off_t>(out)), 16);
        out += kGap;
      }
      if (type != "mfra") {
        ASSERT_EQ(::pwrite(fd, &src[at], size, static_cast<off_t>(out)), static_cast<ssize_t>(size));
        out += size;
      }
      at += size;
    }
    ::close(fd);
    ASSERT_GT(fs::file_size(path), kGap);
  };
  makeLong();
  const Seen before = look(path);
  ASSERT_EQ(before.pictures.size(), size_t(kFrames));
  ASSERT_GE(fragments, 3);

  for (const FinalizeStep stopAt : {FinalizeStep::oldHeaderFreed, FinalizeStep::fragmentsFreed, FinalizeStep::uncovered}) {
    SCOPED_TRACE(static_cast<int>(stopAt));
    makeLong();
    MovieFinalizeOptions stop;
    stop.afterStep = [&](FinalizeStep s) { return s != stopAt; };
    (void)finalizeFragmentedMovie(path, stop);
    EXPECT_EQ(look(path).pictures, before.pictures) << "whole at every step";
    const MovieFinalizeResult r = finalizeFragmentedMovie(path);
    ASSERT_TRUE(r.ok()) << r.error;
    const Seen after = look(path);
    EXPECT_EQ(after.pictures, before.pictures);
    EXPECT_EQ(count(after.boxes, "moof"), 0);
    EXPECT_EQ(count(after.boxes, "moov"), 1);
    EXPECT_EQ(count(after.boxes, "mdat"), fragments) << "every media box at the top level";
    EXPECT_EQ(after.boxes.back(), "moov");
    EXPECT_EQ(after.headerVideoSamples, kFrames);
    EXPECT_TRUE(after.wideOffsets);
    EXPECT_NEAR(after.duration, kFrames * 0.04, 0.03);
  }
}

// The finish stopped after each of its steps (as a crash would stop it): the
// file reads whole every time, and the next finish completes it.
TEST(MovieFinalize, AFinishStoppedAfterAnyStepLeavesAWholeMovie) {
  TempDir dir;
  constexpr int kFrames = 80;
  for (const auto& c : {kTakes[0], kTakes[4]}) {
    SCOPED_TRACE(c.name);
    const std::string source = (dir.path / (std::string(c.name) + "_src." + c.ext)).string();
    writeTake(source, c, kFrames, false);
    const Seen whole = look(source);
    ASSERT_EQ(whole.pictures.size(), size_t(kFrames));
    for (int stopAt = static_cast<int>(FinalizeStep::headerAppended);
         stopAt <= static_cast<int>(FinalizeStep::uncovered); ++stopAt) {
      SCOPED_TRACE(stopAt);
      const std::string path = (dir.path / (std::string(c.name) + std::to_string(stopAt) + "." + c.ext)).string();
      fs::copy_file(source, path);
      std::vector<FinalizeStep> seen;
      MovieFinalizeOptions stop;
      stop.afterStep = [&](FinalizeStep s) {
        seen.push_back(s);
        return static_cast<int>(s) != stopAt;
      };
      (void)finalizeFragmentedMovie(path, stop);
      ASSERT_FALSE(seen.empty());
      EXPECT_EQ(static_cast<int>(seen.back()), stopAt);
      const Seen cut = look(path);
      ASSERT_TRUE(cut.opened);
      EXPECT_EQ(cut.pictures, whole.pictures);
      EXPECT_NEAR(cut.duration, kFrames * 0.04, 0.03);

      const MovieFinalizeResult again = finalizeFragmentedMovie(path);
      EXPECT_TRUE(again.ok()) << again.error;
      EXPECT_EQ(again.videoSamples, kFrames);
      const Seen done = look(path);
      EXPECT_EQ(done.pictures, whole.pictures);
      EXPECT_EQ(count(done.boxes, "moof"), 0);
      EXPECT_EQ(done.boxes.back(), "moov");
    }
  }
}

// A take cut off by a crash: every sample whose media is whole on the disk
// is kept; nothing without a frame passes for a movie.
TEST(MovieFinalize, ACutOffTakeKeepsEveryWholeSample) {
  TempDir dir;
  const Take c = kTakes[0];
  const std::string source = (dir.path / "src.mov").string();
  writeTake(source, c, 130, false);
  const Seen whole = look(source);
  ASSERT_EQ(whole.pictures.size(), 130u);
  const auto size = fs::file_size(source);

  // Where the third fragment and the last media box start.
  uintmax_t thirdMoof = 0, lastMdat = 0;
  {
    std::ifstream in(source, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int moofs = 0;
    for (size_t at = 0; at + 8 <= file.size(); at += be32(&file[at])) {
      const std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
      if (type == "moof" && ++moofs == 3) thirdMoof = at;
      if (type == "mdat") lastMdat = at;
    }
    ASSERT_GT(thirdMoof, 0u);
    ASSERT_GT(lastMdat, thirdMoof);
  }
  // Where each picture's media lies: those wholly before a cut are kept
  // (the fragments' cuts follow the writer's timing, so they are read here).
  const auto media = pictureMedia(source);
  ASSERT_EQ(media.size(), 130u);
  auto wholeBefore = [&](uintmax_t keep) {
    return static_cast<size_t>(std::count_if(media.begin(), media.end(), [&](const auto& m) {
      return static_cast<uintmax_t>(m.first + m.second) <= keep;
    }));
  };
  struct Cut {
    const char* name;
    uintmax_t keep;
  };
  const Cut cuts[] = {
      {"mid_last_media", static_cast<uintmax_t>(media[110].first + media[110].second / 2)},
      {"last_media_header", lastMdat + 12},
      {"three_bytes_into_a_fragment", thirdMoof + 3},
      {"index_torn", size - 20},
  };
  for (auto cut : cuts) {
    SCOPED_TRACE(cut.name);
    const std::string path = (dir.path / (std::string(cut.name) + ".mov")).string();
    fs::copy_file(source, path);
    fs::resize_file(path, cut.keep);
    const MovieFinalizeResult r = finalizeFragmentedMovie(path);
    ASSERT_TRUE(r.ok()) << r.error;
    const Seen s = look(path);
    ASSERT_TRUE(s.opened);
    EXPECT_EQ(count(s.boxes, "moof"), 0);
    EXPECT_EQ(s.boxes.back(), "moov");
    EXPECT_EQ(r.videoSamples, static_cast<int64_t>(s.pictures.size()));
    EXPECT_EQ(s.pictures.size(), wholeBefore(cut.keep));
    EXPECT_GE(s.pictures.size(), 50u);
    EXPECT_TRUE(std::equal(s.pictures.begin(), s.pictures.end(), whole.pictures.begin()));
  }

  // Nothing to make a movie of.
  const std::string empty = (dir.path / "empty.mov").string();
  { std::ofstream(empty).flush(); }
  EXPECT_FALSE(finalizeFragmentedMovie(empty).ok());
  EXPECT_EQ(fs::file_size(empty), 0u);
  EXPECT_FALSE(finalizeFragmentedMovie((dir.path / "missing.mov").string()).ok());
}

std::vector<uint8_t> readBytes(const std::string& path);
void writeBytes(const std::string& path, const std::vector<uint8_t>& b);

// The header's fragment defaults are all a take cut off in its first
// fragment has of its rate: they hold the input's own frame duration, as
// its recorder gives it at the start, never a gap measured between frames
// (here the second frame came three frames late); a writer not told the
// rate leaves them without one rather than guess.
TEST(MovieFinalize, TheHeaderHoldsTheInputsOwnRate) {
  TempDir dir;
  struct Case {
    int fps;
    bool told;
  };
  for (const Case c : {Case{25, true}, Case{50, true}, Case{25, false}}) {
    SCOPED_TRACE(std::to_string(c.fps) + (c.told ? " told" : " not told"));
    const std::string path = (dir.path / ("rate" + std::to_string(c.fps) + (c.told ? "t" : "n") + ".mov")).string();
    auto w = makeFfmpegMovieWriter(path, MovieFileType::quickTimeMovie, nullptr, {});
    ASSERT_TRUE(w);
    w->setFragmentInterval(2.0);
    if (c.told) w->setNominalFrameDuration(MediaTime::make(1, c.fps));
    ASSERT_TRUE(w->addVideoInput({MovieVideoCodecType::proRes422, 64, 36, false}, 64, 36));
    ASSERT_TRUE(w->startWriting());
    w->startSession(MediaTime::make(0, 90000));
    const int64_t frame = 90000 / c.fps;
    for (const int64_t at : {int64_t{0}, 4 * frame, 5 * frame, 6 * frame}) {
      ASSERT_TRUE(waitFor([&] { return w->isVideoReadyForMoreData(); }));
      auto b = w->makePixelBuffer();
      ASSERT_TRUE(b);
      paintSampleFrame(*b, static_cast<int>(at));
      ASSERT_TRUE(w->appendVideo(b, MediaTime::make(at, 90000)));
    }
    std::atomic<bool> done{false};
    w->finishWriting([&] { done = true; });
    ASSERT_TRUE(waitFor([&] { return done.load(); }, 60));
    const std::vector<uint8_t> file = readBytes(path);
    const auto trex = std::search(file.begin(), file.end(), std::begin("trex"), std::end("trex") - 1);
    ASSERT_NE(trex, file.end());
    ASSERT_LT(trex + 20, file.end());
    EXPECT_EQ(be32(&*(trex + 16)), c.told ? static_cast<uint32_t>(frame) : 0u);
  }
}

// With the rate known at the start, the header and each picture reach the
// file as they are encoded: a take killed after its first picture keeps it,
// one frame long, not a take of nothing.
TEST(MovieFinalize, TheHeaderAndEachPictureReachTheFileAsTheyAreEncoded) {
  TempDir dir;
  const std::string path = (dir.path / "running.mov").string();
  auto w = makeFfmpegMovieWriter(path, MovieFileType::quickTimeMovie, nullptr, {});
  ASSERT_TRUE(w);
  w->setFragmentInterval(2.0);
  w->setNominalFrameDuration(MediaTime::make(1, 50));
  ASSERT_TRUE(w->addVideoInput({MovieVideoCodecType::proRes422HQ, 64, 36, false}, 64, 36));
  ASSERT_TRUE(w->addAudioInput());
  ASSERT_TRUE(w->startWriting());
  w->startSession(MediaTime::make(0, 90000));
  auto b = w->makePixelBuffer();
  ASSERT_TRUE(b);
  paintSampleFrame(*b, 0);
  ASSERT_TRUE(w->appendVideo(b, MediaTime::make(0, 90000)));
  // What a kill leaves now: the file as it stands, while the take runs.
  std::vector<uint8_t> cut;
  EXPECT_TRUE(waitFor([&] {
    cut = readBytes(path);
    const auto tag = std::search(cut.begin(), cut.end(), std::begin("icpf"), std::end("icpf") - 1);
    return tag != cut.end() && tag - cut.begin() >= 4 && be32(&*(tag - 4)) <= static_cast<uint32_t>(cut.end() - tag + 4);
  }, 60)) << "the file holds " << cut.size() << " bytes";
  cut = readBytes(path);  // every write before the picture's is in it
  std::atomic<bool> done{false};
  w->finishWriting([&] { done = true; });
  ASSERT_TRUE(waitFor([&] { return done.load(); }, 60));
  const std::string killed = (dir.path / "killed.mov").string();
  writeBytes(killed, cut);
  const MovieFinalizeResult r = finalizeFragmentedMovie(killed);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.videoSamples, 1);
  const Seen s = look(killed);
  ASSERT_EQ(s.pictures.size(), 1u);
  EXPECT_EQ(s.pictureTicks, std::vector<int64_t>{1800});
}

// A take cut off while a fragment was open (its first, or a later one): its
// pictures were going to the file, after the room left for the fragment's
// header and an open media box, the sound and the header not yet. Wherever
// the file ends in that fragment, it lists and finishes as the frames of the
// whole fragments before it and the whole pictures found in the open one
// (a ProRes picture carries its size and tag); a reader of the file as it
// stands finds those of the whole fragments.
TEST(MovieFinalize, ATakeCutOffInAnOpenFragmentKeepsEveryWholePicture) {
  TempDir dir;
  const std::string source = (dir.path / "src.mov").string();
  writeTake(source, kTakes[0], 130, false);
  const Seen whole = look(source);
  ASSERT_EQ(whole.pictures.size(), 130u);
  std::vector<uint8_t> file;
  {
    std::ifstream in(source, std::ios::binary);
    file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const auto pictures = pictureMedia(source);
  ASSERT_EQ(pictures.size(), 130u);
  for (const int fragment : {1, 3}) {
    SCOPED_TRACE("fragment " + std::to_string(fragment));
    // The fragment: its header, the free box over the rest of its room, its media box.
    size_t moof = 0, media = 0, mediaEnd = 0;
    int moofs = 0;
    for (size_t at = 0; at + 8 <= file.size(); at += be32(&file[at])) {
      const std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
      if (type == "moof" && ++moofs == fragment) moof = at;
      if (type == "mdat" && moof && !media) {
        media = at;
        mediaEnd = at + be32(&file[at]);
      }
    }
    ASSERT_GT(moof, 0u);
    ASSERT_GT(media, moof);
    // Where the fragment's pictures lie, and how many come before it.
    std::vector<std::pair<int64_t, int>> inIt;
    for (const auto& p : pictures) {
      if (static_cast<size_t>(p.first) > media && static_cast<size_t>(p.first) < mediaEnd) inIt.push_back(p);
    }
    const auto before = static_cast<size_t>(std::count_if(
        pictures.begin(), pictures.end(), [&](const auto& p) { return static_cast<size_t>(p.first) < moof; }));
    if (fragment == 1) {
      ASSERT_EQ(before, 0u);
    } else {
      ASSERT_GE(before, 50u);
    }
    ASSERT_GE(inIt.size(), 30u);
    const auto& last = inIt.back();
    ASSERT_LT(static_cast<size_t>(last.first + last.second), mediaEnd) << "the sound follows the pictures";

    // The fragment as it was before its cut: the room a free box of zeros, the media box open to the end.
    std::vector<uint8_t> open = file;
    std::fill(open.begin() + static_cast<std::ptrdiff_t>(moof), open.begin() + static_cast<std::ptrdiff_t>(media), 0);
    const auto room = static_cast<uint32_t>(media - moof);
    const uint8_t freeHead[8] = {uint8_t(room >> 24), uint8_t(room >> 16), uint8_t(room >> 8), uint8_t(room),
                                 'f', 'r', 'e', 'e'};
    std::copy(freeHead, freeHead + 8, open.begin() + static_cast<std::ptrdiff_t>(moof));
    std::fill(open.begin() + static_cast<std::ptrdiff_t>(media), open.begin() + static_cast<std::ptrdiff_t>(media) + 4, 0);

    struct Cut {
      const char* name;
      size_t keep;
    };
    const auto mid = inIt[inIt.size() - 10];
    const Cut cuts[] = {
        {"after_the_room", media + 8},
        {"mid_picture", static_cast<size_t>(mid.first + mid.second / 2)},
        {"after_the_pictures", static_cast<size_t>(last.first + last.second)},
        {"during_the_sound", static_cast<size_t>(last.first + last.second) + (mediaEnd - last.first - last.second) / 2},
        {"after_the_sound", mediaEnd},
    };
    for (const auto& cut : cuts) {
      SCOPED_TRACE(cut.name);
      const std::string path = (dir.path / (std::to_string(fragment) + cut.name + ".mov")).string();
      {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(open.data()), static_cast<std::streamsize>(cut.keep));
      }
      const auto wholeInIt = static_cast<size_t>(std::count_if(inIt.begin(), inIt.end(), [&](const auto& p) {
        return static_cast<size_t>(p.first + p.second) <= cut.keep;
      }));
      const Seen unfinished = look(path);
      EXPECT_EQ(unfinished.pictures.size(), before);
      // What the start of the program lists for it, then finishes.
      MovieFinalizeOptions readOnly;
      readOnly.readOnly = true;
      const MovieFinalizeResult listed = finalizeFragmentedMovie(path, readOnly);
      ASSERT_TRUE(listed.ok()) << listed.error;
      EXPECT_EQ(listed.videoSamples, static_cast<int64_t>(before + wholeInIt));
      const MovieFinalizeResult r = finalizeFragmentedMovie(path);
      ASSERT_TRUE(r.ok()) << r.error;
      EXPECT_EQ(r.videoSamples, static_cast<int64_t>(before + wholeInIt));
      EXPECT_EQ(r.openFragmentPictures, static_cast<int64_t>(wholeInIt));
      EXPECT_EQ(r.openFragmentBytesKept, 0);
      EXPECT_EQ(r.openFragmentHadSound, wholeInIt > 0) << "the take records sound";
      const Seen s = look(path);
      EXPECT_EQ(count(s.boxes, "moof"), 0);
      EXPECT_EQ(s.boxes.back(), "moov");
      ASSERT_EQ(s.pictures.size(), before + wholeInIt);
      EXPECT_TRUE(std::equal(s.pictures.begin(), s.pictures.end(), whole.pictures.begin()));
      if (wholeInIt > 0) {
        EXPECT_NEAR(s.duration, (before + wholeInIt) / 25.0, 0.05);
      }
    }
    if (fragment != 1) continue;

    // Pictures that cannot be told apart (no rate to give them: the
    // track's defaults forged to none) keep their bytes, listed by nothing.
    const std::string unknown = (dir.path / "no_rate.mov").string();
    std::vector<uint8_t> noRate = open;
    const auto trex = std::search(noRate.begin(), noRate.end(), std::begin("trex"), std::end("trex") - 1);
    ASSERT_NE(trex, noRate.end());
    std::fill(trex + 16, trex + 20, 0);  // the first track's (the picture's) default duration
    const size_t keep = static_cast<size_t>(last.first + last.second);
    {
      std::ofstream out(unknown, std::ios::binary);
      out.write(reinterpret_cast<const char*>(noRate.data()), static_cast<std::streamsize>(keep));
    }
    const MovieFinalizeResult r = finalizeFragmentedMovie(unknown);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.videoSamples, 0);
    EXPECT_EQ(r.openFragmentPictures, 0);
    EXPECT_EQ(r.openFragmentBytesKept, static_cast<int64_t>(keep - media - 8));
    const std::vector<uint8_t> after = readBytes(unknown);
    ASSERT_GE(after.size(), keep);
    EXPECT_TRUE(std::equal(after.begin() + static_cast<std::ptrdiff_t>(media + 8),
                           after.begin() + static_cast<std::ptrdiff_t>(keep), noRate.begin() + static_cast<std::ptrdiff_t>(media + 8)));
    EXPECT_EQ(be32(&after[media]), keep - media) << "its media box closed where the file ended";
    EXPECT_EQ(look(unknown).boxes.back(), "moov");
  }
}

// A full drive refuses the finish's header: nothing is written past its last
// byte, the error is the drive's, and the take reads as before; with room
// again the finish completes.
TEST(MovieFinalize, AFullDriveRefusesTheFinishUntilThereIsRoom) {
  TempDir dir;
  const std::string path = (dir.path / "full.mov").string();
  writeTake(path, kTakes[0], 80, false);
  const Seen whole = look(path);
  const auto size = fs::file_size(path);
  MovieFinalizeOptions full;
  full.failWritesPastByte = static_cast<int64_t>(size) + 64;  // less room than a header needs
  const MovieFinalizeResult refused = finalizeFragmentedMovie(path, full);
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(refused.errorCode, ENOSPC) << refused.error;
  EXPECT_EQ(fs::file_size(path), size);
  const Seen after = look(path);
  EXPECT_EQ(after.pictures, whole.pictures);
  EXPECT_GT(count(after.boxes, "moof"), 0);
  const MovieFinalizeResult fin = finalizeFragmentedMovie(path);
  ASSERT_TRUE(fin.ok()) << fin.error;
  const Seen done = look(path);
  EXPECT_EQ(done.pictures, whole.pictures);
  EXPECT_EQ(count(done.boxes, "moof"), 0);
  EXPECT_EQ(done.boxes.back(), "moov");
}

// A take whose drive fills or whose encoder fails mid-take: the writer fails
// with the reason, tells it once as it happens with the error number, and its
// file holds every frame up to the failure (the fragment it still held and,
// early on, the header too) as a plain movie. A full drive takes no byte past
// its last, the finish's header neither: that take stays fragmented, its torn
// end cut, and is finished once there is room, every whole frame listed.
TEST(MovieWriterFailure, AFailedTakeKeepsEveryFrameUpToTheFailure) {
  struct FailCase {
    const char* name;
    Take take;
    int64_t diskFullAt;
    int64_t encoderFailsAt;
    const char* wantError;
    size_t minFrames, maxFrames;
  };
  const FailCase cases[] = {
      {"disk_full_prores", kTakes[0], 30000, -1, "No space left on device", 1, 49},
      // Past the first fragment however much sound it holds: it stays whole,
      // and the pictures of the second that reached the file are kept.
      {"disk_full_prores_in_a_later_fragment", kTakes[0], 500000, -1, "No space left on device", 50, 100},
      {"disk_full_h264", kTakes[4], 60000, -1, "No space left on device", 1, 99},
      {"encoder_prores", kTakes[0], -1, 60, "encode", 60, 60},
      {"encoder_h264", kTakes[4], -1, 60, "encode", 60, 60},
      {"encoder_in_the_first_fragment", kTakes[2], -1, 20, "encode", 20, 20},
  };
  TempDir dir;
  constexpr int kFrames = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string reference = (dir.path / (std::string(c.name) + "_ref." + c.take.ext)).string();
    writeTake(reference, c.take, kFrames, true);
    const Seen whole = look(reference);
    ASSERT_EQ(whole.pictures.size(), size_t(kFrames));

    const std::string path = (dir.path / (std::string(c.name) + "." + c.take.ext)).string();
    FfmpegMovieWriterOptions options;
    options.failWritesAfterBytes = c.diskFullAt;
    options.failEncodeAtFrame = c.encoderFailsAt;
    auto w = makeFfmpegMovieWriter(path, movieFileTypeForPath(path), nullptr, options);
    ASSERT_TRUE(w);
    w->setFragmentInterval(2.0);
    ASSERT_TRUE(w->addVideoInput({c.take.codec, 64, 36, false}, 64, 36));
    ASSERT_TRUE(w->addAudioInput());
    std::atomic<int> told{0};
    std::atomic<int> toldCode{-1};
    w->setFailureHandler([&](const MovieWriterFailure& f) {
      ++told;
      toldCode = f.errorCode;
    });
    ASSERT_TRUE(w->startWriting()) << w->error();
    w->startSession(MediaTime::make(0, 90000));
    // The same frames as the reference until the writer refuses more.
    for (int i = 0; i < kFrames; ++i) {
      ASSERT_TRUE(waitFor([&] { return w->isVideoReadyForMoreData() || w->status() != MovieWriter::Status::writing; }));
      if (w->status() != MovieWriter::Status::writing) break;
      w->appendAudio(sampleTone(i), 1920, MediaTime::make(i * 1920, 48000));
      auto b = w->makePixelBuffer();
      if (!b) break;
      paintSampleFrame(*b, i);
      w->appendVideo(b, MediaTime::make(i * 3600, 90000));
    }
    std::atomic<bool> done{false};
    w->finishWriting([&] { done = true; });
    ASSERT_TRUE(waitFor([&] { return done.load(); }, 60));
    EXPECT_EQ(w->status(), MovieWriter::Status::failed);
    EXPECT_NE(w->error().find(c.wantError), std::string::npos) << w->error();
    const int wantCode = c.diskFullAt >= 0 ? ENOSPC : 0;
    EXPECT_EQ(w->failure().errorCode, wantCode);
    EXPECT_EQ(told.load(), 1);
    EXPECT_EQ(toldCode.load(), wantCode);
    const std::optional<int64_t> finishedFrames = w->finishedVideoFrames();
    const std::optional<double> finishedSeconds = w->finishedSeconds();
    w.reset();

    int64_t wholeFrames = -1;
    if (c.diskFullAt >= 0) {
      EXPECT_LE(fs::file_size(path), static_cast<uintmax_t>(c.diskFullAt));
      MovieFinalizeOptions readOnly;
      readOnly.readOnly = true;
      const MovieFinalizeResult held = finalizeFragmentedMovie(path, readOnly);
      ASSERT_TRUE(held.ok()) << held.error;
      wholeFrames = held.videoSamples;
      EXPECT_EQ(finishedFrames, wholeFrames);
      ASSERT_TRUE(finishedSeconds);
      // Room again.
      const MovieFinalizeResult fin = finalizeFragmentedMovie(path);
      ASSERT_TRUE(fin.ok()) << fin.error;
      EXPECT_EQ(fin.videoSamples, wholeFrames);
    }

    EXPECT_TRUE(movieHoldsFrames(path));
    const Seen cut = look(path);
    ASSERT_TRUE(cut.opened);
    EXPECT_GE(cut.pictures.size(), c.minFrames);
    EXPECT_LE(cut.pictures.size(), c.maxFrames);
    // x264 shapes a frame by the ten after it: those before the last few are the reference's.
    const size_t same = c.take.codec == MovieVideoCodecType::h264 && c.encoderFailsAt >= 0
                            ? cut.pictures.size() - std::min<size_t>(cut.pictures.size(), 12)
                            : cut.pictures.size();
    EXPECT_TRUE(std::equal(cut.pictures.begin(), cut.pictures.begin() + static_cast<std::ptrdiff_t>(same),
                           whole.pictures.begin()));
    EXPECT_EQ(count(cut.boxes, "moof"), 0);
    EXPECT_EQ(count(cut.boxes, "moov"), 1);
    if (wholeFrames >= 0) {
      EXPECT_EQ(static_cast<int64_t>(cut.pictures.size()), wholeFrames) << "every whole frame listed";
      // Listed at the failure with the length the finished file has.
      EXPECT_NEAR(*finishedSeconds, cut.duration, 0.05);
    }
  }
}


// --- damaged and forged takes ------------------------------------------------

using FileBytes = std::vector<uint8_t>;

FileBytes readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return FileBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const FileBytes& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

void putBe32(FileBytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

FileBytes boxBytes(const char* type, const FileBytes& payload) {
  FileBytes b(8);
  putBe32(b, 0, static_cast<uint32_t>(payload.size() + 8));
  std::memcpy(b.data() + 4, type, 4);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// Where a box lies: the `nth` (from 0) of `path`'s last type inside the
// first box of each type before it ({"moov", "mvex", "trex"}); none when
// there is none.
struct BoxAt {
  size_t at = 0, size = 0;
};
std::optional<BoxAt> findBox(const FileBytes& f, std::vector<std::string> path, int nth = 0) {
  size_t from = 0, to = f.size();
  for (size_t level = 0; level < path.size(); ++level) {
    int seen = 0;
    bool found = false;
    for (size_t at = from; at + 8 <= to;) {
      const size_t size = be32(&f[at]);
      if (size < 8 || size > to - at) return std::nullopt;
      if (std::string(reinterpret_cast<const char*>(&f[at + 4]), 4) == path[level] &&
          (level + 1 < path.size() || seen++ == nth)) {
        if (level + 1 == path.size()) return BoxAt{at, size};
        from = at + 8;
        to = at + size;
        found = true;
        break;
      }
      at += size;
    }
    if (!found) return std::nullopt;
  }
  return std::nullopt;
}

// The box at `box` replaced by `with`, the rest of its room left as a free
// box, so that nothing after it moves.
void replaceKeepingRoom(FileBytes& f, BoxAt box, const FileBytes& with) {
  ASSERT_TRUE(with.size() == box.size || with.size() + 8 <= box.size);
  std::copy(with.begin(), with.end(), f.begin() + static_cast<std::ptrdiff_t>(box.at));
  if (with.size() == box.size) return;
  FileBytes filler = boxBytes("free", FileBytes(box.size - with.size() - 8, 0));
  std::copy(filler.begin(), filler.end(), f.begin() + static_cast<std::ptrdiff_t>(box.at + with.size()));
}

// Fragment defaults cut short and runs that promise far more samples than
// the file holds, each without a size: the finish refuses at once, holding
// nothing for the promised samples, and leaves the file as it was.
TEST(MovieFinalizeHostile, ShortDefaultsAndEndlessRunsAreRefusedAndTheFileIsKept) {
  TempDir dir;
  const std::string source = (dir.path / "src.mov").string();
  writeTake(source, kTakes[0], 60, false);
  const FileBytes original = readBytes(source);
  const auto trex = findBox(original, {"moov", "mvex", "trex"});
  const auto trun = findBox(original, {"moof", "traf", "trun"});
  ASSERT_TRUE(trex && trun);
  ASSERT_EQ(trex->size, 32u);

  struct Case {
    const char* name;
    std::function<void(FileBytes&)> damage;
    bool overPromised;  // a reader trusting it would hold a record per promised sample
  };
  const auto shortDefaults = [&](size_t payload) {
    return [&, payload](FileBytes& f) { replaceKeepingRoom(f, *trex, boxBytes("trex", FileBytes(payload, 0))); };
  };
  // A run of `count` samples with no size of their own (nor a default one),
  // its media where the first run's was.
  const auto endlessRun = [&](uint32_t count) {
    return [&, count](FileBytes& f) {
      FileBytes payload(12);
      putBe32(payload, 0, 0x000001);
      putBe32(payload, 4, count);
      std::copy(f.begin() + static_cast<std::ptrdiff_t>(trun->at + 16), f.begin() + static_cast<std::ptrdiff_t>(trun->at + 20),
                payload.begin() + 8);
      ASSERT_EQ(be32(&f[trun->at + 8]) & 0x01, 1u) << "the writer's runs carry their data offset";
      replaceKeepingRoom(f, *trun, boxBytes("trun", payload));
    };
  };
  const Case cases[] = {
      {"trex_0_bytes", shortDefaults(0), false},
      {"trex_8_bytes", shortDefaults(8), false},
      {"trex_10_bytes", shortDefaults(10), false},
      {"trun_0xFFFFFFFF_samples", endlessRun(0xFFFFFFFFu), true},
      {"trun_20000000_samples", endlessRun(20'000'000u), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir.path / (std::string(c.name) + ".mov")).string();
    FileBytes damaged = original;
    c.damage(damaged);
    writeBytes(path, damaged);
    // Without a sample limit a forged run would be read sample by sample;
    // the limit proves the refusal comes before any is held.
    MovieFinalizeOptions tight;
    tight.maxSamples = 1000;
    const MovieFinalizeResult r = finalizeFragmentedMovie(path, tight);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error.find("more than 1000 samples"), std::string::npos) << r.error;
    const MovieFinalizeResult plain = finalizeFragmentedMovie(path);
    EXPECT_FALSE(plain.ok());
    EXPECT_EQ(plain.overPromised, c.overPromised) << plain.error;
    EXPECT_EQ(readBytes(path), damaged) << plain.error;
    EXPECT_FALSE(movieHoldsFrames(path));
  }
}

// A damaged fragment in the middle, a fragment nested in seven more, a
// plain movie header among the fragments and a middle fragment whose size
// runs past the end of the file (in its 32-bit and its 64-bit form, whole
// fragments after it): the finish never lists fewer frames than a reader
// finds in the file as it stands. Each is left fragmented, not a byte
// cut; a cut-off take whose fragments all read is finished (above).
TEST(MovieFinalizeHostile, ALyingFragmentNeverCostsFramesAReaderFinds) {
  TempDir dir;
  constexpr int kFrames = 126;
  const std::string source = (dir.path / "src.mov").string();
  const std::string finished = (dir.path / "finished.mov").string();
  writeTake(source, kTakes[0], kFrames, false);
  writeTake(finished, kTakes[0], kFrames, true);
  const FileBytes original = readBytes(source);
  const FileBytes plainMovie = readBytes(finished);
  const auto secondMoof = findBox(original, {"moof"}, 1);
  const auto plainHeader = findBox(plainMovie, {"moov"});
  ASSERT_TRUE(secondMoof && plainHeader);

  struct Case {
    const char* name;
    std::function<void(FileBytes&)> damage;
  };
  const Case cases[] = {
      {"traf_5000_bytes_too_long",
       [&](FileBytes& f) {
         const auto traf = findBox(f, {"moof", "traf"});
         const size_t at = secondMoof->at + 8 + (traf->at - findBox(f, {"moof"})->at - 8);
         ASSERT_EQ(std::string(reinterpret_cast<const char*>(&f[at + 4]), 4), "traf");
         putBe32(f, at, be32(&f[at]) + 5000);
       }},
      {"moof_nested_in_7_more",
       [&](FileBytes& f) {
         FileBytes wrapped(f.begin() + static_cast<std::ptrdiff_t>(secondMoof->at),
                           f.begin() + static_cast<std::ptrdiff_t>(secondMoof->at + secondMoof->size));
         for (int i = 0; i < 7; ++i) wrapped = boxBytes("moof", wrapped);
         f.erase(f.begin() + static_cast<std::ptrdiff_t>(secondMoof->at),
                 f.begin() + static_cast<std::ptrdiff_t>(secondMoof->at + secondMoof->size));
         f.insert(f.begin() + static_cast<std::ptrdiff_t>(secondMoof->at), wrapped.begin(), wrapped.end());
       }},
      {"plain_header_before_the_second_fragment",
       [&](FileBytes& f) {
         f.insert(f.begin() + static_cast<std::ptrdiff_t>(secondMoof->at),
                  plainMovie.begin() + static_cast<std::ptrdiff_t>(plainHeader->at),
                  plainMovie.begin() + static_cast<std::ptrdiff_t>(plainHeader->at + plainHeader->size));
       }},
      {"second_fragment_32_bit_size_past_the_end",
       [&](FileBytes& f) { putBe32(f, secondMoof->at, static_cast<uint32_t>(f.size() - secondMoof->at + 4096)); }},
      {"second_fragment_64_bit_size_past_the_end",
       [&](FileBytes& f) {
         // The 64-bit size that follows is the first child's header: 0x10 'mfhd', some 70 GB.
         putBe32(f, secondMoof->at, 1);
       }},
  };
  const Seen whole = look(source);
  ASSERT_EQ(whole.pictures.size(), size_t(kFrames));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir.path / (std::string(c.name) + ".mov")).string();
    FileBytes damaged = original;
    c.damage(damaged);
    writeBytes(path, damaged);
    const Seen before = look(path);
    EXPECT_GT(before.pictures.size(), 0u);
    const MovieFinalizeResult r = finalizeFragmentedMovie(path);
    EXPECT_FALSE(r.ok());
    const Seen after = look(path);
    EXPECT_GE(after.pictures.size(), before.pictures.size()) << r.error;
    EXPECT_EQ(readBytes(path), damaged) << "left fragmented, as it was";
    EXPECT_EQ(r.lyingSize, std::string(c.name).find("size_past_the_end") != std::string::npos) << r.error;
  }
}

// When picture `i` of a take at `fps` came, in frames: the second came two
// frames late, and so did the first after the first fragment's two seconds,
// as under load; the measured gaps before them are no frame's length.
int64_t cameInFrames(int i, int fps) { return i + (i >= 1 ? 2 : 0) + (i >= 2 * fps - 2 ? 1 : 0); }

// A ProRes take with sound at `fps`, as the program's writer leaves it when
// the program is killed while `pictures` pictures have reached the file:
// the file copied as it stands while the take runs (a kill keeps what the
// writer had handed the system), the last picture then half there.
// `source` gets the whole take, every picture the copy's are among.
FileBytes crashCutTake(const std::string& source, int fps, int pictures) {
  FileBytes copy;
  auto w = makeFfmpegMovieWriter(source, MovieFileType::quickTimeMovie, nullptr, {});
  if (!w) return copy;
  w->setFragmentInterval(2.0);
  w->setNominalFrameDuration(MediaTime::make(1, fps));
  if (!w->addVideoInput({MovieVideoCodecType::proRes422HQ, 64, 36, false}, 64, 36) || !w->addAudioInput() ||
      !w->startWriting())
    return copy;
  w->startSession(MediaTime::make(0, 90000));
  const int tone = 48000 / fps;
  for (int i = 0; i < pictures + 5; ++i) {
    if (!waitFor([&] { return w->isVideoReadyForMoreData(); })) return {};
    w->appendAudio(std::vector<int16_t>(static_cast<size_t>(tone) * 2, static_cast<int16_t>(i * 31)), tone,
                   MediaTime::make(int64_t{i} * tone, 48000));
    auto b = w->makePixelBuffer();
    if (!b) return {};
    paintSampleFrame(*b, i);
    w->appendVideo(b, MediaTime::make(cameInFrames(i, fps) * 90000 / fps, 90000));
    if (i + 1 != pictures) continue;
    // Every picture so far whole in the file: its tag and its size.
    const bool reached = waitFor(
        [&] {
          copy = readBytes(source);
          size_t whole = 0;
          for (auto at = copy.begin(); (at = std::search(at, copy.end(), std::begin("icpf"), std::end("icpf") - 1)) != copy.end(); ++at)
            whole += at - copy.begin() >= 4 && be32(&*(at - 4)) <= static_cast<uint32_t>(copy.end() - at + 4);
          return whole >= static_cast<size_t>(pictures);
        },
        60);
    if (!reached) return {};
    // Read again now that the last picture is there: every write before it
    // (a fragment's header into its room) is in this copy, as at a kill.
    copy = readBytes(source);
  }
  std::atomic<bool> done{false};
  w->finishWriting([&] { done = true; });
  if (!waitFor([&] { return done.load(); }, 60)) return {};
  // Half the last picture.
  const auto last = std::find_end(copy.begin(), copy.end(), std::begin("icpf"), std::end("icpf") - 1) - 4;
  copy.resize(static_cast<size_t>(last - copy.begin()) + be32(&*last) / 2);
  return copy;
}

// Takes cut off by a kill in their first fragment and in a later one (25p
// and 50p), each with one damage a drive or a crash can leave: a size past
// the end in the last whole fragment's header or media box, a damaged
// picture header in the fragment being written (its first, a middle or the
// last whole picture), a 4 KiB block of zeros, a picture's size halved, a
// picture tag planted in a damaged picture's data. The finish removes no
// byte but the last picture the kill cut short, lists no picture that is
// not whole (each the take's own, in order), passes over a damaged one to
// the next whole one, lists every other, times each recovered picture at the
// input's rate, and never leaves fewer frames for a reader than before. A
// size that lies leaves the file as it is, and says where readers stop.
TEST(MovieFinalizeHostile, ACrashCutTakeLosesNoByteItCannotProveTorn) {
  TempDir dir;
  struct Take {
    int fps;
    int pictures;
  };
  for (const Take t : {Take{25, 30}, Take{25, 80}, Take{50, 60}, Take{50, 160}}) {
    const std::string name = std::to_string(t.fps) + "p_" + std::to_string(t.pictures);
    SCOPED_TRACE(name);
    const std::string source = (dir.path / (name + "_source.mov")).string();
    const FileBytes cut = crashCutTake(source, t.fps, t.pictures);
    ASSERT_FALSE(cut.empty());
    const Seen take = look(source);
    ASSERT_GE(take.pictures.size(), static_cast<size_t>(t.pictures));
    const int64_t frame = 90000 / t.fps;
    const bool later = t.pictures > 2 * t.fps;

    // The fragment being written: its media box, open to the end, and its pictures (the last cut short).
    size_t media = 0;
    for (size_t at = 0; at + 8 <= cut.size();) {
      const size_t size = be32(&cut[at]);
      if (size == 0) {
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(&cut[at + 4]), 4), "mdat");
        media = at;
        break;
      }
      ASSERT_GE(size, 8u);
      at += size;
    }
    ASSERT_GT(media, 0u);
    std::vector<size_t> open;  // where each of its pictures starts
    for (size_t at = media + 8; at + 8 <= cut.size(); at += be32(&cut[at])) {
      ASSERT_EQ(std::string(reinterpret_cast<const char*>(&cut[at + 4]), 4), "icpf");
      open.push_back(at);
    }
    const int inWhole = t.pictures - static_cast<int>(open.size());
    ASSERT_EQ(inWhole, later ? 2 * t.fps - 2 : 0) << "pictures in whole fragments: those of the first two seconds";
    const size_t torn = open.back();  // the picture the kill cut short
    const size_t wholeOpen = open.size() - 1;
    const size_t middle = open[wholeOpen / 2];
    const auto lastMoof = findBox(cut, {"moof"}, 0);
    ASSERT_EQ(later, lastMoof.has_value());

    // Where each picture of the cut take lies, and which of the take's it is.
    std::vector<std::pair<int64_t, uint32_t>> where;  // offset, picture
    {
      const std::string undamaged = (dir.path / (name + "_cut.mov")).string();
      writeBytes(undamaged, cut);
      const Seen asCut = look(undamaged);
      ASSERT_EQ(asCut.pictures.size(), static_cast<size_t>(inWhole));
      for (int i = 0; i < inWhole; ++i) where.emplace_back(asCut.picturePos[i], take.pictures[i]);
      for (size_t k = 0; k < wholeOpen; ++k) where.emplace_back(open[k], take.pictures[inWhole + k]);
    }

    struct Damage {
      const char* name;
      bool later;  // in the last whole fragment
      std::function<void(FileBytes&)> apply;
      size_t at, end;  // the bytes it changes
    };
    const size_t moofAt = later ? lastMoof->at : 0;
    const size_t mdatAt = later ? moofAt + lastMoof->size + be32(&cut[moofAt + lastMoof->size]) : 0;
    const size_t zeros = (middle + 8) / 4096 * 4096;
    const Damage damages[] = {
        {"none", false, [](FileBytes&) {}, torn, torn},
        {"last_moof_size_past_the_end", true,
         [&](FileBytes& f) { putBe32(f, moofAt, static_cast<uint32_t>(f.size() - moofAt + 100)); }, moofAt, moofAt + 4},
        {"last_mdat_size_past_the_end", true,
         [&](FileBytes& f) { putBe32(f, mdatAt, static_cast<uint32_t>(f.size() - mdatAt + 100)); }, mdatAt, mdatAt + 4},
        {"first_picture_tag", false, [&](FileBytes& f) { f[open[0] + 4] ^= 0x20; }, open[0] + 4, open[0] + 5},
        {"middle_picture_tag", false, [&](FileBytes& f) { f[middle + 5] ^= 0x01; }, middle + 5, middle + 6},
        {"last_whole_picture_tag", false, [&](FileBytes& f) { f[open[wholeOpen - 1] + 7] = 0; },
         open[wholeOpen - 1] + 7, open[wholeOpen - 1] + 8},
        {"a_4_KiB_block_of_zeros", false, [&](FileBytes& f) { std::fill(f.begin() + zeros, f.begin() + zeros + 4096, 0); },
         zeros, zeros + 4096},
        {"a_size_halved", false, [&](FileBytes& f) { putBe32(f, middle, be32(&f[middle]) / 2); }, middle, middle + 4},
        {"a_tag_planted_in_a_damaged_picture", false,
         [&](FileBytes& f) {
           f[middle + 4] = 'x';
           const size_t next = middle + be32(&f[middle]);
           putBe32(f, middle + 400, static_cast<uint32_t>(next - middle - 400));
           std::memcpy(&f[middle + 404], "icpf", 4);
         },
         middle + 4, middle + 408},
    };
    for (const auto& d : damages) {
      if (d.later && !later) continue;
      SCOPED_TRACE(d.name);
      ASSERT_LE(d.end, torn);
      const std::string path = (dir.path / (name + "_" + d.name + ".mov")).string();
      FileBytes damaged = cut;
      d.apply(damaged);
      writeBytes(path, damaged);
      const Seen before = look(path);
      const MovieFinalizeResult r = finalizeFragmentedMovie(path);
      const FileBytes after = readBytes(path);
      const Seen s = look(path);
      // Never fewer frames for a reader, each a whole picture of the take
      // where it was, in order; one the damage left untouched is as it was.
      EXPECT_GE(s.pictures.size(), before.pictures.size()) << r.error;
      ASSERT_EQ(s.packets, static_cast<int>(s.pictures.size())) << "a listed picture that does not decode";
      auto from = where.begin();
      for (size_t j = 0; j < s.pictures.size(); ++j) {
        const auto it = std::find_if(from, where.end(), [&](const auto& w) { return w.first == s.picturePos[j]; });
        ASSERT_NE(it, where.end()) << "picture " << j << " at " << s.picturePos[j] << " is none of the take's";
        const auto at = static_cast<size_t>(it->first);
        if (at + be32(&cut[at]) <= d.at || at >= d.end) {
          EXPECT_EQ(s.pictures[j], it->second) << "picture " << j;
        }
        from = it + 1;
      }
      if (d.later) {
        // A size that lies: the file is left as it is, and says where readers stop.
        EXPECT_FALSE(r.ok());
        EXPECT_TRUE(r.lyingSize);
        EXPECT_EQ(r.unreadableFrom, static_cast<int64_t>(d.at));
        EXPECT_EQ(after, damaged);
        EXPECT_NEAR(r.wholeSeconds, d.at == moofAt ? 0 : cameInFrames(inWhole, t.fps) / static_cast<double>(t.fps), 0.03);
        continue;
      }
      ASSERT_TRUE(r.ok()) << r.error;
      // Cut: the torn picture alone; every byte before it from the damage on kept as it was.
      EXPECT_EQ(r.cutAt, static_cast<int64_t>(torn));
      ASSERT_GE(after.size(), torn);
      EXPECT_TRUE(std::equal(after.begin() + d.at, after.begin() + torn, damaged.begin() + d.at));
      // Every whole picture listed but those the damage reached (one whose own
      // headers the zeros left whole is listed too), each one frame long.
      const auto touched = static_cast<size_t>(std::count_if(
          open.begin(), open.end() - 1, [&](size_t p) { return p < d.end && p + be32(&cut[p]) > d.at; }));
      const auto listedOpen = static_cast<size_t>(r.openFragmentPictures);
      EXPECT_LE(listedOpen, wholeOpen);
      EXPECT_GE(listedOpen, wholeOpen - touched);
      if (std::string(d.name) != "a_4_KiB_block_of_zeros") {
        EXPECT_EQ(listedOpen, wholeOpen - touched);
        EXPECT_EQ(r.openFragmentBytesUnlisted > 0, touched > 0);
      }
      EXPECT_EQ(r.videoSamples, static_cast<int64_t>(inWhole + listedOpen));
      ASSERT_EQ(s.pictures.size(), inWhole + listedOpen);
      EXPECT_EQ(std::vector<int64_t>(s.pictureTicks.begin() + inWhole, s.pictureTicks.end()),
                std::vector<int64_t>(listedOpen, frame));
    }
  }
}

// A take file that is a link: its target is not rewritten.
TEST(MovieFinalizeHostile, ALinkIsNotFollowed) {
  TempDir dir;
  const std::string target = (dir.path / "elsewhere.mp4").string();
  writeTake(target, kTakes[1], 60, false);
  const FileBytes before = readBytes(target);
  const std::string link = (dir.path / "Clip 001.mp4").string();
  fs::create_symlink(target, link);
  const MovieFinalizeResult r = finalizeFragmentedMovie(link);
  EXPECT_EQ(r.error, "it is a link");
  EXPECT_EQ(readBytes(target), before);
}

}  // namespace
}  // namespace ox
