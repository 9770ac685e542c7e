/*
 * Checks the playback clock two ways: through a fake whose time moves only when advance is called,
 * and through the main clock, whose timers fire from the Qt event loop.
 */
#include "playback/playback_clock.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <string>
#include <vector>

namespace ox {
namespace {

TEST(FakePlaybackClock, FiresInTimeOrderAndStops) {
  FakePlaybackClock clock(100.0);
  std::vector<std::string> log;
  int ticks = 0;
  auto timer = clock.scheduleRepeating(0.04, [&] { ++ticks; });
  // The repeating timer fires at 0.04 and 0.08 s before this one-shot is due at 0.1 s, so the log
  // reads once@2; a 1.0 s advance holds 25 ticks of 0.04 s.
  clock.scheduleOnce(0.1, [&] { log.push_back("once@" + std::to_string(ticks)); });
  clock.advance(1.0);
  EXPECT_EQ(ticks, 25);
  EXPECT_EQ(log, std::vector<std::string>{"once@2"});
  EXPECT_DOUBLE_EQ(clock.now(), 101.0);
  // Only the repeating timer is still pending, since the one-shot has fired and gone.
  EXPECT_EQ(clock.pendingCount(), 1);
  timer->stop();
  clock.advance(1.0);
  EXPECT_EQ(ticks, 25);
  EXPECT_FALSE(timer->isActive());
  EXPECT_EQ(clock.pendingCount(), 0);
}

TEST(FakePlaybackClock, CallbacksMayStopAndSchedule) {
  FakePlaybackClock clock;
  int ticks = 0;
  PlaybackClock::TimerPtr timer;
  timer = clock.scheduleRepeating(0.04, [&] {
    // The third tick lands at 0.12 s, so the one-shot is due at 0.62 s. That is past the first
    // advance of 0.4 s and inside the second, which ends at 0.9 s.
    if (++ticks == 3) {
      timer->stop();
      clock.scheduleOnce(0.5, [&] { ticks += 100; });
    }
  });
  clock.advance(0.4);
  EXPECT_EQ(ticks, 3);
  clock.advance(0.5);
  EXPECT_EQ(ticks, 103);
}

TEST(MainPlaybackClock, QtTimersRunOnTheEventLoop) {
  int argc = 0;
  QCoreApplication* app = QCoreApplication::instance();
  std::unique_ptr<QCoreApplication> owned;
  // The main clock needs a Qt application to run its timers; one is made here only when none
  // exists yet.
  if (!app) owned = std::make_unique<QCoreApplication>(argc, nullptr);
  auto& clock = mainPlaybackClock();
  int ticks = 0;
  bool once = false;
  auto timer = clock.scheduleRepeating(0.01, [&] { ++ticks; });
  clock.scheduleOnce(0.02, [&] { once = true; });
  EXPECT_DOUBLE_EQ(timer->interval(), 0.01);
  QElapsedTimer waited;
  waited.start();
  while ((ticks < 3 || !once) && waited.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  EXPECT_GE(ticks, 3);
  EXPECT_TRUE(once);
  // After stop, 100 ms of processed events must add no tick.
  timer->stop();
  const int stoppedAt = ticks;
  waited.restart();
  while (waited.elapsed() < 100) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(ticks, stoppedAt);
  const double t0 = clock.now();
  EXPECT_GE(clock.now(), t0);
}

}  // namespace
}  // namespace ox
