#include "library/thumbnails/media_file.h"

#include "base/media_input.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/parseutils.h>
#include <libswscale/swscale.h>
}

#include <QTransform>

#include <algorithm>
#include <cmath>
#include <memory>

namespace ox {

namespace {

struct CodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct SwsFree {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};

using Input = MediaInput;

// Clockwise quarter turns that make the stored picture upright.
int quarterTurns(const AVStream* stream) {
  size_t size = 0;
  const uint8_t* data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (!data || size < 9 * sizeof(int32_t)) return 0;
  double angle = -av_display_rotation_get(reinterpret_cast<const int32_t*>(data));
  if (!std::isfinite(angle)) return 0;
  int turns = static_cast<int>(std::lround(angle / 90.0)) % 4;
  return turns < 0 ? turns + 4 : turns;
}

QImage toImage(const AVFrame* frame, int width, int height) {
  std::unique_ptr<SwsContext, SwsFree> sws(sws_getContext(frame->width, frame->height,
                                                          static_cast<AVPixelFormat>(frame->format), width, height,
                                                          AV_PIX_FMT_BGRA, SWS_AREA, nullptr, nullptr, nullptr));
  if (!sws) return {};
  // BGRA in memory is QImage's 32-bit ARGB on little-endian machines; the
  // scaler writes opaque alpha, so the premultiplied form holds the same bytes.
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return {};
  uint8_t* dst[4] = {image.bits(), nullptr, nullptr, nullptr};
  int dstStride[4] = {static_cast<int>(image.bytesPerLine()), 0, 0, 0};
  sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, dst, dstStride);
  return image;
}

}  // namespace

std::optional<MediaFileInfo> probeMediaFile(const std::filesystem::path& file) {
  Input input = openMediaInput(file);
  if (!input) return std::nullopt;
  MediaFileInfo info;
  info.durationSeconds = mediaInputDuration(input.get());
  for (unsigned i = 0; i < input->nb_streams; ++i)
    if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) info.hasAudio = true;
  if (const AVDictionaryEntry* e = av_dict_get(input->metadata, "creation_time", nullptr, 0)) {
    int64_t microseconds = 0;
    if (av_parse_time(&microseconds, e->value, 0) == 0) info.creationTime = static_cast<double>(microseconds) / 1e6;
  }
  return info;
}

PicturePtr mediaFramePicture(const std::filesystem::path& file, double seconds, int maxWidth, int maxHeight) {
  Input input = openMediaInput(file);
  if (!input) return nullptr;
  const AVCodec* codec = nullptr;
  int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (index < 0 || !codec) return nullptr;
  AVStream* stream = input->streams[index];
  std::unique_ptr<AVCodecContext, CodecFree> decoder(avcodec_alloc_context3(codec));
  if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0) return nullptr;
  decoder->thread_count = 1;
  if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return nullptr;
  for (unsigned i = 0; i < input->nb_streams; ++i)
    if (static_cast<int>(i) != index) input->streams[i]->discard = AVDISCARD_ALL;

  const AVRational tb = stream->time_base;
  const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
  const int64_t target = start + av_rescale_q(static_cast<int64_t>(seconds * AV_TIME_BASE), AV_TIME_BASE_Q, tb);
  const int64_t tolerance = av_rescale_q(AV_TIME_BASE, AV_TIME_BASE_Q, tb);  // one second
  av_seek_frame(input.get(), index, target, AVSEEK_FLAG_BACKWARD);

  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  std::unique_ptr<AVFrame, FrameFree> best(av_frame_alloc());
  if (!packet || !frame || !best) return nullptr;
  bool haveBest = false;
  bool done = false;
  bool draining = false;
  // Long-GOP files may need many frames after the key frame; bound the work.
  int budget = 3000;
  while (!done && budget-- > 0) {
    if (!draining) {
      int rc = av_read_frame(input.get(), packet.get());
      if (rc < 0) {
        draining = true;
        avcodec_send_packet(decoder.get(), nullptr);
      } else {
        if (packet->stream_index == index) avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
      }
    }
    while (true) {
      int rc = avcodec_receive_frame(decoder.get(), frame.get());
      if (rc == AVERROR(EAGAIN)) break;
      if (rc < 0) {  // end of stream or a broken frame: keep what we have
        done = true;
        break;
      }
      av_frame_unref(best.get());
      av_frame_move_ref(best.get(), frame.get());
      haveBest = true;
      const int64_t pts = best->best_effort_timestamp;
      if (pts == AV_NOPTS_VALUE || pts >= target - tolerance) {
        done = true;
        break;
      }
    }
    if (draining && !done) break;
  }
  if (!haveBest || best->width <= 0 || best->height <= 0) return nullptr;

  // Display size: stored size stretched by the pixel aspect, then turned upright.
  double width = best->width;
  const double height = best->height;
  AVRational sar = av_guess_sample_aspect_ratio(input.get(), stream, best.get());
  if (sar.num > 0 && sar.den > 0) width *= av_q2d(sar);
  const int turns = quarterTurns(stream);
  const bool sideways = turns % 2 == 1;
  const double uprightW = sideways ? height : width;
  const double uprightH = sideways ? width : height;
  const double scale = std::min({1.0, maxWidth / uprightW, maxHeight / uprightH});
  const int outW = std::max(1, static_cast<int>(std::lround(uprightW * scale)));
  const int outH = std::max(1, static_cast<int>(std::lround(uprightH * scale)));
  QImage image = toImage(best.get(), sideways ? outH : outW, sideways ? outW : outH);
  if (image.isNull()) return nullptr;
  if (turns != 0) image = image.transformed(QTransform().rotate(90.0 * turns));
  return Picture::fromImage(image);
}

}  // namespace ox
