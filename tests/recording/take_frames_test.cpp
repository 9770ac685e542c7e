// A take written from the recorders' copies, each device frame converted
// once into what the take's encoder takes, is the take the earlier way
// wrote: decoded, its pictures are those of the device's frames converted by
// the writer itself, to the last bit, and within the codec's rounding of the
// earlier copies' conversion (R,G,B copies made 4:2:2 10-bit, 4:2:0 or
// smaller), for each codec and size a take is recorded at.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "capture/system/argb_to_yuv.h"
#include "recorder_test_support.h"
#include "recording/recorder_common.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace ox {
namespace {
namespace takeframes {

constexpr int kW = 200;  // a row of Y values three packed blocks and a part, of chroma one and a part
constexpr int kH = 120;
constexpr int kFrames = 3;

// A picture with smooth ramps, fine texture and hard colour edges.
std::vector<uint8_t> deviceFrame(int index) {
  std::vector<uint8_t> f(size_t(kW) * 4 * kH);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      uint8_t* p = &f[(size_t(y) * kW + x) * 4];
      p[0] = 255;
      p[1] = uint8_t(x * 255 / kW + index * 20);
      p[2] = uint8_t(y * 2 + ((x ^ y) & 3) * 2);
      p[3] = uint8_t((x / 25 + y / 30) % 2 ? 200 - index * 10 : 40);
    }
  }
  return f;
}

struct Decoded {
  int width = 0, height = 0;
  bool p420 = false;
  std::vector<int> samples;  // every plane of every frame, in order
};

// The take's pictures as the ffmpeg tool decodes them, in its encoder's own format.
Decoded decode(const std::string& path, int width, int height, bool p420) {
  Decoded d{width, height, p420, {}};
  const std::string cmd = "ffmpeg -nostdin -v error -i '" + path + "' -f rawvideo -pix_fmt " +
                          (p420 ? "yuv420p" : "yuv422p10le") + " -";
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return d;
  const size_t bytesPerSample = p420 ? 1 : 2;
  std::vector<uint8_t> raw;
  uint8_t buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) raw.insert(raw.end(), buf, buf + n);
  pclose(pipe);
  for (size_t i = 0; i + bytesPerSample <= raw.size(); i += bytesPerSample)
    d.samples.push_back(p420 ? raw[i] : raw[i] | (raw[i + 1] << 8));
  return d;
}

// The earlier copies' pictures: the R,G,B copy made 10-bit 4:2:2 or 4:2:0
// by the same conversion, or by FFmpeg's bilinear scaler from R,G,B.
std::vector<int> earlierPicture(const std::vector<uint8_t>& argb, int width, int height, bool p420) {
  std::vector<uint8_t> rgb(size_t(kW) * 3 * kH);
  for (size_t i = 0; i < size_t(kW) * kH; ++i) std::copy_n(&argb[i * 4 + 1], 3, &rgb[i * 3]);
  const int bytes = p420 ? 1 : 2, chromaRows = p420 ? height / 2 : height;
  std::vector<uint8_t> planes[3];
  uint8_t* dst[4] = {};
  int strides[4] = {};
  for (int p = 0; p < 3; ++p) {
    strides[p] = (p ? width / 2 : width) * bytes;
    planes[p].assign(size_t(strides[p]) * (p ? chromaRows : height), 0);
    dst[p] = planes[p].data();
  }
  if (width == kW && height == kH) {
    const PlanarPicture picture{{dst[0], dst[1], dst[2]}, {strides[0], strides[1], strides[2]}};
    if (p420)
      argbToYuv420p(argb.data(), kW * 4, width, 0, height / 2, picture);
    else
      argbToYuv422p10(argb.data(), kW * 4, width, 0, height, picture);
  } else {
    SwsContext* sws = sws_getContext(kW, kH, AV_PIX_FMT_RGB24, width, height,
                                     p420 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUV422P10LE, SWS_BILINEAR, nullptr,
                                     nullptr, nullptr);
    const int* coefs = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(sws, coefs, 1, coefs, 0, 0, 1 << 16, 1 << 16);
    const uint8_t* src[4] = {rgb.data(), nullptr, nullptr, nullptr};
    const int srcStride[4] = {kW * 3, 0, 0, 0};
    sws_scale(sws, src, srcStride, 0, kH, dst, strides);
    sws_freeContext(sws);
  }
  std::vector<int> out;
  for (const auto& plane : planes)
    for (size_t i = 0; i < plane.size(); i += bytes) out.push_back(p420 ? plane[i] : plane[i] | (plane[i + 1] << 8));
  return out;
}

