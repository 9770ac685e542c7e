/*
 * Maps the project's recording choices to what the recorders write: the codec actually used, the
 * file extension and file type, and the scaled frame size along with the movie-writer settings
 * built from it. It also labels and serializes the recording scale. outputSettings calls
 * outputSize for the dimensions.
 */
#include "model/recording_format.h"
#include "model/json.h"

#include <cctype>

namespace ox {

RecordedCodecType recordedCodecType(VideoCodec codec) {
  // Indexed by the VideoCodec value, so the entries follow that enum's declaration order, and
  // adding a codec needs an entry here.
  static constexpr RecordedCodecType kTable[] = {RecordedCodecType::proRes422, RecordedCodecType::proRes422HQ,
                                                 RecordedCodecType::h264, RecordedCodecType::proRes422};
  return kTable[static_cast<int>(codec)];
}

std::string fileExtension(VideoContainerFormat format) {
  std::string ext(rawValue(format));
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

MovieFileType movieFileTypeForExtension(std::string_view extension) {
  // Only a three-character text can match, so ".mp4" with its dot falls through to QuickTime. The
  // final '4' is a digit and needs no case folding.
  if (extension.size() == 3 && std::tolower(static_cast<unsigned char>(extension[0])) == 'm' &&
      std::tolower(static_cast<unsigned char>(extension[1])) == 'p' && extension[2] == '4')
    return MovieFileType::mpeg4;
  return MovieFileType::quickTimeMovie;
}

std::optional<RecordingScale> recordingScaleFromRaw(std::int64_t raw) {
  if (raw >= 1 && raw <= 4) return static_cast<RecordingScale>(raw);
  return std::nullopt;
}

std::string label(RecordingScale s) {
  if (s == RecordingScale::full) return "Full";
  return "1/" + std::to_string(rawValue(s));
}

VideoSize outputSize(RecordingScale s, std::int64_t width, std::int64_t height) {
  if (s == RecordingScale::full) return {width, height};
  const std::int64_t d = rawValue(s);
  auto side = [d](std::int64_t v) -> std::int64_t {
    const std::int64_t q = v / d;
    // Example: quarter scale of 1366×768 gives 341, rounded to 340, and 192. A width of 5 gives 1,
    // which becomes 2.
    return q <= 2 ? 2 : (q & ~std::int64_t{1});
  };
  return {side(width), side(height)};
}

VideoOutputSettings outputSettings(RecordingScale s, RecordedCodecType codec, std::int64_t width,
                                   std::int64_t height) {
  const VideoSize size = outputSize(s, width, height);
  return {codec, size.width, size.height, s != RecordingScale::full};
}

void writeJson(Json& j, RecordingScale v) { j = static_cast<std::int64_t>(rawValue(v)); }

void readJson(const JsonReader& in, RecordingScale& out) {
  // Checked first so that a number such as 2.5 is reported as a wrong type. Integers outside 1..4,
  // such as 0 or 5, are reported as unknown values below.
  if (!in.value().is_number_integer()) in.wrongType("integer");
  std::int64_t raw = 0;
  readJson(in, raw);
  const auto s = recordingScaleFromRaw(raw);
  if (!s) in.fail("unknown RecordingScale value " + std::to_string(raw));
  out = *s;
}

}  // namespace ox
