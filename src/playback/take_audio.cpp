#include "playback/take_audio.h"

#include "base/media_input.h"
#include "library/media_decoding.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ox {

namespace {

constexpr double kFeedInterval = 0.01;
// Queued ahead of what is heard: enough to ride out a main thread held up
// for a few frames on a busy machine. The queue's depth costs no delay:
// every jump, pause or mute drops it.
constexpr double kLead = 0.5;
// Behind by more than this, the track is sought again rather than skipped.
constexpr double kJump = 0.5;

double mediaAt(const MediaPlayer::PlayHead& head, double host) {
  return head.anchorMedia + head.rate * (host - head.anchorHost);
}

class SystemAudioSink final : public AudioSink {
 public:
  SystemAudioSink(QAudioDevice device, QAudioFormat format) : device_(std::move(device)), format_(format) {}
  ~SystemAudioSink() override { stop(); }

  int sampleRate() const override { return format_.sampleRate(); }
  int channels() const override { return format_.channelCount(); }

  bool start() override {
    if (!sink_) {
      sink_ = std::make_unique<QAudioSink>(device_, format_);
      // As deep as the lead kept queued: a sound server starts a stream only
      // once its buffer is full.
      sink_->setBufferSize(format_.bytesForDuration(static_cast<qint64>(kLead * 1e6)));
    }
    io_ = sink_->start();
    written_ = 0;
    return io_ && sink_->error() == QAudio::NoError;
  }

  void stop() override {
    if (sink_) sink_->stop();
    io_ = nullptr;
  }

