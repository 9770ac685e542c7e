#include "capture/system/ffmpeg_movie_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <sched.h>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/media_input.h"
#include "capture/system/argb_to_yuv.h"
#include "capture/system/frame_conversion.h"
#include "capture/system/mov_finalize.h"
#include "movie_probe.h"
#include "writer_test_support.h"

#include <sys/mman.h>
#include <unistd.h>

extern "C" {
#include <libavutil/crc.h>
}

namespace ox {
namespace {

namespace fs = std::filesystem;

using test::TempDir;
using test::waitFor;

// Fills a device-layout frame with a moving ramp so every frame differs.
void drawFrame(PixelBuffer& b, int index) {
  for (int y = 0; y < b.height; ++y) {
    uint8_t* row = b.data() + static_cast<size_t>(y) * b.bytesPerRow;
    for (int x = 0; x < b.width; ++x) {
      row[4 * x] = 255;
      row[4 * x + 1] = static_cast<uint8_t>(x + index * 4);
      row[4 * x + 2] = static_cast<uint8_t>(y);
      row[4 * x + 3] = static_cast<uint8_t>(index * 9);
    }
  }
}

// Writes `frames` frames at 25 fps (and 1920 audio frames per video frame) and finishes.
MovieWriter::Status writeTake(MovieWriter& w, int frames, bool audio) {
  for (int i = 0; i < frames; ++i) {
    EXPECT_TRUE(waitFor([&] { return w.isVideoReadyForMoreData(); }));
    if (audio) {
      std::vector<int16_t> tone(1920 * 2);
      for (size_t k = 0; k < tone.size(); ++k) tone[k] = static_cast<int16_t>((k % 96) * 300 - 14000);
      EXPECT_TRUE(w.appendAudio(std::move(tone), 1920, MediaTime::make(i * 1920, 48000)));
    }
    auto buf = w.makePixelBuffer();
    EXPECT_TRUE(buf);
    if (!buf) break;
    drawFrame(*buf, i);
    EXPECT_TRUE(w.appendVideo(buf, MediaTime::make(i * 3600, 90000)));
  }
  std::atomic<bool> done{false};
  w.markVideoFinished();
  w.finishWriting([&] { done = true; });
  EXPECT_TRUE(waitFor([&] { return done.load(); }, 60));
  return w.status();
}

// A writer for `path` with its tracks, started at time zero; none (and why
// in `error`) when a step failed.
std::unique_ptr<MovieWriter> startedWriter(const std::string& path, const MovieVideoSettings& video, int srcW,
                                           int srcH, bool audio, std::string* error) {
  auto w = makeFfmpegMovieWriter(path, movieFileTypeForPath(path), error);
  if (!w) return nullptr;
  w->setFragmentInterval(2.0);
  if (!w->addVideoInput(video, srcW, srcH) || (audio && !w->addAudioInput()) || !w->startWriting()) {
    *error = w->error();
    return nullptr;
  }
  w->startSession(MediaTime::make(0, 90000));
  return w;
}

struct Case {
  const char* name;
  MovieVideoCodecType codec;
  const char* ext;
  int srcW, srcH, outW, outH;
  bool audio;
  const char* wantCodec;
  int wantProfile;  // -99: not checked
  int wantW, wantH;
  const char* wantAudio;
  int wantSampleFormat;
  const char* wantBrand;
};

TEST(FfmpegMovieWriter, WritesPlayableTakesForEachCodecAndContainer) {
  const Case cases[] = {
      {"prores422_mov", MovieVideoCodecType::proRes422, "mov", 320, 180, 320, 180, true, "prores", 2, 320, 180,
       "pcm_s16le", AV_SAMPLE_FMT_S16, "qt  "},
      {"proreshq_mxf_half", MovieVideoCodecType::proRes422HQ, "mxf", 320, 180, 160, 90, false, "prores", 3, 160, 90,
       nullptr, 0, "qt  "},
      {"proreshq_mp4_audio", MovieVideoCodecType::proRes422HQ, "MP4", 320, 180, 320, 180, true, "prores", 3, 320,
       180, "aac", AV_SAMPLE_FMT_FLTP, "qt  "},
      {"h264_mp4_audio", MovieVideoCodecType::h264, "mp4", 320, 180, 320, 180, true, "h264", -99, 320, 180, "aac",
       AV_SAMPLE_FMT_FLTP, "iso5"},
      {"h264_mov_odd", MovieVideoCodecType::h264, "mov", 321, 181, 321, 181, false, "h264", -99, 320, 180, nullptr,
       0, "qt  "},
      {"h264_mp4_quarter", MovieVideoCodecType::h264, "mp4", 1920, 1080, 480, 270, false, "h264", -99, 480, 270,
       nullptr, 0, "iso5"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir.path / (std::string(c.name) + "." + c.ext)).string();
    std::string err;
    auto w = startedWriter(path, {c.codec, c.outW, c.outH, c.outW != c.srcW}, c.srcW, c.srcH, c.audio, &err);
    ASSERT_TRUE(w) << err;
    ASSERT_EQ(writeTake(*w, 30, c.audio), MovieWriter::Status::completed) << w->error();
    const std::optional<double> seconds = w->finishedSeconds();
    w.reset();

    // The writer hands up the length any reader of the file finds.
    MediaInput input = openMediaInput(path);
    ASSERT_TRUE(input);
    ASSERT_TRUE(seconds);
    EXPECT_DOUBLE_EQ(*seconds, mediaInputDuration(input.get()));
    EXPECT_NEAR(*seconds, 30 * 0.04, 0.03);

    const auto m = test::probeMovie(path);
    ASSERT_TRUE(m.opened);
    EXPECT_EQ(m.majorBrand, c.wantBrand);
    EXPECT_EQ(m.video.codec, c.wantCodec);
    if (c.wantProfile != -99) {
      EXPECT_EQ(m.video.profile, c.wantProfile);
    }
    EXPECT_EQ(m.video.width, c.wantW);
    EXPECT_EQ(m.video.height, c.wantH);
    ASSERT_EQ(m.video.pts.size(), 30u);
    EXPECT_TRUE(test::strictlyIncreasing(m.video.pts));
    EXPECT_NEAR(m.video.durationSeconds(), 29 * 0.04, 1e-6);
    EXPECT_EQ(m.audio.present, c.audio);
    if (c.audio) {
      EXPECT_EQ(m.audio.codec, c.wantAudio);
      EXPECT_EQ(m.audio.sampleRate, 48000);
      EXPECT_EQ(m.audio.channels, 2);
      EXPECT_EQ(m.audio.sampleFormat, c.wantSampleFormat);
      EXPECT_NEAR(static_cast<double>(m.audioSamples), 30 * 1920, 2048);
    }
  }
}

// What another program reads of a file's pictures: "<frames decoded>,<stream seconds>".
std::string ffprobeFramesAndSeconds(const std::string& path) {
  const std::string command = "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                              "stream=nb_read_frames,duration -of csv=p=0 '" + path + "'";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Every picture has a length, the last one too: a take of one frame is one
// frame of 0.04 s, and a longer take's last picture lasts as its others do.
TEST(FfmpegMovieWriter, ATakesLastPictureHasItsLengthToo) {
  struct LengthCase {
    const char* name;
    MovieVideoCodecType codec;
    const char* ext;
    bool audio;
    int frames;
    const char* want;  // nb_read_frames,duration
  };
  const LengthCase cases[] = {
      {"prores_one", MovieVideoCodecType::proRes422HQ, "mov", false, 1, "0.040000,1"},
      {"prores_one_sound", MovieVideoCodecType::proRes422, "mov", true, 1, "0.040000,1"},
      {"prores_three", MovieVideoCodecType::proRes422, "mov", false, 3, "0.120000,3"},
      {"h264_one", MovieVideoCodecType::h264, "mp4", false, 1, "0.040000,1"},
      {"h264_three_sound", MovieVideoCodecType::h264, "mp4", true, 3, "0.120000,3"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir.path / (std::string(c.name) + "." + c.ext)).string();
    std::string err;
    auto w = startedWriter(path, {c.codec, 320, 180, false}, 320, 180, c.audio, &err);
    ASSERT_TRUE(w) << err;
    ASSERT_EQ(writeTake(*w, c.frames, c.audio), MovieWriter::Status::completed) << w->error();
    w.reset();
    EXPECT_EQ(ffprobeFramesAndSeconds(path), c.want);
  }
}

TEST(FfmpegMovieWriter, ProResProfileGivesTheQuickTimeTag) {
  TempDir dir;
  for (auto [codec, tag] : {std::pair{MovieVideoCodecType::proRes422, "apcn"},
                            std::pair{MovieVideoCodecType::proRes422HQ, "apch"}}) {
    const std::string path = (dir.path / (std::string(tag) + ".mov")).string();
    auto w = makeFfmpegMovieWriter(path, MovieFileType::quickTimeMovie, nullptr);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->addVideoInput({codec, 64, 36, false}, 64, 36));
    ASSERT_TRUE(w->startWriting());
    ASSERT_EQ(writeTake(*w, 3, false), MovieWriter::Status::completed);
    w.reset();
    EXPECT_EQ(test::probeMovie(path).video.tag, tag);
  }
}

TEST(FfmpegMovieWriter, NeverOverwritesAnExistingFile) {
  TempDir dir;
  const auto path = (dir.path / "take.mov").string();
  { std::ofstream(path) << "earlier take"; }
  std::string err;
  EXPECT_FALSE(makeFfmpegMovieWriter(path, MovieFileType::quickTimeMovie, &err));
  EXPECT_NE(err.find("already exists"), std::string::npos);
  std::ifstream in(path);
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "earlier take");
}

TEST(FfmpegMovieWriter, AWriterThatNeverStartedLeavesNoFile) {
  TempDir dir;
  const auto path = (dir.path / "take.mov").string();
  auto w = makeFfmpegMovieWriter(path, MovieFileType::quickTimeMovie, nullptr);
  ASSERT_TRUE(w);
  EXPECT_TRUE(fs::exists(path));
  bool called = false;
  w->finishWriting([&] { called = true; });
  EXPECT_TRUE(called);
  EXPECT_EQ(w->status(), MovieWriter::Status::unknown);
  w.reset();
  EXPECT_FALSE(fs::exists(path));
}

TEST(FfmpegMovieWriter, AWriterDroppedWhileWritingStillFinishesItsFile) {
  TempDir dir;
  const auto path = (dir.path / "take.mov").string();
  auto w = makeFfmpegMovieWriter(path, MovieFileType::quickTimeMovie, nullptr);
  ASSERT_TRUE(w->addVideoInput({MovieVideoCodecType::proRes422, 64, 36, false}, 64, 36));
  ASSERT_TRUE(w->startWriting());
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(waitFor([&] { return w->isVideoReadyForMoreData(); }));
    auto b = w->makePixelBuffer();
    drawFrame(*b, i);
    ASSERT_TRUE(w->appendVideo(b, MediaTime::make(i * 1000, 25000)));
  }
  w.reset();
  const auto m = test::probeMovie(path);
  ASSERT_TRUE(m.opened);
  EXPECT_EQ(m.video.pts.size(), 5u);
}

