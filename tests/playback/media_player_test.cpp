#include "playback/media_player.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include <cmath>
#include <fstream>
#include <vector>

#include "library/thumbnails/media_file.h"
#include "media_fixtures.h"

namespace ox {
namespace {

using testing::ClipKind;
using testing::ClipRecipe;
using testing::frameIndex;
using testing::indexedClip;
using testing::waitUntil;

class MediaPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::ensureApp(); }

  // Seeks and waits for the completion; the index of the frame shown then.
  static int seekAndRead(MediaPlayer& player, double seconds) {
    bool done = false;
    player.seek(seconds, [&] { done = true; });
    if (!waitUntil([&] { return done; })) return -2;
    auto frame = player.currentFrame();
    return frame ? frameIndex(frame->picture) : -1;
  }

  // The index of the frame at the current time once it is decoded.
  static int shownIndex(MediaPlayer& player) {
    std::optional<TapFrame> frame;
    waitUntil([&] {
    if (!frame) frame = player.currentFrame();
    return frame.has_value();
  });
    return frame ? frameIndex(frame->picture) : -1;
  }

  FakePlaybackClock clock_;
};

const ClipRecipe kIntra25{ClipKind::proResIntra, 25, 100};
const ClipRecipe kLongGop50{ClipKind::h264LongGop, 50, 200};
const ClipRecipe kIntra50{ClipKind::proResIntra, 50, 120};
const ClipRecipe kLongGop25{ClipKind::h264LongGop, 25, 100};

TEST_F(MediaPlayerTest, ExactSeekLandsOnTheRequestedFrame) {
  for (const ClipRecipe& recipe : {kIntra25, kLongGop50, kIntra50, kLongGop25}) {
    MediaPlayer player(indexedClip(recipe), clock_);
    ASSERT_TRUE(player.isOpen()) << player.error();
    EXPECT_NEAR(player.nominalFrameRate(), recipe.fps, 0.01);
    EXPECT_NEAR(player.duration(), double(recipe.frames) / recipe.fps, 0.05);
    // Out of order, across key frames, backwards, both ends.
    for (int frame : {37, 3, recipe.frames - 1, 0, recipe.frames / 2 + 1, 1, recipe.frames / 2 - 7}) {
      EXPECT_EQ(seekAndRead(player, double(frame) / recipe.fps), frame)
          << "fps " << recipe.fps << " kind " << int(recipe.kind);
    }
    // A time inside a frame shows that frame; past the end the last one.
    EXPECT_EQ(seekAndRead(player, (10 + 0.6) / recipe.fps), 10);
    EXPECT_EQ(seekAndRead(player, player.duration() + 5), recipe.frames - 1);
  }
}

TEST_F(MediaPlayerTest, FrameStepsShowTheNextAndPreviousFrame) {
  for (const ClipRecipe& recipe : {kIntra25, kLongGop50}) {
    MediaPlayer player(indexedClip(recipe), clock_);
    ASSERT_TRUE(player.isOpen());
    EXPECT_EQ(seekAndRead(player, 20.0 / recipe.fps), 20);
    struct Step {
      int delta;
      int expected;
    };
    for (Step s : {Step{1, 21}, Step{1, 22}, Step{-1, 21}, Step{-5, 16}, Step{-30, 0}, Step{-1, 0}, Step{1, 1}}) {
      const double target = player.stepFrames(s.delta);
      EXPECT_NEAR(target * recipe.fps, s.expected, 1e-6);
      EXPECT_EQ(player.rate(), 0.0);
      EXPECT_TRUE(waitUntil([&] {
        auto f = player.currentFrame();
        return f && frameIndex(f->picture) == s.expected;
      })) << "step " << s.delta << " to " << s.expected;
    }
    EXPECT_EQ(seekAndRead(player, player.duration()), recipe.frames - 1);
    player.stepFrames(1);
    EXPECT_EQ(shownIndex(player), recipe.frames - 1);
  }
}

