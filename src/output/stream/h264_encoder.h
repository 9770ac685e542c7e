#pragma once
// One H.264 session for the network stream: libx264 through libavcodec,
// high profile, zero-latency tuning, no B-frames, so every picture submitted
// comes straight back as one access unit. Output is split the way the stream
// carries it: SPS and PPS apart, the rest in AVCC form (4-byte lengths).
#include <QImage>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shared/stream_protocol.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace ox {

struct EncodedAccessUnit {
  bool isKeyframe = false;
  StreamBytes sps;
  StreamBytes pps;
  StreamBytes sampleData;  // AVCC
};

// Splits an Annex B access unit: SPS and PPS out, access unit delimiters
// dropped, every other NAL unit written with a 4-byte big-endian length.
EncodedAccessUnit splitAnnexB(std::span<const uint8_t> annexB, bool isKeyframe);

class H264Encoder {
 public:
  // A session of width x height at bitRate b/s; none on failure, with the
  // library's status (negative) in `status`.
  static std::unique_ptr<H264Encoder> create(int width, int height, int64_t bitRate, int* status = nullptr);
  ~H264Encoder();
  H264Encoder(const H264Encoder&) = delete;
  H264Encoder& operator=(const H264Encoder&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }

  // Encodes one picture of the session's size (ARGB32, premultiplied or
  // not; alpha is ignored) at presentation time `pts` seconds. A forced
  // keyframe is an IDR. None when the encoder gives nothing for it.
  std::optional<EncodedAccessUnit> encode(const QImage& image, double pts, bool forceKeyframe);

 private:
  H264Encoder() = default;

  int width_ = 0;
  int height_ = 0;
  int64_t lastPts_ = INT64_MIN;
  AVCodecContext* codec_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwsContext* sws_ = nullptr;
};

}  // namespace ox
