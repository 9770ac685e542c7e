#pragma once
// Memory for whole video frames: big blocks are mapped on their own, so a
// dropped frame's memory goes back to the system at once instead of staying
// in the heap of whichever thread freed it. Fresh blocks still fault in on
// first write (a 1080p frame is 8 MB), so whoever needs one in time makes it
// ahead.
#include <cstddef>
#include <new>
#include <utility>
#include <vector>

namespace ox {

// Zeroed memory for `bytes`; null when none is left. Give it back with freeFrameMemory and the same size.
void* allocateFrameMemory(size_t bytes);
void freeFrameMemory(void* p, size_t bytes);
// Faults in, in one go, frame memory about to be written in full: a page at a
// time costs a trap each, several times more where the machine is virtual.
// Each page's first write is made here too (a zero: the pages keep the
// system's zeros), which a virtual machine's host may charge apart from the
// mapping. The memory is the same either way.
void prefaultFrameMemory(void* p, size_t bytes);

template <class T>
struct FrameAllocator {
  using value_type = T;
  FrameAllocator() = default;
  template <class U>
  FrameAllocator(const FrameAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    void* p = allocateFrameMemory(n * sizeof(T));
    if (!p) throw std::bad_alloc();
    prefaultFrameMemory(p, n * sizeof(T));  // a frame's bytes are all written soon after it is sized
    return static_cast<T*>(p);
  }
  // Elements are left as the memory holds them (zeros, when it is fresh):
  // whoever sizes a frame writes it whole, so sizing writes nothing (zeroing
  // a frame copy only to copy over it cost a take's first second more than
  // its encoding did).
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    if constexpr (sizeof...(Args) == 0) {
      ::new (static_cast<void*>(p)) U;
    } else {
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
  }
  void deallocate(T* p, size_t n) noexcept { freeFrameMemory(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const FrameAllocator<U>&) const noexcept {
    return true;
  }
};

using FrameBytes = std::vector<unsigned char, FrameAllocator<unsigned char>>;

}  // namespace ox
