/*
 * Wraps a movie writer factory so that every writer it makes calls a hold callback just before
 * finishing its file. HeldFinishMovieWriter passes every call unchanged to the writer it owns,
 * except finishWriting, which calls hold first. heldFinishWriters gives the same hold to all the
 * writers its factory makes. heldFinishWritersFromEnvironment turns a count of milliseconds into a
 * hold that sleeps.
 */
#include "app/held_finish_writer.h"

#include <QtGlobal>

#include <chrono>
#include <optional>
#include <thread>

namespace ox {

namespace {

// Owns the inner writer for its whole life. Only the timing of the finish differs from the inner
// writer.
class HeldFinishMovieWriter final : public MovieWriter {
 public:
  HeldFinishMovieWriter(std::unique_ptr<MovieWriter> inner, std::function<void()> hold)
      : inner_(std::move(inner)), hold_(std::move(hold)) {}

  Status status() const override { return inner_->status(); }
  std::string error() const override { return inner_->error(); }
  MovieFileType fileType() const override { return inner_->fileType(); }
  const std::string& path() const override { return inner_->path(); }
  void setFragmentInterval(double seconds) override { inner_->setFragmentInterval(seconds); }
  bool addVideoInput(const MovieVideoSettings& settings, int w, int h) override {
    return inner_->addVideoInput(settings, w, h);
  }
  bool addAudioInput() override { return inner_->addAudioInput(); }
  bool startWriting() override { return inner_->startWriting(); }
  void startSession(MediaTime t) override { inner_->startSession(t); }
  bool isVideoReadyForMoreData() const override { return inner_->isVideoReadyForMoreData(); }
  bool isAudioReadyForMoreData() const override { return inner_->isAudioReadyForMoreData(); }
  PixelBufferPtr makePixelBuffer() override { return inner_->makePixelBuffer(); }
  bool appendVideo(PixelBufferPtr buffer, MediaTime time) override { return inner_->appendVideo(std::move(buffer), time); }
  bool appendAudio(std::vector<int16_t> samples, int frames, MediaTime time) override {
    return inner_->appendAudio(std::move(samples), frames, time);
  }
  void markVideoFinished() override { inner_->markVideoFinished(); }
  void markAudioFinished() override { inner_->markAudioFinished(); }
  void finishWriting(std::function<void()> done) override {
    // hold runs synchronously before the inner finish begins, so done can't come before hold
    // returns. An empty hold skips the wait.
    if (hold_) hold_();
    inner_->finishWriting(std::move(done));
  }
  std::optional<double> finishedSeconds() const override { return inner_->finishedSeconds(); }

 private:
  const std::unique_ptr<MovieWriter> inner_;
  const std::function<void()> hold_;
};

}  // namespace

MovieWriterFactory heldFinishWriters(MovieWriterFactory inner, std::function<void()> hold) {
  return [inner = std::move(inner), hold = std::move(hold)](const std::string& path, MovieFileType type,
                                                            std::string* error) -> std::unique_ptr<MovieWriter> {
    auto writer = inner(path, type, error);
    // A failed inner factory's null result is returned unwrapped, with whatever it put into error.
    if (!writer) return nullptr;
    return std::make_unique<HeldFinishMovieWriter>(std::move(writer), hold);
  };
}

MovieWriterFactory heldFinishWritersFromEnvironment() {
  bool ok = false;
  // ok is false for an unset or non-numeric value. For example, 1500 gives writers that sleep 1.5
  // s before finishing, while 0, -5 or a word give an empty factory.
  const int ms = qEnvironmentVariableIntValue("OXBRILL_TEST_HOLD_TAKE_FINISH_MS", &ok);
  if (!ok || ms <= 0) return {};
  return heldFinishWriters(ffmpegMovieWriterFactory(),
                           [ms] { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
}

}  // namespace ox
