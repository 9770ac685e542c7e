#pragma once
// A device clock of its own (a DeckLink stream clock, a camera's
// presentation times) placed on the host's
// monotonic clock: the one translation of its times for everything that
// needs them there (a take's start and stop lines, the microphone's time
// zero).
//
// No frame reaches the host before its time on the device's clock, so the
// least late of the frames seen draws the line; the two clocks may drift
// apart by a crystal's tolerance, so an old frame's lateness bounds the line
// a little less tightly the older it is. Every frame the device delivers
// may be noted (the live view's and a recorder's alike), so the frames
// before a take's start place that start.
//
// A device that stamps its frames on the host's clock (a card) keeps one too,
// as the identity: it tells a frame time of the device's when a take got none.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace ox {

class StreamClock {
 public:
  // `own`: the device's times run on a clock of its own; else they are host times.
  explicit StreamClock(bool own = true) : own_(own) {}
  bool own() const { return own_; }

  // One frame: its time on the device's clock and when it reached the host,
  // in seconds. A time before the latest one noted is a new stream (the
  // device restarted its clock): what was learned goes.
  void note(double deviceTime, double hostArrival);
  // Where a device time falls on the host's clock; none before any frame.
  std::optional<double> hostTime(double deviceTime) const;
  // The device time at a host instant; none before any frame.
  std::optional<double> deviceTime(double hostTime) const;
  bool known() const;
  // The latest frame time noted, on the device's clock.
  std::optional<double> latest() const;
  // Grows with every new stream: a take placed by an earlier one places itself again.
  uint64_t stream() const;

  // How fast the two clocks may drift apart (seconds per second).
  static constexpr double kDrift = 20e-6;

 private:
  const bool own_;
  mutable std::mutex mutex_;
  std::optional<double> latest_;  // device time of the latest frame
  double least_ = 0;              // least of (arrival - device time - kDrift * device time)
  uint64_t stream_ = 0;
};

// The stream clock of DeckLink device `device`, fed by whoever sees its
// frames (the live capture engine, a recorder). Thread-safe; never freed.
std::shared_ptr<StreamClock> deckLinkStreamClock(int device);
// The frame times of a card's input (stamped on the host's clock), fed the same way.
std::shared_ptr<StreamClock> cardFrameClock(int device, int input);

}  // namespace ox
