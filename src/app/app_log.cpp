#include "app/app_log.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSysInfo>
#include <QTime>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "base/main_thread.h"
#include "base/print.h"

#ifndef OXBRILL_VERSION
#define OXBRILL_VERSION "?"
#endif
#ifndef OXBRILL_BUILD
#define OXBRILL_BUILD "?"
#endif

namespace ox {

namespace {

constexpr size_t kReadSize = 16384;
constexpr qint64 kKeepSeconds = 1209600;  // 14 days

// How long the end of a run waits for the reader to empty the pipe: a child
// process that inherited standard output can keep the pipe open for good.
constexpr auto kFinishWait = std::chrono::seconds(3);

struct LogState {
  std::mutex mutex;
  std::thread reader;
  bool started = false;
  int consoleFd = -1;
  QString path;
  // Set by the reader when it has written the last line it read.
  std::mutex doneMutex;
  std::condition_variable doneChanged;
  bool readerDone = false;
};

// Never destroyed: exit() can come from anywhere (Qt calls it when the X
// server goes away), and a static holding a joinable thread would abort the
// process in its destructor, taking the queued lines with it.
LogState& state() {
  static LogState* s = new LogState;
  return *s;
}

void finishAtExit() { AppLog::finish(); }

void writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a failed write (full volume) must not stop the reader
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void readerLoop(int pipeFd, int consoleFd, int fileFd) {
  pthread_setname_np(pthread_self(), "oxbrill.AppLog");
  LineSplitter splitter;
  std::string buffer(kReadSize, '\0');
  for (;;) {
    const ssize_t n = ::read(pipeFd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // The console copy comes first so it never waits for a line to end.
    writeAll(consoleFd, buffer.data(), static_cast<size_t>(n));
    for (const std::string& line : splitter.push(std::string_view(buffer.data(), static_cast<size_t>(n)))) {
      const std::string stamp = QTime::currentTime().toString("HH:mm:ss.zzz").toStdString() + " ";
      std::string out = stamp + line;
      writeAll(fileFd, out.data(), out.size());
    }
  }
  ::close(pipeFd);
  ::close(fileFd);
  LogState& s = state();
  std::lock_guard lock(s.doneMutex);
  s.readerDone = true;
  s.doneChanged.notify_all();
}

void qtMessageToLog(QtMsgType type, const QMessageLogContext&, const QString& message) {
  const char* level = type == QtDebugMsg ? "debug" : type == QtInfoMsg ? "info" : type == QtWarningMsg ? "warning" : "error";
  printLine(std::string("[QT] ") + level + ": " + message.toStdString());
}

}  // namespace

std::vector<std::string> LineSplitter::push(std::string_view chunk) {
  std::vector<std::string> lines;
  while (!chunk.empty()) {
    const auto nl = chunk.find('\n');
    const std::string_view part = chunk.substr(0, nl == std::string_view::npos ? chunk.size() : nl + 1);
    chunk.remove_prefix(part.size());
    const bool ends = nl != std::string_view::npos;
    if (droppingRest_) {
      droppingRest_ = !ends;
      continue;
    }
    const std::size_t text = part.size() - (ends ? 1 : 0);
    if (pending_.size() + text <= kMaxLineBytes) {
      pending_.append(part);
      if (ends) lines.push_back(std::exchange(pending_, {}));
      continue;
    }
    // Cut between characters: when the first byte left out continues a
    // UTF-8 character, the character's first bytes go too.
    const std::size_t room = kMaxLineBytes - pending_.size();
    const auto continues = [&](std::size_t i) { return (static_cast<unsigned char>(part[i]) & 0xC0) == 0x80; };
    std::size_t keep = room;
    while (keep > 0 && room - keep < 3 && continues(keep)) --keep;
    if (continues(keep)) keep = room;
    pending_.append(part.substr(0, keep));
    pending_.append(kCutMarker);
    lines.push_back(std::exchange(pending_, {}));
    droppingRest_ = !ends;
  }
  return lines;
}

QString AppLog::directory() {
  static const QString dir = [] {
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + "/.local/state";
    return base + "/Oxbrill/logs";
  }();
  return dir;
}

void AppLog::pruneOldLogs(const QString& dir, const QDateTime& now) {
  const QDateTime limit = now.addSecs(-kKeepSeconds);
  QDir d(dir);
  if (!d.exists()) return;
  const QFileInfoList entries = d.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
  for (const QFileInfo& info : entries) {
    if (info.suffix() != "log") continue;
    QDateTime modified = info.lastModified();
    if (!modified.isValid()) modified = now;
    if (modified < limit) QFile::remove(info.absoluteFilePath());
  }
}

int AppLog::createLogFile(const QString& dir, const QDateTime& start, QString* path) {
  const QString stem = dir + "/Oxbrill_" + start.toString("yyyy-MM-dd_HH-mm-ss");
  for (int n = 1; n < 1000; ++n) {
    const QString candidate = n == 1 ? stem + ".log" : stem + QString("_%1.log").arg(n);
    const int fd = ::open(QFile::encodeName(candidate).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      if (path) *path = candidate;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

QString AppLog::filePath() {
  std::lock_guard lock(state().mutex);
  return state().path;
}

void AppLog::start() {
  LogState& s = state();
  std::unique_lock lock(s.mutex);
  if (s.started) return;
  const QString dir = directory();
  QDir().mkpath(dir);
  pruneOldLogs(dir, QDateTime::currentDateTime());
  QString path;
  const int fileFd = createLogFile(dir, QDateTime::currentDateTime(), &path);
  if (fileFd < 0) return;
  std::fflush(stdout);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  const int consoleFd = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
  int fds[2];
  if (consoleFd < 0 || ::pipe2(fds, O_CLOEXEC) != 0) {
    if (consoleFd >= 0) ::close(consoleFd);
    ::close(fileFd);
    QFile::remove(path);
    return;
  }
  ::dup2(fds[1], 1);
  ::close(fds[1]);
  s.consoleFd = consoleFd;
  s.path = path;
  s.reader = std::thread(readerLoop, fds[0], consoleFd, fileFd);
  s.started = true;
  lock.unlock();
  // Every way out through exit() finishes the file; a normal quit has
  // finished it already.
  std::atexit(finishAtExit);
  // Qt's own warnings go to stderr by default; send them through the log.
  qInstallMessageHandler(qtMessageToLog);
  printLine(std::string("[APP] launch — Oxbrill ") + OXBRILL_VERSION + " (" + OXBRILL_BUILD + "), " +
            QSysInfo::prettyProductName().toStdString() + ", log " + path.toStdString());
}

void AppLog::finish() {
  LogState& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.started || !s.reader.joinable()) return;
  std::fflush(stdout);
  // Putting the console back on descriptor 1 closes the pipe's last write
  // end, so the reader drains it and ends.
  ::dup2(s.consoleFd, 1);
  bool done = false;
  {
    std::unique_lock doneLock(s.doneMutex);
    done = s.doneChanged.wait_for(doneLock, kFinishWait, [&s] { return s.readerDone; });
  }
  // A reader that another holder of the pipe (a child process) keeps
  // waiting has written what was queued by then, and goes with the process.
  if (done) {
    requireMayBlock("the log writer's reader joined");
    s.reader.join();
  } else {
    s.reader.detach();
  }
}

}  // namespace ox
