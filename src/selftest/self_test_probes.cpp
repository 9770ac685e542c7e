// Stall probes: how long the main thread is held up with the colour tool
// off, on, and dragged 30 times a second, during one long take, and while a
// project is imported, the Project room visited, a take recorded and takes
// changed in a hurry before a quit.
#include "app/app_state.h"
#include "app/inputs_state.h"
#include "app/appearance_state.h"
#include "app/library_state.h"
#include "app/playback_control.h"
#include "app/project_operations.h"
#include "app/recording_control.h"
#include "app/tool_switching.h"
#include "app/tools_state.h"
#include "base/x11_key_codes.h"
#include "selftest/self_test.h"
#include "selftest/self_test_events.h"
#include "selftest/self_test_stall_watch.h"
#include "selftest/self_test_support.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ox::SelfTest {

namespace {

double monotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Ticks every 5 ms and keeps the intervals between ticks: an interval well
// above 5 ms is the main thread busy for about that long. With `attribute`
// a watcher thread also looks at what the main thread does meanwhile.
class StallProbe {
 public:
  explicit StallProbe(bool attribute = false) : last_(monotonicSeconds()), windowStart_(last_) {
    if (attribute) watcher_ = std::make_unique<StallWatcher>();
    timer_ = new QTimer(QCoreApplication::instance());
    timer_->setTimerType(Qt::PreciseTimer);
    timer_->setInterval(5);
    QObject::connect(timer_, &QTimer::timeout, [this] {
      const double now = monotonicSeconds();
      if (watcher_) watcher_->tick(now);
      intervals_.push_back(now - last_);
      ends_.push_back(now);
      last_ = now;
    });
    timer_->start();
  }
  ~StallProbe() { stop(); }
  // The timer may not tick again: its slot holds this probe unowned.
  void stop() {
    if (timer_) {
      timer_->stop();
      timer_->disconnect();
      timer_->deleteLater();
    }
    timer_.clear();
    if (watcher_) watcher_->stop();
  }
  void clear() {
    intervals_.clear();
    ends_.clear();
    windowStart_ = monotonicSeconds();
  }
  // Max and p99 in milliseconds, and the count strictly over `threshold` s.
  StallSummary summary(double threshold) const { return summarizeStalls(intervals_, threshold); }
  // Keeps this window's stalls over `threshold` s under `label`, to be told
  // by reportStalls(): printing and naming stacks is main-thread work the
  // later windows would count.
  void keepStalls(const std::string& label, double threshold) {
    if (!watcher_) return;
    for (std::size_t i = 0; i < intervals_.size(); ++i) {
      if (intervals_[i] <= threshold) continue;
      kept_.push_back(KeptStall{label, windowStart_, ends_[i] - intervals_[i], ends_[i]});
    }
  }
  // One line per kept stall: its time split by what the main thread was
  // seen doing and by the scheduler's counters, the calls it was seen in
  // most, and a stack of each kind it was seen in.
  void reportStalls() const {
    if (!watcher_) return;
    const std::vector<ThreadSample> samples = watcher_->samplesSince(0);
    const std::vector<SchedReading> sched = watcher_->schedReadings();
    auto ms = [](double v) { return std::to_string(std::lround(v)); };
    for (const KeptStall& k : kept_) {
      const StallSplit split = splitStall(k.start, k.end, samples);
      std::string text = k.label + ": stall " + ms((k.end - k.start) * 1000) + " ms at +" +
                         ms((k.start - k.windowStart) * 1000) + " ms (clock " +
                         plainDecimal(std::round(k.start * 1000) / 1000) + " s):";
      for (int i = 0; i < kStallKindCount; ++i) {
        if (split.kindMs[i] < 0.5) continue;
        text += std::string(" ") + stallKindName(StallKind(i)) + " " + ms(split.kindMs[i]) + " ms,";
      }
      text += " " + std::to_string(split.samples) + " looks";
      if (const auto cpu = schedSplit(k.start, k.end, sched)) {
        text += "; on a CPU " + ms(cpu->onCpuMs) + " ms, waiting for a CPU " + ms(cpu->cpuWaitMs) + " ms";
      }
      // The calls seen, most often first.
      std::vector<std::pair<std::string, int>> calls;
      for (const ThreadSample& s : samples) {
        if (s.at <= k.start || s.at > k.end || s.kind == StallKind::running) continue;
        auto it = std::find_if(calls.begin(), calls.end(), [&](const auto& c) { return c.first == s.detail; });
        if (it == calls.end()) calls.emplace_back(s.detail, 1);
        else ++it->second;
      }
      std::stable_sort(calls.begin(), calls.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
      for (std::size_t c = 0; c < calls.size() && c < 4; ++c) {
        text += (c == 0 ? "; " : ", ") + calls[c].first + " x" + std::to_string(calls[c].second);
      }
      line(text);
      for (const StallWatcher::Stack& stack : watcher_->stacksOf(k.start)) {
        const std::vector<std::string> frames = stackLines(stack.frames);
        const std::string waitsFor = waitFor(stack.kind, frames);
        line(k.label + ":   stack (" + stallKindName(stack.kind) + (waitsFor.empty() ? "" : ", " + waitsFor) + "):");
        if (!stack.busyOthers.empty()) {
          std::string others = k.label + ":   busy meanwhile:";
          for (const std::string& o : stack.busyOthers) others += " [" + o + "]";
          line(others);
        }
        for (const std::string& frame : frames) line(k.label + ":     " + frame);
      }
    }
  }

 private:
  QPointer<QTimer> timer_;
  double last_;
  double windowStart_;
  std::vector<double> intervals_;
  std::vector<double> ends_;
  std::unique_ptr<StallWatcher> watcher_;
  struct KeptStall {
    std::string label;
    double windowStart, start, end;
  };
  std::vector<KeptStall> kept_;
};

// Keys pressed as an operator presses them: each at its own time whatever
// the main thread is doing, since the X server queues real presses while the
// window is busy (a thread of its own posts them in order). The last is Q:
// its question counts as shown at its first paint, and is then cancelled.
class KeyBurst : public QObject {
 public:
  struct Key {
    int key;
    QString text;
    quint32 code;
  };

