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

#include "base/ffmpeg_handles.h"
#include "capture/system/movie_writer.h"

namespace ox {

// Frames handed over and not yet encoded: half a second at 25 fps, the
// time new encoders take to reach their speed at a take's start.
inline constexpr int kDefaultMaxPendingVideoFrames = 12;

struct FfmpegMovieWriterOptions {
  int maxPendingVideoFrames = kDefaultMaxPendingVideoFrames;
  // ProRes: the most single-thread encoders a take runs side by side (0: one
  // per CPU this process may use). A take starts with what its format last
  // needed (at least two) and adds one as soon as its rate needs it: the
  // encoders busy on average, measured from its frames, with headroom, so
  // frames do not wait for one. Frames that wait all the same (a burst) get
  // one more once a few wait; once its frames have long found one free, the
  // take lets go of one its rate no longer needs (never below two). All takes of the process together run no more
  // encoders than it has CPUs (each first encoder excepted): more would gain
  // no speed and each holds a packet buffer as large as its biggest frame
  // could be. The frames waiting are bounded by `maxPendingVideoFrames`
  // (twice that while encoders get ready and the frames that queued
  // meanwhile wait); beyond it the input reports "not ready" and the recorder
  // drops and counts the frame. H.264 uses one multi-threaded encoder.
  int maxEncoders = 0;
  // A third encoder and more a take adds only while all takes' encoders are
  // fewer than the cores other work leaves them (coresForEncoders()): on a
  // busy host more would only wait for a core, each with its packet buffer.
  // Test seam: when set, asked instead of the host.
  std::function<int()> coresForEncoders;
  // When set, raised to the most encoders the take has run.
  std::shared_ptr<std::atomic<int>> encodersUsed;
  // When set, called as each video frame's packet leaves its encoder: on the
  // encoder's thread, or on the writer's for what an encoder held to the finish.
  std::function<void()> frameEncoded;
  // When set, called on a ProRes encoder's thread once it is ready (its
  // packet buffer made), before it takes a frame.
  std::function<void()> encoderReady;
  // When set, called on that encoder's thread once the writer counts it
  // ready (after encoderReady), before it takes a frame.
  std::function<void()> encoderCountedReady;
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
  // Test seam: called before each write of the muxer's reaches the file; a
  // drive that stalls holds the writer's thread here.
  std::function<void()> beforeFileWrite;
};

// A ProRes encoder (`codec` 422 or 422 HQ) of `width` x `height`, opened as
// a take's writer opens each of its own; null with `error` on failure.
CodecContextPtr openProResEncoder(MovieVideoCodecType codec, int width, int height, bool globalHeader,
                                  std::string* error);

// Encoder threads running in this process now, all takes together.
int runningVideoEncoders();

// Makes ready, off the caller's thread, the ProRes encoders the next take
// of this video format starts with (those it last needed, at least two):
// opened and kept until that take takes them. They hold next to no memory:
// each gets its packet buffer as the take starts, and the take frees them
// when it ends. H.264 has none.
// `takes`: that many takes of the format at once (a bench's; the program
// records one take at a time).
void prepareVideoEncoders(const MovieVideoSettings& video, int takes = 1);
// The encoders ready for a take of this format now (tests, benches).
int preparedVideoEncoders(const MovieVideoSettings& video);
// Forgets the encoders each format's takes last needed and the ready ones
// kept: every format's next take starts as a new process's first would. For
// tests, so that none depends on the takes an earlier test wrote.
void forgetEncodersNeeded();

// Opens `path` exclusively (it must not exist). Null with `error` on failure.
std::unique_ptr<MovieWriter> makeFfmpegMovieWriter(const std::string& path, MovieFileType type, std::string* error,
                                                   FfmpegMovieWriterOptions options = {});

}  // namespace ox
