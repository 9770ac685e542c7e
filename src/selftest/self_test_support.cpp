/*
 * Shared helpers for the self-test scenarios: reading environment variables and strict numbers
 * from them, a Schedule that runs timed steps on the Qt event loop, report text and
 * [SELFTEST]/[SHOT] lines, window pictures, synthetic key events and the quit. A Schedule keeps
 * its steps in a shared Chain. add() files a step by its delay, and arm() starts one single-shot
 * timer for the earliest step. runNext() runs that step or polls its wait, and ended() records
 * when it acted and arms the next. The timers hold a shared pointer to the Chain, so steps still
 * run after the Schedule object is gone.
 */
#include "selftest/self_test_support.h"

#include "app/app_log.h"
#include "base/print.h"

#include <QDir>
#include <QFileInfo>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

extern char** environ;

namespace ox::SelfTest {

std::optional<std::string> variable(const char* name) {
  // With no variables at all, none is returned before getenv is asked.
  if (!environ || !environ[0]) return std::nullopt;
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::optional<double> readNumber(std::string_view text) {
  // from_chars takes no leading "+", so one is stripped here. A sign right after it is refused,
  // because "+-1" would otherwise read as -1 and "++1" is no number; "+2.5" reads as 2.5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // The whole text must be used: "60s" stops at the "s", so ptr falls short of end and gives none.
  // "inf" and "nan" parse but are refused by isfinite.
  if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<double> readSeconds(std::string_view text) {
  const auto value = readNumber(text);
  if (!value) return std::nullopt;
  // For example, "-3" gives 0 and "100000" gives 86400.
  return std::clamp(*value, 0.0, 24.0 * 3600);
}

std::optional<double> scenarioSeconds(const char* name, const std::string& value, std::optional<double> fallback) {
  // An empty value without a fallback falls through to readSeconds, which refuses the empty text,
  // so it fails like any other unreadable value.
  if (value.empty() && fallback) return fallback;
  if (const auto seconds = readSeconds(value)) return seconds;
  failed("bad " + std::string(name) + " " + value);
  // The quit is scheduled rather than immediate, so the FAILED line goes out first. The caller
  // gets none and must not run the scenario.
  terminateAfter(0.5);
  return std::nullopt;
}

// Shared so that each timer's lambda can keep the chain alive through shared_from_this. A Chain is
// only ever made by make_shared in Schedule().
struct Schedule::Chain : std::enable_shared_from_this<Chain> {
  using Clock = std::chrono::steady_clock;
  struct Step {
    std::function<void()> action;
    std::function<bool()> until;  // set: a step that waits
    double deadline = 0;
    std::function<void(bool)> then;
  };

  Clock::time_point start = Clock::now();
  double pace = 1;
  std::multimap<double, Step> pending;  // by delay; equal delays in the order given
  std::optional<double> lastDelay;      // of the step that ran last
  Clock::time_point lastAt;             // when it acted: an action's start, a wait's end
  bool busy = false;  // a step runs or waits
  // Each arm() takes the next number, and a timer runs a step only if its number is still the
  // latest. A step added while a timer is pending therefore re-arms, and the older timer fires to
  // no effect.
  int armed = 0;      // the one timer that may still run the next step

  static Clock::duration span(double seconds) {
    // Negative spans are clamped to zero, so a due time never lies before its reference point.
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::max(0.0, seconds)));
  }

  void add(double delay, Step step) {
    pending.emplace(std::max(0.0, delay), std::move(step));
    arm();
  }

  void arm() {
    // While a step runs or waits, nothing is armed; ended() re-arms once it is done. So a step the
    // action adds waits its turn.
    if (busy || pending.empty()) return;
    const double delay = pending.begin()->first;
    Clock::time_point due = start + span(delay * pace);
    // Example at pace 1: the step at delay 7 acted at start+9 (2 s late), and the next step has
    // delay 9. It is due at max(start+9, start+9+2) = start+11, so the lateness carries forward.
    if (lastDelay) due = std::max(due, lastAt + span((delay - *lastDelay) * pace));
    // Truncated to whole milliseconds; a due time already past gives a 0 ms timer, which runs on
    // the next pass of the event loop.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
    QTimer::singleShot(static_cast<int>(std::max<decltype(left)>(0, left)), Qt::PreciseTimer,
                       QCoreApplication::instance(), [self = shared_from_this(), mine = ++armed] {
                         if (mine == self->armed) self->runNext();
                       });
  }

  void runNext() {
    const auto first = pending.begin();
    const double delay = first->first;
    Step step = std::move(first->second);
    pending.erase(first);
    // Set before the action, so steps the action adds only queue; they are not armed in the middle
    // of it.
    busy = true;
    if (!step.until) {
      const Clock::time_point began = Clock::now();
      if (step.action) step.action();
      ended(delay, began);
      return;
    }
    // The deadline is counted from the start of the wait and is not multiplied by pace.
    const auto deadline = Clock::now() + span(step.deadline);
    auto* poll = new QTimer(QCoreApplication::instance());
    poll->setInterval(20);
    // The lambda holds its own copy of the step and the raw timer pointer. It returns true once it
    // has finished the wait, either because the condition held or because the deadline passed.
    auto check = [self = shared_from_this(), delay, step, deadline, poll] {
      const bool held = step.until();
      if (!held && Clock::now() < deadline) return false;
      poll->stop();
      poll->deleteLater();
      const Clock::time_point came = Clock::now();
      if (step.then) step.then(held);
      self->ended(delay, came);
      return true;
    };
    // A condition that already holds ends the wait at once, without the 20 ms poll; the unused
    // timer is still freed through deleteLater.
    if (check()) return;
    QObject::connect(poll, &QTimer::timeout, [check] { check(); });
    poll->start();
  }

  void ended(double delay, Clock::time_point actedAt) {
    busy = false;
    // Never lowered: a step with a smaller delay added later, say 3 after 10 has run, gives a
    // negative difference. That clamps to zero, so such a step is timed from the start alone.
    lastDelay = std::max(delay, lastDelay.value_or(delay));
    lastAt = actedAt;
    arm();
  }
};

Schedule::Schedule() : chain_(std::make_shared<Chain>()) {
  // readSeconds makes a negative pace 0, which runs every step as soon as the one before it is
  // done. An unreadable value keeps the default of 1.
  if (const auto pace = variable("OXBRILL_SELFTEST_PACE"))
    if (const auto factor = readSeconds(*pace)) chain_->pace = *factor;
}

double Schedule::pace() const { return chain_->pace; }

void Schedule::at(double delaySeconds, std::function<void()> step) const {
  chain_->add(delaySeconds, Chain::Step{std::move(step), {}, 0, {}});
}

void Schedule::waitFor(double delaySeconds, std::function<bool()> done, double deadlineSeconds,
                       std::function<void(bool)> then) const {
  chain_->add(delaySeconds, Chain::Step{{}, std::move(done), deadlineSeconds, std::move(then)});
}

// Each call builds its own chain, which starts now and reads the pace again. Steps from two
// after() calls are not ordered against each other.
void Schedule::after(double delaySeconds, std::function<void()> step) { Schedule().at(delaySeconds, std::move(step)); }

std::string plainDecimal(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc()) return std::to_string(value);
  std::string text(buffer, end);
  // For example, 10 gives "10.0", while "0.45", "1e+20", "inf" and "nan" are left as they are.
  if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string listText(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += ", ";
    out += "\"" + texts[i] + "\"";
  }
  return out + "]";
}