// Steps come faster than frames decode (keys held, a loaded machine): each
// still moves one frame from where the last step went.
TEST_F(MediaPlayerTest, StepsBeforeTheFrameIsDecodedEachMoveOneFrame) {
  for (const ClipRecipe& recipe : {kIntra25, kLongGop50}) {
    MediaPlayer player(indexedClip(recipe), clock_);
    ASSERT_TRUE(player.isOpen());
    EXPECT_EQ(seekAndRead(player, 20.0 / recipe.fps), 20);
    std::vector<double> targets;
    for (int delta : {1, 1, 1, -1}) targets.push_back(std::round(player.stepFrames(delta) * recipe.fps));
    EXPECT_EQ(targets, (std::vector<double>{21, 22, 23, 22}));
    EXPECT_TRUE(waitUntil([&] {
      auto f = player.currentFrame();
      return f && frameIndex(f->picture) == 22;
    }));
  }
}

TEST_F(MediaPlayerTest, ReversePlayShowsFramesInDescendingOrder) {
  for (const ClipRecipe& recipe : {kIntra25, kLongGop50}) {
    MediaPlayer player(indexedClip(recipe), clock_);
    ASSERT_TRUE(player.isOpen());
    const int start = 45;
    EXPECT_EQ(seekAndRead(player, double(start) / recipe.fps), start);
    player.play(-1.0);
    std::vector<int> seen{shownIndex(player)};
    for (int i = 1; i <= 30; ++i) {
      clock_.advance(1.0 / recipe.fps);
      seen.push_back(shownIndex(player));
    }
    std::vector<int> expected;
    for (int i = 0; i <= 30; ++i) expected.push_back(start - i);
    EXPECT_EQ(seen, expected);
    // Reverse play stops at the first frame.
    clock_.advance(2.0);
    EXPECT_EQ(player.rate(), 0.0);
    EXPECT_EQ(player.currentTime(), 0.0);
    EXPECT_EQ(shownIndex(player), 0);
  }
}

TEST_F(MediaPlayerTest, RateScalesTheMovementOfThePlayHead) {
  MediaPlayer player(indexedClip(kIntra25), clock_);
  EXPECT_EQ(seekAndRead(player, 0.4), 10);
  player.play(0.5);
  clock_.advance(0.4);  // 0.2 s of the movie
  EXPECT_EQ(shownIndex(player), 15);
  player.play(2.0);
  clock_.advance(0.2);
  EXPECT_EQ(shownIndex(player), 25);
  player.pause();
  clock_.advance(1.0);
  EXPECT_EQ(shownIndex(player), 25);
}

TEST_F(MediaPlayerTest, BoundaryEndAndPeriodicObserversRunOnTheClock) {
  MediaPlayer player(indexedClip(kIntra25), clock_);
  std::vector<double> fired;
  int ended = 0;
  std::vector<double> ticks;
  player.setBoundaryObserver({1.0, 2.0}, [&] { fired.push_back(player.currentTime()); });
  player.setEdgeObserver([&](bool atEnd) { ended += atEnd ? 1 : 100; });
  player.setPeriodicObserver(0.2, [&](double t) { ticks.push_back(t); });
  EXPECT_EQ(seekAndRead(player, 0.8), 20);
  player.play(1.0);
  clock_.advance(0.19);
  EXPECT_TRUE(fired.empty());
  clock_.advance(0.02);
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_NEAR(fired[0], 1.0, 1e-9);
  clock_.advance(1.0);
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_NEAR(fired[1], 2.0, 1e-9);
  // Reverse across the same boundary fires it again, once.
  player.play(-1.0);
  clock_.advance(0.5);
  EXPECT_EQ(fired.size(), 3u);
  player.play(1.0);
  clock_.advance(5.0);
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(player.rate(), 0.0);
  EXPECT_DOUBLE_EQ(player.currentTime(), player.duration());
  // The periodic observer reported the moving play head, not a paused one.
  ASSERT_FALSE(ticks.empty());
  const auto reports = ticks.size();
  clock_.advance(2.0);
  EXPECT_EQ(ticks.size(), reports);
  EXPECT_DOUBLE_EQ(ticks.back(), player.duration());
}

