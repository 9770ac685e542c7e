/*
 * Builds media fixtures in temporary folders and checks how MediaOverlaySource::loadNow
 * classifies, sizes, times and draws them. The fixtures are hand-written GIFs, PNGs saved by Qt,
 * HEIC stills made with libheif, and videos made by running the ffmpeg command line. Animated and
 * video sources pick their frame from a time measured against the clock reading taken at load, so
 * those tests pass a FakeClock and probe times relative to it. Other tests check
 * LoopingVideoDecoder seeking after a pause, layer drawing with opacity, and copying files into a
 * project's overlays folder.
 */
#include "tools/media_overlay.h"

#include "tools/looping_video_decoder.h"
#include "tools/overlay_media_files.h"
#include "tools_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <libheif/heif.h>
#include <sys/stat.h>

#include <cstdlib>
#include <set>

namespace ox {
namespace {

// --- A tiny GIF writer for fixtures: 4-colour palette, solid frames -------

const QColor kPalette[4] = {Qt::red, Qt::green, Qt::blue, Qt::white};

// Writes the low 16 bits little-endian, as GIF fields require; for example 300 becomes the bytes
// 0x2C then 0x01.
void put16(QByteArray& b, int v) {
  b.append(char(v & 0xff));
  b.append(char((v >> 8) & 0xff));
}

// LZW data of w*h pixels of one index, with a clear code before every two
// pixels so the code width stays at 3 bits.
QByteArray lzw(int pixels, int index) {
  // With a minimum code size of 2, code 4 is the clear code and 5 the end code. After each clear
  // the second pixel adds only one table entry, so the table never grows far enough to widen codes
  // past 3 bits.
  std::vector<int> codes;
  for (int i = 0; i < pixels; i += 2) {
    codes.push_back(4);
    codes.push_back(index);
    if (i + 1 < pixels) codes.push_back(index);
  }
  // The end code follows the last group; a 4x4 frame gives 8 groups of 3 codes plus this one, 25
  // codes in all.
  codes.push_back(5);
  QByteArray bytes;
  // Packs the 3-bit codes least significant bit first: acc holds bits not yet written, and a byte
  // goes out whenever 8 or more are pending.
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
  // Leftover bits are zero-padded into one last byte, so 25 codes (75 bits) make 10 bytes.
  if (bits > 0) bytes.append(char(acc & 0xff));
  QByteArray out;
  out.append(char(2));  // minimum code size
  // GIF data goes in sub-blocks of at most 255 bytes, each prefixed by its length; the zero byte
  // after the loop ends the sequence.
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

// Writes the header, a logical screen of w x h with the four-colour global table, then for each
// frame an optional graphic control block, a full-canvas image descriptor and its LZW data, and
// finally the trailer byte. A failed open fails the test through EXPECT_TRUE, but the path is
// still returned.
QString writeGif(const QString& path, const std::vector<GifFrame>& frames, int w = 4, int h = 4) {
  QByteArray b("GIF89a");
  put16(b, w);
  put16(b, h);
  b.append(char(0xF1));  // global table of 4 colours
  // Background colour index 0 and no pixel aspect ratio.
  b.append(char(0));
  b.append(char(0));
  for (const QColor& c : kPalette) {
    b.append(char(c.red()));
    b.append(char(c.green()));
    b.append(char(c.blue()));
  }
  for (const auto& f : frames) {
    if (f.delay) {
      // Graphic control extension: introducer, label and a 4-byte body holding the packed flags,
      // the delay in centiseconds, the transparent index and the block terminator.
      b.append("\x21\xF9\x04", 3);
      b.append(char(0x04));  // disposal: keep
      put16(b, *f.delay);
      b.append(char(0));
      b.append(char(0));
    }
    // Image descriptor at (0, 0) covering the whole canvas, with no local colour table.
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

// Frames are solid, so one pixel identifies the frame; -1 means no palette colour matches exactly.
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
  // The kind follows only the last suffix, with any letter case, so "archive.gif.zip" gets none
  // and "e.MOV" counts as video.
  for (const auto& c : cases) EXPECT_EQ(MediaOverlaySource::kind(c.name), c.kind) << c.name;
}

TEST(MediaOverlaySource, GifDelaysFollowTheShortDelayRule) {
  // A missing delay, or one of 0.01 s or less, becomes 0.1 s; 0.02 s and longer delays are kept.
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
  // Delays of 1, 2, none and 25 centiseconds become 0.1, 0.02, 0.1 and 0.25 s, so the running
  // frame ends are 0.1, 0.12, 0.22 and 0.47.
  const double expected[] = {0.1, 0.12, 0.22, 0.47};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(source->frameEnds()[i], expected[i], 1e-9) << i;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(paletteIndex(source->frames()[i]), i);
}

TEST(MediaOverlaySource, AnimationFrameAtATimeLoopsFromWhenItWasMade) {
  testing::toolsApp();
  QTemporaryDir dir;
  // startedAt is the clock's reading at load, and frame(t) picks the frame for t minus startedAt
  // within one loop.
  FakeClock clock(500);
  const auto source = MediaOverlaySource::loadNow(
      writeGif(QDir(dir.path()).filePath("three.gif"), {{0, 10}, {1, 20}, {2, 30}}), clock);
  ASSERT_TRUE(source);
  EXPECT_DOUBLE_EQ(source->startedAt(), 500);
  struct Case {
    double after;
    int index;
  } cases[] = {{0, 0}, {0.05, 0}, {0.25, 1}, {0.45, 2}, {0.65, 0}, {0.85, 1}, {-3, 0}};
  // Ends are 0.1, 0.3 and 0.6: 0.65 wraps to 0.05 (frame 0), 0.85 wraps to 0.25 (frame 1), and a
  // time before the start shows the first frame.
  for (const auto& c : cases) EXPECT_EQ(paletteIndex(source->frame(500 + c.after)), c.index) << c.after;
}

TEST(MediaOverlaySource, SingleFrameGifAndStillsShowOneFrame) {
  testing::toolsApp();
  QTemporaryDir dir;
  // A GIF with a single frame is classed as a still image, not an animation.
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
  // A still is one frame ending at 1.0 s, and any time, however late, shows it.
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
  // The third 100-pixel frame would bring the total to 300, over the cap, so decoding stops after
  // two; the source still loads with the frames it has.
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
  // A missing file, an unsupported extension, truncated or garbage content under a known
  // extension, and a directory all give an empty result rather than a source.
  EXPECT_FALSE(MediaOverlaySource::loadNow(d.filePath("missing.png")));
  EXPECT_FALSE(MediaOverlaySource::loadNow(write("notes.txt", "hello")));
  EXPECT_FALSE(MediaOverlaySource::loadNow(write("broken.png", "\x89PNG\r\n\x1a\nnot really")));
  EXPECT_FALSE(MediaOverlaySource::loadNow(write("broken.gif", "GIF89a\x04\x00")));
  EXPECT_FALSE(MediaOverlaySource::loadNow(write("broken.mov", QByteArray(4096, 'x'))));
  EXPECT_FALSE(MediaOverlaySource::loadNow(d.path()));  // a folder
}

// A w x h HEIC still: the left half red, the right half blue.
bool writeHeic(const QString& path, int w, int h) {
  // The setup steps are chained with && so the first failing libheif call skips the rest; cleanup
  // below then releases whatever was allocated.
  heif_context* context = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  heif_image* image = nullptr;
  bool ok = heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code == heif_error_Ok &&
            heif_encoder_set_lossy_quality(encoder, 95).code == heif_error_Ok &&
            heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image).code == heif_error_Ok &&
            heif_image_add_plane(image, heif_channel_interleaved, w, h, 8).code == heif_error_Ok;
  if (ok) {
    int stride = 0;
    uint8_t* p = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Rows are addressed through the stride libheif reports, which may be longer than w * 3
        // bytes.
        uint8_t* px = p + y * stride + x * 3;
        px[0] = x < w / 2 ? 255 : 0;
        px[1] = 0;
        px[2] = x < w / 2 ? 0 : 255;
      }
    ok = heif_context_encode_image(context, image, encoder, nullptr, nullptr).code == heif_error_Ok &&
         heif_context_write_to_file(context, QFile::encodeName(path).constData()).code == heif_error_Ok;
  }
  // Only objects that were actually created are released; the context is always freed.
  if (image) heif_image_release(image);
  if (encoder) heif_encoder_release(encoder);
  heif_context_free(context);
  return ok;
}

TEST(MediaOverlaySource, HeicStillDraws) {
  testing::toolsApp();
  QTemporaryDir dir;
  const QString path = QDir(dir.path()).filePath("Poster.HEIC");
  ASSERT_TRUE(writeHeic(path, 128, 64));
  const auto source = MediaOverlaySource::loadNow(path);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->kind(), MixMediaKind::image);
  EXPECT_EQ(source->naturalSize(), QSize(128, 64));
  MediaOverlayLayer layer{source, LayerTransform{}, 100};
  const QImage drawn = testing::drawLayer(layer, QSize(256, 256), 0);  // fitted: 256 x 128, centred
  // The fitted picture spans rows 64 to 192, so row 128 is inside it; x 40 falls in the red half
  // and x 216 in the blue half, while row 20 lies above the picture and stays transparent.
  const QColor left = drawn.pixelColor(40, 128);
  const QColor right = drawn.pixelColor(216, 128);
  EXPECT_GT(left.red(), 200);
  EXPECT_LT(left.blue(), 60);
  EXPECT_GT(right.blue(), 200);
  EXPECT_LT(right.red(), 60);
  EXPECT_EQ(drawn.pixelColor(128, 20).alpha(), 0);

