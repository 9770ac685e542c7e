#pragma once
// The wire format of the network stream, both directions: a 4-byte
// big-endian length L (type byte + payload), one type byte, the payload.
// Used by the server and by viewers; depends on nothing else in the program.
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace ox {

using StreamBytes = std::vector<uint8_t>;

namespace StreamProtocol {

enum class MessageType : uint8_t {
  hello = 1,            // server to viewer: JSON StreamHello
  video = 2,            // server to viewer: VideoFrame payload
  status = 3,           // server to viewer: JSON StreamStatus
  viewerHello = 10,     // viewer to server: JSON ViewerHello
  keyframeRequest = 11  // viewer to server: payload ignored
};

// Largest length field a receiver accepts (type byte + payload).
inline constexpr uint32_t kMaxLength = 0x800000;
inline constexpr size_t kMaxPayload = kMaxLength - 1;
inline constexpr size_t kHeaderSize = 5;

// The known type for a raw byte, none for every other value.
std::optional<MessageType> messageType(uint8_t raw);

// The framed message. A payload over kMaxPayload cannot be received by
// anyone, so none is written: the result is empty and the caller drops it.
StreamBytes message(MessageType type, std::span<const uint8_t> payload);
StreamBytes message(MessageType type, const std::string& payload);

}  // namespace StreamProtocol

// One encoded H.264 access unit of one view. sps/pps are bare NAL units and
// only set on keyframes; sampleData is AVCC (4-byte big-endian NAL lengths).
struct VideoFrame {
  uint8_t viewID = 0;
  bool isKeyframe = false;
  double hostTime = 0;  // seconds on the host clock when the picture was taken
  StreamBytes sps;
  StreamBytes pps;
  StreamBytes sampleData;

  // The payload of a video message. A negative or non-finite host time is
  // written as 0 (a time past 2^64 µs as the largest value); a parameter set
  // longer than 65,535 bytes cannot be described and is written as length 0.
  StreamBytes payload() const;

  // Reads a video message payload back (viewers, tests); none when it is too
  // short for its own fields. hostTime comes back in whole microseconds.
  static std::optional<VideoFrame> fromPayload(std::span<const uint8_t> payload);

  bool operator==(const VideoFrame&) const = default;
};

// An impossible length field; carries its value.
class StreamError : public std::runtime_error {
 public:
  enum class Kind { badLength };
  explicit StreamError(uint32_t length);
  Kind kind() const { return Kind::badLength; }
  uint32_t length() const { return length_; }

 private:
  uint32_t length_;
};

struct StreamMessage {
  std::optional<StreamProtocol::MessageType> type;  // none: unknown type byte
  uint8_t rawType = 0;
  StreamBytes payload;
  bool operator==(const StreamMessage&) const = default;
};

// Cuts whole messages out of one connection's received bytes.
class StreamMessageParser {
 public:
  // maxLength: the largest length field accepted (a server takes far less
  // from viewers than viewers take from it).
  explicit StreamMessageParser(uint32_t maxLength = StreamProtocol::kMaxLength);

  // Appends the bytes and returns every message now complete, in order.
  // Throws StreamError on a length of 0 or over maxLength as soon as that
  // message's first five bytes are here; the bad header then stays at the
  // head, so every later call throws again, and messages cut in the failing
  // call are not returned.
  std::vector<StreamMessage> feed(std::span<const uint8_t> bytes);

  // Bytes held that do not form a whole message yet.
  size_t bufferedBytes() const { return buffer_.size() - head_; }

 private:
  uint32_t maxLength_;
  StreamBytes buffer_;
  size_t head_ = 0;  // start of the first unconsumed byte
};

}  // namespace ox
