// The pieces every scenario shares: gating on the environment, step timing,
// number and list texts.
#include "selftest/self_test.h"
#include "selftest/self_test_record.h"
#include "selftest/self_test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace ox {
namespace {

using namespace SelfTest;

// Reuses the running application or creates one that lives until the test process ends; argc and
// argv are static because QCoreApplication keeps references to them.
QCoreApplication* ensureApp() {
  if (QCoreApplication::instance()) return QCoreApplication::instance();
  static int argc = 1;
  static char name[] = "selftest_tests";
  static char* argv[] = {name, nullptr};
  return new QCoreApplication(argc, argv);
}

// variable tells "unset" (empty optional) apart from "set to the empty text", which is a real
// value.
TEST(SelfTestHarness, VariableGating) {
  ::unsetenv("OXBRILL_SELFTEST_MARKS");
  EXPECT_FALSE(variable("OXBRILL_SELFTEST_MARKS"));
  ::setenv("OXBRILL_SELFTEST_MARKS", "", 1);
  EXPECT_EQ(variable("OXBRILL_SELFTEST_MARKS"), std::string()) << "an empty value still starts a scenario";
  ::setenv("OXBRILL_SELFTEST_MARKS", "x|y", 1);
  EXPECT_EQ(variable("OXBRILL_SELFTEST_MARKS"), "x|y");
  ::unsetenv("OXBRILL_SELFTEST_MARKS");
}

// Whole numbers keep one decimal place, and other values print as many digits as they need (0.1 +
// 0.2 keeps all seventeen). At 1e21 the text switches to exponent form.
TEST(SelfTestHarness, PlainDecimal) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {10.0, "10.0"}, {0.45, "0.45"}, {2.5, "2.5"}, {0.0, "0.0"}, {-3.0, "-3.0"}, {0.1 + 0.2, "0.30000000000000004"},
      {1e21, "1e+21"},
  };
  for (const auto& c : cases) EXPECT_EQ(plainDecimal(c.value), c.text) << c.value;
}

// Each item is quoted and items are separated by a comma and a space; an empty list gives [].
TEST(SelfTestHarness, ListText) {
  EXPECT_EQ(listText({}), "[]");
  EXPECT_EQ(listText({"a"}), "[\"a\"]");
  EXPECT_EQ(listText({"Clip 001", "Clip 002"}), "[\"Clip 001\", \"Clip 002\"]");
}

