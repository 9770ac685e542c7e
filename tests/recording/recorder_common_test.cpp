// The recorders' frame pool: buffers are made ahead on the pool's own thread,
// so a device's frame thread seldom faults in fresh memory; the pool never
// holds more than its capacity; trimming keeps only what it is asked to, and
// what a burst left goes once frames keep up.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <thread>
#include <vector>

#include "recording/recorder_common.h"

namespace ox {
namespace {

constexpr int kW = 64;
constexpr int kH = 32;

bool eventually(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(PixelBufferPool, MakesSparesAheadOfTheTakerWithinItsCapacity) {
  struct Case {
    int capacity, spares, held, expectFree;
  };
  for (const Case c : {Case{14, 2, 1, 2}, Case{14, 2, 3, 2}, Case{2, 2, 1, 1}, Case{3, 0, 1, 0}}) {
    SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << ", spares " << c.spares << ", held " << c.held);
    PixelBufferPool pool(c.capacity, c.spares);
    std::vector<PixelBufferPtr> held;
    for (int i = 0; i < c.held; ++i) {
      held.push_back(pool.take(kW, kH));
      ASSERT_EQ(held.back()->width, kW);
      ASSERT_EQ(held.back()->bytesPerRow, kW * 3);
      ASSERT_EQ(held.back()->bytes.size(), size_t(kW) * 3 * kH + kPixelBufferReadAhead);
    }
    EXPECT_TRUE(eventually([&] { return pool.freeCount(kW, kH) == c.expectFree; }));
    // Made whole, and never past the capacity however long it runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(pool.freeCount(kW, kH), c.expectFree);
    EXPECT_LE(pool.size(), c.capacity);
    EXPECT_EQ(pool.size(), c.held + c.expectFree);
  }
}

// A run's first take finds no buffer kept: as the take starts, the recorder
// has the pool's own thread make the spares of the size its input reports,
// so the first frames are copied into them and the start itself makes none.
TEST(PixelBufferPool, PreparedSparesAreMadeOnThePoolsThreadForTheFirstFrames) {
  {
    // At its capacity the pool makes no more, so what the first frame took shows at once.
    PixelBufferPool full(2, 2);
    full.prepare(kW, kH);
    ASSERT_TRUE(eventually([&] { return full.freeCount(kW, kH) == 2; }));
    const PixelBufferPtr first = full.take(kW, kH);
    EXPECT_EQ(full.freeCount(kW, kH), 1) << "the first frame took a spare, not a new buffer";
    EXPECT_EQ(full.size(), 2);
  }
  PixelBufferPool pool(14, 2);
  pool.prepare(kW, kH);
  ASSERT_TRUE(eventually([&] { return pool.freeCount(kW, kH) == 2; }));
  const PixelBufferPtr first = pool.take(kW, kH);
  EXPECT_TRUE(eventually([&] { return pool.freeCount(kW, kH) == 2; })) << "and the spare it took is made again";
  pool.prepare(kW, kH);  // enough there already: nothing more
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(pool.size(), 3);
}

// Over a take's first frames, which wait for cold encoders, the pool keeps
// all its ready buffers ahead; frames that waited grew it. Once frames keep
// up it gives back what none of them used, down to the one in flight and
// the spares, but not at once, as a burst may come again.
TEST(PixelBufferPool, LetsGoOfWhatABurstLeftOnceFramesKeepUp) {
  PixelBufferPool pool(14, 1, 3);
  pool.prepare(kW, kH);
  ASSERT_TRUE(eventually([&] { return pool.freeCount(kW, kH) == 3; }));
  {
    std::vector<PixelBufferPtr> burst;
    for (int i = 0; i < 6; ++i) burst.push_back(pool.take(kW, kH));
    EXPECT_TRUE(eventually([&] { return pool.freeCount(kW, kH) == 3; })) << "all ready ones ahead at the start";
  }
  ASSERT_TRUE(eventually([&] { return pool.freeCount(kW, kH) == pool.size(); }));
  const int afterBurst = pool.size();
  EXPECT_EQ(afterBurst, 9);
  for (uint64_t i = 0; i < PixelBufferPool::kIdleTakes / 2; ++i) EXPECT_EQ(pool.take(kW, kH)->width, kW);
  EXPECT_EQ(pool.size(), afterBurst) << "kept a while after the burst";
  // One frame in flight at a time.
  for (uint64_t i = 0; i < 2 * PixelBufferPool::kIdleTakes; ++i) EXPECT_EQ(pool.take(kW, kH)->width, kW);
  EXPECT_EQ(pool.size(), 2) << "the frame in flight and one spare";
  EXPECT_EQ(pool.freeCount(kW, kH), 2);
}

// Pages of `bytes` at `p` that are in memory.
size_t residentPages(const void* p, size_t bytes) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const auto at = reinterpret_cast<uintptr_t>(p);
  const uintptr_t from = at / page * page;
  std::vector<unsigned char> in((at + bytes - from + page - 1) / page);
  if (mincore(reinterpret_cast<void*>(from), at + bytes - from, in.data()) != 0) return 0;
  return static_cast<size_t>(std::count_if(in.begin(), in.end(), [](unsigned char c) { return c & 1; }));
}

// A frame copy holds the colour of the input's pixels (both devices hand
// over A,R,G,B, 4 bytes each; the copy keeps R,G,B, 3 bytes, as no encoder
// reads the alpha) and nothing else: padding at the end of the input's rows
// is not copied; a scaler's read-ahead follows the last row. It comes in memory already, so the frame thread faults
// nothing in, and nothing writes it before the copy does: a copy made again
// at another size keeps the bytes it held.
TEST(PixelBufferPool, FrameCopiesHoldTheInputsPixelsAndAreNotWrittenBeforeTheCopy) {
  constexpr int kFullW = 1920, kFullH = 1080;
  PixelBufferPool pool(1);
  PixelBufferPtr b = pool.take(kFullW, kFullH);
  ASSERT_EQ(b->bytesPerPixel, 3);
  ASSERT_EQ(b->bytesPerRow, kFullW * 3);
  ASSERT_EQ(b->bytes.size(), size_t(kFullW) * 3 * kFullH + kPixelBufferReadAhead);
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  EXPECT_GE(residentPages(b->data(), b->bytes.size()), b->bytes.size() / page) << "faulted in when made";

  // An input whose rows carry 64 bytes beyond their pixels.
  const int srcRow = kFullW * 4 + 64;
  std::vector<uint8_t> src(size_t(srcRow) * kFullH);
  for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i % 251);
  copyFrameRows(src.data(), srcRow, kFullH, *b);
  for (int y : {0, kFullH / 2, kFullH - 1}) {
    std::vector<uint8_t> want;
    for (int x = 0; x < kFullW; ++x)
      for (int c = 1; c < 4; ++c) want.push_back(src[size_t(y) * srcRow + size_t(x) * 4 + size_t(c)]);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), b->data() + size_t(y) * b->bytesPerRow)) << "row " << y;
  }

  std::fill(b->bytes.begin(), b->bytes.end(), uint8_t{0xAB});
  const uint8_t* memory = b->data();
  b.reset();
  // The pool's one buffer, made again for smaller frames, then whole ones.
  b = pool.take(1280, 720);
  ASSERT_EQ(b->bytes.size(), size_t(1280) * 3 * 720 + kPixelBufferReadAhead);
  b.reset();
  b = pool.take(kFullW, kFullH);
  ASSERT_EQ(b->data(), memory);
  EXPECT_TRUE(std::all_of(b->bytes.begin(), b->bytes.end(), [](uint8_t v) { return v == 0xAB; }))
      << "a frame copy was written before the frame was copied into it";
}

