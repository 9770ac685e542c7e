/*
 * Opens a decoder for one movie stream, reads how many quarter turns its display matrix asks for,
 * and scales decoded frames into a QImage through swscale. Both frameToImage forms take one path:
 * the three-argument form makes a scaler that ends with the call, while the four-argument form
 * lets a caller keep one scaler across frames so it can be reused.
 */
#include "library/media_decoding.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <cmath>

namespace ox {

CodecContextPtr openStreamDecoder(const AVStream* stream, int threads) {
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) return nullptr;
  CodecContextPtr decoder(avcodec_alloc_context3(codec));
  // The stream's codec parameters must be copied into the context before avcodec_open2; on each
  // early return the owning pointer frees the context.
  if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0) return nullptr;
  decoder->thread_count = threads;
  if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return nullptr;
  return decoder;
}

int uprightQuarterTurns(const AVStream* stream) {
  size_t size = 0;
  const uint8_t* data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (!data || size < 9 * sizeof(int32_t)) return 0;
  double angle = -av_display_rotation_get(reinterpret_cast<const int32_t*>(data));
  if (!std::isfinite(angle)) return 0;
  // Example: a matrix that reads 90 degrees counterclockwise gives an angle of -90, and
  // lround(-1.0) % 4 is -1, which the line below turns into 3 clockwise turns.
  int turns = static_cast<int>(std::lround(angle / 90.0)) % 4;
  return turns < 0 ? turns + 4 : turns;
}

QImage frameToImage(const AVFrame* frame, int width, int height) {
  SwsPtr scaler;
  return frameToImage(frame, width, height, scaler);
}

QImage frameToImage(const AVFrame* frame, int width, int height, SwsPtr& scaler) {
  if (width <= 0 || height <= 0) return {};
  // release hands the old context to sws_getCachedContext, which keeps it when size and format
  // match and otherwise returns a new one; reset takes back whatever it returns.
  scaler.reset(sws_getCachedContext(scaler.release(), frame->width, frame->height,
                                    static_cast<AVPixelFormat>(frame->format), width, height, AV_PIX_FMT_BGRA,
                                    SWS_AREA, nullptr, nullptr, nullptr));
  SwsContext* sws = scaler.get();
  if (!sws) return {};
  // BGRA in memory is QImage's 32-bit ARGB on little-endian machines. An
  // opaque source gets alpha 255, so the premultiplied form holds the same
  // bytes; a source with alpha is premultiplied after scaling.
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
  const bool hasAlpha = desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA);
  QImage image(width, height, hasAlpha ? QImage::Format_ARGB32 : QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return {};
  uint8_t* dst[4] = {image.bits(), nullptr, nullptr, nullptr};
  int dstStride[4] = {static_cast<int>(image.bytesPerLine()), 0, 0, 0};
  // Every source row, from 0 to frame->height, is scaled into one packed plane, so only the first
  // destination pointer and stride are set.
  sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
  if (hasAlpha) image.convertTo(QImage::Format_ARGB32_Premultiplied);
  return image;
}

}  // namespace ox