TEST(FfmpegMovieWriter, AnUnfinishedTakeIsPlayableUpToItsLastFragment) {
  TempDir dir;
  const auto path = (dir.path / "take.mov").string();
  auto w = makeFfmpegMovieWriter(path, MovieFileType::quickTimeMovie, nullptr);
  w->setFragmentInterval(RecordingSafety::fragmentInterval().seconds());
  ASSERT_TRUE(w->addVideoInput({MovieVideoCodecType::proRes422, 320, 180, false}, 320, 180));
  ASSERT_TRUE(w->addAudioInput());
  ASSERT_TRUE(w->startWriting());
  for (int i = 0; i < 80; ++i) {  // 3.2 s: one whole 2 s fragment and part of the next
    ASSERT_TRUE(waitFor([&] { return w->isVideoReadyForMoreData(); }));
    auto b = w->makePixelBuffer();
    drawFrame(*b, i);
    ASSERT_TRUE(w->appendVideo(b, MediaTime::make(i * 3600, 90000)));
    ASSERT_TRUE(w->appendAudio(std::vector<int16_t>(3840, 50), 1920, MediaTime::make(i * 1920, 48000)));
  }
  // What a crash would leave: the file as it is now, never finished, once
  // its first fragment is whole; the pictures of the second are going to the
  // file already, its header not yet.
  const auto copy = (dir.path / "crashed.mov").string();
  ASSERT_TRUE(waitFor([&] {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t at = 0; at + 8 <= file.size() && test::be32(&file[at]) >= 8; at += test::be32(&file[at])) {
      if (std::memcmp(&file[at + 4], "moof", 4) == 0) {
        std::ofstream(copy, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                    static_cast<std::streamsize>(file.size()));
        return true;
      }
    }
    return false;
  }));
  const auto m = test::probeMovie(copy);
  ASSERT_TRUE(m.opened);
  EXPECT_EQ(m.video.pts.size(), 50u);
  EXPECT_TRUE(test::strictlyIncreasing(m.video.pts));
  // Finished as the start of the program finishes it: the whole fragment's
  // frames, and the whole pictures the open one holds so far.
  const MovieFinalizeResult fin = finalizeFragmentedMovie(copy);
  ASSERT_TRUE(fin.ok()) << fin.error;
  EXPECT_EQ(fin.videoSamples, 50 + fin.openFragmentPictures);
  EXPECT_LE(fin.videoSamples, 80);
  const auto finished = test::probeMovie(copy);
  EXPECT_EQ(finished.video.pts.size(), static_cast<size_t>(fin.videoSamples));
  EXPECT_TRUE(test::strictlyIncreasing(finished.video.pts));
}

// Fragments far longer than usual: a fragment is cut once a track has as
// many samples as its header has room for (the sound first, while pictures
// are in the fragment's media already, then the pictures), and every frame
// and every sound sample is in the file and in the finished take.
TEST(FfmpegMovieWriter, AFragmentHoldsNoMoreSamplesThanItsHeaderHasRoomFor) {
  TempDir dir;
  constexpr int kFrames = 300;
  for (const bool finish : {false, true}) {
    SCOPED_TRACE(finish);
    const auto path = (dir.path / (finish ? "finished.mov" : "fragmented.mov")).string();
    FfmpegMovieWriterOptions options;
    options.finalize = finish;
    auto w = makeFfmpegMovieWriter(path, MovieFileType::quickTimeMovie, nullptr, options);
    ASSERT_TRUE(w);
    w->setFragmentInterval(60.0);
    ASSERT_TRUE(w->addVideoInput({MovieVideoCodecType::proRes422HQ, 64, 36, false}, 64, 36));
    ASSERT_TRUE(w->addAudioInput());
    ASSERT_TRUE(w->startWriting()) << w->error();
    w->startSession(MediaTime::make(0, 90000));
    ASSERT_EQ(writeTake(*w, kFrames, true), MovieWriter::Status::completed) << w->error();
    w.reset();
    const auto m = test::probeMovie(path);
    ASSERT_TRUE(m.opened);
    EXPECT_EQ(m.video.pts.size(), size_t(kFrames));
    EXPECT_TRUE(test::strictlyIncreasing(m.video.pts));
    EXPECT_NEAR(static_cast<double>(m.audioSamples), kFrames * 1920.0, 2048);
    MovieFinalizeOptions readOnly;
    readOnly.readOnly = true;
    const MovieFinalizeResult held = finalizeFragmentedMovie(path, readOnly);
    ASSERT_TRUE(held.ok()) << held.error;
    EXPECT_EQ(held.videoSamples, kFrames);
    if (!finish) {
      EXPECT_TRUE(held.hadFragments);
      std::ifstream in(path, std::ios::binary);
      const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      int moofs = 0;
      for (size_t at = 0; at + 8 <= file.size() && test::be32(&file[at]) >= 8; at += test::be32(&file[at]))
        moofs += std::memcmp(&file[at + 4], "moof", 4) == 0;
      EXPECT_GE(moofs, 3);
    }
  }
}

// Every packet as a reader sees it, per stream, and the file's top-level boxes.
struct ReadPacket {
  int64_t pts, dts, duration;
  int size, flags;
  uint32_t crc;
  bool operator==(const ReadPacket&) const = default;
};
struct ReadTake {
  std::vector<ReadPacket> streams[2];
  std::vector<std::string> boxes;
  std::vector<uint64_t> indexedOffsets;  // the moof offsets the random-access index gives
};

using test::be32;

