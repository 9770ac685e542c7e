#pragma once
// The sound of a take while its picture plays at rate 1 forward; at any
// other rate, in reverse, paused or stepping it is muted. The audio track is
// decoded here, resampled to the output's format and queued a little ahead.
// The picture follows the host clock; the sound starts at the same host time
// as the picture and is padded with silence or skipped wherever it drifts
// more than a frame from where the picture is. A take without sound, or a
// machine without an audio output, plays silently.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "playback/media_player.h"
#include "playback/playback_clock.h"

namespace ox {

// Where the samples go: the system's output, or a recorder in tests.
class AudioSink {
 public:
  virtual ~AudioSink() = default;
  virtual int sampleRate() const = 0;
  virtual int channels() const = 0;
  // Opens a stream; false when nothing can play (the take stays silent).
  virtual bool start() = 0;
  // Stops at once, dropping what is queued and not yet heard.
  virtual void stop() = 0;
  // Queues interleaved float samples; returns how many frames it took.
  virtual int64_t write(const float* samples, int64_t frames) = 0;
  // Frames queued and not yet heard.
  virtual int64_t queuedFrames() const = 0;
};

using AudioSinkFactory = std::function<std::unique_ptr<AudioSink>()>;

// The default output device through Qt Multimedia; none when the machine has
// no audio output.
std::unique_ptr<AudioSink> makeSystemAudioSink();

class TakeAudio {
 public:
  class Track;
  struct TrackDeleter {
    void operator()(Track* track) const;
  };
  using TrackPtr = std::unique_ptr<Track, TrackDeleter>;
  // The file's sound track with its decoder open, on any thread; none when
  // the file has none that plays.
  static TrackPtr openTrack(const std::filesystem::path& file);

  // The sink is made the first time the take has sound to play.
  TakeAudio(const std::filesystem::path& file, const MediaPlayer& picture, PlaybackClock& clock,
            AudioSinkFactory makeSink = makeSystemAudioSink);
  // With the track opened beforehand (none: a silent take).
  TakeAudio(TrackPtr track, const MediaPlayer& picture, PlaybackClock& clock,
            AudioSinkFactory makeSink = makeSystemAudioSink);
  ~TakeAudio();
  TakeAudio(const TakeAudio&) = delete;
  TakeAudio& operator=(const TakeAudio&) = delete;

  bool hasAudio() const;
  bool isSounding() const { return sounding_; }
  // A muted take stays silent while its picture plays on.
  void setMuted(bool muted);
  bool isMuted() const { return muted_; }
  // One step: follows the picture's play head and tops up the queue. Runs
  // every 10 ms on the clock while the take is open.
  void feed();

 private:
  void stopSound();
  void pad(double seconds);
  // Queues samples; what the sink does not take now waits in `pending_`.
  void push(const float* samples, int64_t frames);
  // Writes what waits; true when nothing waits any more.
  bool flushPending();

  const MediaPlayer& picture_;
  PlaybackClock& clock_;
  AudioSinkFactory makeSink_;
  TrackPtr track_;
  std::unique_ptr<AudioSink> sink_;
  bool sinkTried_ = false;
  bool sounding_ = false;
  bool muted_ = false;
  std::vector<float> pending_;  // read from the track, not yet taken by the sink
  MediaPlayer::PlayHead head_;
  std::vector<float> scratch_;
  PlaybackClock::TimerPtr timer_;
};

}  // namespace ox
