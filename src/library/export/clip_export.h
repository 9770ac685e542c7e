#pragma once
// The clip export: the export take record every report reads, IN/OUT ranges,
// timecode texts, the safe-name rule and the report writers. All frame
// arithmetic counts 25 frames per second, like the rest of the program.
#include "model/clip.h"

#include <QDateTime>
#include <QLocale>
#include <QUrl>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ox {

// Which parts of the export are written.
struct ClipExportOptions {
  bool copyMedia = false;
  bool shotLog = true;
  bool editList = true;
};

namespace ClipExport {

struct Range {
  int64_t inFrame = 0;
  int64_t outFrame = 0;
  bool operator==(const Range&) const = default;
};

// One exported take: what the four report writers read.
struct Take {
  Clip clip;
  int64_t durationFrames = 0;
  std::vector<Range> ranges;
  std::optional<QUrl> mediaURL;
  bool hasAudio = false;
};

constexpr int64_t kFramesPerSecond = 25;

// The marked ranges of a take in frames, sorted by IN; the whole media when
// nothing is marked and the media has a length.
std::vector<Range> ranges(const Clip& clip, int64_t durationFrames);

// "HH:MM:SS:FF" to frames; absent when the text does not hold four numbers.
std::optional<int64_t> frames(const std::optional<std::string>& timecode);

// Frames to "HH:MM:SS:FF" (negative counts as 0; hours are not wrapped).
std::string timecode(int64_t frames);

// The local file of a file URL; empty for anything else.
std::filesystem::path localPath(const QUrl& url);

// Replaces / : \ ? % * | " < > each with "-".
std::string sanitizedName(const std::string& name);

// Media length in seconds to frames, halves away from zero; 0 when not finite.
int64_t durationFrames(double seconds);

// The three text reports (UTF-8, LF line ends).
std::string csv(const std::vector<Take>& takes);
std::string edl(const std::vector<Take>& takes, const std::string& title);
std::string xml(const std::vector<Take>& takes, const std::string& title);

// The printable shot log. Returns false when the file could not be written.
bool writeShotLogPDF(const std::vector<Take>& takes, const std::string& projectName,
                     const std::filesystem::path& file,
                     const QDateTime& now = QDateTime::currentDateTime(),
                     const QLocale& locale = QLocale());

// The subtitle line of the shot log.
std::string shotLogSubtitle(size_t takeCount, const QDateTime& now, const QLocale& locale);

}  // namespace ClipExport
}  // namespace ox
