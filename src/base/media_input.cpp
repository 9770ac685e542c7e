/*
 * Opens movie files through FFmpeg, allowing only the file protocol and a fixed list of
 * containers, and only after the path proves to be a regular file outside the kernel's pseudo file
 * systems. The open also reads stream information and returns a handle that closes itself.
 * mediaInputDuration then reads a length in seconds from such a handle.
 */
#include "base/media_input.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <limits>
#include <string>

namespace ox {

namespace {

// Movie containers a camera, a recorder or an editing system writes.
constexpr const char* kFormats = "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,mxf,avi,mpegts,mpeg,mpegps,dv";

}  // namespace

// avformat_close_input takes the pointer's address and nulls it, which here touches only the local
// copy.
void MediaInputCloser::operator()(AVFormatContext* f) const { avformat_close_input(&f); }

bool isPlainMediaFile(const std::filesystem::path& file) {
  struct stat st {};
  // stat follows links, so a link to a regular file passes; directories, devices and pipes fail
  // here.
  if (file.empty() || ::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  struct statfs fsInfo {};
  if (::statfs(file.c_str(), &fsInfo) != 0) return false;
  // Any file system type not listed here counts as plain.
  switch (static_cast<unsigned long>(fsInfo.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
      return false;
    default:
      return true;
  }
}

MediaInput openMediaInput(const std::filesystem::path& file, const std::function<bool()>& beforeRead) {
  if (!isPlainMediaFile(file)) return nullptr;
  AVDictionary* options = nullptr;
  // Options the open does not use stay in `options`, which is freed below whatever the result.
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  av_dict_set(&options, "format_whitelist", kFormats, 0);
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) return nullptr;
  if (beforeRead) {
    // FFmpeg asks before each transfer of the file (and now and then between).
    raw->interrupt_callback.callback = [](void* f) { return (*static_cast<const std::function<bool()>*>(f))() ? 0 : 1; };
    // Points at the caller's function object itself, which is why it must outlive the input.
    raw->interrupt_callback.opaque = const_cast<std::function<bool()>*>(&beforeRead);
  }
  // The "file:" prefix sends even a path holding a colon through the file protocol.
  const std::string url = "file:" + file.string();
  const int rc = avformat_open_input(&raw, url.c_str(), nullptr, &options);
  av_dict_free(&options);
  // On failure avformat_open_input frees the context and nulls `raw`, so nothing is left to close.
  if (rc < 0) return nullptr;
  // Owned from here, so the failed stream probe below closes the input as it returns.
  MediaInput input(raw);
  if (avformat_find_stream_info(input.get(), nullptr) < 0) return nullptr;
  return input;
}

double mediaInputDuration(const AVFormatContext* f) {
  // AV_TIME_BASE counts microseconds: 90000000 gives 90.0 seconds.
  if (f->duration != AV_NOPTS_VALUE && f->duration > 0) return static_cast<double>(f->duration) / AV_TIME_BASE;
  double longest = std::numeric_limits<double>::quiet_NaN();
  for (unsigned i = 0; i < f->nb_streams; ++i) {
    const AVStream* s = f->streams[i];
    if (s->duration == AV_NOPTS_VALUE || s->duration <= 0) continue;
    const double d = static_cast<double>(s->duration) * av_q2d(s->time_base);
    // A comparison with NaN is false, so the first stream replaces the NaN start and later ones
    // replace it only when longer: 10 s then 12 s gives 12.
    if (!(longest >= d)) longest = d;
  }
  return longest;
}

}  // namespace ox
