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

namespace {

// The bytes a buffer of `shape` holds.
size_t bufferBytesOf(FrameShape shape) {
  PixelBuffer b;
  b.layout = shape.layout;
  b.width = shape.width;
  b.height = shape.height;
  b.bytesPerRow = shape.width * 4;
  return b.bytesNeeded();
}

}  // namespace

PixelBufferPtr PixelBufferPool::take(FrameShape shape) {
  shape.width = std::max(shape.width, 0);
  shape.height = std::max(shape.height, 0);
  std::unique_lock g(mutex_);
  ++takes_;
  PixelBufferPtr* match = nullptr;
  PixelBufferPtr* roomy = nullptr;  // free, of another shape, its memory holding this one
  int freeMatching = 0;
  for (auto& b : buffers_) {
    if (b.use_count() != 1) continue;  // only this pool can add owners, so 1 stays 1
    std::atomic_thread_fence(std::memory_order_acquire);  // the last owner's reads are done
    if (b->shape() == shape) {
      if (!match) match = &b;
      else ++freeMatching;
    } else if (!roomy && b->bytes.capacity() >= bufferBytesOf(shape)) {
      roomy = &b;
    }
  }
  if (match) {
    queueSpareIfShort(shape, freeMatching, sparesLocked());
    return *match;  // held now
  }
  if (roomy) {
    (*roomy)->reshape(shape);  // within memory it has: nothing mapped or written
    queueSpareIfShort(shape, 0, sparesLocked());
    return *roomy;
  }
  // The pool's thread is behind (a take's first frames), or was told nothing
  // of this shape: made here, and kept for the frames after it while the
  // pool has room. Beyond it (more frames in flight than a writer holds) it
  // goes with its frame.
  const bool room = roomLocked(shape);
  g.unlock();
  auto out = std::make_shared<PixelBuffer>();
  out->reshape(shape);
  g.lock();
  ++made_.all;
  ++made_.byTaker;
  if (room && keepLocked(out)) queueSpareIfShort(shape, 0, sparesLocked());
  return out;
}

void PixelBufferPool::makeSpare(FrameShape shape, uint64_t prepares) {
  auto spare = std::make_shared<PixelBuffer>();
  try {
    spare->reshape(shape);
  } catch (const std::bad_alloc&) {
    spare.reset();  // the frame thread makes its own
  }
  std::lock_guard g(mutex_);  // released before an unwanted spare is unmapped
  spareQueued_ = false;
  if (!spare) return;
  ++made_.all;
  // A prepare() for the next take meanwhile may have left enough free: one
  // more would stay beyond its ready ones, at rest. Otherwise it is kept,
  // however many came back while it was made: made is made.
  const int free = freeLocked(shape);
  if ((prepares != prepares_ && free >= sparesLocked()) || !keepLocked(std::move(spare))) return;
  // Frames taken meanwhile used some up: the next one.
  queueSpareIfShort(shape, free + 1, sparesLocked());
}

bool PixelBufferPool::roomLocked(FrameShape shape) const {
  return static_cast<int>(buffers_.size()) < capacity_ ||
         std::any_of(buffers_.begin(), buffers_.end(),
                     [&](const PixelBufferPtr& b) { return b.use_count() == 1 && !(b->shape() == shape); });
}

bool PixelBufferPool::keepLocked(PixelBufferPtr buffer) {
  if (static_cast<int>(buffers_.size()) >= capacity_) {
    // Full: a free one of another shape makes room (the frames now are of this one).
    const auto stale = std::find_if(buffers_.begin(), buffers_.end(), [&](const PixelBufferPtr& b) {
      return b.use_count() == 1 && !(b->shape() == buffer->shape());
    });
    if (stale == buffers_.end()) return false;
    spareQueue_.async([b = std::move(*stale)]() mutable { b.reset(); });  // unmapped on the pool's thread
    buffers_.erase(stale);
  }
  buffers_.push_back(std::move(buffer));
  return true;
}

void PixelBufferPool::queueSpareIfShort(FrameShape shape, int free, int want) {
  if (spareQueued_ || free >= want || shape.width <= 0 || shape.height <= 0 || !roomLocked(shape)) return;
  spareQueued_ = true;
  spareQueue_.async([this, shape, prepares = prepares_] { makeSpare(shape, prepares); });
}

