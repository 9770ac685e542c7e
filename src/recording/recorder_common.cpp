#include "recording/recorder_common.h"

#include <algorithm>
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
  ox::printf("%s finishWriting completed: status=%d error=%s", tag, static_cast<int>(status),
             writer ? writer->error().c_str() : "nil");
  audioTrack.reset();
  writer.reset();
  std::optional<std::string> result;
  if (status == MovieWriter::Status::completed) result = path;
  postToMain([completion = std::move(completion), result, drops] {
    if (completion) completion(result, drops);
  });
}

}  // namespace ox
