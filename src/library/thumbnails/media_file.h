#pragma once
// Reading movie files for the clip library: length, sound, and one upright
// picture. Files are opened from the local file system only, with a fixed set
// of container formats, because they may come from anywhere.
#include "model/picture.h"

#include <filesystem>
#include <optional>

namespace ox {

struct MediaFileInfo {
  double durationSeconds = 0;  // NaN when the file names no length
  bool hasAudio = false;
  // When the container says it was made, in seconds since 1970 (UTC).
  std::optional<double> creationTime;
};

// Absent when the file cannot be opened as a movie.
std::optional<MediaFileInfo> probeMediaFile(const std::filesystem::path& file);

// The picture at `seconds` (any frame within a second of it), scaled down to
// fit `maxWidth` x `maxHeight` keeping its shape, turned upright by the
// stream's display matrix. Null when the file has no picture there.
PicturePtr mediaFramePicture(const std::filesystem::path& file, double seconds, int maxWidth, int maxHeight);

}  // namespace ox
