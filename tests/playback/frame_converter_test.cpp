#include "playback/frame_converter.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/ffmpeg_handles.h"

namespace ox {
namespace {

// A frame with ramps and noise in every plane, so a slice seam or a wrong
// row would show.
FramePtr testFrame(AVPixelFormat format, int width, int height) {
  FramePtr f(av_frame_alloc());
  f->format = format;
  f->width = width;
  f->height = height;
  if (av_frame_get_buffer(f.get(), 0) < 0) return nullptr;
  const bool tenBit = format == AV_PIX_FMT_YUV422P10LE;
  std::srand(7);
  for (int p = 0; p < 3; ++p) {
    const int h = format == AV_PIX_FMT_YUV420P && p > 0 ? height / 2 : height;
    const int w = p == 0 ? width : width / 2;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const int v = (x * 3 + y * 5 + std::rand() % 40) % (tenBit ? 1024 : 256);
        uint8_t* row = f->data[p] + static_cast<size_t>(y) * f->linesize[p];
        if (tenBit) {
          row[2 * x] = uint8_t(v);
          row[2 * x + 1] = uint8_t(v >> 8);
        } else {
          row[x] = uint8_t(v);
        }
      }
    }
  }
  return f;
}

int largestDifference(const QImage& a, const QImage& b) {
  int worst = 0;
  for (int y = 0; y < a.height(); ++y) {
    const uchar* ra = a.constScanLine(y);
    const uchar* rb = b.constScanLine(y);
    for (int x = 0; x < a.width() * 4; ++x) worst = std::max(worst, std::abs(int(ra[x]) - int(rb[x])));
  }
  return worst;
}

TEST(FrameConverterTest, SlicedConversionMatchesTheOneThreadConversion) {
  struct Case {
    AVPixelFormat format;
    QSize size;  // empty: the frame's own
  };
  for (const Case& c : {Case{AV_PIX_FMT_YUV422P10LE, {}}, Case{AV_PIX_FMT_YUV420P, {}},
                        Case{AV_PIX_FMT_YUV422P10LE, {960, 540}}, Case{AV_PIX_FMT_YUV420P, {642, 362}}}) {
    FramePtr frame = testFrame(c.format, 1920, 1080);
    ASSERT_TRUE(frame);
    FrameConverter one(2), sliced(2);
    PicturePtr a = one.convert(frame.get(), c.size, 1);
    PicturePtr b = sliced.convert(frame.get(), c.size, 4);
    ASSERT_TRUE(a && b);
    const QSize expected = c.size.isEmpty() ? QSize(1920, 1080) : c.size;
    EXPECT_EQ(a->image().size(), expected);
    EXPECT_EQ(b->image().size(), expected);
    EXPECT_LE(largestDifference(a->image(), b->image()), 1) << c.format << " " << expected.width();
  }
}

TEST(FrameConverterTest, AViewGetsThePictureAtTheSizeItShows) {
  struct Case {
    QSize source, view, expected;
  };
  for (const Case& c : {
           Case{{1920, 1080}, {960, 540}, {960, 540}},
           Case{{1920, 1080}, {800, 600}, {1068, 600}},   // covers the view: a fill or a squeeze keeps its pixels
           Case{{1920, 1080}, {1920, 1080}, {1920, 1080}},
           Case{{1920, 1080}, {2560, 1440}, {1920, 1080}},  // never enlarged
           Case{{1920, 1080}, {}, {1920, 1080}},            // size unknown: full
           Case{{1280, 720}, {301, 151}, {302, 170}},       // even sides
       }) {
    EXPECT_EQ(sizeForView(c.source, c.view), c.expected) << c.view.width() << "x" << c.view.height();
  }
}

// Pictures that are gone give their pixels back; a steady flow of frames
// allocates only as many blocks as are held at once.
TEST(FrameConverterTest, ThePoolReusesThePixelsOfPicturesThatAreGone) {
  FramePtr frame = testFrame(AV_PIX_FMT_YUV420P, 640, 360);
  ASSERT_TRUE(frame);
  FrameConverter converter(4);
  std::vector<PicturePtr> held;
  for (int i = 0; i < 200; ++i) {
    held.push_back(converter.convert(frame.get()));
    ASSERT_TRUE(held.back());
    if (held.size() > 3) held.erase(held.begin());
  }
  EXPECT_EQ(converter.pool().blocksMade(), 4);
  // A new size drops the old size's blocks.
  held.clear();
  EXPECT_EQ(converter.pool().blocksFree(), 4);
  PicturePtr small = converter.convert(frame.get(), QSize(320, 180));
  ASSERT_TRUE(small);
  EXPECT_EQ(small->image().size(), QSize(320, 180));
  EXPECT_EQ(converter.pool().blocksFree(), 0);
  EXPECT_EQ(converter.pool().blocksMade(), 5);
}

// Camera-size pictures come from blocks of their own kind (mapped in huge
// pages); they are reused, keep their rows aligned, and are freed the same
// way whether the pool or the last picture goes first.
TEST(FrameConverterTest, CameraSizePicturesAreReusedAndAlignedToo) {
  FramePtr frame = testFrame(AV_PIX_FMT_YUV422P10LE, 1920, 1080);
  ASSERT_TRUE(frame);
  PicturePtr kept;
  {
    FrameConverter converter(2);
    std::vector<PicturePtr> held;
    for (int i = 0; i < 12; ++i) {
      held.push_back(converter.convert(frame.get()));
      ASSERT_TRUE(held.back());
      const QImage& image = held.back()->image();
      ASSERT_EQ(image.size(), QSize(1920, 1080));
      EXPECT_EQ(reinterpret_cast<uintptr_t>(image.constScanLine(0)) % 64, 0u);
      EXPECT_EQ(image.bytesPerLine() % 64, 0);
      if (held.size() > 1) held.erase(held.begin());
    }
    EXPECT_EQ(converter.pool().blocksMade(), 2);
    kept = held.back();
  }
  EXPECT_EQ(kept->image().pixel(1919, 1079) >> 24, 0xffu);
}

TEST(FrameConverterTest, APictureMayOutliveItsConverter) {
  FramePtr frame = testFrame(AV_PIX_FMT_YUV420P, 64, 36);
  PicturePtr kept;
  {
    FrameConverter converter(2);
    kept = converter.convert(frame.get());
  }
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->image().size(), QSize(64, 36));
  EXPECT_NE(kept->image().pixel(10, 10), 0u);
}

}  // namespace
}  // namespace ox
