/*
 * Tests the stream wire format and the code that reads it. A message is a four-byte big-endian
 * length covering the type byte and payload, then the type byte, then the payload. Video frames
 * carry a view id, a keyframe flag, host time in whole microseconds and, on keyframes only,
 * length-prefixed parameter sets before the sample. The parser is fed arbitrary slices and must
 * hand back whole messages, throw StreamError on bad lengths and keep failing afterwards. The JSON
 * records are checked for exact output and strict decoding.
 */
#include "shared/stream_protocol.h"
#include "shared/stream_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ox {
namespace {

using StreamProtocol::MessageType;

// Each int is cut to its low byte, so the lists can be written as plain numbers.
StreamBytes bytes(std::initializer_list<int> list) {
  StreamBytes out;
  for (int b : list) out.push_back(uint8_t(b));
  return out;
}

// A bare five-byte header with no payload, so a length can be fed without building the bytes it
// promises.
StreamBytes header(uint32_t length, uint8_t type) {
  return bytes({int(length >> 24), int(length >> 16 & 0xFF), int(length >> 8 & 0xFF), int(length & 0xFF), type});
}

std::string text(const StreamBytes& b) { return std::string(b.begin(), b.end()); }

TEST(StreamProtocolTest, KeyframeRequestIsFiveBytes) {
  // A length of 1 counts only the type byte 0x0B, since the payload is empty.
  EXPECT_EQ(StreamProtocol::message(MessageType::keyframeRequest, StreamBytes{}), bytes({0, 0, 0, 1, 0x0B}));
}

TEST(StreamProtocolTest, MessageFramesLengthTypeAndPayload) {
  EXPECT_EQ(StreamProtocol::message(MessageType::status, std::string("{}")), bytes({0, 0, 0, 3, 3, '{', '}'}));
  // A 300-byte payload puts 301 = 0x012D in the length field.
  const StreamBytes payload(300, 0xAB);
  const auto m = StreamProtocol::message(MessageType::video, payload);
  // 305 = 4 length bytes + 1 type byte + 300 payload bytes.
  ASSERT_EQ(m.size(), 305u);
  EXPECT_EQ(StreamBytes(m.begin(), m.begin() + 5), bytes({0, 0, 1, 0x2D, 2}));
}

TEST(StreamProtocolTest, WriterNeverEmitsALengthOverTheLimit) {
  const StreamBytes largest(StreamProtocol::kMaxPayload, 0);
  // kMaxLength covers the type byte and the payload; the 4 is the length field. One byte more and
  // the writer returns nothing.
  EXPECT_EQ(StreamProtocol::message(MessageType::video, largest).size(), StreamProtocol::kMaxLength + 4);
  const StreamBytes tooLarge(StreamProtocol::kMaxPayload + 1, 0);
  EXPECT_TRUE(StreamProtocol::message(MessageType::video, tooLarge).empty());
}

TEST(StreamProtocolTest, VideoPayloadLayout) {
  VideoFrame key{1, true, 1.5, bytes({0x67, 0x64}), bytes({0x68}), bytes({0, 0, 0, 1, 0x65})};
  // Layout: view id, keyframe flag, 8-byte big-endian microseconds, then a 2-byte SPS length and
  // SPS, a 2-byte PPS length and PPS, then the sample. 1.5 s is 1,500,000 = 0x16E360.
  EXPECT_EQ(key.payload(), bytes({1, 1, 0, 0, 0, 0, 0, 0x16, 0xE3, 0x60,  // 1,500,000 µs
                                  0, 2, 0x67, 0x64, 0, 1, 0x68, 0, 0, 0, 1, 0x65}));
  VideoFrame delta{0, false, 1.5, bytes({0x67}), bytes({0x68}), bytes({0, 0, 0, 1, 0x41})};
  // No parameter-set fields on a delta frame, even when sets are present.
  EXPECT_EQ(delta.payload(), bytes({0, 0, 0, 0, 0, 0, 0, 0x16, 0xE3, 0x60, 0, 0, 0, 1, 0x41}));
}

TEST(StreamProtocolTest, KeyframeWithoutParameterSetsStartsSampleAtFourteen) {
  VideoFrame key{0, true, 2.0, {}, {}, bytes({9, 9})};
  const auto p = key.payload();
  // 16 = 10 header bytes + two zero 2-byte lengths + 2 sample bytes.
  ASSERT_EQ(p.size(), 16u);
  EXPECT_EQ(p[10], 0);
  EXPECT_EQ(p[11], 0);
  EXPECT_EQ(p[12], 0);
  EXPECT_EQ(p[13], 0);
  EXPECT_EQ(p[14], 9);
}

TEST(StreamProtocolTest, HostTimeField) {
  struct Case {
    double hostTime;
    uint64_t expected;
  };
  // Negative, NaN and infinite times become 0; 1.9 µs truncates to 1; 1e300 s saturates at
  // UINT64_MAX.
  const Case cases[] = {
      {-3.0, 0},
      {0.0, 0},
      {1.5, 1'500'000},
      {0.0000019, 1},  // truncated toward zero
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {std::numeric_limits<double>::infinity(), 0},
      {-std::numeric_limits<double>::infinity(), 0},
      {1e300, UINT64_MAX},
  };
  for (const auto& c : cases) {
    const auto p = VideoFrame{0, false, c.hostTime, {}, {}, {}}.payload();
    ASSERT_EQ(p.size(), 10u);
    uint64_t us = 0;
    // Rebuilds the big-endian time from bytes 2 to 9.
    for (int i = 2; i < 10; ++i) us = us << 8 | p[i];
    EXPECT_EQ(us, c.expected) << c.hostTime;
  }
}

TEST(StreamProtocolTest, OversizedParameterSetIsWrittenAsZeroLength) {
  // 70000 bytes cannot fit a 2-byte length, so the SPS is written as length 0 with no bytes. The
  // expected 17 bytes are 2 flags, 8 time bytes, 0,0, then 0,2 with the PPS, then the sample.
  VideoFrame key{0, true, 0, StreamBytes(70000, 7), bytes({0x68, 1}), bytes({5})};
  const auto p = key.payload();
  EXPECT_EQ(p, bytes({0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0x68, 1, 5}));
  const auto back = VideoFrame::fromPayload(p);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->sps.empty());
  EXPECT_EQ(back->pps, bytes({0x68, 1}));
  EXPECT_EQ(back->sampleData, bytes({5}));
}

