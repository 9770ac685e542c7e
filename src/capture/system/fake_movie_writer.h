/*
 * A MovieWriter double whose whole state lives in a State shared with the test, so a test scripts
 * refusals, slowness and failures before a take and reads back every append after the writer is
 * gone. Each method takes the State's mutex, checks the scripted flags, records what it was given
 * and returns. Status goes from unknown to writing in startWriting, to failed on a scripted
 * failure, and to completed in finishWriting. The failure handler and the finish callback run with
 * the mutex released.
 */
#pragma once
// A MovieWriter that records what it was given, for recorder logic tests.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "capture/system/movie_writer.h"

namespace ox {

class FakeMovieWriter final : public MovieWriter {
 public:
  struct VideoAppend {
    MediaTime time;
    int width = 0;
    int height = 0;
    uint8_t firstByte = 0;  // first pixel byte, to tell frames apart
  };
  struct AudioAppend {
    MediaTime time;
    int frames = 0;
    std::vector<int16_t> samples;
  };
  // What tests can script and read; guarded by mutex.
  struct State {
    std::mutex mutex;
    std::string path;
    MovieFileType type = MovieFileType::quickTimeMovie;
    Status status = Status::unknown;
    double fragmentInterval = 0;
    bool hasVideo = false;
    bool hasAudio = false;
    MovieVideoSettings video;
    int sourceWidth = 0;
    int sourceHeight = 0;
    MediaTime sessionStart;
    std::vector<VideoAppend> video_appends;
    std::vector<AudioAppend> audio_appends;
    bool videoFinished = false;
    bool audioFinished = false;
    bool finishCalled = false;
    // Scripting.
    bool refuseVideoInput = false;
    bool refuseAudioInput = false;
    bool failStart = false;
    bool videoReady = true;
    bool audioReady = true;
    bool failAppend = false;
    // The drive fails under the take: the append of this frame (counted from
    // 0) fails, the writer turns failed with `failErrorCode` and tells its
    // failure handler at once, as the real writer does. -1: never.
    int failAtFrame = -1;
    int failErrorCode = 0;
    std::function<void(const MovieWriterFailure&)> failureHandler;
    bool noPool = false;
    int readyDelayMs = 0;  // a slow encoder: asking whether it is ready takes this long
    // As the FFmpeg writer: not ready while `unencodedBound` pictures wait
    // for an encoder that takes one every `encodeMs` of real time (0: no bound).
    int unencodedBound = 0;
    double encodeMs = 10;
    // Pictures still waiting; fractional, since the drain follows elapsed time.
    double unencoded = 0;
    // The epoch value means nothing was encoded yet, so the first call only starts the clock.
    std::chrono::steady_clock::time_point encodedAt{};
    // Caller holds mutex. Drains elapsed time over encodeMs, never below zero: with encodeMs 10,
    // 25 ms later 3 waiting become 0.5.
    void encodeLocked() {
      const auto now = std::chrono::steady_clock::now();
      if (encodedAt != std::chrono::steady_clock::time_point{})
        unencoded = std::max(0.0, unencoded - std::chrono::duration<double, std::milli>(now - encodedAt).count() / encodeMs);
      encodedAt = now;
    }
  };

  // The test keeps its own pointer to the same State to script it and read it afterwards.
  explicit FakeMovieWriter(std::shared_ptr<State> state) : s_(std::move(state)) {}