SpeedSettings percentSpeed(bool on, double percent) {
  SpeedSettings s;
  s.isEnabled = on;
  s.unit = SpeedUnit::percent;
  s.percent = percent;
  s.fps = 25;
  return s;
}

void line(std::string_view text) { printLine("[SELFTEST] " + std::string(text)); }

void failed(std::string_view reason) { printLine("[SELFTEST] FAILED: " + std::string(reason)); }

QString shotPath(std::string_view name) {
  const QString log = AppLog::filePath();
  // A log at "/x/run.log" gives "/x/run-<name>.png". A log not ending in ".log" keeps its whole
  // name before "-<name>.png".
  const QString base = log.isEmpty() ? AppLog::directory() + "/Oxbrill" : log.chopped(log.endsWith(".log") ? 4 : 0);
  return base + "-" + QString::fromUtf8(name.data(), qsizetype(name.size())) + ".png";
}

void shot(std::string_view name) {
  printLine("[SHOT] " + std::string(name));
  // The line is out before the window is looked for, so it is printed even when there is nothing
  // to grab.
  std::fflush(stdout);
  QWidget* window = programWindow();
  if (!window) return;
  const QString path = shotPath(name);
  // The folder is created first, so saving does not fail on a missing directory.
  QDir().mkpath(QFileInfo(path).path());
  if (!windowPicture(window).save(path, "PNG")) printLine("[SHOT] could not save " + path.toStdString());
}

