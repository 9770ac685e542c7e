#include "playback/media_decoder.h"

#include "base/media_input.h"
#include "library/media_decoding.h"
#include "playback/frame_converter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>

namespace ox {

namespace {

// Intra-only media: two decoder threads, enough for 1080p in real time
// without taking the machine from the capture and recording threads. Play
// decodes two frames side by side (the least processor time per frame); a
// paused seek or a reverse chunk splits each frame between the two, so the
// frame asked for comes out in half the time and no pipeline is refilled.
constexpr int kIntraDecoderThreads = 2;
// Long-GOP media: an exact seek decodes up to a whole key-frame group before
// it shows a frame, so the group is spread over a thread per CPU the
// process may use (0: FFmpeg's own count, one thread on one CPU). Forward
// play costs the same work either way; only that work is spread wider.
constexpr int kLongGopDecoderThreads = 0;
// Long-GOP reverse spans: each ends inside the stream and is followed by a
// seek, which throws away the frames the threads had started past its end:
// few threads, few frames lost. A span is decoded a group ahead of need.
constexpr int kReverseDecoderThreads = 2;
// Until the player says how many pictures it holds.
constexpr int kPicturesKept = 4;

}  // namespace

struct MediaDecoder::Impl {
  MediaInput input;
  CodecContextPtr wide;    // seeks and forward play
  CodecContextPtr narrow;  // long-GOP reverse spans; intra-only stills and reverse chunks
  AVCodecContext* codec = nullptr;  // the one in use
  PacketPtr packet{av_packet_alloc()};
  FramePtr frame{av_frame_alloc()};
  FramePtr held{av_frame_alloc()};
  FrameConverter converter{kPicturesKept};
  AVStream* stream = nullptr;
  int index = -1;
  int64_t origin = 0;
  bool draining = false;
  bool hasHeld = false;
  bool intraOnly = false;