  ~KeyBurst() override {
    if (thread_.joinable()) thread_.join();
  }

  void start(std::vector<Key> keys, double spacingSeconds) {
    QCoreApplication::instance()->installEventFilter(this);
    const double first = monotonicSeconds();
    thread_ = std::thread([this, keys = std::move(keys), first, spacingSeconds] {
      for (std::size_t i = 0; i < keys.size(); ++i) {
        const double due = first + spacingSeconds * double(i);
        const double wait = due - monotonicSeconds();
        if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
        const Key k = keys[i];
        if (i + 1 == keys.size()) lastPressedAt_.store(monotonicSeconds());
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [k] { sendKey(k.key, Qt::NoModifier, k.text, k.code); }, Qt::QueuedConnection);
      }
    });
  }
  bool answered() const { return shownAt_ > 0; }
  // From the last key's press to its question's first paint.
  double answerMs() const { return (shownAt_ - lastPressedAt_.load()) * 1000; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Paint || answered()) return false;
    auto* box = qobject_cast<QMessageBox*>(watched);
    if (!box) return false;
    shownAt_ = monotonicSeconds();
    QCoreApplication::instance()->removeEventFilter(this);
    QPointer<QMessageBox> shown(box);
    QMetaObject::invokeMethod(
        box, [shown] { if (shown) shown->reject(); }, Qt::QueuedConnection);
    return false;
  }

 private:
  std::thread thread_;
  std::atomic<double> lastPressedAt_{0};
  double shownAt_ = 0;
};

double processCpuSeconds() {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1'000'000; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Resident memory in megabytes of 1,048,576 bytes; 0 when unreadable.
double footprintMB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024;
  }
  return 0;
}

}  // namespace

StallSummary summarizeStalls(const std::vector<double>& intervals, double threshold) {
  StallSummary s;
  if (intervals.empty()) return s;
  std::vector<double> sorted = intervals;
  std::sort(sorted.begin(), sorted.end());
  s.maxMs = sorted.back() * 1000;
  s.p99Ms = sorted[static_cast<std::size_t>(double(sorted.size() - 1) * 0.99)] * 1000;
  s.over = static_cast<int>(std::count_if(intervals.begin(), intervals.end(), [&](double v) { return v > threshold; }));
  return s;
}

