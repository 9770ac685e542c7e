#include "playback/picture_pool.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "base/frame_memory.h"

namespace ox {

struct PicturePool::Shared {
  std::mutex mutex;
  std::vector<uchar*> free;
  std::size_t keep = 0;
  int made = 0;
  bool closed = false;
};

namespace {

// Each block starts with this header; the pixels follow at kHeader.
struct BlockHeader {
  std::shared_ptr<PicturePool::Shared>* owner;  // heap copy, so the block keeps the shared state alive
  std::size_t bytes;
};
constexpr std::size_t kHeader = 64;
static_assert(sizeof(BlockHeader) <= kHeader);

BlockHeader& headerOf(uchar* block) { return *std::launder(reinterpret_cast<BlockHeader*>(block)); }

// Large blocks as frame memory, mapped on their own and given back when
// dropped. Small ones from the heap, 64-byte aligned
// (the frame memory's small blocks are not); the same threshold as its own.
constexpr std::size_t kMappedFrom = std::size_t{1} << 20;

uchar* allocateBlock(std::size_t bytes) {
  if (bytes >= kMappedFrom) return static_cast<uchar*>(allocateFrameMemory(bytes));
  return static_cast<uchar*>(std::aligned_alloc(kHeader, bytes));
}

void freeBlock(uchar* block) {
  const std::size_t bytes = kHeader + headerOf(block).bytes;
  delete headerOf(block).owner;
  if (bytes >= kMappedFrom) {
    freeFrameMemory(block, bytes);
  } else {
    std::free(block);
  }
}

}  // namespace

namespace {
void giveBack(void* info);
}

PicturePool::PicturePool(int keep) : shared_(std::make_shared<Shared>()) {
  shared_->keep = static_cast<std::size_t>(std::max(0, keep));
}

PicturePool::~PicturePool() {
  std::vector<uchar*> blocks;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
    blocks.swap(shared_->free);
  }
  for (uchar* b : blocks) freeBlock(b);
}

void PicturePool::setKeep(int keep) {
  std::vector<uchar*> dropped;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->keep = static_cast<std::size_t>(std::max(0, keep));
    while (shared_->free.size() > shared_->keep) {
      dropped.push_back(shared_->free.back());
      shared_->free.pop_back();
    }
  }
  for (uchar* b : dropped) freeBlock(b);
}

int PicturePool::blocksMade() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->made;
}

int PicturePool::blocksFree() const {
  std::lock_guard lock(shared_->mutex);
  return static_cast<int>(shared_->free.size());
}

QImage PicturePool::take(int width, int height) {
  if (width <= 0 || height <= 0 || width > (1 << 16) || height > (1 << 16)) return {};
  // Rows padded to 64 bytes: the scaler writes whole 32-byte groups, and a
  // row's overhang must not reach the next row another thread converts.
  const std::size_t stride = (std::size_t(width) * 4 + 63) / 64 * 64;
  const std::size_t bytes = stride * std::size_t(height);
  uchar* block = nullptr;
  std::vector<uchar*> stale;
  {
    std::lock_guard lock(shared_->mutex);
    auto& free = shared_->free;
    for (auto it = free.begin(); it != free.end();) {
      if (headerOf(*it).bytes == bytes && !block) {
        block = *it;
        it = free.erase(it);
      } else if (headerOf(*it).bytes != bytes) {
        // Another size: the pictures changed size, these will not be asked for again soon.
        stale.push_back(*it);
        it = free.erase(it);
      } else {
        ++it;
      }
    }
    if (!block) ++shared_->made;
  }
  for (uchar* b : stale) freeBlock(b);
  if (!block) {
    block = allocateBlock(kHeader + bytes);
    if (!block) {
      std::lock_guard lock(shared_->mutex);
      --shared_->made;
      return {};
    }
    new (block) BlockHeader{new std::shared_ptr<Shared>(shared_), bytes};
  }
  QImage image(block + kHeader, width, height, qsizetype(stride), QImage::Format_ARGB32_Premultiplied, &giveBack,
               block);
  if (image.isNull()) giveBack(block);
  return image;
}

namespace {

void giveBack(void* info) {
  auto* block = static_cast<uchar*>(info);
  PicturePool::Shared& shared = **headerOf(block).owner;
  {
    std::lock_guard lock(shared.mutex);
    if (!shared.closed && shared.free.size() < shared.keep) {
      shared.free.push_back(block);
      return;
    }
  }
  freeBlock(block);
}

}  // namespace

}  // namespace ox
