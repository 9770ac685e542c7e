#pragma once
// Host time and main-thread timers of playback, behind one interface so that
// synchronised starts and placeholder timers run on a fake clock in tests.
#include <functional>
#include <memory>
#include <vector>

#include "base/host_clock.h"

namespace ox {

class PlaybackClock {
 public:
  // A repeating timer; stopping it means it never fires again.
  class Timer {
   public:
    virtual ~Timer() = default;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
    virtual double interval() const = 0;
  };
  using TimerPtr = std::shared_ptr<Timer>;

  virtual ~PlaybackClock() = default;
  // Seconds on the host clock that players start against.
  virtual double now() const = 0;
  // Repeating timer on the main thread, first tick one interval from now.
  virtual TimerPtr scheduleRepeating(double intervalSeconds, std::function<void()> tick) = 0;
  // One call on the main thread after the delay.
  virtual void scheduleOnce(double delaySeconds, std::function<void()> fn) = 0;
};

// The program's clock: the process host clock and Qt timers on the main
// thread.
PlaybackClock& mainPlaybackClock();

// A clock that tests move by hand; due timers fire inside advance(), in time
// order, on the calling thread.
class FakePlaybackClock final : public PlaybackClock {
 public:
  explicit FakePlaybackClock(double start = 1000.0) : clock_(start) {}
  double now() const override { return clock_.now(); }
  TimerPtr scheduleRepeating(double intervalSeconds, std::function<void()> tick) override;
  void scheduleOnce(double delaySeconds, std::function<void()> fn) override;

  // Moves the time forward, firing everything that falls due on the way.
  void advance(double seconds);
  // Timers still running and one-shots not yet fired.
  int pendingCount() const;

 private:
  struct Entry;
  class FakeTimer;
  FakeClock clock_;
  std::vector<std::shared_ptr<Entry>> entries_;
};

}  // namespace ox