int PixelBufferPool::sparesLocked() const { return takes_ - preparedAt_ < kReadyTakes ? ready_ : spares_; }

int PixelBufferPool::freeLocked(FrameShape shape) const {
  return static_cast<int>(std::count_if(buffers_.begin(), buffers_.end(), [&](const PixelBufferPtr& b) {
    return b.use_count() == 1 && b->shape() == shape;
  }));
}

void PixelBufferPool::trim(int keep) {
  std::lock_guard g(mutex_);
  std::erase_if(buffers_, [&keep](const PixelBufferPtr& b) {
    if (b.use_count() != 1) return false;
    return keep-- <= 0;
  });
}

void PixelBufferPool::prepare(FrameShape shape) {
  if (shape.width <= 0 || shape.height <= 0) return;
  std::lock_guard g(mutex_);
  preparedAt_ = takes_;
  ++prepares_;
  // What the last take's writer still held at its stop (a burst, a cold
  // start's frames) is free by now: beyond the next take's ready ones it
  // goes, unmapped on the pool's thread, instead of waiting at rest for a take.
  std::vector<PixelBufferPtr> freed;
  int kept = 0;
  std::erase_if(buffers_, [&](PixelBufferPtr& b) {
    if (b.use_count() != 1) return false;
    if (b->shape() == shape && kept < ready_) {
      ++kept;
      return false;
    }
    freed.push_back(std::move(b));
    return true;
  });
  if (!freed.empty()) spareQueue_.async([freed = std::move(freed)]() mutable { freed.clear(); });
  queueSpareIfShort(shape, freeLocked(shape), sparesLocked());
}

int PixelBufferPool::size() {
  std::lock_guard g(mutex_);
  return static_cast<int>(buffers_.size());
}

int PixelBufferPool::freeCount(FrameShape shape) {
  std::lock_guard g(mutex_);
  return freeLocked(shape);
}

PixelBufferPool::Made PixelBufferPool::made() {
  std::lock_guard g(mutex_);
  return made_;
}

std::optional<std::pair<int, int>> videoFormatFrameSize(const std::string& name) {
  size_t end = 0;
  while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
  if (end == 0 || end > 4 || end >= name.size() || (name[end] != 'p' && name[end] != 'i')) return std::nullopt;
  static const struct {
    int lines, width, height;
  } sizes[] = {{486, 720, 486}, {525, 720, 486},   {576, 720, 576},   {625, 720, 576},
               {720, 1280, 720}, {1080, 1920, 1080}, {2160, 3840, 2160}, {4320, 7680, 4320}};
  const int lines = std::stoi(name.substr(0, end));
  for (const auto& s : sizes)
    if (s.lines == lines) return std::make_pair(s.width, s.height);
  return std::nullopt;
}

FrameShape takeFrameShape(const RecordingChoice& choice, int width, int height) {
  return takeFrameShape(recordingVideoSettings(choice, width, height), width, height);
}

void prepareTakeMemory(PixelBufferPool& frames, const RecordingChoice& choice, int width, int height) {
  frames.prepare(takeFrameShape(choice, width, height));
  prepareVideoEncoders(recordingVideoSettings(choice, width, height));
}

void HeldMicAudio::hold(std::vector<int16_t> samples, int frames, double hostTime) {
  if (frames < 1) return;
  heldFrames_ += frames;
  blocks_.push_back({std::move(samples), frames, hostTime});
  // Beyond the bound the oldest sound goes: the take keeps its latest.
  while (heldFrames_ > kMaxSeconds * 48000 && blocks_.size() > 1) {
    heldFrames_ -= blocks_.front().frames;
    blocks_.erase(blocks_.begin());
  }
}

void HeldMicAudio::release(AudioTrackWriter& track, double zeroHost) {
  for (Block& b : blocks_) {
    const int frames = std::min(b.frames, static_cast<int>(b.samples.size() / 2));
    int cut = 0;
    // Only the track's first block is placed by its time; later ones follow by sample count.
    if (!track.startTime() && b.hostTime < zeroHost)
      cut = static_cast<int>(std::min<double>(frames, std::llround((zeroHost - b.hostTime) * 48000)));
    if (cut >= frames) continue;
    const double heard = b.hostTime + cut / 48000.0;
    const MediaTime at = MediaTime::fromSeconds(std::max(heard - zeroHost, 0.0), 48000);
    track.appendStereo16(b.samples.data() + size_t(cut) * 2, (frames - cut) * 4, frames - cut, at);
  }
  blocks_.clear();
  heldFrames_ = 0;
}