TEST(StreamProtocolTest, VideoPayloadReadsBack) {
  VideoFrame key{1, true, 12.345678, bytes({0x67, 1, 2}), bytes({0x68, 3}), bytes({0, 0, 0, 2, 0x65, 0x88})};
  const auto back = VideoFrame::fromPayload(key.payload());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->viewID, 1);
  EXPECT_TRUE(back->isKeyframe);
  EXPECT_DOUBLE_EQ(back->hostTime, 12.345678);
  EXPECT_EQ(back->sps, key.sps);
  EXPECT_EQ(back->pps, key.pps);
  EXPECT_EQ(back->sampleData, key.sampleData);
  // Truncated payloads are refused rather than read past their end.
  const auto p = key.payload();
  // The full payload is 25 bytes. The cuts fall in the time (9), the SPS length (11), the SPS (13)
  // and the PPS length (16).
  for (size_t n : {0, 9, 11, 13, 16}) EXPECT_FALSE(VideoFrame::fromPayload(std::span(p.data(), n))) << n;
}

TEST(StreamParserTest, SeveralMessagesInOneReadComeBackInOrder) {
  StreamBytes in = StreamProtocol::message(MessageType::hello, std::string("{}"));
  const auto kf = StreamProtocol::message(MessageType::keyframeRequest, StreamBytes{});
  // Two messages in one buffer, as one socket read might deliver them.
  in.insert(in.end(), kf.begin(), kf.end());
  StreamMessageParser parser;
  const auto out = parser.feed(in);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].type, MessageType::hello);
  EXPECT_EQ(text(out[0].payload), "{}");
  EXPECT_EQ(out[1].type, MessageType::keyframeRequest);
  EXPECT_TRUE(out[1].payload.empty());
  EXPECT_EQ(parser.bufferedBytes(), 0u);
}

