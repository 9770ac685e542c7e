#include "tools/media_overlay.h"

#include "tools/overlay_media_files.h"
#include "tools_test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>

namespace ox {
namespace {

// --- A tiny GIF writer for fixtures: 4-colour palette, solid frames -------

const QColor kPalette[4] = {Qt::red, Qt::green, Qt::blue, Qt::white};

void put16(QByteArray& b, int v) {
  b.append(char(v & 0xff));
  b.append(char((v >> 8) & 0xff));
}

// LZW data of w*h pixels of one index, with a clear code before every two
// pixels so the code width stays at 3 bits.
QByteArray lzw(int pixels, int index) {
  std::vector<int> codes;
  for (int i = 0; i < pixels; i += 2) {
    codes.push_back(4);
    codes.push_back(index);
    if (i + 1 < pixels) codes.push_back(index);
  }
  codes.push_back(5);
  QByteArray bytes;
  int acc = 0, bits = 0;
  for (int c : codes) {
    acc |= c << bits;
    bits += 3;
    while (bits >= 8) {
      bytes.append(char(acc & 0xff));
      acc >>= 8;
      bits -= 8;
    }
  }
  if (bits > 0) bytes.append(char(acc & 0xff));
  QByteArray out;
  out.append(char(2));  // minimum code size
  for (int i = 0; i < bytes.size(); i += 255) {
    const QByteArray chunk = bytes.mid(i, 255);
    out.append(char(chunk.size()));
    out.append(chunk);
  }
  out.append(char(0));
  return out;
}

struct GifFrame {
  int index;                  // palette entry filling the frame
  std::optional<int> delay;   // centiseconds; none: no control block
};

QString writeGif(const QString& path, const std::vector<GifFrame>& frames, int w = 4, int h = 4) {
  QByteArray b("GIF89a");
  put16(b, w);
  put16(b, h);
  b.append(char(0xF1));  // global table of 4 colours
  b.append(char(0));
  b.append(char(0));
  for (const QColor& c : kPalette) {
    b.append(char(c.red()));
    b.append(char(c.green()));
    b.append(char(c.blue()));
  }
  for (const auto& f : frames) {
    if (f.delay) {
      b.append("\x21\xF9\x04", 3);
      b.append(char(0x04));  // disposal: keep
      put16(b, *f.delay);
      b.append(char(0));
      b.append(char(0));
    }
    b.append(char(0x2C));
    put16(b, 0);
    put16(b, 0);
    put16(b, w);
    put16(b, h);
    b.append(char(0));
    b.append(lzw(w * h, f.index));
  }
  b.append(char(0x3B));
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(b);
  return path;
}

int paletteIndex(const QImage& img) {
  const QColor c = img.pixelColor(1, 1);
  for (int i = 0; i < 4; ++i)
    if (c == kPalette[i]) return i;
  return -1;
}

TEST(MediaOverlaySource, KindComesFromTheExtension) {
  struct Case {
    const char* name;
    std::optional<MixMediaKind> kind;
  } cases[] = {
      {"poster.PNG", MixMediaKind::image},      {"a.jpeg", MixMediaKind::image},   {"b.webp", MixMediaKind::image},
      {"c.Tiff", MixMediaKind::image},          {"d.heic", MixMediaKind::image},   {"loop.gif", MixMediaKind::animatedImage},
      {"clip.m4v", MixMediaKind::video},        {"e.MOV", MixMediaKind::video},    {"f.mp4", MixMediaKind::video},
      {"notes.txt", std::nullopt},              {"noextension", std::nullopt},     {"movie.mkv", std::nullopt},
      {"archive.gif.zip", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(MediaOverlaySource::kind(c.name), c.kind) << c.name;
}

TEST(MediaOverlaySource, GifDelaysFollowTheShortDelayRule) {
  EXPECT_DOUBLE_EQ(MediaOverlaySource::gifDelay(std::nullopt), 0.1);
  EXPECT_DOUBLE_EQ(MediaOverlaySource::gifDelay(0.0), 0.1);
  EXPECT_DOUBLE_EQ(MediaOverlaySource::gifDelay(0.01), 0.1);
  EXPECT_DOUBLE_EQ(MediaOverlaySource::gifDelay(0.02), 0.02);
  EXPECT_DOUBLE_EQ(MediaOverlaySource::gifDelay(0.5), 0.5);

  testing::toolsApp();
  QTemporaryDir dir;
  const QString path = writeGif(QDir(dir.path()).filePath("delays.gif"),
                                {{0, 1}, {1, 2}, {2, std::nullopt}, {3, 25}});
  const auto source = MediaOverlaySource::loadNow(path);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->kind(), MixMediaKind::animatedImage);
  EXPECT_EQ(source->naturalSize(), QSize(4, 4));
  ASSERT_EQ(source->frameEnds().size(), 4u);
  const double expected[] = {0.1, 0.12, 0.22, 0.47};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(source->frameEnds()[i], expected[i], 1e-9) << i;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(paletteIndex(source->frames()[i]), i);
}

TEST(MediaOverlaySource, AnimationFrameAtATimeLoopsFromWhenItWasMade) {
  testing::toolsApp();
  QTemporaryDir dir;
  FakeClock clock(500);
  const auto source = MediaOverlaySource::loadNow(
      writeGif(QDir(dir.path()).filePath("three.gif"), {{0, 10}, {1, 20}, {2, 30}}), clock);
  ASSERT_TRUE(source);
  EXPECT_DOUBLE_EQ(source->startedAt(), 500);
  struct Case {
    double after;
    int index;
  } cases[] = {{0, 0}, {0.05, 0}, {0.25, 1}, {0.45, 2}, {0.65, 0}, {0.85, 1}, {-3, 0}};
  for (const auto& c : cases) EXPECT_EQ(paletteIndex(source->frame(500 + c.after)), c.index) << c.after;
}

TEST(MediaOverlaySource, SingleFrameGifAndStillsShowOneFrame) {
  testing::toolsApp();
  QTemporaryDir dir;
  const auto gif = MediaOverlaySource::loadNow(writeGif(QDir(dir.path()).filePath("loop.gif"), {{3, 50}}));
  ASSERT_TRUE(gif);
  EXPECT_EQ(gif->kind(), MixMediaKind::image);

  QImage img(30, 10, QImage::Format_ARGB32);
  img.fill(Qt::blue);
  const QString png = QDir(dir.path()).filePath("poster.PNG");
  ASSERT_TRUE(img.save(png, "PNG"));
  const auto still = MediaOverlaySource::loadNow(png);
  ASSERT_TRUE(still);
  EXPECT_EQ(still->kind(), MixMediaKind::image);
  EXPECT_EQ(still->naturalSize(), QSize(30, 10));
  ASSERT_EQ(still->frameEnds().size(), 1u);
  EXPECT_DOUBLE_EQ(still->frameEnds()[0], 1.0);
  EXPECT_EQ(still->frame(12345.6).pixelColor(3, 3), QColor(Qt::blue));
}

TEST(MediaOverlaySource, AnimationsStopDecodingAtThePixelCap) {
  testing::toolsApp();
  QTemporaryDir dir;
  const QString path = writeGif(QDir(dir.path()).filePath("big.gif"), {{0, 10}, {1, 10}, {2, 10}, {3, 10}}, 10, 10);
  MediaOverlaySource::Limits limits;
  limits.maxAnimationPixels = 250;  // two frames of 100 pixels fit
  const auto source = MediaOverlaySource::loadNow(path, systemClock(), limits);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->frames().size(), 2u);
}

TEST(MediaOverlaySource, UnreadableMediaGiveNoSource) {
  testing::toolsApp();
  QTemporaryDir dir;
  const QDir d(dir.path());
  auto write = [&](const char* name, const QByteArray& bytes) {
    QFile f(d.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return d.filePath(name);
  };
  EXPECT_FALSE(MediaOverlaySource::loadNow(d.filePath("missing.png")));
  EXPECT_FALSE(MediaOverlaySource::loadNow(write("notes.txt", "hello")));
  EXPECT_FALSE(MediaOverlaySource::loadNow(write("broken.png", "\x89PNG\r\n\x1a\nnot really")));
  EXPECT_FALSE(MediaOverlaySource::loadNow(write("broken.gif", "GIF89a\x04\x00")));
  EXPECT_FALSE(MediaOverlaySource::loadNow(write("broken.mov", QByteArray(4096, 'x'))));
  EXPECT_FALSE(MediaOverlaySource::loadNow(d.path()));  // a folder
}

// --- Looping video ---------------------------------------------------------

int run(const std::string& command) { return std::system(command.c_str()); }

// 10 frames at 10 fps; frame n has the luma 20 + 20 n.
QString writeCountingVideo(const QString& path, const char* extra = "") {
  const std::string cmd =
      "ffmpeg -nostdin -v error -y -f lavfi -i \"color=c=black:s=64x48:r=10:d=1,format=yuv420p,"
      "geq=lum='20+20*N':cb=128:cr=128\" -c:v mpeg4 -q:v 1 " + std::string(extra) + " '" + path.toStdString() + "'";
  EXPECT_EQ(run(cmd), 0);
  return path;
}

int frameNumber(const QImage& img) {
  if (img.isNull()) return -1;
  const int r = img.pixelColor(img.width() / 2, img.height() / 2).red();
  const double luma = 16 + r * 219.0 / 255.0;  // back to video range
  return int(std::lround((luma - 20) / 20));
}

TEST(MediaOverlaySource, VideoLoopsAndShowsTheFrameOfItsTime) {
  testing::toolsApp();
  QTemporaryDir dir;
  FakeClock clock(100);
  const auto source = MediaOverlaySource::loadNow(writeCountingVideo(QDir(dir.path()).filePath("count.mp4")), clock);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->kind(), MixMediaKind::video);
  EXPECT_TRUE(source->isVideo());
  EXPECT_EQ(source->naturalSize(), QSize(64, 48));
  EXPECT_EQ(frameNumber(source->frame(100)), 0);
  EXPECT_TRUE(source->imageFrame(100).isNull());
  struct Case {
    double after;
    int frame;
  } cases[] = {{0.35, 3}, {0.95, 9}, {1.25, 2}, {2.05, 0}, {7.55, 5}};
  for (const auto& c : cases) {
    EXPECT_TRUE(testing::waitFor([&] { return frameNumber(source->frame(100 + c.after)) == c.frame; }, 10))
        << c.after << " showed " << frameNumber(source->frame(100 + c.after));
  }
}

TEST(MediaOverlaySource, TurnedVideoHasItsDisplayedSize) {
  testing::toolsApp();
  QTemporaryDir dir;
  const QString plain = writeCountingVideo(QDir(dir.path()).filePath("plain.mp4"));
  const QString turned = QDir(dir.path()).filePath("turned.mov");
  ASSERT_EQ(run("ffmpeg -nostdin -v error -y -i '" + plain.toStdString() +
                "' -c copy -metadata:s:v:0 rotate=90 '" + turned.toStdString() + "'"),
            0);
  const auto source = MediaOverlaySource::loadNow(turned);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->naturalSize(), QSize(48, 64));
  EXPECT_EQ(source->frame(source->startedAt()).size(), QSize(48, 64));
}

TEST(MediaOverlayLayer, ImagePlacesTheFrameWithItsOpacity) {
  testing::toolsApp();
  QTemporaryDir dir;
  QImage img(20, 10, QImage::Format_ARGB32);
  img.fill(Qt::white);
  const QString png = QDir(dir.path()).filePath("w.png");
  ASSERT_TRUE(img.save(png));
  MediaOverlayLayer layer{MediaOverlaySource::loadNow(png), LayerTransform{}, 150};
  ASSERT_TRUE(layer.source);
  QImage full = layer.image(QSize(200, 200), 0);
  // Fitted: 200 x 100, centred vertically.
  EXPECT_EQ(full.pixelColor(100, 100), QColor(Qt::white));
  EXPECT_EQ(full.pixelColor(100, 20).alpha(), 0);
  layer.opacity = 0;
  const QImage none = layer.image(QSize(200, 200), 0);
  EXPECT_EQ(none.pixelColor(100, 100).alpha(), 0);
  layer.opacity = 50;
  EXPECT_NEAR(layer.image(QSize(200, 200), 0).pixelColor(100, 100).alpha(), 128, 2);
}

TEST(OverlayMediaFiles, CopiesGetFreeNamesAndFilesInsideStayPut) {
  QTemporaryDir dir;
  const QDir d(dir.path());
  QFile src(d.filePath("logo.png"));
  ASSERT_TRUE(src.open(QIODevice::WriteOnly));
  src.write("png");
  src.close();
  const QString folder = overlaysFolder(d.filePath("Project"));
  EXPECT_EQ(folder, d.filePath("Project/Extra/Overlays"));

  const char* expected[] = {"logo.png", "logo 2.png", "logo 3.png"};
  for (const char* name : expected) {
    const auto r = copyIntoOverlaysFolder(d.filePath("logo.png"), folder);
    ASSERT_FALSE(r.error) << r.error->toStdString();
    EXPECT_EQ(r.destination, QDir(folder).filePath(name));
    EXPECT_TRUE(QFile::exists(r.destination));
  }
  const auto inPlace = copyIntoOverlaysFolder(QDir(folder).filePath("logo 2.png"), folder);
  EXPECT_FALSE(inPlace.error);
  EXPECT_EQ(inPlace.destination, QDir(folder).filePath("logo 2.png"));
  EXPECT_FALSE(QFile::exists(QDir(folder).filePath("logo 4.png")));

  const auto missing = copyIntoOverlaysFolder(d.filePath("gone.png"), folder);
  EXPECT_TRUE(missing.error);
  EXPECT_EQ(freeOverlayDestination(folder, "archive.tar.gz"), QDir(folder).filePath("archive.tar.gz"));
}

}  // namespace
}  // namespace ox
