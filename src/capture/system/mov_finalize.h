#pragma once
// Turns a fragmented QuickTime/MP4 take into a plain movie in place: one
// complete movie header for every track, the fragment boxes left as free
// space and the media where it is. Only tables are written, so a take of an
// hour finishes in well under a second.
//
// The steps, each synced before the next, keep the file readable whatever
// moment the machine stops:
//   0. a torn end (what follows the last whole sample) is cut off;
//   1. the new movie header is appended at the end inside a free box;
//   2. that box becomes the movie header (the first one still rules);
//   3. the old movie header becomes free space: the new one rules (past
//      4 GiB the free box's 64-bit size takes the place of the old header's
//      first box header);
//   4. the fragment boxes and their index become free space, and the free
//      box shrinks back to the old header, the media boxes in view again.
// A file stopped mid-way (by a crash) is taken up again where it stood.
#include <cstdint>
#include <functional>
#include <string>

namespace ox {

enum class FinalizeStep { trailingMended = 0, headerAppended, headerNamed, oldHeaderFreed, fragmentsFreed, uncovered };

struct MovieFinalizeOptions {
  // A test seam: called once each step is on the disk; false stops there, as a crash would.
  std::function<bool(FinalizeStep)> afterStep;
  // Only reads: how many video samples the file holds, as it stands.
  bool readOnly = false;
  // A test seam standing in for a full drive: a write reaching past this byte
  // of the file writes what fits below it and fails with ENOSPC. -1: never.
  int64_t failWritesPastByte = -1;
};

struct MovieFinalizeResult {
  std::string error;  // empty: the file is a plain movie now (or was one already)
  int errorCode = 0;  // the system's error number when a read, write or sync failed (ENOSPC, EIO, ...)
  bool hadFragments = false;
  int64_t videoSamples = 0;  // in the finished header, or that a fragmented file holds
  // What the whole samples of a fragmented file last, in seconds: the
  // longest track's, as the finished header will say (0 for a plain movie,
  // whose header says it).
  double wholeSeconds = 0;
  bool ok() const { return error.empty(); }
};

// A file cut off mid-fragment (a crash, a full drive) keeps every sample
// whose media is whole; what follows the last of them is cut off first, so a
// full drive has that much room for the new header.
MovieFinalizeResult finalizeFragmentedMovie(const std::string& path, const MovieFinalizeOptions& options = {});

// True when a movie file, plain or fragmented, holds at least one whole video sample.
bool movieHoldsFrames(const std::string& path);

}  // namespace ox
