#include "recording/audio_track_writer.h"

#include <gtest/gtest.h>

#include <climits>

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

TEST(AudioTrackWriter, ABlockTheInputCannotTakeLeavesAGap) {
  Fixture f;
  std::vector<int16_t> block(100 * 2, 1);
  f.track->appendStereo16(block.data(), 400, 100, MediaTime::make(0, 48000));
  f.state->audioReady = false;
  f.track->appendStereo16(block.data(), 400, 100, MediaTime::make(0, 48000));
  f.state->audioReady = true;
  f.track->appendStereo16(block.data(), 400, 100, MediaTime::make(0, 48000));
  EXPECT_EQ(f.track->droppedPackets(), 1);
  EXPECT_EQ(f.track->samplesWritten(), 300);
  ASSERT_EQ(f.state->audio_appends.size(), 2u);
  EXPECT_EQ(f.state->audio_appends[1].time.value, 200);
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