// Serves the main loop until `done`, at most 10 s.
void serveUntil(const std::function<bool()>& done) {
  // Processes events in slices of up to 20 ms until done() holds or 10 s pass, so a stuck step
  // fails the assertions after it rather than hanging the test.
  QElapsedTimer wait;
  wait.start();
  while (!done() && wait.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// A step that a busy machine holds up moves the later ones with it: they
// keep their order and the time between them (counted from when a step
// began), so a check never runs before the time its action was given.
TEST(SelfTestHarness, StepsKeepTheirOrderAndTheTimeBetweenThem) {
  // Steps run from the event loop, which needs an application object.
  ensureApp();
  QElapsedTimer clock;
  clock.start();
  std::vector<std::pair<int, qint64>> ran;  // step, when it began
  qint64 firstEnded = -1;
  Schedule schedule;
  // Steps are added out of order; they run in order of their times: 0.10, 0.20, 0.30 s.
  schedule.at(0.30, [&] { ran.emplace_back(3, clock.elapsed()); });
  schedule.at(0.10, [&] {
    ran.emplace_back(1, clock.elapsed());
    // Trace: the 350 ms block makes all three steps overdue. Step 1 starts near 350 ms and ends
    // near 500 ms. Step 2 can't start before then, and step 3 follows 0.1 s after step 2 began.
    QThread::msleep(150);  // a slow step
    firstEnded = clock.elapsed();
  });
  schedule.at(0.20, [&] { ran.emplace_back(2, clock.elapsed()); });
  // The loop is not serviced until all three are overdue.
  QThread::msleep(350);
  serveUntil([&] { return ran.size() == 3; });
  ASSERT_EQ(ran.size(), 3u);
  EXPECT_EQ(ran[0].first, 1);
  EXPECT_EQ(ran[1].first, 2);
  EXPECT_EQ(ran[2].first, 3);
  EXPECT_GE(ran[1].second, firstEnded) << "one step at a time";
  // 95 rather than 100 ms leaves room for timer rounding.
  EXPECT_GE(ran[2].second - ran[1].second, 95) << "0.1 s after the step before it, though both were overdue";
}

// A step that waits holds the later ones until its event has come (or its
// deadline has passed), and they keep their time after it.
TEST(SelfTestHarness, AWaitHoldsTheLaterStepsUntilItsEvent) {
  ensureApp();
  QElapsedTimer clock;
  clock.start();
  bool event = false;
  qint64 eventAt = -1, nextAt = -1;
  std::optional<bool> held, late;
  QTimer::singleShot(400, [&] {
    event = true;
    eventAt = clock.elapsed();
  });
  Schedule schedule;
  // A wait at 0.05 s whose event arrives at 400 ms; its callback gets true because the event came
  // before the 30 deadline.
  schedule.waitFor(0.05, [&] { return event; }, 30, [&](bool h) { held = h; });
  // Due 0.1 s after the wait's own time, so it must run about 0.1 s after the wait ended.
  schedule.at(0.15, [&] { nextAt = clock.elapsed(); });
  // The condition never holds, so this wait ends at its 0.2 deadline and reports false.
  schedule.waitFor(0.15, [] { return false; }, 0.2, [&](bool h) { late = h; });
  serveUntil([&] { return late.has_value(); });
  ASSERT_TRUE(held);
  EXPECT_TRUE(*held);
  EXPECT_GE(nextAt - eventAt, 95) << "0.1 s after the event, as after the wait's own time";
  ASSERT_TRUE(late) << "a wait whose event never comes ends at its deadline";
  EXPECT_FALSE(*late);
}

// With the variable unset the pace is 1.0; otherwise it is the variable's number.
TEST(SelfTestHarness, PaceComesFromTheEnvironment) {
  ::unsetenv("OXBRILL_SELFTEST_PACE");
  EXPECT_EQ(Schedule().pace(), 1.0);
  ::setenv("OXBRILL_SELFTEST_PACE", "2.5", 1);
  EXPECT_EQ(Schedule().pace(), 2.5);
  ::unsetenv("OXBRILL_SELFTEST_PACE");
}

// Requests read device|seconds|path. Empty fields before the path are skipped, bars after the
// seconds stay in the path, and a relative path is resolved against the working directory.
// Negative seconds become 0 and huge ones 86400. Padded or word seconds, inf, nan, an empty field
// in place of the seconds, or a missing path are refused.
TEST(SelfTestRecord, RequestParsing) {
  const std::string cwd = std::filesystem::current_path().string();
  struct Case {
    std::string value;
    bool ok;
    std::string device;
    double seconds;
    std::string path;
  } cases[] = {
      {"bmd:0|5|/tmp/take.mov", true, "bmd:0", 5.0, "/tmp/take.mov"},
      {"aja:0:1|2.5|take.mp4", true, "aja:0:1", 2.5, cwd + "/take.mp4"},
      {"bmd:0|5|a|b.mov", true, "bmd:0", 5.0, cwd + "/a|b.mov"},
      {"|bmd:0||5||/t.mov", true, "bmd:0", 5.0, "/t.mov"},
      {"bmd:0|+3|/t.mov", true, "bmd:0", 3.0, "/t.mov"},
      {"bmd:0|-2|/t.mov", true, "bmd:0", 0.0, "/t.mov"},
      {"bmd:0|1e9|/t.mov", true, "bmd:0", 86400.0, "/t.mov"},
      {"bmd:0||take.mov", false, "", 0, ""},
      {"bmd:0|five|take.mov", false, "", 0, ""},
      {"bmd:0|5", false, "", 0, ""},
      {"bmd:0| 5|t.mov", false, "", 0, ""},
      {"bmd:0|5 |t.mov", false, "", 0, ""},
      {"bmd:0|inf|t.mov", false, "", 0, ""},
      {"bmd:0|nan|t.mov", false, "", 0, ""},
      {"", false, "", 0, ""},
  };
  for (const auto& c : cases) {
    auto r = parseRecordRequest(c.value);
    ASSERT_EQ(r.has_value(), c.ok) << c.value;
    if (!r) continue;
    EXPECT_EQ(r->deviceID, c.device) << c.value;
    EXPECT_EQ(r->seconds, c.seconds) << c.value;
    EXPECT_EQ(r->path, c.path) << c.value;
  }
}

// Only 1 to 4 (with at most one +, or as 2.0) choose a scale; absent, empty, padded, negative,
// out-of-range or doubly signed text falls back to full.
TEST(SelfTestRecord, ScaleParsing) {
  struct Case {
    std::optional<std::string> value;
    RecordingScale scale;
  } cases[] = {
      {std::nullopt, RecordingScale::full}, {"", RecordingScale::full},     {"1", RecordingScale::full},
      {"2", RecordingScale::half},          {"+3", RecordingScale::third},  {"4", RecordingScale::quarter},
      {"7", RecordingScale::full},          {"0", RecordingScale::full},    {"x", RecordingScale::full},
      {" 2", RecordingScale::full},         {"2 ", RecordingScale::full},   {"-2", RecordingScale::full},
      {"++2", RecordingScale::full},        {"+-2", RecordingScale::full},  {"2.0", RecordingScale::half},
  };
  for (const auto& c : cases) EXPECT_EQ(parseScale(c.value), c.scale) << c.value.value_or("<absent>");
}


TEST(SelfTestHarness, StallSummary) {
  const StallSummary none = summarizeStalls({}, 0.04);
  EXPECT_EQ(none.maxMs, 0);
  EXPECT_EQ(none.p99Ms, 0);
  EXPECT_EQ(none.over, 0);
  // 200 intervals: p99 sits at index floor(199 * 0.99) = 197 of the sorted list.
  std::vector<double> intervals(200, 0.005);
  intervals[10] = 0.04;  // exactly the threshold: not a stall
  intervals[20] = 0.041;
  intervals[30] = 0.2;
  intervals[40] = 0.03;
  // Trace: sorted, the list is 196 × 0.005 then 0.03, 0.04, 0.041, 0.2. Index 197 is 0.04, so p99
  // is 40 ms and max is 200 ms. Only 0.041 and 0.2 lie strictly above 0.04, so over is 2.
  const StallSummary s = summarizeStalls(intervals, 0.04);
  EXPECT_DOUBLE_EQ(s.maxMs, 200);
  EXPECT_DOUBLE_EQ(s.p99Ms, 40);
  EXPECT_EQ(s.over, 2);
}

// Negative seconds become 0 and very large ones 86400 (1e9 → 86400). Overflowing text (1e400),
// hex, units, padding, nan and inf are refused.
TEST(SelfTestHarness, SecondsFromTheEnvironment) {
  struct Case {
    const char* text;
    std::optional<double> seconds;
  } cases[] = {
      {"60", 60},     {"30.5", 30.5}, {"0", 0},          {"-5", 0},          {"1e9", 86400},
      {"60s", {}},    {"", {}},       {" 60", {}},       {"60 ", {}},        {"nan", {}},
      {"inf", {}},    {"abc", {}},    {"+60", 60},       {"++60", {}},       {"+-60", {}},
      {"0x10", {}},   {"1e400", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(readSeconds(c.text), c.seconds) << c.text;
}

// Every variable's number is read one way: the scale, the seconds of a
// recording and of a scenario agree on what is a number.
TEST(SelfTestHarness, OneReadingOfNumbersForEveryVariable) {
  // Each bad text is refused everywhere: both number readers give nothing, the scale falls back to
  // full and the record request is refused.
  for (const char* text : {"60s", " 2", "2 ", "two", "", "inf", "+-2"}) {
    EXPECT_FALSE(readNumber(text)) << text;
    EXPECT_FALSE(readSeconds(text)) << text;
    EXPECT_EQ(parseScale(std::string(text)), RecordingScale::full) << text;
    EXPECT_FALSE(parseRecordRequest(std::string("bmd:0|") + text + "|/t.mov")) << text;
  }
  // Each spelling of two gives 2.0 from every reader, and so the half scale.
  for (const char* text : {"2", "+2", "2.0", "2e0"}) {
    EXPECT_EQ(readNumber(text), 2.0) << text;
    EXPECT_EQ(readSeconds(text), 2.0) << text;
    EXPECT_EQ(parseScale(std::string(text)), RecordingScale::half) << text;
    const auto request = parseRecordRequest(std::string("bmd:0|") + text + "|/t.mov");
    ASSERT_TRUE(request) << text;
    EXPECT_EQ(request->seconds, 2.0) << text;
  }
}

TEST(SelfTestHarness, OverlayPathsSplitAtBars) {
  using V = std::vector<std::string>;
  // Pieces are split at bars and empty pieces are dropped, so doubled, leading and trailing bars
  // add nothing, and empty text gives no paths.
  EXPECT_EQ(splitPaths(""), V{});
  EXPECT_EQ(splitPaths("/a.png"), V{"/a.png"});
  EXPECT_EQ(splitPaths("/a.png||/b.gif"), (V{"/a.png", "/b.gif"}));
  EXPECT_EQ(splitPaths("|/a.png|/b.gif|/c.mov|"), (V{"/a.png", "/b.gif", "/c.mov"}));
}

}  // namespace
}  // namespace ox
