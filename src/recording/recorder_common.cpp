#include "recording/recorder_common.h"

#include "capture/system/mov_finalize.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/main_thread.h"
#include "base/print.h"
#include "recording/audio_track_writer.h"

namespace ox {

std::unique_ptr<MovieWriter> openTakeWriter(const char* tag, const MovieWriterFactory& writers,
                                            const std::string& path, MovieVideoCodecType codec) {
  const MovieFileType type = movieFileTypeForPath(path);
  std::string error;
  auto writer = writers(path, type, &error);
  if (!writer) {
    ox::printf("%s AVAssetWriter init failed: %s", tag, error.c_str());
    return nullptr;
  }
  if (!movieFileTypeCarries(type, codec))
    ox::printf("%s MPEG-4 can't carry ProRes: writing %s as a QuickTime movie under its .mp4 name", tag, path.c_str());
  writer->setFragmentInterval(RecordingSafety::fragmentInterval().seconds());
  return writer;
}

PixelBufferPtr PixelBufferPool::take(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  std::lock_guard g(mutex_);
  PixelBufferPtr spare;
  for (const auto& b : buffers_) {
    if (b.use_count() != 1) continue;  // only this pool can add owners, so 1 stays 1
    std::atomic_thread_fence(std::memory_order_acquire);  // the last owner's reads are done
    if (b->width == width && b->height == height) return b;
    spare = b;
  }
  if (!spare) {
    // All in flight (a burst, a slow encoder): one more, kept only while the pool has room.
    spare = std::make_shared<PixelBuffer>();
    if (static_cast<int>(buffers_.size()) < capacity_) buffers_.push_back(spare);
  }
  spare->width = width;
  spare->height = height;
  spare->bytesPerRow = width * 4;
  spare->bytes.resize(static_cast<size_t>(spare->bytesPerRow) * height);
  return spare;
}

void PixelBufferPool::trim() {
  std::lock_guard g(mutex_);
  std::erase_if(buffers_, [](const PixelBufferPtr& b) { return b.use_count() == 1; });
}

void copyFrameRows(const uint8_t* src, int srcBytesPerRow, int height, PixelBuffer& dst) {
  const int rows = std::min(height, dst.height);
  if (srcBytesPerRow == dst.bytesPerRow && rows == height) {
    std::memcpy(dst.data(), src, static_cast<size_t>(srcBytesPerRow) * rows);
    return;
  }
  const size_t rowBytes = static_cast<size_t>(std::min(srcBytesPerRow, dst.bytesPerRow));
  for (int i = 0; i < rows; ++i) {
    std::memcpy(dst.data() + static_cast<size_t>(i) * dst.bytesPerRow, src + static_cast<size_t>(i) * srcBytesPerRow,
                rowBytes);
  }
}

void finishCompleted(const char* tag, std::unique_ptr<MovieWriter>& writer, std::unique_ptr<AudioTrackWriter>& audioTrack,
                     const std::string& path, FrameDropCounter::Counts drops, TakeCompletion completion) {
  const auto status = writer ? writer->status() : MovieWriter::Status::unknown;
  const std::string error = writer ? writer->error() : "nil";
  const std::optional<double> seconds = writer ? writer->finishedSeconds() : std::nullopt;
  ox::printf("%s finishWriting completed: status=%d error=%s", tag, static_cast<int>(status), error.c_str());
  audioTrack.reset();
  writer.reset();
  const std::string failure = status == MovieWriter::Status::failed ? error : std::string();
  const std::optional<std::string> result = reportedTakeFile(status, path);
  postToMain([completion = std::move(completion), result, drops, failure, seconds = result ? seconds : std::nullopt] {
    if (completion) completion(result, drops, failure, seconds);
  });
}

std::optional<std::string> reportedTakeFile(MovieWriter::Status status, const std::string& path) {
  if (status == MovieWriter::Status::completed) return path;
  if (status == MovieWriter::Status::failed && movieHoldsFrames(path)) return path;
  return std::nullopt;
}

}  // namespace ox
