#pragma once
// Reading movie files for the clip library: length, sound, and one upright
// picture. Files are opened from the local file system only, with a fixed set
// of container formats, because they may come from anywhere.
#include "model/picture.h"

#include <filesystem>
#include <optional>

namespace ox {

// True for a regular file (links followed) that does not belong to one of the
// kernel's own file systems (/proc, /sys and the like), whose "regular"
// files can block a reader or never end. Movie files that takes point at are
// opened only when this holds.
bool isPlainMediaFile(const std::filesystem::path& file);

struct MediaFileInfo {
  double durationSeconds = 0;  // NaN when the file names no length
  bool hasAudio = false;
};

// Absent when the file cannot be opened as a movie.
std::optional<MediaFileInfo> probeMediaFile(const std::filesystem::path& file);

// The picture at `seconds` (any frame within a second of it), scaled down to
// fit `maxWidth` x `maxHeight` keeping its shape, turned upright by the
// stream's display matrix. Null when the file has no picture there.
PicturePtr mediaFramePicture(const std::filesystem::path& file, double seconds, int maxWidth, int maxHeight);

}  // namespace ox
