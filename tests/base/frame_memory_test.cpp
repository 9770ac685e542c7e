#include "base/frame_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace ox {
namespace {

// Small blocks come from the heap, frame-sized ones from their own mapping;
// both arrive zeroed and hold what is written to every byte.
TEST(FrameMemory, BlocksOfEverySizeArriveZeroedAndHoldTheirBytes) {
  for (size_t bytes : {size_t{1}, size_t{4096}, size_t{1} << 20, size_t{1920 * 1080 * 4}, (size_t{2} << 20) + 1}) {
    auto* p = static_cast<uint8_t*>(allocateFrameMemory(bytes));
    ASSERT_NE(p, nullptr) << bytes;
    EXPECT_TRUE(std::all_of(p, p + bytes, [](uint8_t b) { return b == 0; })) << bytes;
    for (size_t i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(i * 7);
    EXPECT_EQ(p[bytes - 1], static_cast<uint8_t>((bytes - 1) * 7)) << bytes;
    freeFrameMemory(p, bytes);
  }
}

TEST(FrameMemory, FrameSizedBlocksStartOnAHugePageBoundary) {
  const size_t bytes = 1920 * 1080 * 4;
  void* p = allocateFrameMemory(bytes);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % (size_t{2} << 20), 0u);
  freeFrameMemory(p, bytes);
}

TEST(FrameMemory, FrameBytesGrowAndKeepTheirContent) {
  FrameBytes v(16, 9);
  v.resize(size_t{3} << 20);
  EXPECT_EQ(v[15], 9);
  EXPECT_EQ(v[16], 0);
  EXPECT_EQ(v.back(), 0);
}

}  // namespace
}  // namespace ox
