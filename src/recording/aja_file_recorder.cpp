#include "recording/aja_file_recorder.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/host_clock.h"
#include "base/main_thread.h"
#include "base/print.h"
#include "recording/audio_track_writer.h"
#include "recording/recorder_common.h"

namespace ox {

// Everything one take's queued work touches, so work of an earlier take never
// reaches a later one. Guarded by the recorder's setupLock_.
struct AJAFileRecorder::Take {
  std::string outputPath;
  std::unique_ptr<MovieWriter> writer;
  bool videoInput = false;
  std::unique_ptr<AudioTrackWriter> audioTrack;
  bool pendingAudio = false;
  bool pendingAudioFromSDI = true;
  RecordingChoice choice;
  // The first picture's time on the card's clock: the file's time zero. A
  // card stamps its frames on the host's monotonic clock, the one the
  // microphone stamps its sound on (a card that gives no stamp: the arrival).
  std::optional<double> timeZero;
  HeldMicAudio heldMic;  // microphone sound until the first picture
  MediaTime lastPresentationTime;
  int appendedFrameCount = 0;
  int writerWidth = 0;
  int writerHeight = 0;
  bool loggedSizeMismatch = false;
  bool finished = false;  // stop has queued its finishing work
  FrameDropCounter drops;  // this take's losses; locks itself
  ArgbConverter converter;  // the frame thread's alone
};

struct AJAFileRecorder::Subscription {
  AJAFileRecorder* recorder;
  std::shared_ptr<Take> take;
};

std::optional<double> ajaFramePeriod(const std::string& name) {
  // The rate follows the scan letter: "p" and "psf" give frames, "i" fields
  // (two per frame). Rates such as 59.94 are the 1000/1001 ones.
  for (size_t at = name.size(); at-- > 0;) {
    const char c = name[at];
    if (c != 'p' && c != 'i' && c != 'f') continue;
    if (c == 'f' && (at < 2 || name.compare(at - 2, 3, "psf") != 0)) continue;
    size_t digits = at + 1;
    while (digits < name.size() && name[digits] == ' ') ++digits;
    if (digits >= name.size() || name[digits] < '0' || name[digits] > '9') continue;
    size_t end = digits;
    while (end < name.size() && ((name[end] >= '0' && name[end] <= '9') || name[end] == '.')) ++end;
    char* stop = nullptr;
    const std::string number = name.substr(digits, end - digits);
    double rate = std::strtod(number.c_str(), &stop);
    if (stop != number.c_str() + number.size()) return std::nullopt;
    const double whole = std::round(rate);
    if (std::abs(rate - whole) > 1e-6) rate = whole * 1000.0 / 1001.0;
    if (c == 'i') rate /= 2;
    if (!(rate >= 1 && rate <= 300)) return std::nullopt;
    return 1.0 / rate;
  }
  return std::nullopt;
}

AJAFileRecorder::AJAFileRecorder() : AJAFileRecorder(AJACaptureApi::device(), ffmpegMovieWriterFactory(), deviceClock()) {
  preparesAhead_ = true;
}

AJAFileRecorder::AJAFileRecorder(AJACaptureApi api, MovieWriterFactory writers, const HostClock& clock)
    : api_(api), writers_(std::move(writers)), clock_(clock) {}

AJAFileRecorder::~AJAFileRecorder() {
  // Ends the subscription; the queue's destructor then writes what is queued and finishes the file.
  if (captureHandle_ > 0) stop([](std::optional<std::string>) {});
}

bool AJAFileRecorder::start(int32_t deviceIndex, int32_t inputIndex, const std::string& outputPath,
                            const RecordingChoice& choice, bool recordAudio, bool audioFromSDI) {
  if (captureHandle_ > 0) stop([](std::optional<std::string>) {});
  const double startedAt = clock_.now();

  std::error_code ec;
  const bool dirExists = std::filesystem::is_directory(std::filesystem::path(outputPath).parent_path(), ec);
  ox::printf("[REC] starting: url=%s exists-dir=%s", outputPath.c_str(), dirExists ? "true" : "false");
  auto take = std::make_shared<Take>();
  // The card stamps on the host's clock: the live view's frames tell only when its frames were due.
  if (api_.frameClock) take->drops.setDeviceClock(api_.frameClock(deviceIndex, inputIndex));
  take->drops.noteStart(startedAt);
  // The input's own frame period, so a stall among the first frames is
  // counted as missing rather than learned as the period.
  AJAInputStatus status{};
  std::optional<std::pair<int, int>> frameSize;
  std::optional<double> period;
  if (api_.inputStatus && api_.inputStatus(deviceIndex, inputIndex, &status) == 0 && status.hasSignal) {
    const std::string format(status.format, strnlen(status.format, sizeof status.format));
    period = ajaFramePeriod(format);
    if (period) take->drops.setNominalFramePeriod(*period);
    frameSize = videoFormatFrameSize(format);
  }
  take->outputPath = outputPath;
  take->choice = choice;
  take->pendingAudio = recordAudio;
  take->pendingAudioFromSDI = audioFromSDI;
  // Subscribed before the file opens (a slow drive's open must not cost the
  // frames due meanwhile): the take's frames wait for its writer under the lock.
  std::unique_lock setup(setupLock_);
  current_ = take;
  auto* sub = new Subscription{this, take};
  const int64_t handle = api_.start ? api_.start(deviceIndex, inputIndex, &AJAFileRecorder::frameCallback, sub) : -1;
  ox::printf("[REC] AJAStartCapture handle=%lld", static_cast<long long>(handle));
  // A take is never overwritten: the writer opens the file exclusively and
  // refuses a path that exists.
  auto writer = handle > 0 ? openTakeWriter("[REC]", writers_, outputPath, choice.codec) : nullptr;
  if (!writer) {
    current_.reset();
    setup.unlock();
    if (handle > 0 && api_.stop) api_.stop(handle);
    delete sub;
    return false;
  }
  if (period) writer->setNominalFrameDuration(MediaTime::fromSeconds(*period, 90000));
  reportWriterFailure("[REC]", *writer, outputPath, failureHandler_);
  take->writer = std::move(writer);
  setup.unlock();
  captureHandle_ = handle;
  contextPointer_ = sub;
  // The frame copies of the size coming, made ahead of the frames on the pool's thread.
  if (frameSize) frameBuffers_.prepare(takeFrameShape(choice, frameSize->first, frameSize->second));
  return true;
}

void AJAFileRecorder::prepare(int32_t deviceIndex, int32_t inputIndex, const RecordingChoice& choice) {
  AJAInputStatus status{};
  if (!preparesAhead_ || !api_.inputStatus || api_.inputStatus(deviceIndex, inputIndex, &status) != 0 ||
      !status.hasSignal)
    return;
  const auto size = videoFormatFrameSize(status.format);
  if (!size) return;
  prepareTakeMemory(frameBuffers_, choice, size->first, size->second);
}

void AJAFileRecorder::stop(PathCompletion completion) {
  stop([completion = std::move(completion)](std::optional<std::string> path, TakeLosses, MovieWriterFailure,
                                            std::optional<double>) {
    if (completion) completion(std::move(path));
  });
}

FrameDropCounter& AJAFileRecorder::drops() {
  std::lock_guard g(setupLock_);
  return current_ ? current_->drops : noTake_;
}

void AJAFileRecorder::stop(Completion completion) {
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
    if (api_.stop) api_.stop(handle);  // no frame arrives after this returns
    delete sub;
    encodeQueue_.async([this, take, completion = std::move(completion)]() mutable { finish(take, std::move(completion)); });
  };
  // Frames due before the stop may still be on their way: the subscription
  // stays until they came.
  endAfterDueFrames(take, take->drops, clock_, closeQueue_, std::move(end));
}

