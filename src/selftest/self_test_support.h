#pragma once
// What every scenario shares: reading its variable, timing its steps from
// one start instant, printing its lines, synthetic keystrokes and the end.
#include "model/tool_settings.h"

#include <QString>

class QWidget;
#include <Qt>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QImage;
class QWidget;

namespace ox::SelfTest {

// The variable's value when the environment holds it (the empty value
// included); none when it is absent or the environment holds no variables.
std::optional<std::string> variable(const char* name);

// Steps of one scenario, each due at the start instant plus its delay, but
// never sooner after the step before it (by delay) than the difference of
// their delays, counted from when that step acted (an action's start, the
// event a wait waited for): a step that a busy machine holds up moves the
// later ones with it, so no step overtakes what it follows, and a check keeps
// its time after the action it checks. Steps run one at a time, in the order
// of their delays.
// OXBRILL_SELFTEST_PACE (a factor, 1 when absent or unreadable) stretches or
// shortens every delay alike, so a long tour can run quicker in CI.
class Schedule {
 public:
  Schedule();  // the start instant is now
  void at(double delaySeconds, std::function<void()> step) const;
  // A step that waits: at `delaySeconds` it holds the later steps until
  // `done` holds (checked every 20 ms) or `deadlineSeconds` of waiting have
  // passed (not paced); `then` learns which, and the later steps are counted
  // from then.
  void waitFor(double delaySeconds, std::function<bool()> done, double deadlineSeconds,
               std::function<void(bool held)> then) const;
  // Counted from now rather than from the start (follow-up steps).
  static void after(double delaySeconds, std::function<void()> step);
  // OXBRILL_SELFTEST_PACE (1 without it): every step's delay is stretched by
  // it, and so must be any period a scenario times itself.
  double pace() const;

 private:
  struct Chain;
  std::shared_ptr<Chain> chain_;
};

// The shortest text that reads back as the same double, with ".0" after a
// whole number (10.0, 0.45).
std::string plainDecimal(double value);
// ["a", "b"]; [] for none.
std::string listText(const std::vector<std::string>& texts);

// "[SELFTEST] " + text, and "[SELFTEST] FAILED: " + reason.
void line(std::string_view text);
void failed(std::string_view reason);
// The program's window as it is seen, its open popups (menus, lists, the
// status log) included: the X server's picture of the window's area, else
// the window and its popups composed offscreen.
QImage windowPicture(QWidget* window);
// "[SHOT] " + name, flushed at once; the program's window is grabbed into
// "<log file name>-<name>.png" beside the run's log (the log folder when the
// run has no log file).
void shot(std::string_view name);
// Where shot() saves the picture named `name`.
QString shotPath(std::string_view name);

// Main-thread stalls of a probe window: max and p99 in milliseconds, and
// the intervals strictly over `threshold` seconds.
struct StallSummary {
  double maxMs = 0;
  double p99Ms = 0;
  int over = 0;
};
StallSummary summarizeStalls(const std::vector<double>& intervals, double threshold);

// The one reading of a number from a variable, for every variable: the
// whole text one finite decimal number, a leading "+" allowed; no blanks, no
// unit ("60s" is no number). None otherwise.
std::optional<double> readNumber(std::string_view text);
// A length in seconds (or a factor): a number as readNumber() reads it,
// negatives as 0, at most 24 h; none otherwise.
std::optional<double> readSeconds(std::string_view text);
// A scenario's length from its variable: `fallback` for an empty value,
// else readSeconds(); none (after a FAILED line naming the variable and the
// value, and the ordinary quit) when the value is no number.
std::optional<double> scenarioSeconds(const char* name, const std::string& value, std::optional<double> fallback);

// The speed tool in percent (its frame-rate field at 25).
SpeedSettings percentSpeed(bool on, double percent);

// Overlay media paths separated by "|", empty parts dropped.
std::vector<std::string> splitPaths(const std::string& value);

// A key press and release through the application's event path (its event
// filters first, then the key window's focus widget), carrying the X11 key
// code and modifier state a real key press has. Dropped without a window.
void sendKey(int key, Qt::KeyboardModifiers modifiers, const QString& text, quint32 scanCode = 0);

// The window the program is used in, brought to the front and activated.
void raiseProgramWindow();

// The program's window: the active one, else the largest visible one; none
// without a GUI application or a window.
QWidget* programWindow();

// The ordinary quit, from a main-loop step.
void terminate();
void terminateAfter(double seconds);

}  // namespace ox::SelfTest
