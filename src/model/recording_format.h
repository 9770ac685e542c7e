#pragma once
// What a recorded take looks like on disk: codec, container and size.
#include "model/enums.h"
#include "model/json_fwd.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ox {

enum class VideoCodec { proRes422, proRes422HQ, h264, dnxhd };
OX_ENUM_TRAITS(VideoCodec, true, 4, {VideoCodec::proRes422, "Apple ProRes 422"},
               {VideoCodec::proRes422HQ, "Apple ProRes 422 HQ"}, {VideoCodec::h264, "H.264"},
               {VideoCodec::dnxhd, "DNxHD"});

enum class VideoContainerFormat { mov, mp4, mxf };
OX_ENUM_TRAITS(VideoContainerFormat, true, 3, {VideoContainerFormat::mov, "MOV"}, {VideoContainerFormat::mp4, "MP4"},
               {VideoContainerFormat::mxf, "MXF"});

// The codec the recorders actually write.
enum class RecordedCodecType { proRes422, proRes422HQ, h264 };

// The same table in every recorder: the "DNxHD" choice is written as ProRes
// 422, while the project keeps the choice itself.
RecordedCodecType recordedCodecType(VideoCodec codec);

// "mov", "mp4" or "mxf": the raw value in lower case.
std::string fileExtension(VideoContainerFormat format);

// File type from a path's extension: "mp4" in any letter case is an MPEG-4
// file, every other extension a QuickTime movie (so an MXF take is a
// QuickTime movie under ".mxf").
enum class MovieFileType { quickTimeMovie, mpeg4 };
MovieFileType movieFileTypeForExtension(std::string_view extension);

// Divisor of both sides of the picture; written to JSON as the integer.
enum class RecordingScale : int { full = 1, half = 2, third = 3, quarter = 4 };

constexpr std::array<RecordingScale, 4> kAllRecordingScales{RecordingScale::full, RecordingScale::half,
                                                            RecordingScale::third, RecordingScale::quarter};

inline int rawValue(RecordingScale s) { return static_cast<int>(s); }
std::optional<RecordingScale> recordingScaleFromRaw(std::int64_t raw);
// "Full", "1/2", "1/3", "1/4".
std::string label(RecordingScale s);

struct VideoSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool operator==(const VideoSize&) const = default;
};

// Full size leaves both sides as they are; the other scales divide (truncating)
// and round down to an even number, never below 2.
VideoSize outputSize(RecordingScale s, std::int64_t width, std::int64_t height);

// What every recorder gives its movie writer for the video track; a scaled
// record also asks the writer to fit each frame into the smaller size keeping
// its aspect ratio.
struct VideoOutputSettings {
  RecordedCodecType codec = RecordedCodecType::proRes422;
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool scaleResizeAspect = false;

  // 3 for full size, 4 with the scaling mode.
  int entryCount() const { return scaleResizeAspect ? 4 : 3; }
  bool operator==(const VideoOutputSettings&) const = default;
};

VideoOutputSettings outputSettings(RecordingScale s, RecordedCodecType codec, std::int64_t width,
                                   std::int64_t height);

void writeJson(Json& j, RecordingScale v);
void readJson(const JsonReader& in, RecordingScale& out);

}  // namespace ox
