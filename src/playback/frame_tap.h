#pragma once
// The decoded pictures of a disk player, read by host time from any thread:
// the screen, the SDI output and the stream each take the frame due at their
// own time. Every frame carries a serial; each reader keeps the serial it
// took last, so one reader taking a frame never hides it from another.
#include <cstdint>
#include <memory>
#include <optional>

#include <QSize>

#include "model/picture.h"

namespace ox {

struct TapFrame {
  PicturePtr picture;
  uint64_t serial = 0;  // never 0 for a real frame; a frame decoded again gets a new one
  double time = 0;      // seconds into the movie
};

class FrameTap {
 public:
  virtual ~FrameTap() = default;
  // The frame shown at `hostTime`, when it is decoded; thread safe.
  virtual std::optional<TapFrame> frameAt(double hostTime) const = 0;
  // A reader is about to take a frame and wants pictures of `size` device
  // pixels (empty: the full picture, as an output or a stream needs it).
  // A reader that stops reading stops counting after a while; thread safe.
  virtual void noteReader(QSize size) const { (void)size; }
};

// One consumer of a tap.
class FrameTapReader {
 public:
  explicit FrameTapReader(std::shared_ptr<const FrameTap> tap = nullptr) : tap_(std::move(tap)) {}
  void setTap(std::shared_ptr<const FrameTap> tap) {
    if (tap != tap_) lastSerial_ = 0;
    tap_ = std::move(tap);
  }
  const std::shared_ptr<const FrameTap>& tap() const { return tap_; }
  // The size this reader shows pictures at (empty: it needs the full picture).
  void setWantedSize(QSize size) { wanted_ = size; }
  // A reader that only keeps up (a hidden view) takes frames without
  // counting for their size.
  void setCounted(bool counted) { counted_ = counted; }

  // The frame due at `hostTime` when this reader has not taken it yet.
  std::optional<TapFrame> newFrame(double hostTime) {
    if (!tap_) return std::nullopt;
    if (counted_) tap_->noteReader(wanted_);
    auto frame = tap_->frameAt(hostTime);
    if (!frame || frame->serial == lastSerial_) return std::nullopt;
    lastSerial_ = frame->serial;
    return frame;
  }
  uint64_t lastSerial() const { return lastSerial_; }

 private:
  std::shared_ptr<const FrameTap> tap_;
  uint64_t lastSerial_ = 0;
  QSize wanted_;
  bool counted_ = true;
};

}  // namespace ox
