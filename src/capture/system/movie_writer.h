#pragma once
// The movie file writer every recorder hands its takes to: one video track
// (ProRes 422, ProRes 422 HQ or H.264, optionally scaled) and an optional
// 48 kHz 16-bit stereo audio track, written in movie fragments so that a crash
// leaves a playable file, and left as a plain movie when finished. The real writer is FfmpegMovieWriter; recorder logic
// is tested against a fake.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/frame_memory.h"
#include "model/recording_format.h"

namespace ox {

// A media time: value / timescale seconds, or invalid.
struct MediaTime {
  int64_t value = 0;
  int32_t timescale = 0;  // 0 = invalid

  static MediaTime invalid() { return {}; }
  static MediaTime make(int64_t v, int32_t scale) { return {v, scale}; }
  // Seconds to ticks at `scale`, rounded to the nearest tick.
  static MediaTime fromSeconds(double seconds, int32_t scale);
  bool isValid() const { return timescale > 0; }
  double seconds() const { return isValid() ? double(value) / timescale : 0.0; }
  // This time expressed at `scale`, rounding toward positive infinity.
  int64_t ticksAtCeil(int32_t scale) const;
  MediaTime operator+(const MediaTime& other) const;
  MediaTime operator-(const MediaTime& other) const;
  // Compares exactly (cross-multiplied in 128 bits).
  int compare(const MediaTime& other) const;
  bool operator<(const MediaTime& o) const { return compare(o) < 0; }
  bool operator<=(const MediaTime& o) const { return compare(o) <= 0; }
  bool operator>(const MediaTime& o) const { return compare(o) > 0; }
  bool operator==(const MediaTime& o) const { return compare(o) == 0; }
};

// "mp4" in any letter case gives MPEG-4, every other extension QuickTime.
MovieFileType movieFileTypeForPath(const std::string& path);

// The codec the writer encodes with (DNxHD is written as ProRes 422).
using MovieVideoCodecType = RecordedCodecType;

// MPEG-4 files cannot carry ProRes: such a take is written with the QuickTime
// layout under its .mp4 name.
bool movieFileTypeCarries(MovieFileType type, MovieVideoCodecType codec);

// The writer's video settings: codec, encoded size and whether source frames
// of another size are scaled down into it.
struct MovieVideoSettings {
  MovieVideoCodecType codec = MovieVideoCodecType::proRes422HQ;
  int width = 0;   // encoded size
  int height = 0;
  bool scaleResizeAspect = false;
};

// How a frame buffer holds its picture.
enum class PixelLayout : uint8_t {
  // The devices' own: A,R,G,B bytes, rows bytesPerRow apart, at the source's size.
  argb,
  // 10-bit 4:2:2 packed to 2.5 bytes a pixel (argb_to_yuv.h), at the encoded
  // size: the ProRes encoders' words, in less than a device frame's bytes.
  packed422p10,
  // An encoder's own picture at the encoded size: planar 10-bit 4:2:2
  // (ProRes) or 8-bit 4:2:0 (H.264).
  yuv422p10,
  yuv420p,
};

// A buffer's layout and the size of the picture it holds.
struct FrameShape {
  PixelLayout layout = PixelLayout::argb;
  int width = 0;
  int height = 0;
  bool operator==(const FrameShape&) const = default;
};

// What a recorder makes of each device frame for a take of `video` from
// sourceWidth x sourceHeight frames, converting it once: the encoder's own
// picture (written smaller, or H.264), or, for ProRes at the source's size,
// whose picture (4 bytes a pixel) is larger than the device's frame, the
// packed form its encoder unpacks. The writer takes exactly this, or A,R,G,B.
FrameShape takeFrameShape(const MovieVideoSettings& video, int sourceWidth, int sourceHeight);

// Where a buffer's planes lie in its bytes: one (A,R,G,B or packed rows) or
// three (Y, Cb, Cr, each row 64-byte aligned), and the bytes it needs, with
// room after the last plane for encoders that read a little beyond it.
struct PlaneGeometry {
  int planes = 1;
  size_t offset[3] = {0, 0, 0};
  int stride[3] = {0, 0, 0};
  int rows[3] = {0, 0, 0};
  size_t bytes = 0;
};

// One frame buffer, of the shape its bytes hold.
struct PixelBuffer {
  PixelLayout layout = PixelLayout::argb;
  int width = 0;
  int height = 0;
  int bytesPerRow = 0;  // A,R,G,B rows (any stride of whole pixels); fixed by the shape for the others
  FrameBytes bytes;
  FrameShape shape() const { return {layout, width, height}; }
  PlaneGeometry geometry() const;
  size_t bytesNeeded() const { return geometry().bytes; }
  uint8_t* data() { return bytes.data(); }
  const uint8_t* data() const { return bytes.data(); }
  // Sized for `shape` (A,R,G,B rows of width * 4). The bytes first: a failed
  // resize leaves the buffer as it was, shape and all. Nothing is written:
  // whoever shapes a frame writes it whole.
  void reshape(FrameShape shape);
};
using PixelBufferPtr = std::shared_ptr<PixelBuffer>;

// Why a writer failed: its error text and, when the file itself could not
// be written or synced, the system's error number (ENOSPC, EDQUOT, EIO,
// ENODEV, ...); 0 when the encoding failed.
struct MovieWriterFailure {
  std::string error;
  int errorCode = 0;
  bool empty() const { return error.empty(); }
  // The drive (or the share) the file is on failed, not the encoding.
  bool drive() const { return errorCode != 0; }
};

// A take's writer failed mid-take (its drive, its encoder): what its
// recorder reports on the main thread as it happens, with the take's file.
using TakeFailureHandler = std::function<void(const std::string& path, const MovieWriterFailure& failure)>;

class MovieWriter {
 public:
  // Status numbers as the recorders print them.
  enum class Status : int { unknown = 0, writing = 1, completed = 2, failed = 3, cancelled = 4 };