TEST_F(MediaPlayerTest, SynchronisedStartOfTwoPlayersAtOneHostTime) {
  MediaPlayer a(indexedClip(kIntra25), clock_);
  MediaPlayer b(indexedClip(kLongGop50), clock_);
  int ready = 0;
  for (auto [player, seconds] : {std::pair{&a, 0.4}, std::pair{&b, 1.0}}) {
    MediaPlayer* p = player;
    p->seek(seconds, [p, &ready] { p->preroll(1.0, [&ready] { ++ready; }); });
  }
  ASSERT_TRUE(waitUntil([&] { return ready == 2; }));
  const double start = clock_.now() + 0.05;
  a.playAt(1.0, start);
  b.playAt(1.0, start);
  clock_.advance(0.049);  // just before the host time: both still wait
  EXPECT_EQ(shownIndex(a), 10);
  EXPECT_EQ(shownIndex(b), 50);
  clock_.advance(0.001 + 0.04 + 0.0001);  // one frame of a after the host time
  EXPECT_EQ(shownIndex(a), 11);
  EXPECT_EQ(shownIndex(b), 52);
  clock_.advance(0.4);
  EXPECT_EQ(shownIndex(a), 21);
  EXPECT_EQ(shownIndex(b), 72);
}

TEST_F(MediaPlayerTest, EveryReaderOfTheTapGetsEveryFrame) {
  MediaPlayer player(indexedClip(kLongGop25), clock_);
  FrameTapReader screen(player.tap());
  FrameTapReader output(player.tap());
  EXPECT_EQ(seekAndRead(player, 0.0), 0);
  player.play(1.0);
  std::vector<int> screenSeen, outputSeen;
  for (int i = 0; i < 40; ++i) {
    const double now = clock_.now();
    std::optional<TapFrame> s, o;
    ASSERT_TRUE(waitUntil([&] {
      if (!s) s = screen.newFrame(now);
      return s.has_value();
    })) << i;
    ASSERT_TRUE((o = output.newFrame(now)).has_value()) << i;
    EXPECT_EQ(s->serial, o->serial);
    screenSeen.push_back(frameIndex(s->picture));
    outputSeen.push_back(frameIndex(o->picture));
    // A second read of the same frame is nothing new for either.
    EXPECT_FALSE(screen.newFrame(now).has_value());
    EXPECT_FALSE(output.newFrame(now).has_value());
    clock_.advance(0.04);
  }
  std::vector<int> expected;
  for (int i = 0; i < 40; ++i) expected.push_back(i);
  EXPECT_EQ(screenSeen, expected);
  EXPECT_EQ(outputSeen, expected);
}

