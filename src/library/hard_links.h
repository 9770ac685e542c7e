#pragma once
// Whether a drive makes hard links, told by how link() failed: a file already
// at the new name (EEXIST) is the one answer about the names; every other
// failure (EPERM on FAT and exFAT, EXDEV across drives, ENOSYS and
// EOPNOTSUPP from FUSE drives, EMLINK, ...) means links can't be had here, and
// the caller goes the way a drive without links needs.

namespace ox::HardLinks {

// `error`: the errno of a failed link().
bool linkRefusedByDrive(int error);

}  // namespace ox::HardLinks
