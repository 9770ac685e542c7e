// The real program, started with the network stream switched on by its
// saved session and simulated capture hardware, serves a viewer on loopback:
// hello, status about four times a second, a keyframe first on each view and
// keyframes again within every couple of seconds, both views decoded at the
// hello's size; a viewer that sends garbage is dropped while another keeps
// receiving.
#include <gtest/gtest.h>

#include "../support/stream_test_viewer.h"
#include "program_run.h"
#include "scenario_fixtures.h"

namespace ox {
namespace {

using test::ProgramRun;
using test::StreamTestViewer;

// Both simulated SDI inputs live and the stream on at Low, on loopback.
ProgramRun streamingProgram(const QTemporaryDir& home, const char* input1Name = "", const char* input2Name = "") {
  ProjectSnapshot s;
  s.projectName = "Stream Day";
  s.input1Name = input1Name;
  s.input2Name = input2Name;
  s.recordingDestinationPath = (home.path() + "/dest").toStdString();
  s.captureSourceSystem = CaptureSourceSystem::aja;
  s.input1CaptureDeviceID = "aja:0:1";
  s.input2CaptureDeviceID = "aja:0:2";
  s.streamEnabled = true;
  s.streamQuality = StreamQuality::low;
  const QString session = home.path() + "/session.json";
  test::writeSnapshot(session, s);
  return ProgramRun(home.path(), {{"OXBRILL_TEST_SESSION", session}, {"OXBRILL_STREAM_LOOPBACK", "1"}});
}

TEST(StreamScenario, ViewerGetsBothViewsFromTheRunningProgram) {
  QTemporaryDir home;
  ProgramRun run = streamingProgram(home, "A cam", "B cam");
  ASSERT_TRUE(run.start());
  ASSERT_TRUE(run.waitForLine("[STREAM] started (Low)")) << run.lines().join('\n').toStdString();
  const auto listening = run.waitForLine("[STREAM] listening on port ");
  ASSERT_TRUE(listening) << run.lines().join('\n').toStdString();
  const uint16_t port = uint16_t(listening->section("port ", 1).section(' ', 0, 0).toUInt());
  ASSERT_NE(port, 0);

  StreamTestViewer viewer, garbage;
  ASSERT_TRUE(viewer.connect(port));
  ASSERT_TRUE(viewer.sendViewerHello("E2E Viewer"));
  ASSERT_TRUE(viewer.pumpUntil(60, [&] {
    return viewer.views().size() == 2 && viewer.view(0).decoded >= 6 && viewer.view(1).decoded >= 6;
  })) << run.lines().join('\n').toStdString();
  ASSERT_TRUE(viewer.hello());
  const StreamHello& hello = *viewer.hello();
  EXPECT_EQ(hello.version, 1);
  EXPECT_EQ(hello.projectName, "Stream Day");
  ASSERT_EQ(hello.views.size(), 2u);
  EXPECT_EQ(hello.views[0], (StreamViewInfo{0, "A cam", 960, 540}));
  EXPECT_EQ(hello.views[1], (StreamViewInfo{1, "B cam", 960, 540}));
  EXPECT_EQ(viewer.badRecords(), 0);
  for (uint8_t id : {0, 1}) {
    const auto& v = viewer.view(id);
    EXPECT_TRUE(v.frames.front().isKeyframe);
    EXPECT_TRUE(v.frames.front().hadParameterSets);
    EXPECT_EQ(v.decodeErrors, 0);
    EXPECT_EQ(v.width, 960);
    EXPECT_EQ(v.height, 540);
  }
  ASSERT_TRUE(run.waitForLine("[STREAM] viewers: E2E Viewer"));

  // A viewer that breaks the framing is dropped; the first keeps receiving.
  ASSERT_TRUE(garbage.connect(port));
  ASSERT_TRUE(garbage.sendRaw({0xFF, 0xFF, 0xFF, 0xFF, 0x02}));
  ASSERT_TRUE(run.waitForLine("connection closed")) << run.lines().join('\n').toStdString();
  garbage.pumpFor(1);
  EXPECT_TRUE(garbage.peerClosed());

  viewer.pumpFor(0.5);
  const size_t framesBefore = viewer.view(0).frames.size();
  const size_t statusBefore = viewer.statuses().size();
  viewer.pumpFor(3);
  EXPECT_GT(viewer.view(0).frames.size(), framesBefore);
  // A status every quarter second, on a timer (a loaded test machine may
  // fire it late, so fewer may arrive). Judged on when they can have been
  // sent, not when this viewer read them: a stall of the program or of this
  // process crowds the reads.
  const size_t received = viewer.statuses().size() - statusBefore;
  ASSERT_GE(received, 2u);
  ASSERT_GT(viewer.statusesSentAfter()[statusBefore], 0) << "a frame comes before the statuses";
  ASSERT_LE(viewer.statusesSentAfter()[statusBefore], viewer.statusTimes()[statusBefore])
      << "frame times are on this test's clock";
  const double span = viewer.statusSendSpan(statusBefore);
  EXPECT_LE(double(received), test::mostStatusesWithin(span)) << "sent within " << span << " s";
  EXPECT_EQ(viewer.statuses().back().modes, (std::vector<std::string>{"Live", "Live"}));
  EXPECT_EQ(viewer.statuses().back().clipNames.size(), 2u);
  for (uint8_t id : {0, 1}) {
    const auto& frames = viewer.view(id).frames;
    double lastKey = frames.front().hostTime;
    int keyframes = 0;
    for (const auto& f : frames) {
      if (!f.isKeyframe) continue;
      EXPECT_LE(f.hostTime - lastKey, 3.0) << "view " << int(id);
      lastKey = f.hostTime;
      keyframes++;
    }
    EXPECT_GE(keyframes, 2) << "view " << int(id);
  }

  viewer.close();
  ASSERT_TRUE(run.waitForLine("[STREAM] viewers: none"));
  run.terminate();
  EXPECT_EQ(run.waitForExit(), 0);
}


// Hostile peers on the port beside a good viewer: half hellos that never
// finish, a peer that connects and closes all the time, fourteen viewers
// asking for keyframes constantly and one that never reads. The good viewer
// keeps getting frames without a stall, keyframes stay half a second apart
// per view, and the log gets about one line a second from the noisy peer.
TEST(StreamScenario, HostilePeersBesideAGoodViewer) {
  QTemporaryDir home;
  ProgramRun run = streamingProgram(home);
  ASSERT_TRUE(run.start());
  const auto listening = run.waitForLine("[STREAM] listening on port ");
  ASSERT_TRUE(listening) << run.lines().join('\n').toStdString();
  const uint16_t port = uint16_t(listening->section("port ", 1).section(' ', 0, 0).toUInt());

  StreamTestViewer good;
  ASSERT_TRUE(good.connect(port));
  ASSERT_TRUE(good.sendViewerHello("Good"));
  ASSERT_TRUE(good.pumpUntil(60, [&] { return good.view(0).decoded >= 6 && good.view(1).decoded >= 6; }));

  // Frames and keyframes of each view that arrived in [from, to).
  auto counts = [&](uint8_t id, double from, double to) {
    std::pair<int, int> c{0, 0};
    for (const auto& f : good.view(id).frames) {
      if (f.receivedAt < from || f.receivedAt >= to) continue;
      c.first++;
      c.second += f.isKeyframe ? 1 : 0;
    }
    return c;
  };
  const double calmFrom = test::viewerClock();
  good.pumpFor(3);
  const double calmTo = test::viewerClock();

  std::vector<std::unique_ptr<StreamTestViewer>> half, askers;
  const StreamBytes hello = StreamProtocol::message(StreamProtocol::MessageType::viewerHello, ViewerHello{"x"}.toJson());
  for (int i = 0; i < 16; ++i) {
    half.push_back(std::make_unique<StreamTestViewer>());
    const std::string from = "127.0.0." + std::to_string(2 + i);
    ASSERT_TRUE(half.back()->connect(port, false, from.c_str()));
    half.back()->sendRaw(StreamBytes(hello.begin(), hello.begin() + 5));
  }
  // Each from its own address: one address holds only a few connections
  // that wait for their hello.
  for (int i = 0; i < 14; ++i) {
    askers.push_back(std::make_unique<StreamTestViewer>());
    const std::string from = "127.0.1." + std::to_string(2 + i);
    ASSERT_TRUE(askers.back()->connect(port, true, from.c_str()));
  }
  StreamTestViewer stalled;
  ASSERT_TRUE(stalled.connect(port, true, "127.0.2.2"));
  const double from = test::viewerClock();
  int reconnects = 0;
  while (test::viewerClock() - from < 6) {
    StreamTestViewer storm;
    if (storm.connect(port)) ++reconnects;
    storm.close();
    for (auto& a : askers) a->sendKeyframeRequest();
    good.pumpFor(0.02);
  }
  const double to = test::viewerClock();
  good.pumpFor(0.5);
  // The frame rate itself is the machine's (a sanitizer build on a busy
  // machine makes far fewer than 25 a second, and fewer while the test
  // itself is busy): the good viewer must keep getting frames at no less
  // than a third of its rate before the storm, with no stall, and each
  // view's keyframes stay half a second apart.
  for (uint8_t id : {0, 1}) {
    const auto [calmFrames, calmKeys] = counts(id, calmFrom, calmTo);
    const auto [frames, keys] = counts(id, from, to);
    EXPECT_GT(calmFrames, 0);
    EXPECT_GE(frames / (to - from), 2.0) << "view " << int(id) << ": " << frames << " frames in " << to - from << " s";
    // Judged against what this program sent the same viewer before the storm,
    // on the same machine: the storm must not starve it.
    const double calmRate = calmFrames / (calmTo - calmFrom);
    EXPECT_GE(frames / (to - from), calmRate / 3)
        << "view " << int(id) << ": " << frames << " frames in " << to - from << " s against " << calmRate << " a second before";
    double last = from, longest = 0;
    for (const auto& f : good.view(id).frames) {
      if (f.receivedAt < from || f.receivedAt >= to) continue;
      longest = std::max(longest, f.receivedAt - last);
      last = f.receivedAt;
    }
    EXPECT_LT(std::max(longest, to - last), 1.5) << "view " << int(id);
    EXPECT_LE(keys, (to - from) / 0.5 + 2) << "view " << int(id);
    EXPECT_EQ(good.view(id).decodeErrors, 0);
  }
  EXPECT_GT(reconnects, 100);
  EXPECT_FALSE(good.peerClosed());
  int peerLines = 0;
  for (const QString& line : run.lines())
    if (line.contains("[STREAM] viewer 127.0.0.1 connected") || line.contains("[STREAM] refused viewer 127.0.0.1"))
      ++peerLines;
  EXPECT_LE(peerLines, int(test::viewerClock() - calmFrom) * 2 + 6) << "from " << reconnects << " reconnects";
  run.terminate();
  EXPECT_EQ(run.waitForExit(), 0);
}

}  // namespace
}  // namespace ox
