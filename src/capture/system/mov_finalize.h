#pragma once
// Turns a fragmented QuickTime/MP4 take into a plain movie in place: one
// complete movie header for every track, the fragment boxes left as free
// space and the media where it is. Only tables are written, so a take of an
// hour finishes in well under a second.
//
// The steps, each synced before the next, keep the file readable whatever
// moment the machine stops:
//   0. a sample the file's end cut short is cut off, and the box the file
//      ends in is closed there;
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
  // A test seam standing in for a failing drive: every read of the file
  // fails with this error number (EIO, say). 0: never.
  int failReadsWith = 0;
  // What a damaged or forged file may cost in memory: the samples held (32
  // bytes each; a day of picture and sound at 25 a second is 4.3 million).
  // Past it, the file is left as it is.
  int64_t maxSamples = int64_t{1} << 23;
  // Called before every read of the file; false stops the work there, the
  // file as a crash at that moment would leave it. Time is the caller's to
  // judge: a slow drive is no reason to stop by itself.
  std::function<bool()> beforeRead;
};

struct MovieFinalizeResult {
  std::string error;  // empty: the file is a plain movie now (or was one already)
  int errorCode = 0;  // the system's error number when a read, write or sync failed (ENOSPC, EIO, ...)
  bool readFailed = false;  // the error is a read of the file that failed: nothing is known of it
  bool overBudget = false;  // the error is the samples allowed running out
  bool stoppedBeforeRead = false;  // the error is `beforeRead` saying no
  // The error is a run that promises more samples than the file holds, or
  // samples of no size: a reader that trusts it holds a record per promised
  // sample (gigabytes for a forged count), so it is best not read at all.
  bool overPromised = false;
  bool hadFragments = false;
  // A box that runs past the end of the file with whole boxes after it: a
  // size that lies, not a torn end. The file is left as it is; readers stop
  // at that box (`unreadableFrom`), and `wholeSeconds` and `videoSamples`
  // say what the fragments before it hold.
  bool lyingSize = false;
  int64_t unreadableFrom = -1;
  // The fragment being written when the take was cut off (its header never
  // written): its pictures found whole in its media and listed, each as
  // long as the track's default (the input's own frame duration), or, when
  // they cannot be (a codec whose pictures do not carry their size, no
  // rate to time them by), its media bytes kept in the file unlisted.
  int64_t openFragmentPictures = 0;
  int64_t openFragmentBytesKept = 0;
  // Bytes of that fragment that are no whole picture (a damaged picture,
  // what follows the last one), left in the file unlisted.
  int64_t openFragmentBytesUnlisted = 0;
  // Where the file was cut: the start of its last sample, which ran past the
  // file's end (or of a box header cut short there); -1 when nothing was cut.
  int64_t cutAt = -1;
  bool openFragmentHadSound = false;  // the take records sound: the open fragment's is not listed
  int64_t videoSamples = 0;  // in the finished header, or that a fragmented file holds
  // What the whole samples of a fragmented file last, in seconds: the
  // longest track's, as the finished header will say (0 for a plain movie,
  // whose header says it).
  double wholeSeconds = 0;
  bool ok() const { return error.empty(); }
};

// A file cut off mid-fragment (a crash, a full drive) keeps every sample
// whose media is whole. The one thing cut off is the sample the file's end
// cut short, where its own header proves it runs past the end and nothing
// whole follows its start (so a full drive has that much room for the new
// header); everything else stays in the file, listed or not. A damaged
// picture of the fragment being written is passed over to the next whole
// one. A box whose size runs past the end while whole boxes follow it
// leaves the file as it is. A fragment that cannot
// be read whole (a box that runs past its parent, a run of zero-size samples
// or of more samples than the file has bytes, defaults that are too short)
// leaves the file as it is, fragmented, with the reason: finished without
// it, the movie would list fewer frames than a reader finds in it now. The
// file is never reached through a link.
MovieFinalizeResult finalizeFragmentedMovie(const std::string& path, const MovieFinalizeOptions& options = {});

// A take named ".mxf" (any case) keeps the index it was written with: there
// are no fragments of ours to finish in it.
bool keepsItsOwnIndex(const std::string& path);

// True when a movie file, plain or fragmented, holds at least one whole video sample.
bool movieHoldsFrames(const std::string& path);

}  // namespace ox
