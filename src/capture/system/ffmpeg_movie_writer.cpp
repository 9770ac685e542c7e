#include "capture/system/ffmpeg_movie_writer.h"
#include "base/main_thread.h"

#include "base/ffmpeg_handles.h"
#include "base/file_sync.h"
#include "base/frame_memory.h"
#include "base/media_input.h"
#include "capture/system/encoder_cores.h"
#include "capture/system/frame_conversion.h"
#include "capture/system/mov_finalize.h"
#include "capture/system/mov_fragments.h"
#include "base/print.h"
#include "base/serial_queue.h"
#include "model/image/row_pool.h"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace ox {

// ---- MediaTime -------------------------------------------------------------

MediaTime MediaTime::fromSeconds(double seconds, int32_t scale) {
  if (scale <= 0) return invalid();
  return {static_cast<int64_t>(std::llround(seconds * scale)), scale};
}

int64_t MediaTime::ticksAtCeil(int32_t scale) const {
  if (!isValid() || scale <= 0) return 0;
  __int128 num = static_cast<__int128>(value) * scale;
  __int128 q = num / timescale;
  if (num % timescale != 0 && num > 0) q += 1;
  return static_cast<int64_t>(q);
}

MediaTime MediaTime::operator+(const MediaTime& o) const {
  if (!isValid()) return o;
  if (!o.isValid()) return *this;
  if (timescale == o.timescale) return {value + o.value, timescale};
  const int32_t scale = std::max(timescale, o.timescale);
  return {av_rescale(value, scale, timescale) + av_rescale(o.value, scale, o.timescale), scale};
}

MediaTime MediaTime::operator-(const MediaTime& o) const {
  return *this + MediaTime{-o.value, o.timescale};
}

int MediaTime::compare(const MediaTime& o) const {
  if (!isValid() || !o.isValid()) return isValid() == o.isValid() ? 0 : (isValid() ? 1 : -1);
  const __int128 a = static_cast<__int128>(value) * o.timescale;
  const __int128 b = static_cast<__int128>(o.value) * timescale;
  return a < b ? -1 : (a > b ? 1 : 0);
}

// ---- file type rules ---------------------------------------------------------

MovieFileType movieFileTypeForPath(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const auto dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return MovieFileType::quickTimeMovie;
  return movieFileTypeForExtension(std::string_view(path).substr(dot + 1));
}

bool movieFileTypeCarries(MovieFileType type, MovieVideoCodecType codec) {
  return type == MovieFileType::quickTimeMovie || codec == MovieVideoCodecType::h264;
}

namespace {

constexpr int kVideoTimescale = 90000;
constexpr int kAudioRate = 48000;
constexpr int kAudioChunk = 1024;
constexpr int64_t kMaxSilenceFill = int64_t{kAudioRate} * 60;

struct BufferPoolFree {
  void operator()(AVBufferPool* p) const { av_buffer_pool_uninit(&p); }
};
struct FormatFree {
  void operator()(AVFormatContext* f) const {
    if (f->pb) {
      av_freep(&f->pb->buffer);
      avio_context_free(&f->pb);
    }
    avformat_free_context(f);
  }
};

using FormatPtr = std::unique_ptr<AVFormatContext, FormatFree>;

// The file the muxer writes to; `limit` stands in for a drive that fills:
// every write that reaches past that byte of the file fails.
struct OutFile {
  int fd = -1;
  int64_t limit = -1;
  const std::function<void()>* beforeWrite = nullptr;
};

// The system's error number behind an FFmpeg error code, or 0.
int posixErrorCode(int averror) { return averror < 0 && averror > -4096 ? -averror : 0; }

int writeFd(void* opaque, uint8_t* buf, int size) {
  auto* out = static_cast<OutFile*>(opaque);
  const int fd = out->fd;
  if (out->beforeWrite && *out->beforeWrite) (*out->beforeWrite)();
  if (out->limit >= 0) {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at >= 0 && at + size > out->limit) {
      // As a full drive does: what fits is written, then the write fails.
      const int64_t room = std::max<int64_t>(0, out->limit - at);
      if (room > 0) (void)::write(fd, buf, static_cast<size_t>(room));
      return AVERROR(ENOSPC);
    }
  }
  int done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, buf + done, static_cast<size_t>(size - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return AVERROR(errno);
    }
    done += static_cast<int>(n);
  }
  return size;
}

int64_t seekFd(void* opaque, int64_t offset, int whence) {
  const int fd = static_cast<OutFile*>(opaque)->fd;
  if (whence & AVSEEK_SIZE) {
    struct stat st {};
    return fstat(fd, &st) == 0 ? st.st_size : AVERROR(errno);
  }
  const off_t r = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
  return r < 0 ? AVERROR(errno) : r;
}

struct AudioJob {
  std::vector<int16_t> samples;
  int frames = 0;
  MediaTime time;
  uint64_t beforeFrame = 0;  // the video frames handed over before it
};
struct FinishJob {
  std::function<void()> done;
};
using Job = std::variant<AudioJob, FinishJob>;

// A source frame on its way to an encoder, numbered in the order it came.
struct VideoWork {
  uint64_t seq = 0;
  PixelBufferPtr source;
  FramePtr converted;  // already converted on arrival
  int64_t pts = 0;
  bool key = false;
};

// Zeroed plane buffers in frame memory, so a take's first frames do not
// stall on page faults.
AVBufferRef* allocPlane(size_t size) {
  void* p = allocateFrameMemory(size);
  if (!p) return nullptr;
  AVBufferRef* b = av_buffer_create(
      static_cast<uint8_t*>(p), size,
      [](void* opaque, uint8_t* data) { freeFrameMemory(data, reinterpret_cast<size_t>(opaque)); },
      reinterpret_cast<void*>(size), 0);
  if (!b) freeFrameMemory(p, size);
  return b;
}

// Encoded frames a take may hold beyond its frames still to encode: two
// seconds at 25 fps, one fragment's worth, as a fragment's flush to the file
// can take a few hundred milliseconds.
constexpr int kMaxUnwrittenFrames = 50;

// One encoder context and the thread that runs it; its converter (and scaler) is its own too.
struct VideoEncoder {
  CodecContextPtr ctx;
  ArgbConverter argb;
  FramePtr picture;  // ProRes: the picture it converts or unpacks each frame into, reused
  std::thread thread;
  bool warmUp = false;  // encodes a throwaway frame before it takes work
  int framesEncoded = 0;  // under the writer's mutex
  bool retired = false;   // under the writer's mutex: let go mid-take, its context freed
};

// A running mean that follows change: the last few dozen values weigh most.
struct RecentMean {
  double mean = 0;
  int count = 0;
  void add(double v) {
    mean = count == 0 ? v : mean + (v - mean) / std::min(count + 1, 16);
    ++count;
  }
};

// Encoder threads of every take in the process: a take adds one only while
// the cores have room for it, so two takes share the cores rather than each
// holding an encoder (and its packet buffer) per core.
std::atomic<int> gVideoEncoderThreads{0};

// One more encoder thread for a take that runs `running` now: its first
// always (it cannot do without), its second while all takes' encoders are
// fewer than the CPUs (at 1080p one alone is barely real time), any more
// only while they are fewer than the cores other work leaves them (`cores`):
// beyond those an encoder gains no speed, only waits for a core.
bool takeEncoderThreadSlot(int running, const std::function<int()>& cores) {
  const int limit = running == 0 ? INT32_MAX : running == 1 ? usableCpus() : cores ? cores() : coresForEncoders();
  int n = gVideoEncoderThreads.load();
  do {
    if (n >= limit) return false;
  } while (!gVideoEncoderThreads.compare_exchange_weak(n, n + 1));
  return true;
}

// Encoders a take of each format (codec and encoded size) last needed on
// this machine, so the next take of it starts with them.
struct EncodedFormat {
  MovieVideoCodecType codec;
  int width, height;
  auto operator<=>(const EncodedFormat&) const = default;
};
std::mutex gEncodersNeededMutex;
std::map<EncodedFormat, int> gEncodersNeeded;

int encodersLastNeeded(const EncodedFormat& f) {
  std::lock_guard g(gEncodersNeededMutex);
  const auto it = gEncodersNeeded.find(f);
  return it == gEncodersNeeded.end() ? 0 : it->second;
}

void rememberEncodersNeeded(const EncodedFormat& f, int n) {
  std::lock_guard g(gEncodersNeededMutex);
  gEncodersNeeded[f] = n;
}

// ---- ProRes encoders made ready before a take ---------------------------------

