#pragma once
// MovieWriter on libavformat/libavcodec/libswscale. Frames are converted and
// encoded on the writer's own thread; the input reports "not ready" while a
// few frames are still waiting, so a recorder that cannot keep up drops and
// counts frames instead of queueing without bound.
#include "capture/system/movie_writer.h"

namespace ox {

struct FfmpegMovieWriterOptions {
  int maxPendingVideoFrames = 6;
  int proResThreads = 2;  // frame threads of a ProRes encoder
};

// Opens `path` exclusively (it must not exist). Null with `error` on failure.
std::unique_ptr<MovieWriter> makeFfmpegMovieWriter(const std::string& path, MovieFileType type, std::string* error,
                                                   FfmpegMovieWriterOptions options = {});

}  // namespace ox