  QFile broken(QDir(dir.path()).filePath("broken.heic"));
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
  // The content starts like a HEIF box header but holds only filler, so decoding must fail.
  broken.write(QByteArray("\0\0\0\x18" "ftypheic", 12) + QByteArray(200, 'x'));
  broken.close();
  EXPECT_FALSE(MediaOverlaySource::loadNow(broken.fileName()));
}

// --- Looping video ---------------------------------------------------------

int run(const std::string& command) { return std::system(command.c_str()); }

// 10 frames at 10 fps; frame n has the luma 20 + 20 n.
QString writeCountingVideo(const QString& path, const char* extra = "") {
  // A lavfi colour source at 64x48, 10 fps and 1 s long, whose luma a geq filter sets from the
  // frame index N with neutral chroma; extra options go just before the output path.
  const std::string cmd =
      "ffmpeg -nostdin -v error -y -f lavfi -i \"color=c=black:s=64x48:r=10:d=1,format=yuv420p,"
      "geq=lum='20+20*N':cb=128:cr=128\" -c:v mpeg4 -q:v 1 " + std::string(extra) + " '" + path.toStdString() + "'";
  // ffmpeg must be runnable and exit with 0; the path is returned either way.
  EXPECT_EQ(run(cmd), 0);
  return path;
}

// Converts the centre's full-range red back to video-range luma, then to a frame index. For frame
// 3, luma 80 gives red about 75, which maps back to about 80.4 and rounds to 3. A null image gives
// -1.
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
  // The frame at the start time is available right away; imageFrame stays null for a video source.
  EXPECT_EQ(frameNumber(source->frame(100)), 0);
  EXPECT_TRUE(source->imageFrame(100).isNull());
  struct Case {
    double after;
    int frame;
  } cases[] = {{0.35, 3}, {0.95, 9}, {1.25, 2}, {2.05, 0}, {7.55, 5}};
  // The loop is 1 s long: 1.25 s shows frame 2, 2.05 s frame 0 and 7.55 s frame 5. waitFor retries
  // until the decoder catches up, within its limit of 10.
  for (const auto& c : cases) {
    EXPECT_TRUE(testing::waitFor([&] { return frameNumber(source->frame(100 + c.after)) == c.frame; }, 10))
        << c.after << " showed " << frameNumber(source->frame(100 + c.after));
  }
}