// What a take's encoders can have done before R without holding memory at
// rest: opened, each with its picture mapped (not yet touched). An encoder's
// first frame is still slow: libavcodec then zeroes its packet buffer in full
// (16 bytes a pixel, 33 MB at 1080p; the encoder sizes it itself and takes no
// buffer of ours), and that buffer stays with the encoder until it is freed.
// So a take warms its encoders on their own threads as it starts, and frees
// them, buffers and all, when it ends; the next take's are opened afresh.
struct ReadyEncoder {
  CodecContextPtr ctx;
  FramePtr picture;
};
// Encoders kept in all: two takes' worth of the usual two.
constexpr size_t kShelvedEncoders = 4;

struct EncoderShelf {
  std::mutex mutex;
  std::vector<std::pair<EncodedFormat, ReadyEncoder>> kept;  // oldest first
  std::map<EncodedFormat, int> preparing;                    // encoders being made ready
};
// Lives for the process: kept encoders are freed by the system at exit.
EncoderShelf& encoderShelf() {
  static auto* shelf = new EncoderShelf;
  return *shelf;
}

std::optional<ReadyEncoder> takeReadyEncoder(const EncodedFormat& f) {
  auto& shelf = encoderShelf();
  std::lock_guard g(shelf.mutex);
  for (auto it = shelf.kept.begin(); it != shelf.kept.end(); ++it) {
    if (!(it->first == f)) continue;
    ReadyEncoder e = std::move(it->second);
    shelf.kept.erase(it);
    return e;
  }
  return std::nullopt;
}

int readyEncodersOf(const EncodedFormat& f) {
  auto& shelf = encoderShelf();
  std::lock_guard g(shelf.mutex);
  return static_cast<int>(std::count_if(shelf.kept.begin(), shelf.kept.end(),
                                        [&](const auto& k) { return k.first == f; }));
}

// Keeps `e` for the next take of `f`, up to `most` of that format; the
// oldest kept of any format goes first when the shelf is full.
void shelveEncoder(const EncodedFormat& f, ReadyEncoder e, int most) {
  std::vector<ReadyEncoder> freed;  // freed outside the lock
  auto& shelf = encoderShelf();
  {
    std::lock_guard g(shelf.mutex);
    const auto same = std::count_if(shelf.kept.begin(), shelf.kept.end(), [&](const auto& k) { return k.first == f; });
    if (same >= most) {
      freed.push_back(std::move(e));
    } else {
      shelf.kept.emplace_back(f, std::move(e));
      while (shelf.kept.size() > kShelvedEncoders) {
        freed.push_back(std::move(shelf.kept.front().second));
        shelf.kept.erase(shelf.kept.begin());
      }
    }
  }
}


// A picture of `format` in frame memory, each plane padded to 64 bytes a row.
FramePtr makePicture(int width, int height, AVPixelFormat format) {
  FramePtr frame(av_frame_alloc());
  if (!frame) return nullptr;
  const bool h264 = format == AV_PIX_FMT_YUV420P;
  const int bytesPerSample = h264 ? 1 : 2;
  frame->format = format;
  frame->width = width;
  frame->height = height;
  for (int p = 0; p < 3; ++p) {
    const int w = p == 0 ? width : width / 2;
    const int h = p == 0 || !h264 ? height : height / 2;
    frame->linesize[p] = (w * bytesPerSample + 63) / 64 * 64;
    frame->buf[p] = allocPlane(static_cast<size_t>(frame->linesize[p]) * h + AV_INPUT_BUFFER_PADDING_SIZE);
    if (!frame->buf[p]) return nullptr;
    frame->data[p] = frame->buf[p]->data;
  }
  return frame;
}

// Encodes `picture`, fresh and so all zeros (a flat picture), and drops the
// packet: the encoder's packet buffer is allocated (and zeroed in full by
// libavcodec) from here on. The picture's pages are faulted in for the
// frames it is converted into next, but not written: they are zeros already.
void warmUpEncoder(AVCodecContext* ctx, AVFrame* picture) {
  for (int p = 0; p < 3; ++p) prefaultFrameMemory(picture->buf[p]->data, picture->buf[p]->size);
  picture->pts = 0;
  if (avcodec_send_frame(ctx, picture) < 0) return;
  PacketPtr pkt(av_packet_alloc());
  while (pkt && avcodec_receive_packet(ctx, pkt.get()) >= 0) av_packet_unref(pkt.get());
}

SerialQueue& preparationQueue() {
  static auto* queue = new SerialQueue("oxbrill.encode.prepare");
  return *queue;
}

// Encoders a take keeps beyond what it needs on average: its frames come
// evenly, but an encoder is now and then held up (another program takes
// its core, a picture is harder), and the frames then wait for the others.
constexpr double kEncoderHeadroom = 1.5;
// Frames measured before the measure is trusted.
constexpr int kMeasuredFrames = 8;
// Frames in a row that found an encoder free before a take lets one go that
// its rate no longer needs (two seconds at 25 fps): a burst's encoder, and
// its packet buffer, do not stay for the rest of the take.
constexpr int kSteadyFramesToRetire = 50;

class FfmpegMovieWriter final : public MovieWriter {
 public:
  FfmpegMovieWriter(std::string path, MovieFileType type, int fd, FfmpegMovieWriterOptions options)
      : path_(std::move(path)), type_(type), fd_(fd), options_(std::move(options)) {}

  ~FfmpegMovieWriter() override {
    bool finishNeeded = false;
    {
      std::lock_guard lock(mutex_);
      finishNeeded = (status_ == Status::writing || (status_ == Status::failed && worker_.joinable())) &&
                     !finishQueued_;
    }
    // A writer dropped while writing still finishes its file: a take is never lost.
    if (finishNeeded) finishWriting({});
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    // The completion may drop the writer on the writer's own thread; run() touches nothing after it.
    if (worker_.joinable()) {
      if (worker_.get_id() == std::this_thread::get_id()) {
        worker_.detach();
      } else {
        requireMayBlock("a movie writer's worker joined");
        worker_.join();
      }
    }
    stopEncoders();  // a failed take's encoders still run down what was queued
    closeFd();
    if (!headerWritten_) ::unlink(path_.c_str());  // only ever our own empty file
    // The take's encoders, packets and muxer go now. Their large blocks are
    // mapped on their own and heaps give back their free tops
    // (settleHeapThresholds), so nothing is trimmed here: a trim walks the
    // main heap under its lock, and the window's thread waited on it for
    // up to a quarter of a second under load.
    encoders_.clear();
    firstEncoder_.reset();
    encoded_.clear();
    pool_.clear();
    fragments_.reset();
    aenc_.reset();
    fmt_.reset();
  }

  Status status() const override {
    std::lock_guard lock(mutex_);
    return status_;
  }
  std::string error() const override {
    std::lock_guard lock(mutex_);
    return error_.empty() ? "nil" : error_;
  }
  MovieFileType fileType() const override { return type_; }
  const std::string& path() const override { return path_; }

  void setFragmentInterval(double seconds) override { fragmentSeconds_ = seconds; }
  void setNominalFrameDuration(MediaTime duration) override {
    std::lock_guard lock(mutex_);
    if (status_ != Status::unknown || !duration.isValid() || duration.value <= 0) return;
    nominalFrameTicks_ = std::max<int64_t>(1, av_rescale(duration.value, kVideoTimescale, duration.timescale));
  }

  bool addVideoInput(const MovieVideoSettings& settings, int sourceWidth, int sourceHeight) override {
    std::lock_guard lock(mutex_);
    if (status_ != Status::unknown || hasVideo_) return false;
    if (settings.width < 2 || settings.height < 2 || sourceWidth < 1 || sourceHeight < 1) return false;
    video_ = settings;
    sourceWidth_ = sourceWidth;
    sourceHeight_ = sourceHeight;
    hasVideo_ = true;
    return true;
  }

  bool addAudioInput() override {
    std::lock_guard lock(mutex_);
    if (status_ != Status::unknown || hasAudio_) return false;
    hasAudio_ = true;
    return true;
  }

