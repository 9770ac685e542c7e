// The state object and its network stream service: the project keeps the
// service's quality, and under a test host the stream switch starts nothing.
#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/output_state.h"
#include "model/project_snapshot.h"
#include "output/stream/network_stream_service.h"
#include "test_app.h"

namespace ox {
namespace {

TEST(StreamState, ProjectKeepsTheServiceQuality) {
  test::ensureApp();
  ASSERT_TRUE(test::kUnderTestHost && AppState::isUnderTest());
  AppState s;
  EXPECT_EQ(s.networkStream().quality(), StreamQuality::standard);
  EXPECT_EQ(s.makeSnapshot().streamQuality, StreamQuality::standard);
  int changes = 0;
  QObject::connect(&s.networkStream(), &NetworkStreamService::qualityChanged, [&] { changes++; });
  ProjectSnapshot snap = s.makeSnapshot();
  snap.streamQuality = StreamQuality::high;
  s.apply(snap);
  EXPECT_EQ(s.networkStream().quality(), StreamQuality::high);
  EXPECT_EQ(s.makeSnapshot().streamQuality, StreamQuality::high);
  s.apply(snap);  // the same value again: no change
  EXPECT_EQ(changes, 1);
  snap.streamQuality.reset();  // absent: the fallback
  s.apply(snap);
  EXPECT_EQ(s.networkStream().quality(), StreamQuality::standard);
  EXPECT_EQ(changes, 2);
}

TEST(StreamState, UnderATestHostTheSwitchStartsNothing) {
  test::ensureApp();
  AppState s;
  s.output().setStreamEnabled(true);
  EXPECT_TRUE(s.output().streamEnabled());
  EXPECT_FALSE(s.networkStream().isRunning());
  EXPECT_TRUE(s.makeSnapshot().streamEnabled.value_or(false));
}

}  // namespace
}  // namespace ox
