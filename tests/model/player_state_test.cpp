/*
 * Checks how PlayerState and MarkerPair are written to and read from JSON: the text of a default
 * state, a full round trip, which keys are required, exact matching of enum texts, and how
 * MarkerPair behaves as a key in a hash set.
 */
#include "model/json.h"
#include "model/player_state.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace ox {
namespace {

TEST(PlayerState, DefaultEncodesToSixKeys) {
  // The optional loadedClipID, inPoint and outPoint are left out while empty, which leaves six
  // keys in this fixed order.
  EXPECT_EQ(*encodeJSON(PlayerState{}),
            R"({"mode":"Live","playbackState":"paused","playbackProgress":0,"loopEnabled":false,)"
            R"("durationSeconds":10,"markedRanges":[]})");
}

TEST(PlayerState, LoadedTakeAndMarksRoundTrip) {
  PlayerState s;
  s.mode = ViewSourceMode::disk;
  s.loadedClipID = Uuid::random();
  s.playbackState = PlaybackState::reverse;
  s.playbackProgress = 0.4375;
  s.loopEnabled = true;
  // 0.4375 is exact in binary and 12.2 is not; both must read back equal.
  s.durationSeconds = 12.2;
  s.inPoint = "00:00:01:05";
  s.outPoint = "00:00:09:24";
  // A marker pair may have an empty in point.
  s.markedRanges = {{"00:00:00:00", "00:00:00:10"}, {"", "00:00:11:00"}};
  const auto text = *encodeJSON(s);
  const auto back = decodeJSON<PlayerState>(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->mode, s.mode);
  EXPECT_EQ(back->loadedClipID, s.loadedClipID);
  EXPECT_EQ(back->playbackState, s.playbackState);
  EXPECT_EQ(back->playbackProgress, s.playbackProgress);
  EXPECT_EQ(back->loopEnabled, s.loopEnabled);
  EXPECT_EQ(back->durationSeconds, s.durationSeconds);
  EXPECT_EQ(back->inPoint, s.inPoint);
  EXPECT_EQ(back->outPoint, s.outPoint);
  EXPECT_EQ(back->markedRanges, s.markedRanges);
  // Writing the state that was read back must reproduce the same text byte for byte.
  EXPECT_EQ(*encodeJSON(*back), text);
}

TEST(PlayerState, RequiredAndOptionalKeys) {
  const std::string base =
      R"("mode":"Disk","playbackState":"playing","playbackProgress":0.5,"loopEnabled":true,"durationSeconds":3)";
  struct Case {
    std::string json;
    bool ok;
  };
  // Enum texts must match in case ("Live", "paused"), markedRanges must be an array, and a quoted
  // number is not a double.
  const Case cases[] = {
      {"{" + base + R"(,"markedRanges":[]})", true},
      {"{" + base + R"(,"markedRanges":[],"inPoint":null,"loadedClipID":null})", true},
      {"{" + base + "}", false},                                              // markedRanges is required
      {"{" + base + R"(,"markedRanges":null})", false},
      {"{" + base + R"(,"markedRanges":[],"loadedClipID":"x"})", false},  // malformed UUID
      {R"({"mode":"live","playbackState":"playing","playbackProgress":0,"loopEnabled":true,"durationSeconds":3,"markedRanges":[]})",
       false},
      {R"({"mode":"Disk","playbackState":"Paused","playbackProgress":0,"loopEnabled":true,"durationSeconds":3,"markedRanges":[]})",
       false},
      {R"({"mode":"Disk","playbackState":"paused","playbackProgress":"0","loopEnabled":true,"durationSeconds":3,"markedRanges":[]})",
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeJSON<PlayerState>(c.json).ok(), c.ok) << c.json;
  // The unknown key x is ignored, and a null inPoint reads as absent, just as the missing
  // loadedClipID does.
  const auto s = decodeJSON<PlayerState>("{" + base + R"(,"markedRanges":[],"inPoint":null,"x":1})");
  EXPECT_FALSE(s->inPoint.has_value());
  EXPECT_FALSE(s->loadedClipID.has_value());
  EXPECT_EQ(s->playbackState, PlaybackState::playing);
}

TEST(MarkerPair, BothTextsRequiredAndSetsCountPairsOnce) {
  EXPECT_TRUE(decodeJSON<MarkerPair>(R"({"inPoint":"","outPoint":"00:00:01:00"})").ok());
  EXPECT_FALSE(decodeJSON<MarkerPair>(R"({"inPoint":"00:00:00:00"})").ok());
  EXPECT_FALSE(decodeJSON<MarkerPair>(R"({"inPoint":"a","outPoint":1})").ok());
  // Equality and hashing depend on order: the two {a, b} pairs count once, while {b, a} is a
  // separate entry.
  std::unordered_set<MarkerPair> set{{"a", "b"}, {"a", "b"}, {"b", "a"}};
  EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace ox