  int64_t write(const float* samples, int64_t frames) override {
    if (!io_) return 0;
    const int perFrame = format_.bytesPerFrame();
    frames = std::min<int64_t>(frames, sink_->bytesFree() / perFrame);
    if (frames <= 0) return 0;
    const int64_t count = frames * format_.channelCount();
    bytes_.resize(static_cast<size_t>(frames * perFrame));
    switch (format_.sampleFormat()) {
      case QAudioFormat::Float:
        std::memcpy(bytes_.data(), samples, bytes_.size());
        break;
      case QAudioFormat::Int16: {
        auto* out = reinterpret_cast<int16_t*>(bytes_.data());
        for (int64_t i = 0; i < count; ++i) out[i] = static_cast<int16_t>(std::clamp(samples[i], -1.0f, 1.0f) * 32767);
        break;
      }
      case QAudioFormat::Int32: {
        auto* out = reinterpret_cast<int32_t*>(bytes_.data());
        for (int64_t i = 0; i < count; ++i)
          out[i] = static_cast<int32_t>(std::clamp<double>(samples[i], -1.0, 1.0) * 2147483647.0);
        break;
      }
      case QAudioFormat::UInt8: {
        auto* out = reinterpret_cast<uint8_t*>(bytes_.data());
        for (int64_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(std::clamp(samples[i], -1.0f, 1.0f) * 127 + 128);
        break;
      }
      default:
        return 0;
    }
    const qint64 written = io_->write(bytes_.data(), static_cast<qint64>(bytes_.size()));
    if (written <= 0) return 0;
    written_ += written / perFrame;
    return written / perFrame;
  }

  // What the output has not played yet. The stream's buffer alone leaves out
  // what the sound server holds further on (its own latency, which it sets
  // from the buffer asked for); what was written less what was played
  // counts that too. The larger of the two, as the played time is estimated.
  int64_t queuedFrames() const override {
    if (!io_) return 0;
    const int64_t buffered = std::max<qint64>(0, sink_->bufferSize() - sink_->bytesFree()) / format_.bytesPerFrame();
    const auto played = static_cast<int64_t>(static_cast<double>(sink_->processedUSecs()) * format_.sampleRate() / 1e6);
    return std::clamp<int64_t>(written_ - played, buffered, std::max(buffered, written_));
  }

 private:
  QAudioDevice device_;
  QAudioFormat format_;
  std::unique_ptr<QAudioSink> sink_;
  QIODevice* io_ = nullptr;
  int64_t written_ = 0;  // frames since the stream started
  std::vector<char> bytes_;
};

}  // namespace

std::unique_ptr<AudioSink> makeSystemAudioSink() {
  const QAudioDevice device = QMediaDevices::defaultAudioOutput();
  if (device.isNull()) return nullptr;
  QAudioFormat format = device.preferredFormat();
  if (format.sampleRate() <= 0 || format.channelCount() <= 0) return nullptr;
  format.setSampleFormat(QAudioFormat::Float);
  if (!device.isFormatSupported(format)) {
    format.setSampleFormat(QAudioFormat::Int16);
    if (!device.isFormatSupported(format)) format = device.preferredFormat();
  }
  if (format.sampleFormat() == QAudioFormat::Unknown) return nullptr;
  return std::make_unique<SystemAudioSink>(device, format);
}

// The take's audio track as interleaved float frames at the sink's rate and
// channel count, read forward from a position.
class TakeAudio::Track {
 public:
  static TrackPtr open(const std::filesystem::path& file) {
    auto t = TrackPtr(new Track);
    t->input_ = openMediaInput(file);
    if (!t->input_) return nullptr;
    t->index_ = av_find_best_stream(t->input_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (t->index_ < 0) return nullptr;
    t->stream_ = t->input_->streams[t->index_];
    for (unsigned i = 0; i < t->input_->nb_streams; ++i)
      if (static_cast<int>(i) != t->index_) t->input_->streams[i]->discard = AVDISCARD_ALL;
    t->codec_ = openStreamDecoder(t->stream_, 1);
    if (!t->codec_) return nullptr;
    if (t->codec_->sample_rate <= 0 || t->codec_->ch_layout.nb_channels <= 0) return nullptr;
    if (!t->packet_ || !t->frame_) return nullptr;
    // Times count from the picture's first frame, as the player's do, so a
    // track that starts later than the picture is heard later.
    const int video = av_find_best_stream(t->input_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVStream* picture = video >= 0 ? t->input_->streams[video] : t->stream_;
    if (picture->start_time != AV_NOPTS_VALUE) t->origin_ = picture->start_time * av_q2d(picture->time_base);
    return t;
  }

  bool configure(int rate, int channels) {
    if (rate <= 0 || channels <= 0) return false;
    rate_ = rate;
    channels_ = channels;
    AVChannelLayout out{};
    av_channel_layout_default(&out, channels);
    SwrContext* swr = nullptr;
    const int rc = swr_alloc_set_opts2(&swr, &out, AV_SAMPLE_FMT_FLT, rate, &codec_->ch_layout, codec_->sample_fmt,
                                       codec_->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&out);
    swr_.reset(swr);
    if (rc < 0 || !swr) return false;
    if (codec_->ch_layout.nb_channels == 1) {
      // A mono track goes to the front pair at its own level, not 3 dB down.
      std::vector<double> matrix(static_cast<size_t>(channels), 0.0);
      for (int c = 0; c < std::min(channels, 2); ++c) matrix[c] = 1.0;
      if (swr_set_matrix(swr, matrix.data(), 1) < 0) return false;
    }
    return swr_init(swr) >= 0;
  }

  // Nothing more to read.
  bool finished() const { return ended_ && available() == 0; }

  // Media time of the next frame read().
  double position() const { return start_ + static_cast<double>(head_) / rate_; }

  void seek(double seconds) {
    seconds = std::max(0.0, seconds);
    const int64_t ts = av_rescale_q(static_cast<int64_t>(std::llround((seconds + origin_) * AV_TIME_BASE)),
                                    AV_TIME_BASE_Q, stream_->time_base);
    if (av_seek_frame(input_.get(), index_, ts, AVSEEK_FLAG_BACKWARD) < 0)
      avformat_seek_file(input_.get(), index_, INT64_MIN, ts, ts, 0);
    avcodec_flush_buffers(codec_.get());
    swr_close(swr_.get());
    swr_init(swr_.get());
    buffer_.clear();
    head_ = 0;
    timed_ = false;
    draining_ = false;
    ended_ = false;
    start_ = seconds;
    // Decode up to the time asked for and drop what lies before it.
    while (!ended_ && (!timed_ || position() + available() / static_cast<double>(rate_) <= seconds)) decodeOne();
    if (timed_ && position() < seconds) skipFrames(static_cast<int64_t>((seconds - position()) * rate_));
    if (!timed_) start_ = seconds;
  }

  void skip(double seconds) {
    int64_t frames = static_cast<int64_t>(seconds * rate_);
    while (frames > 0) {
      if (available() == 0 && !decodeOne()) return;
      const int64_t n = std::min(frames, available());
      skipFrames(n);
      frames -= n;
    }
  }

  // Up to `frames` frames; fewer at the end of the track.
  int64_t read(float* out, int64_t frames) {
    int64_t done = 0;
    while (done < frames) {
      if (available() == 0 && !decodeOne()) break;
      const int64_t n = std::min(frames - done, available());
      std::memcpy(out + done * channels_, buffer_.data() + head_ * channels_, n * channels_ * sizeof(float));
      skipFrames(n);
      done += n;
    }
    return done;
  }

 private:
  Track() = default;

  int64_t available() const { return static_cast<int64_t>(buffer_.size()) / channels_ - head_; }

  void skipFrames(int64_t n) {
    head_ += std::min(n, available());
    if (head_ > 0 && head_ * channels_ * 2 > static_cast<int64_t>(buffer_.size())) {
      // Keep the buffer small: drop what was read, keeping the time line.
      start_ = position();
      buffer_.erase(buffer_.begin(), buffer_.begin() + head_ * channels_);
      head_ = 0;
    }
  }

  // Decodes one frame into the buffer; false at the end of the track.
  bool decodeOne() {
    while (!ended_) {
      int rc = avcodec_receive_frame(codec_.get(), frame_.get());
      if (rc == 0) {
        append();
        av_frame_unref(frame_.get());
        return true;
      }
      if (rc != AVERROR(EAGAIN) || draining_) {
        ended_ = true;
        break;
      }
      rc = av_read_frame(input_.get(), packet_.get());
      if (rc < 0) {
        draining_ = true;
        avcodec_send_packet(codec_.get(), nullptr);
        continue;
      }
      if (packet_->stream_index == index_) avcodec_send_packet(codec_.get(), packet_.get());
      av_packet_unref(packet_.get());
    }
    return false;
  }

  void append() {
    if (!timed_) {
      // The first frame after a seek sets the time line; the rest follow on.
      const int64_t pts = frame_->best_effort_timestamp;
      if (pts != AV_NOPTS_VALUE) start_ = pts * av_q2d(stream_->time_base) - origin_;
      buffer_.clear();
      head_ = 0;
      timed_ = true;
    }
    const int room = swr_get_out_samples(swr_.get(), frame_->nb_samples);
    if (room <= 0) return;
    const size_t at = buffer_.size();
    buffer_.resize(at + static_cast<size_t>(room) * channels_);
    auto* out = reinterpret_cast<uint8_t*>(buffer_.data() + at);
    const int made = swr_convert(swr_.get(), &out, room, const_cast<const uint8_t**>(frame_->extended_data),
                                 frame_->nb_samples);
    buffer_.resize(at + static_cast<size_t>(std::max(0, made)) * channels_);
  }

  struct SwrFree {
    void operator()(SwrContext* s) const { swr_free(&s); }
  };
  MediaInput input_;
  CodecContextPtr codec_;
  PacketPtr packet_{av_packet_alloc()};
  FramePtr frame_{av_frame_alloc()};
  std::unique_ptr<SwrContext, SwrFree> swr_;
  AVStream* stream_ = nullptr;
  int index_ = -1;
  double origin_ = 0;  // seconds: the picture's start time
  int rate_ = 48000;
  int channels_ = 2;
  std::vector<float> buffer_;
  int64_t head_ = 0;    // frames of buffer_ already read
  double start_ = 0;    // media time of buffer_'s first frame
  bool timed_ = false;  // start_ comes from a decoded frame
  bool draining_ = false;
  bool ended_ = false;
};

void TakeAudio::TrackDeleter::operator()(Track* track) const { delete track; }

TakeAudio::TrackPtr TakeAudio::openTrack(const std::filesystem::path& file) { return Track::open(file); }

TakeAudio::TakeAudio(const std::filesystem::path& file, const MediaPlayer& picture, PlaybackClock& clock,
                     AudioSinkFactory makeSink)
    : TakeAudio(picture.isOpen() ? Track::open(file) : nullptr, picture, clock, std::move(makeSink)) {}

TakeAudio::TakeAudio(TrackPtr track, const MediaPlayer& picture, PlaybackClock& clock, AudioSinkFactory makeSink)
    : picture_(picture), clock_(clock), makeSink_(std::move(makeSink)) {
  if (!picture_.isOpen()) return;
  track_ = std::move(track);
  if (track_) timer_ = clock_.scheduleRepeating(kFeedInterval, [this] { feed(); });
}

TakeAudio::~TakeAudio() {
  if (timer_) timer_->stop();
  stopSound();
}

bool TakeAudio::hasAudio() const { return track_ != nullptr; }

void TakeAudio::setMuted(bool muted) {
  muted_ = muted;
  if (muted_) stopSound();
}

void TakeAudio::stopSound() {
  if (sounding_ && sink_) sink_->stop();
  sounding_ = false;
  pending_.clear();
}

void TakeAudio::push(const float* samples, int64_t frames) {
  if (frames <= 0) return;
  const int64_t taken = std::clamp<int64_t>(sink_->write(samples, frames), 0, frames);
  const auto channels = static_cast<size_t>(sink_->channels());
  pending_.insert(pending_.end(), samples + static_cast<size_t>(taken) * channels,
                  samples + static_cast<size_t>(frames) * channels);
}

bool TakeAudio::flushPending() {
  if (pending_.empty()) return true;
  const auto channels = static_cast<size_t>(sink_->channels());
  const int64_t frames = static_cast<int64_t>(pending_.size() / channels);
  const int64_t taken = std::clamp<int64_t>(sink_->write(pending_.data(), frames), 0, frames);
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(taken) * channels));
  return pending_.empty();
}

void TakeAudio::pad(double seconds) {
  const int64_t frames = static_cast<int64_t>(seconds * sink_->sampleRate());
  if (frames <= 0) return;
  scratch_.assign(static_cast<size_t>(frames * sink_->channels()), 0.0f);
  push(scratch_.data(), frames);
}

void TakeAudio::feed() {
  const MediaPlayer::PlayHead head = picture_.playHead();
  const double now = clock_.now();
  const bool jumped = head.rate != head_.rate || std::abs(mediaAt(head, now) - mediaAt(head_, now)) > 1e-3;
  head_ = head;
  // Sound only at rate 1 forward (a speed in frames per second typed as
  // 29.97 for a 30000/1001 take counts as 1; the drift correction keeps it).
  if (!track_ || muted_ || std::abs(head.rate - 1.0) > 1e-4) {
    stopSound();
    return;
  }
  if (!sink_) {
    if (sinkTried_) return;
    sinkTried_ = true;
    sink_ = makeSink_ ? makeSink_() : nullptr;
    if (!sink_ || !track_->configure(sink_->sampleRate(), sink_->channels())) {
      sink_.reset();
      return;
    }
  }
  // A jump of the play head drops what is queued for the old place.
  if (jumped) stopSound();
  bool seek = false;
  if (!sounding_) {
    if (!sink_->start()) {
      sink_.reset();
      return;
    }
    sounding_ = true;
    seek = true;
  }
  // Samples the sink would not take last time go first; the track is read
  // on only once they are in.
  if (!flushPending()) return;
  const double rate = sink_->sampleRate();
  double queueEnd = now + sink_->queuedFrames() / rate;
  if (head.anchorHost - queueEnd > kLead) return;  // a start still far ahead
  if (queueEnd < head.anchorHost) {
    pad(head.anchorHost - queueEnd);  // silence until the common start time
    if (!pending_.empty()) return;
    queueEnd = head.anchorHost;
  }
  const double want = mediaAt(head, queueEnd);
  const double frame = picture_.nominalFrameRate() > 1 ? 1.0 / picture_.nominalFrameRate() : 0.04;
  double drift = track_->position() - want;
  if (seek || (drift < -kJump && !track_->finished())) {
    track_->seek(want);
    drift = track_->position() - want;  // above 0 where the track starts later
  }
  if (drift < -frame) {
    track_->skip(-drift);
  } else if (drift > frame) {
    pad(std::min(drift, kLead));  // a little at a time: the rest at the next feeds
    if (!pending_.empty()) return;
  }
  const int64_t room = static_cast<int64_t>(kLead * rate) - sink_->queuedFrames();
  if (room <= 0) return;
  scratch_.resize(static_cast<size_t>(room * sink_->channels()));
  const int64_t n = track_->read(scratch_.data(), room);
  if (n > 0) push(scratch_.data(), n);
}

}  // namespace ox