void printMissedFrames(const char* tag, const FrameDropCounter& drops) {
  const auto edges = drops.missedAtEdges();
  ox::printf("%s missed from input: %d, of them %d before the first frame and %d after the last", tag,
             drops.counts().missed, edges.atStart, edges.atEnd);
  if (edges.inBreaks > 0)
    ox::printf("%s of those missed, %d fell in breaks of the device's stream (it started over), gaps in the file", tag,
               edges.inBreaks);
  // A stream whose every frame so far came late places an edge as late as they came.
  if (const auto seen = drops.edgeStreamSeen(); seen && *seen < kEdgeStreamSeen)
    ox::printf("%s the take's edge was placed by a device stream seen for only %.2fs, maybe not yet near its least "
               "latency: the frames counted at its edges may be off by that stream's lateness",
               tag, *seen);
  ox::printf("%s dropped by the encoder: %d", tag, drops.counts().dropped);
  printStrayFrames(tag, drops);
}

void printStrayFrames(const char* tag, const FrameDropCounter& drops) {
  const auto s = drops.strays();
  if (s.beforeStart + s.afterStop + s.unplaced + s.restarts == 0) return;
  ox::printf("%s frames handed over that were not the take's: %d made before its start, %d after its stop, %d after "
             "it on a clock nothing placed; the device's stream started over %d times within it",
             tag, s.beforeStart, s.afterStop, s.unplaced, s.restarts);
}

void printFirstFrameDelay(const char* tag, const FrameDropCounter& drops) {
  if (const auto delay = drops.firstFrameDelay()) ox::printf("%s first frame %.3fs after the start", tag, *delay);
}

PixelBufferPtr convertDeviceFrame(PixelBufferPool& pool, ArgbConverter& converter, const RecordingChoice& choice,
                                  const uint8_t* src, int srcBytesPerRow, int width, int height) {
  if (width < 2 || height < 2 || srcBytesPerRow < width * 4) return nullptr;
  PixelBufferPtr frame = pool.take(takeFrameShape(choice, width, height));
  if (!converter.convert(src, srcBytesPerRow, width, height, pictureTarget(*frame))) return nullptr;
  return frame;
}

void reportWriterFailure(const char* tag, MovieWriter& writer, const std::string& path, TakeFailureHandler handler) {
  writer.setFailureHandler([tag, path, handler = std::move(handler)](const MovieWriterFailure& failure) {
    ox::printf("%s writer failed mid-take: %s (errno %d) file=%s", tag, failure.error.c_str(), failure.errorCode,
               path.c_str());
    if (handler) postToMain([handler, path, failure] { handler(path, failure); });
  });
}

void countRefusedFrame(const MovieWriter& writer, FrameDropCounter& drops) {
  if (writer.status() == MovieWriter::Status::failed && writer.failure().drive()) {
    drops.addLostToDrive();
  } else {
    drops.addDropped();
  }
}

double finishAudioTrack(const char* tag, AudioTrackWriter& track) {
  track.markFinished();
  ox::printf("%s audio track: dropped packets=%d (%.3fs of sound)", tag, track.droppedPackets(), track.secondsLost());
  return track.secondsLost();
}

void finishCompleted(const char* tag, std::unique_ptr<MovieWriter>& writer, std::unique_ptr<AudioTrackWriter>& audioTrack,
                     const std::string& path, TakeLosses drops, int appendedFrames, TakeCompletion completion) {
  const auto status = writer ? writer->status() : MovieWriter::Status::unknown;
  const std::string error = writer ? writer->error() : "nil";
  const std::optional<double> seconds = writer ? writer->finishedSeconds() : std::nullopt;
  const MovieWriterFailure failure = status == MovieWriter::Status::failed ? writer->failure() : MovieWriterFailure{};
  if (failure.drive()) {
    // Frames the writer had taken that never reached the file went with the drive.
    if (const auto held = writer->finishedVideoFrames(); held && *held < appendedFrames)
      drops.lostToDrive += appendedFrames - static_cast<int>(*held);
  }
  ox::printf("%s finishWriting completed: status=%d error=%s", tag, static_cast<int>(status), error.c_str());
  audioTrack.reset();
  writer.reset();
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