  bool startWriting() override {
    {
      std::lock_guard lock(mutex_);
      if (status_ != Status::unknown) return false;
      std::string err = openOutput();
      if (err.empty()) {
        takeEncoderThreadSlot(0, nullptr);
        const bool warming = firstEncoder_->warmUp;
        if (warming) ++warmingEncoders_;
        if (!startEncoder(std::move(firstEncoder_))) {
          gVideoEncoderThreads.fetch_sub(1);
          if (warming) --warmingEncoders_;
          err = "no encoder thread";
        }
      }
      // ProRes starts with what the format last needed here, and at least a
      // second encoder getting ready beside the first, which the first frames
      // find cold: at 1080p one alone is barely real time.
      if (err.empty() && video_.codec != MovieVideoCodecType::h264) {
        const int start = std::min(maxEncoders_, std::max(2, encodersLastNeeded(format())));
        while (runningEncoders_ < start && addWarmingEncoder()) {
        }
      }
      if (err.empty()) {
        coldStart_ = warmingEncoders_ > 0;
        status_ = Status::writing;
        worker_ = std::thread([this] { run(); });
        return true;
      }
      status_ = Status::failed;
      error_ = err;
    }
    announceFailure();
    return false;
  }

  void setFailureHandler(std::function<void(const MovieWriterFailure&)> handler) override {
    std::lock_guard lock(mutex_);
    failureHandler_ = std::move(handler);
  }

  MovieWriterFailure failure() const override {
    std::lock_guard lock(mutex_);
    if (status_ != Status::failed) return {};
    return {error_, errorCode_};
  }

  std::optional<int64_t> finishedVideoFrames() const override {
    std::lock_guard lock(mutex_);
    return finishedVideoFrames_;
  }

  void startSession(MediaTime sourceTime) override {
    std::lock_guard lock(mutex_);
    sessionStart_ = sourceTime.isValid() ? sourceTime : MediaTime::make(0, kVideoTimescale);
  }

  bool isVideoReadyForMoreData() const override {
    std::lock_guard lock(mutex_);
    // Frames still to encode are the big ones (whole source pictures); the
    // packets of encoded ones may wait longer, while a finished fragment
    // goes to the file.
    return status_ == Status::writing && hasVideo_ && !finishQueued_ && unencodedVideo() < unencodedBound() &&
           pendingVideo_ < unencodedBound() + kMaxUnwrittenFrames;
  }
  bool isAudioReadyForMoreData() const override {
    std::lock_guard lock(mutex_);
    return status_ == Status::writing && hasAudio_ && !finishQueued_ && pendingAudio_ < 256;
  }

  PixelBufferPtr makePixelBuffer() override {
    std::lock_guard lock(mutex_);
    if (!hasVideo_) return nullptr;
    for (auto& b : pool_) {
      if (b.use_count() == 1) return b;
    }
    if (static_cast<int>(pool_.size()) >= unencodedBound() + 4) return nullptr;
    auto b = std::make_shared<PixelBuffer>();
    b->width = sourceWidth_;
    b->height = sourceHeight_;
    b->bytesPerRow = ((sourceWidth_ * 4) + 63) / 64 * 64;
    b->bytes.resize(static_cast<size_t>(b->bytesPerRow) * sourceHeight_);  // filled whole by the caller
    pool_.push_back(b);
    return b;
  }

  bool appendVideo(PixelBufferPtr buffer, MediaTime time) override {
    if (!buffer || !time.isValid()) return false;
    FramePtr converted;
    {
      std::lock_guard lock(mutex_);
      if (status_ != Status::writing || !hasVideo_ || finishQueued_) return false;
      // A,R,G,B at the source's size, or what a recorder made of it for this take; whole rows of whole pixels.
      const bool argb = buffer->layout == PixelLayout::argb;
      if (argb ? buffer->width != sourceWidth_ || buffer->height != sourceHeight_ ||
                     buffer->bytesPerRow < buffer->width * 4
               : !(buffer->shape() == takeFrameShape(video_, sourceWidth_, sourceHeight_)))
        return false;
      if (buffer->bytes.size() < buffer->bytesNeeded()) return false;
    }
    if (convertOnArrival_ && buffer->layout == PixelLayout::argb) {
      // The one encoder runs threads of its own: converting here, beside it,
      // keeps its input thread free to feed them; on this thread alone (about
      // a millisecond), not waking the row pool's threads in among x264's.
      std::lock_guard g(arrivalMutex_);
      converted = pooledFrame();
      if (!converted || !arrivalConverter_.convert(buffer->data(), buffer->bytesPerRow, sourceWidth_, sourceHeight_,
                                                   frameTarget(converted.get())))
        return false;
      buffer.reset();
    }
    {
      std::lock_guard lock(mutex_);
      if (status_ != Status::writing || finishQueued_) return false;
      const MediaTime rel = time - sessionStart_;
      int64_t pts = av_rescale(rel.value, kVideoTimescale, rel.timescale);
      if (pts < 0) return true;  // before time zero: not part of the file
      if (lastVideoPts_ >= 0 && pts <= lastVideoPts_) pts = lastVideoPts_ + 1;
      if (lastVideoPts_ >= 0) framePeriod_.add(double(pts - lastVideoPts_) / kVideoTimescale);
      lastVideoPts_ = pts;
      const bool key = pts >= nextKeyPts_;
      if (key) nextKeyPts_ = pts + keyInterval_;
      ++pendingVideo_;
      // A frame is converted or unpacked by the encoder that takes it, straight from the caller's buffer.
      videoWork_.push_back(VideoWork{nextVideoSeq_++, std::move(buffer), std::move(converted), pts, key});
      growIfNeeded();
    }
    workCv_.notify_one();
    return true;
  }

  bool appendAudio(std::vector<int16_t> samples, int frames, MediaTime time) override {
    if (frames < 1 || !time.isValid() || samples.size() < static_cast<size_t>(frames) * 2) return false;
    {
      std::lock_guard lock(mutex_);
      if (status_ != Status::writing || !hasAudio_ || finishQueued_) return false;
      ++pendingAudio_;
      jobs_.push_back(AudioJob{std::move(samples), frames, time, nextVideoSeq_});
    }
    cv_.notify_all();
    return true;
  }

  void markVideoFinished() override {}
  void markAudioFinished() override {}
  std::optional<double> finishedSeconds() const override {
    std::lock_guard lock(mutex_);
    return finishedSeconds_;
  }

  void finishWriting(std::function<void()> done) override {
    {
      std::lock_guard lock(mutex_);
      // A failed take is finished too: what it holds reaches the file.
      if ((status_ == Status::writing || (status_ == Status::failed && worker_.joinable())) && !finishQueued_) {
        finishQueued_ = true;
        jobs_.push_back(FinishJob{std::move(done)});
        cv_.notify_all();
        return;
      }
    }
    if (done) done();
  }

 private:

  void closeFd() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

