#pragma once
// Names the drive a take is written to, for the notices that tell the
// operator it failed: the mount point of the file system holding the path.
#include <QString>

#include <string>
#include <string_view>

namespace ox {

// The mount point, among the lines of a /proc/self/mountinfo text, of the
// file system that holds the absolute `path` (the longest mount point it
// lies under; the later of two alike, which is mounted over the other).
// Empty when none matches.
std::string mountPointIn(std::string_view mountinfo, const std::string& path);

// The mount point of the drive holding `path` (its nearest existing folder,
// links resolved), as this process sees it; the path itself when the mounts
// cannot be read.
QString recordingDriveName(const QString& path);

}  // namespace ox
