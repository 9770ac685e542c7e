// fuzz-links: oxbrill_capture
// The bytes of a take cut off by a crash, as recovery finishes it: read
// only first, then finished in place within a small budget. Whatever the
// bytes, neither may crash, and a file that finished reads as finished.
#include "capture/system/mov_finalize.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace ox;

namespace {

// One file per fuzzing process, rewritten for each input.
const std::string& takePath() {
  static const std::string path = [] {
    std::string folder = "/tmp/oxbrill_mov_finalize_fuzz_XXXXXX";
    if (!::mkdtemp(folder.data())) abort();
    return folder + "/Clip 001.mov";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = takePath();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) abort();
  for (size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) abort();
    done += static_cast<size_t>(n);
  }
  ::close(fd);

  (void)movieHoldsFrames(path);

  MovieFinalizeOptions options;
  options.maxSamples = 100000;
  const MovieFinalizeResult first = finalizeFragmentedMovie(path, options);
  if (first.ok()) {
    // Finished: a second finish finds a plain movie with the same frames.
    const MovieFinalizeResult again = finalizeFragmentedMovie(path, options);
    if (!again.ok() || again.videoSamples != first.videoSamples) abort();
  }
  return 0;
}
