#pragma once
// Opening movie files that may come from anywhere (project files, the
// operator's pick): local files only, through a fixed set of container
// formats. Every reader of movie files in the program opens them here.
#include <QImage>

#include <filesystem>
#include <memory>

struct AVCodecContext;
struct AVDictionary;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwsContext;

namespace ox {

struct MediaInputCloser {
  void operator()(AVFormatContext* f) const;
};
struct CodecContextFree {
  void operator()(AVCodecContext* c) const;
};
struct PacketFree {
  void operator()(AVPacket* p) const;
};
struct FrameFree {
  void operator()(AVFrame* f) const;
};
struct SwsFree {
  void operator()(SwsContext* s) const;
};

using MediaInput = std::unique_ptr<AVFormatContext, MediaInputCloser>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using SwsPtr = std::unique_ptr<SwsContext, SwsFree>;

// Null when the path is not a regular file or does not open as a movie of
// an allowed container format (stream info read).
MediaInput openMediaInput(const std::filesystem::path& file);

// A decoder opened for one stream of an input; null when the codec is
// unknown or does not open. `threads` 0 lets the codec choose.
CodecContextPtr openStreamDecoder(const AVStream* stream, int threads);

// Clockwise quarter turns (0..3) that make the stream's stored picture
// upright, from its display matrix.
int uprightQuarterTurns(const AVStream* stream);

// The frame scaled to width x height as opaque 32-bit ARGB (premultiplied
// form). Null on failure.
QImage frameToImage(const AVFrame* frame, int width, int height);

}  // namespace ox
