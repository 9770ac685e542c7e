// At quit the DeckLink bridge stops every capture and starts no new one.
#include "bridges/blackmagic/blackmagic_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace {

void ignoreFrame(const uint8_t*, const BlackmagicFrameInfo*, void*) {}

TEST(BlackmagicExitDeathTest, ACaptureStartedAfterCloseIsRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        unsetenv("OXBRILL_SIM_DECKLINK");
        if (BlackmagicStartCapture(0, ignoreFrame, nullptr) <= 0) _exit(2);
        BlackmagicCloseForExit();
        // A connect that was still queued when the program quit.
        _exit(BlackmagicStartCapture(0, ignoreFrame, nullptr) == -3 ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
