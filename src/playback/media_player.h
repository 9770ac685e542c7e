#pragma once
// Plays the video of one movie file: a decode thread fills a small cache of
// pictures around the play head (ahead of it forward, whole key-frame groups
// behind it in reverse), and the position follows the host clock at a signed
// rate, from now or from a given host time. Seeks are exact: key frame, then
// decoding forward to the frame asked for. Observers (periodic position,
// boundary times, end of the movie) and completions run on the main thread.
// All members are called on the main thread; the tap may be read anywhere.
#include <QObject>
#include <QSize>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/picture.h"
#include "playback/frame_tap.h"
#include "playback/playback_clock.h"

namespace ox {

class MediaDecoder;

class MediaPlayer {
 public:
  struct Options {
    int framesAhead = 3;    // decoded beyond the play head in the play direction
    int reverseChunk = 8;   // frames decoded per step back in reverse
    int cacheFrames = 14;   // pictures kept at most
    // Reverse play decodes a key-frame group once and plays it backwards
    // from the cache; the group's pictures take at most this many bytes (a
    // longer group is decoded in parts).
    std::size_t reverseBytes = std::size_t(256) << 20;
    // A tap reader counts for the picture size this long after it last read.
    // Once no reader that needs the full picture counts, pictures stay at
    // the size a view last asked for (a hidden view reads no more).
    double readerLease = 1.0;
  };

  explicit MediaPlayer(const std::filesystem::path& file, PlaybackClock& clock = mainPlaybackClock());
  MediaPlayer(const std::filesystem::path& file, PlaybackClock& clock, Options options);
  // With the file's decoder opened beforehand (MediaDecoder::open); none:
  // `error` says why the file does not play.
  MediaPlayer(std::unique_ptr<MediaDecoder> decoder, const std::filesystem::path& file, const std::string& error,
              PlaybackClock& clock, Options options);
  ~MediaPlayer();
  MediaPlayer(const MediaPlayer&) = delete;
  MediaPlayer& operator=(const MediaPlayer&) = delete;

  // False when the file could not be opened as a movie with video; every
  // operation then does nothing and completions are called at once.
  bool isOpen() const;
  const std::string& error() const { return error_; }
  double duration() const;            // seconds, 0 when not open
  double nominalFrameRate() const;    // 0 when unknown
  QSize size() const;

  double rate() const;
  double currentTime() const;         // seconds, on the host clock now
  // Where the picture is: media time `anchorMedia` at host time `anchorHost`,
  // moving at `rate` (before it is held to the movie's ends).
  struct PlayHead {
    double rate = 0;
    double anchorMedia = 0;
    double anchorHost = 0;
  };
  PlayHead playHead() const;
  void play(double signedRate);       // from the current time, now
  void playAt(double signedRate, double hostTime);
  void pause();
  // Exact seek; `done` runs on the main thread once the frame is decoded
  // (or the seek was overtaken by another one).
  void seek(double seconds, std::function<void()> done = {});
  // Pauses and seeks exactly `frames` frames away from the frame shown,
  // counting the frames the file has: a take with missed frames has gaps
  // in its times, and a step crosses one as one frame. Returns the target
  // time; should the target turn out to lie in a gap once its frames are
  // decoded, the head then moves to the frame the step meant (the one after
  // the gap forward, the one before it backward). `done` as for seek(),
  // after that move.
  double stepFrames(int frames, std::function<void()> done = {});
  // Decodes ahead in the direction of `signedRate` from the current time;
  // `done` runs on the main thread when those frames are ready.
  void preroll(double signedRate, std::function<void()> done);

  // `tick` with the current time every `interval` seconds while the time
  // moved since the last report (so also once after a seek while paused).
  void setPeriodicObserver(double interval, std::function<void(double)> tick);
  // `fired` when the play head passes one of `times`.
  void setBoundaryObserver(std::vector<double> times, std::function<void()> fired);
  void clearBoundaryObserver() { setBoundaryObserver({}, {}); }
  // `reached(true)` when forward play reaches the end of the movie,
  // `reached(false)` when reverse play reaches its start; the player then
  // pauses there. Both edges come this one way, a seek in flight or not.
  void setEdgeObserver(std::function<void(bool atEnd)> reached);

  std::shared_ptr<const FrameTap> tap() const;
  // The frame at the current time, only once it is decoded (the tap shows
  // an earlier one meanwhile while playing).
  std::optional<TapFrame> currentFrame() const;

  // Work done so far: frames decoded, and picture blocks allocated (the
  // pictures' pixels are reused, so this stays flat while playing on).
  int64_t framesDecoded() const;
  int pictureBlocksMade() const;

 private:
  struct Core;
  class DecodeThread;

  void rearm();
  void reportTime();
  void finishAtEdge(bool atEnd);
  void seekStep(double target, int dir, std::function<void()> done);
  // Starts the decode thread on `decoder`; without one, reports why.
  void start(std::unique_ptr<MediaDecoder> decoder, const std::filesystem::path& file, const std::string& error,
             Options options);

  PlaybackClock& clock_;
  std::string error_;
  double nominalRate_ = 0;
  QSize size_;
  std::shared_ptr<Core> core_;
  std::unique_ptr<DecodeThread> thread_;
  std::unique_ptr<QObject> guard_;  // main-thread context for posted completions
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  PlaybackClock::TimerPtr periodicTimer_;
  std::function<void(double)> periodic_;
  std::optional<double> lastReported_;
  std::vector<double> boundaries_;
  std::function<void()> boundaryFired_;
  std::optional<double> passedBoundary_;
  std::function<void(bool)> edge_;
  uint64_t armGeneration_ = 0;
};

}  // namespace ox