void runColorDragIfRequested(AppState& appState) {
  if (!variable("OXBRILL_SELFTEST_COLORDRAG")) return;
  QPointer<AppState> state(&appState);
  const Schedule schedule;
  auto probe = std::make_shared<StallProbe>();
  auto report = [probe](const char* label) {
    const StallSummary s = probe->summary(0.04);
    char text[160];
    std::snprintf(text, sizeof text, "colordrag %s: max stall %.0f ms, p99 %.0f ms, stalls >40ms: %d", label, s.maxMs,
                  s.p99Ms, s.over);
    line(text);
    probe->clear();
  };
  auto drag = std::make_shared<QPointer<QTimer>>();
  schedule.at(4.0, [state, probe] {
    if (state) state->toolSwitching().setActiveColorSettings(ColorSettings{});
    probe->clear();
  });
  schedule.at(9.0, [state, report] {
    report("off");
    if (state) state->toolSwitching().setActiveColorSettings(ColorSettings{true, 0.5, 10, -40, 20});
  });
  schedule.at(14.0, [state, report, drag] {
    report("on, still");
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(1000 / 30);
    auto phase = std::make_shared<double>(0);
    QObject::connect(timer, &QTimer::timeout, [state, phase] {
      if (!state) return;
      *phase += 1.0 / 30;
      ColorSettings c = state->tools().colorSettings(state->inputs().activeInput());
      c.exposure = std::round(std::sin(2 * *phase) * 1.5 * 10) / 10;
      state->toolSwitching().setActiveColorSettings(c);
      c = state->tools().colorSettings(state->inputs().activeInput());
      c.saturation = std::round(std::sin(3 * *phase) * 80);
      state->toolSwitching().setActiveColorSettings(c);
    });
    timer->start();
    *drag = timer;
  });
  schedule.at(19.0, [report, drag, probe] {
    if (*drag) delete drag->data();
    report("on, dragging");
    probe->stop();
    terminate();
  });
}

void runLongTakeIfRequested(AppState& appState) {
  const auto value = variable("OXBRILL_SELFTEST_LONGTAKE");
  if (!value) return;
  const auto length = scenarioSeconds("OXBRILL_SELFTEST_LONGTAKE", *value, std::nullopt);
  if (!length) return;
  QPointer<AppState> state(&appState);
  const Schedule schedule;
  auto probe = std::make_shared<StallProbe>();
  struct Window {
    double cpu = processCpuSeconds();
    double at = monotonicSeconds();
    double counter = 0;
  };
  auto window = std::make_shared<Window>();
  auto report = [state, probe, window](const std::string& label) {
    const StallSummary s = probe->summary(0.1);
    const double cpu = processCpuSeconds(), now = monotonicSeconds();
    const double percent = (cpu - window->cpu) / std::max(now - window->at, 0.001) * 100;
    window->cpu = cpu;
    window->at = now;
    char text[256];
    std::snprintf(text, sizeof text,
                  "longtake %s: max stall %.0f ms, p99 %.0f ms, stalls>100ms %d, footprint %.0f MB, app CPU %.0f%%, "
                  "clips %d",
                  label.c_str(), s.maxMs, s.p99Ms, s.over, footprintMB(), percent,
                  state ? int(state->library().clips().size()) : 0);
    line(text);
    probe->clear();
  };
  auto* every20 = new QTimer(QCoreApplication::instance());
  every20->setInterval(int(std::lround(20000 * schedule.pace())));
  QObject::connect(every20, &QTimer::timeout, [report, window] {
    window->counter += 20;
    char label[32];
    std::snprintf(label, sizeof label, "REC +%.0fs", window->counter);
    report(label);
  });
  every20->start();
  QPointer<QTimer> timer(every20);
  auto take = std::make_shared<ScenarioTake>();
  schedule.at(5.0, [state, report, take] {
    report("before REC");
    if (state) *take = ScenarioTake::start(*state);
  });
  schedule.at(5.0 + *length, [report, timer] {
    if (timer) timer->deleteLater();
    report("end of take");
  });
  stopTakeOnceItHasAFrame(schedule, 5.0 + *length, state, take, "longtake");
  // The last window counts the take once it is listed.
  whenTakeIsListed(schedule, 25.0 + *length, state, take, "longtake",
                   [report, probe](const std::optional<Clip>& recorded) {
                     report("20 s after STOP");
                     if (recorded) line("longtake: recorded " + takeText(*recorded));
                     probe->stop();
                     terminate();
                   });
}

