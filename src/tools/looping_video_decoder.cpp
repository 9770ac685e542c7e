/*
 * Decodes a video file's picture stream with libav and plays it as an endless loop for an overlay.
 * open sets up the decoder, decodes the first frame and only then starts a worker thread. The
 * worker keeps a short queue of frames decoded slightly beyond the most recently requested time.
 * At end of input the worker seeks back to the start, with each new pass's times offset by the
 * measured loop length. frameAt runs on the caller's thread and shares the requested time, the
 * queue, the current frame, the loop length and the stop and exhausted flags with the worker under
 * one mutex. The libav state itself is used only by open and then by the worker.
 */
#include "tools/looping_video_decoder.h"
#include "base/main_thread.h"

#include "library/media_decoding.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <QTransform>

#include <pthread.h>

#include <algorithm>
#include <cmath>

namespace ox {

namespace {

constexpr std::size_t kAhead = 4;        // frames kept ready beyond the asked time
constexpr double kLookahead = 0.25;      // seconds decoded beyond the asked time
constexpr int kMaxConsecutiveErrors = 64;  // broken packets before giving up
constexpr double kSeekGap = 1.0;           // seconds behind the asked time that make a seek

}  // namespace

// startPts is subtracted so a pass's times begin at 0. frameDuration is the fallback for frames
// whose packets carry no duration. draining is set once end of input has been signalled to the
// decoder.
struct LoopingVideoDecoder::Codec {
  MediaInput input;
  CodecContextPtr decoder;
  PacketPtr packet;
  FramePtr frame;
  int stream = -1;
  AVRational timeBase{1, 1};
  int64_t startPts = 0;
  double frameDuration = 0.04;
  bool draining = false;
};

// Returns null if the file does not open, has no video stream, any libav object fails to allocate,
// the size is not positive, or no first frame decodes.
std::unique_ptr<LoopingVideoDecoder> LoopingVideoDecoder::open(const std::filesystem::path& file) {
  auto codec = std::make_unique<Codec>();
  codec->input = openMediaInput(file);
  if (!codec->input) return nullptr;
  AVFormatContext* f = codec->input.get();
  const int index = av_find_best_stream(f, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) return nullptr;
  AVStream* stream = f->streams[index];
  for (unsigned i = 0; i < f->nb_streams; ++i)
    if (static_cast<int>(i) != index) f->streams[i]->discard = AVDISCARD_ALL;
  codec->decoder = openStreamDecoder(stream, 2);
  codec->packet.reset(av_packet_alloc());
  codec->frame.reset(av_frame_alloc());
  if (!codec->decoder || !codec->packet || !codec->frame) return nullptr;
  codec->stream = index;
  codec->timeBase = stream->time_base;
  codec->startPts = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
  const AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
  if (rate.num > 0 && rate.den > 0) codec->frameDuration = av_q2d(av_inv_q(rate));
  const int width = stream->codecpar->width;
  const int height = stream->codecpar->height;
  if (width <= 0 || height <= 0) return nullptr;

  std::unique_ptr<LoopingVideoDecoder> d(new LoopingVideoDecoder());
  // The declared length, from the stream or else from the container, is only used for seeking
  // until a full pass has been measured.
  if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
    d->declaredLength_ = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
  else if (f->duration != AV_NOPTS_VALUE && f->duration > 0)
    d->declaredLength_ = static_cast<double>(f->duration) / AV_TIME_BASE;

  // Displayed size: stretched by the pixel aspect, then turned upright.
  double displayWidth = width;
  const AVRational sar = av_guess_sample_aspect_ratio(f, stream, nullptr);
  if (sar.num > 0 && sar.den > 0) displayWidth *= av_q2d(sar);
  d->quarterTurns_ = uprightQuarterTurns(stream);
  const bool sideways = d->quarterTurns_ % 2 == 1;
  // For a 720×576 stream with a sample aspect of 16/15, the displayed width is 768; a quarter turn
  // then makes the natural size 576×768. frameSize_ keeps the unturned shape because frames are
  // scaled before they are rotated.
  const int shownW = std::max(1, static_cast<int>(std::lround(displayWidth)));
  d->naturalSize_ = sideways ? QSize(height, shownW) : QSize(shownW, height);
  const double scale = std::min({1.0, double(kMaxFrameSide) / shownW, double(kMaxFrameSide) / height});
  d->frameSize_ = QSize(std::max(1, static_cast<int>(std::lround(shownW * scale))),
                        std::max(1, static_cast<int>(std::lround(height * scale))));
  d->codec_ = std::move(codec);

  Frame first;
  // A lateBy of −1 skips no frame, so the very first frame is kept. It is also what frameAt
  // returns for a negative or NaN time.
  if (!d->decodeNext(first, -1)) return nullptr;
  d->first_ = first.image;
  d->current_ = first;
  // The thread starts only after every field is set.
  d->thread_ = std::thread([raw = d.get()] { raw->run(); });
  return d;
}

LoopingVideoDecoder::~LoopingVideoDecoder() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  requireMayBlock("the looping overlay decoder's thread joined");
  if (thread_.joinable()) thread_.join();
}

