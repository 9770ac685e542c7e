#include "recording/blackmagic_file_recorder.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstring>

#include "base/host_clock.h"
#include "base/main_thread.h"
#include "base/print.h"
#include "recording/audio_track_writer.h"
#include "recording/recorder_common.h"

namespace ox {

BlackmagicFileRecorder::Take::Take() = default;
BlackmagicFileRecorder::Take::~Take() = default;

struct BlackmagicFileRecorder::Subscription {
  BlackmagicFileRecorder* recorder;
  std::shared_ptr<Take> take;
};

BlackmagicFileRecorder::BlackmagicFileRecorder()
    : BlackmagicFileRecorder(BlackmagicCaptureApi::device(), ffmpegMovieWriterFactory(), deviceClock()) {
  preparesAhead_ = true;
}

BlackmagicFileRecorder::BlackmagicFileRecorder(BlackmagicCaptureApi api, MovieWriterFactory writers,
                                               const HostClock& clock)
    : api_(api), writers_(std::move(writers)), clock_(clock) {}

BlackmagicFileRecorder::~BlackmagicFileRecorder() {
  if (captureHandle_ > 0) stop([](std::optional<std::string>) {});
}

bool BlackmagicFileRecorder::start(int32_t deviceIndex, const std::string& outputPath, const RecordingChoice& choice,
                                   bool recordAudio, bool audioFromSDI) {
  if (captureHandle_ > 0) stop([](std::optional<std::string>) {});
  ox::printf("[BMD-REC] starting: url=%s", outputPath.c_str());
  auto take = std::make_shared<Take>();
  take->outputPath = outputPath;
  // The stream clock is the device's own; its live frames placed it on the host's.
  take->drops.setDeviceClock(api_.streamClock ? api_.streamClock(deviceIndex) : std::make_shared<StreamClock>());
  take->choice = choice;
  take->pendingAudio = recordAudio;
  take->pendingAudioFromSDI = audioFromSDI;
  // Subscribed before the file opens (a slow drive's open must not cost the
  // frames due meanwhile): the take's frames wait for its writer under the lock.
  std::unique_lock setup(setupLock_);
  current_ = take;
  auto* sub = new Subscription{this, take};
  const int64_t handle = api_.start ? api_.start(deviceIndex, &BlackmagicFileRecorder::frameCallback, sub) : -1;
  // The take starts once it sees the device's frames: a frame handed over
  // while it subscribed came before, and none made after can go by it (a
  // subscription slow to open, as a run's first can be, cost its frame).
  take->drops.noteStart(clock_.now());
  take->started.store(true, std::memory_order_release);
  ox::printf("[BMD-REC] BlackmagicStartCapture handle=%lld", static_cast<long long>(handle));
  auto writer = handle > 0 ? openTakeWriter("[BMD-REC]", writers_, outputPath, choice.codec) : nullptr;
  if (!writer) {
    current_.reset();
    setup.unlock();
    if (handle > 0 && api_.stop) api_.stop(handle);
    delete sub;
    return false;
  }
  reportWriterFailure("[BMD-REC]", *writer, outputPath, failureHandler_);
  take->writer = std::move(writer);
  setup.unlock();
  captureHandle_ = handle;
  contextPointer_ = sub;
  // The frame copies of the size coming, made ahead of the frames on the pool's thread.
  BlackmagicInputStatus status{};
  if (api_.inputStatus && api_.inputStatus(deviceIndex, &status) == 0 && status.hasSignal) {
    if (auto size = videoFormatFrameSize(status.format))
      frameBuffers_.prepare(takeFrameShape(choice, size->first, size->second));
  }
  return true;
}

void BlackmagicFileRecorder::prepare(int32_t deviceIndex, const RecordingChoice& choice) {
  BlackmagicInputStatus status{};
  if (!preparesAhead_ || !api_.inputStatus || api_.inputStatus(deviceIndex, &status) != 0 || !status.hasSignal)
    return;
  const auto size = videoFormatFrameSize(status.format);
  if (!size) return;
  prepareTakeMemory(frameBuffers_, choice, size->first, size->second);
  // The device's A,R,G,B frame for a subscriber such as this one is made for
  // the first of them (at 1080p 8 MB faulted in, 250 ms on a busy machine,
  // when a take subscribed at R) and kept while the device captures: made
  // now by a passing subscriber that takes one frame, off this thread.
  closeQueue_.async([api = api_, deviceIndex] {
    if (!api.start || !api.stop) return;
    struct Seen {
      std::mutex mutex;
      std::condition_variable cv;
      bool picture = false;
    } seen;
    const int64_t handle = api.start(
        deviceIndex,
        [](const uint8_t* pixels, const BlackmagicFrameInfo*, void* context) {
          auto* s = static_cast<Seen*>(context);
          std::lock_guard g(s->mutex);
          s->picture = s->picture || pixels;
          s->cv.notify_all();
        },
        &seen);
    if (handle <= 0) return;
    {
      requireMayBlock("a DeckLink recorder waiting for a first picture");
      std::unique_lock g(seen.mutex);
      seen.cv.wait_for(g, std::chrono::seconds(2), [&] { return seen.picture; });
    }
    api.stop(handle);
  });
}

void BlackmagicFileRecorder::stop(PathCompletion completion) {
  stop([completion = std::move(completion)](std::optional<std::string> path, TakeLosses, MovieWriterFailure,
                                            std::optional<double>) {
    if (completion) completion(std::move(path));
  });
}

FrameDropCounter& BlackmagicFileRecorder::drops() {
  std::lock_guard g(setupLock_);
  return current_ ? current_->drops : noTake_;
}

void BlackmagicFileRecorder::stop(Completion completion) {
  if (captureHandle_ <= 0) {
    if (completion) completion(std::nullopt, {}, {}, std::nullopt);
    return;
  }
  const int64_t handle = captureHandle_;
  Subscription* sub = contextPointer_;
  captureHandle_ = 0;
  contextPointer_ = nullptr;
  std::shared_ptr<Take> take = sub->take;
  auto end = [this, handle, sub, take, completion = std::move(completion)]() mutable {
    if (api_.stop) api_.stop(handle);
    delete sub;
    encodeQueue_.async([this, take, completion = std::move(completion)]() mutable { finish(take, std::move(completion)); });
  };
  // Frames due before the stop may still be on their way: the subscription
  // stays until they came.
  endAfterDueFrames(take, take->drops, clock_, closeQueue_, std::move(end));
}

// When the device handed the frame over, as it told every subscriber (not
// when this one got to it, after the others' work and the frame's
// conversion); a device that tells none: now.
static double arrivalOf(const BlackmagicFrameInfo& info, const HostClock& clock) {
  return info.arrivalTime > 0 ? info.arrivalTime : clock.now();
}

void BlackmagicFileRecorder::frameCallback(const uint8_t* pixels, const BlackmagicFrameInfo* info, void* context) {
  if (!context || !info) return;
  auto* sub = static_cast<Subscription*>(context);
  if (!sub->take->started.load(std::memory_order_acquire)) return;  // handed over before the take's start
  if (!pixels || info->hasValidInput == 0) {
    // A frame time without a picture (no input signal): not written, but the
    // take lacks that frame.
    if (info->timeScale > 0)
      sub->take->drops.noteEmptyFrame(double(info->streamTime) / double(info->timeScale),
                                      arrivalOf(*info, sub->recorder->clock_), {info->sessionId, info->frameNumber});
    return;
  }
  const BlackmagicFrameInfo copy = *info;
  sub->recorder->handleFrame(sub->take, pixels, copy);
}

void BlackmagicFileRecorder::handleFrame(const std::shared_ptr<Take>& take, const uint8_t* data,
                                         const BlackmagicFrameInfo& info) {
  const int64_t byteCount = int64_t{info.height} * info.bytesPerRow;
  if (byteCount < 1) return;
  const double arrivalHost = arrivalOf(info, clock_);
  Timing timing{info.streamTime, info.streamDuration, info.timeScale};
  if (info.timeScale > 0) {
    // The stream's own frame duration is its period.
    if (info.streamDuration > 0 && !take->drops.framePeriod())
      take->drops.setNominalFramePeriod(double(info.streamDuration) / double(info.timeScale));
    // Judged on the stream clock; the host clock places the take's start and stop on it.
    const double streamSeconds = double(info.streamTime) / double(info.timeScale);
    FrameDropCounter::Placement placed;
    if (!take->drops.noteFrame(streamSeconds, arrivalHost, placed, {info.sessionId, info.frameNumber})) return;
    timing.takeOffset = std::llround((placed.takeTime - streamSeconds) * double(info.timeScale));
    timing.takeStream = placed.stream;
    timing.placed = placed.settled;
  }
  // The frame's one conversion out of the device buffer, into what the take's encoder takes.
  PixelBufferPtr frame =
      convertDeviceFrame(frameBuffers_, take->converter, take->choice, data, info.bytesPerRow, info.width, info.height);
  if (!frame) {
    take->drops.addDropped();
    return;
  }
  std::vector<int32_t> audio;
  int channels = 0;
  if (take->pendingAudio && take->pendingAudioFromSDI && info.audioSamples && info.audioByteCount >= 1 &&
      info.audioChannels >= 1) {
    audio.assign(info.audioSamples, info.audioSamples + info.audioByteCount / 4);
    channels = info.audioChannels;
  }
  encodeQueue_.async([this, take, frame = std::move(frame), w = info.width, h = info.height, timing,
                      audio = std::move(audio), channels]() mutable {
    encode(take, std::move(frame), w, h, timing, std::move(audio), channels);
  });
}

std::optional<MediaTime> BlackmagicFileRecorder::presentationTime(Take& t, const Timing& timing) {
  if (timing.scale < 1 || timing.scale > INT32_MAX) return std::nullopt;
  const auto scale = static_cast<int32_t>(timing.scale);
  int64_t at = 0;
  if (__builtin_add_overflow(timing.streamTime, timing.takeOffset, &at)) return std::nullopt;
  if (!t.firstStreamTime) t.firstStreamTime = at;
  int64_t value = 0;
  if (__builtin_sub_overflow(at, *t.firstStreamTime, &value) ||
      __builtin_add_overflow(value, t.streamTimeOffset, &value)) {
    return std::nullopt;
  }
  const MediaTime stamp = MediaTime::make(value, scale);
  const bool advanced = !t.lastStamped || timing.takeStream != t.lastStamped->first || at > t.lastStamped->second;
  t.lastStamped = {timing.takeStream, at};
  if (t.lastPresentationTime.isValid() && stamp <= t.lastPresentationTime && advanced) {
    // A later frame of the device's placed at or before the last one: a
    // restarted stream, placed by its own line, meets the last one's tail
    // (placed late). It goes right after it, and the stream keeps its place:
    // nothing carries on to the frames after it.
    return t.lastPresentationTime + MediaTime::make(1, scale);
  }
  if (t.lastPresentationTime.isValid() && stamp <= t.lastPresentationTime) {
    // A repeated or backward stream time moves the rest of the take later instead of losing frames.
    const MediaTime repaired = t.lastPresentationTime + MediaTime::make(std::max<int64_t>(timing.duration, 1), scale);
    t.streamTimeOffset += (repaired - stamp).ticksAtCeil(scale);
    return repaired;
  }
  return stamp;
}

void BlackmagicFileRecorder::encode(const std::shared_ptr<Take>& take, PixelBufferPtr frame, int width,
                                    int height, Timing timing, std::vector<int32_t> audio,
                                    int audioChannels) {
  std::lock_guard g(setupLock_);
  Take& t = *take;
  if (!t.writer) return;
  if (!timing.placed || !t.held.empty()) {
    // A restarted stream not yet placed, or frames the writer has not taken
    // yet: its frames (and those behind them) wait their turn. One that came
    // placed beyond what may wait for the writer is refused as the full
    // writer refuses it (its sound still goes, in order).
    if (timing.placed && !t.held.roomForPlaced(t.drops.framePeriod().value_or(0.04))) {
      countRefusedFrame(*t.writer, t.drops);
      frame.reset();
    }
    t.held.push({std::move(frame), width, height, timing, std::move(audio), audioChannels}, timing.placed);
    releaseHeldLocked(t, false);
    return;
  }
  writeFrameLocked(t, std::move(frame), width, height, timing, std::move(audio), audioChannels, false);
}

void BlackmagicFileRecorder::releaseHeldLocked(Take& t, bool evenIfFull) {
  using Fate = HeldFrames<Take::HeldFrame>::Fate;
  t.held.release(
      [&t](Take::HeldFrame& h) {
        if (h.timing.placed) return Fate::write;
        const double seconds = double(h.timing.streamTime) / double(h.timing.scale);
        const auto at = t.drops.placedTakeTime(h.timing.takeStream, seconds);
        if (!at) return Fate::wait;
        if (t.drops.placedAfterStop(h.timing.takeStream, seconds)) return Fate::none;  // made after the stop
        h.timing.takeOffset = std::llround((*at - seconds) * double(h.timing.scale));
        h.timing.placed = true;
        return Fate::write;
      },
      // The writer takes a picture while it says it is ready (one that
      // failed refuses them, counted); a frame's sound alone always goes.
      [&t](const Take::HeldFrame& h) {
        return !h.frame || !t.videoInput || !t.writer || t.writer->status() != MovieWriter::Status::writing ||
               t.writer->isVideoReadyForMoreData();
      },
      [this, &t](Take::HeldFrame h) {
        writeFrameLocked(t, std::move(h.frame), h.width, h.height, h.timing, std::move(h.audio), h.audioChannels,
                         true);
      },
      evenIfFull);
}

void BlackmagicFileRecorder::writeFrameLocked(Take& t, PixelBufferPtr frame, int width, int height, Timing timing,
                                              std::vector<int32_t> audio, int audioChannels, bool taken) {
  if (!t.writer) return;
  MovieWriter& w = *t.writer;
  ++t.receivedFrameCount;
  if (!t.firstFrameAt) t.firstFrameAt = clock_.now();
  if (!t.videoInput) {
    if (width <= 0 || height <= 0 ||
        !w.addVideoInput(recordingVideoSettings(t.choice, width, height), width, height)) {
      return;
    }
    t.videoInput = true;
    t.writerWidth = width;
    t.writerHeight = height;
    // The device's own frame duration, from its stream clock.
    if (timing.scale > 0 && timing.scale <= INT32_MAX && timing.duration > 0)
      w.setNominalFrameDuration(MediaTime::make(timing.duration, static_cast<int32_t>(timing.scale)));
    if (t.pendingAudio) {
      t.audioTrack = AudioTrackWriter::make(w);
      ox::printf("[BMD-REC] audio track %s", t.audioTrack ? "added (channels 1-2, 48 kHz)" : "could NOT be added");
    }
    const bool started = w.startWriting();
    ox::printf("[BMD-REC] startWriting()=%s status=%d error=%s size=%dx%d codec=%s", started ? "true" : "false",
               static_cast<int>(w.status()), w.error().c_str(), width, height, t.choice.codecName.c_str());
    if (!started) return;
    w.startSession(MediaTime::make(0, 90000));
    printFirstFrameDelay("[BMD-REC]", t.drops);
  }
  const int audioBytes = static_cast<int>(audio.size() * 4);
  bool audioDone = audio.empty();
  if (!audioDone && t.audioTrack && t.audioTrack->startTime()) {
    if (t.zeroDevice && timing.scale > 0)
      padInputSoundLocked(t,
                          double(timing.streamTime + timing.takeOffset + t.streamTimeOffset) / double(timing.scale) -
                              *t.zeroDevice);
    t.audioTrack->append(audio.data(), audioBytes, audioChannels, MediaTime::make(0, 90000));
    audioDone = true;
  }
  if (!frame) return;  // its picture refused as it came (counted then)
  if (!taken && !w.isVideoReadyForMoreData()) {
    ++t.skippedNotReadyCount;
    countRefusedFrame(w, t.drops);
    return;
  }
  // A frame of another size would show stale rows or a crop: skip it as the AJA recorder does.
  if (width != t.writerWidth || height != t.writerHeight) {
    if (!t.loggedSizeMismatch) {
      t.loggedSizeMismatch = true;
      ox::printf("[BMD-REC] source changed to %dx%d mid-take (file is %dx%d) — skipping frames until it matches again",
                 width, height, t.writerWidth, t.writerHeight);
    }
    countRefusedFrame(w, t.drops);
    return;
  }
  const auto stamp = presentationTime(t, timing);
  if (!stamp) {
    ox::printf("[BMD-REC] frame at stream time %lld (scale %lld) can't be stamped: dropped",
               static_cast<long long>(timing.streamTime), static_cast<long long>(timing.scale));
    countRefusedFrame(w, t.drops);
    return;
  }
  if (!t.zeroDevice) t.zeroDevice = double(*t.firstStreamTime) / double(timing.scale);
  placeMicLocked(t);
  if (!audioDone && t.audioTrack) t.audioTrack->append(audio.data(), audioBytes, audioChannels, *stamp);
  if (w.appendVideo(std::move(frame), *stamp)) {
    ++t.appendedFrameCount;
    t.lastPresentationTime = *stamp;
    if (!t.firstAppendAt) t.firstAppendAt = clock_.now();
  } else {
    countRefusedFrame(w, t.drops);
    ox::printf("[BMD-REC] append FAILED at frame %d status=%d error=%s", t.appendedFrameCount,
               static_cast<int>(w.status()), w.error().c_str());
  }
}

void BlackmagicFileRecorder::appendExternalAudio(const uint8_t* data, size_t byteCount, int frames, double hostTime) {
  if (!data || frames < 1) return;
  std::vector<int16_t> block(byteCount / 2);
  std::memcpy(block.data(), data, block.size() * 2);
  std::shared_ptr<Take> take;
  {
    std::lock_guard g(setupLock_);
    take = current_;
  }
  if (!take) return;
  encodeQueue_.async([this, take, block = std::move(block), frames, hostTime]() mutable {
    std::lock_guard g(setupLock_);
    if (take->finished || !take->pendingAudio || (take->videoInput && !take->audioTrack)) return;
    take->heldMic.hold(std::move(block), frames, hostTime);
    placeMicLocked(*take);
  });
}

void BlackmagicFileRecorder::padInputSoundLocked(Take& t, double at) {
  if (!t.audioTrack || !t.audioTrack->startTime()) return;
  const double end = t.audioTrack->startTime()->seconds() + double(t.audioTrack->samplesWritten()) / 48000;
  // Within a stream the frames' own sound lines up to a sample or so (29.97
  // brings 1601 or 1602 samples a frame); a stream placed after a restart
  // begins wherever its line puts it, and its sound with it.
  constexpr double kSoundSlack = 0.001;
  if (!(at - end > kSoundSlack)) return;
  for (auto left = std::llround((at - end) * 48000); left > 0;) {
    const int frames = static_cast<int>(std::min<long long>(left, 4800));
    t.audioTrack->appendStereo16(nullptr, 0, frames, MediaTime::make(0, 48000));  // silence
    left -= frames;
  }
}

void BlackmagicFileRecorder::placeMicLocked(Take& t) {
  if (t.heldMic.empty() || !t.zeroDevice) return;
  // The file's time zero, the first picture's stream time, on the microphone's (the host's) clock.
  if (!t.zeroHost) t.zeroHost = t.drops.hostTimeOf(*t.zeroDevice);
  if (t.zeroHost && t.audioTrack) t.heldMic.release(*t.audioTrack, *t.zeroHost);
}

void BlackmagicFileRecorder::finish(const std::shared_ptr<Take>& take, Completion completion) {
  frameBuffers_.trim(kRecorderKeptBuffers);  // every frame of the take has been through encode
  std::unique_lock g(setupLock_);
  // Every frame of this take has been handled: its counts are final, and
  // the placement of every stream stands.
  take->drops.close();
  releaseHeldLocked(*take, true);  // the writer takes whatever it is given while it writes
  placeMicLocked(*take);  // the sound held until the take's first frames placed its clock
  take->finished = true;
  TakeLosses drops = take->drops.counts();
  printMissedFrames("[BMD-REC]", take->drops);
  if (take->held.most() > 0)
    ox::printf("[BMD-REC] restarted streams: at most %zu frames held until their placement stood", take->held.most());
  std::unique_ptr<MovieWriter> writer = std::move(take->writer);
  std::unique_ptr<AudioTrackWriter> audioTrack = std::move(take->audioTrack);
  take->videoInput = false;
  MovieWriter* w = writer.get();
  ox::printf(
      "[BMD-REC] stop: writer status=%d error=%s appendedFrames=%d received=%d skippedNotReady=%d "
      "firstAppendDelay=%.3fs",
      w ? static_cast<int>(w->status()) : -1, w ? w->error().c_str() : "nil", take->appendedFrameCount,
      take->receivedFrameCount, take->skippedNotReadyCount,
      take->firstAppendAt.value_or(0) - take->firstFrameAt.value_or(0));
  g.unlock();
  // A writer that failed mid-take is finished too: what reached its file is kept.
  if (w && (w->status() == MovieWriter::Status::writing || w->status() == MovieWriter::Status::failed)) {
    w->markVideoFinished();
    if (audioTrack) drops.soundSeconds = finishAudioTrack("[BMD-REC]", *audioTrack);
    // The writer and track live in the finishing work until it is done.
    auto held = std::make_shared<std::pair<std::unique_ptr<MovieWriter>, std::unique_ptr<AudioTrackWriter>>>(
        std::move(writer), std::move(audioTrack));
    w->finishWriting([held, path = take->outputPath, drops, appended = take->appendedFrameCount,
                      completion = std::move(completion)]() mutable {
      finishCompleted("[BMD-REC]", held->first, held->second, path, drops, appended, std::move(completion));
    });
    return;
  }
  audioTrack.reset();
  writer.reset();
  postToMain([completion = std::move(completion), drops] {
    if (completion) completion(std::nullopt, drops, {}, std::nullopt);
  });
}

int BlackmagicFileRecorder::appendedFrameCount() const {
  std::lock_guard g(setupLock_);
  return current_ ? current_->appendedFrameCount : 0;
}

}  // namespace ox
