// A system capture device ID that names nothing this program can open.
#include "capture/system/system_capture_engine.h"

#include <gtest/gtest.h>

#include "../capture_test_support.h"

namespace ox {
namespace {

// Each ID is started twice on its own engine, yet stdout must hold exactly one line with the ID
// and its reason, so a repeated start that logs again fails.
TEST(SystemCaptureIDs, AnUnusableIDIsLoggedOnceAndShowsDeviceNotFound) {
  test::ensureApplication();
  struct Case {
    const char* id;
    const char* why;
  } cases[] = {
      {"v4l2:/nonexistent/video0", "no Video4Linux device is at that path"},
      {"v4l2:/dev/null", "no Video4Linux device is at that path"},
      {"lavfi:testsrc2=size=99999x99999", "it is not a test source this program makes"},
      {"lavfi:movie=/etc/passwd", "it is not a test source this program makes"},
  };
  for (const auto& c : cases) {
    SystemCaptureEngine engine(QString::fromUtf8(c.id));
    ::testing::internal::CaptureStdout();
    engine.start();
    engine.start();  // tried again, not logged again
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Whole-output equality rather than a search: any extra line from either start fails the case.
    EXPECT_EQ(out, std::string("[REC] system capture: can't open device ID \"") + c.id + "\": " + c.why + "\n");
    ASSERT_TRUE(engine.errorMessage()) << c.id;
    // Missing device paths and refused test sources all show this same message; only the log line
    // tells their reasons apart.
    EXPECT_EQ(*engine.errorMessage(), "Device not found — check the Thunderbolt/USB connection.");
    EXPECT_FALSE(engine.isConfigured()) << c.id;
  }
}

}  // namespace
}  // namespace ox
