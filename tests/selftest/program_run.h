#pragma once
// Starts the real program headless for an end-to-end scenario: offscreen,
// with its own HOME and XDG folders and no session bus, and reads the lines
// it prints (a log time prefix, when present, stripped).
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ox::test {

// How long a test waits for a line of the program or for its end: far beyond
// what a scenario takes on a busy machine, short of the test's own limit.
inline constexpr int kProgramDeadlineMs = 240000;

// Scenario step times stretched by this factor (OXBRILL_SELFTEST_PACE), so
// that a step and its check stay in order when a busy machine stalls the
// program for a second or two.
inline const QString kStretchedPace = QStringLiteral("3");

inline int coresOfThisProcess() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return std::max(1, sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1);
}

// Runnable threads per core this process may use (the 1-minute load
// average), for the few checks that can only be judged on a quiet machine.
inline double loadPerCore() {
  QFile file("/proc/loadavg");
  if (!file.open(QIODevice::ReadOnly)) return 0;
  return QString::fromUtf8(file.readAll()).section(' ', 0, 0).toDouble() / coresOfThisProcess();
}

// The load a scenario ran under: the 1-minute average lags a minute behind
// a machine that just got busy (tests started beside this one), so the
// threads runnable are also counted every 20 ms while it lives. perCore()
// is the higher of the two.
class LoadDuring {
 public:
  LoadDuring()
      : sampler_([this] {
          while (!stop_) {
            if (const auto n = runnableNow()) {
              sum_ += *n - 1;  // not this sampling thread
              ++samples_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  ~LoadDuring() {
    stop_ = true;
    sampler_.join();
  }
  double perCore() const {
    const int n = samples_;
    return std::max(loadPerCore(), n > 0 ? sum_ / n / coresOfThisProcess() : 0.0);
  }

 private:
  static std::optional<int> runnableNow() {
    QFile file("/proc/stat");
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    for (const QByteArray& line : file.readAll().split('\n'))
      if (line.startsWith("procs_running ")) return line.mid(14).trimmed().toInt();
    return std::nullopt;
  }
  std::atomic<bool> stop_{false};
  std::atomic<double> sum_{0};
  std::atomic<int> samples_{0};
  std::thread sampler_;  // last: started once the rest is made
};

// Waits for a file the program writes on a worker of its own (a record, a
// list), which a loaded drive may be slow to make.
inline bool waitForFile(const QString& path, int timeoutMs = kProgramDeadlineMs) {
  QElapsedTimer waited;
  waited.start();
  while (!QFile::exists(path)) {
    if (waited.elapsed() > timeoutMs) return false;
    QThread::msleep(50);
  }
  return true;
}

// A line of the program's log file and the time it was logged, in seconds
// of the day (counted on past midnight, so later lines never go back).
struct LoggedLine {
  double at = 0;
  QString text;
};

class ProgramRun {
 public:
  // `home` holds HOME and the XDG folders; it must outlive the run.
  explicit ProgramRun(QString home, std::map<QString, QString> env = {}) : home_(std::move(home)), env_(std::move(env)) {}

  // A command that runs the program in its own process (`unshare -n`).
  QStringList launcher;
  ~ProgramRun() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(10000);
    }
  }

  bool start() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"XCTestConfigurationFilePath", "OXBRILL_TEST_SESSION"}) env.remove(name);
    for (const QString& key : env.keys())
      if (key.startsWith("OXBRILL_SELFTEST_")) env.remove(key);
    env.insert("HOME", home_);
    env.insert("XDG_STATE_HOME", home_ + "/state");
    env.insert("XDG_DATA_HOME", home_ + "/data");
    env.insert("XDG_CONFIG_HOME", home_ + "/config");
    env.insert("XDG_RUNTIME_DIR", home_ + "/runtime");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home_ + "/no-session-bus");
    env.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + home_ + "/no-system-bus");
    for (const auto& [key, value] : env_) env.insert(key, value);
    QDir().mkpath(home_ + "/runtime");
    QFile::setPermissions(home_ + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    process_.setProcessEnvironment(env);
    process_.setWorkingDirectory(home_);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    if (launcher.isEmpty()) {
      process_.setProgram(OXBRILL_BIN);
    } else {
      process_.setProgram(launcher.front());
      process_.setArguments(launcher.mid(1) << OXBRILL_BIN);
    }
    process_.start();
    return process_.waitForStarted(30000);
  }

  // Every line printed so far.
  QStringList lines() {
    pump(0);
    return lines_;
  }

  // The lines printed so far that start with one of `prefixes`.
  QStringList lines(const QStringList& prefixes) {
    QStringList out;
    for (const QString& line : lines())
      if (std::any_of(prefixes.begin(), prefixes.end(), [&](const QString& p) { return line.startsWith(p); }))
        out << line;
    return out;
  }

  // The first printed line that contains `needle`, waiting for it.
  std::optional<QString> waitForLine(const QString& needle, int timeoutMs = kProgramDeadlineMs) {
    QElapsedTimer t;
    t.start();
    for (;;) {
      for (const QString& line : lines_)
        if (line.contains(needle)) return line;
      if (t.elapsed() > timeoutMs || process_.state() == QProcess::NotRunning) {
        pump(0);
        for (const QString& line : lines_)
          if (line.contains(needle)) return line;
        return std::nullopt;
      }
      pump(100);
    }
  }

  // Exit status once the program has ended; none when it runs on.
  std::optional<int> waitForExit(int timeoutMs = kProgramDeadlineMs) {
    if (!process_.waitForFinished(timeoutMs)) return std::nullopt;
    pump(0);
    if (process_.exitStatus() != QProcess::NormalExit) return -1;
    return process_.exitCode();
  }

  // The lines of the run's log files, oldest file first.
  std::vector<LoggedLine> loggedLines() const {
    std::vector<LoggedLine> out;
    const QDir logs(home_ + "/state/Oxbrill/logs");
    static const QRegularExpression stamp("^(\\d\\d):(\\d\\d):(\\d\\d)\\.(\\d\\d\\d) (.*)$");
    double dayStart = 0, last = 0;
    for (const QString& name : logs.entryList({"Oxbrill_*.log"}, QDir::Files, QDir::Name)) {
      QFile file(logs.filePath(name));
      if (!file.open(QIODevice::ReadOnly)) continue;
      for (const QByteArray& raw : file.readAll().split('\n')) {
        const auto m = stamp.match(QString::fromUtf8(raw));
        if (!m.hasMatch()) continue;
        double at = m.captured(1).toInt() * 3600 + m.captured(2).toInt() * 60 + m.captured(3).toInt() +
                    m.captured(4).toInt() / 1000.0;
        if (at + dayStart < last - 12 * 3600) dayStart += 24 * 3600;
        at += dayStart;
        last = at;
        out.push_back({at, m.captured(5)});
      }
    }
    return out;
  }

  // When the first log line that starts with `prefix` was logged.
  std::optional<double> loggedAt(const QString& prefix) const {
    for (const LoggedLine& l : loggedLines())
      if (l.text.startsWith(prefix)) return l.at;
    return std::nullopt;
  }

  void terminate() { sendSignal(SIGTERM); }
  void sendSignal(int signal) { ::kill(static_cast<pid_t>(process_.processId()), signal); }
  bool isRunning() const { return process_.state() != QProcess::NotRunning; }
  const QString& home() const { return home_; }

 private:
  void pump(int waitMs) {
    if (waitMs > 0 && process_.state() != QProcess::NotRunning) process_.waitForReadyRead(waitMs);
    buffer_ += process_.readAll();
    int end;
    while ((end = buffer_.indexOf('\n')) >= 0) {
      QString line = QString::fromUtf8(buffer_.left(end));
      buffer_.remove(0, end + 1);
      static const QRegularExpression prefix("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d ");
      line.remove(prefix);
      lines_ << line;
    }
  }

  QString home_;
  std::map<QString, QString> env_;
  QProcess process_;
  QByteArray buffer_;
  QStringList lines_;
};

// A scenario's printed checks and the pictures it took, in order.
inline QStringList selftestLines(ProgramRun& run) { return run.lines({"[SELFTEST]", "[SHOT]"}); }

}  // namespace ox::test