  virtual ~MovieWriter() = default;

  virtual Status status() const = 0;
  // The last error, or "nil".
  virtual std::string error() const = 0;
  virtual MovieFileType fileType() const = 0;
  virtual const std::string& path() const = 0;

  virtual void setFragmentInterval(double seconds) = 0;
  // The input's own frame duration, as its format gives it at the take's
  // start, before startWriting: the file's header holds it from its first
  // byte, a take cut off by a crash has its last pictures timed by it, and
  // the take's last picture lasts it. Never a gap measured on the host.
  virtual void setNominalFrameDuration(MediaTime duration) { (void)duration; }

  // Inputs, before startWriting. The video input takes source frames of
  // sourceWidth x sourceHeight (the pool's size).
  virtual bool addVideoInput(const MovieVideoSettings& settings, int sourceWidth, int sourceHeight) = 0;
  // 48 kHz 16-bit stereo: AAC 256 kbit/s in MPEG-4, PCM otherwise.
  virtual bool addAudioInput() = 0;

  virtual bool startWriting() = 0;
  // Time zero of the file.
  virtual void startSession(MediaTime sourceTime) = 0;

  virtual bool isVideoReadyForMoreData() const = 0;
  virtual bool isAudioReadyForMoreData() const = 0;

  // A buffer to fill with a source frame; null when there is no pool (no
  // video input) or it is exhausted.
  virtual PixelBufferPtr makePixelBuffer() = 0;
  virtual bool appendVideo(PixelBufferPtr buffer, MediaTime time) = 0;
  // Interleaved 16-bit stereo at 48 kHz starting at `time`.
  virtual bool appendAudio(std::vector<int16_t> samples, int frames, MediaTime time) = 0;

  virtual void markVideoFinished() = 0;
  virtual void markAudioFinished() = 0;
  // Finishes the file; `done` runs on the writer's own thread afterwards.
  virtual void finishWriting(std::function<void()> done) = 0;
  // Once finished: the length of the file as written (its duration as any
  // reader of the file sees it), or none where the file cannot be read.
  virtual std::optional<double> finishedSeconds() const { return std::nullopt; }
  // Once finished: the video frames the file holds, where they could be counted.
  virtual std::optional<int64_t> finishedVideoFrames() const { return std::nullopt; }

  // Called once, on one of the writer's threads and with no lock of the
  // writer held, when it first fails, so a take hears of a failing drive as
  // it happens. Set before startWriting.
  virtual void setFailureHandler(std::function<void(const MovieWriterFailure&)> handler) { (void)handler; }
  // The first failure; empty while the writer has not failed.
  virtual MovieWriterFailure failure() const {
    return status() == Status::failed ? MovieWriterFailure{error(), 0} : MovieWriterFailure{};
  }
};

// Makes a writer for a new file at `path`; the file must not exist (a take is
// never overwritten). Null and `error` filled on failure.
using MovieWriterFactory =
    std::function<std::unique_ptr<MovieWriter>(const std::string& path, MovieFileType type, std::string* error)>;

// The FFmpeg writer's factory.
MovieWriterFactory ffmpegMovieWriterFactory();

// Fragment interval every recorder sets: 2 s (1200/600).
struct RecordingSafety {
  static MediaTime fragmentInterval() { return MediaTime::make(1200, 600); }
};

}  // namespace ox

namespace ox {

// What a take is recorded as: the writer's codec, the codec's name for log
// lines (e.g. "proRes422HQ", "dnxhd"), and the size divisor (1 full, 2 half,
// 3 third, 4 quarter).
struct RecordingChoice {
  MovieVideoCodecType codec = MovieVideoCodecType::proRes422HQ;
  std::string codecName = "proRes422HQ";
  int scale = 1;

  // The project's choices as the recorders take them.
  static RecordingChoice from(VideoCodec codec, RecordingScale scale);
};

// The writer's video settings for a take of that choice from a source size.
MovieVideoSettings recordingVideoSettings(const RecordingChoice& choice, int width, int height);

}  // namespace ox
