#pragma once
// Serves one system video capture device (V4L2 camera or capture box, or an
// allow-listed FFmpeg test source for machines without one) and records takes
// from it: while a take is armed every captured frame goes into a movie file.
// A system take has a video track only.
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/frame_memory.h"
#include "base/serial_queue.h"
#include "capture/live_picture_size.h"
#include "capture/system/frame_drop_counter.h"
#include "capture/system/held_frames.h"
#include "capture/system/movie_writer.h"
#include "capture/system/stream_clock.h"
#include "model/picture.h"

namespace ox {

// One decoded frame in the device layout (A,R,G,B bytes).
struct SystemCaptureFrame {
  int width = 0;
  int height = 0;
  int bytesPerRow = 0;
  double presentationTime = 0;  // seconds
  double arrival = 0;           // host time the device handed it over
  bool reduced = false;         // made smaller for the screen, or not made (no bytes)
  FrameBytes bytes;  // sized without zeroing: written whole
  // Reduced: the same frame at whole size, from the decoded picture it was
  // made from, for a take that finds it among its frames (it came as the
  // take was armed or stopped); none when it could not be made.
  std::function<std::shared_ptr<const SystemCaptureFrame>()> whole;
};
using SystemCaptureFramePtr = std::shared_ptr<const SystemCaptureFrame>;

// How a device ID is opened: FFmpeg input format name and the URL it gets.
struct SystemCaptureSource {
  std::string format;  // "v4l2" or "lavfi"
  std::string url;     // device path, or the lavfi graph we built ourselves
  std::string name;    // shown in messages
};

// "lavfi:<source>[=<options>]" for testsrc2, smptebars and color with size
// (up to 4096x2160), rate (1 to 120 per second) and colour (for color) only;
// "v4l2:<path>" for a path that resolves to a Video4Linux character device
// under /dev (opened by its resolved path). Anything else gives none: a project file must never choose a lavfi
// graph freely (graphs can read files).
std::optional<SystemCaptureSource> resolveSystemCaptureDevice(const std::string& deviceID);

class SystemCaptureEngine : public QObject {
  Q_OBJECT
 public:
  // The file's path when it was completed, or when its writer failed after
  // frames reached it; the frames that take lost; the writer's failure, if
  // any; the file's length in seconds, where it could be read.
  using Completion = std::function<void(std::optional<std::string> path, FrameDropCounter::Counts drops,
                                        MovieWriterFailure failure, std::optional<double> seconds)>;
  using PathCompletion = std::function<void(std::optional<std::string> path)>;
  // Stands in for a camera's driver: each frame's time as the device hands
  // it over, from the time the engine would give it (a driver may start its
  // times over, as after a format change or a reconnect), or none for a
  // frame the device made but never handed over (NaN: handed over without a
  // time). On the reader thread.
  using SourceTimes = std::function<std::optional<double>(double time)>;

  explicit SystemCaptureEngine(QString deviceID, QObject* parent = nullptr);
  SystemCaptureEngine(QString deviceID, MovieWriterFactory writers, QObject* parent = nullptr);
  SystemCaptureEngine(QString deviceID, MovieWriterFactory writers, SourceTimes sourceTimes, QObject* parent = nullptr);
  ~SystemCaptureEngine() override;

  const QString& deviceID() const { return deviceID_; }
  std::optional<QString> errorMessage() const { return errorMessage_; }
  // The device opened at least once.
  bool isConfigured() const { return isConfigured_; }

  // Main thread. Checks the device and opens it on the capture queue; a
  // watchdog then reopens it whenever no frame came for more than 3 s.
  void start();
  // Main thread; returns at once. False when the device is missing, not
  // accessible or its last opening failed.
  bool startRecording(const std::string& path, const RecordingChoice& choice);
  bool startRecording(const std::string& path, VideoCodec codec, RecordingScale scale) {
    return startRecording(path, RecordingChoice::from(codec, scale));
  }
  // The completion runs on the main thread.
  void stopRecording(Completion completion);
  // Main thread, before the takes it concerns: told on the main thread when a
  // take's writer first fails, as it happens.
  void setFailureHandler(TakeFailureHandler handler) { failureHandler_ = std::move(handler); }
  void stopRecording(PathCompletion completion);

  // The counter of the current or last take (reset when a take is armed).
  FrameDropCounter& drops() { return drops_; }
  // The panels that show this camera: the live picture is made at their
  // size, for the frames they will show; none while no panel shows it. A
  // take armed here gets whole frames whatever the screen takes.
  std::shared_ptr<ScreenReaders> screenReaders() const { return screen_; }

  // The newest frame, and the newest picture made for the screen.
  SystemCaptureFramePtr latestFrame() const;
  PicturePtr latestPicture() const;
  int appendedFrameCount() const { return appendedFrameCount_.load(); }

