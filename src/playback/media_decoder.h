#pragma once
// The video half of a movie file for the media player: key-frame seeks,
// frames in presentation order with their times, and conversion of a frame
// to the program's picture type. Not thread safe (but for its counts): the
// player's decode thread owns one.
#include <filesystem>
#include <memory>
#include <optional>
#include <atomic>
#include <cstdint>
#include <string>

#include <QSize>

#include "model/picture.h"

namespace ox {

class MediaDecoder {
 public:
  struct Frame {
    double time = 0;      // seconds from the first frame
    double duration = 0;  // seconds until the next frame, as the file says
  };

  // None, with `error` filled, when the file is missing, not a movie in an
  // allowed container, has no video stream that can be decoded, or its
  // pictures are too large to hold (moviePictureTooLarge).
  static std::unique_ptr<MediaDecoder> open(const std::filesystem::path& file, std::string* error);
  ~MediaDecoder();
  MediaDecoder(const MediaDecoder&) = delete;
  MediaDecoder& operator=(const MediaDecoder&) = delete;

  double duration() const { return duration_; }
  // Nominal (declared) frames per second of the video stream, not the
  // average over a file with gaps (0 when unknown).
  double frameRate() const { return frameRate_; }
  // One frame period (1/25 s when the rate is unknown).
  double frameDuration() const { return frameRate_ > 1 ? 1.0 / frameRate_ : 0.04; }
  QSize size() const { return size_; }

  // What a seek is for, which decides how the frames after it are decoded.
  enum class SeekFor {
    Play,     // play goes on from the frame
    Still,    // a paused picture: the frame and the few after it
    Reverse,  // a stretch decoded up to a point, then left for another seek
  };
  // Positions the decoder at the key frame at or before `seconds`. Frames
  // that end before `keepFrom` (`seconds` when not given) and that no other
  // frame refers to are not decoded on the way there. A reverse span gets
  // fewer threads, so fewer frames past its end are decoded in vain; on
  // intra-only media a still or a reverse span splits each frame over the
  // threads rather than decoding frames side by side, which only pays once
  // the pipeline is full.
  bool seekTo(double seconds, std::optional<double> keepFrom = {}, SeekFor purpose = SeekFor::Play);
  // Whether decoding on, rather than seeking again, suits `purpose`: false
  // when intra-only media is set up for another purpose (a seek costs it
  // no more than the next frame).
  bool suits(SeekFor purpose) const;
  // Time of the key frame a seek to `seconds` lands on; none when the file
  // has no index to tell.
  std::optional<double> keyFrameAtOrBefore(double seconds) const;
  // The next frame in presentation order; none at the end or on an error
  // the decoder cannot get past.
  std::optional<Frame> next();
  bool atEnd() const { return atEnd_; }
  // Time of the frame `next()` returned last (negative before any).
  double lastTime() const { return lastTime_; }
  // The frame `next()` returned last as a picture of `size` (its own when
  // empty).
  PicturePtr picture(QSize size = {});
  // Keeps the frame `next()` returned last aside, so it can still be turned
  // into a picture after further calls to `next()`.
  void holdLast();
  bool hasHeld() const;
  Frame heldFrame() const { return held_; }
  PicturePtr heldPicture(QSize size = {});

  // Every frame is a key frame.
  bool intraOnly() const;
  // Frames the codec has put out since the decoder was opened.
  int64_t framesDecoded() const { return framesDecoded_.load(std::memory_order_relaxed); }
  // Unused pictures' pixels kept for the next frames.
  void setPicturesKept(int keep);
  // Picture blocks allocated so far.
  int pictureBlocksMade() const;

 private:
  struct Impl;
  explicit MediaDecoder(std::unique_ptr<Impl> impl);

  std::unique_ptr<Impl> impl_;
  double duration_ = 0;
  double frameRate_ = 0;
  QSize size_;
  bool atEnd_ = false;
  double lastTime_ = -1;
  double skipBefore_ = 0;
  Frame held_;
  std::atomic<int64_t> framesDecoded_{0};  // read from other threads
};

}  // namespace ox
