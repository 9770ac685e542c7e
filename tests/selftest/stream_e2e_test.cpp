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

TEST(StreamScenario, ViewerGetsBothViewsFromTheRunningProgram) {
  QTemporaryDir home;
  ProjectSnapshot s;
  s.projectName = "Stream Day";
  s.input1Name = "A cam";
  s.input2Name = "B cam";
  s.recordingDestinationPath = (home.path() + "/dest").toStdString();
  s.captureSourceSystem = CaptureSourceSystem::aja;
  s.input1CaptureDeviceID = "aja:0:1";
  s.input2CaptureDeviceID = "aja:0:2";
  s.streamEnabled = true;
  s.streamQuality = StreamQuality::low;
  const QString session = home.path() + "/session.json";
  test::writeSnapshot(session, s);

  ProgramRun run(home.path(), {{"OXBRILL_TEST_SESSION", session}, {"OXBRILL_STREAM_LOOPBACK", "1"}});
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

  const size_t framesBefore = viewer.view(0).frames.size();
  const size_t statusBefore = viewer.statuses().size();
  const double from = test::viewerClock();
  viewer.pumpFor(3);
  const double window = test::viewerClock() - from;
  EXPECT_GT(viewer.view(0).frames.size(), framesBefore);
  // A status every quarter second: never more than four a second (a loaded
  // test machine may fire the timer late, so fewer may arrive).
  EXPECT_GE(viewer.statuses().size() - statusBefore, 2u);
  EXPECT_LE(double(viewer.statuses().size() - statusBefore), window * 4 + 1);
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

}  // namespace
}  // namespace ox
