#pragma once
// Memory for whole video frames. A fresh 1080p frame is 8 MB: in 4 KB pages
// that is two thousand faults the first time it is written (tens of
// milliseconds on a virtual machine), so big blocks are 2 MB-aligned and
// advised for huge pages, which fault in a handful.
#include <cstddef>
#include <new>
#include <vector>

namespace ox {

// Zeroed memory for `bytes`; null when none is left. Give it back with freeFrameMemory and the same size.
void* allocateFrameMemory(size_t bytes);
void freeFrameMemory(void* p, size_t bytes);

template <class T>
struct FrameAllocator {
  using value_type = T;
  FrameAllocator() = default;
  template <class U>
  FrameAllocator(const FrameAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    void* p = allocateFrameMemory(n * sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) noexcept { freeFrameMemory(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const FrameAllocator<U>&) const noexcept {
    return true;
  }
};

using FrameBytes = std::vector<unsigned char, FrameAllocator<unsigned char>>;

}  // namespace ox