ReadTake readTake(const std::string& path, bool byIndex) {
  ReadTake t;
  AVFormatContext* fmt = nullptr;
  AVDictionary* opts = nullptr;
  if (byIndex) av_dict_set(&opts, "use_mfra_for", "dts", 0);
  const int r = avformat_open_input(&fmt, path.c_str(), nullptr, &opts);
  av_dict_free(&opts);
  if (r < 0) return t;
  AVPacket* pkt = av_packet_alloc();
  while (av_read_frame(fmt, pkt) >= 0) {
    if (pkt->stream_index < 2) {
      t.streams[pkt->stream_index].push_back({pkt->pts, pkt->dts, pkt->duration, pkt->size,
                                              pkt->flags & AV_PKT_FLAG_KEY,
                                              av_crc(av_crc_get_table(AV_CRC_32_IEEE), 0, pkt->data, pkt->size)});
    }
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&fmt);

  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (size_t at = 0; at + 8 <= file.size();) {
    uint64_t size = be32(&file[at]);
    const std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
    if (size == 1 && at + 16 <= file.size()) size = uint64_t(be32(&file[at + 8])) << 32 | be32(&file[at + 12]);
    if (size < 8) break;
    t.boxes.push_back(type);
    if (type == "mfra") {
      // tfra boxes (version 1): 16 bytes of header, then entries of time, moof offset and three 1-byte numbers.
      for (size_t b = at + 8; b + 8 <= at + size;) {
        const uint32_t bs = be32(&file[b]);
        if (bs < 8) break;
        if (std::string(reinterpret_cast<const char*>(&file[b + 4]), 4) == "tfra") {
          const uint32_t n = be32(&file[b + 20]);
          for (uint32_t e = 0; e < n; ++e) {
            const uint8_t* q = &file[b + 24 + e * 19 + 8];
            t.indexedOffsets.push_back(uint64_t(be32(q)) << 32 | be32(q + 4));
          }
        }
        b += bs;
      }
      for (auto off : t.indexedOffsets) {
        if (off + 8 > file.size() || std::string(reinterpret_cast<const char*>(&file[off + 4]), 4) != "moof") {
          t.indexedOffsets.clear();  // an entry that points at no fragment: the index is wrong
          t.boxes.push_back("bad index");
          break;
        }
      }
    }
    at += size;
  }
  return t;
}

// ProRes takes' fragments are written from the packets rather than by the
// muxer: a reader must find the same packets, by the fragments' own times and
// by the index at the end, as in the muxer's own file.
TEST(FfmpegMovieWriter, FragmentsWrittenFromThePacketsReadAsTheMuxersOwn) {
  struct FragCase {
    const char* name;
    bool audio;
    int frames;
    int width, height;
  };
  TempDir dir;
  // Full HD: a fragment's pictures (about 20 MB) go to the file as they
  // come, each far bigger than the file's buffer, the sound after them.
  for (const auto& c : {FragCase{"with_sound", true, 137, 96, 54}, FragCase{"picture_only", false, 110, 96, 54},
                        FragCase{"full_hd", true, 110, 1920, 1080}}) {
    SCOPED_TRACE(c.name);
    ReadTake takes[2];
    for (const bool muxer : {true, false}) {
      const auto path = (dir.path / (std::string(c.name) + (muxer ? "_muxer.mov" : "_own.mov"))).string();
      FfmpegMovieWriterOptions options;
      options.muxerFragments = muxer;
      options.finalize = false;  // the fragments themselves are compared
      auto w = makeFfmpegMovieWriter(path, MovieFileType::quickTimeMovie, nullptr, options);
      ASSERT_TRUE(w);
      w->setFragmentInterval(RecordingSafety::fragmentInterval().seconds());
      ASSERT_TRUE(w->addVideoInput({MovieVideoCodecType::proRes422HQ, c.width, c.height, false}, c.width, c.height));
      if (c.audio) {
        ASSERT_TRUE(w->addAudioInput());
      }
      ASSERT_TRUE(w->startWriting());
      w->startSession(MediaTime::make(0, 90000));
      for (int i = 0; i < c.frames; ++i) {
        ASSERT_TRUE(waitFor([&] { return w->isVideoReadyForMoreData(); }));
        if (c.audio) {
          std::vector<int16_t> tone(3840);
          for (size_t k = 0; k < tone.size(); ++k) tone[k] = static_cast<int16_t>(k * 7 + i * 31);
          ASSERT_TRUE(w->appendAudio(std::move(tone), 1920, MediaTime::make(i * 1920, 48000)));
        }
        if (i >= 70 && i < 74) continue;  // the input lost four frames
        auto b = w->makePixelBuffer();
        drawFrame(*b, i);
        // Times as a real input gives them: a little off the 25 fps grid.
        ASSERT_TRUE(w->appendVideo(b, MediaTime::make(i * 3600 + (i % 3) * 40 + (i == 0 ? 900 : 0), 90000)));
      }
      std::atomic<bool> done{false};
      w->finishWriting([&] { done = true; });
      ASSERT_TRUE(waitFor([&] { return done.load(); }, 60));
      ASSERT_EQ(w->status(), MovieWriter::Status::completed) << w->error();
      w.reset();
      if (c.width == 1920) {
        EXPECT_GT(fs::file_size(path), 40u << 20);
      }
      takes[muxer ? 0 : 1] = readTake(path, false);
      if (!muxer) {
        const ReadTake byIndex = readTake(path, true);
        EXPECT_EQ(byIndex.streams[0], takes[1].streams[0]);
        EXPECT_EQ(byIndex.streams[1], takes[1].streams[1]);
      }
    }
    const ReadTake& ref = takes[0];
    const ReadTake& own = takes[1];
    ASSERT_EQ(ref.streams[0].size(), size_t(c.frames - 4));
    EXPECT_EQ(own.streams[0], ref.streams[0]);
    EXPECT_EQ(own.streams[1], ref.streams[1]);
    EXPECT_EQ(own.streams[1].empty(), !c.audio);
    // The header, the fragments, the index last.
    ASSERT_GE(own.boxes.size(), 8u);
    EXPECT_EQ(own.boxes[0], "ftyp");
    EXPECT_EQ(own.boxes[1], "moov");
    EXPECT_GE(std::count(own.boxes.begin(), own.boxes.end(), "moof"), 3);
    EXPECT_EQ(own.boxes.back(), "mfra");
    EXPECT_GE(own.indexedOffsets.size(), 3u);
  }
}

// The input's pictures stop for five seconds while its sound goes on: the
// sound is not held back meanwhile, and every picture keeps its time.
TEST(FfmpegMovieWriter, PicturesThatStopWhileTheSoundGoesOnKeepTheirTimes) {
  TempDir dir;
  const auto path = (dir.path / "take.mov").string();
  auto w = makeFfmpegMovieWriter(path, MovieFileType::quickTimeMovie, nullptr);
  w->setFragmentInterval(RecordingSafety::fragmentInterval().seconds());
  ASSERT_TRUE(w->addVideoInput({MovieVideoCodecType::proRes422, 64, 36, false}, 64, 36));
  ASSERT_TRUE(w->addAudioInput());
  ASSERT_TRUE(w->startWriting());
  w->startSession(MediaTime::make(0, 90000));
  std::vector<int64_t> times;
  bool soundWrittenInTheGap = false;
  for (int i = 0; i < 240; ++i) {
    ASSERT_TRUE(w->appendAudio(std::vector<int16_t>(3840, 50), 1920, MediaTime::make(i * 1920, 48000)));
    if (i >= 60 && i < 185) {
      // Past four seconds of sound alone, some of it reaches the file.
      if (i == 184) {
        soundWrittenInTheGap = waitFor([&] { return test::probeMovie(path).audioSamples > 60 * 1920; }, 10);
      }
      continue;
    }
    ASSERT_TRUE(waitFor([&] { return w->isVideoReadyForMoreData(); }));
    auto b = w->makePixelBuffer();
    drawFrame(*b, i);
    times.push_back(i * 3600);
    ASSERT_TRUE(w->appendVideo(b, MediaTime::make(times.back(), 90000)));
  }
  std::atomic<bool> done{false};
  w->finishWriting([&] { done = true; });
  ASSERT_TRUE(waitFor([&] { return done.load(); }));
  ASSERT_EQ(w->status(), MovieWriter::Status::completed) << w->error();
  w.reset();
  EXPECT_TRUE(soundWrittenInTheGap);
  const ReadTake t = readTake(path, false);
  ASSERT_EQ(t.streams[0].size(), times.size());
  for (size_t k = 0; k < times.size(); ++k) EXPECT_EQ(t.streams[0][k].pts, times[k]) << k;
  EXPECT_EQ(test::probeMovie(path).audioSamples, 240 * 1920);
}

