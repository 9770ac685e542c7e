/*
 * Fills in a clip's missing record date and length from its media file in three steps.
 * candidateFor and chooseCandidates pick the clips and note what each one needs. measure reads
 * files through a MediaReader and returns a table keyed by clip id. apply and applyTo write that
 * table back and match by id, so a clip removed in the meantime gets nothing. fileMediaReader
 * builds the real reader, which falls back from birth time to the container's creation time to the
 * modification time.
 */
#include "library/clip_times.h"

#include "library/export/clip_export.h"
#include "library/thumbnails/media_file.h"
#include "model/json.h"

#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>

namespace ox::ClipTimes {

namespace fs = std::filesystem;

// Returns none when statx fails.
std::optional<Date> fileBirthTime(const fs::path& file) {
  struct statx st {};
  if (::statx(AT_FDCWD, file.c_str(), 0, STATX_BTIME, &st) != 0) return std::nullopt;
  // A successful call can still leave the birth time unfilled; the mask bit is what says it was
  // filled.
  if (!(st.stx_mask & STATX_BTIME)) return std::nullopt;
  return Date::fromUnixSeconds(static_cast<double>(st.stx_btime.tv_sec) + st.stx_btime.tv_nsec / 1e9);
}

MediaReader fileMediaReader(DateReader birthTime) {
  MediaReader reader;
  // The lambda captures birthTime by value. An empty function skips straight to the probe.
  reader.creationDate = [birthTime](const fs::path& file) -> std::optional<Date> {
    if (birthTime) {
      if (auto born = birthTime(file)) return born;
    }
    // File systems without birth times (and copies that lost theirs): the
    // movie's own creation time, then the last change of the file.
    if (auto info = probeMediaFile(file); info && info->creationTime) return Date::fromUnixSeconds(*info->creationTime);
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    // Modification time is the last resort, so the result is none only when stat itself fails.
    return Date::fromUnixSeconds(static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9);
  };
  // A non-finite length becomes none, so measure leaves durationFrames unset rather than guessing.
  reader.durationSeconds = [](const fs::path& file) -> std::optional<double> {
    auto info = probeMediaFile(file);
    if (!info || !std::isfinite(info->durationSeconds)) return std::nullopt;
    return info->durationSeconds;
  };
  return reader;
}

// Example: a clip with a file, a date and a length gets none unless it is listed in remeasure. If
// listed, it gets needsDuration, and needsDate only when its date is missing. A clip without a
// file always gets none.
std::optional<Candidate> candidateFor(const Clip& clip, const std::set<Uuid>& remeasure) {
  if (!clip.fileURL) return std::nullopt;
  const bool remeasured = remeasure.count(clip.id) > 0;
  if (clip.recordedAt && clip.durationFrames && !remeasured) return std::nullopt;
  Candidate c;
  c.id = clip.id;
  c.file = pathFromFileUrl(*clip.fileURL);
  c.needsDate = !clip.recordedAt;
  // Remeasuring forces the length, never the date.
  c.needsDuration = !clip.durationFrames || remeasured;
  return c;
}

// ClipExport::durationFrames gives 0 for a non-finite value. Checking first keeps an unknown
// length from being stored as zero frames.
std::optional<std::int64_t> framesFromSeconds(double seconds) {
  if (!std::isfinite(seconds)) return std::nullopt;
  return ClipExport::durationFrames(seconds);
}

Table measure(const std::vector<Candidate>& candidates, const MediaReader& reader) {
  Table table;
  for (const auto& c : candidates) {
    std::error_code ec;
    // The error_code form of exists does not throw; an error counts the file as missing, and the
    // candidate is skipped.
    if (c.file.empty() || !fs::exists(c.file, ec)) continue;
    Measured m;
    if (c.needsDate && reader.creationDate) m.recordedAt = reader.creationDate(c.file);
    if (c.needsDuration && reader.durationSeconds) {
      if (auto seconds = reader.durationSeconds(c.file)) m.durationFrames = framesFromSeconds(*seconds);
    }
    // A candidate that yields neither value gets no entry.
    if (m.recordedAt || m.durationFrames) table[c.id] = m;
  }
  return table;
}

void applyTo(Clip& clip, const Measured& measured, bool remeasured) {
  // A measured date never replaces one already set.
  if (measured.recordedAt && !clip.recordedAt) clip.recordedAt = measured.recordedAt;
  // The duration text is rewritten together with the frame count so the two stay in step. For
  // example, 250 frames at 25 per second gives "00:00:10:00".
  if (measured.durationFrames && (!clip.durationFrames || remeasured)) {
    clip.durationFrames = measured.durationFrames;
    clip.durationPlaceholder = ClipExport::timecode(*measured.durationFrames);
  }
}

std::string filledLine(std::size_t count) {
  return "[CLIPS] filled start/duration for " + std::to_string(count) + " clip(s)";
}

}  // namespace ox::ClipTimes
