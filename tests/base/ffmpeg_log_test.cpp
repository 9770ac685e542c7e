#include "base/ffmpeg_log.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

extern "C" {
#include <libavutil/log.h>
}

namespace ox {
namespace {

// FFmpeg's messages reach the log as whole tagged lines, warnings and worse
// only, and never glued to a line of the program.
TEST(FfmpegLog, WholeTaggedLinesFromWarningsUp) {
  routeFfmpegLog();
  ::testing::internal::CaptureStdout();
  av_log(nullptr, AV_LOG_INFO, "frame I:12 Avg QP:20.00 size: 4000\n");  // statistics
  av_log(nullptr, AV_LOG_WARNING, "first half, ");
  // A line from another thread does not join this thread's piece.
  std::thread([] { av_log(nullptr, AV_LOG_WARNING, "other thread\n"); }).join();
  av_log(nullptr, AV_LOG_ERROR, "second half\ntwo %s\n", "lines");
  av_log(nullptr, AV_LOG_WARNING, "no newline yet");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "[FFMPEG] other thread\n[FFMPEG] first half, second half\n[FFMPEG] two lines\n") << out;
}

}  // namespace
}  // namespace ox