// A drive that stalls holds the writer's thread while the encoders go on
// past a fragment's pictures. Once it moves again, each fragment still holds
// the sound of its pictures: a take cut after any whole fragment keeps its
// sound up to its last picture.
TEST(FfmpegMovieWriter, AWriterHeldUpByItsDriveKeepsEachFragmentsSoundWithItsPictures) {
  TempDir dir;
  for (const bool muxerFragments : {false, true}) {
    SCOPED_TRACE(muxerFragments ? "the muxer's fragments" : "the writer's fragments");
    const auto path = (dir.path / (muxerFragments ? "muxer.mov" : "own.mov")).string();
    std::mutex m;
    std::condition_variable cv;
    bool stall = true;
    bool held = false;
    std::atomic<int> encoded{0};
    FfmpegMovieWriterOptions options;
    options.finalize = false;
    options.muxerFragments = muxerFragments;
    options.frameEncoded = [&] { ++encoded; };
    options.beforeFileWrite = [&] {
      std::unique_lock lock(m);
      if (!stall) return;
      held = true;
      cv.wait(lock, [&] { return !stall; });
    };
    auto w = makeFfmpegMovieWriter(path, MovieFileType::quickTimeMovie, nullptr, options);
    ASSERT_TRUE(w);
    w->setFragmentInterval(2.0);
    ASSERT_TRUE(w->addVideoInput({MovieVideoCodecType::proRes422, 64, 36, false}, 64, 36));
    ASSERT_TRUE(w->addAudioInput());
    {
      std::lock_guard lock(m);
      stall = false;  // the header the muxer writes as the take starts
    }
    ASSERT_TRUE(w->startWriting()) << w->error();
    w->startSession(MediaTime::make(0, 90000));
    {
      std::lock_guard lock(m);
      stall = true;
    }
    // The drive stalls at the take's next write and moves again once the
    // writer takes no more frames with every frame encoded: the encoded ones
    // it holds are at their bound, more than a fragment's pictures.
    constexpr int kFrames = 180;
    int releasedAt = -1;
    for (int i = 0; i < kFrames; ++i) {
      ASSERT_TRUE(waitFor([&] {
        if (w->isVideoReadyForMoreData()) return true;
        std::lock_guard lock(m);
        if (held && stall && encoded.load() == i) {
          stall = false;
          releasedAt = i;
          cv.notify_all();
        }
        return false;
      })) << i;
      std::vector<int16_t> tone(1920 * 2);
      for (size_t k = 0; k < tone.size(); ++k) tone[k] = static_cast<int16_t>((k % 96) * 300 - 14000);
      ASSERT_TRUE(w->appendAudio(std::move(tone), 1920, MediaTime::make(i * 1920, 48000)));
      auto buf = w->makePixelBuffer();
      ASSERT_TRUE(buf);
      drawFrame(*buf, i);
      ASSERT_TRUE(w->appendVideo(buf, MediaTime::make(i * 3600, 90000)));
    }
    {
      std::lock_guard lock(m);
      stall = false;
      cv.notify_all();
    }
    EXPECT_GE(releasedAt, 51) << "the drive never held the writer up past a fragment";
    std::atomic<bool> done{false};
    w->finishWriting([&] { done = true; });
    ASSERT_TRUE(waitFor([&] { return done.load(); }, 60));
    ASSERT_EQ(w->status(), MovieWriter::Status::completed) << w->error();
    w.reset();

    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int cuts = 0;
    for (size_t at = 0; at + 8 <= file.size() && test::be32(&file[at]) >= 8; at += test::be32(&file[at])) {
      if (std::memcmp(&file[at + 4], "mdat", 4) != 0) continue;
      const size_t end = at + test::be32(&file[at]);
      const auto cut = (dir.path / (std::to_string(++cuts) + ".mov")).string();
      std::ofstream(cut, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                 static_cast<std::streamsize>(end));
      const auto t = test::probeMovie(cut);
      SCOPED_TRACE("cut after fragment " + std::to_string(cuts));
      ASSERT_TRUE(t.opened);
      ASSERT_FALSE(t.video.pts.empty());
      // Sound is cut in blocks of its own: one may fall short of the last picture's end.
      EXPECT_GE(t.audioSamples, static_cast<int64_t>(t.video.pts.size()) * 1920 - 1024)
          << t.video.pts.size() << " pictures";
    }
    EXPECT_GE(cuts, 4);
    const auto whole = test::probeMovie(path);
    EXPECT_EQ(whole.video.pts.size(), static_cast<size_t>(kFrames));
    EXPECT_EQ(whole.audioSamples, kFrames * 1920);
  }
}

TEST(FfmpegMovieWriter, AudioGapsAreFilledSoTheTrackStaysContinuous) {
  TempDir dir;
  const auto path = (dir.path / "take.mov").string();
  auto w = makeFfmpegMovieWriter(path, MovieFileType::quickTimeMovie, nullptr);
  ASSERT_TRUE(w->addVideoInput({MovieVideoCodecType::proRes422, 64, 36, false}, 64, 36));
  ASSERT_TRUE(w->addAudioInput());
  ASSERT_TRUE(w->startWriting());
  auto b = w->makePixelBuffer();
  ASSERT_TRUE(w->appendVideo(b, MediaTime::make(0, 90000)));
  // First block at 0.5 s, the next one 1 s later: 0.5 s of silence before, 1 s - 1920 frames between.
  ASSERT_TRUE(w->appendAudio(std::vector<int16_t>(3840, 100), 1920, MediaTime::make(24000, 48000)));
  ASSERT_TRUE(w->appendAudio(std::vector<int16_t>(3840, 100), 1920, MediaTime::make(72000, 48000)));
  std::atomic<bool> done{false};
  w->finishWriting([&] { done = true; });
  ASSERT_TRUE(waitFor([&] { return done.load(); }));
  w.reset();
  const auto m = test::probeMovie(path);
  EXPECT_EQ(m.audioSamples, 72000 + 1920);
}

// Frames flooding in faster than one encoder takes them: ProRes adds encoders
// (never more than allowed) and the frames still reach the file in the order
// they came; H.264, whose frames depend on one another, keeps one encoder.
TEST(FfmpegMovieWriter, FramesKeepTheirOrderWhicheverEncoderTakesThem) {
  forgetEncodersNeeded();  // a take starts with what its format last needed
  struct PoolCase {
    MovieVideoCodecType codec;
    int minUsed, maxUsed;
  };
  TempDir dir;
  const int frames = 24, w = 640, h = 360;
  for (const auto& c : {PoolCase{MovieVideoCodecType::proRes422, 2, 3}, PoolCase{MovieVideoCodecType::h264, 1, 1}}) {
    SCOPED_TRACE(static_cast<int>(c.codec));
    const std::string path = (dir.path / (c.codec == MovieVideoCodecType::h264 ? "flood.mp4" : "flood.mov")).string();
    FfmpegMovieWriterOptions options;
    options.maxPendingVideoFrames = frames;
    options.maxEncoders = 3;
    options.encodersUsed = std::make_shared<std::atomic<int>>(0);
    auto writer = makeFfmpegMovieWriter(path, movieFileTypeForPath(path), nullptr, options);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->addVideoInput({c.codec, w, h, false}, w, h));
    ASSERT_TRUE(writer->startWriting());
    // All frames drawn first, then handed over at once.
    std::vector<PixelBufferPtr> buffers;
    for (int i = 0; i < frames; ++i) {
      buffers.push_back(writer->makePixelBuffer());
      ASSERT_TRUE(buffers.back());
      const auto grey = static_cast<uint8_t>(20 + i * 9);  // each frame a lighter grey
      for (size_t k = 0; k < buffers.back()->bytes.size(); k += 4) {
        buffers.back()->bytes[k] = 255;
        buffers.back()->bytes[k + 1] = buffers.back()->bytes[k + 2] = buffers.back()->bytes[k + 3] = grey;
      }
    }
    for (int i = 0; i < frames; ++i) {
      ASSERT_TRUE(writer->appendVideo(std::move(buffers[i]), MediaTime::make(i * 3600, 90000)));
    }
    std::atomic<bool> done{false};
    writer->finishWriting([&] { done = true; });
    ASSERT_TRUE(waitFor([&] { return done.load(); }, 60));
    ASSERT_EQ(writer->status(), MovieWriter::Status::completed) << writer->error();
    writer.reset();
    EXPECT_GE(options.encodersUsed->load(), c.minUsed);
    EXPECT_LE(options.encodersUsed->load(), c.maxUsed);

    const auto m = test::probeMovie(path);
    ASSERT_EQ(m.video.pts.size(), size_t(frames));
    EXPECT_TRUE(test::strictlyIncreasing(m.video.pts));
    // Decoded in file order, every frame is lighter than the one before.
    const std::string cmd = "ffmpeg -nostdin -v error -i '" + path +
                            "' -fps_mode passthrough -vf scale=8:8,format=gray -f rawvideo -";
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::vector<uint8_t> grey(size_t(frames) * 64);
    const size_t got = fread(grey.data(), 1, grey.size(), pipe);
    pclose(pipe);
    ASSERT_EQ(got, grey.size());
    for (int i = 1; i < frames; ++i) {
      EXPECT_GT(grey[size_t(i) * 64 + 27], grey[size_t(i - 1) * 64 + 27]) << "frame " << i;
    }
  }
}