void runStallsIfRequested(AppState& appState) {
  const auto source = variable("OXBRILL_SELFTEST_STALLS");
  if (!source) return;
  QPointer<AppState> state(&appState);
  const Schedule schedule;
  auto probe = std::make_shared<StallProbe>(true);
  auto report = [probe](const std::string& label) {
    const StallSummary s = probe->summary(0.1);
    char text[192];
    std::snprintf(text, sizeof text, "stalls %s: max stall %.0f ms, p99 %.0f ms, stalls>100ms %d", label.c_str(),
                  s.maxMs, s.p99Ms, s.over);
    line(text);
    probe->keepStalls("stalls " + label, 0.1);
    probe->clear();
  };
  auto imported = std::make_shared<bool>(false);
  schedule.at(5.0, [state, probe, imported, folder = QString::fromStdString(*source)] {
    probe->clear();
    if (!state) return;
    state->projects().importProject(folder, [imported](const std::optional<QString>& added,
                                                       const std::optional<QString>& error) {
      *imported = true;
      if (error) failed("stalls: the import failed: " + error->toStdString());
      else line("stalls: imported " + added.value_or(QString()).toStdString());
    });
  });
  schedule.waitFor(5.1, [imported] { return *imported; }, 300, [report](bool) { report("import"); });
  // Six visits of the Project room, each long enough for its project list.
  for (int visit = 0; visit < 6; ++visit) {
    schedule.at(6.0 + 3.0 * visit, [state] {
      if (state) state->appearance().setSelectedRoom(AppRoom::project);
    });
    schedule.at(7.5 + 3.0 * visit, [state] {
      if (state) state->appearance().setSelectedRoom(AppRoom::liveShoot);
    });
  }
  auto take = std::make_shared<ScenarioTake>();
  schedule.at(25.0, [state, report, take] {
    report("six Project-room visits");
    if (state) *take = ScenarioTake::start(*state);
  });
  stopTakeOnceItHasAFrame(schedule, 28.0, state, take, "stalls");
  whenTakeIsListed(schedule, 29.0, state, take, "stalls", [report](const std::optional<Clip>& recorded) {
    report("take from R to listed");
    if (recorded) line("stalls: recorded " + takeText(*recorded));
  });
  // Ten take changes as fast as a key repeats, then Q at once.
  auto burst = std::make_shared<KeyBurst>();
  schedule.at(31.0, [state, probe, burst] {
    if (state) state->appearance().setSelectedRoom(AppRoom::liveShoot);
    raiseProgramWindow();
    probe->clear();
    using K = KeyBurst::Key;
    const K down{Qt::Key_Down, {}, x11key::down}, up{Qt::Key_Up, {}, x11key::up};
    burst->start({down, down, down, up, K{Qt::Key_9, "9", x11key::digitRow(9)}, K{Qt::Key_0, "0", x11key::digitRow(0)},
                  down, K{Qt::Key_Space, " ", x11key::space}, down, down, K{Qt::Key_Q, "q", x11key::q}},
                 0.04);
  });
  schedule.waitFor(31.1, [burst] { return burst->answered(); }, 60, [burst](bool answered) {
    if (!answered) failed("stalls: Q's question was not shown within 60 s");
    else line("stalls: Q's question shown " + std::to_string(std::lround(burst->answerMs())) + " ms after Q");
  });
  // The window takes in what the last choice loads after the question.
  schedule.at(34.0, [state, report, probe] {
    report("ten take changes and Q");
    if (state) {
      const auto shown = state->playback().loadedClip(state->inputs().activeInput());
      line("stalls: the take changes end on " + (shown ? takeText(*shown) : std::string("the live picture")));
    }
    probe->stop();
    probe->reportStalls();
    terminate();
  });
}

}  // namespace ox::SelfTest
