// fuzz-links: oxbrill_capture
// The bytes of a take cut off by a crash, as recovery finishes it: read
// only first, then finished in place within a small budget. Whatever the
// bytes, neither may crash, reading changes nothing, a file that finished
// reads as finished, and no byte of a picture the file holds whole (a
// picture's tag with a size that fits, inside a media box) is removed or
// changed: the finish cuts only a tail it has proven torn.
#include "capture/system/mov_finalize.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

std::vector<uint8_t> fileBytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) abort();
  uint8_t buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) bytes.insert(bytes.end(), buf, buf + n);
  ::close(fd);
  return bytes;
}

struct Span {
  size_t at, end;
};

// The whole pictures of `data`: a tag and a size that fits, within the
// payload of a top-level media box (one open to the end, or torn, runs to
// the end of the file).
std::vector<Span> wholePictures(const uint8_t* data, size_t size) {
  std::vector<Span> media;
  for (size_t at = 0; size - at >= 8;) {
    uint64_t box = be32(data + at);
    size_t header = 8;
    if (box == 1) {
      if (size - at < 16) break;
      box = uint64_t(be32(data + at + 8)) << 32 | be32(data + at + 12);
      header = 16;
    } else if (box == 0) {
      box = size - at;
    }
    if (box < header) break;
    const size_t end = box > size - at ? size : at + static_cast<size_t>(box);
    if (std::memcmp(data + at + 4, "mdat", 4) == 0) media.push_back({at + header, end});
    at = end;
  }
  std::vector<Span> pictures;
  for (const Span& m : media) {
    for (size_t p = m.at; p + 8 <= m.end; ++p) {
      const uint32_t n = be32(data + p);
      if (std::memcmp(data + p + 4, "icpf", 4) == 0 && n >= 8 && n <= m.end - p) pictures.push_back({p, p + n});
    }
  }
  return pictures;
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
  MovieFinalizeOptions look;
  look.readOnly = true;
  look.maxSamples = 100000;
  (void)finalizeFragmentedMovie(path, look);
  const std::vector<uint8_t> read = fileBytes(path);
  if (read.size() != size || (size > 0 && std::memcmp(read.data(), data, size) != 0)) abort();  // reading wrote

  MovieFinalizeOptions options;
  options.maxSamples = 100000;
  const MovieFinalizeResult first = finalizeFragmentedMovie(path, options);
  const std::vector<uint8_t> after = fileBytes(path);
  for (const Span& p : wholePictures(data, size)) {
    if (after.size() < p.end || std::memcmp(after.data() + p.at, data + p.at, p.end - p.at) != 0) abort();
  }
  if (first.cutAt >= 0 && static_cast<uint64_t>(first.cutAt) > size) abort();
  if (first.ok()) {
    // Finished: a second finish finds a plain movie with the same frames.
    const MovieFinalizeResult again = finalizeFragmentedMovie(path, options);
    if (!again.ok() || again.videoSamples != first.videoSamples) abort();
  }
  return 0;
}