// A take's writer may still hold a burst of frames at the take's stop, so
// the stop keeps them; made ready for the next take, the pool lets go of all
// but that take's ready buffers, whatever their size.
TEST(PixelBufferPool, ReadyForTheNextTakeItLetsGoOfWhatTheLastOneLeft) {
  PixelBufferPool pool(14, 1, 3);
  {
    std::vector<PixelBufferPtr> held;
    for (int i = 0; i < 8; ++i) held.push_back(pool.take(kW, kH));
    held.push_back(pool.take(kW / 2, kH / 2));
    pool.trim(3);  // the stop: the writer still holds them all
    ASSERT_GE(pool.size(), 9);
  }
  pool.prepare(kW, kH);
  EXPECT_TRUE(eventually([&] { return pool.size() == 3 && pool.freeCount(kW, kH) == 3; })) << pool.size();
}

TEST(VideoFormatFrameSize, FromTheFormatsLineCount) {
  const struct {
    const char* name;
    std::optional<std::pair<int, int>> size;
  } cases[] = {{"1080p25", std::pair{1920, 1080}},     {"1080i59.94", std::pair{1920, 1080}},
               {"1080psf23.98", std::pair{1920, 1080}}, {"720p50", std::pair{1280, 720}},
               {"2160p25", std::pair{3840, 2160}},      {"625i50", std::pair{720, 576}},
               {"525i59.94", std::pair{720, 486}},      {"No Signal", std::nullopt},
               {"Signal", std::nullopt},                {"1000p25", std::nullopt},
               {"1080", std::nullopt},                  {"", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(videoFormatFrameSize(c.name), c.size) << c.name;
}

TEST(PixelBufferPool, TrimKeepsWhatItIsAskedToAndNeverAHeldBuffer) {
  PixelBufferPool pool(14);
  std::vector<PixelBufferPtr> taken;
  for (int i = 0; i < 5; ++i) taken.push_back(pool.take(kW, kH));
  ASSERT_EQ(pool.size(), 5);
  const PixelBufferPtr kept = taken.front();
  taken.clear();
  pool.trim(2);
  EXPECT_EQ(pool.size(), 3);  // the held one and two free
  EXPECT_EQ(pool.freeCount(kW, kH), 2);
  pool.trim();
  EXPECT_EQ(pool.size(), 1);
  EXPECT_EQ(pool.take(kW, kH)->width, kW);  // a new one beside the held one
  EXPECT_EQ(pool.size(), 2);
}

// A pool that goes while a spare is being made waits for it (no late write
// into a pool that is gone).
TEST(PixelBufferPool, GoesSafelyWhileASpareIsBeingMade) {
  for (int i = 0; i < 20; ++i) {
    PixelBufferPool pool(14, 2);
    const PixelBufferPtr frame = pool.take(1920, 1080);
    EXPECT_EQ(frame->bytes.size(), size_t(1920) * 3 * 1080 + kPixelBufferReadAhead);
  }
}

}  // namespace
}  // namespace ox
