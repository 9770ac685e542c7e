// Clip thumbnails: the real decoder on movies made by FFmpeg, and the cache
// and request sharing with a maker the test controls.
#include "library_test_support.h"
#include "library/thumbnails/clip_thumbnails.h"
#include "library/thumbnails/media_file.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <fstream>

namespace ox {
namespace {

namespace fs = std::filesystem;

using testing::ensureApp;

using testing::waitFor;

// Test movies are made with the ffmpeg command-line tool, so it must be on the PATH. A non-zero
// exit status fails the test and shows the command.
void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// The per-channel allowance below 40 absorbs the colour shift of lossy mpeg4 coding.
bool near(QRgb pixel, QColor expected) {
  QColor c(pixel);
  return std::abs(c.red() - expected.red()) < 40 && std::abs(c.green() - expected.green()) < 40 &&
         std::abs(c.blue() - expected.blue()) < 40;
}

// ensureApp runs before any ClipThumbnails is made. Each test writes into its own temporary
// directory, which QTemporaryDir removes when the fixture is destroyed.
class Thumbnails : public ::testing::Test {
 protected:
  void SetUp() override {
    ensureApp();
    ASSERT_TRUE(tmp_.isValid());
    root_ = tmp_.path().toStdString();
  }
  // Asks `thumbs` for `file` and waits for the answer.
  PicturePtr request(ClipThumbnails& thumbs, const fs::path& file) {
    // done and result are captured by reference. The method returns once the callback has set done
    // or waitFor gives up. On a timeout it records a failure and returns whatever result holds.
    bool done = false;
    PicturePtr result;
    thumbs.image(file, [&](PicturePtr p) {
      result = std::move(p);
      done = true;
    });
    EXPECT_TRUE(waitFor([&] { return done; }));
    return result;
  }
  QTemporaryDir tmp_;
  fs::path root_;
};

TEST_F(Thumbnails, FullHdTakeGivesAQuarterSizePictureFromTheMiddle) {
  // Ten seconds: red, then green from 4 s to 6 s, then blue. Key frames every
  // 3 s, so the middle is only reached by decoding on from a key frame.
  const fs::path movie = root_ / "take.mov";
  // Red for 4 s, green for 2 s and blue for 4 s gives 250 frames at 25 fps. -g 75 places key
  // frames at 0, 3, 6 and 9 s. The huge -sc_threshold stops the colour changes from adding key
  // frames. The middle frame at 5 s is green, but the key frame before it at 3 s is red.
  run("ffmpeg -nostdin -v error -y -f lavfi -i color=red:s=1920x1080:r=25:d=4 "
      "-f lavfi -i color=0x00ff00:s=1920x1080:r=25:d=2 -f lavfi -i color=blue:s=1920x1080:r=25:d=4 "
      "-filter_complex '[0][1][2]concat=n=3:v=1:a=0' -c:v mpeg4 -g 75 -sc_threshold 1000000000 -q:v 5 '" + movie.string() + "'");
  ClipThumbnails thumbs;
  PicturePtr p = request(thumbs, movie);
  ASSERT_TRUE(p);
  // A quarter of 1920x1080 is 480x270, and (240, 135) is its centre.
  EXPECT_EQ(p->width(), 480);
  EXPECT_EQ(p->height(), 270);
  EXPECT_TRUE(near(p->image().pixel(240, 135), QColor(0, 255, 0))) << std::hex << p->image().pixel(240, 135);
  // Once answered, the picture is cached and no request is left in flight.
  EXPECT_TRUE(thumbs.isCached(movie));
  EXPECT_EQ(thumbs.inFlightCount(), 0u);
}

TEST_F(Thumbnails, RotatedRecordingComesOutUpright) {
  // Stored landscape, left half red, right half blue, with a display matrix
  // that turns it a quarter counter-clockwise (as FFmpeg's own player shows it):
  // upright it is portrait with blue on top.
  const fs::path plain = root_ / "plain.mov";
  const fs::path rotated = root_ / "rotated.mov";
  run("ffmpeg -nostdin -v error -y -f lavfi -i "
      "'color=blue:s=640x360:r=25:d=2,drawbox=x=0:y=0:w=320:h=360:color=red:t=fill' -c:v mpeg4 -q:v 3 '" +
      plain.string() + "'");
  // -c copy leaves the picture data unchanged and only adds the rotate tag to the video stream.
  run("ffmpeg -nostdin -v error -y -i '" + plain.string() + "' -c copy -metadata:s:v:0 rotate=90 '" +
      rotated.string() + "'");
  // Upright, the picture is 360x640. The 270 height limit binds: 270/640 = 0.421875, and 360 times
  // that is 151.875, which rounds to 152.
  PicturePtr p = ClipThumbnails::makeImage(rotated);
  ASSERT_TRUE(p);
  EXPECT_LE(p->width(), 480);
  EXPECT_EQ(p->height(), 270);
  EXPECT_EQ(p->width(), 152);  // 360 x 640 scaled to fit 270 high
  // Samples are taken 20 pixels in from the top and bottom edges at the horizontal centre.
  EXPECT_TRUE(near(p->image().pixel(p->width() / 2, 20), Qt::blue));
  EXPECT_TRUE(near(p->image().pixel(p->width() / 2, p->height() - 20), Qt::red));

  // The untagged file scales 640x360 straight to 480x270, with red still on its left.
  PicturePtr upright = ClipThumbnails::makeImage(plain);
  ASSERT_TRUE(upright);
  EXPECT_EQ(upright->width(), 480);
  EXPECT_TRUE(near(upright->image().pixel(20, 135), Qt::red));
}

TEST_F(Thumbnails, FilesWithoutAPictureGiveNothing) {
  // These files exist but hold no movie. With the missing path and the directory itself, every
  // case must give no picture.
  std::ofstream(root_ / "notes.mov") << "not a movie at all";
  std::ofstream(root_ / "empty.mov");
  EXPECT_FALSE(ClipThumbnails::makeImage(root_ / "missing.mov"));
  EXPECT_FALSE(ClipThumbnails::makeImage(root_ / "notes.mov"));
  EXPECT_FALSE(ClipThumbnails::makeImage(root_ / "empty.mov"));
  EXPECT_FALSE(ClipThumbnails::makeImage(root_));
  EXPECT_FALSE(probeMediaFile(root_ / "notes.mov"));

  ClipThumbnails thumbs;
  bool answered = false;
  // answered is checked right after the call with no waiting, so a non-local URL must be answered
  // with null before image() returns.
  thumbs.image(QUrl(QStringLiteral("https://example.com/a.mov")), [&](PicturePtr p) {
    answered = true;
    EXPECT_FALSE(p);
  });
  EXPECT_TRUE(answered) << "only local files are read";
  EXPECT_EQ(thumbs.inFlightCount(), 0u);
}

PicturePtr smallPicture() {
  QImage image(4, 3, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  return Picture::fromImage(image);
}

TEST_F(Thumbnails, ConcurrentRequestsShareOneDecode) {
  std::atomic<int> calls{0};
  std::atomic<bool> release{false};
  ClipThumbnails thumbs([&](const fs::path&) {
    ++calls;
    while (!release) QThread::msleep(1);
    return smallPicture();
  });
  std::vector<PicturePtr> answers;
  for (int i = 0; i < 2; ++i) thumbs.image("/takes/a.mov", [&](PicturePtr p) { answers.push_back(p); });
  EXPECT_EQ(thumbs.inFlightCount(), 1u);
  release = true;
  ASSERT_TRUE(waitFor([&] { return answers.size() == 2; }));
  EXPECT_EQ(calls.load(), 1);
  ASSERT_TRUE(answers[0]);
  // Both callbacks receive the very same picture pointer, not two equal copies.
  EXPECT_EQ(answers[0], answers[1]);
  EXPECT_EQ(thumbs.inFlightCount(), 0u);
  EXPECT_TRUE(thumbs.isCached("/takes/a.mov"));

  // From the cache: at once, no new decode.
  PicturePtr cached;
  // cached is checked with no waiting, so a cache hit is answered before image() returns.
  thumbs.image("/takes/a.mov", [&](PicturePtr p) { cached = p; });
  EXPECT_EQ(cached, answers[0]);
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(Thumbnails, FailuresAreNotKeptSoTheNextRequestTriesAgain) {
  std::atomic<int> calls{0};
  std::atomic<bool> fileThere{false};
  // The maker gives nullptr until fileThere is set. A failed result is not cached, so the second
  // request calls the maker again and calls reaches 2.
  ClipThumbnails thumbs([&](const fs::path&) {
    ++calls;
    return fileThere ? smallPicture() : nullptr;
  });
  EXPECT_FALSE(request(thumbs, "/takes/late.mov"));
  EXPECT_FALSE(thumbs.isCached("/takes/late.mov"));
  fileThere = true;
  EXPECT_TRUE(request(thumbs, "/takes/late.mov"));
  EXPECT_EQ(calls.load(), 2);
}

TEST_F(Thumbnails, CacheKeepsTheMostRecentlyUsed) {
  std::atomic<int> calls{0};
  // The second constructor argument sets the cache capacity to 3 pictures.
  ClipThumbnails thumbs(
      [&](const fs::path&) {
        ++calls;
        return smallPicture();
      },
      3);
  for (const char* name : {"/a", "/b", "/c"}) request(thumbs, name);
  request(thumbs, "/a");  // used again: now the newest
  request(thumbs, "/d");  // drops /b, the least recently used
  EXPECT_EQ(thumbs.cachedCount(), 3u);
  EXPECT_TRUE(thumbs.isCached("/a"));
  EXPECT_FALSE(thumbs.isCached("/b"));
  EXPECT_TRUE(thumbs.isCached("/c"));
  EXPECT_TRUE(thumbs.isCached("/d"));
  EXPECT_EQ(calls.load(), 4);

  // Made with the default limit, then given 320 distinct paths. The last checks only hold if
  // kCacheLimit is below 320.
  ClipThumbnails bounded([](const fs::path&) { return smallPicture(); });
  for (int i = 0; i < 320; ++i) request(bounded, "/take" + std::to_string(i));
  EXPECT_EQ(bounded.cachedCount(), ClipThumbnails::kCacheLimit);
  EXPECT_TRUE(bounded.isCached("/take319"));
  EXPECT_FALSE(bounded.isCached("/take0"));
}

}  // namespace
}  // namespace ox