void AJAFileRecorder::frameCallback(const uint8_t* pixels, const AJAFrameInfo* info, void* context) {
  if (!context || !pixels || !info) return;
  const AJAFrameInfo copy = *info;
  auto* sub = static_cast<Subscription*>(context);
  sub->recorder->handleFrame(sub->take, pixels, copy);
}

void AJAFileRecorder::handleFrame(const std::shared_ptr<Take>& take, const uint8_t* data, const AJAFrameInfo& info) {
  const int64_t byteCount = int64_t{info.height} * info.bytesPerRow;
  if (byteCount < 1) return;
  // Read first: a new buffer's page faults are no part of the frame's timing.
  const double arrival = clock_.now();
  // Missed frames are judged on the card's clock, by its stamp of the frame;
  // a card that gives none is judged by arrival.
  const double cardTime = info.frameTime > 0 ? double(info.frameTime) * 1e-7 : arrival;
  // The card's stamp is the frame's identity, as the live engine noted it.
  FrameDropCounter::Placement placed;
  const StreamFrameId id = info.frameTime > 0 ? StreamFrameId{1, uint64_t(info.frameTime)} : StreamFrameId{};
  if (!take->drops.noteFrame(cardTime, arrival, placed, id)) return;  // before the take's start or after its stop
  // The frame's one conversion out of the device buffer, into what the take's encoder takes.
  PixelBufferPtr frame =
      convertDeviceFrame(frameBuffers_, take->converter, take->choice, data, info.bytesPerRow, info.width, info.height);
  if (!frame) {
    take->drops.addDropped();
    return;
  }
  std::vector<int32_t> audio;
  int channels = 0;
  // The take's audio flags are written before the subscription opens, so reading them here is safe.
  if (take->pendingAudio && take->pendingAudioFromSDI && info.audioSamples && info.audioByteCount >= 1 &&
      info.audioChannelCount >= 1) {
    audio.assign(info.audioSamples, info.audioSamples + info.audioByteCount / 4);
    channels = info.audioChannelCount;
  }
  encodeQueue_.async([this, take, frame = std::move(frame), w = info.width, h = info.height, bpr = info.bytesPerRow,
                      cardTime, audio = std::move(audio), channels]() mutable {
    encode(take, std::move(frame), w, h, bpr, cardTime, std::move(audio), channels);
  });
}