// Holds every encoder at the end of its frame until opened.
struct EncoderGate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  std::function<void()> hold() {
    return [this] {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return open; });
    };
  }
  void release() {
    {
      std::lock_guard lock(m);
      open = true;
    }
    cv.notify_all();
  }
};

int cpusOfThisProcess() {
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  return CPU_COUNT(&set);
}

// The pool's own rules, whatever else keeps the host busy: every CPU left to the encoders.
void asOnAnIdleHost(FfmpegMovieWriterOptions& options) {
  options.coresForEncoders = [] { return cpusOfThisProcess(); };
}

// A 320x180 ProRes 422 take with a pool of at most three encoders and
// `pending` frames allowed to wait; frames go in `ticksApart` (90 kHz) apart.
struct PoolTake {
  std::string path;
  std::unique_ptr<MovieWriter> writer;
  int sent = 0;
  int64_t ticksApart = 3600;

  void open(const std::filesystem::path& file, int pending, FfmpegMovieWriterOptions& options) {
    if (!options.coresForEncoders) asOnAnIdleHost(options);
    options.maxEncoders = 3;
    options.maxPendingVideoFrames = pending;
    options.encodersUsed = std::make_shared<std::atomic<int>>(0);
    path = file.string();
    // Frames wait for encoders getting ready beyond the bound: these takes
    // start once both are ready, unless the test holds them itself.
    auto ready = std::make_shared<std::atomic<int>>(0);
    if (!options.encoderReady) options.encoderReady = [ready] { ++*ready; };
    const bool waitForReady = ready.use_count() > 1;
    writer = makeFfmpegMovieWriter(path, MovieFileType::quickTimeMovie, nullptr, options);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->addVideoInput({MovieVideoCodecType::proRes422, 320, 180, false}, 320, 180));
    ASSERT_TRUE(writer->startWriting());
    if (waitForReady) {
      ASSERT_TRUE(waitFor([&] { return ready->load() == std::min(2, options.maxEncoders); }));
    }
  }
  void send() {
    auto b = writer->makePixelBuffer();
    ASSERT_TRUE(b);
    drawFrame(*b, sent);
    ASSERT_TRUE(writer->appendVideo(b, MediaTime::make(sent * ticksApart, 90000)));
    ++sent;
  }
  // Finished and closed; every frame sent is in the file.
  void finish() {
    std::atomic<bool> done{false};
    writer->finishWriting([&] { done = true; });
    ASSERT_TRUE(waitFor([&] { return done.load(); }, 60));
    ASSERT_EQ(writer->status(), MovieWriter::Status::completed) << writer->error();
    writer.reset();
    EXPECT_EQ(test::probeMovie(path).video.pts.size(), size_t(sent));
  }
};

