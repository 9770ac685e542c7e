#pragma once
// MovieWriter on libavformat/libavcodec/libswscale. Frames are converted and
// encoded on the writer's encoder threads and written on its own thread; the
// input reports "not ready" while a few frames are still waiting, so a
// recorder that cannot keep up drops and counts frames instead of queueing
// without bound.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "capture/system/movie_writer.h"

namespace ox {

// Frames handed over and not yet encoded: half a second at 25 fps, the
// time new encoders take to reach their speed at a take's start.
inline constexpr int kDefaultMaxPendingVideoFrames = 12;

// The memory a take's writer may hold in encoders and frames still to encode:
// at 1080p ProRes two encoders and five frames, which keep up in real time
// while the whole take (with its fragment and the recorder's copies) stays
// near 150 MB.
inline constexpr int64_t kDefaultTakeMemoryBudget = int64_t{128} << 20;

struct FfmpegMovieWriterOptions {
  int maxPendingVideoFrames = kDefaultMaxPendingVideoFrames;
  // ProRes: the most single-thread encoders a take runs side by side (0: one
  // per CPU this process may use). It starts with one and adds one only
  // while frames wait for a free encoder. H.264 uses one multi-threaded encoder.
  int maxEncoders = 0;
  // The pool never grows past this, and the input reports "not ready" (so the
  // recorder drops and counts the frame) rather than hold a frame beyond it.
  // One encoder and one frame are always allowed.
  int64_t memoryBudgetBytes = kDefaultTakeMemoryBudget;
  // When set, raised to the most encoders the take has run.
  std::shared_ptr<std::atomic<int>> encodersUsed;
  // When set, called on an encoder's thread as each video frame leaves its encoder.
  std::function<void()> frameEncoded;
  // ProRes takes: the muxer writes the fragments itself, as it does for
  // H.264, instead of the writer writing them from the packets.
  bool muxerFragments = false;
  // A finished take becomes a plain movie (MXF-named takes excepted); off,
  // it stays fragmented.
  bool finalize = true;
  // Test seams: the file's writes fail with "No space left on device" past
  // this many bytes; the video encoder fails from this frame on (counted
  // from 0); the sound encoder from this sample on. -1: never.
  int64_t failWritesAfterBytes = -1;
  int64_t failEncodeAtFrame = -1;
  int64_t failAudioEncodeAt = -1;
};

// The memory one video encoder of a take holds while it runs: its packet
// buffer and the picture it encodes.
int64_t encoderMemoryBytes(MovieVideoCodecType codec, int width, int height);

// Opens `path` exclusively (it must not exist). Null with `error` on failure.
std::unique_ptr<MovieWriter> makeFfmpegMovieWriter(const std::string& path, MovieFileType type, std::string* error,
                                                   FfmpegMovieWriterOptions options = {});

}  // namespace ox