bool AJAFileRecorder::setUpWriterInput(Take& take, int width, int height) {
  if (width <= 0 || height <= 0) return false;
  if (!take.writer->addVideoInput(recordingVideoSettings(take.choice, width, height), width, height)) return false;
  take.videoInput = true;
  return true;
}

void AJAFileRecorder::encode(const std::shared_ptr<Take>& take, PixelBufferPtr frame, int width, int height,
                             int bytesPerRow, double cardTime, std::vector<int32_t> audio,
                             int audioChannels) {
  std::lock_guard g(setupLock_);
  Take& t = *take;
  if (!t.writer) return;
  MovieWriter& w = *t.writer;
  if (!t.videoInput) {
    if (!setUpWriterInput(t, width, height)) return;
    t.writerWidth = width;
    t.writerHeight = height;
    t.loggedSizeMismatch = false;
    if (t.pendingAudio) {
      t.audioTrack = AudioTrackWriter::make(w);
      ox::printf("[REC] audio track %s", t.audioTrack ? "added (channels 1-2, 48 kHz)" : "could NOT be added");
    }
    const bool started = w.startWriting();
    ox::printf("[REC] startWriting()=%s status=%d error=%s size=%dx%d bytesPerRow=%d codec=%s",
               started ? "true" : "false", static_cast<int>(w.status()), w.error().c_str(), width, height, bytesPerRow,
               t.choice.codecName.c_str());
    if (!started) return;
    w.startSession(MediaTime::make(0, 90000));
    printFirstFrameDelay("[REC]", t.drops);
  }
  const int audioBytes = static_cast<int>(audio.size() * 4);
  bool audioDone = audio.empty();
  if (!audioDone && t.audioTrack && t.audioTrack->startTime()) {
    // Written even when the frame is dropped below, so the track stays continuous.
    t.audioTrack->append(audio.data(), audioBytes, audioChannels, MediaTime::make(0, 90000));
    audioDone = true;
  }
  if (!w.isVideoReadyForMoreData()) {
    countRefusedFrame(w, t.drops);
    return;
  }
  if (width != t.writerWidth || height != t.writerHeight) {
    if (!t.loggedSizeMismatch) {
      t.loggedSizeMismatch = true;
      ox::printf("[REC] source changed to %dx%d mid-take (file is %dx%d) — skipping frames until it matches again",
                 width, height, t.writerWidth, t.writerHeight);
    }
    countRefusedFrame(w, t.drops);
    return;
  }
  if (!t.timeZero) {
    t.timeZero = cardTime;
    if (t.audioTrack) t.heldMic.release(*t.audioTrack, *t.timeZero);
  }
  // Stamped at the card's time of each frame: frames a late host took from
  // the card's ring at once keep their own times in the file.
  const MediaTime stamp = MediaTime::fromSeconds(cardTime - *t.timeZero, 90000);
  if (t.lastPresentationTime.isValid() && stamp <= t.lastPresentationTime) {
    // A stamp the card gave before: the file can't hold it twice.
    ox::printf("[REC] frame stamped %.6fs, not after the last one written: dropped", cardTime);
    countRefusedFrame(w, t.drops);
    return;
  }
  if (!audioDone && t.audioTrack) t.audioTrack->append(audio.data(), audioBytes, audioChannels, stamp);
  if (w.appendVideo(std::move(frame), stamp)) {
    ++t.appendedFrameCount;
    t.lastPresentationTime = stamp;
  } else {
    countRefusedFrame(w, t.drops);
    ox::printf("[REC] append FAILED at frame %d status=%d error=%s", t.appendedFrameCount, static_cast<int>(w.status()),
               w.error().c_str());
  }
}