  AVCodecContext* contextFor(SeekFor purpose) const;
};

MediaDecoder::MediaDecoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MediaDecoder::~MediaDecoder() = default;

std::unique_ptr<MediaDecoder> MediaDecoder::open(const std::filesystem::path& file, std::string* error) {
  auto fail = [error](const char* text) -> std::unique_ptr<MediaDecoder> {
    if (error) *error = text;
    return nullptr;
  };
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return fail("file not found");
  auto impl = std::make_unique<Impl>();
  impl->input = openMediaInput(file);
  if (!impl->input) return fail("not a readable movie");
  const AVCodec* codec = nullptr;
  impl->index = av_find_best_stream(impl->input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (impl->index < 0 || !codec) return fail("no video stream that can be decoded");
  impl->stream = impl->input->streams[impl->index];
  for (unsigned i = 0; i < impl->input->nb_streams; ++i)
    if (static_cast<int>(i) != impl->index) impl->input->streams[i]->discard = AVDISCARD_ALL;
  const int width = impl->stream->codecpar->width;
  const int height = impl->stream->codecpar->height;
  if (moviePictureTooLarge(width, height)) return fail("picture too large");
  auto openCodec = [&](int threads, int types) {
    CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context || avcodec_parameters_to_context(context.get(), impl->stream->codecpar) < 0) return CodecContextPtr{};
    context->thread_count = threads;
    context->thread_type = types;
    if (avcodec_open2(context.get(), codec, nullptr) < 0) return CodecContextPtr{};
    return context;
  };
  const AVCodecDescriptor* desc = avcodec_descriptor_get(impl->stream->codecpar->codec_id);
  impl->intraOnly = desc && (desc->props & AV_CODEC_PROP_INTRA_ONLY) != 0;
  constexpr int kAny = FF_THREAD_FRAME | FF_THREAD_SLICE;
  impl->wide = openCodec(impl->intraOnly ? kIntraDecoderThreads : kLongGopDecoderThreads, kAny);
  impl->narrow = impl->intraOnly ? openCodec(kIntraDecoderThreads, FF_THREAD_SLICE)
                                 : openCodec(kReverseDecoderThreads, kAny);
  if (!impl->wide || !impl->narrow) return fail("no video stream that can be decoded");
  impl->codec = impl->wide.get();
  if (!impl->packet || !impl->frame || !impl->held) return fail("out of memory");
  impl->origin = impl->stream->start_time != AV_NOPTS_VALUE ? impl->stream->start_time : 0;

  std::unique_ptr<MediaDecoder> decoder(new MediaDecoder(std::move(impl)));
  Impl& d = *decoder->impl_;
  // The declared rate: a take with missed frames keeps their times, so the
  // average over the file runs below it.
  AVRational rate = d.stream->r_frame_rate;
  if (rate.num <= 0 || rate.den <= 0 || av_q2d(rate) > 1000) rate = d.stream->avg_frame_rate;
  if (rate.num > 0 && rate.den > 0) decoder->frameRate_ = av_q2d(rate);
  double duration = mediaInputDuration(d.input.get());
  if (!std::isfinite(duration) || duration <= 0) duration = 0;
  decoder->duration_ = duration;
  decoder->size_ = QSize(d.stream->codecpar->width, d.stream->codecpar->height);
  return decoder;
}

AVCodecContext* MediaDecoder::Impl::contextFor(SeekFor purpose) const {
  if (purpose == SeekFor::Reverse || (purpose == SeekFor::Still && intraOnly)) return narrow.get();
  return wide.get();
}

bool MediaDecoder::suits(SeekFor purpose) const {
  return !impl_->intraOnly || impl_->codec == impl_->contextFor(purpose);
}

bool MediaDecoder::seekTo(double seconds, std::optional<double> keepFrom, SeekFor purpose) {
  Impl& d = *impl_;
  const AVRational tb = d.stream->time_base;
  const int64_t ts =
      d.origin + av_rescale_q(static_cast<int64_t>(std::llround(std::max(0.0, seconds) * AV_TIME_BASE)),
                              AV_TIME_BASE_Q, tb);
  int rc = av_seek_frame(d.input.get(), d.index, ts, AVSEEK_FLAG_BACKWARD);
  if (rc < 0) rc = avformat_seek_file(d.input.get(), d.index, INT64_MIN, ts, ts, 0);
  AVCodecContext* use = d.contextFor(purpose);
  avcodec_flush_buffers(d.codec);
  if (use != d.codec) {
    d.codec = use;
    avcodec_flush_buffers(d.codec);
  }
  d.draining = false;
  d.hasHeld = false;
  av_frame_unref(d.held.get());
  atEnd_ = false;
  lastTime_ = -1;
  skipBefore_ = std::min(seconds, keepFrom.value_or(seconds));
  return rc >= 0;
}

std::optional<double> MediaDecoder::keyFrameAtOrBefore(double seconds) const {
  const Impl& d = *impl_;
  if (d.intraOnly) return std::max(0.0, seconds);
  const AVRational tb = d.stream->time_base;
  const int64_t ts =
      d.origin + av_rescale_q(static_cast<int64_t>(std::llround(std::max(0.0, seconds) * AV_TIME_BASE)),
                              AV_TIME_BASE_Q, tb);
  const AVIndexEntry* e = avformat_index_get_entry_from_timestamp(d.stream, ts, AVSEEK_FLAG_BACKWARD);
  if (!e) return std::nullopt;
  return static_cast<double>(e->timestamp - d.origin) * av_q2d(tb);
}

std::optional<MediaDecoder::Frame> MediaDecoder::next() {
  Impl& d = *impl_;
  if (atEnd_) return std::nullopt;
  const double tb = av_q2d(d.stream->time_base);
  while (true) {
    av_frame_unref(d.frame.get());
    int rc = avcodec_receive_frame(d.codec, d.frame.get());
    if (rc == 0) {
      framesDecoded_.fetch_add(1, std::memory_order_relaxed);
      Frame out;
      const int64_t pts = d.frame->best_effort_timestamp;
      out.time = pts != AV_NOPTS_VALUE ? static_cast<double>(pts - d.origin) * tb : lastTime_ + frameDuration();
      out.duration = d.frame->pkt_duration > 0 ? static_cast<double>(d.frame->pkt_duration) * tb : frameDuration();
      lastTime_ = out.time;
      return out;
    }
    if (rc != AVERROR(EAGAIN) || d.draining) {
      // The end, or a decoder that cannot go on.
      atEnd_ = true;
      return std::nullopt;
    }
    rc = av_read_frame(d.input.get(), d.packet.get());
    if (rc < 0) {
      d.draining = true;
      avcodec_send_packet(d.codec, nullptr);
      continue;
    }
    if (d.packet->stream_index == d.index) {
      // On the way to a seek's frame, frames nothing refers to are passed
      // over (long-GOP takes: the B-frames before the one asked for).
      const AVPacket& p = *d.packet;
      const double end = p.pts != AV_NOPTS_VALUE
                             ? static_cast<double>(p.pts - d.origin) * tb +
                                   (p.duration > 0 ? static_cast<double>(p.duration) * tb : frameDuration())
                             : skipBefore_;
      const AVDiscard skip = end < skipBefore_ - 0.001 ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
      if (d.codec->skip_frame != skip) d.codec->skip_frame = skip;
      // A damaged packet is skipped; the frames after it still decode.
      avcodec_send_packet(d.codec, d.packet.get());
    }
    av_packet_unref(d.packet.get());
  }
}

PicturePtr MediaDecoder::picture(QSize size) { return impl_->converter.convert(impl_->frame.get(), size); }

bool MediaDecoder::intraOnly() const { return impl_->intraOnly; }

void MediaDecoder::setPicturesKept(int keep) { impl_->converter.pool().setKeep(keep); }

int MediaDecoder::pictureBlocksMade() const { return impl_->converter.pool().blocksMade(); }

void MediaDecoder::holdLast() {
  Impl& d = *impl_;
  av_frame_unref(d.held.get());
  if (av_frame_ref(d.held.get(), d.frame.get()) == 0) {
    d.hasHeld = true;
    held_ = Frame{lastTime_, 0};
    const int64_t dur = d.held->pkt_duration;
    held_.duration = dur > 0 ? static_cast<double>(dur) * av_q2d(d.stream->time_base) : frameDuration();
  }
}

bool MediaDecoder::hasHeld() const { return impl_->hasHeld; }

PicturePtr MediaDecoder::heldPicture(QSize size) {
  return impl_->hasHeld ? impl_->converter.convert(impl_->held.get(), size) : nullptr;
}

}  // namespace ox
