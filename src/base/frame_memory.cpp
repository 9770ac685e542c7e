#include "base/frame_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace ox {

namespace {

// Below this, malloc's own heap serves well.
constexpr size_t kMappedFrom = size_t{1} << 20;

size_t pageSize() {
  static const size_t page = [] {
    const long p = sysconf(_SC_PAGESIZE);
    return p > 0 ? static_cast<size_t>(p) : size_t{4096};
  }();
  return page;
}

size_t mappedSize(size_t bytes) { return (bytes + pageSize() - 1) / pageSize() * pageSize(); }

}  // namespace

void* allocateFrameMemory(size_t bytes) {
  if (bytes < kMappedFrom) return std::calloc(bytes ? bytes : 1, 1);
  const size_t size = mappedSize(bytes);
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  // Small pages only: on a virtual machine that hands idle memory back to its
  // host, a huge page's first touch costs ~10 ms where its 512 small pages
  // cost under 1 ms, and the frame that pays it is late. Advice only.
  madvise(p, size, MADV_NOHUGEPAGE);
  return p;
}

void prefaultFrameMemory(void* p, size_t bytes) {
  if (!p || bytes < kMappedFrom) return;  // the heap's: mostly in already
  // Mapped blocks start on a page; a tail shorter than a page faults as usual.
  const size_t whole = bytes / pageSize() * pageSize();
  if (whole == 0) return;
  madvise(p, whole, MADV_POPULATE_WRITE);
  // A virtual machine's kernel that keeps freed pages zeroed maps them without
  // touching them, so its host backs each one only at its first write: 20-30 ms
  // for a 1080p frame on a busy host, paid by whichever thread first writes the
  // frame (a take's device thread, frames lost). A zero written to each page
  // pays it here; the pages hold zeros either way.
  auto* bytesAt = static_cast<volatile unsigned char*>(p);
  for (size_t at = 0; at < whole; at += pageSize()) bytesAt[at] = 0;
}

void freeFrameMemory(void* p, size_t bytes) {
  if (!p) return;
  if (bytes < kMappedFrom) {
    std::free(p);
    return;
  }
  munmap(p, mappedSize(bytes));
}

}  // namespace ox
