/*
 * Encodes RGB32-family QImages to H.264 with libx264 through libavcodec, and reshapes each result
 * for the stream. create sets up the codec context, one reusable YUV 4:2:0 frame and a swscale
 * BT.709 converter. encode converts a picture into that frame, gives it strictly rising
 * microsecond times, sends it and drains every packet. splitAnnexB turns each packet's
 * start-code-delimited NAL units into SPS, PPS and length-prefixed sample data.
 */
#include "output/stream/h264_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cmath>

namespace ox {

namespace {

// Start of the next start code at or after `from`, and its length.
size_t findStartCode(std::span<const uint8_t> b, size_t from, size_t& codeLength) {
  // A zero before 00 00 01 makes the code four bytes, but only when that zero is at or after
  // `from`. For example, 00 00 00 01 at the buffer's start is found as four bytes at 0.
  for (size_t i = from; i + 2 < b.size(); ++i) {
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
      if (i > from && b[i - 1] == 0) {
        codeLength = 4;
        return i - 1;
      }
      codeLength = 3;
      return i;
    }
  }
  // With no further code, the buffer end is returned, and the caller takes it as the end of the
  // last NAL unit.
  codeLength = 0;
  return b.size();
}

}  // namespace

EncodedAccessUnit splitAnnexB(std::span<const uint8_t> b, bool isKeyframe) {
  EncodedAccessUnit out;
  out.isKeyframe = isKeyframe;
  size_t codeLength = 0;
  size_t at = findStartCode(b, 0, codeLength);
  while (at < b.size()) {
    const size_t begin = at + codeLength;
    size_t nextLength = 0;
    const size_t end = findStartCode(b, begin, nextLength);
    // Adjacent start codes give an empty unit, which is skipped; this also keeps nal[0] in range.
    if (end > begin) {
      const auto nal = b.subspan(begin, end - begin);
      // The low five bits of the NAL header are the unit type: 7 is SPS, 8 is PPS, and 9 is an
      // access unit delimiter.
      const int type = nal[0] & 0x1F;
      if (type == 7) {
        out.sps.assign(nal.begin(), nal.end());
      } else if (type == 8) {
        out.pps.assign(nal.begin(), nal.end());
      } else if (type != 9) {
        // The length goes out big-endian, so a 300-byte unit is prefixed 00 00 01 2C.
        const uint32_t n = uint32_t(nal.size());
        for (int shift = 24; shift >= 0; shift -= 8) out.sampleData.push_back(uint8_t(n >> shift));
        out.sampleData.insert(out.sampleData.end(), nal.begin(), nal.end());
      }
    }
    at = end;
    codeLength = nextLength;
  }
  return out;
}

std::unique_ptr<H264Encoder> H264Encoder::create(int width, int height, int64_t bitRate, int* status) {
  // On failure the status is set, and the partly built encoder held in e is freed by its
  // destructor when create returns.
  auto fail = [status](int code) -> std::unique_ptr<H264Encoder> {
    if (status) *status = code;
    return nullptr;
  };
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) return fail(AVERROR_ENCODER_NOT_FOUND);
  std::unique_ptr<H264Encoder> e(new H264Encoder);
  e->width_ = width;
  e->height_ = height;
  e->codec_ = avcodec_alloc_context3(codec);
  e->frame_ = av_frame_alloc();
  e->packet_ = av_packet_alloc();
  if (!e->codec_ || !e->frame_ || !e->packet_) return fail(AVERROR(ENOMEM));

  AVCodecContext* c = e->codec_;
  c->width = width;
  c->height = height;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  // Microsecond presentation times; 25 frames per second expected, but a
  // still view is encoded only twice a second, so times are what count.
  c->time_base = AVRational{1, 1'000'000};
  c->framerate = AVRational{25, 1};
  c->bit_rate = bitRate;
  c->rc_max_rate = bitRate;
  // The peak rate equals the target, and the buffer holds half a second of it.
  c->rc_buffer_size = int(bitRate / 2);
  c->max_b_frames = 0;
  c->gop_size = 250;  // the streamer forces a keyframe every second of time
  c->thread_count = 2;
  c->colorspace = AVCOL_SPC_BT709;
  c->color_primaries = AVCOL_PRI_BT709;
  c->color_trc = AVCOL_TRC_BT709;
  c->color_range = AVCOL_RANGE_MPEG;
  // High profile: the fastest preset with what it turns off for speed and
  // High needs back on (CABAC, the deblocking filter, the 8x8 transform
  // that makes the stream High rather than Main). Zero latency: no frames
  // held back, no B-frames.
  av_opt_set(c->priv_data, "preset", "ultrafast", 0);
  av_opt_set(c->priv_data, "tune", "zerolatency", 0);
  av_opt_set(c->priv_data, "profile", "high", 0);
  av_opt_set(c->priv_data, "x264-params", "cabac=1:deblock=1:8x8dct=1:bframes=0", 0);
  av_opt_set_int(c->priv_data, "forced-idr", 1, 0);
  if (int r = avcodec_open2(c, codec, nullptr); r < 0) return fail(r);

  e->frame_->format = c->pix_fmt;
  e->frame_->width = width;
  e->frame_->height = height;
  if (int r = av_frame_get_buffer(e->frame_, 0); r < 0) return fail(r);

  e->sws_ = sws_getContext(width, height, AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_YUV420P, SWS_POINT, nullptr,
                           nullptr, nullptr);
  if (!e->sws_) return fail(AVERROR(EINVAL));
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  // The RGB input is full range (1) and the output limited range (0), matching color_range.
  // Brightness is 0, and contrast and saturation are 1.0 in 16.16 fixed point.
  sws_setColorspaceDetails(e->sws_, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
  if (status) *status = 0;
  return e;
}

