/*
 * Opens movie files to read their length, sound and creation time, and to decode one picture near
 * a chosen moment. mediaFramePicture picks the best video stream and seeks to the key frame before
 * the target time. It then decodes forward until a frame lies within one second before the target,
 * or until input or budget ends. It sizes that frame by its pixel aspect and display rotation,
 * scales it down to fit, converts it and turns it upright.
 */
#include "library/thumbnails/media_file.h"

#include "base/media_input.h"
#include "base/print.h"
#include "library/media_decoding.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/parseutils.h>
}

#include <QTransform>

#include <algorithm>
#include <cmath>
#include <memory>

namespace ox {

std::optional<MediaFileInfo> probeMediaFile(const std::filesystem::path& file) {
  MediaInput input = openMediaInput(file);
  if (!input) return std::nullopt;
  MediaFileInfo info;
  info.durationSeconds = mediaInputDuration(input.get());
  for (unsigned i = 0; i < input->nb_streams; ++i)
    if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) info.hasAudio = true;
  if (const AVDictionaryEntry* e = av_dict_get(input->metadata, "creation_time", nullptr, 0)) {
    int64_t microseconds = 0;
    // With the duration flag 0, av_parse_time reads a date into microseconds since 1970; on
    // failure creationTime stays empty.
    if (av_parse_time(&microseconds, e->value, 0) == 0) info.creationTime = static_cast<double>(microseconds) / 1e6;
  }
  return info;
}

PicturePtr mediaFramePicture(const std::filesystem::path& file, double seconds, int maxWidth, int maxHeight) {
  MediaInput input = openMediaInput(file);
  if (!input) return nullptr;
  const AVCodec* codec = nullptr;
  int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (index < 0 || !codec) return nullptr;
  AVStream* stream = input->streams[index];
  if (moviePictureTooLarge(stream->codecpar->width, stream->codecpar->height)) {
    printLine("[THUMBNAIL] " + file.string() + ": picture too large (" + std::to_string(stream->codecpar->width) +
              " x " + std::to_string(stream->codecpar->height) + ")");
    return nullptr;
  }
  CodecContextPtr decoder = openStreamDecoder(stream, 1);
  if (!decoder) return nullptr;
  // Other streams are discarded so the demuxer drops their packets; the read loop still filters on
  // stream_index.
  for (unsigned i = 0; i < input->nb_streams; ++i)
    if (static_cast<int>(i) != index) input->streams[i]->discard = AVDISCARD_ALL;

  const AVRational tb = stream->time_base;
  const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
  // Target in stream ticks: 5.0 s with a 1/90000 time base is 450000 ticks past the stream start.
  const int64_t target = start + av_rescale_q(static_cast<int64_t>(seconds * AV_TIME_BASE), AV_TIME_BASE_Q, tb);
  const int64_t tolerance = av_rescale_q(AV_TIME_BASE, AV_TIME_BASE_Q, tb);  // one second
  // The backward flag lands on a key frame at or before the target, where decoding can begin.
  av_seek_frame(input.get(), index, target, AVSEEK_FLAG_BACKWARD);

  PacketPtr packet(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  FramePtr best(av_frame_alloc());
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
        // A null packet puts the decoder into draining, so its buffered frames still come out.
        avcodec_send_packet(decoder.get(), nullptr);
      } else {
        if (packet->stream_index == index) avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
      }
    }
    while (true) {
      int rc = avcodec_receive_frame(decoder.get(), frame.get());
      // EAGAIN means the decoder needs another packet before it can give a frame.
      if (rc == AVERROR(EAGAIN)) break;
      if (rc < 0) {  // end of stream or a broken frame: keep what we have
        done = true;
        break;
      }
      // best always holds the latest decoded frame, so if the target is never reached the last
      // frame decoded is used.
      av_frame_unref(best.get());
      av_frame_move_ref(best.get(), frame.get());
      haveBest = true;
      const int64_t pts = best->best_effort_timestamp;
      // With target 450000 and tolerance 90000, the first frame at pts 360000 or later is taken; a
      // frame without a timestamp is taken at once.
      if (pts == AV_NOPTS_VALUE || pts >= target - tolerance) {
        done = true;
        break;
      }
    }
    // While draining no more packets come, so an idle decoder ends the loop instead of spinning
    // through the budget.
    if (draining && !done) break;
  }
  if (!haveBest || best->width <= 0 || best->height <= 0) return nullptr;
  // The decoded size can differ from the stream parameters checked before, so the limit is checked
  // again.
  if (moviePictureTooLarge(best->width, best->height)) return nullptr;

  // Display size: stored size stretched by the pixel aspect, then turned upright.
  double width = best->width;
  const double height = best->height;
  AVRational sar = av_guess_sample_aspect_ratio(input.get(), stream, best.get());
  // A 720 x 576 frame with a 16:15 pixel aspect displays 768 wide.
  if (sar.num > 0 && sar.den > 0) width *= av_q2d(sar);
  const int turns = uprightQuarterTurns(stream);
  const bool sideways = turns % 2 == 1;
  const double uprightW = sideways ? height : width;
  const double uprightH = sideways ? width : height;
  // The scale is never above 1, so a picture is never enlarged: a 1920 x 1080 sideways frame
  // stands 1080 x 1920 upright, scale 0.140625, giving 152 x 270.
  const double scale = std::min({1.0, maxWidth / uprightW, maxHeight / uprightH});
  const int outW = std::max(1, static_cast<int>(std::lround(uprightW * scale)));
  const int outH = std::max(1, static_cast<int>(std::lround(uprightH * scale)));
  // The frame is converted in its stored orientation, so a sideways output swaps width and height
  // before the rotation below.
  QImage image = frameToImage(best.get(), sideways ? outH : outW, sideways ? outW : outH);
  if (image.isNull()) return nullptr;
  if (turns != 0) image = image.transformed(QTransform().rotate(90.0 * turns));
  return Picture::fromImage(image);
}

}  // namespace ox