// A 60 s video at 10 fps with a keyframe every second: the left half tells
// the second (luma 16 + 3 s), the right half the tenth (luma 20 + 20 n).
double shownTime(const QImage& img) {
  if (img.isNull()) return -1;
  const auto luma = [&](int x) { return 16 + img.pixelColor(x, img.height() / 2).red() * 219.0 / 255.0; };
  // The left quarter gives whole seconds and the right quarter tenths. At 30.5 s (N = 305) the
  // left luma is 106, giving 30, and the right is 120, giving 5, so the result is 30.5.
  return std::lround((luma(img.width() / 4) - 16) / 3) + std::lround((luma(img.width() * 3 / 4) - 20) / 20) / 10.0;
}

TEST(LoopingVideoDecoder, AfterAPauseItSeeksToTheAskedTime) {
  testing::toolsApp();
  QTemporaryDir dir;
  const QString path = QDir(dir.path()).filePath("long.mp4");
  // -g 10 puts a keyframe every 10 frames, so at each whole second.
  ASSERT_EQ(run("ffmpeg -nostdin -v error -y -f lavfi -i \"color=c=black:s=64x48:r=10:d=60,format=yuv420p,"
                "geq=lum='if(lt(X,W/2),16+3*floor(N/10),20+20*mod(N,10))':cb=128:cr=128\" "
                "-c:v mpeg4 -q:v 1 -g 10 '" + path.toStdString() + "'"),
            0);
  const auto video = LoopingVideoDecoder::open(path.toStdString());
  ASSERT_TRUE(video);
  // The first frame is ready as soon as open returns.
  EXPECT_NEAR(shownTime(video->frameAt(0)), 0, 1e-9);
  ASSERT_TRUE(testing::waitFor([&] { return std::abs(shownTime(video->frameAt(0.5)) - 0.5) < 1e-6; }, 30));

  // Not drawn for 30 s: the next asks are 30 s on. Only the frames decoded
  // ahead of the old time or the asked one may show meanwhile, never the
  // ones in between.
  const std::uint64_t before = video->decodedFrames();
  std::set<double> shown;
  const double wanted = 30.55;
  EXPECT_TRUE(testing::waitFor(
      [&] {
        const double t = shownTime(video->frameAt(wanted));
        shown.insert(t);
        return std::abs(t - wanted) <= 0.1;
      },
      30));
  for (double t : shown) EXPECT_TRUE(t < 1.0 || std::abs(t - wanted) <= 0.1) << t;
  EXPECT_LT(video->decodedFrames() - before, 20u);  // under 2 s of frames

  // Past the end, the same from the matching place of a later pass.
  const double later = 60 * 3 + 12.35;
  EXPECT_TRUE(testing::waitFor([&] { return std::abs(shownTime(video->frameAt(later)) - 12.3) <= 0.1; }, 30))
      << shownTime(video->frameAt(later));
}

