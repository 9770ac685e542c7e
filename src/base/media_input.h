#pragma once
// Opening movie files that may come from anywhere (project files, imports):
// local files only, through a fixed set of container formats, so a crafted
// file cannot make the demuxer reach the network or an exotic parser.
#include <filesystem>
#include <memory>

struct AVFormatContext;

namespace ox {

struct MediaInputCloser {
  void operator()(AVFormatContext* f) const;
};
using MediaInput = std::unique_ptr<AVFormatContext, MediaInputCloser>;

// Opened with its stream information read; null when the path is not a
// regular file or not a movie in one of the allowed containers.
MediaInput openMediaInput(const std::filesystem::path& file);

// Length in seconds from the container, else the longest stream; NaN when
// the file names none.
double mediaInputDuration(const AVFormatContext* input);

}  // namespace ox
