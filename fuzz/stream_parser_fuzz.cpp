// fuzz-links: oxbrill_shared
// Fuzzes what a stream connection does with bytes from the other side: the
// framing parser fed in uneven pieces, then every message's payload read as
// the record its type names. Records that read back must write and read
// back the same.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "shared/stream_protocol.h"
#include "shared/stream_records.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

template <class Record>
void roundTrip(std::string_view text) {
  if (auto record = Record::fromJson(text)) {
    const auto again = Record::fromJson(record->toJson());
    check(again.has_value() && *again == *record);
  }
}

void handle(const ox::StreamMessage& m) {
  using ox::StreamProtocol::MessageType;
  const std::string_view text(reinterpret_cast<const char*>(m.payload.data()), m.payload.size());
  check(m.type.has_value() == ox::StreamProtocol::messageType(m.rawType).has_value());
  if (m.type == MessageType::video) {
    if (auto frame = ox::VideoFrame::fromPayload(m.payload)) {
      // A keyframe byte other than 0 reads as a keyframe and writes back as
      // 1; the time goes through seconds in a double, so it may come back
      // 1 µs short (truncation), and past 2^53 µs it is not exact at all.
      auto expected = m.payload;
      expected[1] = expected[1] ? 1 : 0;
      auto written = frame->payload();
      auto micros = [](const ox::StreamBytes& b) {
        uint64_t us = 0;
        for (int i = 2; i < 10; ++i) us = us << 8 | b[size_t(i)];
        return us;
      };
      const uint64_t want = micros(expected), got = micros(written);
      if (want < (uint64_t(1) << 52)) check(got == want || got + 1 == want);
      std::fill(expected.begin() + 2, expected.begin() + 10, 0);
      std::fill(written.begin() + 2, written.begin() + 10, 0);
      check(written == expected);
    }
  } else if (m.type == MessageType::hello) {
    roundTrip<ox::StreamHello>(text);
  } else if (m.type == MessageType::status) {
    roundTrip<ox::StreamStatus>(text);
  } else if (m.type == MessageType::viewerHello) {
    roundTrip<ox::ViewerHello>(text);
  }
  // Framing the payload again gives the same message the parser cut out.
  if (m.type) {
    const auto framed = ox::StreamProtocol::message(*m.type, m.payload);
    ox::StreamMessageParser again;
    const auto back = again.feed(framed);
    check(back.size() == 1 && back[0] == m);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the read size, so messages split across reads.
  const size_t piece = size_t(data[0] % 64) + 1;
  const auto bytes = std::span(data + 1, size - 1);
  ox::StreamMessageParser parser(data[0] & 0x80 ? 4096 : ox::StreamProtocol::kMaxLength);
  for (size_t at = 0; at < bytes.size(); at += piece) {
    try {
      for (const auto& m : parser.feed(bytes.subspan(at, std::min(piece, bytes.size() - at)))) handle(m);
    } catch (const ox::StreamError& e) {
      check(e.length() == 0 || e.length() > 4096);
      break;  // the connection would be closed here
    }
  }
  return 0;
}