QImage LoopingVideoDecoder::frameAt(double elapsed) {
  std::lock_guard lock(mutex_);
  // The negated comparison also catches NaN.
  if (!(elapsed >= 0)) return first_;
  if (elapsed > wanted_) {
    wanted_ = elapsed;
    wake_.notify_one();
  }
  // Every frame already due is popped, and the last of them becomes current. With queued times
  // 1.00, 1.04 and 1.08 and elapsed 1.05, the current frame is the one at 1.04 and the one at 1.08
  // stays queued.
  while (!ahead_.empty() && ahead_.front().time <= elapsed) {
    current_ = std::move(ahead_.front());
    ahead_.pop_front();
  }
  wake_.notify_one();
  return current_.image;
}

double LoopingVideoDecoder::measuredLoopLength() const {
  std::lock_guard lock(mutex_);
  return loopLength_;
}

void LoopingVideoDecoder::run() {
  pthread_setname_np(pthread_self(), "overlay.video");
  while (true) {
    double wanted = 0;
    double newest = 0;
    double loop = 0;
    {
      std::unique_lock lock(mutex_);
      // The worker sleeps while it is exhausted, while four frames are queued, or while the newest
      // frame is already 0.25 s or more past the requested time.
      wake_.wait(lock, [this] {
        if (stop_) return true;
        if (exhausted_ || ahead_.size() >= kAhead) return false;
        const double newest = ahead_.empty() ? current_.time : ahead_.back().time;
        return newest < wanted_ + kLookahead;
      });
      if (stop_) return;
      wanted = wanted_;
      newest = ahead_.empty() ? current_.time : ahead_.back().time;
      loop = loopLength_;
    }
    // Nobody asked for a while (the overlay was not drawn): jump to the
    // keyframe before the asked moment of its pass instead of decoding
    // everything in between.
    const double length = loop > 0 ? loop : declaredLength_;
    // Example: with passBase_ 0, a length of 10 and a requested time of 23.4, two passes have gone
    // by, so the pass base becomes 20 and the seek offset 3.4.
    if (wanted - newest > kSeekGap && length > 0) {
      const double passes = std::max(0.0, std::floor((wanted - passBase_) / length));
      const double base = passBase_ + passes * length;
      if (!seek(base, wanted - base)) {
        std::lock_guard lock(mutex_);
        exhausted_ = true;
        continue;
      }
    }
    Frame next;
    const bool ok = decodeNext(next, wanted);
    std::lock_guard lock(mutex_);
    if (!ok) {
      exhausted_ = true;
      continue;
    }
    // wanted_ is read again under the lock because frameAt may have moved it forward while
    // decoding ran unlocked.
    if (next.time <= wanted_) {
      // Already due: what was waiting is older still.
      ahead_.clear();
      current_ = std::move(next);
    } else {
      ahead_.push_back(std::move(next));
    }
  }
}

