/*
 * Tests the AJA output engine against a scripted FakeCard whose API callbacks record each start
 * and stop and return queued result codes. FakeTimer stands in for the engine's repeating timers,
 * so a test fires ticks by hand. Each test sets engine.requested, calls attemptStart, and then
 * checks the error text, the retry and watch timers, the card calls and the log lines captured
 * from standard output. Timers are made through Options::makeTimer, so FakeCard::timers holds
 * their logs in creation order and a test reaches a timer by index.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <deque>

#include "output/sdi/aja_output_engine.h"
#include "../output_test_support.h"

using namespace ox;
using ox::test::captured;

namespace {

// Timer whose start and stop only write into a shared Log, so the test still sees the timer's
// state, and can call its tick, after the engine has destroyed it.
struct FakeTimer final : RepeatingTimer {
  struct Log {
    int starts = 0;
    double interval = 0;
    bool running = false;
    std::function<void()> tick;
  };
  explicit FakeTimer(std::shared_ptr<Log> log) : log(std::move(log)) {}
  // A destroyed timer reads as stopped, so a timer the engine drops shows running false.
  ~FakeTimer() override { log->running = false; }
  // Each start is counted, keeps the interval in seconds and replaces the tick, so starts tells a
  // restarted timer from one kept running.
  void start(double seconds, std::function<void()> t) override {
    ++log->starts;
    log->interval = seconds;
    log->running = true;
    log->tick = std::move(t);
  }
  void stop() override { log->running = false; }
  std::shared_ptr<Log> log;
};

// A card that answers starts from a script and records what was asked.
struct FakeCard {
  std::deque<int64_t> results;  // next start results; empty: a new handle
  // Handles handed out once the script is empty: 100 first, then 101, which is why the first
  // successful start reads back as handle 100 and a restart as 101.
  int64_t nextHandle = 100;
  // Each start as text, "output d out src forced" or "passthrough d out in", in call order.
  std::vector<std::string> calls;
  std::vector<int64_t> stopped;
  // What inputFormat reports for any input and outputFormat for any handle; tests change
  // inputFormat to play a source that switches formats.
  int32_t inputFormat = 10, runningFormat = 10;
  std::vector<std::shared_ptr<FakeTimer::Log>> timers;

  // Pops the next scripted result, e.g. results {-2, -3} give -2, then -3, then 100, 101 and on.
  int64_t next() {
    if (results.empty()) return nextHandle++;
    const int64_t r = results.front();
    results.pop_front();
    return r;
  }
  // The callbacks capture this, so the card must outlive the engine built from these options.
  AJAOutputEngine::Options options() {
    AJAOutputEngine::Options o;
    o.api.startOutput = [this](int32_t d, int32_t out, int32_t src, int32_t forced) {
      calls.push_back("output " + std::to_string(d) + " " + std::to_string(out) + " " + std::to_string(src) + " " +
                      std::to_string(forced));
      return next();
    };
    o.api.startPassthrough = [this](int32_t d, int32_t out, int32_t in) {
      calls.push_back("passthrough " + std::to_string(d) + " " + std::to_string(out) + " " + std::to_string(in));
      return next();
    };
    // Every handle reports the same 1920x1080 at 25 fps raster with result 0, which the "started"
    // log lines and the raster getters echo.
    o.api.raster = [](int64_t, int32_t* w, int32_t* h, double* fps) {
      *w = 1920;
      *h = 1080;
      *fps = 25;
      return 0;
    };
    o.api.stopOutput = [this](int64_t h) { stopped.push_back(h); };
    o.api.inputFormat = [this](int32_t, int32_t) { return inputFormat; };
    o.api.outputFormat = [this](int64_t) { return runningFormat; };
    // Each timer made gets a fresh Log appended to timers.
    o.makeTimer = [this] {
      timers.push_back(std::make_shared<FakeTimer::Log>());
      return std::make_unique<FakeTimer>(timers.back());
    };
    return o;
  }
  // The retry timer is the first timer made.
  FakeTimer::Log* retry() { return timers.empty() ? nullptr : timers.front().get(); }
};

using Request = AJAOutputEngine::Request;

}  // namespace

// Each case scripts the card's results for one attempt, then checks the error shown, that nothing
// runs, and whether a 1 s retry timer was started; cases that are not retried must create no timer
// at all.
TEST(AJAOutputEngine, FailuresTheirTextsAndWhichAreRetried) {
  struct Case {
    const char* name;
    Request request;
    std::deque<int64_t> results;
    const char* message;
    bool retried;
  };
  const Case cases[] = {
      {"invalid route", {0, 5, -1, true, 0, false}, {-1}, "Invalid output device/channel", false},
      {"card busy", {0, 1, -1, true, 0, false}, {-3}, "Couldn't start AJA output", true},
      {"channel conflict", {0, 1, 0, true, 0, false}, {-4},
       "That channel is already in use as a camera input — pick a different one", false},
      {"passthrough without signal", {0, 1, 0, false, 0, true}, {-2}, "Source input has no signal", true},
      {"no signal, no fallback allowed", {0, 1, 0, false, 0, false}, {-2}, "Source input has no signal", true},
      {"fallback refused by the card", {0, 1, 0, true, 0, false}, {-2, -3}, "Couldn't start AJA output", true},
      {"forced format the card cannot play", {0, 1, 0, true, 9, false}, {-1}, "Invalid output device/channel", false},
  };
  // A fresh card and engine per case keep timers, calls and handles from carrying over between
  // cases.
  for (const auto& c : cases) {
    FakeCard card;
    card.results = c.results;
    AJAOutputEngine engine(card.options());
    engine.requested = c.request;
    const std::string out = captured([&] { engine.attemptStart(); });
    EXPECT_EQ(engine.errorMessage(), QString::fromUtf8(c.message)) << c.name;
    EXPECT_FALSE(engine.isRunning()) << c.name;
    EXPECT_EQ(engine.isRetrying(), c.retried) << c.name;
    if (c.retried) {
      ASSERT_NE(card.retry(), nullptr) << c.name;
      EXPECT_TRUE(card.retry()->running) << c.name;
      EXPECT_EQ(card.retry()->interval, 1.0) << c.name;
    } else {
      EXPECT_TRUE(card.timers.empty()) << c.name;
    }
    // The logged code is the last result used: with {-2, -3} the first start gets -2 and the
    // second start, with source -1, gets -3, so the line shows -3.
    const int64_t code = c.results.back();
    EXPECT_EQ(out, "[AJA-OUT] start device=" + std::to_string(c.request.device) + " output=" +
                       std::to_string(c.request.output) + " source=" + std::to_string(c.request.source) + " failed (" +
                       std::to_string(code) + ") — retrying every 1s\n")
        << c.name;
  }
}

TEST(AJAOutputEngine, RetriesEverySecondUntilItStartsAndLogsEachNewFailureOnce) {
  FakeCard card;
  // Five failures, then the empty script: the first start and four ticks use them up, and the
  // fifth tick gets handle 100.
  card.results = {-3, -3, -3, -2, -3};
  AJAOutputEngine engine(card.options());
  QSignalSpy running(&engine, &AJAOutputEngine::isRunningChanged);
  engine.requested = Request{0, 1, -1, true, 0, false};
  std::string out = captured([&] {
    engine.attemptStart();
    for (int i = 0; i < 4; ++i) card.retry()->tick();
  });
  // A code is logged only when it differs from the one before: the three -3s print once, -2
  // prints, and the last -3 prints again after it.
  EXPECT_EQ(out,
            "[AJA-OUT] start device=0 output=1 source=-1 failed (-3) — retrying every 1s\n"
            "[AJA-OUT] start device=0 output=1 source=-1 failed (-2) — retrying every 1s\n"
            "[AJA-OUT] start device=0 output=1 source=-1 failed (-3) — retrying every 1s\n");
  EXPECT_EQ(card.retry()->starts, 1);  // one timer, kept running
  out = captured([&] { card.retry()->tick(); });
  EXPECT_EQ(out, "[AJA-OUT] started device=0 output=1 source=-1 1920x1080@25.0 (default format, no source signal)\n");
  EXPECT_FALSE(card.retry()->running);
  EXPECT_FALSE(engine.isRetrying());
  EXPECT_TRUE(engine.isRunning());
  EXPECT_EQ(engine.errorMessage(), std::nullopt);
  // The running signal fires once, on the start that succeeded, and not for any failure.
  EXPECT_EQ(running.count(), 1);
  EXPECT_EQ(engine.outputHandle(), 100);
  EXPECT_EQ(std::tuple(engine.rasterWidth(), engine.rasterHeight(), engine.framesPerSecond()),
            std::tuple(1920, 1080, 25.0));

  // A later failure is logged again, even with the code logged before.
  engine.stop();
  // After stop, the next failure is logged even though its code matches the last one logged.
  card.results = {-3};
  engine.requested = Request{0, 1, -1, true, 0, false};
  out = captured([&] { engine.attemptStart(); });
  EXPECT_NE(out.find("failed (-3)"), std::string::npos);
}

TEST(AJAOutputEngine, DefaultFormatThenTheSourcesFormat) {
  FakeCard card;
  card.results = {-2};  // the source is dark; the default start succeeds
  AJAOutputEngine engine(card.options());
  engine.requested = Request{0, 1, 0, true, 0, false};
  captured([&] { engine.attemptStart(); });
  // The start with source 0 returns -2, so the engine starts again with source -1 and the same
  // forced value; the output runs on the default format while the request still names source 0.
  EXPECT_EQ(card.calls, (std::vector<std::string>{"output 0 1 0 0", "output 0 1 -1 0"}));
  EXPECT_TRUE(engine.isOnDefaultFormat());
  EXPECT_EQ(engine.errorMessage(), std::nullopt);
  EXPECT_EQ(engine.currentDeviceIndex(), 0);
  EXPECT_EQ(engine.currentOutputIndex(), 1);

  // The source locks: the output restarts at its format.
  const std::string out = captured([&] { engine.sourceFormatChanged(); });
  // rfind at position 0 checks that the output begins with this line; the restart's own log lines
  // follow it.
  EXPECT_EQ(out.rfind("[AJA-OUT] source format changed — restarting output to match\n", 0), 0u);
  // The restart first stops the default-format handle 100, then starts with source 0 and gets 101.
  EXPECT_EQ(card.stopped, (std::vector<int64_t>{100}));
  EXPECT_EQ(card.calls.back(), "output 0 1 0 0");
  EXPECT_FALSE(engine.isOnDefaultFormat());
  EXPECT_EQ(engine.outputHandle(), 101);
  ASSERT_TRUE(engine.requested);
  EXPECT_EQ(*engine.requested, (Request{0, 1, 0, true, 0, false}));
}

// With a source and no forced format, a successful start creates one watch timer; each tick
// compares the card's input format with the running one, a format of 0 does not restart, and a
// different format restarts the output.
TEST(AJAOutputEngine, FollowsASourceFormatChangeThatKeepsTheFrameSize) {
  FakeCard card;
  AJAOutputEngine engine(card.options());
  engine.requested = Request{0, 1, 0, true, 0, false};
  captured([&] { engine.attemptStart(); });
  ASSERT_EQ(card.timers.size(), 1u);
  auto watch = card.timers[0];
  EXPECT_TRUE(watch->running);
  captured([&] { watch->tick(); });  // same format: nothing
  EXPECT_TRUE(card.stopped.empty());
  card.inputFormat = 0;  // dark for a moment: keeps running
  captured([&] { watch->tick(); });
  EXPECT_TRUE(card.stopped.empty());
  card.inputFormat = 23;  // 1080p25 -> 1080p50
  const std::string out = captured([&] { watch->tick(); });
  EXPECT_NE(out.find("source format changed"), std::string::npos);
  EXPECT_EQ(card.stopped, (std::vector<int64_t>{100}));
  EXPECT_EQ(engine.outputHandle(), 101);

  // Forced formats and outputs without a source do not follow anything.
  for (const Request& r : {Request{0, 1, 0, true, 23, false}, Request{0, 1, -1, true, 0, false}}) {
    // A fresh card per request, so timers and stopped show only this request's effects.
    FakeCard other;
    AJAOutputEngine e(other.options());
    e.requested = r;
    captured([&] {
      e.attemptStart();
      e.sourceFormatChanged();
    });
    EXPECT_TRUE(other.timers.empty());
    EXPECT_TRUE(other.stopped.empty());
  }
}

TEST(AJAOutputEngine, RunningOutputIgnoresNewRequestsAndStopKeepsTheError) {
  FakeCard card;
  card.results = {-4};
  AJAOutputEngine engine(card.options());
  engine.requested = Request{0, 0, 0, true, 0, false};
  captured([&] { engine.attemptStart(); });
  ASSERT_TRUE(engine.errorMessage());
  engine.stop();
  EXPECT_TRUE(engine.errorMessage());  // the last error stays on show
  EXPECT_FALSE(engine.requested);
  // Nothing ran, so stop has no handle to give back to the card.
  EXPECT_TRUE(card.stopped.empty());

  // The last value selects the passthrough route, which logs "(hardware passthrough)" and sets
  // currentHardwareRoute.
  engine.requested = Request{0, 1, 0, false, 0, true};
  const std::string out = captured([&] { engine.attemptStart(); });
  EXPECT_EQ(out, "[AJA-OUT] started device=0 output=1 source=0 1920x1080@25.0 (hardware passthrough)\n");
  EXPECT_TRUE(engine.currentHardwareRoute());
  EXPECT_EQ(engine.errorMessage(), std::nullopt);
  engine.requested = Request{0, 0, -1, true, 0, false};
  captured([&] { engine.attemptStart(); });
  // The new request is ignored while running: only the failed start and the passthrough start
  // reached the card.
  EXPECT_EQ(card.calls.size(), 2u);

  QSignalSpy running(&engine, &AJAOutputEngine::isRunningChanged);
  // Stop gives back handle 100, clears the handle, device, route and raster, and signals running
  // once.
  engine.stop();
  EXPECT_EQ(card.stopped, (std::vector<int64_t>{100}));
  EXPECT_EQ(engine.outputHandle(), 0);
  EXPECT_EQ(engine.currentDeviceIndex(), std::nullopt);
  EXPECT_FALSE(engine.currentHardwareRoute());
  EXPECT_EQ(engine.rasterWidth(), 0);
  EXPECT_EQ(running.count(), 1);
  engine.stop();  // idle: nothing
  EXPECT_EQ(card.stopped.size(), 1u);
}