  // A video encoder context for the take's settings, opened; null with `error` on failure.
  CodecContextPtr openVideoEncoder(std::string* error) const {
    if (video_.codec != MovieVideoCodecType::h264) return openProResEncoder(video_.codec, encWidth_, encHeight_, globalHeader_, error);
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) {
      *error = "encoder not available: libx264";
      return nullptr;
    }
    CodecContextPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx) {
      *error = "no memory";
      return nullptr;
    }
    ctx->width = encWidth_;
    ctx->height = encHeight_;
    ctx->time_base = AVRational{1, kVideoTimescale};
    ctx->pix_fmt = pixFmt_;
    ctx->color_primaries = AVCOL_PRI_BT709;
    ctx->color_trc = AVCOL_TRC_BT709;
    ctx->colorspace = AVCOL_SPC_BT709;
    ctx->color_range = AVCOL_RANGE_MPEG;
    ctx->thread_count = 0;  // x264's own threads; its frames depend on each other
    ctx->max_b_frames = 0;
    ctx->framerate = AVRational{30, 1};  // a hint for level and rate control; stamps decide the timing
    ctx->gop_size = 1 << 20;  // keyframes are forced at fragment boundaries
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "preset", "veryfast", 0);
    av_dict_set(&opts, "crf", "18", 0);
    if (globalHeader_) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int r = avcodec_open2(ctx.get(), codec, &opts);
    av_dict_free(&opts);
    if (r < 0) {
      *error = "video encoder: " + avError(r);
      return nullptr;
    }
    return ctx;
  }

  // Builds the muxer, the first video encoder and the audio encoder; an empty
  // result is success. Under mutex_.
  std::string openOutput() {
    if (!hasVideo_) return "no video input";
    const bool mp4Layout = type_ == MovieFileType::mpeg4 && movieFileTypeCarries(type_, video_.codec);
    AVFormatContext* raw = nullptr;
    int r = avformat_alloc_output_context2(&raw, nullptr, mp4Layout ? "mp4" : "mov", nullptr);
    if (r < 0 || !raw) return "muxer: " + avError(r);
    fmt_.reset(raw);
    auto* ioBuf = static_cast<uint8_t*>(av_malloc(1 << 16));
    out_.fd = fd_;
    out_.limit = options_.failWritesAfterBytes;
    out_.beforeWrite = &options_.beforeFileWrite;
    fmt_->pb = avio_alloc_context(ioBuf, 1 << 16, 1, &out_, nullptr, writeFd, seekFd);
    if (!fmt_->pb) {
      av_free(ioBuf);
      return "no memory";
    }
    fmt_->max_interleave_delta = 1000000;
    fmt_->flush_packets = 1;  // each finished fragment reaches the file at once
    globalHeader_ = (fmt_->oformat->flags & AVFMT_GLOBALHEADER) != 0;

    // Video encoder. Sizes are made even (a 4:2:x encoder needs them so):
    // an odd full-size source loses its last column or row.
    encWidth_ = video_.width & ~1;
    encHeight_ = video_.height & ~1;
    const bool h264 = video_.codec == MovieVideoCodecType::h264;
    pixFmt_ = h264 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUV422P10LE;
    // ProRes frames stand alone: each goes to whichever single-thread encoder
    // is free, and the pool grows only as far as the rate needs, since each
    // keeps a packet buffer of 16 bytes a pixel (33 MB at 1080p) that
    // libavcodec zeroes in full on its first frame.
    maxEncoders_ = h264 ? 1 : options_.maxEncoders > 0 ? options_.maxEncoders : usableCpus();
    maxEncoders_ = std::clamp(maxEncoders_, 1, std::max(1, options_.maxPendingVideoFrames));
    convertOnArrival_ = h264;
    std::string err;
    auto first = std::make_unique<VideoEncoder>();
    // A ProRes encoder gets its packet buffer before it takes frames.
    if (!h264) {
      takeReady(*first);
      first->warmUp = true;
    }
    if (!first->ctx) first->ctx = openVideoEncoder(&err);
    if (!first->ctx) return err;
    vst_ = avformat_new_stream(fmt_.get(), nullptr);
    vst_->time_base = AVRational{1, kVideoTimescale};
    avcodec_parameters_from_context(vst_->codecpar, first->ctx.get());
    if (!h264) vst_->codecpar->profile = first->ctx->profile;  // MXF-named and MOV files read it from here
    firstEncoder_ = std::move(first);
    if (!makePlanePools()) return "no memory";

    if (hasAudio_) {
      const bool aac = type_ == MovieFileType::mpeg4;
      const AVCodec* ac = avcodec_find_encoder(aac ? AV_CODEC_ID_AAC : AV_CODEC_ID_PCM_S16LE);
      if (!ac) return "audio encoder not available";
      aenc_.reset(avcodec_alloc_context3(ac));
      aenc_->sample_rate = kAudioRate;
      aenc_->sample_fmt = aac ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16;
      av_channel_layout_default(&aenc_->ch_layout, 2);
      aenc_->time_base = AVRational{1, kAudioRate};
      if (aac) aenc_->bit_rate = 256000;
      if (globalHeader_) aenc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
      if ((r = avcodec_open2(aenc_.get(), ac, nullptr)) < 0) return "audio encoder: " + avError(r);
      ast_ = avformat_new_stream(fmt_.get(), nullptr);
      ast_->time_base = AVRational{1, kAudioRate};
      avcodec_parameters_from_context(ast_->codecpar, aenc_.get());
      audioChunk_ = aenc_->frame_size > 0 ? aenc_->frame_size : kAudioChunk;
    }

    // ProRes with PCM sound: the muxer writes the header, the fragments are
    // written from the packets themselves. The rest (x264's stream rewritten
    // for the file, AAC's priming) is left to the muxer.
    const bool ownFragments = !h264 && (!hasAudio_ || type_ != MovieFileType::mpeg4) && !options_.muxerFragments;
    const double fragmentSeconds = std::max(0.1, fragmentSeconds_);
    AVDictionary* mopts = nullptr;
    if (ownFragments) {
      av_dict_set(&mopts, "movflags", "+delay_moov+default_base_moof+frag_custom", 0);
    } else {
      const auto fragUs = static_cast<int64_t>(fragmentSeconds * 1e6);
      av_dict_set_int(&mopts, "frag_duration", fragUs, 0);
      av_dict_set(&mopts, "movflags", "+delay_moov+default_base_moof", 0);
    }
    r = avformat_write_header(fmt_.get(), &mopts);
    av_dict_free(&mopts);
    if (r < 0) {
      errorCode_ = posixErrorCode(fmt_->pb->error < 0 ? fmt_->pb->error : r);
      return "header: " + avError(r);
    }
    headerWritten_ = true;
    if (ownFragments)
      fragments_ = std::make_unique<MovFragments>(fmt_.get(), fragmentSeconds, fd_,
                                                  av_rescale_q(nominalFrameTicks_, AVRational{1, kVideoTimescale},
                                                               vst_->time_base));
    keyInterval_ = static_cast<int64_t>(std::llround(fragmentSeconds * kVideoTimescale));
    return {};
  }

  // ---- the encoder pool (its bookkeeping under mutex_) ------------------------

  // Starts the encoder's thread, which holds one of the process's encoder
  // slots (taken by the caller) until it ends.
  bool startEncoder(std::unique_ptr<VideoEncoder> encoder) {
    if (!encoder) return false;
    // Retired encoders' threads have ended, or end without the mutex: joined
    // here, so a take that lets encoders go and adds them again keeps no
    // thread (and its stack) per round.
    std::erase_if(encoders_, [](const std::unique_ptr<VideoEncoder>& r) {
      if (!r->retired) return false;
      if (r->thread.joinable()) r->thread.join();
      return true;
    });
    VideoEncoder* e = encoder.get();
    encoders_.push_back(std::move(encoder));
    ++runningEncoders_;
    try {
      e->thread = std::thread([this, e] {
        pthread_setname_np(pthread_self(), "oxbrill.encode");
        encoderLoop(*e);
        gVideoEncoderThreads.fetch_sub(1);
      });
    } catch (const std::system_error&) {
      encoders_.pop_back();
      --runningEncoders_;
      return false;
    }
    mostEncoders_ = std::max(mostEncoders_, runningEncoders_);
    if (options_.encodersUsed) {
      const int n = runningEncoders_;
      int seen = options_.encodersUsed->load();
      while (seen < n && !options_.encodersUsed->compare_exchange_weak(seen, n)) {
      }
    }
    return true;
  }

  // The encoders the take's rate needs with headroom: the encoders busy on
  // average (the time an encoder spends on a frame, its waits for a core
  // included, over the time between frames) times the headroom. None until
  // enough frames were measured.
  int encodersNeeded() const {
    if (encodeSeconds_.count < kMeasuredFrames || framePeriod_.count < kMeasuredFrames || framePeriod_.mean <= 0)
      return 0;
    const double busy = encodeSeconds_.mean / framePeriod_.mean;
    return std::clamp(static_cast<int>(std::ceil(busy * kEncoderHeadroom)), 1, maxEncoders_);
  }

  // One more encoder before frames wait for one: when the rate needs it
  // (`encodersNeeded`). Frames that wait all the same (a burst, a stall) get
  // one more once a quarter of what may wait is waiting with every encoder
  // busy, whatever the measure says: a lost frame costs more than an
  // encoder's memory. A take in real time stays with the few its rate needs;
  // one encoding flat out grows to a core each.
  void growIfNeeded() {
    const int count = runningEncoders_;
    if (encodersStopping_ || count >= maxEncoders_) return;
    if (count < encodersNeeded()) {
      addWarmingEncoder();
      return;
    }
    // Not while an encoder is still getting ready, and the frames that queued
    // meanwhile waited for it, not for want of encoders: at a take's cold
    // start all of them, however many, so that only a queue grown a burst's
    // worth beyond what they left (its lowest since) is a burst. Encoders
    // that drain them as more come need no other, whose packet buffer would
    // outlast the backlog.
    if (warmingEncoders_ > 0) return;
    if (busyEncoders_ >= count && static_cast<int>(videoWork_.size()) - warmUpBacklog_ >= burstBacklog())
      addWarmingEncoder();
  }

  // Frames waiting with every encoder busy that make a burst.
  int burstBacklog() const { return std::max(1, options_.maxPendingVideoFrames / 4); }

  EncodedFormat format() const { return {video_.codec, encWidth_, encHeight_}; }

  // An encoder's first frame is several times slower than the rest (its
  // packet buffer is zeroed and faulted in): an added encoder spends it on a
  // throwaway frame, so it holds up no frame of the take, which is written in
  // order. Under mutex_.
  bool addWarmingEncoder() {
    const int count = runningEncoders_;
    if (encodersStopping_ || count >= maxEncoders_ || !takeEncoderThreadSlot(count, options_.coresForEncoders))
      return false;
    std::string err;
    auto e = std::make_unique<VideoEncoder>();
    e->warmUp = true;
    ++warmingEncoders_;
    if (!takeReady(*e)) e->ctx = openVideoEncoder(&err);
    // The take goes on with the encoders it has.
    if (!e->ctx || !startEncoder(std::move(e))) {
      gVideoEncoderThreads.fetch_sub(1);
      --warmingEncoders_;
      maxEncoders_ = count;
      return false;
    }
    return true;
  }

  // Gives `e` an encoder of the take's format made ready before; false when there is none.
  bool takeReady(VideoEncoder& e) {
    auto ready = takeReadyEncoder(format());
    if (!ready) return false;
    e.ctx = std::move(ready->ctx);
    e.picture = std::move(ready->picture);
    return true;
  }

  void encoderLoop(VideoEncoder& e) {
    if (e.warmUp) {
      warmUp(e);
      noteEncoderCpuTime();
      if (options_.encoderReady) options_.encoderReady();
    }
    std::unique_lock lock(mutex_);
    if (e.warmUp && --warmingEncoders_ == 0) {
      // After the take's first encoders, all that waited for them; after a
      // burst's, up to a burst's worth.
      const int waiting = static_cast<int>(videoWork_.size());
      warmUpBacklog_ = coldStart_ ? waiting : std::min(waiting, burstBacklog());
      if (videoWork_.empty()) coldStart_ = false;
    }
    if (e.warmUp && options_.encoderCountedReady) {
      lock.unlock();
      options_.encoderCountedReady();
      lock.lock();
    }
    for (;;) {
      workCv_.wait(lock, [&] { return encodersStopping_ || !videoWork_.empty(); });
      if (videoWork_.empty()) return;
      VideoWork work = std::move(videoWork_.front());
      videoWork_.pop_front();
      ++busyEncoders_;
      // A frame found this encoder free only if none is left waiting behind it.
      steadyFrames_ = videoWork_.empty() ? steadyFrames_ + 1 : 0;
      warmUpBacklog_ = std::min(warmUpBacklog_, static_cast<int>(videoWork_.size()));
      if (videoWork_.empty() && warmingEncoders_ == 0) coldStart_ = false;
      growIfNeeded();
      // Frames before a failing one are still encoded and written.
      const bool skip = status_ == Status::failed && (writeFailed_ || work.seq > failedSeq_);
      const int encoders = runningEncoders_;
      lock.unlock();
      std::vector<PacketPtr> packets;
      const auto began = std::chrono::steady_clock::now();
      const std::string err = skip ? std::string() : encode(e, work, encoders, packets);
      const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
      noteEncoderCpuTime();  // what the encoders use is no other work's
      work.source.reset();
      // One packet a frame (no frame is reordered): x264 gives none for a
      // frame it keeps in its lookahead and later one for an earlier frame.
      if (options_.frameEncoded && !skip)
        for (size_t i = 0; i < packets.size(); ++i) options_.frameEncoded();
      lock.lock();
      --busyEncoders_;
      // An encoder's first frame (a cold one's packet buffer) says nothing of the rest.
      if (!skip && e.framesEncoded++ > 0) encodeSeconds_.add(took);
      const bool firstFailure = !err.empty() && status_ != Status::failed;
      if (!err.empty()) {
        if (status_ != Status::failed || work.seq < failedSeq_) failedSeq_ = work.seq;
        if (status_ != Status::failed) error_ = err;
        status_ = Status::failed;
      }
      encoded_.emplace(work.seq, std::move(packets));
      cv_.notify_all();
      if (firstFailure) {
        lock.unlock();
        announceFailure();
        lock.lock();
      }
      if (shouldRetire()) {
        e.retired = true;
        --runningEncoders_;
        steadyFrames_ = 0;  // one at a time, each after a steady stretch
        lock.unlock();
        e.argb = ArgbConverter();
        e.ctx.reset();  // its packet buffer goes with it
        return;
      }
    }
  }

  // Under mutex_: an encoder the take no longer needs, when its frames have
  // long found an encoder free and the rate's measure asks for fewer. ProRes
  // only (an encoder there holds no frame between frames), and never below
  // the two a take starts with.
  bool shouldRetire() const {
    if (encodersStopping_ || video_.codec == MovieVideoCodecType::h264 || steadyFrames_ < kSteadyFramesToRetire ||
        !videoWork_.empty() || warmingEncoders_ > 0)
      return false;
    const int needed = encodersNeeded();
    return needed > 0 && runningEncoders_ > std::max(2, needed);
  }

  // A frame from the pools through the encoder, its packets dropped. A
  // failure here shows again, and is reported, with the first real frame.
  void warmUp(VideoEncoder& e) {
    if (!e.picture) e.picture = makePicture(encWidth_, encHeight_, pixFmt_);
    // Its picture is fresh (made ready or made just now), so flat: its
    // encoding costs least, and the packet buffer is zeroed whatever the picture.
    if (e.picture) warmUpEncoder(e.ctx.get(), e.picture.get());
  }

  // Stops the encoder threads once they have taken every queued frame.
  void stopEncoders() {
    {
      std::lock_guard lock(mutex_);
      encodersStopping_ = true;
    }
    workCv_.notify_all();
    // No encoder is added once stopping is set, so the list holds still.
    requireMayBlock("a movie writer's encoders joined");
    for (auto& e : encoders_) {
      if (e->thread.joinable()) e->thread.join();
    }
  }

  // Converts and encodes one frame on an encoder's thread; the packets it
  // gave go to `out`. An empty result is success.
  std::string encode(VideoEncoder& e, VideoWork& work, int encoders, std::vector<PacketPtr>& out) {
    if (options_.failEncodeAtFrame >= 0 && work.seq >= static_cast<uint64_t>(options_.failEncodeAtFrame))
      return "encode: " + avError(AVERROR_EXTERNAL);
    FramePtr frame = std::move(work.converted);
    if (!frame && planar(work.source->layout))
      frame = wrapPicture(work.source);  // the encoder's own picture already
    AVFrame* picture = frame.get();
    if (!picture) {
      // Into the encoder's own picture, once the encoder has let go of it.
      if (!e.picture || !av_frame_is_writable(e.picture.get()))
        e.picture = makePicture(encWidth_, encHeight_, pixFmt_);
      if (!e.picture || !convertInto(e.argb, *work.source, e.picture.get(), encoders)) return "pixel conversion";
      picture = e.picture.get();
    }
    work.source.reset();  // back to the recorder's pool before the encoding
    picture->pts = work.pts;
    picture->pict_type = work.key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    int r = avcodec_send_frame(e.ctx.get(), picture);
    frame.reset();
    if (r < 0) return "encode: " + avError(r);
    for (;;) {
      PacketPtr pkt(av_packet_alloc());
      if (!pkt) return "no memory";
      r = avcodec_receive_packet(e.ctx.get(), pkt.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return {};
      if (r < 0) return "encode: " + avError(r);
      out.push_back(std::move(pkt));
    }
  }

  // ---- the writer's thread ----------------------------------------------------

  // What was handed over reaches the muxer in the order it came, whatever
  // the encoders' pace: the file is the same on a busy machine as on a quiet
  // one, and the muxer never cuts a fragment on sound far ahead of its pictures.
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      cv_.wait(lock, [&] {
        return (stopping_ && jobs_.empty()) || nextJobIsDue() || encoded_.count(nextWriteSeq_) > 0;
      });
      if (writeEncodedVideo(lock)) continue;
      if (jobs_.empty()) return;
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      if (auto* a = std::get_if<AudioJob>(&job)) {
        if (!writeFailed()) encodeAudio(*a);
        lock.lock();
        --pendingAudio_;
      } else if (auto* f = std::get_if<FinishJob>(&job)) {
        finish();
        if (f->done) f->done();
        return;
      }
    }
  }

  // The first job may run: a sound block waits for the pictures handed over
  // before it. Under mutex_.
  bool nextJobIsDue() const {
    if (jobs_.empty()) return false;
    const auto* a = std::get_if<AudioJob>(&jobs_.front());
    return !a || a->beforeFrame <= nextWriteSeq_;
  }

  // Writes the packets of every frame encoded so far, in the order the frames
  // came, up to sound handed over before the next one: that goes first, or a
  // writer's thread that fell behind would put a fragment's pictures in the
  // file without their sound (it would follow fragments later). Called and
  // returns with `lock` (on mutex_) held; true when it wrote.
  bool writeEncodedVideo(std::unique_lock<std::mutex>& lock) {
    bool wrote = false;
    for (auto it = encoded_.find(nextWriteSeq_); it != encoded_.end(); it = encoded_.find(nextWriteSeq_)) {
      if (nextJobIsDue() && std::holds_alternative<AudioJob>(jobs_.front())) break;
      std::vector<PacketPtr> packets = std::move(it->second);
      const bool skip = writeFailed_ || (status_ == Status::failed && it->first > failedSeq_);
      encoded_.erase(it);
      ++nextWriteSeq_;
      lock.unlock();
      for (auto& p : packets) {
        if (skip || !writePacket(p.get(), AVRational{1, kVideoTimescale}, vst_)) break;
      }
      packets.clear();
      lock.lock();
      --pendingVideo_;
      wrote = true;
    }
    return wrote;
  }

  // Frames handed over and not yet encoded: queued, or in an encoder. Under mutex_.
  int unencodedVideo() const { return static_cast<int>(videoWork_.size()) + busyEncoders_; }

  // The frames not yet encoded a take holds before it refuses more: twice
  // the bound while the encoders it starts with get ready, and until the
  // frames that queued meanwhile are taken. Those wait for encoders certain
  // to come, and a loaded machine can take half a second over an encoder's
  // first frame. Under mutex_.
  int unencodedBound() const {
    return coldStart_ ? 2 * options_.maxPendingVideoFrames : options_.maxPendingVideoFrames;
  }

  bool failed() {
    std::lock_guard lock(mutex_);
    return status_ == Status::failed;
  }

  bool writeFailed() {
    std::lock_guard lock(mutex_);
    return writeFailed_;
  }

  // The file cannot take more: nothing more is written to it. `code` is
  // the system's error number, when there is one.
  void failWrite(const std::string& what, int code) {
    {
      std::lock_guard lock(mutex_);
      writeFailed_ = true;
      if (status_ != Status::failed) {
        error_ = what;
        errorCode_ = code;
      }
      status_ = Status::failed;
    }
    announceFailure();
  }

  // The first failure is the one reported; frames handed over before it are kept.
  void fail(const std::string& what) {
    {
      std::lock_guard lock(mutex_);
      if (status_ != Status::failed) {
        error_ = what;
        failedSeq_ = nextVideoSeq_;
      }
      status_ = Status::failed;
    }
    announceFailure();
  }

  // Tells the handler of the first failure, once; called with no lock held.
  void announceFailure() {
    std::function<void(const MovieWriterFailure&)> handler;
    MovieWriterFailure failure;
    {
      std::lock_guard lock(mutex_);
      if (status_ != Status::failed || failureAnnounced_ || !failureHandler_) return;
      failureAnnounced_ = true;
      handler = failureHandler_;
      failure = {error_, errorCode_};
    }
    handler(failure);
  }

  MediaTime sessionStart() {
    std::lock_guard lock(mutex_);
    return sessionStart_;
  }

  // Plane buffers for the encoders' pictures: a plane goes back to its pool
  // when its encoder lets go of it, so the pools hold only as many pictures
  // as are in flight and no picture is allocated (and page-faulted) anew.
  bool makePlanePools() {
    const bool h264 = pixFmt_ == AV_PIX_FMT_YUV420P;
    const int bytesPerSample = h264 ? 1 : 2;
    for (int p = 0; p < 3; ++p) {
      const int w = p == 0 ? encWidth_ : encWidth_ / 2;
      const int h = p == 0 || !h264 ? encHeight_ : encHeight_ / 2;
      linesizes_[p] = (w * bytesPerSample + 63) / 64 * 64;
      // Room past the last row for encoders that read a little beyond it.
      planePools_[p].reset(av_buffer_pool_init(static_cast<size_t>(linesizes_[p]) * h + AV_INPUT_BUFFER_PADDING_SIZE,
                                               allocPlane));
      if (!planePools_[p]) return false;
    }
    return true;
  }

  FramePtr pooledFrame() {
    FramePtr frame(av_frame_alloc());
    if (!frame) return nullptr;
    frame->format = pixFmt_;
    frame->width = encWidth_;
    frame->height = encHeight_;
    for (int p = 0; p < 3; ++p) {
      frame->buf[p] = av_buffer_pool_get(planePools_[p].get());
      if (!frame->buf[p]) return nullptr;
      frame->data[p] = frame->buf[p]->data;
      frame->linesize[p] = linesizes_[p];
    }
    return frame;
  }

  // The planes of an encoder's picture, to write into.
  PictureTarget frameTarget(AVFrame* frame) const {
    PictureTarget t;
    t.layout = pixFmt_ == AV_PIX_FMT_YUV420P ? PixelLayout::yuv420p : PixelLayout::yuv422p10;
    t.width = encWidth_;
    t.height = encHeight_;
    for (int p = 0; p < 3; ++p) {
      t.planes[p] = frame->data[p];
      t.strides[p] = frame->linesize[p];
    }
    return t;
  }

  // A recorder's frame converted once already: the encoder reads it where it is, holding it meanwhile.
  static FramePtr wrapPicture(PixelBufferPtr& buffer) {
    FramePtr frame(av_frame_alloc());
    if (!frame) return nullptr;
    auto* held = new PixelBufferPtr(std::move(buffer));
    PixelBuffer& b = **held;
    frame->buf[0] = av_buffer_create(
        b.data(), b.bytes.size(), [](void* opaque, uint8_t*) { delete static_cast<PixelBufferPtr*>(opaque); }, held,
        AV_BUFFER_FLAG_READONLY);
    if (!frame->buf[0]) {
      buffer = std::move(*held);
      delete held;
      return nullptr;
    }
    const PictureTarget t = pictureTarget(b);
    frame->format = avPixelFormat(b.layout);
    frame->width = b.width;
    frame->height = b.height;
    for (int p = 0; p < 3; ++p) {
      frame->data[p] = t.planes[p];
      frame->linesize[p] = t.strides[p];
    }
    return frame;
  }

  // A source frame into an encoder's picture: A,R,G,B converted (split over
  // the row pool, which `encoders` share), packed words unpacked.
  bool convertInto(ArgbConverter& argb, const PixelBuffer& buffer, AVFrame* frame, int encoders) {
    const PictureTarget target = frameTarget(frame);
    if (buffer.layout == PixelLayout::packed422p10) return unpackPicture(buffer, target);
    // With few encoders busy, an encoder should not wait for one thread to convert.
    const int parts = std::max(1, (RowPool::shared().workerCount() + 1) / std::max(1, encoders));
    return argb.convert(buffer.data(), buffer.bytesPerRow, sourceWidth_, sourceHeight_, target, parts);
  }

  void pushAudio(const int16_t* s, int64_t frames) {
    audioFifo_.insert(audioFifo_.end(), s, s + frames * 2);
  }

  void encodeAudio(const AudioJob& job) {
    const MediaTime rel = job.time - sessionStart();
    const int64_t pos = av_rescale(rel.value, kAudioRate, rel.timescale);
    int64_t skip = 0;
    if (pos > audioQueued_) {
      // A gap (a block the input could not take, or a late first block) is silence.
      const int64_t gap = std::min(pos - audioQueued_, kMaxSilenceFill);
      audioFifo_.insert(audioFifo_.end(), static_cast<size_t>(gap) * 2, int16_t{0});
      audioQueued_ += gap;
    } else if (pos < audioQueued_) {
      skip = audioQueued_ - pos;  // overlaps what is written already
    }
    if (skip < job.frames) {
      pushAudio(job.samples.data() + skip * 2, job.frames - skip);
      audioQueued_ += job.frames - skip;
    }
    drainAudio(false);
  }

  void drainAudio(bool all) {
    size_t at = 0;
    const size_t chunkValues = static_cast<size_t>(audioChunk_) * 2;
    while (audioFifo_.size() - at >= chunkValues || (all && audioFifo_.size() > at)) {
      const int n = static_cast<int>(std::min(chunkValues, audioFifo_.size() - at) / 2);
      FramePtr f(av_frame_alloc());
      f->format = aenc_->sample_fmt;
      f->nb_samples = n;
      f->sample_rate = kAudioRate;
      av_channel_layout_copy(&f->ch_layout, &aenc_->ch_layout);
      if (av_frame_get_buffer(f.get(), 0) < 0) return fail("audio frame");
      const int16_t* s = audioFifo_.data() + at;
      if (aenc_->sample_fmt == AV_SAMPLE_FMT_FLTP) {
        auto* l = reinterpret_cast<float*>(f->data[0]);
        auto* r = reinterpret_cast<float*>(f->data[1]);
        for (int i = 0; i < n; ++i) {
          l[i] = s[2 * i] / 32768.0f;
          r[i] = s[2 * i + 1] / 32768.0f;
        }
      } else {
        std::memcpy(f->data[0], s, static_cast<size_t>(n) * 4);
      }
      f->pts = audioEncoded_;
      audioEncoded_ += n;
      at += static_cast<size_t>(n) * 2;
      sendAndMux(aenc_.get(), ast_, f.get());
    }
    audioFifo_.erase(audioFifo_.begin(), audioFifo_.begin() + static_cast<std::ptrdiff_t>(at));
  }

  // Muxes one packet stamped in `base`; false (and the take failed) when it could not be written.
  bool writePacket(AVPacket* pkt, AVRational base, AVStream* st) {
    av_packet_rescale_ts(pkt, base, st->time_base);
    pkt->stream_index = st->index;
    if (st == vst_) givePictureItsDuration(pkt);
    if (writeFailed()) return false;
    if (fragments_) {
      const std::string err = fragments_->add(pkt);
      if (!err.empty()) failWrite(err, posixErrorCode(fmt_->pb->error));
      return err.empty();
    }
    const int r = av_interleaved_write_frame(fmt_.get(), pkt);
    if (r < 0) {
      failWrite("write: " + avError(r), posixErrorCode(fmt_->pb->error < 0 ? fmt_->pb->error : r));
      return false;
    }
    return true;
  }

  // A picture lasts until the next one, which the file's index works out;
  // the last one, which has no next, lasts the input's own frame duration
  // where it is known, else as long as the one before it, and a take's only
  // picture one frame at 25 fps. Pictures come here in order.
  void givePictureItsDuration(AVPacket* pkt) {
    const int64_t dts = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
    if (lastPictureDts_ != AV_NOPTS_VALUE && dts != AV_NOPTS_VALUE && dts > lastPictureDts_)
      lastPictureGap_ = dts - lastPictureDts_;
    if (dts != AV_NOPTS_VALUE) lastPictureDts_ = dts;
    if (pkt->duration > 0) return;
    if (nominalFrameTicks_ > 0) {
      pkt->duration = av_rescale_q(nominalFrameTicks_, AVRational{1, kVideoTimescale}, vst_->time_base);
    } else {
      pkt->duration = lastPictureGap_ > 0 ? lastPictureGap_ : av_rescale_q(1, AVRational{1, 25}, vst_->time_base);
    }
  }

  void sendAndMux(AVCodecContext* enc, AVStream* st, AVFrame* frame) {
    if (frame && enc == aenc_.get() && options_.failAudioEncodeAt >= 0 && frame->pts >= options_.failAudioEncodeAt)
      return fail("encode: " + avError(AVERROR_EXTERNAL));
    int r = avcodec_send_frame(enc, frame);
    if (r < 0 && r != AVERROR_EOF) return fail("encode: " + avError(r));
    PacketPtr pkt(av_packet_alloc());
    for (;;) {
      r = avcodec_receive_packet(enc, pkt.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
      if (r < 0) return fail("encode: " + avError(r));
      if (st == vst_ && options_.frameEncoded) options_.frameEncoded();  // a frame an encoder held to the finish
      if (!writePacket(pkt.get(), enc->time_base, st)) return;
    }
  }

  void finish() {
    {
      // Every frame handed over before the finish reaches the file first.
      requireMayBlock("a movie writer's finish waiting for its encoders");
      std::unique_lock lock(mutex_);
      for (;;) {
        writeEncodedVideo(lock);
        if (nextWriteSeq_ == nextVideoSeq_) break;
        cv_.wait(lock, [&] { return encoded_.count(nextWriteSeq_) > 0; });
      }
    }
    stopEncoders();
    {
      // What the take needed as it ended, past its start's cold memory.
      std::lock_guard lock(mutex_);
      const int needed = encodersNeeded();
      if (needed > 0 && video_.codec != MovieVideoCodecType::h264) rememberEncodersNeeded(format(), needed);
      ox::printf("[REC] video encoders: %d run, %d at the end, %d needed (%.1f ms a frame, a frame every %.1f ms)",
                 mostEncoders_, runningEncoders_, needed, encodeSeconds_.mean * 1000, framePeriod_.mean * 1000);
    }
    // Unless the file itself failed, what the encoders still hold is written.
    if (!writeFailed()) {
      if (aenc_) drainAudio(true);
      // What an encoder still holds; a ProRes encoder holds nothing, and
      // stays ready for the next take.
      for (auto& e : encoders_)
        if (!e->retired && (e->ctx->codec->capabilities & AV_CODEC_CAP_DELAY)) sendAndMux(e->ctx.get(), vst_, nullptr);
      if (aenc_) sendAndMux(aenc_.get(), ast_, nullptr);
    }
    std::string fragmentError;
    int r = 0;
    if (fragments_) {
      // What is held reaches the file even when the take failed.
      fragmentError = fragments_->finish();
    } else {
      r = av_write_trailer(fmt_.get());
    }
    avio_flush(fmt_->pb);
    const bool syncOk = syncFile(fd_) == 0 || errno == EINVAL;
    const int syncError = syncOk ? 0 : errno;
    // Whole or cut short, a take leaves as a plain movie where it can; else
    // it stays the fragmented movie it is, which plays all the same. The
    // stand-in for a full drive holds for the finish too.
    bool finished = false;
    if (options_.finalize && !keepsItsOwnIndex(path_)) {
      MovieFinalizeOptions finalizeOptions;
      finalizeOptions.failWritesPastByte = options_.failWritesAfterBytes;
      const MovieFinalizeResult fin = finalizeFragmentedMovie(path_, finalizeOptions);
      if (!fin.ok()) ox::printf("[REC] %s stays a fragmented movie: %s", path_.c_str(), fin.error.c_str());
      finished = fin.ok();
    }
    // The length the take is listed with and its frames, read here once the
    // file is whole, so that the main thread never has to open the file for
    // them. A file left fragmented lists samples a cut-off fragment never
    // wrote: it lasts as long as its whole samples.
    MovieFinalizeOptions count;
    count.readOnly = true;
    const MovieFinalizeResult held = finalizeFragmentedMovie(path_, count);
    const bool cutShort = failed() || !fragmentError.empty() || r < 0 || !syncOk;
    std::optional<double> seconds;
    if (!finished && cutShort && held.ok() && held.hadFragments) {
      seconds = held.wholeSeconds;
    } else if (MediaInput written = openMediaInput(path_)) {
      const double d = mediaInputDuration(written.get());
      if (std::isfinite(d) && d >= 0) seconds = d;
    }
    {
      std::lock_guard lock(mutex_);
      finishedSeconds_ = seconds;
      if (held.ok()) finishedVideoFrames_ = held.videoSamples;
      if (status_ == Status::writing) {
        if (!fragmentError.empty()) {
          status_ = Status::failed;
          error_ = "finish: " + fragmentError;
          errorCode_ = posixErrorCode(fmt_->pb->error);
        } else if (r < 0 || fmt_->pb->error < 0 || !syncOk) {
          status_ = Status::failed;
          error_ = "finish: " + (syncOk ? avError(r < 0 ? r : fmt_->pb->error) : std::string(std::strerror(syncError)));
          errorCode_ = syncOk ? posixErrorCode(fmt_->pb->error < 0 ? fmt_->pb->error : r) : syncError;
        } else {
          status_ = Status::completed;
        }
      }
    }
    announceFailure();
  }

  const std::string path_;
  const MovieFileType type_;
  int fd_;
  const FfmpegMovieWriterOptions options_;

  mutable std::mutex mutex_;
  std::condition_variable cv_;  // the writer's thread: jobs and encoded frames
  Status status_ = Status::unknown;
  std::string error_;
  int errorCode_ = 0;  // the system's error number behind error_, when the file failed
  std::function<void(const MovieWriterFailure&)> failureHandler_;
  bool failureAnnounced_ = false;
  std::optional<int64_t> finishedVideoFrames_;
  std::optional<double> finishedSeconds_;
  bool hasVideo_ = false;
  bool hasAudio_ = false;
  MovieVideoSettings video_;
  int sourceWidth_ = 0;
  int sourceHeight_ = 0;
  double fragmentSeconds_ = 2.0;
  int64_t nominalFrameTicks_ = 0;  // the input's own frame duration at kVideoTimescale; 0: not known
  MediaTime sessionStart_ = MediaTime::make(0, kVideoTimescale);
  std::deque<Job> jobs_;
  int pendingVideo_ = 0;  // handed over, not yet written
  int pendingAudio_ = 0;
  bool finishQueued_ = false;
  bool stopping_ = false;
  std::vector<PixelBufferPtr> pool_;
  int64_t lastVideoPts_ = -1;
  int64_t lastPictureDts_ = AV_NOPTS_VALUE;  // of the last picture written
  int64_t lastPictureGap_ = 0;
  int64_t nextKeyPts_ = 0;
  int64_t keyInterval_ = 2 * kVideoTimescale;

  // The encoder pool, under mutex_: frames waiting for an encoder, the
  // encoders and how many are busy, and each encoded frame's packets until
  // the writer's thread writes them in the frames' order.
  std::condition_variable workCv_;
  std::deque<VideoWork> videoWork_;
  std::vector<std::unique_ptr<VideoEncoder>> encoders_;
  std::unique_ptr<VideoEncoder> firstEncoder_;
  int runningEncoders_ = 0;  // started and not retired
  int mostEncoders_ = 0;
  int steadyFrames_ = 0;  // frames in a row that left none waiting
  int busyEncoders_ = 0;
  int warmingEncoders_ = 0;
  bool coldStart_ = false;  // the take's first encoders get ready, or the frames that waited for them
  int warmUpBacklog_ = 0;  // frames that queued while encoders got ready, down to the queue's lowest since
  int maxEncoders_ = 1;
  RecentMean encodeSeconds_;  // an encoder's time on a frame, waits for a core included
  RecentMean framePeriod_;    // seconds between the frames' stamps
  bool encodersStopping_ = false;
  std::map<uint64_t, std::vector<PacketPtr>> encoded_;
  uint64_t nextVideoSeq_ = 0;
  uint64_t nextWriteSeq_ = 0;
  uint64_t failedSeq_ = 0;    // the first frame an encoder failed on
  bool writeFailed_ = false;  // the file failed: nothing more goes to it

  std::thread worker_;
  std::mutex arrivalMutex_;
  ArgbConverter arrivalConverter_;  // under arrivalMutex_

  // Set up before any thread starts, read-only afterwards.
  bool globalHeader_ = false;
  bool convertOnArrival_ = false;
  int encWidth_ = 0;
  int encHeight_ = 0;
  AVPixelFormat pixFmt_ = AV_PIX_FMT_NONE;
  int linesizes_[3] = {0, 0, 0};
  // Frames still held keep their pool alive after the writer has gone.
  std::unique_ptr<AVBufferPool, BufferPoolFree> planePools_[3];

  // The writer's thread alone.
  OutFile out_;
  FormatPtr fmt_;
  std::unique_ptr<MovFragments> fragments_;
  CodecContextPtr aenc_;
  AVStream* vst_ = nullptr;
  AVStream* ast_ = nullptr;
  bool headerWritten_ = false;
  int audioChunk_ = kAudioChunk;
  std::vector<int16_t> audioFifo_;
  int64_t audioQueued_ = 0;
  int64_t audioEncoded_ = 0;
};