H264Encoder::~H264Encoder() {
  sws_freeContext(sws_);
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  avcodec_free_context(&codec_);
}

std::optional<EncodedAccessUnit> H264Encoder::encode(const QImage& image, double pts, bool forceKeyframe) {
  // Other formats are converted to RGB32, so the single plane handed to swscale is four bytes per
  // pixel.
  QImage src = image;
  if (src.format() != QImage::Format_ARGB32 && src.format() != QImage::Format_ARGB32_Premultiplied &&
      src.format() != QImage::Format_RGB32)
    src = src.convertToFormat(QImage::Format_RGB32);
  // A picture of another size is refused rather than scaled, because the converter and frame are
  // fixed at creation.
  if (src.width() != width_ || src.height() != height_) return std::nullopt;
  // The encoder may still reference the previous frame's buffers, so new ones are taken if they
  // are shared.
  if (av_frame_make_writable(frame_) < 0) return std::nullopt;
  const uint8_t* planes[1] = {src.constBits()};
  const int strides[1] = {int(src.bytesPerLine())};
  sws_scale(sws_, planes, strides, 0, height_, frame_->data, frame_->linesize);

  // Seconds become rounded microseconds: 1.5 s gives 1500000, and a NaN or infinite time gives 0.
  // A time not above the last is moved one microsecond past it, so 1000 after 1000 is sent as
  // 1001.
  int64_t us = std::isfinite(pts) ? int64_t(std::llround(pts * 1'000'000.0)) : 0;
  if (lastPts_ != INT64_MIN && us <= lastPts_) us = lastPts_ + 1;  // the encoder needs rising times
  lastPts_ = us;
  frame_->pts = us;
  // Without a forced keyframe the picture type is left to the encoder; with one, the forced-idr
  // option makes the I-frame an IDR.
  frame_->pict_type = forceKeyframe ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  frame_->key_frame = forceKeyframe ? 1 : 0;

  if (avcodec_send_frame(codec_, frame_) < 0) return std::nullopt;
  std::optional<EncodedAccessUnit> result;
  // Every ready packet is drained. The first becomes the result; later ones add only their sample
  // data and keep the first's SPS, PPS and keyframe flag.
  while (avcodec_receive_packet(codec_, packet_) == 0) {
    auto unit = splitAnnexB(std::span(packet_->data, size_t(packet_->size)), packet_->flags & AV_PKT_FLAG_KEY);
    if (!result) {
      result = std::move(unit);
    } else {  // not expected without delay, but nothing is lost if it happens
      result->sampleData.insert(result->sampleData.end(), unit.sampleData.begin(), unit.sampleData.end());
    }
    av_packet_unref(packet_);
  }
  return result;
}

}  // namespace ox
