// The recorders' frame pool: buffers are made ahead on the pool's own thread
// and reused, so a device's frame thread seldom faults in fresh memory; the
// pool never holds more than its capacity, nor makes more while frames keep
// within it; trimming keeps only what it is asked to.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <thread>
#include <vector>

#include "capture/system/argb_to_yuv.h"
#include "recording/recorder_common.h"

namespace ox {
namespace {

constexpr int kW = 64;
constexpr int kH = 32;
// The copies of a ProRes take at the source's size.
constexpr FrameShape kShape{PixelLayout::packed422p10, kW, kH};

bool eventually(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A copy once the pool has one free (its thread makes them; a take that finds none gets none).
PixelBufferPtr takeWhenFree(PixelBufferPool& pool, FrameShape shape) {
  PixelBufferPtr b;
  EXPECT_TRUE(eventually([&] { return (b = pool.take(shape)) != nullptr; }));
  return b;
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
      held.push_back(takeWhenFree(pool, kShape));
      ASSERT_TRUE(held.back());
      ASSERT_EQ(held.back()->shape(), kShape);
      ASSERT_EQ(held.back()->bytes.size(), packed422p10RowBytes(kW) * kH);
    }
    EXPECT_TRUE(eventually([&] { return pool.freeCount(kShape) == c.expectFree; }));
    // Made whole, and never past the capacity however long it runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(pool.freeCount(kShape), c.expectFree);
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
    full.prepare(kShape);
    ASSERT_TRUE(eventually([&] { return full.freeCount(kShape) == 2; }));
    const PixelBufferPtr first = full.take(kShape);
    EXPECT_EQ(full.freeCount(kShape), 1) << "the first frame took a spare, not a new buffer";
    EXPECT_EQ(full.size(), 2);
  }
  PixelBufferPool pool(14, 2);
  pool.prepare(kShape);
  ASSERT_TRUE(eventually([&] { return pool.freeCount(kShape) == 2; }));
  const PixelBufferPtr first = pool.take(kShape);
  EXPECT_TRUE(eventually([&] { return pool.freeCount(kShape) == 2; })) << "and the spare it took is made again";
  pool.prepare(kShape);  // enough there already: nothing more
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(pool.size(), 3);
}

// A take fed faster than its encoders now and then (bursts of frames in
// flight, then a long while of one at a time): what the first burst grew the
// pool to is reused by every later one, so no more than the capacity is made
// in all, and none on the taking thread after the first.
TEST(PixelBufferPool, BurstsReuseWhatTheFirstMadeAndMakeNoneOnTheTakingThread) {
  constexpr int kCapacity = 10;
  PixelBufferPool pool(kCapacity, 2, 3);
  pool.prepare(kShape);
  ASSERT_TRUE(eventually([&] { return pool.freeCount(kShape) == 3; }));
  int64_t madeHereFirst = -1;
  for (int cycle = 0; cycle < 6; ++cycle) {
    SCOPED_TRACE(testing::Message() << "burst " << cycle);
    std::vector<PixelBufferPtr> inFlight;
    for (int i = 0; i < kCapacity - 2; ++i) {
      inFlight.push_back(pool.take(kShape));
      ASSERT_TRUE(inFlight.back());
    }
    if (cycle == 0) madeHereFirst = pool.made().byTaker;
    inFlight.clear();
    for (uint64_t i = 0; i < 3 * PixelBufferPool::kReadyTakes; ++i) ASSERT_TRUE(pool.take(kShape));
    EXPECT_TRUE(eventually([&] { return pool.freeCount(kShape) == pool.size(); }));
  }
  const PixelBufferPool::Made made = pool.made();
  EXPECT_EQ(made.byTaker, madeHereFirst) << "later bursts made copies on the taking thread";
  EXPECT_LE(made.all, kCapacity) << "copies were made again instead of reused";
  EXPECT_LE(pool.size(), kCapacity);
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

// A take's frame copy holds the input's picture converted once, into what
// its encoder takes: for ProRes at the input's size the packed words of its
// 4:2:2 conversion (2.5 bytes a pixel, under the 3 of an R,G,B copy), the
// very words the encoder's picture gets, from the input's pixels only (what
// its rows carry beyond them is never read). It comes in memory already, so
// the frame thread faults nothing in, and nothing writes it before the
// conversion does: a copy made again at another size keeps the bytes it held.
TEST(PixelBufferPool, FrameCopiesHoldTheInputConvertedOnceAndAreNotWrittenBeforeIt) {
  constexpr int kFullW = 1920, kFullH = 1080;
  constexpr FrameShape kFull{PixelLayout::packed422p10, kFullW, kFullH};
  const RecordingChoice hq{MovieVideoCodecType::proRes422HQ, "proRes422HQ", 1};
  ASSERT_EQ(takeFrameShape(hq, kFullW, kFullH), kFull);
  PixelBufferPool pool(1);
  {
    const PixelBufferPtr fresh = pool.take(kFull);
    ASSERT_EQ(fresh->bytes.size(), size_t(4800) * kFullH);
    EXPECT_LT(fresh->bytes.size(), size_t(kFullW) * 3 * kFullH);
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    EXPECT_GE(residentPages(fresh->data(), fresh->bytes.size()), fresh->bytes.size() / page) << "faulted in when made";
  }
  // Inputs whose rows carry 64 bytes beyond their pixels, the same pixels, other bytes beyond.
  const int srcRow = kFullW * 4 + 64;
  std::vector<uint8_t> src(size_t(srcRow) * kFullH), other;
  for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i % 251);
  other = src;
  for (int y = 0; y < kFullH; ++y) std::fill_n(other.begin() + y * srcRow + kFullW * 4, 64, uint8_t{0xEE});
  ArgbConverter converter;
  PixelBufferPtr b = convertDeviceFrame(pool, converter, hq, src.data(), srcRow, kFullW, kFullH);
  ASSERT_TRUE(b);
  ASSERT_EQ(b->shape(), kFull);
  const std::vector<uint8_t> copied(b->bytes.begin(), b->bytes.end());
  std::vector<uint16_t> got(size_t(kFullW) * 2 * kFullH), want(got.size());
  auto planes = [&](std::vector<uint16_t>& words) {
    uint8_t* at = reinterpret_cast<uint8_t*>(words.data());
    return PlanarPicture{{at, at + size_t(kFullW) * 2 * kFullH, at + size_t(kFullW) * 3 * kFullH}, {kFullW * 2, kFullW, kFullW}};
  };
  packed422p10ToYuv422p10(b->data(), b->bytesPerRow, kFullW, 0, kFullH, planes(got));
  argbToYuv422p10(src.data(), srcRow, kFullW, 0, kFullH, planes(want));
  EXPECT_TRUE(got == want) << "the copy unpacks to the conversion's words";
  b.reset();
  b = convertDeviceFrame(pool, converter, hq, other.data(), srcRow, kFullW, kFullH);
  ASSERT_TRUE(b);
  EXPECT_TRUE(std::equal(copied.begin(), copied.end(), b->bytes.begin())) << "what the rows carry beyond their pixels is read";

  std::fill(b->bytes.begin(), b->bytes.end(), uint8_t{0xAB});
  const uint8_t* memory = b->data();
  b.reset();
  // The pool's one buffer, made again for smaller frames, then whole ones.
  b = pool.take({PixelLayout::packed422p10, 1280, 720});
  ASSERT_EQ(b->bytes.size(), packed422p10RowBytes(1280) * 720);
  b.reset();
  b = pool.take(kFull);
  ASSERT_EQ(b->data(), memory);
  EXPECT_TRUE(std::all_of(b->bytes.begin(), b->bytes.end(), [](uint8_t v) { return v == 0xAB; }))
      << "a frame copy was written before the frame was converted into it";
}

// What a take's copies are for each codec and size: the encoder's own
// picture (written smaller, or H.264), ProRes at the input's size packed;
// never larger than the R,G,B copy of the input they replace. A frame too
// small for a picture, or whose rows are short of its pixels, makes none.
TEST(PixelBufferPool, EachTakesCopiesAreWhatItsEncoderTakes) {
  const struct {
    VideoCodec codec;
    RecordingScale scale;
    FrameShape shape;
  } cases[] = {
      {VideoCodec::proRes422HQ, RecordingScale::full, {PixelLayout::packed422p10, 1920, 1080}},
      {VideoCodec::proRes422, RecordingScale::full, {PixelLayout::packed422p10, 1920, 1080}},
      {VideoCodec::dnxhd, RecordingScale::full, {PixelLayout::packed422p10, 1920, 1080}},
      {VideoCodec::h264, RecordingScale::full, {PixelLayout::yuv420p, 1920, 1080}},
      {VideoCodec::proRes422HQ, RecordingScale::half, {PixelLayout::yuv422p10, 960, 540}},
      {VideoCodec::dnxhd, RecordingScale::third, {PixelLayout::yuv422p10, 640, 360}},
      {VideoCodec::proRes422, RecordingScale::quarter, {PixelLayout::yuv422p10, 480, 270 & ~1}},
      {VideoCodec::h264, RecordingScale::half, {PixelLayout::yuv420p, 960, 540}},
  };
  PixelBufferPool pool(2);
  ArgbConverter converter;
  std::vector<uint8_t> src(size_t(1920) * 4 * 1080, 0x80);
  for (const auto& c : cases) {
    const RecordingChoice choice = RecordingChoice::from(c.codec, c.scale);
    SCOPED_TRACE(choice.codecName + " at 1/" + std::to_string(choice.scale));
    EXPECT_EQ(takeFrameShape(choice, 1920, 1080), c.shape);
    const PixelBufferPtr b = convertDeviceFrame(pool, converter, choice, src.data(), 1920 * 4, 1920, 1080);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->shape(), c.shape);
    EXPECT_LE(b->bytes.size(), size_t(1920) * 3 * 1080 + 64);
  }
  const RecordingChoice hq = RecordingChoice::from(VideoCodec::proRes422HQ, RecordingScale::full);
  EXPECT_FALSE(convertDeviceFrame(pool, converter, hq, src.data(), 4, 1, 1));
  EXPECT_FALSE(convertDeviceFrame(pool, converter, hq, src.data(), 1920 * 4 - 4, 1920, 1080));
}