TEST(StreamParserTest, SplitMessageIsReturnedByTheCallThatCompletesIt) {
  const auto m = StreamProtocol::message(MessageType::viewerHello, std::string(R"({"deviceName":"iPad"})"));
  // Every split point, including inside the length field.
  for (size_t cut = 0; cut <= m.size(); ++cut) {
    StreamMessageParser parser;
    const auto first = parser.feed(std::span(m.data(), cut));
    const auto second = parser.feed(std::span(m.data() + cut, m.size() - cut));
    if (cut == m.size()) {
      ASSERT_EQ(first.size(), 1u);
      EXPECT_TRUE(second.empty());
    } else {
      EXPECT_TRUE(first.empty()) << cut;
      ASSERT_EQ(second.size(), 1u) << cut;
      EXPECT_EQ(second[0].type, MessageType::viewerHello);
    }
  }
  // One byte at a time.
  StreamMessageParser parser;
  size_t got = 0;
  // Feeding single bytes must still yield the message exactly once.
  for (uint8_t b : m) got += parser.feed(std::span(&b, 1)).size();
  EXPECT_EQ(got, 1u);
}

TEST(StreamParserTest, BadLengthsThrowFromTheFirstFiveBytes) {
  struct Case {
    uint32_t length;
    bool accepted;
  };
  // 0 leaves no room for the type byte. The default limit accepts 0x800000 but not 0x800001.
  for (const auto& c : {Case{0, false}, Case{1, true}, Case{0x800000, true}, Case{0x800001, false},
                        Case{0xFFFFFFFF, false}}) {
    StreamMessageParser parser;
    const auto h = header(c.length, 2);
    if (c.accepted) {
      EXPECT_NO_THROW(parser.feed(h)) << c.length;
      continue;
    }
    try {
      parser.feed(h);
      ADD_FAILURE() << "no error for " << c.length;
    } catch (const StreamError& e) {
      EXPECT_EQ(e.length(), c.length);
    }
    // The bad header stays: later reads fail at the same place.
    EXPECT_THROW(parser.feed(bytes({1, 2, 3})), StreamError);
  }
}

// The valid keyframe request ahead of the bad header is lost, and even an empty feed throws
// afterwards.
TEST(StreamParserTest, MessagesBeforeABadLengthInTheSameReadAreNotReturned) {
  StreamBytes in = StreamProtocol::message(MessageType::keyframeRequest, StreamBytes{});
  const auto bad = header(0, 1);
  in.insert(in.end(), bad.begin(), bad.end());
  StreamMessageParser parser;
  EXPECT_THROW(parser.feed(in), StreamError);
  EXPECT_THROW(parser.feed(StreamBytes{}), StreamError);
}

TEST(StreamParserTest, ConnectionLimitIsALengthError) {
  // A limit given to the constructor replaces the default; 4096 passes and 4097 throws.
  StreamMessageParser parser(4096);
  EXPECT_NO_THROW(parser.feed(header(4096, 10)));
  StreamMessageParser strict(4096);
  EXPECT_THROW(strict.feed(header(4097, 10)), StreamError);
}

TEST(StreamParserTest, UnknownTypesAreDeliveredWithoutTypeAndParsingGoesOn) {
  for (int raw : {0, 4, 9, 12, 255}) {
    // Length 2 is the type byte plus the one payload byte 0x55.
    StreamBytes in = header(2, uint8_t(raw));
    in.push_back(0x55);
    const auto next = StreamProtocol::message(MessageType::keyframeRequest, StreamBytes{});
    in.insert(in.end(), next.begin(), next.end());
    StreamMessageParser parser;
    const auto out = parser.feed(in);
    ASSERT_EQ(out.size(), 2u) << raw;
    // The type is empty for unknown values while rawType keeps the byte, and the next message
    // still parses.
    EXPECT_FALSE(out[0].type) << raw;
    EXPECT_EQ(out[0].rawType, raw);
    EXPECT_EQ(out[0].payload, bytes({0x55}));
    EXPECT_EQ(out[1].type, MessageType::keyframeRequest);
  }
}