void AJAFileRecorder::appendExternalAudio(const uint8_t* data, size_t byteCount, int frames, double hostTime) {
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
    if (take->audioTrack && take->timeZero) take->heldMic.release(*take->audioTrack, *take->timeZero);
  });
}

void AJAFileRecorder::finish(const std::shared_ptr<Take>& take, Completion completion) {
  frameBuffers_.trim(kRecorderKeptBuffers);  // every frame of the take has been through encode
  std::unique_lock g(setupLock_);
  take->finished = true;
  // Every frame of this take has been handled: its counts are final.
  take->drops.close();
  TakeLosses drops = take->drops.counts();
  printMissedFrames("[REC]", take->drops);
  MovieWriter* w = take->writer.get();
  ox::printf("[REC] stop: writer status=%d error=%s appendedFrames=%d", w ? static_cast<int>(w->status()) : -1,
             w ? w->error().c_str() : "nil", take->appendedFrameCount);
  // A writer that failed mid-take is finished too: what reached its file is kept.
  if (w && (w->status() == MovieWriter::Status::writing || w->status() == MovieWriter::Status::failed)) {
    w->markVideoFinished();
    if (take->audioTrack) drops.soundSeconds = finishAudioTrack("[REC]", *take->audioTrack);
    const int appended = take->appendedFrameCount;
    g.unlock();
    w->finishWriting([take, drops, appended, completion = std::move(completion)]() mutable {
      finishCompleted("[REC]", take->writer, take->audioTrack, take->outputPath, drops, appended,
                      std::move(completion));
    });
    return;
  }
  take->audioTrack.reset();
  take->writer.reset();  // a writer that never started leaves no file behind
  g.unlock();
  postToMain([completion = std::move(completion), drops] {
    if (completion) completion(std::nullopt, drops, {}, std::nullopt);
  });
}

int AJAFileRecorder::appendedFrameCount() const {
  std::lock_guard g(setupLock_);
  return current_ ? current_->appendedFrameCount : 0;  // the current or last take
}

}  // namespace ox