TEST_F(MediaPlayerTest, MissingOrUnreadableFilesOpenNothingAndNeverCrash) {
  const auto dir = testing::fixtureDir();
  {
    std::ofstream text(dir / "notes.mov");
    text << "not a movie";
  }
  const auto good = indexedClip(kLongGop25);
  const auto cut = dir / "cut.mov";
  std::filesystem::copy_file(good, cut, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::resize_file(cut, std::filesystem::file_size(good) / 3);
  for (const auto& path : {dir / "missing.mov", dir / "notes.mov", dir, std::filesystem::path("http://example.com/a.mov")}) {
    MediaPlayer player(path, clock_);
    EXPECT_FALSE(player.isOpen()) << path;
    EXPECT_FALSE(player.error().empty());
    EXPECT_EQ(player.duration(), 0.0);
    bool done = false;
    player.seek(1.0, [&] { done = true; });
    player.play(1.0);
    player.stepFrames(1);
    EXPECT_TRUE(waitUntil([&] { return done; }));
    EXPECT_FALSE(player.currentFrame().has_value());
    EXPECT_FALSE(player.tap()->frameAt(clock_.now()).has_value());
  }
  // A cut-off movie plays what it has and stops at what it lacks.
  MediaPlayer player(cut, clock_);
  if (player.isOpen()) {
    bool done = false;
    player.seek(player.duration() * 0.9, [&] { done = true; });
    EXPECT_TRUE(waitUntil([&] { return done; }));
    player.play(-1.0);
    clock_.advance(0.5);
    player.stepFrames(-1);
  }
}

// An observer may delete the player it was called by; nothing of the player
// is touched after that (the sanitizer build catches a read of freed memory).
TEST_F(MediaPlayerTest, AnObserverMayDeleteItsPlayer) {
  enum class By { tickAtTheEnd, end, boundary, seekCompletion };
  for (const By by : {By::tickAtTheEnd, By::end, By::boundary, By::seekCompletion}) {
    auto player = std::make_unique<MediaPlayer>(indexedClip(kIntra25), clock_);
    MediaPlayer* p = player.get();
    bool endSeen = false;
    player->setEdgeObserver([&](bool) {
      endSeen = true;
      if (by == By::end) player.reset();
    });
    player->setPeriodicObserver(0.2, [&](double t) {
      if (by == By::tickAtTheEnd && t >= p->duration()) player.reset();
    });
    player->setBoundaryObserver({3.9}, [&] {
      if (by == By::boundary) player.reset();
    });
    EXPECT_EQ(seekAndRead(*player, 3.5), 87);
    if (by == By::seekCompletion) {
      player->seek(3.6, [&] { player.reset(); });
      EXPECT_TRUE(waitUntil([&] { return !player; })) << int(by);
      continue;
    }
    player->play(1.0);
    for (int i = 0; i < 40 && player; ++i) clock_.advance(0.02);
    EXPECT_FALSE(player) << int(by);
    EXPECT_EQ(endSeen, by == By::end) << int(by);
  }
}

// While playing, the head may pass a seek's target before the decoder wakes
// (a busy machine): the seek completes with the frame at the head.
TEST_F(MediaPlayerTest, ASeekOvertakenByThePlayHeadStillCompletes) {
  for (const ClipRecipe& recipe : {kIntra25, kLongGop50}) {
    MediaPlayer player(indexedClip(recipe), clock_);
    EXPECT_EQ(seekAndRead(player, 0.2), recipe.fps / 5);
    player.play(1.0);
    bool done = false;
    player.seek(2.0, [&] { done = true; });
    clock_.advance(0.5);  // well within any deadline
    EXPECT_TRUE(waitUntil([&] { return done; }, 5000)) << recipe.fps;
    EXPECT_EQ(shownIndex(player), recipe.fps * 5 / 2);
  }
}

TEST_F(MediaPlayerTest, PicturesTooLargeToHoldAreRefused) {
  struct Case {
    int width;
    int height;
    bool opens;
  };
  for (const Case& c : {Case{8192, 16, true}, Case{8200, 16, false}, Case{16, 8200, false}}) {
    const auto path =
        testing::fixtureDir() / ("size_" + std::to_string(c.width) + "x" + std::to_string(c.height) + ".mov");
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                            QString("color=c=gray:s=%1x%2:r=25").arg(c.width).arg(c.height), "-frames:v", "2",
                            "-c:v", "prores_ks", "-profile:v", "0", QString::fromStdString(path.string())});
    ASSERT_TRUE(ffmpeg.waitForFinished(60000));
    ASSERT_TRUE(std::filesystem::exists(path));
    MediaPlayer player(path, clock_);
    EXPECT_EQ(player.isOpen(), c.opens) << c.width << "x" << c.height;
    if (!c.opens) {
      EXPECT_EQ(player.error(), "picture too large");
    }
    EXPECT_EQ(mediaFramePicture(path, 0, 64, 64) != nullptr, c.opens) << c.width << "x" << c.height;
  }
}

