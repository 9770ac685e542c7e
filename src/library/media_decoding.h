#pragma once
// Decoding pieces shared by the readers of movie files (thumbnails, overlay
// videos): opening a stream's decoder, the upright turn and the
// frame-to-image conversion. Files are opened with openMediaInput
// (base/media_input.h); the handles' owners are in base/ffmpeg_handles.h.
#include "base/ffmpeg_handles.h"
#include "base/media_input.h"

#include <QImage>

#include <filesystem>
#include <memory>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwsContext;

namespace ox {

// Movie pictures larger than this either way are not decoded: each picture
// held would take more memory than the machine can spare.
inline constexpr int kMaxMoviePictureSide = 8192;
inline bool moviePictureTooLarge(int width, int height) {
  return width > kMaxMoviePictureSide || height > kMaxMoviePictureSide;
}

// A decoder opened for one stream of an input; null when the codec is
// unknown or does not open. `threads` 0 lets the codec choose.
CodecContextPtr openStreamDecoder(const AVStream* stream, int threads);

// Clockwise quarter turns (0..3) that make the stream's stored picture
// upright, from its display matrix.
int uprightQuarterTurns(const AVStream* stream);

// The frame scaled to width x height as opaque 32-bit ARGB (premultiplied
// form). Null on failure.
QImage frameToImage(const AVFrame* frame, int width, int height);
// The same through `scaler`, which is kept from call to call and made anew
// only when the frame's size or format changes.
QImage frameToImage(const AVFrame* frame, int width, int height, SwsPtr& scaler);

}  // namespace ox
