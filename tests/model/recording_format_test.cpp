/*
 * Tests the free functions that describe a recording's output: how each scale shrinks a frame
 * size, how scales are numbered, labelled and read from JSON, how video codecs map to recorded
 * codec types, and how containers map to file extensions and movie file types.
 */
#include "model/json.h"
#include "model/recording_format.h"

#include <gtest/gtest.h>

namespace ox {
namespace {

TEST(RecordingFormat, OutputSizeAtEveryScale) {
  struct Case {
    RecordingScale scale;
    std::int64_t w, h, outW, outH;
  };
  // The table expects each scaled side to be truncated, then rounded down to even, with a floor of
  // 2. For example, half of 767 is 383.5, then 383, then 382; a quarter of 1365 is 341.25, then
  // 341, then 340. The full scale passes any size through unchanged, even 0 by -40.
  const Case cases[] = {
      {RecordingScale::full, 1920, 1080, 1920, 1080},  {RecordingScale::half, 1920, 1080, 960, 540},
      {RecordingScale::third, 1920, 1080, 640, 360},   {RecordingScale::quarter, 1920, 1080, 480, 270},
      {RecordingScale::third, 1280, 720, 426, 240},    {RecordingScale::quarter, 1366, 768, 340, 192},
      {RecordingScale::full, 1365, 767, 1365, 767},    {RecordingScale::half, 1365, 767, 682, 382},
      {RecordingScale::third, 1365, 767, 454, 254},    {RecordingScale::quarter, 1365, 767, 340, 190},
      {RecordingScale::half, 3840, 2160, 1920, 1080},  {RecordingScale::third, 3840, 2160, 1280, 720},
      {RecordingScale::quarter, 3840, 2160, 960, 540}, {RecordingScale::half, 7, 5, 2, 2},              {RecordingScale::half, 8, 6, 4, 2},
      {RecordingScale::quarter, 0, -40, 2, 2},         {RecordingScale::full, 0, -40, 0, -40},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outputSize(c.scale, c.w, c.h), (VideoSize{c.outW, c.outH}))
        << label(c.scale) << " " << c.w << "x" << c.h;
    const auto settings = outputSettings(c.scale, RecordedCodecType::h264, c.w, c.h);
    EXPECT_EQ(settings.width, c.outW);
    EXPECT_EQ(settings.height, c.outH);
    // The output settings carry one entry more when the frame is scaled than at full size.
    EXPECT_EQ(settings.entryCount(), c.scale == RecordingScale::full ? 3 : 4);
  }
}

TEST(RecordingFormat, ScaleRawValuesAndLabels) {
  EXPECT_EQ(label(RecordingScale::full), "Full");
  EXPECT_EQ(label(RecordingScale::quarter), "1/4");
  EXPECT_EQ(label(RecordingScale::third), "1/3");
  // For half, third and quarter the raw value is the divisor, so 0, 5 and -1 are rejected.
  for (std::int64_t bad : {0, 5, -1}) EXPECT_FALSE(recordingScaleFromRaw(bad).has_value()) << bad;
  EXPECT_EQ(recordingScaleFromRaw(2), RecordingScale::half);
  EXPECT_EQ(*encodeJSON(RecordingScale::third), "3");
  EXPECT_EQ(*decodeJSON<RecordingScale>("4"), RecordingScale::quarter);
  // The JSON form is a bare integer, so a quoted "2" and 2.5 both fail, like out-of-range numbers.
  for (const char* bad : {"5", "0", "\"2\"", "2.5"}) EXPECT_FALSE(decodeJSON<RecordingScale>(bad).ok()) << bad;
}

TEST(RecordingFormat, CodecsAndContainers) {
  EXPECT_EQ(recordedCodecType(VideoCodec::dnxhd), recordedCodecType(VideoCodec::proRes422));
  EXPECT_EQ(recordedCodecType(VideoCodec::proRes422HQ), RecordedCodecType::proRes422HQ);
  EXPECT_EQ(recordedCodecType(VideoCodec::h264), RecordedCodecType::h264);
  EXPECT_EQ(*decodeJSON<VideoCodec>(R"("Apple ProRes 422 HQ")"), VideoCodec::proRes422HQ);
  // Codecs decode only from their exact display name.
  EXPECT_FALSE(decodeJSON<VideoCodec>(R"("h.264")").ok());

  EXPECT_EQ(fileExtension(VideoContainerFormat::mxf), "mxf");
  EXPECT_EQ(fileExtension(VideoContainerFormat::mp4), "mp4");
  // Extension lookup ignores case for mp4, while mxf gets the QuickTime movie type, as mov does.
  EXPECT_EQ(movieFileTypeForExtension("MP4"), MovieFileType::mpeg4);
  EXPECT_EQ(movieFileTypeForExtension("mp4"), MovieFileType::mpeg4);
  EXPECT_EQ(movieFileTypeForExtension("mxf"), MovieFileType::quickTimeMovie);
  EXPECT_EQ(movieFileTypeForExtension("mov"), MovieFileType::quickTimeMovie);
}

}  // namespace
}  // namespace ox