TEST(MediaOverlaySource, TurnedVideoHasItsDisplayedSize) {
  testing::toolsApp();
  QTemporaryDir dir;
  const QString plain = writeCountingVideo(QDir(dir.path()).filePath("plain.mp4"));
  const QString turned = QDir(dir.path()).filePath("turned.mov");
  // A stream copy keeps the coded 64x48 frames and only adds a 90-degree rotation tag to the video
  // stream.
  ASSERT_EQ(run("ffmpeg -nostdin -v error -y -i '" + plain.toStdString() +
                "' -c copy -metadata:s:v:0 rotate=90 '" + turned.toStdString() + "'"),
            0);
  const auto source = MediaOverlaySource::loadNow(turned);
  ASSERT_TRUE(source);
  // Both the reported size and each drawn frame swap width and height to follow the rotation.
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
  // An opacity of 150 still draws fully opaque white at the centre, as the first probe below
  // expects.
  MediaOverlayLayer layer{MediaOverlaySource::loadNow(png), LayerTransform{}, 150};
  ASSERT_TRUE(layer.source);
  QImage full = testing::drawLayer(layer, QSize(200, 200), 0);
  // Fitted: 200 x 100, centred vertically.
  EXPECT_EQ(full.pixelColor(100, 100), QColor(Qt::white));
  // The fitted picture covers rows 50 to 150, so row 20 lies outside it.
  EXPECT_EQ(full.pixelColor(100, 20).alpha(), 0);
  layer.opacity = 0;
  const QImage none = testing::drawLayer(layer, QSize(200, 200), 0);
  EXPECT_EQ(none.pixelColor(100, 100).alpha(), 0);
  layer.opacity = 50;
  // Opacity 50 gives an alpha of about half of 255.
  EXPECT_NEAR(testing::drawLayer(layer, QSize(200, 200), 0).pixelColor(100, 100).alpha(), 128, 2);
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

  // The first copy keeps the name, and later copies of the same file get " 2", " 3" and so on
  // before the extension.
  const char* expected[] = {"logo.png", "logo 2.png", "logo 3.png"};
  for (const char* name : expected) {
    const auto r = copyIntoOverlaysFolder(d.filePath("logo.png"), folder);
    ASSERT_FALSE(r.error) << r.error->toStdString();
    EXPECT_EQ(r.destination, QDir(folder).filePath(name));
    EXPECT_TRUE(QFile::exists(r.destination));
  }
  // A file already in the folder is not copied again: it is its own destination and no "logo
  // 4.png" appears.
  const auto inPlace = copyIntoOverlaysFolder(QDir(folder).filePath("logo 2.png"), folder);
  EXPECT_FALSE(inPlace.error);
  EXPECT_EQ(inPlace.destination, QDir(folder).filePath("logo 2.png"));
  EXPECT_FALSE(QFile::exists(QDir(folder).filePath("logo 4.png")));

  // A pipe or a device under a medium's name is refused before anything is read.
  const QString fifo = d.filePath("pipe.png");
  // A named pipe and a symbolic link to /dev/zero have image names but aren't regular files;
  // opening the pipe would block without a writer, and /dev/zero never ends.
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString zero = d.filePath("zero.png");
  ASSERT_TRUE(QFile::link("/dev/zero", zero));
  for (const QString& odd : {fifo, zero}) {
    const auto refused = copyIntoOverlaysFolder(odd, folder);
    ASSERT_TRUE(refused.error) << odd.toStdString();
    EXPECT_EQ(*refused.error, "it isn't an ordinary file.");
    EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath(QFileInfo(odd).fileName())));
  }

  // A missing source gives an error, and a free name is returned unchanged even when it has two
  // dots.
  const auto missing = copyIntoOverlaysFolder(d.filePath("gone.png"), folder);
  EXPECT_TRUE(missing.error);
  EXPECT_EQ(freeOverlayDestination(folder, "archive.tar.gz"), QDir(folder).filePath("archive.tar.gz"));
}

}  // namespace
}  // namespace ox
