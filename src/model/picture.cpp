#include "model/picture.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "base/frame_memory.h"
#include "model/image/picture_scaler.h"
#include "model/image/simd.h"

#if OX_HAVE_AVX2_PATHS
#include <immintrin.h>
#endif

namespace ox {
namespace {

// Frame buffers of pictures that are gone, kept for the next frames: a fresh
// 8 MB block per frame would cost its page faults every time. Blocks are
// frame memory (given back to the system when dropped): from the
// allocator's heaps, the blocks of frames freed on other threads stayed in
// those heaps, and the program grew for as long as the pictures flowed.
class FrameBufferPool {
 public:
  static constexpr std::size_t kKeep = 8;
  static constexpr std::size_t kHeader = 64;  // holds the size; keeps the pixels 64-byte aligned

  uchar* take(std::size_t bytes) {
    {
      std::lock_guard lock(mutex_);
      for (auto it = free_.begin(); it != free_.end(); ++it) {
        if (sizeOf(*it) == bytes) {
          uchar* block = *it;
          free_.erase(it);
          return block;
        }
      }
    }
    return make(bytes);
  }

  // A new block, never one of the free ones.
  uchar* make(std::size_t bytes) {
    auto* block = static_cast<uchar*>(allocateFrameMemory(blockBytes(bytes)));
    if (block) std::memcpy(block, &bytes, sizeof bytes);
    return block;
  }

  void give(uchar* block) {
    uchar* dropped = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (free_.size() >= kKeep) {
        dropped = free_.front();  // the oldest goes: sizes change with the input's format
        free_.erase(free_.begin());
      }
      free_.push_back(block);
    }
    if (dropped) freeFrameMemory(dropped, blockBytes(sizeOf(dropped)));
  }

  static std::size_t blockBytes(std::size_t bytes) { return kHeader + (bytes + kHeader - 1) / kHeader * kHeader; }
  static std::size_t sizeOf(const uchar* block) {
    std::size_t bytes;
    std::memcpy(&bytes, block, sizeof bytes);
    return bytes;
  }

 private:
  std::mutex mutex_;
  std::vector<uchar*> free_;
};

FrameBufferPool& framePool() {
  static auto* pool = new FrameBufferPool;  // never destroyed: pictures may outlive static destruction
  return *pool;
}

void returnFrameBuffer(void* block) { framePool().give(static_cast<uchar*>(block)); }

// A,R,G,B bytes to QImage's 0xAARRGGBB words, A forced to 255. The plain
// loop's words are read little-endian and swapped.
void swapRowPortable(const uint8_t* src, uint32_t* dst, int width) {
  for (int x = 0; x < width; ++x) {
    uint32_t word;
    std::memcpy(&word, src + 4 * x, 4);
    dst[x] = __builtin_bswap32(word) | 0xFF000000u;
  }
}

#if OX_HAVE_AVX2_PATHS
// `stream`: `dst` is 32-byte aligned and the words bypass the caches, so a
// frame far larger than they are is not first read back in line by line.
template <bool stream>
OX_AVX2 int swapRowAvx2(const uint8_t* src, uint32_t* dst, int width) {
  const __m256i reverse = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12,  //
                                           3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  const __m256i opaque = _mm256_set1_epi32(int(0xFF000000u));
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * x));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * x + 32));
    const __m256i wordsA = _mm256_or_si256(_mm256_shuffle_epi8(a, reverse), opaque);
    const __m256i wordsB = _mm256_or_si256(_mm256_shuffle_epi8(b, reverse), opaque);
    simd::storeRow<stream>(dst + x, wordsA);
    simd::storeRow<stream>(dst + x + 8, wordsB);
  }
  return x;
}
#endif

}  // namespace

Picture::Picture(QImage image)
    : image_(image.format() == QImage::Format_ARGB32_Premultiplied
                 ? std::move(image)
                 : image.convertToFormat(QImage::Format_ARGB32_Premultiplied)) {}

