#include "recording/audio_track_writer.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "capture/system/fake_movie_writer.h"

namespace ox {
namespace {

struct Fixture {
  std::shared_ptr<FakeMovieWriter::State> state = std::make_shared<FakeMovieWriter::State>();
  FakeMovieWriter writer{state};
  std::unique_ptr<AudioTrackWriter> track;
  Fixture() {
    writer.startWriting();
    track = AudioTrackWriter::make(writer);
  }
};

TEST(AudioTrackWriter, FirstBlockFixesTheStartAndLaterBlocksFollowBySampleCount) {
  Fixture f;
  ASSERT_TRUE(f.track);
  std::vector<int16_t> block(1920 * 2, 7);
  f.track->appendStereo16(block.data(), 1920 * 4, 1920, MediaTime::make(2, 1));
  f.track->appendStereo16(block.data(), 1920 * 4, 1920, MediaTime::make(99, 1));  // its own time is ignored
  ASSERT_EQ(f.state->audio_appends.size(), 2u);
  EXPECT_TRUE(f.state->audio_appends[0].time == MediaTime::make(2, 1));
  EXPECT_TRUE(f.state->audio_appends[1].time == MediaTime::make(2 * 48000 + 1920, 48000));
}

// A writer that holds at most `bound` blocks of sound not yet written, as
// the real one does, refusing more until its thread writes them (`drain`);
// one that failed takes nothing more.
class BusyWriter final : public MovieWriter {
 public:
  explicit BusyWriter(int bound) : bound_(bound) {}
  struct Block {
    MediaTime time;
    int frames;
    int16_t first;
  };
  std::vector<Block> taken;
  bool audioFinished = false;
  void drain() { queued_ = 0; }
  void fail() { status_ = Status::failed; }

  Status status() const override { return status_; }
  std::string error() const override { return "nil"; }
  MovieFileType fileType() const override { return MovieFileType::quickTimeMovie; }
  const std::string& path() const override { return path_; }
  void setFragmentInterval(double) override {}
  bool addVideoInput(const MovieVideoSettings&, int, int) override { return true; }
  bool addAudioInput() override { return true; }
  bool startWriting() override { return true; }
  void startSession(MediaTime) override {}
  bool isVideoReadyForMoreData() const override { return true; }
  bool isAudioReadyForMoreData() const override { return status_ == Status::writing && queued_ < bound_; }
  PixelBufferPtr makePixelBuffer() override { return nullptr; }
  bool appendVideo(PixelBufferPtr, MediaTime) override { return false; }
  bool appendAudio(std::vector<int16_t> samples, int frames, MediaTime time) override {
    if (status_ != Status::writing) return false;
    ++queued_;  // taken whatever the queue holds: "ready" is what paces the caller
    taken.push_back({time, frames, samples.empty() ? int16_t{0} : samples[0]});
    return true;
  }
  void markVideoFinished() override {}
  void markAudioFinished() override { audioFinished = true; }
  void finishWriting(std::function<void()> done) override {
    if (done) done();
  }

