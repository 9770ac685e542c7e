#pragma once
// Flushing a file to its drive: the one place the program waits for a disk.
// On a busy or slow recording drive one flush can take seconds, so each asks
// requireMayBlock first; it belongs on a worker, never on the main thread.
#include <functional>

namespace ox {

// ::fsync, with its result and errno.
int syncFile(int fd);
// ::fdatasync, with its result and errno.
int syncFileData(int fd);

// A slow drive: every flush of the process first waits, on the flushing
// thread. OXBRILL_TEST_SLOW_FSYNC_MS=<ms> in the environment makes each wait
// that long; a test may set its own wait (empty: the environment's again).
void setFileSyncWaitForTests(std::function<void()> wait);
// A full or read-only drive: asked before every flush with the file's
// descriptor; a nonzero answer is the error number the flush then fails
// with (ENOSPC, EROFS), nothing flushed, as such a drive fails every write
// made since. Empty: none.
void setFileSyncFailureForTests(std::function<int(int fd)> fails);

}  // namespace ox
