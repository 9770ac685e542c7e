#pragma once
// Shared by the recorder tests: a Qt application for main-thread completions,
// temp folders, writers that record what they get, and a writer decorator that
// waits for the encoder the way a stepped input does.
#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <mutex>
#include <functional>
#include <thread>

#include "base/host_clock.h"
#include "capture/system/fake_movie_writer.h"
#include "capture/system/ffmpeg_movie_writer.h"
#include "recording/recorder_common.h"

namespace ox::test {

inline QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "recording_tests";
  static char* argv[] = {name, nullptr};
  static auto* a = new QCoreApplication(argc, argv);
  return *a;
}

// Runs main-thread events until `done` or the timeout.
inline bool spinUntil(const std::function<bool()>& done, double seconds = 30) {
  app();
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    char tmpl[] = "/tmp/oxbrill_rec_XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::string file(const std::string& name) const { return (path / name).string(); }
};

// Fake writers, one state per writer made.
struct FakeWriters {
  std::vector<std::shared_ptr<FakeMovieWriter::State>> made;
  std::function<void(FakeMovieWriter::State&)> script;
  MovieWriterFactory factory() {
    return [this](const std::string& path, MovieFileType type, std::string*) {
      auto s = std::make_shared<FakeMovieWriter::State>();
      s->path = path;
      s->type = type;
      if (script) script(*s);
      made.push_back(s);
      return std::make_unique<FakeMovieWriter>(s);
    };
  }
};

// Waits (up to seconds) for the real encoder before answering "ready", for
// pictures and sound alike, so a test that feeds a take faster than real time
// loses none of either, however busy the machine. Given the take's clock, it
// also refuses pictures as the FFmpeg writer refuses them in real time: its
// encoders make `perSecond` pictures a second of that clock, and it holds at
// most kDefaultMaxPendingVideoFrames not yet made (handed over whether ready
// or not, it takes them all the same). A take stepped on a fake clock has to
// let the recorder handle each step before the next
// (BlackmagicFileRecorder::afterQueuedFrames).
class PatientWriter final : public MovieWriter {
 public:
  explicit PatientWriter(std::unique_ptr<MovieWriter> w, const HostClock* clock = nullptr, double perSecond = 150)
      : w_(std::move(w)), clock_(clock), perSecond_(perSecond) {}
  Status status() const override { return w_->status(); }
  std::string error() const override { return w_->error(); }
  MovieFileType fileType() const override { return w_->fileType(); }
  const std::string& path() const override { return w_->path(); }
  void setFragmentInterval(double s) override { w_->setFragmentInterval(s); }
  bool addVideoInput(const MovieVideoSettings& v, int sw, int sh) override { return w_->addVideoInput(v, sw, sh); }
  bool addAudioInput() override { return w_->addAudioInput(); }
  bool startWriting() override { return w_->startWriting(); }
  void startSession(MediaTime t) override { w_->startSession(t); }
  bool isVideoReadyForMoreData() const override {
    if (clock_ && unmade() >= kDefaultMaxPendingVideoFrames) return false;
    return waitUntilReady([&] { return w_->isVideoReadyForMoreData(); });
  }
  bool isAudioReadyForMoreData() const override { return waitUntilReady([&] { return w_->isAudioReadyForMoreData(); }); }
  PixelBufferPtr makePixelBuffer() override {
    for (int i = 0; i < 20000; ++i) {
      if (auto b = w_->makePixelBuffer()) return b;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return nullptr;
  }
  bool appendVideo(PixelBufferPtr b, MediaTime t) override {
    if (!w_->appendVideo(std::move(b), t)) return false;
    if (clock_) {
      // Made after those before it, by encoders that make perSecond_ a second.
      std::lock_guard g(mutex_);
      const double now = clock_->now();
      made_.push_back(std::max(now, made_.empty() ? now : made_.back()) + 1 / perSecond_);
    }
    return true;
  }
  bool appendAudio(std::vector<int16_t> s, int f, MediaTime t) override { return w_->appendAudio(std::move(s), f, t); }
  void markVideoFinished() override { w_->markVideoFinished(); }
  void markAudioFinished() override { w_->markAudioFinished(); }
  void finishWriting(std::function<void()> done) override { w_->finishWriting(std::move(done)); }
  std::optional<double> finishedSeconds() const override { return w_->finishedSeconds(); }
  std::optional<int64_t> finishedVideoFrames() const override { return w_->finishedVideoFrames(); }
  void setFailureHandler(std::function<void(const MovieWriterFailure&)> h) override { w_->setFailureHandler(std::move(h)); }
  MovieWriterFailure failure() const override { return w_->failure(); }

 private:
  template <class Ready>
  bool waitUntilReady(Ready ready) const {
    for (int i = 0; i < 20000 && w_->status() == Status::writing && !ready(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return ready();
  }
  // Pictures handed over that the take's clock has not given the encoders time to make.
  int unmade() const {
    std::lock_guard g(mutex_);
    const double now = clock_->now();
    while (!made_.empty() && made_.front() <= now) made_.pop_front();
    return static_cast<int>(made_.size());
  }
  std::unique_ptr<MovieWriter> w_;
  const HostClock* clock_;
  const double perSecond_;
  mutable std::mutex mutex_;
  mutable std::deque<double> made_;  // when each picture not yet made will be, on clock_
};

// FFmpeg writers that wait for their encoders (PatientWriter); given the
// take's clock, they refuse pictures past their bound as in real time.
inline MovieWriterFactory patientFfmpegWriters(const HostClock* clock = nullptr) {
  return [clock](const std::string& path, MovieFileType type, std::string* error) -> std::unique_ptr<MovieWriter> {
    auto w = makeFfmpegMovieWriter(path, type, error);
    if (!w) return nullptr;
    return std::make_unique<PatientWriter>(std::move(w), clock);
  };
}

// A device-layout frame whose bytes all equal `shade` (the A byte too), so a
// fake writer's record of the first byte tells frames apart.
inline std::vector<uint8_t> solidFrame(int width, int height, uint8_t shade, int bytesPerRow = 0) {
  if (bytesPerRow == 0) bytesPerRow = width * 4;
  return std::vector<uint8_t>(static_cast<size_t>(bytesPerRow) * height, shade);
}

// The first byte of what a take of `choice` hands its writer of a solidFrame
// of that shade: it tells the frames of one take apart.
inline uint8_t copiedFirstByte(uint8_t shade, const RecordingChoice& choice, int width, int height) {
  PixelBufferPool pool(1);
  ArgbConverter converter;
  const auto frame = solidFrame(width, height, shade);
  const PixelBufferPtr copy = convertDeviceFrame(pool, converter, choice, frame.data(), width * 4, width, height);
  return copy && !copy->bytes.empty() ? copy->bytes[0] : 0;
}

}  // namespace ox::test