 private:
  Status status_ = Status::writing;
  const int bound_;
  int queued_ = 0;
  std::string path_ = "busy.mov";
};

// Blocks of 0.1 s, the n-th of them all n.
void appendBlock(AudioTrackWriter& track, int n) {
  std::vector<int16_t> block(4800 * 2, static_cast<int16_t>(n));
  track.appendStereo16(block.data(), 4800 * 4, 4800, MediaTime::make(0, 48000));
}

// A writer whose sound queue is full (a busy encoder, a stalled drive): the
// sound waits in order and follows as soon as the writer takes more, every
// block at its place, none lost.
TEST(AudioTrackWriter, SoundTheWriterCannotTakeYetWaitsAndFollowsInOrder) {
  BusyWriter writer(2);
  auto track = AudioTrackWriter::make(writer);
  ASSERT_TRUE(track);
  for (int n = 0; n < 6; ++n) appendBlock(*track, n);
  EXPECT_EQ(writer.taken.size(), 2u);
  EXPECT_EQ(track->samplesWaiting(), 4 * 4800);
  writer.drain();
  appendBlock(*track, 6);  // two of those waiting go first; the rest wait behind them
  EXPECT_EQ(writer.taken.size(), 4u);
  writer.drain();
  track->markFinished();  // the end: everything waiting goes, the queue full or not
  EXPECT_TRUE(writer.audioFinished);
  ASSERT_EQ(writer.taken.size(), 7u);
  for (int n = 0; n < 7; ++n) {
    EXPECT_EQ(writer.taken[n].first, n);
    EXPECT_TRUE(writer.taken[n].time == MediaTime::make(int64_t{4800} * n, 48000)) << n;
  }
  EXPECT_EQ(track->droppedPackets(), 0);
  EXPECT_EQ(track->samplesLost(), 0);
  EXPECT_EQ(track->samplesWaiting(), 0);
}

// Sound that finds the writer full and the wait full too is lost: counted in
// sample frames, and its place stays a gap, so what follows keeps its time.
// A writer that failed takes nothing more: what waited for it is lost too.
TEST(AudioTrackWriter, WhatFindsTheWaitFullIsLostAndCounted) {
  const int waitBlocks = static_cast<int>(AudioTrackWriter::kMaxWaitingSeconds * 10);
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the writer failed" : "the writer takes more at last");
    BusyWriter writer(1);
    auto track = AudioTrackWriter::make(writer);
    const int blocks = 1 + waitBlocks + 3;  // one taken, the wait full, three lost
    for (int n = 0; n < blocks; ++n) appendBlock(*track, n);
    EXPECT_EQ(writer.taken.size(), 1u);
    EXPECT_EQ(track->droppedPackets(), 3);
    EXPECT_EQ(track->samplesLost(), 3 * 4800);
    if (fails) writer.fail();
    writer.drain();
    appendBlock(*track, blocks);
    track->markFinished();
    if (fails) {
      EXPECT_EQ(writer.taken.size(), 1u);
      EXPECT_EQ(track->samplesLost(), int64_t{blocks} * 4800);
      EXPECT_DOUBLE_EQ(track->secondsLost(), blocks * 0.1);
      continue;
    }
    ASSERT_EQ(writer.taken.size(), size_t(waitBlocks) + 2);
    for (int n = 0; n <= waitBlocks; ++n) EXPECT_EQ(writer.taken[n].first, n);
    EXPECT_EQ(writer.taken.back().first, blocks);
    EXPECT_TRUE(writer.taken.back().time == MediaTime::make(int64_t{4800} * blocks, 48000)) << "after the lost ones' gap";
    EXPECT_DOUBLE_EQ(track->secondsLost(), 0.3);
  }
}

TEST(AudioTrackWriter, ConvertsSdiAudioToTheUpperSixteenBitsOfTheFirstTwoChannels) {
  const struct {
    const char* name;
    std::vector<int32_t> samples;
    int channels;
    std::vector<int16_t> want;
  } cases[] = {
      {"stereo keeps upper bits", {1 << 16, (1 << 16) - 1, -1, INT_MIN}, 2, {1, 0, -1, -32768}},
      {"mono goes to both sides", {5 << 16, -(3 << 16)}, 1, {5, 5, -3, -3}},
      {"eight channels keep one and two", {1 << 16, 2 << 16, 3 << 16, 4 << 16, 5 << 16, 6 << 16, 7 << 16, 8 << 16}, 8,
       {1, 2}},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.track->append(c.samples.data(), static_cast<int>(c.samples.size() * 4), c.channels, MediaTime::make(0, 600));
    ASSERT_EQ(f.state->audio_appends.size(), 1u) << c.name;
    EXPECT_EQ(f.state->audio_appends[0].samples, c.want) << c.name;
  }
}

TEST(AudioTrackWriter, IgnoresBlocksWithoutWholeFrames) {
  Fixture f;
  const int32_t one[] = {1};
  f.track->append(one, 4, 2, MediaTime::make(0, 600));  // half a stereo frame
  f.track->append(one, 4, 0, MediaTime::make(0, 600));
  f.track->appendStereo16(nullptr, 0, 0, MediaTime::make(0, 600));
  EXPECT_TRUE(f.state->audio_appends.empty());
  EXPECT_FALSE(f.track->startTime());
}

TEST(AudioTrackWriter, NoTrackWhenTheWriterRefusesTheInput) {
  auto state = std::make_shared<FakeMovieWriter::State>();
  state->refuseAudioInput = true;
  FakeMovieWriter writer(state);
  EXPECT_FALSE(AudioTrackWriter::make(writer));
}

}  // namespace
}  // namespace ox
