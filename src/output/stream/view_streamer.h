#pragma once
// Turns one input view into an H.264 stream: on its own queue
// "com.oxbrill.stream.view<N>" it composes each new picture with the view's
// key, colour, placement, media and panel overlay at the stream's size,
// encodes it and hands each access unit on as a VideoFrame. A live picture
// wakes the queue as it is stored; between pictures the queue sleeps until
// the next thing falls due (a refresh, a keyframe, a disk frame). A view
// whose picture does not change is still encoded twice a second.
#include <QImage>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/host_clock.h"
#include "base/serial_queue.h"
#include "capture/latest_frame_box.h"
#include "model/enums.h"
#include "output/stream/h264_encoder.h"
#include "output/output_panel.h"
#include "shared/stream_protocol.h"

namespace ox {

class ViewStreamer {
 public:
  using EncoderFactory = std::function<std::unique_ptr<H264Encoder>(int width, int height, int64_t bitRate, int* status)>;
  struct Options {
    const HostClock* clock = nullptr;  // null: the system clock
    // The longest sleep between looks at the clock; with a clock other than
    // the system's, the sleep between looks.
    double clockCheckInterval = 1.0;
    // A take from disk falls due by time and signals nothing: its player is
    // read this often.
    double diskPollInterval = 0.01;
    EncoderFactory makeEncoder;  // null: libx264
  };

  explicit ViewStreamer(uint8_t viewID);
  ViewStreamer(uint8_t viewID, Options options);
  // Stops and drops the encoder; queued work finishes first, and no store
  // into the view's picture box reaches the streamer after this.
  ~ViewStreamer();
  ViewStreamer(const ViewStreamer&) = delete;
  ViewStreamer& operator=(const ViewStreamer&) = delete;

  uint8_t viewID() const { return viewID_; }

  // Receives every encoded frame, on the streamer's queue. Set before start().
  std::function<void(const VideoFrame&)> onEncoded;

  // These return at once; the work runs on the queue in call order.
  void configure(StreamQuality quality);  // new size and rate; the next frame opens a new session
  void start();                           // streams unless streaming; forces a keyframe
  void stop();                            // stops streaming, drops the session
  // A keyframe soon: the next frame, or the first one 0.5 s after the last
  // keyframe, so that requests from many viewers cost one keyframe.
  void requestKeyframe();

  // What the view shows (one panel over the whole frame); none: nothing is
  // encoded. Any thread.
  void setPanel(std::optional<OutputPanel> panel);
  std::optional<OutputPanel> panel() const;

  // Waits until the work queued so far has run (tests, shutdown).
  void sync();

  // The composed picture for a panel at a size (exposed for tests and the
  // benchmark): black, then the keyed and adjusted picture placed by the
  // panel's transform, then the media, then the overlay over the whole frame.
  static QImage compose(const PicturePtr& picture, const OutputPanel& panel, QSize size, double hostTime);
  // The same into `canvas`, kept at `size` and reused from frame to frame.
  static void composeInto(QImage& canvas, const PicturePtr& picture, const OutputPanel& panel, QSize size,
                          double hostTime);

 private:
  struct Wake;
  // Runs a look at the panel on the queue, unless one is waiting already.
  void wake();
  // Sleeps until the next deadline: a refresh, a keyframe or a disk frame.
  void scheduleTimer();
  void tick();
  void render(const PicturePtr& picture, const OutputPanel& panel, double hostTime);
  bool ensureEncoder();
  double now() const;

  const uint8_t viewID_;
  Options options_;

  mutable std::mutex lock_;  // guards panel_ and the box listened to
  std::optional<OutputPanel> panel_;
  std::shared_ptr<LatestFrameBox> listenedBox_;
  // Held while streaming from a live box: viewers get whole pictures.
  bool started_ = false;
  LatestFrameBox::FullSizeHold fullSizeHold_;
  void updateFullSizeHold();  // with lock_ held
  LatestFrameBox::ListenerID listener_ = 0;
  std::shared_ptr<Wake> wake_;  // what the box's listener reaches
  std::atomic<bool> wakePending_{false};

  // Queue-only state.
  bool streaming_ = false;
  uint64_t timerSerial_ = 0;  // only the newest timer acts
  double timerDue_ = 0;       // system time the newest timer fires; 0: none
  std::unique_ptr<H264Encoder> encoder_;
  int width_ = 1280;
  int height_ = 720;
  int64_t bitRate_ = 5'000'000;
  PicturePtr lastLiveFrame_;
  PicturePtr lastDiskFrame_;
  FrameTapReader diskReader_;  // this streamer's own serial on the disk player's tap
  double lastRender_ = 0;
  double lastKeyframeTime_ = -1e300;
  bool forceKeyframe_ = true;       // a new session or start(): the next frame
  bool keyframeRequested_ = false;  // a viewer asked: spaced by 0.5 s
  std::optional<int> lastCreateFailure_;
  QImage canvas_;  // reused: a fresh frame each time costs page faults

  SerialQueue queue_;  // last: stopped first on destruction
};

}  // namespace ox