// A ProRes take adds an encoder whenever a frame waits while every encoder is
// busy, up to its limit and within the cores other work leaves the encoders
// (on a busy host it keeps the two it starts with: a third would only wait
// for a core, with its packet buffer); what bounds its memory is the count of
// frames not yet encoded: once they fill it, the input refuses a frame (the
// recorder drops and counts it), and takes frames again as soon as the
// encoders go on. Every frame it took is written.
TEST(FfmpegMovieWriter, APoolGrowsWhileFramesWaitAndFramesWaitingAreBoundedByCount) {
  const int cpus = cpusOfThisProcess();
  for (const int cores : {cpus, 0}) {
    SCOPED_TRACE(std::to_string(cores) + " cores left to the encoders");
    forgetEncodersNeeded();
    TempDir dir;
    const int pending = 6;
    EncoderGate gate;
    FfmpegMovieWriterOptions options;
    options.frameEncoded = gate.hold();
    options.coresForEncoders = [cores] { return cores; };
    PoolTake take;
    ASSERT_NO_FATAL_FAILURE(take.open(dir.path / "bounded.mov", pending, options));
    for (int i = 0; i < pending; ++i) {
      ASSERT_TRUE(take.writer->isVideoReadyForMoreData()) << "frame " << i;
      ASSERT_NO_FATAL_FAILURE(take.send());
    }
    EXPECT_FALSE(take.writer->isVideoReadyForMoreData()) << "as many frames as allowed wait";
    const int expected = std::min({3, cpus, std::max(2, cores)});
    EXPECT_TRUE(waitFor([&] { return options.encodersUsed->load() == expected; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(options.encodersUsed->load(), expected) << "and no more";
    gate.release();
    ASSERT_TRUE(waitFor([&] { return take.writer->isVideoReadyForMoreData(); }));
    ASSERT_NO_FATAL_FAILURE(take.send());
    ASSERT_NO_FATAL_FAILURE(take.finish());
    EXPECT_EQ(options.encodersUsed->load(), expected);
  }
}

// Lets encoders past the end of a frame a given number of frames at a time.
struct FramePermits {
  std::mutex m;
  std::condition_variable cv;
  int permits = 0;
  bool open = false;
  std::function<void()> take() {
    return [this] {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return open || permits > 0; });
      if (!open) --permits;
    };
  }
  void allow(int n) {
    {
      std::lock_guard lock(m);
      permits += n;
    }
    cv.notify_all();
  }
  void release() {
    {
      std::lock_guard lock(m);
      open = true;
    }
    cv.notify_all();
  }
};

// Frames that queue while a take's encoders get ready wait for them, not for
// want of encoders, however many they are: they add none, nor do frames that
// come while the encoders drain them; a queue grown a burst's worth (three
// frames with every encoder busy) beyond its lowest since does.
TEST(FfmpegMovieWriter, FramesQueuedWhileTheEncodersGetReadyAreNoBurst) {
  forgetEncodersNeeded();
  if (cpusOfThisProcess() < 3) GTEST_SKIP() << "a burst can add a third encoder only with three CPUs";
  struct Case {
    int cold;     // frames sent while both encoders get ready
    int drained;  // frames encoded beyond the first two before more come
  };
  for (const Case c : {Case{5, 0}, Case{10, 0}, Case{10, 6}}) {
    SCOPED_TRACE("cold " + std::to_string(c.cold) + ", drained " + std::to_string(c.drained));
    TempDir dir;
    EncoderGate ready;
    FramePermits encoding;
    auto encoded = std::make_shared<std::atomic<int>>(0);
    FfmpegMovieWriterOptions options;
    options.encoderReady = ready.hold();
    options.frameEncoded = [held = encoding.take(), encoded] {
      ++*encoded;
      held();
    };
    PoolTake take;
    ASSERT_NO_FATAL_FAILURE(take.open(dir.path / "cold.mov", 12, options));
    for (int i = 0; i < c.cold; ++i) ASSERT_NO_FATAL_FAILURE(take.send());
    ready.release();
    // Each takes a frame and is held at its end; then `drained` more go through.
    ASSERT_TRUE(waitFor([&] { return encoded->load() == 2; }));
    encoding.allow(c.drained);
    ASSERT_TRUE(waitFor([&] { return encoded->load() == 2 + c.drained; }));
    const int lowest = c.cold - 2 - c.drained;
    for (int i = 0; i < 2; ++i) ASSERT_NO_FATAL_FAILURE(take.send());
    EXPECT_EQ(options.encodersUsed->load(), 2) << lowest + 2 << " waiting, " << lowest << " of them from the cold start";
    ASSERT_NO_FATAL_FAILURE(take.send());
    EXPECT_EQ(options.encodersUsed->load(), 3) << "a burst's worth beyond them";
    encoding.release();
    ASSERT_NO_FATAL_FAILURE(take.finish());
  }
}

// Frames that come while the encoders get ready wait for them up to twice
// the bound; once those are taken, the bound is the usual one again.
TEST(FfmpegMovieWriter, FramesWaitingForEncodersGettingReadyMayBeTwiceTheBound) {
  forgetEncodersNeeded();
  TempDir dir;
  const int pending = 6;
  EncoderGate ready, encoding;
  std::atomic<bool> hold{false};
  auto encoded = std::make_shared<std::atomic<int>>(0);
  FfmpegMovieWriterOptions options;
  options.maxEncoders = 2;  // no burst's encoder getting ready later
  options.maxPendingVideoFrames = pending;
  options.encoderReady = ready.hold();
  auto counted = std::make_shared<std::atomic<int>>(0);
  options.encoderCountedReady = [counted] { ++*counted; };
  options.frameEncoded = [&hold, held = encoding.hold(), encoded] {
    ++*encoded;
    if (hold) held();
  };
  PoolTake take;  // sends through the writer made here
  take.path = (dir.path / "twice.mov").string();
  take.writer = makeFfmpegMovieWriter(take.path, MovieFileType::quickTimeMovie, nullptr, options);
  ASSERT_TRUE(take.writer);
  ASSERT_TRUE(take.writer->addVideoInput({MovieVideoCodecType::proRes422, 320, 180, false}, 320, 180));
  ASSERT_TRUE(take.writer->startWriting());
  auto sendWhileReady = [&] {
    int n = 0;
    for (; take.writer->isVideoReadyForMoreData() && n < 4 * pending; ++n) take.send();
    return n;
  };
  EXPECT_EQ(sendWhileReady(), 2 * pending) << "while both get ready";
  ready.release();
  // One encoder may take every frame before the other is ready: the cold
  // start lasts until both are.
  ASSERT_TRUE(waitFor([&] { return encoded->load() == take.sent && counted->load() == 2; }));
  hold = true;  // each encoder now keeps the next frame it takes
  EXPECT_EQ(sendWhileReady(), pending) << "the usual bound again";
  hold = false;
  encoding.release();
  ASSERT_NO_FATAL_FAILURE(take.finish());
}

// A ProRes take adds the encoders its rate needs before any frame waits for
// one (here frames stamped a tick apart, each handed over once the one
// before is encoded, so none ever waits), and the next take of that format
// starts with them; a take of another format starts with two.
TEST(FfmpegMovieWriter, APoolGrowsBeforeFramesWaitAndTheNextTakeOfTheFormatStartsWithIt) {
  forgetEncodersNeeded();
  TempDir dir;
  const int expected = std::min(3, cpusOfThisProcess());
  auto open = [&](const char* name, int w, int h, FfmpegMovieWriterOptions& options) {
    asOnAnIdleHost(options);
    options.maxEncoders = 3;
    options.encodersUsed = std::make_shared<std::atomic<int>>(0);
    auto writer = makeFfmpegMovieWriter((dir.path / name).string(), MovieFileType::quickTimeMovie, nullptr, options);
    EXPECT_TRUE(writer && writer->addVideoInput({MovieVideoCodecType::proRes422, w, h, false}, w, h) &&
                writer->startWriting());
    return writer;
  };
  auto finish = [](std::unique_ptr<MovieWriter>& writer) {
    std::atomic<bool> done{false};
    writer->finishWriting([&] { done = true; });
    ASSERT_TRUE(waitFor([&] { return done.load(); }, 60));
    EXPECT_EQ(writer->status(), MovieWriter::Status::completed) << writer->error();
    writer.reset();
  };
  const int w = 352, h = 198;  // a format no other test writes
  FfmpegMovieWriterOptions first;
  auto encoded = std::make_shared<std::atomic<int>>(0);
  first.frameEncoded = [encoded] { ++*encoded; };
  auto writer = open("first.mov", w, h, first);
  ASSERT_TRUE(writer);
  EXPECT_EQ(first.encodersUsed->load(), std::min(2, expected)) << "a format's first take starts with two";
  for (int i = 0; i < 20; ++i) {
    auto b = writer->makePixelBuffer();
    ASSERT_TRUE(b);
    drawFrame(*b, i);
    ASSERT_TRUE(writer->appendVideo(b, MediaTime::make(i, 90000)));
    ASSERT_TRUE(waitFor([&] { return encoded->load() == i + 1; })) << "frame " << i;
  }
  EXPECT_EQ(first.encodersUsed->load(), expected) << "grown with no frame waiting";
  finish(writer);

  FfmpegMovieWriterOptions next;
  writer = open("next.mov", w, h, next);
  ASSERT_TRUE(writer);
  EXPECT_EQ(next.encodersUsed->load(), expected) << "started with what the last take of its format needed";
  finish(writer);

  FfmpegMovieWriterOptions other;
  writer = open("other.mov", w + 32, h, other);
  ASSERT_TRUE(writer);
  EXPECT_EQ(other.encodersUsed->load(), std::min(2, expected));
  finish(writer);
}

// Encoders made ready before a take are the ones the take starts with; a
// take frees its encoders when it ends (each then holds a packet buffer), so
// none is left ready until the next is asked for, and what the ready ones
// write is the very packets a new encoder writes of the same frames.
TEST(FfmpegMovieWriter, ATakeStartsWithTheEncodersMadeReadyForItAndFreesThem) {
  TempDir dir;
  const int w = 288, h = 162;  // a format no other test writes
  const MovieVideoSettings settings{MovieVideoCodecType::proRes422HQ, w, h, false};
  // Ten frames into a started writer, then its finish.
  auto appendTenAndFinish = [&](MovieWriter& writer) {
    writer.startSession(MediaTime::make(0, 90000));
    for (int i = 0; i < 10; ++i) {
      PixelBufferPtr b;
      ASSERT_TRUE(waitFor([&] { return writer.isVideoReadyForMoreData() && (b = writer.makePixelBuffer()); }));
      drawFrame(*b, i);
      ASSERT_TRUE(writer.appendVideo(b, MediaTime::make(i * 3600, 90000)));
    }
    std::atomic<bool> done{false};
    writer.finishWriting([&] { done = true; });
    ASSERT_TRUE(waitFor([&] { return done.load(); }, 60));
    EXPECT_EQ(writer.status(), MovieWriter::Status::completed) << writer.error();
  };
  auto writeTen = [&](const std::string& name, const FfmpegMovieWriterOptions& options) {
    auto writer = makeFfmpegMovieWriter((dir.path / name).string(), MovieFileType::quickTimeMovie, nullptr, options);
    ASSERT_TRUE(writer && writer->addVideoInput(settings, w, h) && writer->startWriting());
    appendTenAndFinish(*writer);
  };
  // What new encoders write of the frames.
  forgetEncodersNeeded();
  writeTen("new.mov", {});
  const std::vector<ReadPacket> written = readTake((dir.path / "new.mov").string(), false).streams[0];
  ASSERT_EQ(written.size(), 10u);

  forgetEncodersNeeded();
  ASSERT_EQ(preparedVideoEncoders(settings), 0);
  for (const char* name : {"first.mov", "second.mov"}) {
    SCOPED_TRACE(name);
    prepareVideoEncoders(settings);
    prepareVideoEncoders(settings);  // asked again meanwhile: still two
    ASSERT_TRUE(waitFor([&] { return preparedVideoEncoders(settings) == 2; }));
    FfmpegMovieWriterOptions options;
    options.encodersUsed = std::make_shared<std::atomic<int>>(0);
    options.maxEncoders = 2;
    auto writer = makeFfmpegMovieWriter((dir.path / name).string(), MovieFileType::quickTimeMovie, nullptr, options);
    ASSERT_TRUE(writer && writer->addVideoInput(settings, w, h) && writer->startWriting());
    EXPECT_EQ(preparedVideoEncoders(settings), 0) << "the take took both";
    EXPECT_EQ(options.encodersUsed->load(), 2);
    appendTenAndFinish(*writer);
    if (HasFatalFailure()) return;
    writer.reset();
    EXPECT_EQ(preparedVideoEncoders(settings), 0) << "used encoders go, with their packet buffers";
    EXPECT_EQ(readTake((dir.path / name).string(), false).streams[0], written);
  }
}

// A burst's extra encoder goes once the take's frames have long found an
// encoder free and its rate needs fewer, with its packet buffer; a take
// keeps the two it starts with, and every frame is written.
TEST(FfmpegMovieWriter, APoolLetsGoOfAnEncoderItsRateNoLongerNeeds) {
  forgetEncodersNeeded();
  if (cpusOfThisProcess() < 3) GTEST_SKIP() << "a burst can add a third encoder only with three CPUs";
  TempDir dir;
  const int pending = 6;
  EncoderGate gate;
  auto encoded = std::make_shared<std::atomic<int>>(0);
  FfmpegMovieWriterOptions options;
  options.frameEncoded = [held = gate.hold(), encoded] {
    held();
    ++*encoded;
  };
  PoolTake take;
  take.ticksApart = 90000;  // a second apart: the rate needs one encoder
  ASSERT_NO_FATAL_FAILURE(take.open(dir.path / "shrinks.mov", pending, options));
  for (int i = 0; i < pending; ++i) ASSERT_NO_FATAL_FAILURE(take.send());  // the burst, its encoders held
  ASSERT_TRUE(waitFor([&] { return runningVideoEncoders() == 3; }));
  gate.release();
  ASSERT_TRUE(waitFor([&] { return encoded->load() == take.sent; }));
  auto sendOneByOne = [&](int frames, bool untilTwo) {
    for (int i = 0; i < frames && !(untilTwo && runningVideoEncoders() < 3); ++i) {
      ASSERT_NO_FATAL_FAILURE(take.send());
      ASSERT_TRUE(waitFor([&] { return encoded->load() == take.sent; })) << "frame " << take.sent;
    }
  };
  ASSERT_NO_FATAL_FAILURE(sendOneByOne(60, true));
  EXPECT_TRUE(waitFor([&] { return runningVideoEncoders() == 2; })) << "after " << take.sent << " frames";
  ASSERT_NO_FATAL_FAILURE(sendOneByOne(60, false));
  EXPECT_EQ(runningVideoEncoders(), 2) << "never below the two a take starts with";
  ASSERT_NO_FATAL_FAILURE(take.finish());
  EXPECT_EQ(options.encodersUsed->load(), 3);
  EXPECT_EQ(runningVideoEncoders(), 0);
}

// Takes side by side share the cores: a take flooded with frames runs an
// encoder a CPU and no more, a second take started meanwhile runs the one it
// cannot do without, and when the takes are done no encoder is left.
TEST(FfmpegMovieWriter, AllTakesTogetherRunNoMoreEncodersThanCpus) {
  forgetEncodersNeeded();
  TempDir dir;
  const int cpus = cpusOfThisProcess();
  const int w = 320, h = 180, frames = 2 * cpus + 8;  // enough to want an encoder a CPU
  ASSERT_EQ(runningVideoEncoders(), 0);
  EncoderGate gate;
  struct Take {
    std::unique_ptr<MovieWriter> writer;
    FfmpegMovieWriterOptions options;
  };
  // The flood comes once the take's first encoders are ready: frames that
  // wait for those are no burst.
  auto open = [&](const char* name, int ready) {
    Take t;
    asOnAnIdleHost(t.options);
    t.options.maxEncoders = frames;
    t.options.maxPendingVideoFrames = frames;
    t.options.encodersUsed = std::make_shared<std::atomic<int>>(0);
    t.options.frameEncoded = gate.hold();
    auto counted = std::make_shared<std::atomic<int>>(0);
    t.options.encoderCountedReady = [counted] { ++*counted; };
    t.writer = makeFfmpegMovieWriter((dir.path / name).string(), MovieFileType::quickTimeMovie, nullptr, t.options);
    EXPECT_TRUE(t.writer && t.writer->addVideoInput({MovieVideoCodecType::proRes422, w, h, false}, w, h) &&
                t.writer->startWriting());
    EXPECT_TRUE(waitFor([&] { return counted->load() == ready; }));
    return t;
  };
  auto flood = [&](Take& t) {
    for (int i = 0; i < frames; ++i) {
      auto b = t.writer->makePixelBuffer();
      ASSERT_TRUE(b);
      drawFrame(*b, i);
      ASSERT_TRUE(t.writer->appendVideo(b, MediaTime::make(i * 3600, 90000)));
    }
  };
  Take first = open("first.mov", std::min(2, cpus));
  ASSERT_TRUE(first.writer);
  flood(first);
  ASSERT_TRUE(waitFor([&] { return first.options.encodersUsed->load() == cpus; }));
  Take second = open("second.mov", 1);
  ASSERT_TRUE(second.writer);
  flood(second);
  EXPECT_TRUE(waitFor([&] { return runningVideoEncoders() == cpus + 1; }));
  EXPECT_EQ(second.options.encodersUsed->load(), 1);
  gate.release();
  for (Take* t : {&second, &first}) {  // the second first: the first's encoders hold their CPUs meanwhile
    std::atomic<bool> done{false};
    t->writer->finishWriting([&] { done = true; });
    ASSERT_TRUE(waitFor([&] { return done.load(); }, 60));
    EXPECT_EQ(t->writer->status(), MovieWriter::Status::completed) << t->writer->error();
    t->writer.reset();
  }
  EXPECT_EQ(runningVideoEncoders(), 0);
  EXPECT_EQ(first.options.encodersUsed->load(), cpus);
  EXPECT_EQ(second.options.encodersUsed->load(), 1);
}

// Colours survive the conversion and the encoder: four quadrants, decoded
// back with the ffmpeg tool, for the 4:2:2 10-bit and the 4:2:0 encoders.
// Colours reach the file from device frames (A,R,G,B, converted by the
// writer) and from a recorder's copies (converted once, into what the
// take's encoder takes), at the source's size and scaled down.
TEST(FfmpegMovieWriter, ColoursSurviveTheTake) {
  TempDir dir;
  const uint8_t quadrants[4][3] = {{220, 30, 40}, {30, 200, 60}, {40, 50, 210}, {128, 128, 128}};
  const int w = 64, h = 48;
  struct Case {
    MovieVideoCodecType codec;
    bool copied;  // a recorder's copy rather than the device's frame
    int outW, outH;
  };
  const Case cases[] = {
      {MovieVideoCodecType::proRes422HQ, false, w, h},     {MovieVideoCodecType::h264, false, w, h},
      {MovieVideoCodecType::proRes422HQ, true, w, h},      {MovieVideoCodecType::h264, true, w, h},
      {MovieVideoCodecType::proRes422HQ, false, w / 2, h / 2}, {MovieVideoCodecType::h264, false, w / 2, h / 2},
      {MovieVideoCodecType::proRes422HQ, true, w / 2, h / 2}, {MovieVideoCodecType::h264, true, w / 2, h / 2},
  };
  // The device's frame, rows longer than the picture.
  const int argbRow = w * 4 + 16;
  std::vector<uint8_t> argb(size_t(argbRow) * h, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint8_t* c = quadrants[(y >= h / 2) * 2 + (x >= w / 2)];
      uint8_t* p = argb.data() + y * argbRow + x * 4;
      p[0] = 255;
      std::copy(c, c + 3, p + 1);
    }
  }
  int n = 0;
  for (const Case& k : cases) {
    const bool h264 = k.codec == MovieVideoCodecType::h264;
    SCOPED_TRACE(testing::Message() << (h264 ? "H.264" : "ProRes") << (k.copied ? ", a recorder's copy, " : ", A,R,G,B, ")
                                    << k.outW << "x" << k.outH);
    const std::string path = (dir.path / ("c" + std::to_string(n++) + (h264 ? ".mp4" : ".mov"))).string();
    std::string error;
    auto writer = makeFfmpegMovieWriter(path, movieFileTypeForPath(path), &error);
    ASSERT_TRUE(writer) << error;
    const MovieVideoSettings settings{k.codec, k.outW, k.outH, k.outW != w};
    ASSERT_TRUE(writer->addVideoInput(settings, w, h));
    ASSERT_TRUE(writer->startWriting());
    writer->startSession(MediaTime::make(0, 90000));
    for (int f = 0; f < 3; ++f) {
      auto buf = std::make_shared<PixelBuffer>();
      if (k.copied) {
        buf->reshape(takeFrameShape(settings, w, h));
        ArgbConverter converter;
        ASSERT_TRUE(converter.convert(argb.data(), argbRow, w, h, pictureTarget(*buf)));
      } else {
        buf->width = w;
        buf->height = h;
        buf->bytesPerRow = argbRow;
        buf->bytes.assign(argb.begin(), argb.end());
      }
      ASSERT_TRUE(waitFor([&] { return writer->isVideoReadyForMoreData(); }));
      ASSERT_TRUE(writer->appendVideo(buf, MediaTime::make(f * 3600, 90000)));
    }
    std::atomic<bool> done{false};
    writer->finishWriting([&] { done = true; });
    ASSERT_TRUE(waitFor([&] { return done.load(); }, 60));
    ASSERT_EQ(writer->status(), MovieWriter::Status::completed) << writer->error();

    const std::string cmd = "ffmpeg -nostdin -v error -i '" + path + "' -frames:v 1 -vf scale=in_color_matrix=bt709:in_range=tv -f rawvideo -pix_fmt rgb24 -";
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::vector<uint8_t> rgb(size_t(k.outW) * k.outH * 3);
    const size_t got = fread(rgb.data(), 1, rgb.size(), pipe);
    pclose(pipe);
    ASSERT_EQ(got, rgb.size());
    for (int q = 0; q < 4; ++q) {
      // The middle of each quadrant, away from chroma edges.
      const int x = (q % 2) * k.outW / 2 + k.outW / 4, y = (q / 2) * k.outH / 2 + k.outH / 4;
      const uint8_t* p = rgb.data() + (size_t(y) * k.outW + x) * 3;
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], quadrants[q][c], 6) << "quadrant " << q << " channel " << c;
    }
  }
}

