#include "playback/playback_clock.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace ox {

namespace {

int toMilliseconds(double seconds) { return std::max(0, static_cast<int>(std::lround(seconds * 1000.0))); }

class QtTimer final : public PlaybackClock::Timer {
 public:
  QtTimer(double interval, std::function<void()> tick) : interval_(interval) {
    timer_ = new QTimer();
    timer_->setInterval(toMilliseconds(interval));
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_, &QTimer::timeout, timer_, std::move(tick));
    timer_->start();
  }
  ~QtTimer() override { delete timer_.data(); }
  void stop() override {
    if (timer_) timer_->stop();
  }
  bool isActive() const override { return timer_ && timer_->isActive(); }
  double interval() const override { return interval_; }

 private:
  double interval_;
  QPointer<QTimer> timer_;
};

class MainPlaybackClock final : public PlaybackClock {
 public:
  double now() const override { return systemClock().now(); }
  TimerPtr scheduleRepeating(double intervalSeconds, std::function<void()> tick) override {
    return std::make_shared<QtTimer>(intervalSeconds, std::move(tick));
  }
  void scheduleOnce(double delaySeconds, std::function<void()> fn) override {
    // Precise whatever the delay: Qt makes timers of 2 s and more coarse,
    // which may fire 5 % early or late, and a boundary or the end of a
    // movie fired a tenth of a second off is frames off.
    QTimer::singleShot(toMilliseconds(delaySeconds), Qt::PreciseTimer, QCoreApplication::instance(), std::move(fn));
  }
};

}  // namespace

PlaybackClock& mainPlaybackClock() {
  static MainPlaybackClock clock;
  return clock;
}

struct FakePlaybackClock::Entry {
  double due = 0;
  double interval = 0;  // 0: one-shot
  double origin = 0;    // due times are origin + n * interval, so they do not drift
  long fired = 0;
  bool active = true;
  std::function<void()> fn;
};

class FakePlaybackClock::FakeTimer final : public PlaybackClock::Timer {
 public:
  explicit FakeTimer(std::shared_ptr<Entry> e) : entry_(std::move(e)) {}
  void stop() override { entry_->active = false; }
  bool isActive() const override { return entry_->active; }
  double interval() const override { return entry_->interval; }

 private:
  std::shared_ptr<Entry> entry_;
};

PlaybackClock::TimerPtr FakePlaybackClock::scheduleRepeating(double intervalSeconds, std::function<void()> tick) {
  auto e = std::make_shared<Entry>(Entry{now() + intervalSeconds, intervalSeconds, now(), 0, true, std::move(tick)});
  entries_.push_back(e);
  return std::make_shared<FakeTimer>(e);
}

void FakePlaybackClock::scheduleOnce(double delaySeconds, std::function<void()> fn) {
  entries_.push_back(std::make_shared<Entry>(Entry{now() + delaySeconds, 0, now(), 0, true, std::move(fn)}));
}

void FakePlaybackClock::advance(double seconds) {
  // A tiny tolerance so that 25 steps of 0.04 s land on 1 s exactly.
  const double end = now() + seconds + 1e-9;
  for (;;) {
    std::erase_if(entries_, [](const auto& e) { return !e->active; });
    std::shared_ptr<Entry> next;
    for (const auto& e : entries_) {
      if (e->due <= end && (!next || e->due < next->due)) next = e;
    }
    if (!next) break;
    if (next->due > now()) clock_.set(next->due);
    if (next->interval > 0) {
      ++next->fired;
      next->due = next->origin + static_cast<double>(next->fired + 1) * next->interval;
    } else {
      next->active = false;
    }
    auto fn = next->fn;  // the call may stop or add timers
    fn();
  }
  if (end - 1e-9 > now()) clock_.set(end - 1e-9);
}

int FakePlaybackClock::pendingCount() const {
  return static_cast<int>(std::count_if(entries_.begin(), entries_.end(), [](const auto& e) { return e->active; }));
}

}  // namespace ox
