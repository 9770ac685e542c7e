#include "playback/media_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media_fixtures.h"

namespace ox {
namespace {

using testing::ClipKind;
using testing::ClipRecipe;
using testing::frameIndex;
using testing::indexedClip;
using Purpose = MediaDecoder::SeekFor;

// The indices burnt into the next `count` frames from the one at `seconds` on.
std::vector<int> framesFrom(MediaDecoder& decoder, double seconds, int count) {
  std::vector<int> out;
  while (static_cast<int>(out.size()) < count) {
    auto f = decoder.next();
    if (!f) break;
    if (f->time + f->duration <= seconds + 1e-3) continue;
    out.push_back(frameIndex(decoder.picture()));
  }
  return out;
}

// Each purpose decodes its own way, yet every one lands on the frame asked
// for and goes on in order, after seeks made for the other purposes.
TEST(MediaDecoderTest, EverySeekPurposeLandsOnTheFrameAndDecodesOnInOrder) {
  testing::ensureApp();
  for (const ClipRecipe& recipe : {ClipRecipe{ClipKind::proResIntra, 25, 100}, ClipRecipe{ClipKind::h264LongGop, 25, 100}}) {
    std::string error;
    auto decoder = MediaDecoder::open(indexedClip(recipe), &error);
    ASSERT_TRUE(decoder) << error;
    struct Case {
      Purpose purpose;
      int frame;
    };
    for (const Case& c : {Case{Purpose::Still, 37}, Case{Purpose::Play, 12}, Case{Purpose::Reverse, 61},
                          Case{Purpose::Still, 60}, Case{Purpose::Play, 90}, Case{Purpose::Still, 0}}) {
      const double at = c.frame / 25.0;
      ASSERT_TRUE(decoder->seekTo(at, {}, c.purpose));
      EXPECT_EQ(framesFrom(*decoder, at, 4), (std::vector<int>{c.frame, c.frame + 1, c.frame + 2, c.frame + 3}))
          << "purpose " << int(c.purpose) << " intra " << decoder->intraOnly();
    }
  }
}

// Intra-only media is set up differently for a still and for play, and a
// seek costs it no more than the next frame: it is not decoded on for the
// other. Long-GOP media always decodes on (a seek costs it a group).
TEST(MediaDecoderTest, IntraMediaDecodesOnOnlyForThePurposeItWasSetUpFor) {
  testing::ensureApp();
  struct Case {
    ClipKind kind;
    Purpose seekFor;
    bool suitsPlay, suitsStill, suitsReverse;
  };
  for (const Case& c : {Case{ClipKind::proResIntra, Purpose::Play, true, false, false},
                        Case{ClipKind::proResIntra, Purpose::Still, false, true, true},
                        Case{ClipKind::proResIntra, Purpose::Reverse, false, true, true},
                        Case{ClipKind::h264LongGop, Purpose::Still, true, true, true},
                        Case{ClipKind::h264LongGop, Purpose::Reverse, true, true, true}}) {
    std::string error;
    auto decoder = MediaDecoder::open(indexedClip({c.kind, 25, 100}), &error);
    ASSERT_TRUE(decoder) << error;
    ASSERT_TRUE(decoder->seekTo(1.0, {}, c.seekFor));
    ASSERT_TRUE(decoder->next());
    const std::string what = "kind " + std::to_string(int(c.kind)) + " seek for " + std::to_string(int(c.seekFor));
    EXPECT_EQ(decoder->suits(Purpose::Play), c.suitsPlay) << what;
    EXPECT_EQ(decoder->suits(Purpose::Still), c.suitsStill) << what;
    EXPECT_EQ(decoder->suits(Purpose::Reverse), c.suitsReverse) << what;
  }
}

}  // namespace
}  // namespace ox