TEST(StreamRecordsTest, HelloJsonIsCompactInFieldOrder) {
  StreamHello hello{1, "Stage/Mac", "Big Day", {{0, "Input 1", 1280, 720}, {1, "Cam B", 1280, 720}}};
  // "/" is written escaped as "\/", and keys keep field order without spaces.
  EXPECT_EQ(hello.toJson(),
            R"({"version":1,"serverName":"Stage\/Mac","projectName":"Big Day","views":[)"
            R"({"id":0,"name":"Input 1","width":1280,"height":720},{"id":1,"name":"Cam B","width":1280,"height":720}]})");
  EXPECT_EQ(StreamHello::fromJson(hello.toJson()), hello);
  EXPECT_EQ((StreamHello{1, "Oxbrill", "", {}}).toJson(),
            R"({"version":1,"serverName":"Oxbrill","projectName":"","views":[]})");
}

TEST(StreamRecordsTest, StatusJson) {
  StreamStatus s{true, "00:01:02:03", {"", "A001"}, {"Live", "Disk"}, "SC 12 \u00B7 SH 3", 1};
  EXPECT_EQ(s.toJson(), R"({"recording":true,"takeTime":"00:01:02:03","clipNames":["","A001"],)"
                        R"("modes":["Live","Disk"],"slate":"SC 12 )" "\u00B7" R"( SH 3","activeView":1})");
  EXPECT_EQ(StreamStatus::fromJson(s.toJson()), s);
}

TEST(StreamRecordsTest, DecodingIsStrictAboutKeysAndTypes) {
  struct Case {
    const char* json;
    bool decodes;
  };
  // Decoding accepts any key order, extra keys and 1.0 as an integer. It refuses a missing key, a
  // string or fractional version, a view without height, null, a non-object, cut-off text and
  // empty input.
  const Case hellos[] = {
      {R"({"views":[],"projectName":"p","serverName":"s","version":1})", true},  // any key order
      {R"({"version":1.0,"serverName":"s","projectName":"p","views":[],"extra":true})", true},
      {R"({"version":1,"serverName":"s","projectName":"p"})", false},
      {R"({"version":"1","serverName":"s","projectName":"p","views":[]})", false},
      {R"({"version":1.5,"serverName":"s","projectName":"p","views":[]})", false},
      {R"({"version":1,"serverName":"s","projectName":"p","views":[{"id":0,"name":"a","width":1}]})", false},
      {R"({"version":1,"serverName":null,"projectName":"p","views":[]})", false},
      {R"([1,2])", false},
      {R"({"version":1,)", false},
      {"", false},
  };
  for (const auto& c : hellos) EXPECT_EQ(StreamHello::fromJson(c.json).has_value(), c.decodes) << c.json;

  // The escaped "\/" decodes back to "/".
  EXPECT_EQ(ViewerHello::fromJson(R"({"deviceName":"iPad \/ 2"})")->deviceName, "iPad / 2");
  EXPECT_FALSE(ViewerHello::fromJson(R"({"deviceName":7})"));
  EXPECT_FALSE(ViewerHello::fromJson(R"({"name":"x"})"));
  EXPECT_FALSE(StreamStatus::fromJson(
      R"({"recording":1,"takeTime":"","clipNames":[],"modes":[],"slate":"","activeView":0})"));
  EXPECT_FALSE(StreamStatus::fromJson(
      R"({"recording":false,"takeTime":"","clipNames":[1],"modes":[],"slate":"","activeView":0})"));
}

TEST(StreamRecordsTest, InvalidTextIsReplacedNotFatal) {
  // 0xFF is not valid UTF-8; the encoder must still produce JSON that decodes.
  ViewerHello v{std::string("ab\xFF", 3)};
  const auto json = v.toJson();
  EXPECT_TRUE(ViewerHello::fromJson(json)) << json;
}

}  // namespace
}  // namespace ox