// A take's writer may still hold a burst of frames at the take's stop, so
// the stop keeps them; made ready for the next take, the pool lets go of all
// but that take's ready buffers, whatever their size.
TEST(PixelBufferPool, ReadyForTheNextTakeItLetsGoOfWhatTheLastOneLeft) {
  PixelBufferPool pool(14, 1, 3);
  {
    std::vector<PixelBufferPtr> held;
    for (int i = 0; i < 8; ++i) held.push_back(takeWhenFree(pool, kShape));
    held.push_back(takeWhenFree(pool, {PixelLayout::packed422p10, kW / 2, kH / 2}));
    pool.trim(3);  // the stop: the writer still holds them all
    ASSERT_GE(pool.size(), 9);
  }
  pool.prepare(kShape);
  EXPECT_TRUE(eventually([&] { return pool.size() == 3 && pool.freeCount(kShape) == 3; })) << pool.size();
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
  for (int i = 0; i < 5; ++i) taken.push_back(takeWhenFree(pool, kShape));
  ASSERT_EQ(pool.size(), 5);
  const PixelBufferPtr kept = taken.front();
  taken.clear();
  pool.trim(2);
  EXPECT_EQ(pool.size(), 3);  // the held one and two free
  EXPECT_EQ(pool.freeCount(kShape), 2);
  pool.trim();
  EXPECT_EQ(pool.size(), 1);
  const PixelBufferPtr more = takeWhenFree(pool, kShape);  // a new one beside the held one
  ASSERT_TRUE(more);
  EXPECT_EQ(more->width, kW);
  EXPECT_EQ(pool.size(), 2);
}

// A pool that goes while a spare is being made waits for it (no late write
// into a pool that is gone).
TEST(PixelBufferPool, GoesSafelyWhileASpareIsBeingMade) {
  for (int i = 0; i < 20; ++i) {
    PixelBufferPool pool(14, 2);
    const PixelBufferPtr frame = pool.take({PixelLayout::packed422p10, 1920, 1080});
    EXPECT_EQ(frame->bytes.size(), size_t(4800) * 1080);
  }
}

}  // namespace
}  // namespace ox
