#include "base/frame_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace ox {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

// Below this, malloc's own heap serves well.
constexpr size_t kMappedFrom = size_t{1} << 20;

size_t mappedSize(size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

}  // namespace

void* allocateFrameMemory(size_t bytes) {
  if (bytes < kMappedFrom) return std::calloc(bytes ? bytes : 1, 1);
  const size_t size = mappedSize(bytes);
  // Map one huge page more than needed and cut the ends off, so the block starts on a huge-page boundary.
  void* raw = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t end = start + size + kHugePage;
  if (end > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
  auto* p = reinterpret_cast<void*>(aligned);
  madvise(p, size, MADV_HUGEPAGE);  // advice only: without huge pages it still works
  return p;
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
