/*
 * Checks, through table-driven cases, the pure helpers behind the network stream. These are the
 * per-viewer video and status fan-out decisions, the quality presets, device and service name
 * cleaning, host name lookup and H.264 Annex B splitting. Each test builds its input directly and
 * calls one free function, so no server or socket takes part. A FanoutViewer is the only state.
 * The fan-out tests carry it from call to call as a pending-byte count and the set of views still
 * waiting for a keyframe.
 */
#include "output/stream/stream_fanout.h"
#include "output/stream/h264_encoder.h"
#include "output/stream/service_advertiser.h"
#include "output/stream/stream_quality.h"
#include "output/stream/stream_server.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>

namespace ox {
namespace {

// A default viewer starts with views 0 and 1 in needsKeyframe. A keyframe of one view takes that
// view out of the set, so its delta frames then go out while the other view still waits.
TEST(StreamFanoutTest, VideoWaitsForAKeyframeOfEachView) {
  FanoutViewer v;  // new viewer: waits on both views
  EXPECT_FALSE(fanoutVideo(v, 0, false).send);
  EXPECT_TRUE(fanoutVideo(v, 0, true).send);
  EXPECT_TRUE(fanoutVideo(v, 0, false).send);
  EXPECT_FALSE(fanoutVideo(v, 1, false).send);  // view 1 still waits
  EXPECT_TRUE(fanoutVideo(v, 1, true).send);
  EXPECT_TRUE(v.needsKeyframe.empty());
}

TEST(StreamFanoutTest, BacklogLimit) {
  struct Case {
    int64_t pending;
    std::set<uint8_t> waiting;
    bool isKeyframe;
    bool send;
    bool requestKeyframe;
    std::set<uint8_t> waitingAfter;
  };
  // Each row gives the backlog and the waiting views before the call, then the expected decision
  // and set. For example, 3,000,001 pending with nothing waiting drops the frame, asks once for a
  // keyframe and puts both views back to waiting. In the last row the backlog is exactly at the
  // limit, so view 0's keyframe is sent and only view 1 is left waiting.
  const Case cases[] = {
      {0, {}, false, true, false, {}},
      {3'000'000, {}, false, true, false, {}},          // at the limit: still sent
      {3'000'001, {}, false, false, true, {0, 1}},      // over: dropped, one request
      {3'000'001, {}, true, false, true, {0, 1}},       // even a keyframe
      {3'000'001, {0}, false, false, false, {0, 1}},    // already waiting: no new request
      {3'000'001, {0, 1}, true, false, false, {0, 1}},
      {3'000'000, {0, 1}, true, true, false, {1}},
  };
  for (const auto& c : cases) {
    FanoutViewer v{c.pending, c.waiting};
    const auto d = fanoutVideo(v, 0, c.isKeyframe);
    EXPECT_EQ(d.send, c.send) << c.pending;
    EXPECT_EQ(d.requestKeyframe, c.requestKeyframe) << c.pending;
    EXPECT_EQ(v.needsKeyframe, c.waitingAfter) << c.pending;
  }
  // Status ignores keyframes and stops one byte earlier than video.
  EXPECT_TRUE(fanoutStatus(FanoutViewer{2'999'999, {0, 1}}));
  EXPECT_FALSE(fanoutStatus(FanoutViewer{3'000'000, {}}));
}

// Only the first of the five over-limit frames finds the set empty and returns requestKeyframe. It
// refills the set with both views, so the next four see views already waiting.
TEST(StreamFanoutTest, OneKeyframeRequestPerOverflow) {
  FanoutViewer v{3'500'000, {}};
  int requests = 0;
  for (int i = 0; i < 5; ++i) requests += fanoutVideo(v, uint8_t(i % 2), false).requestKeyframe;
  EXPECT_EQ(requests, 1);
  v.pendingBytes = 0;  // caught up: resumes at the next keyframe of each view
  // View 0 is still in the set after the overflow, so a delta frame is held back even with no
  // backlog.
  EXPECT_FALSE(fanoutVideo(v, 0, false).send);
  EXPECT_TRUE(fanoutVideo(v, 0, true).send);
}

TEST(StreamQualityTest, SizesRatesAndSummary) {
  struct Case {
    StreamQuality q;
    int w, h;
    int64_t rate;
    const char* summary;
  };
  // Rates are in bits per second and appear in the summary in Mb/s, joined by U+00D7 and U+00B7.
  const Case cases[] = {
      {StreamQuality::low, 960, 540, 2'500'000, "960\u00D7540 \u00B7 2.5 Mb/s per view"},
      {StreamQuality::standard, 1280, 720, 5'000'000, "1280\u00D7720 \u00B7 5 Mb/s per view"},
      {StreamQuality::high, 1920, 1080, 10'000'000, "1920\u00D71080 \u00B7 10 Mb/s per view"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(streamQualitySize(c.q), QSize(c.w, c.h));
    EXPECT_EQ(streamQualityBitRate(c.q), c.rate);
    EXPECT_EQ(streamQualitySummary(c.q), QString::fromUtf8(c.summary));
  }
}

TEST(StreamServerNamesTest, DeviceNamesAreCleanedAndCapped) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The rows cover these cases: a control character is dropped while the printable text after it
  // stays, a name is capped at 64 characters, outer spaces are trimmed, input with nothing
  // printable becomes empty, and non-ASCII letters are kept.
  const Case cases[] = {
      {"Director's iPad", "Director's iPad"},
      {"a\tb\nc\x1b[2Jd", "abc[2Jd"},
      {std::string(100, 'x'), std::string(64, 'x')},
      {"  spaced  ", "spaced"},
      {"\x01\x02", ""},
      {"\u00C9cran \u00B7 2", "\u00C9cran \u00B7 2"},
      // Invisible format characters would show the name as other text:
      // overrides and isolates, zero-width characters, direction marks,
      // soft hyphens, tags.
      {"Cam\u202Edap\u202C", "Camdap"},
      {"\u202A\u202B\u202D x \u2066\u2067\u2068\u2069", "x"},
      {"i\u200BPa\u200Cd\u200D\u2060\uFEFF", "iPad"},
      {"\u200EAnna\u200F\u061C", "Anna"},
      {"Pho\u00ADne\U000E0041\u206A", "Phone"},
      {"Cam B\u2028\u2029", "Cam B"},
      {"\u200E\u200B", ""},
      // Spaces, unassigned code points, letters, accents and emoji stay.
      {"a\u202F\u2065b", "a\u202F\u2065b"},
      {"Zoe\u0301's \U0001F4F1 \u5E73\u677F", "Zoe\u0301's \U0001F4F1 \u5E73\u677F"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanDeviceName(c.in), c.out) << c.in;
  // 64 characters, not bytes.
  std::string accents;
  // Each é is two UTF-8 bytes, so 70 of them make 140 bytes. Measuring the result as a QString
  // checks that the cap counts characters.
  for (int i = 0; i < 70; ++i) accents += "\u00E9";
  EXPECT_EQ(QString::fromStdString(cleanDeviceName(accents)).size(), 64);
}

TEST(StreamAdvertiserTest, InstanceNamesAndHostName) {
  EXPECT_EQ(serviceInstanceName("Stage Mac"), "Stage Mac");
  std::string longName;
  for (int i = 0; i < 40; ++i) longName += "\u00E9";  // 80 bytes
  const std::string cut = serviceInstanceName(longName);
  EXPECT_EQ(cut.size(), 62u);  // whole two-byte characters only
  QTemporaryDir dir;
  const std::string path = dir.filePath("machine-info").toStdString();
  // The quoted PRETTY_HOSTNAME value is expected without its quotes, and the ICON_NAME line plays
  // no part in the result.
  std::ofstream(path) << "ICON_NAME=computer\nPRETTY_HOSTNAME=\"Video Cart 2\"\n";
  EXPECT_EQ(hostDisplayName(path), "Video Cart 2");
  // A path with no file behind it still yields a non-empty name.
  EXPECT_FALSE(hostDisplayName(dir.filePath("none").toStdString()).empty());
}

TEST(H264SplitTest, AnnexBBecomesParameterSetsAndAvcc) {
  // Both 4-byte and 3-byte start codes split the input into units.
  const StreamBytes annexB = {0, 0, 0, 1, 0x09, 0xF0,             // access unit delimiter: dropped
                              0, 0, 0, 1, 0x67, 0x64, 0x00, 0x1F,  // SPS
                              0, 0, 0, 1, 0x68, 0xEE,              // PPS
                              0, 0, 1, 0x06, 0x05, 0x01,           // SEI, 3-byte start code
                              0, 0, 0, 1, 0x65, 0x88, 0x84};       // IDR slice
  const auto unit = splitAnnexB(annexB, true);
  EXPECT_TRUE(unit.isKeyframe);
  EXPECT_EQ(unit.sps, (StreamBytes{0x67, 0x64, 0x00, 0x1F}));
  EXPECT_EQ(unit.pps, (StreamBytes{0x68, 0xEE}));
  // The SEI and IDR units stay in order, each with its start code replaced by a 4-byte big-endian
  // length (3). SPS and PPS are taken out of the sample data.
  EXPECT_EQ(unit.sampleData, (StreamBytes{0, 0, 0, 3, 0x06, 0x05, 0x01, 0, 0, 0, 3, 0x65, 0x88, 0x84}));
}

}  // namespace
}  // namespace ox