// A take with missed frames keeps their times: the file has gaps, and its
// average rate runs below the rate it was shot at.
TEST_F(MediaPlayerTest, TheFrameRateIsTheDeclaredOneNotTheAverage) {
  const auto path = testing::fixtureDir() / "gaps_25.mov";
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=64x36:r=25", "-frames:v", "100",
                          "-vf", "select='not(between(n,20,29))'", "-fps_mode", "passthrough", "-c:v", "prores_ks",
                          "-profile:v", "0", QString::fromStdString(path.string())});
  ASSERT_TRUE(ffmpeg.waitForFinished(60000));
  MediaPlayer player(path, clock_);
  ASSERT_TRUE(player.isOpen()) << player.error();
  EXPECT_NEAR(player.duration(), 4.4, 0.05);  // 100 frames over 110 frame periods
  EXPECT_NEAR(player.nominalFrameRate(), 25.0, 1e-6);
}

// Reverse play reaching the start of the movie takes the way the end does:
// the player pauses on the first frame and the edge observer hears of it,
// also while a seek is still decoding (its completion finds the time
// already reported).
TEST_F(MediaPlayerTest, ReversePlayReachingTheStartIsReportedAsAnEdge) {
  for (const bool seekInFlight : {false, true}) {
    MediaPlayer player(indexedClip(kLongGop50), clock_);
    std::vector<bool> edges;
    std::vector<double> ticks;
    player.setEdgeObserver([&](bool atEnd) { edges.push_back(atEnd); });
    player.setPeriodicObserver(0.2, [&](double t) { ticks.push_back(t); });
    EXPECT_EQ(seekAndRead(player, 1.0), 50);
    bool seekDone = false;
    if (seekInFlight) player.seek(0.1, [&] { seekDone = true; });
    player.play(-1.0);
    clock_.advance(seekInFlight ? 0.3 : 1.3);  // the completion is not served before the start is reached
    EXPECT_EQ(edges, std::vector<bool>{false}) << seekInFlight;
    EXPECT_EQ(player.rate(), 0.0);
    EXPECT_EQ(player.currentTime(), 0.0);
    EXPECT_TRUE(waitUntil([&] { return seekDone || !seekInFlight; }));
    EXPECT_EQ(shownIndex(player), 0);
    ASSERT_FALSE(ticks.empty());
    EXPECT_EQ(ticks.back(), 0.0);
    clock_.advance(1.0);
    EXPECT_EQ(edges.size(), 1u) << "paused at the start: no second arrival";
  }
}

// A take that missed frames 5-8 (their times left empty): a step moves to
// the next frame that exists in either direction, and the head stands on
// that frame's own time. Stepping from frame 9 before frame 4 was ever
// decoded aims at the gap and lands on frame 4 itself.
TEST_F(MediaPlayerTest, StepsCrossAGapInTheTimesOneFrameAtATime) {
  for (const ClipRecipe& recipe : {kIntra25, kLongGop25}) {
    MediaPlayer player(testing::gappedClip(recipe, 5, 4), clock_);
    ASSERT_TRUE(player.isOpen()) << player.error();
    EXPECT_EQ(seekAndRead(player, 2.0 / 25), 2);
    struct Step {
      int delta;
      int expected;
    };
    for (Step s : {Step{1, 3}, Step{1, 4}, Step{1, 9}, Step{1, 10}, Step{-1, 9}, Step{-1, 4}, Step{-1, 3},
                   Step{2, 9}, Step{-2, 3}, Step{1, 4}, Step{1, 9}}) {
      bool done = false;
      player.stepFrames(s.delta, [&] { done = true; });
      ASSERT_TRUE(waitUntil([&] { return done; })) << "step " << s.delta << " to " << s.expected;
      EXPECT_EQ(shownIndex(player), s.expected) << "kind " << int(recipe.kind) << " step " << s.delta;
      EXPECT_NEAR(player.currentTime() * 25, s.expected, 1e-6) << "kind " << int(recipe.kind);
    }
    MediaPlayer fresh(testing::gappedClip(recipe, 5, 4), clock_);
    EXPECT_EQ(seekAndRead(fresh, 9.0 / 25), 9);
    bool done = false;
    fresh.stepFrames(-1, [&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; })) << "kind " << int(recipe.kind) << " at " << fresh.currentTime() * 25
                                                  << " shows " << shownIndex(fresh);
    EXPECT_EQ(shownIndex(fresh), 4) << "kind " << int(recipe.kind);
    EXPECT_NEAR(fresh.currentTime() * 25, 4, 1e-6) << "kind " << int(recipe.kind);
  }
}