// The allocator's thresholds, fixed once for the process before a take's
// encoders allocate: glibc raises its mapping threshold to the largest block
// it unmapped (a ProRes encoder's 33 MB packet buffer) and its heap trim
// threshold to twice that, past the size of an encoder thread's heap, so the
// free top of each such heap (a take's packets, ~10 MB) would stay in
// memory for the life of the process, one heap per encoder thread that ever
// ran (a trim would leave those tops alone). Fixed, blocks of 4 MB and more
// (packet buffers) are mapped on their own and given back when freed, and a
// heap gives back its free top beyond 4 MB.
void settleHeapThresholds() {
#ifndef __SANITIZE_ADDRESS__
  static std::once_flag once;
  std::call_once(once, [] {
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 4 << 20);
  });
#endif
}

}  // namespace

int runningVideoEncoders() { return gVideoEncoderThreads.load(); }

void prepareVideoEncoders(const MovieVideoSettings& video, int takes) {
  if (video.codec == MovieVideoCodecType::h264) return;
  settleHeapThresholds();
  const EncodedFormat f{video.codec, video.width & ~1, video.height & ~1};
  if (f.width < 2 || f.height < 2) return;
  // Those beyond two a take adds only within the cores other work leaves it.
  const int want = std::max(1, takes) * std::max(2, std::min(encodersLastNeeded(f), coresForEncoders()));
  int more = 0;
  {
    auto& shelf = encoderShelf();
    std::lock_guard g(shelf.mutex);
    const int have = static_cast<int>(std::count_if(shelf.kept.begin(), shelf.kept.end(),
                                                    [&](const auto& k) { return k.first == f; }));
    more = want - have - shelf.preparing[f];
    if (more <= 0) return;
    shelf.preparing[f] += more;
  }
  preparationQueue().async([f, more, want] {
    for (int i = 0; i < more; ++i) {
      std::string error;
      // The muxers of our takes (QuickTime, MPEG-4) want global headers.
      ReadyEncoder e{openProResEncoder(f.codec, f.width, f.height, true, &error), makePicture(f.width, f.height, AV_PIX_FMT_YUV422P10LE)};
      if (e.ctx && e.picture) shelveEncoder(f, std::move(e), want);
      auto& shelf = encoderShelf();
      std::lock_guard g(shelf.mutex);
      --shelf.preparing[f];
    }
  });
}