  Status status() const override {
    auto g = lock();
    return s_->status;
  }
  std::string error() const override {
    auto g = lock();
    return s_->status == Status::failed ? errorLocked() : "nil";
  }
  MovieWriterFailure failure() const override {
    auto g = lock();
    return s_->status == Status::failed ? MovieWriterFailure{errorLocked(), s_->failErrorCode} : MovieWriterFailure{};
  }
  void setFailureHandler(std::function<void(const MovieWriterFailure&)> handler) override {
    auto g = lock();
    s_->failureHandler = std::move(handler);
  }
  // No method here writes type or path, so these read without the lock.
  MovieFileType fileType() const override { return s_->type; }
  const std::string& path() const override { return s_->path; }
  void setFragmentInterval(double seconds) override {
    auto g = lock();
    s_->fragmentInterval = seconds;
  }
  bool addVideoInput(const MovieVideoSettings& settings, int w, int h) override {
    auto g = lock();
    // A second video input is refused, as is any input while refuseVideoInput is set.
    if (s_->refuseVideoInput || s_->hasVideo) return false;
    s_->hasVideo = true;
    s_->video = settings;
    s_->sourceWidth = w;
    s_->sourceHeight = h;
    return true;
  }
  bool addAudioInput() override {
    auto g = lock();
    if (s_->refuseAudioInput) return false;
    s_->hasAudio = true;
    return true;
  }
  bool startWriting() override {
    auto g = lock();
    // A failed start does not call the failure handler.
    s_->status = s_->failStart ? Status::failed : Status::writing;
    return !s_->failStart;
  }
  void startSession(MediaTime t) override {
    auto g = lock();
    s_->sessionStart = t;
  }
  bool isVideoReadyForMoreData() const override {
    // The delay is read under the lock but slept without it, so other threads' calls go on during
    // the sleep.
    int delay = 0;
    {
      auto g = lock();
      delay = s_->readyDelayMs;
    }
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    auto g = lock();
    // The bound is checked even while writing: after the drain, at or above unencodedBound waiting
    // pictures the writer is not ready.
    if (s_->unencodedBound > 0) {
      s_->encodeLocked();
      if (s_->unencoded >= s_->unencodedBound) return false;
    }
    return s_->status == Status::writing && s_->videoReady;
  }
  bool isAudioReadyForMoreData() const override {
    auto g = lock();
    return s_->status == Status::writing && s_->audioReady;
  }
  PixelBufferPtr makePixelBuffer() override {
    auto g = lock();
    // No buffer with noPool or before addVideoInput; buffers are zeroed, with rows packed at 4
    // bytes a pixel.
    if (s_->noPool || !s_->hasVideo) return nullptr;
    auto b = std::make_shared<PixelBuffer>();
    b->width = s_->sourceWidth;
    b->height = s_->sourceHeight;
    b->bytesPerRow = s_->sourceWidth * 4;
    b->bytes.assign(static_cast<size_t>(b->bytesPerRow) * b->height, 0);
    return b;
  }
  bool appendVideo(PixelBufferPtr buffer, MediaTime time) override {
    auto g = lock();
    // Compared with the appends recorded so far: with failAtFrame 3, frames 0 to 2 are recorded
    // and the fourth fails. Only while writing, so the handler hears of it once.
    if (s_->failAtFrame >= 0 && static_cast<int>(s_->video_appends.size()) >= s_->failAtFrame &&
        s_->status == Status::writing) {
      s_->status = Status::failed;
      const auto handler = s_->failureHandler;
      const MovieWriterFailure failure{errorLocked(), s_->failErrorCode};
      // Released before the handler runs, so the handler may call back into the writer without
      // deadlocking on the mutex.
      g.unlock();
      if (handler) handler(failure);
      return false;
    }
    if (s_->status == Status::failed) return false;
    // A refused append leaves no record.
    if (s_->failAppend || !buffer) return false;
    s_->video_appends.push_back({time, buffer->width, buffer->height, buffer->bytes.empty() ? uint8_t{0} : buffer->bytes[0]});
    if (s_->unencodedBound > 0) {
      s_->encodeLocked();
      // Drained first, then the accepted frame joins the waiting pictures.
      s_->unencoded += 1;
    }
    return true;
  }
  bool appendAudio(std::vector<int16_t> samples, int frames, MediaTime time) override {
    auto g = lock();
    // Audio is taken whatever the status.
    s_->audio_appends.push_back({time, frames, std::move(samples)});
    return true;
  }
  void markVideoFinished() override {
    auto g = lock();
    s_->videoFinished = true;
  }
  void markAudioFinished() override {
    auto g = lock();
    s_->audioFinished = true;
  }
  void finishWriting(std::function<void()> done) override {
    {
      auto g = lock();
      s_->finishCalled = true;
      // A failed or never started writer keeps its status; done still runs, outside the lock.
      if (s_->status == Status::writing) s_->status = Status::completed;
    }
    if (done) done();
  }

 private:
  // Const methods can lock, since the State is reached through a pointer.
  std::unique_lock<std::mutex> lock() const { return std::unique_lock<std::mutex>(s_->mutex); }
  std::string errorLocked() const {
    // The system's text for failErrorCode when one is set, else a fixed message.
    return s_->failErrorCode ? std::string("write: ") + std::strerror(s_->failErrorCode) : "fake failure";
  }
  std::shared_ptr<State> s_;
};

}  // namespace ox