// Reverse play over two key-frame seams shows every frame backwards, and
// decodes each group once: a group is decoded whole and played from the cache.
// Steps forward through a long-GOP group, each asked for as soon as the
// last is shown (while the frames ahead are still decoding): the decoder goes
// on from the frames it has, never back to the group's key frame. Dropping a
// frame decoded for a step already passed made each step decode the group
// again from its key frame.
TEST_F(MediaPlayerTest, StepsForwardInALongGopGroupDecodeEachFrameOnce) {
  // A key frame every 25 frames; large enough that the frames ahead are still
  // decoding when the next step comes.
  MediaPlayer player(indexedClip(kLongGop25, 1280, 720), clock_);
  ASSERT_TRUE(player.isOpen());
  EXPECT_EQ(seekAndRead(player, 28.0 / 25), 28);
  const int64_t before = player.framesDecoded();
  const int steps = 15;
  for (int i = 1; i <= steps; ++i) {
    bool done = false;
    player.stepFrames(1, [&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    auto f = player.currentFrame();
    ASSERT_TRUE(f);
    EXPECT_EQ(frameIndex(f->picture), 28 + i);
  }
  // Frames 29-43 and at most the frames ahead (3) and one more in flight;
  // a seek back to frame 25 per step would decode several more each time.
  EXPECT_LE(player.framesDecoded() - before, steps + 4 + 1);
}

TEST_F(MediaPlayerTest, ReversePlayDecodesEachKeyFrameGroupOnce) {
  MediaPlayer player(indexedClip(kLongGop25), clock_);  // a key frame every 25 frames
  ASSERT_TRUE(player.isOpen());
  const int start = 60, stop = 5;
  EXPECT_EQ(seekAndRead(player, double(start) / 25), start);
  const int64_t before = player.framesDecoded();
  player.play(-1.0);
  std::vector<int> seen{shownIndex(player)};
  for (int i = start - 1; i >= stop; --i) {
    clock_.advance(1.0 / 25);
    seen.push_back(shownIndex(player));
  }
  std::vector<int> expected;
  for (int i = start; i >= stop; --i) expected.push_back(i);
  EXPECT_EQ(seen, expected);
  // Frames 50-59, 25-49 and 0-24, each once; a chunk-wise decode from the
  // key frame would decode the frames near each group's start again and again.
  const int64_t decoded = player.framesDecoded() - before;
  EXPECT_GE(decoded, start);
  EXPECT_LE(decoded, start + 5);
}

// In reverse, a long-GOP group is decoded as soon as the head enters the
// group after it, so a busy core has a whole group's play time for it (not
// only the last chunks'); and each frame is decoded once, the next group's
// key frame not again at the end of every group.
TEST_F(MediaPlayerTest, ReversePlayDecodesTheEarlierGroupWhileTheCurrentOnePlays) {
  MediaPlayer player(indexedClip(kLongGop25), clock_);  // key frames at 0, 25, 50 and 75
  ASSERT_TRUE(player.isOpen());
  const int last = kLongGop25.frames - 1, top = 74;  // the last frame of the group 50-74
  EXPECT_EQ(seekAndRead(player, double(last) / 25), last);
  const int64_t before = player.framesDecoded();
  player.play(-1.0);
  for (int i = last - 1; i >= top; --i) {
    clock_.advance(1.0 / 25);
    ASSERT_EQ(shownIndex(player), i);
  }
  // What the tap will show when the head, standing on `top`, reaches `i`.
  auto cachedFor = [&](int i) {
    auto f = player.tap()->frameAt(clock_.now() + double(top - i) / 25);
    return f ? frameIndex(f->picture) : -1;
  };
  EXPECT_TRUE(waitUntil([&] {
    for (int i = top; i >= 25; --i)
      if (cachedFor(i) != i) return false;
    return true;
  })) << "frame 25 not ready with the head on " << top << ": " << cachedFor(25);
  for (int i = top - 1; i >= 0; --i) {
    clock_.advance(1.0 / 25);
    ASSERT_EQ(shownIndex(player), i);
  }
  EXPECT_EQ(player.framesDecoded() - before, last);  // 0-98, once each
}

// Decoded pictures reuse the pixels of the ones the cache let go: playing on
// allocates nothing new.
TEST_F(MediaPlayerTest, PlayingOnReusesThePicturesPixels) {
  MediaPlayer player(indexedClip(kIntra25), clock_);
  ASSERT_TRUE(player.isOpen());
  FrameTapReader screen(player.tap());
  EXPECT_EQ(seekAndRead(player, 0.0), 0);
  player.play(1.0);
  int madeAfterStart = 0;
  for (int i = 0; i < 90; ++i) {
    std::optional<TapFrame> f;
    ASSERT_TRUE(waitUntil([&] { return player.currentFrame().has_value(); })) << i;
    f = screen.newFrame(clock_.now());
    if (f) { EXPECT_EQ(frameIndex(f->picture), i); }
    if (i == 20) madeAfterStart = player.pictureBlocksMade();
    clock_.advance(0.04);
  }
  EXPECT_GE(player.framesDecoded(), 90);
  EXPECT_GT(madeAfterStart, 0);
  EXPECT_EQ(player.pictureBlocksMade(), madeAfterStart);
}

// A reader that shows a smaller picture gets frames at its size; an output
// that needs the full picture gets it, the paused frame decoded again.
TEST_F(MediaPlayerTest, PicturesAreConvertedAtTheSizeTheReadersNeed) {
  MediaPlayer::Options options;
  options.readerLease = 600;  // readers count however slowly this test runs
  MediaPlayer player(indexedClip(kIntra25, 640, 360), clock_, options);
  ASSERT_TRUE(player.isOpen());
  FrameTapReader screen(player.tap());
  screen.setWantedSize(QSize(320, 200));
  screen.newFrame(clock_.now());
  EXPECT_EQ(seekAndRead(player, 10.0 / 25), 10);
  auto frame = player.currentFrame();
  ASSERT_TRUE(frame && frame->picture);
  EXPECT_EQ(frame->picture->image().size(), QSize(356, 200));  // covers the view, aspect kept
  FrameTapReader output(player.tap());
  output.newFrame(clock_.now());
  std::optional<TapFrame> full;
  EXPECT_TRUE(waitUntil([&] {
    auto f = output.newFrame(clock_.now());
    if (f && f->picture && f->picture->width() == 640) full = f;
    return full.has_value();
  }));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->picture->image().size(), QSize(640, 360));
  EXPECT_EQ(frameIndex(full->picture), 10);
}

// A view that stops reading (hidden) leaves the pictures at its size: with
// no reader left that needs the full picture there is none to make.
TEST_F(MediaPlayerTest, PicturesStayAtTheViewsSizeOnceNoReaderCounts) {
  MediaPlayer::Options options;
  options.readerLease = 0;  // a read counts no longer than the read itself
  MediaPlayer player(indexedClip(kIntra25, 640, 360), clock_, options);
  ASSERT_TRUE(player.isOpen());
  FrameTapReader screen(player.tap());
  screen.setWantedSize(QSize(320, 200));
  screen.newFrame(clock_.now());
  EXPECT_EQ(seekAndRead(player, 10.0 / 25), 10);
  screen.setCounted(false);
  for (int frame : {30, 60, 20}) {
    screen.newFrame(clock_.now());  // read, but not counted
    EXPECT_EQ(seekAndRead(player, frame / 25.0), frame);
    auto f = player.currentFrame();
    ASSERT_TRUE(f && f->picture);
    EXPECT_EQ(f->picture->image().size(), QSize(356, 200)) << frame;
  }
}

}  // namespace
}  // namespace ox