// A recorder scales a take written smaller straight from the device's
// buffer, whose last row ends where the device's memory may end: the scaler
// reads no byte past it, for the widths devices and takes have and the
// pictures the encoders take.
TEST(FfmpegMovieWriter, AScalerReadsNothingPastTheDevicesFrame) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  for (const PixelLayout to : {PixelLayout::yuv422p10, PixelLayout::yuv420p}) {
    for (const int w : {64, 720, 1280, 1366, 1920, 3840}) {
      for (const int scale : {2, 3, 4}) {
        const int h = 24;
        const size_t bytes = size_t(w) * 4 * h;
        const size_t mapped = (bytes + page - 1) / page * page + page;
        auto* base = static_cast<uint8_t*>(mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        ASSERT_NE(base, MAP_FAILED);
        ASSERT_EQ(mprotect(base + mapped - page, page, PROT_NONE), 0);
        uint8_t* frame = base + mapped - page - bytes;
        std::memset(frame, 90, bytes);
        PixelBuffer picture;
        picture.reshape({to, (w / scale) & ~1, (h / scale) & ~1});
        ArgbConverter converter;
        EXPECT_TRUE(converter.convert(frame, w * 4, w, h, pictureTarget(picture))) << "width " << w << " 1/" << scale;
        munmap(base, mapped);
      }
    }
  }
}

