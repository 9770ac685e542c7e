#pragma once
// Owners of FFmpeg handles, and FFmpeg's text for an error code: one set for
// the readers and the writers of movie files.
#include <memory>
#include <string>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace ox {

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

using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using SwsPtr = std::unique_ptr<SwsContext, SwsFree>;

// FFmpeg's description of a negative error code.
std::string avError(int code);

}  // namespace ox
