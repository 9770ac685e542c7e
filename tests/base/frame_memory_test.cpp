#include "base/frame_memory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// The lines /proc/self/smaps gives for the mapping holding `p`; empty when none does.
std::vector<std::string> frameMemoryMappingOf(const void* p) {
  std::ifstream in("/proc/self/smaps");
  std::vector<std::string> lines;
  bool inside = false;
  const auto at = reinterpret_cast<uintptr_t>(p);
  for (std::string line; std::getline(in, line);) {
    unsigned long long from = 0, to = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> from >> dash >> to && dash == '-' && line.find(' ') > line.find('-')) {
      if (inside) break;
      inside = at >= from && at < to;
    }
    if (inside) lines.push_back(line);
  }
  return lines;
}

// A frame-sized block is a mapping of its own in small pages (a huge page's
// first touch can cost a frame its time), and goes back to the system when freed.
TEST(FrameMemory, FrameSizedBlocksAreSmallPagedAndGivenBack) {
  const size_t bytes = 1920 * 1080 * 4;
  auto* p = static_cast<uint8_t*>(allocateFrameMemory(bytes));
  ASSERT_NE(p, nullptr);
  std::fill(p, p + bytes, uint8_t{1});
  const auto lines = frameMemoryMappingOf(p);
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) {
    if (line.rfind("AnonHugePages:", 0) == 0) { EXPECT_EQ(std::stoll(line.substr(14)), 0) << line; }
    if (line.rfind("VmFlags:", 0) == 0) {
      EXPECT_NE(line.find(" nh"), std::string::npos) << line;
      EXPECT_EQ(line.find(" hg"), std::string::npos) << line;
    }
  }
  freeFrameMemory(p, bytes);
  EXPECT_TRUE(frameMemoryMappingOf(p).empty());
}

// Pages of the block holding `p` that are in memory, by mincore.
size_t residentPages(void* p, size_t bytes) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> in((bytes + page - 1) / page);
  if (mincore(p, bytes, in.data()) != 0) return 0;
  return static_cast<size_t>(std::count_if(in.begin(), in.end(), [](unsigned char c) { return c & 1; }));
}

// A block made ahead is faulted in at once when asked, and not before: one
// made and left untouched holds no memory.
TEST(FrameMemory, APrefaultedBlockIsInMemoryAndStillZeroed) {
  const size_t bytes = 1920 * 1080 * 4;
  const size_t pages = bytes / static_cast<size_t>(sysconf(_SC_PAGESIZE));
  auto* p = static_cast<uint8_t*>(allocateFrameMemory(bytes));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(residentPages(p, bytes), 0u);
  prefaultFrameMemory(p, bytes);
  EXPECT_EQ(residentPages(p, bytes), pages);
  EXPECT_TRUE(std::all_of(p, p + bytes, [](uint8_t b) { return b == 0; }));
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
