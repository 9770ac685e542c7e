#pragma once
// Opening movie files that may come from anywhere (project files, imports):
// local files only, through a fixed set of container formats, so a crafted
// file cannot make the demuxer reach the network or an exotic parser.
#include <filesystem>
#include <functional>
#include <memory>

struct AVFormatContext;

namespace ox {

struct MediaInputCloser {
  void operator()(AVFormatContext* f) const;
};
using MediaInput = std::unique_ptr<AVFormatContext, MediaInputCloser>;

// True for a regular file (links followed) that does not belong to one of the
// kernel's own file systems (/proc, /sys and the like), whose "regular"
// files can block a reader or never end. Movie files that takes point at are
// opened only when this holds.
bool isPlainMediaFile(const std::filesystem::path& file);

// Opened with its stream information read; null when the path is not a
// plain file (above) or not a movie in one of the allowed containers.
// With `beforeRead`, it is called before each read of the file for as long
// as the input is open (it must outlive it); false stops the reading there.
MediaInput openMediaInput(const std::filesystem::path& file, const std::function<bool()>& beforeRead = {});

// Length in seconds from the container, else the longest stream; NaN when
// the file names none.
double mediaInputDuration(const AVFormatContext* input);

}  // namespace ox
