#include "playback/play_sync.h"

#include <gtest/gtest.h>

#include "playback/timecode.h"

namespace ox {
namespace {

PlayerState disk(double duration, std::optional<std::string> in, std::optional<std::string> out,
                 double progress = 0) {
  PlayerState p;
  p.mode = ViewSourceMode::disk;
  p.durationSeconds = duration;
  p.inPoint = std::move(in);
  p.outPoint = std::move(out);
  p.playbackProgress = progress;
  return p;
}

TEST(PlaySync, MidSpan) {
  struct Case {
    PlayerState p;
    bool mid;
  } cases[] = {
      {disk(10, "00:00:02:00", "00:00:08:00", 0.5), true},
      {disk(10, "00:00:02:00", "00:00:08:00", 0.2), false},       // at IN
      {disk(10, "00:00:02:00", "00:00:08:00", 0.2 + 0.004), false},  // one frame after IN
      {disk(10, "00:00:02:00", "00:00:08:00", 0.2 + 0.0041), true},
      {disk(10, "00:00:02:00", "00:00:08:00", 0.8 - 0.0041), true},
      {disk(10, "00:00:02:00", "00:00:08:00", 0.9), false},
      {disk(10, std::nullopt, std::nullopt, 0.5), true},
      {disk(10, std::nullopt, std::nullopt, 0.0), false},
      {disk(0.03, std::nullopt, std::nullopt, 0.5), false},  // shorter than a frame: margin 1
      {disk(0, std::nullopt, std::nullopt, 0.5), false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(isMidSpan(cases[i].p), cases[i].mid) << i;
}

TEST(PlaySync, PlayTime) {
  // 10 s, IN 0, OUT 4 s at speed 1: 4 s.
  EXPECT_DOUBLE_EQ(*playTime(disk(10, std::nullopt, "00:00:04:00"), true, "00:00:04:00", 1.0), 4.0);
  // 20 s, IN 2 s, no OUT: 18 s; at 50 %: 36 s.
  EXPECT_DOUBLE_EQ(*playTime(disk(20, "00:00:02:00", std::nullopt), true, std::nullopt, 1.0), 18.0);
  EXPECT_DOUBLE_EQ(*playTime(disk(20, "00:00:02:00", std::nullopt), true, std::nullopt, 0.5), 36.0);
  // OUT before IN plays nothing.
  EXPECT_DOUBLE_EQ(*playTime(disk(10, "00:00:05:00", "00:00:02:00"), true, "00:00:02:00", 1.0), 0.0);
  EXPECT_FALSE(playTime(disk(10, std::nullopt, std::nullopt), false, std::nullopt, 1.0));
  EXPECT_FALSE(playTime(disk(0, std::nullopt, std::nullopt), true, std::nullopt, 1.0));
  PlayerState live = disk(10, std::nullopt, std::nullopt);
  live.mode = ViewSourceMode::live;
  EXPECT_FALSE(playTime(live, true, std::nullopt, 1.0));
}

TEST(PlaySync, Alignment) {
  // Input 2 of 20 s with IN at 2 s aligned to 4 s of play: OUT 150 frames.
  auto a = playSyncAlignment(disk(20, "00:00:02:00", std::nullopt), 4.0, 1.0);
  EXPECT_EQ(a.newOutFrames, 150);
  EXPECT_EQ(a.currentOutFrames, 500);
  EXPECT_EQ(timecodeFromFrames(a.newOutFrames), "00:00:06:00");
  // At 50 %: 100 frames.
  EXPECT_EQ(playSyncAlignment(disk(20, "00:00:02:00", std::nullopt), 4.0, 0.5).newOutFrames, 100);
  // Half frames round away from zero: 0.5 frame past IN.
  EXPECT_EQ(playSyncAlignment(disk(10, std::nullopt, std::nullopt), 0.02, 1.0).newOutFrames, 1);
}

}  // namespace
}  // namespace ox
