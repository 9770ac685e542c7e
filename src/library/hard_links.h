#pragma once
// Whether a drive makes hard links, told by how link() failed: a file already
// at the new name (EEXIST) is the one answer about the names; every other
// failure (EPERM on FAT and exFAT, EXDEV across drives, ENOSYS and
// EOPNOTSUPP from FUSE drives, EMLINK, ...) means links can't be had here, and
// the caller goes the way a drive without links needs.

#include <functional>

namespace ox::HardLinks {

// link(2), or what a test put in its place: 0, or -1 with errno.
int link(const char* from, const char* to);
// Tests: stands for link(2) in every caller (a drive without links answers
// EPERM, ENOSYS, EXDEV); none restores it.
void setLinkForTests(std::function<int(const char* from, const char* to)> link);

// `error`: the errno of a failed link().
bool linkRefusedByDrive(int error);

}  // namespace ox::HardLinks