bool LoopingVideoDecoder::seek(double passStart, double offset) {
  Codec& c = *codec_;
  // Starts a new pass: its time base is passStart, and its length is measured again from zero.
  passBase_ = passStart;
  passEnd_ = 0;
  passHadFrames_ = false;
  c.draining = false;
  avcodec_flush_buffers(c.decoder.get());
  const double ticks = std::max(0.0, offset) / av_q2d(c.timeBase);
  // The offset becomes stream ticks from the stream's start, capped at 9e15 so the conversion
  // stays within int64. If the backward seek fails, any timestamp at or before the target is
  // accepted.
  const int64_t target = c.startPts + static_cast<int64_t>(std::min(ticks, 9e15));
  if (av_seek_frame(c.input.get(), c.stream, target, AVSEEK_FLAG_BACKWARD) >= 0) return true;
  return avformat_seek_file(c.input.get(), c.stream, INT64_MIN, target, target, 0) >= 0;
}

bool LoopingVideoDecoder::decodeNext(Frame& out, double lateBy) {
  Codec& c = *codec_;
  int errors = 0;
  while (true) {
    const int rc = avcodec_receive_frame(c.decoder.get(), c.frame.get());
    if (rc == 0) {
      const int64_t pts = c.frame->best_effort_timestamp;
      // A frame without a timestamp is placed at the end of the previous frame.
      double at = pts == AV_NOPTS_VALUE ? passEnd_ : static_cast<double>(pts - c.startPts) * av_q2d(c.timeBase);
      at = std::max(at, 0.0);
      double duration = c.frame->pkt_duration > 0 ? c.frame->pkt_duration * av_q2d(c.timeBase) : c.frameDuration;
      if (!(duration > 0)) duration = 0.04;
      decodedFrames_.fetch_add(1, std::memory_order_relaxed);
      // Frames that end at or before lateBy are skipped without conversion, but they still extend
      // the measured pass.
      if (passBase_ + at + duration <= lateBy) {
        // Over before the asked time: a later frame replaces it, so it is
        // never converted.
        passEnd_ = std::max(passEnd_, at + duration);
        passHadFrames_ = true;
        av_frame_unref(c.frame.get());
        continue;
      }
      QImage image = frameToImage(c.frame.get(), frameSize_.width(), frameSize_.height(), scaler_);
      av_frame_unref(c.frame.get());
      if (image.isNull()) {
        if (++errors > kMaxConsecutiveErrors) return false;
        continue;
      }
      if (quarterTurns_ != 0) image = image.transformed(QTransform().rotate(90.0 * quarterTurns_));
      passEnd_ = std::max(passEnd_, at + duration);
      passHadFrames_ = true;
      out.time = passBase_ + at;
      out.image = std::move(image);
      return true;
    }
    // Example: if the last frame starts at 9.96 and lasts 0.04, the loop length is 10 and the next
    // pass starts at passBase_ + 10.
    if (rc == AVERROR_EOF) {
      // End of one pass: the loop is as long as the pass's last frame lasts.
      if (!passHadFrames_) return false;
      const double length = passEnd_;
      {
        std::lock_guard lock(mutex_);
        loopLength_ = length;
      }
      if (!seek(passBase_ + length, 0)) return false;
      continue;
    }
    if (rc != AVERROR(EAGAIN)) {
      if (++errors > kMaxConsecutiveErrors) return false;
      continue;
    }
    // Once the decoder has been drained, asking for more input means the stream gave nothing more,
    // so decoding fails.
    if (c.draining) return false;
    const int read = av_read_frame(c.input.get(), c.packet.get());
    if (read < 0) {
      c.draining = true;
      avcodec_send_packet(c.decoder.get(), nullptr);
      continue;
    }
    // Packets from other streams are only released. Send failures count toward the same limit as
    // receive errors.
    if (c.packet->stream_index == c.stream && avcodec_send_packet(c.decoder.get(), c.packet.get()) < 0 &&
        ++errors > kMaxConsecutiveErrors) {
      av_packet_unref(c.packet.get());
      return false;
    }
    av_packet_unref(c.packet.get());
  }
}

}  // namespace ox