QImage windowPicture(QWidget* window) {
  const QRect area(window->mapToGlobal(QPoint(0, 0)), window->size());
  if (QGuiApplication::platformName() == QLatin1String("xcb"))
    if (QScreen* screen = window->screen()) {
      const QRect local = area.translated(-screen->geometry().topLeft());
      const QImage seen = screen->grabWindow(0, local.x(), local.y(), local.width(), local.height()).toImage();
      // The grab counts in device pixels: an 800x600 window at ratio 2 must give 1600x1200.
      // Anything else, such as a window partly off screen, falls through to the offscreen
      // composition.
      if (!seen.isNull() && seen.size() == area.size() * seen.devicePixelRatio()) return seen;
    }
  // Popups are windows of their own: lay each open one over the window's picture.
  QImage picture = window->grab().toImage();
  QPainter p(&picture);
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top == window || !top->isVisible() || top->windowType() == Qt::Desktop) continue;
    const bool floating = top->windowType() == Qt::Popup || top->windowType() == Qt::ToolTip ||
                          top->windowType() == Qt::Tool || top->parentWidget();
    const QRect at(top->mapToGlobal(QPoint(0, 0)), top->size());
    if (!floating || !area.intersects(at)) continue;
    p.drawPixmap(at.topLeft() - area.topLeft(), top->grab());
  }
  return picture;
}

void sendKey(int key, Qt::KeyboardModifiers modifiers, const QString& text, quint32 scanCode) {
  QWidget* window = programWindow();
  if (!window) return;
  // X11 modifier state: Shift, Control, Mod1 (Alt).
  quint32 state = 0;
  if (modifiers & Qt::ShiftModifier) state |= 0x1;
  if (modifiers & Qt::ControlModifier) state |= 0x4;
  if (modifiers & Qt::AltModifier) state |= 0x8;
  QWidget* target = window->focusWidget() ? window->focusWidget() : window;
  // The scan code and the X11 modifier state go in as native values; the native virtual key is 0.
  // sendEvent delivers at once, so the press is handled before the release is built.
  QKeyEvent press(QEvent::KeyPress, key, modifiers, scanCode, 0, state, text);
  QApplication::sendEvent(target, &press);
  // The press may have moved the focus (a room change): the release goes
  // where a real one would.
  target = window->focusWidget() ? window->focusWidget() : window;
  QKeyEvent release(QEvent::KeyRelease, key, modifiers, scanCode, 0, state, text);
  QApplication::sendEvent(target, &release);
}

void raiseProgramWindow() {
  QWidget* window = programWindow();
  if (!window) return;
  window->show();
  window->raise();
  window->activateWindow();
}

QWidget* programWindow() {
  // Widget calls need a QApplication; under a plain QCoreApplication there is no window.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return nullptr;
  // Qt hears of a window's activation from the X server after the fact: a
  // window that was just hidden can still be the active one, and a key sent
  // there would be lost where a real one would reach the visible window.
  QWidget* window = QApplication::activeWindow();
  if (window && window->isVisible()) return window;
  window = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    // Largest by area; on equal areas the first visible one listed is kept.
    if (w->isVisible() && (!window || w->width() * w->height() > window->width() * window->height())) window = w;
  }
  return window;
}

void terminate() { QCoreApplication::quit(); }

// Through Schedule::after, so the delay is multiplied by the pace: 0.5 s at a pace of 2 waits 1 s.
void terminateAfter(double seconds) { Schedule::after(seconds, [] { terminate(); }); }

}  // namespace ox::SelfTest
