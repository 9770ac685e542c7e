#include "base/ffmpeg_log.h"

#include <mutex>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "base/print.h"

namespace ox {

namespace {

void callback(void* context, int level, const char* format, va_list args) {
  if (level > AV_LOG_WARNING) return;
  char text[1024];
  static thread_local int printPrefix = 1;
  av_log_format_line2(context, level, format, args, text, sizeof text, &printPrefix);
  // The prefix ("[libx264 @ 0x…] ") is written only at the start of a line.
  ffmpegLogMessage(level, text);
}

}  // namespace

void ffmpegLogMessage(int level, const char* text) {
  if (level > AV_LOG_WARNING) return;
  // Lines come in pieces, from any thread; each thread builds its own.
  static thread_local std::string pending;
  pending += text;
  for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
    std::string line = pending.substr(0, end);
    pending.erase(0, end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) ox::printf("[FFMPEG] %s", line.c_str());
  }
  // A runaway piece without a newline is not held forever.
  if (pending.size() > 4096) {
    ox::printf("[FFMPEG] %s", pending.c_str());
    pending.clear();
  }
}

void routeFfmpegLog() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_WARNING);
    av_log_set_callback(callback);
  });
}

}  // namespace ox