PicturePtr Picture::fromDeviceARGB(const uint8_t* data, int width, int height, int bytesPerRow) {
  if (!data || width <= 0 || height <= 0 || bytesPerRow < width * 4) return nullptr;
  const qsizetype stride = qsizetype(width) * 4;
  uchar* block = framePool().take(std::size_t(stride) * height);
  if (!block) return nullptr;
  uchar* pixels = block + FrameBufferPool::kHeader;
  QImage image(pixels, width, height, stride, QImage::Format_ARGB32_Premultiplied, &returnFrameBuffer, block);
  if (image.isNull()) {
    returnFrameBuffer(block);
    return nullptr;
  }
#if OX_HAVE_AVX2_PATHS
  simd::RowWriter writer(simd::useAvx2());
#endif
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = data + static_cast<size_t>(y) * bytesPerRow;
    auto* dst = reinterpret_cast<uint32_t*>(pixels + y * stride);
    int done = 0;
#if OX_HAVE_AVX2_PATHS
    done = writer.write(dst, [&](auto stream) { return swapRowAvx2<decltype(stream)::value>(src, dst, width); });
#endif
    swapRowPortable(src + 4 * done, dst + done, width - done);
  }
  return std::make_shared<const Picture>(std::move(image));
}

Picture::Writer::Writer(int width, int height) {
  static_assert(kHeaderBytes == FrameBufferPool::kHeader);
  if (width <= 0 || height <= 0 || width > (1 << 16) || height > (1 << 16)) return;
  block_ = framePool().take(std::size_t(width) * 4 * height);
  if (block_) width_ = width, height_ = height;
}

Picture::Writer::Writer(Writer&& other) noexcept
    : block_(std::exchange(other.block_, nullptr)), width_(other.width_), height_(other.height_) {}

Picture::Writer::~Writer() {
  if (block_) returnFrameBuffer(block_);
}

PicturePtr Picture::Writer::finish() {
  if (!block_) return nullptr;
  uchar* block = std::exchange(block_, nullptr);
  QImage image(block + kHeaderBytes, width_, height_, qsizetype(width_) * 4, QImage::Format_ARGB32_Premultiplied,
               &returnFrameBuffer, block);
  if (image.isNull()) {
    returnFrameBuffer(block);
    return nullptr;
  }
  return std::make_shared<const Picture>(std::move(image));
}

PicturePtr Picture::scaled(const PicturePtr& picture, QSize size) {
  if (!picture || picture->isNull()) return nullptr;
  const QImage& src = picture->image();
  if (size == src.size()) return picture;
  if (size.width() < 1 || size.height() < 1 || size.width() > src.width() || size.height() > src.height())
    return nullptr;
  Writer writer(size.width(), size.height());
  if (!writer.bits()) return nullptr;
  // The weights depend on the sizes only: kept while they stay the same.
  thread_local PictureScaler kept;
  if (kept.from() != src.size() || kept.to() != size) kept = PictureScaler(src.size(), size);
  kept.scaleRows(src.constBits(), src.bytesPerLine(), writer.bits(), writer.bytesPerRow(), 0, size.width(), 0,
                 size.height());
  return writer.finish();
}

PicturePtr Picture::fromImage(const QImage& image) {
  if (image.isNull()) return nullptr;
  return std::make_shared<const Picture>(image);
}

void Picture::toDeviceARGB(uint8_t* dst, int bytesPerRow) const {
  // Un-premultiplied values are what a device expects; our pictures are opaque
  // in practice, so this only matters for composited overlays.
  const QImage src = image_.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < src.height(); ++y) {
    const auto* s = reinterpret_cast<const uint32_t*>(src.constScanLine(y));
    uint8_t* d = dst + static_cast<size_t>(y) * bytesPerRow;
    for (int x = 0; x < src.width(); ++x, d += 4) {
      const uint32_t p = s[x];
      d[0] = 255;
      d[1] = uint8_t(p >> 16);
      d[2] = uint8_t(p >> 8);
      d[3] = uint8_t(p);
    }
  }
}

}  // namespace ox