// Writes the take's frames through a writer as the program makes it: each a
// recorder's copy (`copied`) or the device's frame, which the writer converts.
std::string writeTake(const test::TempDir& dir, const RecordingChoice& choice, bool copied) {
  const std::string path =
      (dir.path / (std::string(copied ? "copies" : "frames") + (choice.codec == MovieVideoCodecType::h264 ? ".mp4" : ".mov")))
          .string();
  std::string error;
  auto writer = makeFfmpegMovieWriter(path, movieFileTypeForPath(path), &error);
  EXPECT_TRUE(writer) << error;
  if (!writer) return path;
  EXPECT_TRUE(writer->addVideoInput(recordingVideoSettings(choice, kW, kH), kW, kH));
  EXPECT_TRUE(writer->startWriting());
  writer->startSession(MediaTime::make(0, 90000));
  PixelBufferPool pool(4, 1);
  ArgbConverter converter;
  for (int i = 0; i < kFrames; ++i) {
    const auto frame = deviceFrame(i);
    PixelBufferPtr buffer;
    if (copied) {
      // A copy comes free as the writer encodes the one before.
      test::spinUntil([&] { return (buffer = convertDeviceFrame(pool, converter, choice, frame.data(), kW * 4, kW, kH)) != nullptr; });
    } else {
      buffer = writer->makePixelBuffer();
      if (buffer)
        for (int y = 0; y < kH; ++y)
          std::copy_n(&frame[size_t(y) * kW * 4], kW * 4, buffer->data() + size_t(y) * buffer->bytesPerRow);
    }
    EXPECT_TRUE(buffer);
    if (!buffer) break;
    EXPECT_TRUE(test::spinUntil([&] { return writer->isVideoReadyForMoreData(); }));
    EXPECT_TRUE(writer->appendVideo(buffer, MediaTime::make(i * 3600, 90000))) << "frame " << i;
  }
  std::atomic<bool> done{false};
  writer->finishWriting([&] { done = true; });
  EXPECT_TRUE(test::spinUntil([&] { return done.load(); }, 60));
  EXPECT_EQ(writer->status(), MovieWriter::Status::completed) << writer->error();
  return path;
}

TEST(TakeFrames, ATakeFromTheCopiesIsTheTakeOfTheDevicesFrames) {
  test::app();
  const struct {
    VideoCodec codec;
    RecordingScale scale;
    // The codec's rounding: the mean (in tenths) and the largest difference
    // from the earlier picture, in steps of the encoder's samples (10 or 8 bits).
    int meanTenths;
    int most;
  } cases[] = {
      {VideoCodec::proRes422HQ, RecordingScale::full, 8, 16},  {VideoCodec::proRes422, RecordingScale::full, 25, 40},
      {VideoCodec::dnxhd, RecordingScale::full, 25, 40},       {VideoCodec::h264, RecordingScale::full, 20, 20},
      {VideoCodec::proRes422HQ, RecordingScale::half, 15, 18}, {VideoCodec::proRes422HQ, RecordingScale::third, 16, 20},
      {VideoCodec::proRes422, RecordingScale::quarter, 16, 16}, {VideoCodec::h264, RecordingScale::half, 20, 20},
  };
  for (const auto& c : cases) {
    const RecordingChoice choice = RecordingChoice::from(c.codec, c.scale);
    SCOPED_TRACE(choice.codecName + " at 1/" + std::to_string(choice.scale));
    const MovieVideoSettings video = recordingVideoSettings(choice, kW, kH);
    const int width = video.width & ~1, height = video.height & ~1;
    const bool p420 = c.codec == VideoCodec::h264;
    test::TempDir dir;
    const Decoded fromCopies = decode(writeTake(dir, choice, true), width, height, p420);
    const Decoded fromFrames = decode(writeTake(dir, choice, false), width, height, p420);
    const size_t perFrame = size_t(width) * height * 2 - (p420 ? size_t(width) * height / 2 : 0);
    ASSERT_EQ(fromCopies.samples.size(), perFrame * kFrames);
    EXPECT_TRUE(fromCopies.samples == fromFrames.samples) << "the take differs from the device frames' own";
    for (int f = 0; f < kFrames; ++f) {
      const std::vector<int> earlier = earlierPicture(deviceFrame(f), width, height, p420);
      ASSERT_EQ(earlier.size(), perFrame);
      long total = 0;
      int most = 0;
      for (size_t i = 0; i < perFrame; ++i) {
        const int d = std::abs(fromCopies.samples[f * perFrame + i] - earlier[i]);
        total += d;
        most = std::max(most, d);
      }
      EXPECT_LE(total * 10, long(c.meanTenths) * long(perFrame)) << "frame " << f << ": mean " << double(total) / perFrame;
      EXPECT_LE(most, c.most) << "frame " << f;
    }
  }
}

}  // namespace takeframes
}  // namespace
}  // namespace ox
