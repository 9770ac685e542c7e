#include "capture/system/system_capture_engine.h"
#include "capture/system/mov_finalize.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <limits>
#include <cstring>
#include <filesystem>

#include "base/ffmpeg_handles.h"
#include "base/host_clock.h"
#include "base/main_thread.h"
#include "base/print.h"
#include "base/text_limits.h"
#include "model/image/yuv_converter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace ox {

namespace {

// Operator texts.
const QString kAccessDenied = QStringLiteral(
    "Camera access denied — add your user to the video group (or fix the device's permissions) to use it.");
const QString kNotFound = QStringLiteral("Device not found — check the Thunderbolt/USB connection.");

bool digits(const std::string& s, size_t maxLen) {
  if (s.empty() || s.size() > maxLen || s[0] == '0') return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// What a camera can give: a generated source bigger or faster than this only
// eats memory and processor.
constexpr long kMaxTestWidth = 4096;
constexpr long kMaxTestHeight = 2160;
constexpr long kMaxTestRate = 120;

// "WxH", within the largest camera picture (either way round).
bool isSize(const std::string& s) {
  const auto x = s.find('x');
  if (x == std::string::npos || !digits(s.substr(0, x), 4) || !digits(s.substr(x + 1), 4)) return false;
  const long w = std::stol(s.substr(0, x));
  const long h = std::stol(s.substr(x + 1));
  return std::max(w, h) <= kMaxTestWidth && std::min(w, h) <= kMaxTestHeight;
}

// "N" or "N/D", from 1 to 120 frames per second.
bool isRate(const std::string& s) {
  const auto slash = s.find('/');
  if (slash == std::string::npos) return digits(s, 3) && std::stol(s) <= kMaxTestRate;
  if (!digits(s.substr(0, slash), 6) || !digits(s.substr(slash + 1), 4)) return false;
  const long n = std::stol(s.substr(0, slash));
  const long d = std::stol(s.substr(slash + 1));
  return n >= d && n <= kMaxTestRate * d;
}

// Video4Linux device nodes have this major number.
constexpr unsigned kVideo4LinuxMajor = 81;

// The real path of a Video4Linux character device under /dev, none for
// anything else: device IDs come from project files, and the device is
// opened read-write.
std::optional<std::string> videoDevicePath(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(path, ec);
  if (ec || real.string().rfind("/dev/", 0) != 0) return std::nullopt;
  struct stat st {};
  if (::stat(real.c_str(), &st) != 0 || !S_ISCHR(st.st_mode) || major(st.st_rdev) != kVideo4LinuxMajor)
    return std::nullopt;
  return real.string();
}

// A colour name of letters, or 0xRRGGBB.
bool isColour(const std::string& s) {
  if (s.size() == 8 && s.rfind("0x", 0) == 0) {
    return std::all_of(s.begin() + 2, s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
  }
  return !s.empty() && s.size() <= 20 &&
         std::all_of(s.begin(), s.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
}

}  // namespace

std::optional<SystemCaptureSource> resolveSystemCaptureDevice(const std::string& id) {
  if (id.rfind("v4l2:", 0) == 0) {
    const std::string path = id.substr(5);
    const auto device = videoDevicePath(path);
    if (!device) return std::nullopt;
    return SystemCaptureSource{"v4l2", *device, path};
  }
  if (id.rfind("lavfi:", 0) != 0) return std::nullopt;
  const std::string sourceText = id.substr(6);
  const auto eq = sourceText.find('=');
  const std::string source = sourceText.substr(0, eq);
  if (source != "testsrc2" && source != "smptebars" && source != "color") return std::nullopt;
  std::string size = "1280x720";
  std::string rate = "25";
  std::string colour = "gray";
  std::string duration;
  if (eq != std::string::npos) {
    std::string rest = sourceText.substr(eq + 1);
    size_t pos = 0;
    while (pos <= rest.size()) {
      const auto next = rest.find(':', pos);
      const std::string opt = rest.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
      const auto oeq = opt.find('=');
      if (oeq == std::string::npos) return std::nullopt;
      const std::string key = opt.substr(0, oeq);
      const std::string value = opt.substr(oeq + 1);
      if ((key == "size" || key == "s") && isSize(value)) {
        size = value;
      } else if ((key == "rate" || key == "r") && isRate(value)) {
        rate = value;
      } else if (source == "color" && (key == "color" || key == "c") && isColour(value)) {
        colour = value;
      } else if ((key == "duration" || key == "d") && digits(value, 4)) {
        duration = value;  // a source that ends, as an unplugged camera does
      } else {
        return std::nullopt;
      }
      if (next == std::string::npos) break;
      pos = next + 1;
    }
  }
  // The graph is built here from checked values only.
  std::string graph = source + "=size=" + size + ":rate=" + rate;
  if (source == "color") graph = "color=c=" + colour + ":size=" + size + ":rate=" + rate;
  if (!duration.empty()) graph += ":duration=" + duration;
  return SystemCaptureSource{"lavfi", graph, id};
}

struct SystemCaptureEngine::Opened {
  AVFormatContext* fmt = nullptr;
  AVCodecContext* dec = nullptr;
  SwsContext* sws = nullptr;
  int stream = -1;
  double framePeriod = 0;
  bool paced = false;  // a generated source runs as fast as it can: pace it to its rate
  ~Opened() {
    sws_freeContext(sws);
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
  }
};

SystemCaptureEngine::SystemCaptureEngine(QString deviceID, QObject* parent)
    : SystemCaptureEngine(std::move(deviceID), ffmpegMovieWriterFactory(), parent) {}

SystemCaptureEngine::SystemCaptureEngine(QString deviceID, MovieWriterFactory writers, QObject* parent)
    : SystemCaptureEngine(std::move(deviceID), std::move(writers), SourceTimes{}, parent) {}

SystemCaptureEngine::SystemCaptureEngine(QString deviceID, MovieWriterFactory writers, SourceTimes sourceTimes,
                                         QObject* parent)
    : QObject(parent), deviceID_(std::move(deviceID)), writers_(std::move(writers)), sourceTimes_(std::move(sourceTimes)) {}

SystemCaptureEngine::~SystemCaptureEngine() {
  watchdogTimer_.reset();
  captureQueue_.sync([this] {
    closeOnQueue();
    if (stopping_) finishStopped();
    // A take still armed is finished so it is not lost.
    if (assetWriter_ && assetWriter_->status() == MovieWriter::Status::writing) {
      assetWriter_->markVideoFinished();
      assetWriter_->finishWriting({});
    }
    recordingPath_.reset();
  });
}

void SystemCaptureEngine::setErrorMessage(std::optional<QString> m) {
  if (m == errorMessage_) return;
  errorMessage_ = std::move(m);
  emit errorMessageChanged();
}

void SystemCaptureEngine::start() {
  if (!configureIfNeeded()) return;
  if (!watchdogTimer_) {
    lastFrameReceivedAt_ = hostTimeNow();
    watchdogTimer_ = std::make_unique<QTimer>();
    watchdogTimer_->setInterval(1000);
    connect(watchdogTimer_.get(), &QTimer::timeout, this, &SystemCaptureEngine::checkSignalHealth);
    watchdogTimer_->start();
    connectAsync();
  } else if (lastOpenFailed_ && !isReconnecting_) {
    // A failed opening is tried again by the next start.
    lastFrameReceivedAt_ = hostTimeNow();
    connectAsync();
  }
}

bool SystemCaptureEngine::configureIfNeeded() {
  if (source_) return true;
  avdevice_register_all();
  auto source = resolveSystemCaptureDevice(deviceID_.toStdString());
  if (!source) {
    // Every start tries again (the device may be plugged in later); the log
    // says once why this ID opens nothing.
    if (!loggedUnusableID_) {
      loggedUnusableID_ = true;
      const std::string id = deviceID_.toStdString();
      const char* why = id.rfind("v4l2:", 0) == 0    ? "no Video4Linux device is at that path"
                        : id.rfind("lavfi:", 0) == 0 ? "it is not a test source this program makes"
                                                     : "it is not a device ID of this capture system";
      std::string shown;
      for (const char c : elidedMiddle(id, 300)) shown += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
      ox::printf("[REC] system capture: can't open device ID \"%s\": %s", shown.c_str(), why);
    }
    setErrorMessage(kNotFound);
    return false;
  }
  if (source->format == "v4l2" && ::access(source->url.c_str(), R_OK | W_OK) != 0 && errno == EACCES) {
    setErrorMessage(kAccessDenied);
    return false;
  }
  source_ = std::move(source);
  return true;
}

void SystemCaptureEngine::checkSignalHealth() {
  if (isReconnecting_) return;
  const double now = hostTimeNow();
  const double silence = now - lastFrameReceivedAt_.load();
  if (silence <= signalTimeout) return;
  lastFrameReceivedAt_ = now;
  ox::printf("[REC] system capture: no frames for %llds — reconnecting %s", static_cast<long long>(silence),
             source_->name.c_str());
  connectAsync();
}

void SystemCaptureEngine::connectAsync() {
  isReconnecting_ = true;
  // Opening a camera can take a while: never on the main thread.
  captureQueue_.async([this] {
    auto error = reopenOnQueue();
    postTo(this, [this, error] { connectFinished(error); });
  });
}

void SystemCaptureEngine::connectFinished(std::optional<std::string> error) {
  isReconnecting_ = false;
  lastFrameReceivedAt_ = hostTimeNow();
  if (error) {
    lastOpenFailed_ = true;
    setErrorMessage(QString::fromStdString(*error));
    ox::printf("[REC] system capture: (re)connect failed for %s: %s", source_->name.c_str(), error->c_str());
    return;
  }
  lastOpenFailed_ = false;
  isConfigured_ = true;
  setErrorMessage(std::nullopt);
  ox::printf("[REC] system capture: (re)connect succeeded for %s", source_->name.c_str());
}

void SystemCaptureEngine::closeOnQueue() {
  stopSession_ = true;
  requireMayBlock("a system capture session's thread joined");
  if (sessionThread_.joinable()) sessionThread_.join();
  stopSession_ = false;
  // The program closed the device: its stream ended, in no break of the device's.
  if (opened_) presentationClock_->end();
  opened_.reset();
}

std::optional<std::string> SystemCaptureEngine::reopenOnQueue() {
  closeOnQueue();
  const SystemCaptureSource& source = *source_;
  auto opened = std::make_unique<Opened>();
  opened->fmt = avformat_alloc_context();
  if (!opened->fmt) return "Couldn't open " + source.name + ": " + avError(AVERROR(ENOMEM));
  // A camera that stops delivering must not block the reader: it polls.
  if (source.format == "v4l2") opened->fmt->flags |= AVFMT_FLAG_NONBLOCK;
  const AVInputFormat* in = av_find_input_format(source.format.c_str());
  int r = in ? avformat_open_input(&opened->fmt, source.url.c_str(), in, nullptr) : AVERROR_DEMUXER_NOT_FOUND;
  if (r >= 0) r = avformat_find_stream_info(opened->fmt, nullptr);
  if (r >= 0) r = av_find_best_stream(opened->fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (r < 0) return "Couldn't open " + source.name + ": " + avError(r);
  opened->stream = r;
  AVStream* st = opened->fmt->streams[r];
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  opened->dec = codec ? avcodec_alloc_context3(codec) : nullptr;
  if (!opened->dec || avcodec_parameters_to_context(opened->dec, st->codecpar) < 0 ||
      avcodec_open2(opened->dec, codec, nullptr) < 0) {
    return std::string("This device can't be used as a capture input.");
  }
  const AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
  if (rate.num > 0 && rate.den > 0) opened->framePeriod = av_q2d(av_inv_q(rate));
  opened->paced = source.format == "lavfi";
  nominalFramePeriod_ = opened->framePeriod;
  opened_ = std::move(opened);
  sessionThread_ = std::thread([this] { runSession(); });
  return std::nullopt;
}

namespace {

// A decoded frame in the device layout at `size` (none: not converted, the
// frame only kept for a take that finds it among its frames), through `sws`
// (cached there).
std::shared_ptr<SystemCaptureFrame> convertFrame(SwsContext*& sws, const AVFrame& frame, QSize size, double pts,
                                                 double arrival) {
  auto out = std::make_shared<SystemCaptureFrame>();
  out->presentationTime = pts;
  out->arrival = arrival;
  out->reduced = size != QSize(frame.width, frame.height);
  if (size.isEmpty()) return out;
  out->width = size.width();
  out->height = size.height();
  out->bytesPerRow = out->width * 4;
  out->bytes.resize(static_cast<size_t>(out->bytesPerRow) * out->height);
  sws = sws_getCachedContext(sws, frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), out->width,
                             out->height, AV_PIX_FMT_ARGB, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (sws && frame.width > 0 && frame.height > 0) {
    uint8_t* dst[4] = {out->bytes.data(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {out->bytesPerRow, 0, 0, 0};
    sws_scale(sws, frame.data, frame.linesize, 0, frame.height, dst, dstStride);
  }
  return out;
}

// A frame the device handed over without a time is the one after the last
// that had one, by the last gap between two: it neither starts a new stream
// nor leaves a gap. Until a frame has a time, the host's clock times them, as
// they are handed over.
struct UntimedFrames {
  std::optional<double> last;
  double gap = 1e-3;
  bool hostTimed = false;
  double place(double t, double arrival) {
    if (std::isfinite(t)) {
      hostTimed = false;
    } else if (!last || hostTimed) {
      t = arrival;
      hostTimed = true;
    } else {
      t = *last + gap;
    }
    if (last && t > *last) gap = t - *last;
    last = t;
    return t;
  }
};

}  // namespace

void SystemCaptureEngine::runSession() {
  Opened& o = *opened_;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  const AVRational tb = o.fmt->streams[o.stream]->time_base;
  const auto wallStart = std::chrono::steady_clock::now();
  std::optional<double> firstPts;
  double hostStart = 0;
  UntimedFrames untimed;
  while (!stopSession_) {
    const int r = av_read_frame(o.fmt, pkt);
    if (r == AVERROR(EAGAIN)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    if (r < 0) {
      // The device went away or failed: the watchdog opens it again.
      const std::string text = "Couldn't read " + source_->name + ": " + avError(r);
      ox::printf("[REC] system capture: read failed for %s: %s", source_->name.c_str(), avError(r).c_str());
      postTo(this, [this, text] { setErrorMessage(QString::fromStdString(text)); });
      break;
    }
    if (pkt->stream_index != o.stream || avcodec_send_packet(o.dec, pkt) < 0) {
      av_packet_unref(pkt);
      continue;
    }
    av_packet_unref(pkt);
    while (!stopSession_ && avcodec_receive_frame(o.dec, frame) == 0) {
      const int64_t ts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
      double pts = ts == AV_NOPTS_VALUE ? std::numeric_limits<double>::quiet_NaN() : ts * av_q2d(tb);
      if (o.paced && std::isfinite(pts)) {
        if (!firstPts) {
          firstPts = pts;
          hostStart = hostTimeNow();
        }
        std::this_thread::sleep_until(wallStart + std::chrono::duration<double>(pts - *firstPts));
        // A generated source starts its times at zero whenever it is opened:
        // on the host clock they go on increasing across a reopen, as a camera's do.
        pts = hostStart + (pts - *firstPts);
      }
      if (sourceTimes_) {
        const auto handed = sourceTimes_(pts);
        if (!handed) {
          av_frame_unref(frame);
          continue;
        }
        pts = *handed;
      }
      // When the device handed it over, read here: the capture queue may be
      // behind, and a frame taken late by it would misplace the camera's clock.
      const double arrival = hostTimeNow();
      pts = untimed.place(pts, arrival);
      // Whole while a take is armed; else at the screen's size when the
      // screen shows the frame (the one conversion scales it), else not
      // converted at all.
      const QSize source(frame->width, frame->height);
      const std::optional<QSize> screen = screen_->forFrame(source, arrival);
      auto out = convertFrame(o.sws, *frame, wholeFrames_.load() ? source : screen.value_or(QSize()), pts, arrival);
      if (out->reduced) {
        // A take armed as it came still gets it whole, from the decoded
        // picture (a reference, held until the frame is let go).
        std::shared_ptr<AVFrame> decoded(av_frame_clone(frame), [](AVFrame* d) { av_frame_free(&d); });
        if (decoded) {
          out->whole = [decoded, pts, arrival]() -> std::shared_ptr<const SystemCaptureFrame> {
            SwsContext* sws = nullptr;
            auto whole = convertFrame(sws, *decoded, QSize(decoded->width, decoded->height), pts, arrival);
            sws_freeContext(sws);
            return whole;
          };
        }
      }
      PicturePtr shown;
      if (screen && !out->bytes.empty()) {
        if (out->width == screen->width() && out->height == screen->height()) {
          shown = Picture::fromDeviceARGB(out->bytes.data(), out->width, out->height, out->bytesPerRow);
        } else {
          Picture::Writer writer(screen->width(), screen->height());
          if (writer.bits() && yuv::scaleARGB(out->bytes.data(), out->bytesPerRow, writer.bits(), writer.bytesPerRow(),
                                              out->width, out->height, screen->width(), screen->height(),
                                              yuv::Layout::HostWords))
            shown = writer.finish();
        }
      }
      av_frame_unref(frame);
      lastFrameReceivedAt_ = arrival;
      SystemCaptureFramePtr shared = out;
      {
        std::lock_guard g(latestMutex_);
        latest_ = shared;
        if (shown) latestPicture_ = std::move(shown);
      }
      captureQueue_.async([this, shared] { captureOutput(shared); });
    }
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
}

SystemCaptureFramePtr SystemCaptureEngine::latestFrame() const {
  std::lock_guard g(latestMutex_);
  return latest_;
}

PicturePtr SystemCaptureEngine::latestPicture() const {
  std::lock_guard g(latestMutex_);
  return latestPicture_;
}

bool SystemCaptureEngine::startRecording(const std::string& path, const RecordingChoice& choice) {
  start();
  if (!source_ || lastOpenFailed_) {
    ox::printf("[REC] system capture: not configured (%s), can't record",
               errorMessage_ ? errorMessage_->toUtf8().constData() : "unknown");
    return false;
  }
  // A take is never overwritten.
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    ox::printf("[REC] system capture: a file already exists at %s, not recording", path.c_str());
    return false;
  }
  wholeFrames_ = true;
  double startedAt = 0;
  {
    std::lock_guard g(armMutex_);
    startedAt = hostTimeNow();
    armsPending_.push_back(startedAt);
  }
  captureQueue_.async([this, path, choice, handler = failureHandler_, startedAt] {
    // The last take, still waiting for frames due before its stop, ends here.
    if (stopping_) finishStopped();
    assetWriter_.reset();  // a writer that never started removes its own empty file
    recordingPath_ = path;
    recordingChoice_ = choice;
    takeFailureHandler_ = handler;
    appendedFrameCount_ = 0;
    appendFailures_ = 0;
    lastAppendFailure_.clear();
    drops_.reset();
    heldForPlacing_.clear();
    // A device that states no rate: its period as its live frames showed it.
    if (nominalFramePeriod_ > 0) {
      drops_.setNominalFramePeriod(nominalFramePeriod_);
    } else if (const auto period = livePeriod_.period()) {
      drops_.setNominalFramePeriod(*period);
    }
    drops_.setDeviceClock(presentationClock_);
    drops_.noteStart(startedAt);
    ox::printf("[REC] system capture: armed url=%s", path.c_str());
    {
      std::lock_guard g(armMutex_);
      armsPending_.pop_front();
    }
    // Frames that came through ahead of this arming, after its start.
    for (const HeldFrame& h : std::exchange(heldForArm_, {})) judgeFrame(h.frame, h.arrival);
  });
  return true;
}

bool SystemCaptureEngine::makeWriter(const SystemCaptureFrame& frame, const std::string& path) {
  if (frame.width < 1 || frame.height < 1) return false;
  std::string error;
  auto writer = writers_(path, movieFileTypeForPath(path), &error);
  if (!writer) {
    ox::printf("[REC] system capture: AVAssetWriter init failed: %s", error.c_str());
    return false;
  }
  if (!movieFileTypeCarries(writer->fileType(), recordingChoice_.codec)) {
    ox::printf("[REC] system capture: MPEG-4 can't carry ProRes: writing %s as a QuickTime movie under its .mp4 name",
               path.c_str());
  }
  writer->setFragmentInterval(RecordingSafety::fragmentInterval().seconds());
  if (nominalFramePeriod_ > 0) writer->setNominalFrameDuration(MediaTime::fromSeconds(nominalFramePeriod_, 90000));
  writer->setFailureHandler([path, handler = takeFailureHandler_](const MovieWriterFailure& failure) {
    ox::printf("[REC] system capture: writer failed mid-take: %s (errno %d) file=%s", failure.error.c_str(),
               failure.errorCode, path.c_str());
    if (handler) postToMain([handler, path, failure] { handler(path, failure); });
  });
  if (!writer->addVideoInput(recordingVideoSettings(recordingChoice_, frame.width, frame.height), frame.width,
                             frame.height)) {
    return false;
  }
  if (!writer->startWriting()) {
    ox::printf("[REC] system capture: startWriting failed: %s", writer->error().c_str());
    return false;
  }
  writer->startSession(MediaTime::fromSeconds(frame.presentationTime, 90000));
  ox::printf("[REC] system capture: writing %dx%d codec=%s", frame.width, frame.height,
             recordingChoice_.codecName.c_str());
  assetWriter_ = std::move(writer);
  return true;
}

void SystemCaptureEngine::captureOutput(const SystemCaptureFramePtr& frame) {
  livePeriod_.note(frame->presentationTime);
  const double arrival = frame->arrival;
  bool armPending = false;
  {
    // Under the arming's lock: a take whose start came before this frame was
    // handed over has been pushed by now (its start was read under it first).
    std::lock_guard g(armMutex_);
    armPending = !armsPending_.empty() && arrival >= armsPending_.front();
  }
  presentationClock_->note(frame->presentationTime, arrival);
  if (judgeFrame(frame, arrival)) return;
  if (armPending) heldForArm_.push_back({frame, arrival});
}

bool SystemCaptureEngine::judgeFrame(const SystemCaptureFramePtr& frame, double arrival) {
  if (!recordingPath_) return false;
  // Judged on the device's presentation times, on which the take's start
  // and stop are placed. A frame before the start or after the stop is no part of it.
  FrameDropCounter::Placement placed;
  if (!drops_.noteFrame(frame->presentationTime, arrival, placed)) {
    if (stopping_) finishStopped();
    return false;
  }
  // Made small for the screen as the take was armed or stopped: the take
  // still gets it, whole.
  SystemCaptureFramePtr whole = frame->reduced ? (frame->whole ? frame->whole() : nullptr) : frame;
  if (!placed.settled || !heldForPlacing_.empty()) {
    // One that came placed beyond what may wait for the writer is refused as the full writer refuses it.
    if (placed.settled && !heldForPlacing_.roomForPlaced(drops_.framePeriod().value_or(0.04))) {
      drops_.addDropped();
    } else {
      heldForPlacing_.push({std::move(whole), placed, frame->presentationTime}, placed.settled);
    }
    releasePlacedFrames(false);
    return true;
  }
  recordFrame(whole, placed.takeTime);
  return true;
}

void SystemCaptureEngine::releasePlacedFrames(bool evenIfFull) {
  using Fate = HeldFrames<PlacingFrame>::Fate;
  heldForPlacing_.release(
      [this](PlacingFrame& h) {
        if (h.placed.settled) return Fate::write;
        const auto at = drops_.placedTakeTime(h.placed.stream, h.presentationTime);
        if (!at) return Fate::wait;
        if (drops_.placedAfterStop(h.placed.stream, h.presentationTime)) return Fate::none;  // made after the stop
        h.placed.takeTime = *at;
        h.placed.settled = true;
        return Fate::write;
      },
      // The writer takes a picture while it says it is ready; one that failed refuses them, counted.
      [this](const PlacingFrame& h) {
        return !h.frame || !assetWriter_ || assetWriter_->status() != MovieWriter::Status::writing ||
               assetWriter_->isVideoReadyForMoreData();
      },
      [this](PlacingFrame h) { recordFrame(h.frame, h.placed.takeTime, true); }, evenIfFull);
}

void SystemCaptureEngine::recordFrame(const SystemCaptureFramePtr& frame, double at, bool taken) {
  if (!frame) {
    drops_.addDropped();
    ox::printf("[REC] system capture: a frame of the take could not be made whole, counted dropped");
    return;
  }
  if (!assetWriter_ && !makeWriter(*frame, *recordingPath_)) {
    recordingPath_.reset();
    return;
  }
  MovieWriter& w = *assetWriter_;
  if (w.status() != MovieWriter::Status::writing) {
    // The drive failed under the take: what comes now is lost to it.
    if (w.status() == MovieWriter::Status::failed && w.failure().drive()) drops_.addLostToDrive();
    else drops_.addDropped();
    return;
  }
  if (!taken && !w.isVideoReadyForMoreData()) {
    drops_.addDropped();
    return;
  }
  PixelBufferPtr pb = w.makePixelBuffer();
  if (!pb && taken) {
    // The writer's own copies are all in use at the take's end: a held frame still goes, in one of its own.
    pb = std::make_shared<PixelBuffer>();
    pb->reshape({PixelLayout::argb, frame->width, frame->height});
  }
  bool ok = false;
  if (pb && pb->width == frame->width && pb->height == frame->height) {
    for (int y = 0; y < frame->height; ++y) {
      std::memcpy(pb->data() + static_cast<size_t>(y) * pb->bytesPerRow,
                  frame->bytes.data() + static_cast<size_t>(y) * frame->bytesPerRow,
                  static_cast<size_t>(frame->width) * 4);
    }
    ok = w.appendVideo(pb, MediaTime::fromSeconds(at, 90000));
  }
  if (ok) {
    ++appendedFrameCount_;
  } else {
    drops_.addDropped();
    // One line per distinct failure, not one a frame: the count comes at the stop.
    std::string why = w.error();
    if (pb && (pb->width != frame->width || pb->height != frame->height)) {
      why = "picture size " + std::to_string(frame->width) + "x" + std::to_string(frame->height) +
            " is not the take's " + std::to_string(pb->width) + "x" + std::to_string(pb->height);
    }
    if (why != lastAppendFailure_) {
      ox::printf("[REC] system capture: append FAILED at frame %d error=%s", appendedFrameCount_.load(), why.c_str());
      lastAppendFailure_ = why;
    }
    ++appendFailures_;
  }
}

void SystemCaptureEngine::stopRecording(PathCompletion completion) {
  stopRecording([completion = std::move(completion)](std::optional<std::string> path, FrameDropCounter::Counts, MovieWriterFailure,
                                                     std::optional<double>) {
    if (completion) completion(std::move(path));
  });
}

void SystemCaptureEngine::stopRecording(Completion completion) {
  wholeFrames_ = false;
  captureQueue_.async([this, completion = std::move(completion), stoppedAt = hostTimeNow()]() mutable {
    if (stopping_) finishStopped();  // a stop already waiting: it ends now
    stopCompletion_ = std::move(completion);
    stopping_ = true;
    if (!recordingPath_ || drops_.noteStop(stoppedAt)) {
      finishStopped();
      return;
    }
    // Frames due before the stop are still on their way: the take waits for
    // them a moment, as they come through this queue.
    waitForStopFrames(hostTimeNow() + drops_.stopWaitSeconds());
  });
}

void SystemCaptureEngine::waitForStopFrames(double until) {
  captureQueue_.asyncAfter(0.01, [this, until] {
    if (!stopping_) return;  // finished meanwhile
    if (hostTimeNow() < drops_.stopWaitEnd(until) && !drops_.stopFramesSeen()) {
      waitForStopFrames(until);
      return;
    }
    finishStopped();
  });
}

void SystemCaptureEngine::finishStopped() {
  stopping_ = false;
  Completion completion = std::move(stopCompletion_);
  stopCompletion_ = nullptr;
  {
    // Every frame of the take came before this on the queue: the placements stand, the held frames go to the file.
    drops_.close();
    releasePlacedFrames(true);
    std::shared_ptr<MovieWriter> writer(std::move(assetWriter_));
    const std::optional<std::string> path = recordingPath_;
    recordingPath_.reset();
    // Every frame of the take came before this on the queue; the next take resets the counter after it.
    drops_.close();
    FrameDropCounter::Counts drops = drops_.counts();
    const auto edges = drops_.missedAtEdges();
    ox::printf("[REC] system capture: missed from input: %d, of them %d before the first frame and %d after the last",
               drops.missed, edges.atStart, edges.atEnd);
    if (const auto s = drops_.strays(); s.beforeStart + s.afterStop + s.unplaced + s.restarts > 0)
      ox::printf("[REC] system capture: frames that were not the take's: %d made before its start, %d after its stop, "
                 "%d after it on a clock nothing placed; the camera's times started over %d times within it",
                 s.beforeStart, s.afterStop, s.unplaced, s.restarts);
    const int appended = appendedFrameCount_.load();
    ox::printf("[REC] system capture stop: writer status=%d error=%s appendedFrames=%d",
               writer ? static_cast<int>(writer->status()) : -1, writer ? writer->error().c_str() : "nil",
               appendedFrameCount_.load());
    if (appendFailures_ > 0) ox::printf("[REC] system capture: append FAILED for %d frames in all", appendFailures_);
    // A writer that failed mid-take is finished too: what reached its file is kept.
    if (writer && (writer->status() == MovieWriter::Status::writing || writer->status() == MovieWriter::Status::failed)) {
      writer->markVideoFinished();
      writer->finishWriting([writer, path, drops, appended, completion = std::move(completion)]() mutable {
        const MovieWriter::Status status = writer->status();
        const MovieWriterFailure failure = status == MovieWriter::Status::failed ? writer->failure() : MovieWriterFailure{};
        // Frames the writer had taken that never reached the file went with the drive.
        if (const auto held = writer->finishedVideoFrames(); failure.drive() && held && *held < appended)
          drops.lostToDrive += appended - static_cast<int>(*held);
        ox::printf("[REC] system capture finishWriting: status=%d error=%s", static_cast<int>(status),
                   writer->error().c_str());
        std::optional<std::string> result;
        if (path && status == MovieWriter::Status::completed) result = path;
        if (path && status == MovieWriter::Status::failed && movieHoldsFrames(*path)) result = path;
        const std::optional<double> seconds = result ? writer->finishedSeconds() : std::nullopt;
        postToMain([completion = std::move(completion), result, drops, failure, seconds] {
          if (completion) completion(result, drops, failure, seconds);
        });
      });
      return;
    }
    writer.reset();
    postToMain([completion = std::move(completion), drops] {
      if (completion) completion(std::nullopt, drops, {}, std::nullopt);
    });
  }
}

}  // namespace ox