  // The delegate entry: every captured frame, on the capture queue.
  void captureOutput(const SystemCaptureFramePtr& frame);

  static constexpr double signalTimeout = 3.0;

 signals:
  void errorMessageChanged();

 private:
  // Cheap checks on the main thread (the ID names a device we may open).
  bool configureIfNeeded();
  void setErrorMessage(std::optional<QString> m);
  bool makeWriter(const SystemCaptureFrame& frame, const std::string& path);
  // Capture queue: a whole frame of the armed take to its file at its take
  // time `at` (none: it could not be made, and is counted dropped).
  // `taken`: a held frame the writer takes whether it says it is ready or not (the take's end).
  void recordFrame(const SystemCaptureFramePtr& frame, double at, bool taken = false);
  // Capture queue: the held frames whose stream's placement now stands, in
  // order, as far as the writer takes them (`evenIfFull`: all, at the take's end).
  void releasePlacedFrames(bool evenIfFull);
  // Capture queue: a frame the armed take may own; true when it took it.
  bool judgeFrame(const SystemCaptureFramePtr& frame, double arrival);
  void checkSignalHealth();
  void connectAsync();
  void connectFinished(std::optional<std::string> error);
  // Capture queue: a stopped take waits for the frames due before its stop
  // until `until` (host time), then ends; finishStopped ends it now.
  void waitForStopFrames(double until);
  void finishStopped();
  // Capture queue: end the reader, close the device, open it again.
  std::optional<std::string> reopenOnQueue();
  void closeOnQueue();
  void runSession();

  const QString deviceID_;
  const MovieWriterFactory writers_;
  const SourceTimes sourceTimes_;
  std::optional<QString> errorMessage_;
  bool isConfigured_ = false;
  std::optional<SystemCaptureSource> source_;

  // Main thread: the watchdog and the state of the connection.
  std::unique_ptr<QTimer> watchdogTimer_;
  bool isReconnecting_ = false;
  bool lastOpenFailed_ = false;
  bool loggedUnusableID_ = false;
  // Host time of the last frame (or of the last (re)connect); the reader writes it.
  std::atomic<double> lastFrameReceivedAt_{0};
  const std::shared_ptr<ScreenReaders> screen_ = std::make_shared<ScreenReaders>();
  // From startRecording to stopRecording (main thread): the reader converts
  // whole frames; a take makes a smaller one made meanwhile whole again.
  std::atomic<bool> wholeFrames_{false};
  TakeFailureHandler failureHandler_;  // main thread

  // Capture queue: the opened device and the reader thread that decodes
  // frames and hands them back to the queue.
  std::atomic<bool> stopSession_{false};
  std::thread sessionThread_;
  mutable std::mutex latestMutex_;
  SystemCaptureFramePtr latest_;
  PicturePtr latestPicture_;
  struct Opened;
  std::unique_ptr<Opened> opened_;

  // Capture queue state.
  std::unique_ptr<MovieWriter> assetWriter_;
  std::optional<std::string> recordingPath_;
  RecordingChoice recordingChoice_;
  TakeFailureHandler takeFailureHandler_;  // the armed take's
  std::atomic<int> appendedFrameCount_{0};
  // The capture queue's: frames the writer refused this take, and the last reason printed.
  int appendFailures_ = 0;
  std::string lastAppendFailure_;
  FrameDropCounter drops_;
  double nominalFramePeriod_ = 0;
  FramePeriodLearner livePeriod_;  // from every frame, for a device that states no rate
  // The camera's presentation times placed on the host's clock by every
  // frame, so a take's start is placed by the frames before it.
  std::shared_ptr<StreamClock> presentationClock_ = std::make_shared<StreamClock>();
  bool stopping_ = false;  // a stopped take waits for frames due before its stop
  // Takes asked for whose arming has not reached the capture queue, by the
  // host time they started at. A frame that came through the queue after
  // such a start, ahead of its arming, may be the take's: it is held for
  // the arming to judge, never let go unjudged.
  std::mutex armMutex_;
  std::deque<double> armsPending_;
  struct HeldFrame {
    SystemCaptureFramePtr frame;
    double arrival = 0;
  };
  std::vector<HeldFrame> heldForArm_;  // capture queue
  // Frames of the take whose times started over, until the new stream's
  // placement stands, those behind them, and those the writer has not
  // taken yet: capture queue.
  struct PlacingFrame {
    SystemCaptureFramePtr frame;
    FrameDropCounter::Placement placed;
    double presentationTime = 0;
  };
  HeldFrames<PlacingFrame> heldForPlacing_;
  Completion stopCompletion_;
  SerialQueue captureQueue_{"com.oxbrill.SystemCaptureEngine.capture"};
};

}  // namespace ox