int preparedVideoEncoders(const MovieVideoSettings& video) {
  return readyEncodersOf({video.codec, video.width & ~1, video.height & ~1});
}

void forgetEncodersNeeded() {
  {
    std::lock_guard g(gEncodersNeededMutex);
    gEncodersNeeded.clear();
  }
  std::vector<std::pair<EncodedFormat, ReadyEncoder>> freed;  // freed outside the lock
  auto& shelf = encoderShelf();
  std::lock_guard g(shelf.mutex);
  freed.swap(shelf.kept);
}

std::unique_ptr<MovieWriter> makeFfmpegMovieWriter(const std::string& path, MovieFileType type, std::string* error,
                                                   FfmpegMovieWriterOptions options) {
  settleHeapThresholds();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (error) *error = errno == EEXIST ? "a file already exists at " + path : std::string(std::strerror(errno));
    return nullptr;
  }
  return std::make_unique<FfmpegMovieWriter>(path, type, fd, options);
}

MovieWriterFactory ffmpegMovieWriterFactory() {
  return [](const std::string& path, MovieFileType type, std::string* error) {
    return makeFfmpegMovieWriter(path, type, error);
  };
}

}  // namespace ox

namespace ox {

CodecContextPtr openProResEncoder(MovieVideoCodecType codec, int width, int height, bool globalHeader,
                                  std::string* error) {
  const AVCodec* prores = avcodec_find_encoder_by_name("prores_aw");
  if (!prores) {
    *error = "encoder not available: prores_aw";
    return nullptr;
  }
  CodecContextPtr ctx(avcodec_alloc_context3(prores));
  if (!ctx) {
    *error = "no memory";
    return nullptr;
  }
  ctx->width = width;
  ctx->height = height;
  ctx->time_base = AVRational{1, kVideoTimescale};
  ctx->pix_fmt = AV_PIX_FMT_YUV422P10LE;
  ctx->color_primaries = AVCOL_PRI_BT709;
  ctx->color_trc = AVCOL_TRC_BT709;
  ctx->colorspace = AVCOL_SPC_BT709;
  ctx->color_range = AVCOL_RANGE_MPEG;
  ctx->thread_count = 1;  // the writer runs several of these side by side
  ctx->profile = codec == MovieVideoCodecType::proRes422HQ ? FF_PROFILE_PRORES_HQ : FF_PROFILE_PRORES_STANDARD;
  if (globalHeader) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  const int r = avcodec_open2(ctx.get(), prores, nullptr);
  if (r < 0) {
    *error = "video encoder: " + avError(r);
    return nullptr;
  }
  return ctx;
}

RecordingChoice RecordingChoice::from(VideoCodec codec, RecordingScale scale) {
  static const char* const names[] = {"proRes422", "proRes422HQ", "h264", "dnxhd"};
  return {recordedCodecType(codec), names[static_cast<int>(codec)], rawValue(scale)};
}

MovieVideoSettings recordingVideoSettings(const RecordingChoice& choice, int width, int height) {
  const auto s = outputSettings(recordingScaleFromRaw(choice.scale).value_or(RecordingScale::full), choice.codec,
                                width, height);
  return {s.codec, static_cast<int>(s.width), static_cast<int>(s.height), s.scaleResizeAspect};
}

}  // namespace ox
