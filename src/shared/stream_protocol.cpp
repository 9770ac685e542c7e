/*
 * Encodes and decodes the stream wire format. It frames messages as a 4-byte big-endian length, a
 * type byte and the payload, packs a video frame into a payload and reads it back, and cuts whole
 * messages out of a received byte stream. The big-endian writers in the anonymous namespace serve
 * both message() and VideoFrame::payload(), and readU32 serves the parser. The parser keeps its
 * buffer and a head offset from one feed call to the next, so a message split across reads is
 * returned once its last byte arrives.
 */
#include "shared/stream_protocol.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ox {

namespace {

// Big-endian: the high byte goes first.
void putU16(StreamBytes& out, uint16_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}

void putU32(StreamBytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

void putU64(StreamBytes& out, uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

uint32_t readU32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// E.g. 1.5 seconds gives 1,500,000; zero, negative, NaN and infinite times all give 0.
uint64_t microseconds(double hostTime) {
  if (!std::isfinite(hostTime) || hostTime <= 0) return 0;
  const double us = hostTime * 1'000'000.0;
  // 2^64 as a double; anything at or past it does not fit.
  if (us >= 18446744073709551616.0) return UINT64_MAX;
  return uint64_t(us);  // truncation toward zero
}

// An oversized set is written as length 0 with no bytes, so a reader gets an empty set and stays
// aligned with the fields after it.
void putParameterSet(StreamBytes& out, const StreamBytes& set) {
  if (set.size() > 0xFFFF) {
    putU16(out, 0);
    return;
  }
  putU16(out, uint16_t(set.size()));
  out.insert(out.end(), set.begin(), set.end());
}

}  // namespace

namespace StreamProtocol {

std::optional<MessageType> messageType(uint8_t raw) {
  switch (raw) {
    case 1: return MessageType::hello;
    case 2: return MessageType::video;
    case 3: return MessageType::status;
    case 10: return MessageType::viewerHello;
    case 11: return MessageType::keyframeRequest;
    default: return std::nullopt;
  }
}

// The length field counts the type byte: a 3-byte payload gets length 4 and 8 bytes in all, which
// is 3 plus kHeaderSize.
StreamBytes message(MessageType type, std::span<const uint8_t> payload) {
  if (payload.size() > kMaxPayload) return {};
  StreamBytes out;
  out.reserve(payload.size() + kHeaderSize);
  putU32(out, uint32_t(payload.size() + 1));
  out.push_back(uint8_t(type));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

StreamBytes message(MessageType type, const std::string& payload) {
  return message(type, std::span(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()));
}

}  // namespace StreamProtocol

StreamBytes VideoFrame::payload() const {
  StreamBytes out;
  out.reserve(16 + sps.size() + pps.size() + sampleData.size());
  out.push_back(viewID);
  out.push_back(isKeyframe ? 1 : 0);
  putU64(out, microseconds(hostTime));
  if (isKeyframe) {
    putParameterSet(out, sps);
    putParameterSet(out, pps);
  }
  out.insert(out.end(), sampleData.begin(), sampleData.end());
  return out;
}

std::optional<VideoFrame> VideoFrame::fromPayload(std::span<const uint8_t> p) {
  // 10 bytes are viewID, the keyframe flag and the 8-byte time.
  if (p.size() < 10) return std::nullopt;
  VideoFrame f;
  f.viewID = p[0];
  f.isKeyframe = p[1] != 0;
  uint64_t us = 0;
  for (int i = 0; i < 8; ++i) us = us << 8 | p[2 + i];
  // The round trip is exact only to whole microseconds.
  f.hostTime = double(us) / 1'000'000.0;
  size_t at = 10;
  if (f.isKeyframe) {
    for (StreamBytes* set : {&f.sps, &f.pps}) {
      if (p.size() < at + 2) return std::nullopt;
      // Each parameter set is preceded by a 2-byte big-endian length.
      const size_t n = size_t(p[at]) << 8 | p[at + 1];
      at += 2;
      if (p.size() < at + n) return std::nullopt;
      set->assign(p.begin() + at, p.begin() + at + n);
      at += n;
    }
  }
  // Everything left over is sample data, which may be empty.
  f.sampleData.assign(p.begin() + at, p.end());
  return f;
}

StreamError::StreamError(uint32_t length)
    : std::runtime_error("bad message length " + std::to_string(length)), length_(length) {}

StreamMessageParser::StreamMessageParser(uint32_t maxLength)
    : maxLength_(std::clamp<uint32_t>(maxLength, 1, StreamProtocol::kMaxLength)) {}

std::vector<StreamMessage> StreamMessageParser::feed(std::span<const uint8_t> bytes) {
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  std::vector<StreamMessage> result;
  while (buffer_.size() - head_ >= StreamProtocol::kHeaderSize) {
    const uint8_t* p = buffer_.data() + head_;
    const uint32_t length = readU32(p);
    // Unsigned wrap makes 0 fail the same test as an oversized length.
    if (length - 1 > maxLength_ - 1) throw StreamError(length);
    // Until the whole message has arrived, its header stays at the head for the next call.
    if (buffer_.size() - head_ < size_t(length) + 4) break;
    StreamMessage m;
    m.rawType = p[4];
    m.type = StreamProtocol::messageType(p[4]);
    // The payload runs from byte 5 to byte 4 + length, i.e. the length minus the type byte.
    m.payload.assign(p + StreamProtocol::kHeaderSize, p + 4 + length);
    result.push_back(std::move(m));
    head_ += size_t(length) + 4;
  }
  // Drop consumed bytes once they are the larger part of the buffer.
  if (head_ > 0 && head_ * 2 >= buffer_.size()) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + ptrdiff_t(head_));
    head_ = 0;
  }
  return result;
}

}  // namespace ox