// A buffer whose rows or bytes fall short of its own shape, or that is not
// what a recorder makes for the take, is refused, not read past.
TEST(FfmpegMovieWriter, RefusesABufferShorterThanItsPictureOrNotTheTakes) {
  TempDir dir;
  const std::string path = (dir.path / "short.mov").string();
  std::string error;
  auto writer = startedWriter(path, {MovieVideoCodecType::proRes422HQ, 64, 48, false}, 64, 48, false, &error);
  ASSERT_TRUE(writer) << error;
  const size_t packed = packed422p10RowBytes(64) * 48;
  struct Case {
    const char* what;
    PixelLayout layout;
    int width, height, bytesPerRow;
    size_t bytes;
  };
  for (const Case c : {Case{"A,R,G,B rows short of their pixels", PixelLayout::argb, 64, 48, 64 * 4 - 1, size_t(64 * 4) * 48},
                       Case{"A,R,G,B bytes short of their rows", PixelLayout::argb, 64, 48, 64 * 4, size_t(64 * 4) * 48 - 1},
                       Case{"A,R,G,B of another size", PixelLayout::argb, 32, 48, 64 * 4, size_t(64 * 4) * 48},
                       Case{"packed bytes short of their rows", PixelLayout::packed422p10, 64, 48, 0, packed - 1},
                       Case{"packed of another size", PixelLayout::packed422p10, 62, 48, 0, packed},
                       Case{"a picture of another encoder", PixelLayout::yuv420p, 64, 48, 0, size_t(64 * 4) * 48},
                       Case{"a picture where the take is packed", PixelLayout::yuv422p10, 64, 48, 0, size_t(64 * 8) * 48}}) {
    auto buf = std::make_shared<PixelBuffer>();
    buf->layout = c.layout;
    buf->width = c.width;
    buf->height = c.height;
    buf->bytesPerRow = c.bytesPerRow;
    buf->bytes.assign(c.bytes, 0);
    EXPECT_FALSE(writer->appendVideo(buf, MediaTime::make(0, 90000))) << c.what;
  }
  for (const PixelLayout layout : {PixelLayout::argb, PixelLayout::packed422p10}) {
    auto whole = std::make_shared<PixelBuffer>();
    whole->reshape({layout, 64, 48});
    std::fill(whole->bytes.begin(), whole->bytes.end(), uint8_t{0x40});
    EXPECT_TRUE(writer->appendVideo(whole, MediaTime::make(layout == PixelLayout::argb ? 0 : 3600, 90000)));
  }
  std::atomic<bool> done{false};
  writer->finishWriting([&] { done = true; });
  ASSERT_TRUE(waitFor([&] { return done.load(); }, 60));
  EXPECT_EQ(writer->status(), MovieWriter::Status::completed) << writer->error();
}

TEST(MovieFileType, ChosenFromTheExtensionInAnyCase) {
  const struct {
    const char* path;
    MovieFileType want;
  } cases[] = {{"/a/take.mp4", MovieFileType::mpeg4},      {"/a/take.MP4", MovieFileType::mpeg4},
               {"/a/take.mov", MovieFileType::quickTimeMovie}, {"/a/take.mxf", MovieFileType::quickTimeMovie},
               {"/a.mp4/take", MovieFileType::quickTimeMovie}, {"take", MovieFileType::quickTimeMovie}};
  for (const auto& c : cases) EXPECT_EQ(movieFileTypeForPath(c.path), c.want) << c.path;
}

TEST(RecordingChoice, MapsTheProjectChoicesToWhatIsWritten) {
  const auto dnx = RecordingChoice::from(VideoCodec::dnxhd, RecordingScale::third);
  EXPECT_EQ(dnx.codec, MovieVideoCodecType::proRes422);
  EXPECT_EQ(dnx.codecName, "dnxhd");
  const auto s = recordingVideoSettings(dnx, 1280, 720);
  EXPECT_EQ(s.width, 426);
  EXPECT_EQ(s.height, 240);
  EXPECT_TRUE(s.scaleResizeAspect);
  const auto full = recordingVideoSettings(RecordingChoice::from(VideoCodec::h264, RecordingScale::full), 1365, 767);
  EXPECT_EQ(full.width, 1365);
  EXPECT_FALSE(full.scaleResizeAspect);
}

TEST(MediaTime, ComparesAcrossTimescalesAndRoundsUp) {
  EXPECT_TRUE(MediaTime::make(1000, 25000) == MediaTime::make(3600, 90000));
  EXPECT_TRUE(MediaTime::make(1, 90000) < MediaTime::make(1, 48000));
  EXPECT_EQ(MediaTime::make(1, 90000).ticksAtCeil(25000), 1);
  EXPECT_EQ(MediaTime::make(-1, 90000).ticksAtCeil(25000), 0);
  EXPECT_EQ(MediaTime::fromSeconds(0.04, 90000).value, 3600);
  EXPECT_EQ(RecordingSafety::fragmentInterval().value, 1200);
  EXPECT_EQ(RecordingSafety::fragmentInterval().timescale, 600);
}

}  // namespace
}  // namespace ox
