// The one-program lock: a second taker (another open of the lock, or the
// built program started again) is refused and told what the holder is
// doing, whatever the runtime folder is and whatever is done to the lock's
// file meanwhile; the lock is the data folder, closed to other users, with a
// file of this user's alone for the note; a start that can't take it is
// refused with the reason, and nothing is written through what stands in
// its way.
#include "app/instance_lock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "test_app.h"

namespace ox {
namespace {

constexpr uid_t kNobody = 65534;

// XDG_RUNTIME_DIR set to `path` (unset when empty) while it lives.
class RuntimeDirVariable {
 public:
  explicit RuntimeDirVariable(const QString& path)
      : before_(qgetenv("XDG_RUNTIME_DIR")), had_(qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")) {
    if (path.isEmpty())
      qunsetenv("XDG_RUNTIME_DIR");
    else
      qputenv("XDG_RUNTIME_DIR", QFile::encodeName(path));
  }
  ~RuntimeDirVariable() {
    if (had_)
      qputenv("XDG_RUNTIME_DIR", before_);
    else
      qunsetenv("XDG_RUNTIME_DIR");
  }

 private:
  QByteArray before_;
  bool had_;
};

// A fresh runtime folder of this user's alone, named by XDG_RUNTIME_DIR.
struct OwnRuntimeDir {
  QTemporaryDir dir;  // made 0700
  RuntimeDirVariable variable{dir.path()};
};

// The lock's file for the data folder `folder`.
QString lockFileOf(const QString& folder) { return folder + "/" + InstanceLock::kFileName; }

TEST(InstanceLock, ASecondTakerIsRefusedAndToldWhatTheHolderDoes) {
  OwnRuntimeDir runtime;
  QTemporaryDir dir;
  const std::string folder = (dir.path() + "/data/Oxbrill").toStdString();
  const InstanceLock first = InstanceLock::take(folder);
  ASSERT_TRUE(first.held()) << first.error().value_or("");
  EXPECT_FALSE(first.otherHolder());
  EXPECT_EQ(QString::fromStdString(first.path()), lockFileOf(QString::fromStdString(folder)));

  struct Case {
    InstanceLock::Activity noted;
  } cases[] = {{InstanceLock::Activity::finishingTake}, {InstanceLock::Activity::running}};
  for (const auto& c : cases) {
    first.note(c.noted);
    const InstanceLock second = InstanceLock::take(folder);
    EXPECT_FALSE(second.held());
    EXPECT_EQ(second.otherHolder(), c.noted);
    EXPECT_EQ(second.error(), std::nullopt);
  }
  // Another path to the same folder is the same lock.
  ASSERT_EQ(::symlink(folder.c_str(), (dir.path() + "/alias").toUtf8().constData()), 0);
  EXPECT_FALSE(InstanceLock::take((dir.path() + "/alias").toStdString()).held());
}

TEST(InstanceLock, AFolderNotToBeMadeIsLeftAlone) {
  OwnRuntimeDir runtime;
  QTemporaryDir dir;
  const QString folder = dir.path() + "/data/Oxbrill";
  const InstanceLock lock = InstanceLock::take(folder.toStdString(), false);
  EXPECT_FALSE(lock.held());
  EXPECT_FALSE(lock.otherHolder());
  EXPECT_FALSE(lock.error());
  EXPECT_FALSE(QDir(dir.path() + "/data").exists());
}

// Every file under `root` with its bytes and modification time.
std::map<QString, QByteArray> lockTestFilesUnder(const QString& root) {
  std::map<QString, QByteArray> out;
  const QFileInfoList entries = QDir(root).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  for (const QFileInfo& f : entries) {
    if (f.isDir() && !f.isSymLink()) {
      for (auto& [k, v] : lockTestFilesUnder(f.filePath())) out[k] = v;
      continue;
    }
    QFile file(f.filePath());
    QByteArray bytes = f.isSymLink() ? ("link to " + f.symLinkTarget().toUtf8()) : QByteArray();
    struct stat st {};
    ::lstat(QFile::encodeName(f.filePath()).constData(), &st);
    // A FIFO is not opened: that would wait for a writer.
    if (S_ISREG(st.st_mode) && file.open(QIODevice::ReadOnly)) bytes = file.readAll();
    out[f.filePath()] = bytes + " @" + QByteArray::number(qint64(st.st_mtim.tv_sec)) + "." +
                        QByteArray::number(qint64(st.st_mtim.tv_nsec));
  }
  return out;
}

// Takes the lock of `folder` twice: the first holds it, the second is refused
// and told, and a take after the first has gone holds it again.
void expectOneHolderAtATime(const QString& folder) {
  {
    const InstanceLock first = InstanceLock::take(folder.toStdString());
    ASSERT_TRUE(first.held()) << first.error().value_or("");
    first.note(InstanceLock::Activity::finishingTake);
    const InstanceLock second = InstanceLock::take(folder.toStdString());
    EXPECT_FALSE(second.held());
    EXPECT_TRUE(second.otherHolder());
  }
  const InstanceLock after = InstanceLock::take(folder.toStdString());
  EXPECT_TRUE(after.held()) << "taken once the first has gone";
}

// Sets or clears a file attribute; false where the file system has none.
bool chattr(const char* flag, const QString& path) {
  QProcess tool;
  tool.setStandardErrorFile(QProcess::nullDevice());
  tool.start("chattr", {QString::fromUtf8(flag), path});
  return tool.waitForFinished(30000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

// Whatever stands at the lock's name that is not a lock file of this user's
// alone (it leads elsewhere, or another user could open it and hold the lock
// from there): every start is refused, told what stands there and to remove
// it, and nothing in or outside the folder changes. A lock file of this
// user's that can't be written is still taken (flock needs no write).
TEST(InstanceLock, WhatStandsAtTheLocksNameIsNeverWrittenThroughAndRefusesTheStart) {
  QTemporaryDir dir;
  const QString outside = dir.path() + "/outside";
  QDir().mkpath(outside);
  QFile out(outside + "/precious.txt");
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write("the first 32 bytes of this file are the user's own, not a note");
  out.close();
  struct Case {
    const char* what;
    std::function<bool(const QString& lock)> plant;  // false: can't be made here (skipped)
    const char* told;                                // none: a lock file after all
    std::function<void(const QString& lock)> undo;
  };
  const auto name = [](const QString& path) { return QFile::encodeName(path); };
  const auto plainFile = [](const QString& lock, QFileDevice::Permissions permissions) {
    QFile f(lock);
    return f.open(QIODevice::WriteOnly) && f.setPermissions(permissions);
  };
  const Case cases[] = {
      {"a folder", [&](const QString& l) { return QDir().mkpath(l); }, "a folder", {}},
      {"a symlink to an outside file",
       [&](const QString& l) { return ::symlink(name(outside + "/precious.txt"), name(l)) == 0; }, "a symbolic link", {}},
      {"a dangling symlink", [&](const QString& l) { return ::symlink(name(outside + "/nothing"), name(l)) == 0; },
       "a symbolic link", {}},
      {"a hard link to an outside file",
       [&](const QString& l) { return ::link(name(outside + "/precious.txt"), name(l)) == 0; },
       "a file with other names (hard links)", {}},
      {"a FIFO", [&](const QString& l) { return ::mkfifo(name(l), 0600) == 0; }, "not a regular file", {}},
      {"a file others may read",
       [&](const QString& l) { return plainFile(l, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther); },
       "a file other users may open", {}},
      {"a file of another user's",
       [&](const QString& l) {
         return ::geteuid() == 0 && plainFile(l, QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
                ::chown(name(l), kNobody, kNobody) == 0;
       },
       "a file of another user's", {}},
      {"an immutable lock file of this user's",
       [&](const QString& l) {
         // Root on a file system with attributes only.
         return ::geteuid() == 0 && plainFile(l, QFileDevice::ReadOwner | QFileDevice::WriteOwner) && chattr("+i", l);
       },
       nullptr, [&](const QString& l) { chattr("-i", l); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString folder = dir.path() + "/data-" + QString::fromUtf8(c.what).replace(' ', '-') + "/Oxbrill";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString lock = lockFileOf(folder);
    if (!c.plant(lock)) {
      if (c.undo) c.undo(lock);
      std::printf("[  SKIPPED ] %s: can't be made here\n", c.what);
      continue;
    }
    const auto before = lockTestFilesUnder(dir.path());
    if (!c.told) {
      expectOneHolderAtATime(folder);
    } else {
      for (int start = 0; start < 2; ++start) {
        const InstanceLock refused = InstanceLock::take(folder.toStdString());
        EXPECT_FALSE(refused.held());
        EXPECT_FALSE(refused.otherHolder());
        ASSERT_TRUE(refused.error());
        EXPECT_EQ(*refused.error(), lock.toStdString() + " is " + c.told + ", not a lock file of this user's alone");
        EXPECT_EQ(refused.remedy(), "Remove it");
        EXPECT_EQ(refused.failureText(folder.toStdString()),
                  "Oxbrill keeps a lock file in " + folder.toStdString() +
                      " so that only one Oxbrill uses the data there at a time, and couldn't take it: " +
                      *refused.error() + ". Remove it, then start Oxbrill again.");
      }
    }
    EXPECT_EQ(lockTestFilesUnder(dir.path()), before) << "no file in or outside the folder changed";
    if (c.undo) c.undo(lock);
  }
}

// A data folder where no lock file can be made (read-only, full): a start
// is refused with the reason and its remedy, never run without the lock,
// and no lock is taken anywhere else. A lock file made there before is taken
// all the same.
TEST(InstanceLock, AFolderThatCantHoldALockFileRefusesTheStart) {
  QTemporaryDir dir;
  // Closed to new files: for root (whom modes don't stop) by the immutable
  // attribute, else by the folder's mode.
  const auto close = [](const QString& folder) {
    return ::geteuid() == 0 ? chattr("+i", folder) : ::chmod(QFile::encodeName(folder), 0500) == 0;
  };
  const auto open = [](const QString& folder) {
    if (::geteuid() == 0)
      chattr("-i", folder);
    else
      ::chmod(QFile::encodeName(folder), 0700);
  };
  for (const bool madeBefore : {false, true}) {
    SCOPED_TRACE(madeBefore ? "a lock file made before" : "no lock file yet");
    for (const char* runtime : {"", "/runtime"}) {
      const RuntimeDirVariable variable(*runtime ? dir.path() + runtime : QString());
      QDir().mkpath(dir.path() + "/runtime");
      const QString folder = dir.path() + "/data-" + QString::number(madeBefore) + "/Oxbrill";
      ASSERT_TRUE(QDir().mkpath(folder));
      if (madeBefore) (void)InstanceLock::take(folder.toStdString());
      if (!close(folder)) {
        std::printf("[  SKIPPED ] a closed folder can't be made here\n");
        return;
      }
      if (madeBefore) {
        expectOneHolderAtATime(folder);
      } else {
        const auto before = lockTestFilesUnder(dir.path());
        const InstanceLock refused = InstanceLock::take(folder.toStdString());
        EXPECT_FALSE(refused.held());
        EXPECT_FALSE(refused.otherHolder());
        ASSERT_TRUE(refused.error());
        const int error = ::geteuid() == 0 ? EPERM : EACCES;
        EXPECT_EQ(*refused.error(), "the lock file " + lockFileOf(folder).toStdString() + " can't be made or opened (" +
                                        std::strerror(error) + ")");
        EXPECT_EQ(refused.remedy(), "Make the folder writable for this user");
        EXPECT_EQ(refused.failureLine(folder.toStdString()),
                  "[APP] couldn't take the one-program lock in " + folder.toStdString() + ": " + *refused.error() +
                      "; this start changes nothing and exits");
        EXPECT_EQ(lockTestFilesUnder(dir.path()), before) << "no lock made anywhere";
      }
      open(folder);
    }
  }
  // Nor can a folder be made where its parent takes no new folders.
  const QString parent = dir.path() + "/closed";
  ASSERT_TRUE(QDir().mkpath(parent));
  if (close(parent)) {
    const InstanceLock refused = InstanceLock::take((parent + "/Oxbrill").toStdString());
    EXPECT_FALSE(refused.held());
    ASSERT_TRUE(refused.error());
    EXPECT_EQ(refused.error()->rfind("the folder can't be made (", 0), 0u) << *refused.error();
    EXPECT_EQ(refused.remedy(), "Make the folder above it writable for this user");
    open(parent);
  }
}

// Another user can't open the lock's file, so can neither take it nor keep
// this user from taking it, in a data folder others may enter.
TEST(InstanceLock, AnotherUserCanNeitherTakeNorHoldIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "becoming another user needs root";
  QTemporaryDir dir;
  // As a default umask makes it.
  const QString folder = dir.path() + "/data/Oxbrill";
  ASSERT_TRUE(QDir().mkpath(folder));
  for (const QString& d : {dir.path(), dir.path() + "/data", folder}) ::chmod(QFile::encodeName(d), 0755);
  const InstanceLock mine = InstanceLock::take(folder.toStdString());
  ASSERT_TRUE(mine.held()) << mine.error().value_or("");
  const std::string lockPath = mine.path();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0)
      ::_exit(2);
    for (const int flags : {O_RDONLY, O_RDWR}) {
      const int fd = ::open(lockPath.c_str(), flags | O_NOFOLLOW | O_NONBLOCK);
      if (fd >= 0) ::_exit(::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 3 : 4);
    }
    // Nor the folder, whose lock would keep this user's next start out.
    if (::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY) >= 0) ::_exit(6);
    // Nor can it take the place of the file.
    if (::unlink(lockPath.c_str()) == 0 || ::rename(lockPath.c_str(), (lockPath + ".gone").c_str()) == 0) ::_exit(5);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << lockPath << " (2: couldn't become nobody; 3: took the lock; 4: opened it; 5: removed it; 6: opened the folder)";
  EXPECT_FALSE(InstanceLock::take(folder.toStdString()).held()) << "still held by this user";
}

// The built program started on `home`'s data folder with XDG_RUNTIME_DIR
// `runtime` (unset when empty).
class ProgramStart {
 public:
  ProgramStart(const QString& home, const QString& runtime, const QString& dataHome = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("XDG_STATE_HOME", home + "/state");
    env.insert("XDG_DATA_HOME", dataHome.isEmpty() ? home + "/data" : dataHome);
    env.insert("XDG_CONFIG_HOME", home + "/config");
    if (runtime.isEmpty())
      env.remove("XDG_RUNTIME_DIR");
    else
      env.insert("XDG_RUNTIME_DIR", runtime);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home + "/no-session-bus");
    env.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + home + "/no-system-bus");
    env.remove("XCTestConfigurationFilePath");
    process_.setProcessEnvironment(env);
    process_.setProgram(OXBRILL_BIN);
    process_.start();
    EXPECT_TRUE(process_.waitForStarted(30000));
  }
  ~ProgramStart() {
    if (process_.state() == QProcess::NotRunning) return;
    ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
    if (!process_.waitForFinished(60000)) {
      process_.kill();
      process_.waitForFinished();
    }
  }
  // The console's text once it holds `needle` or the program ended.
  QString waitForOutput(const QString& needle) {
    QElapsedTimer waited;
    waited.start();
    while (!out_.contains(needle) && process_.state() != QProcess::NotRunning && waited.elapsed() < 60000) {
      process_.waitForReadyRead(100);
      out_ += QString::fromUtf8(process_.readAllStandardOutput());
    }
    out_ += QString::fromUtf8(process_.readAllStandardOutput());
    return out_;
  }
  // The console's text once it holds `needle` `times` times or the program ended.
  QString waitForCount(const QString& needle, int times) {
    QElapsedTimer waited;
    waited.start();
    while (out_.count(needle) < times && process_.state() != QProcess::NotRunning && waited.elapsed() < 60000) {
      process_.waitForReadyRead(100);
      out_ += QString::fromUtf8(process_.readAllStandardOutput());
    }
    out_ += QString::fromUtf8(process_.readAllStandardOutput());
    return out_;
  }
  bool running() const { return process_.state() == QProcess::Running; }
  // The exit code once it ended by itself, else -1.
  int exitCode() {
    if (!process_.waitForFinished(60000) || process_.exitStatus() != QProcess::NormalExit) return -1;
    return process_.exitCode();
  }

 private:
  QProcess process_;
  QString out_;
};

// Two starts on one data folder meet at one lock whatever the runtime folder
// each is given: the same, another, none, or one made between them; the
// second is refused every time, and a refused start writes no log.
TEST(InstanceLock, TwoStartsOnOneDataFolderMeetWhateverTheirRuntimeFolders) {
  QTemporaryDir home;
  const QString folder = home.path() + "/data/Oxbrill";
  const QString a = home.path() + "/runtime-a", b = home.path() + "/runtime-b", later = home.path() + "/run-user";
  for (const QString& r : {a, b}) {
    ASSERT_TRUE(QDir().mkpath(r));
    ::chmod(QFile::encodeName(r), 0700);
  }
  struct Case {
    const char* what;
    QString first, second;
    bool madeBetween = false;
  } cases[] = {
      {"the same runtime folder", a, a},
      {"another runtime folder", a, b},
      {"a runtime folder, then none", a, {}},
      {"none, then a runtime folder", {}, a},
      {"none, then one made between them", later, later, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<InstanceLock> first;
    {
      const RuntimeDirVariable variable(c.first);
      first.emplace(InstanceLock::take(folder.toStdString()));
    }
    ASSERT_TRUE(first->held()) << first->error().value_or("");
    if (c.madeBetween) {
      ASSERT_TRUE(QDir().mkpath(later));
      ::chmod(QFile::encodeName(later), 0700);
    }
    ProgramStart second(home.path(), c.second);
    const QString out = second.waitForOutput("[APP] Oxbrill is already running");
    EXPECT_TRUE(out.contains("[APP] Oxbrill is already running with the user data in " + folder)) << out.toStdString();
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_FALSE(QDir(home.path() + "/state/Oxbrill/logs").exists()) << "a refused start writes no log";
    if (c.madeBetween) QDir(later).removeRecursively();
  }
  // And the other way round: a running program holds it for a taker whose
  // runtime folder differs.
  {
    const RuntimeDirVariable variable(b);
    ProgramStart running(home.path(), a);
    const QString out = running.waitForOutput("[APP] launch");
    ASSERT_TRUE(out.contains("[APP] launch")) << out.toStdString();
    const InstanceLock second = InstanceLock::take(folder.toStdString());
    EXPECT_FALSE(second.held());
    EXPECT_EQ(second.otherHolder(), InstanceLock::Activity::running);
  }
}

// A start whose data folder can't hold the lock file is refused with the
// reason; it never runs without the lock.
TEST(InstanceLock, AStartThatCantTakeTheLockIsRefused) {
  QTemporaryDir home;
  const QString folder = home.path() + "/data/Oxbrill";
  // A folder standing at the lock's name: refused, whatever the environment.
  ASSERT_TRUE(QDir().mkpath(lockFileOf(folder)));
  for (const QString& runtime : {QString(), home.path()}) {
    ProgramStart start(home.path(), runtime);
    const QString out = start.waitForOutput("this start changes nothing and exits");
    EXPECT_TRUE(out.contains("[APP] couldn't take the one-program lock in " + folder + ": " + lockFileOf(folder) +
                             " is a folder, not a lock file of this user's alone; this start changes nothing and exits"))
        << out.toStdString();
    EXPECT_FALSE(out.contains("[APP] launch")) << out.toStdString();
    EXPECT_EQ(start.exitCode(), 1);
  }
  EXPECT_FALSE(QDir(home.path() + "/state/Oxbrill/logs").exists());
}

// What a tidy-up script or a sync tool may do to the lock's file while its
// holder runs, and what the operator does next.
// What a holder keeping its name logs, heard on its keeper's thread.
class KeeperLog {
 public:
  std::function<void(const std::string&)> sink() {
    return [this](const std::string& line) {
      std::lock_guard g(mutex_);
      lines_.push_back(line);
    };
  }
  bool has(const std::string& part) const {
    std::lock_guard g(mutex_);
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }
  std::vector<std::string> lines() const {
    std::lock_guard g(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

struct NameChange {
  const char* what;
  std::function<void(const QString& lock, const QString& outside)> change;
  bool retaken;       // the holder takes the lock again at the name
  const char* oddAs;  // what the holder finds at the name and leaves alone until it is removed (none: nothing odd)
};

const std::vector<NameChange>& nameChanges() {
  static const std::vector<NameChange> changes = {
      {"removed", [](const QString& l, const QString&) { QFile::remove(l); }, true, nullptr},
      {"renamed", [](const QString& l, const QString&) { QFile::rename(l, l + ".old"); }, true, nullptr},
      {"a second name for it",
       [](const QString& l, const QString&) { ::link(QFile::encodeName(l), QFile::encodeName(l + ".second")); }, false,
       nullptr},
      // Each put in place by one rename, as a sync tool does.
      {"replaced by a hard link to another file",
       [](const QString& l, const QString& outside) {
         ASSERT_EQ(::link(QFile::encodeName(outside), QFile::encodeName(l + ".new")), 0);
         ASSERT_EQ(::rename(QFile::encodeName(l + ".new"), QFile::encodeName(l)), 0);
       },
       true, nullptr},
      {"moved, and a symbolic link to it put at its name",
       [](const QString& l, const QString&) {
         ASSERT_EQ(::symlink(QFile::encodeName(l + ".moved"), QFile::encodeName(l + ".new")), 0);
         ASSERT_EQ(::rename(QFile::encodeName(l), QFile::encodeName(l + ".moved")), 0);
         ASSERT_EQ(::rename(QFile::encodeName(l + ".new"), QFile::encodeName(l)), 0);
       },
       false, "a symbolic link"},
  };
  return changes;
}

QByteArray outsideFile(const QString& path) {
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write("the first 32 bytes of this file are the user's own, not a note");
  f.close();
  return test::readAll(path);
}

// The holder keeps its lock whatever is done to the file: a later taker finds
// it held ("already running") at once, and the holder takes the file again at
// its name, or tells what stands there, which removed lets it; never two
// holders.
TEST(InstanceLock, TheHolderKeepsItsLockAtItsName) {
  for (const NameChange& c : nameChanges()) {
    SCOPED_TRACE(c.what);
    QTemporaryDir dir;
    const QString folder = dir.path() + "/data/Oxbrill", lock = lockFileOf(folder);
    const QByteArray precious = outsideFile(dir.path() + "/precious.txt");
    KeeperLog log;
    const InstanceLock holder = InstanceLock::take(folder.toStdString());
    ASSERT_TRUE(holder.held()) << holder.error().value_or("");
    holder.note(InstanceLock::Activity::finishingTake);
    holder.keepAtItsName(log.sink(), std::chrono::milliseconds(200));
    const auto retook = [&] { return log.has("took the lock again there"); };
    c.change(lock, dir.path() + "/precious.txt");
    {
      // At once, before the holder has seen the change: the folder's lock.
      const InstanceLock meanwhile = InstanceLock::take(folder.toStdString());
      EXPECT_FALSE(meanwhile.held());
      EXPECT_TRUE(meanwhile.otherHolder()) << meanwhile.error().value_or("");
    }
    if (c.oddAs) {
      const auto told = [&] { return log.has(lock.toStdString() + " is " + c.oddAs); };
      ASSERT_TRUE(test::waitUntil(told, 30000)) << "the holder tells what stands at the name";
      QFile::remove(lock);  // as told
    }
    if (c.retaken || c.oddAs) ASSERT_TRUE(test::waitUntil(retook, 30000)) << "the holder took it again";
    const InstanceLock second = InstanceLock::take(folder.toStdString());
    EXPECT_FALSE(second.held());
    EXPECT_FALSE(second.error()) << second.error().value_or("");
    ASSERT_TRUE(second.otherHolder());
    // Its note goes on in its own lock file, never into another file.
    EXPECT_EQ(*second.otherHolder(), std::string(c.what).find("hard link") != std::string::npos
                                         ? InstanceLock::Activity::running
                                         : InstanceLock::Activity::finishingTake);
    EXPECT_EQ(test::readAll(dir.path() + "/precious.txt"), precious);
    EXPECT_TRUE(holder.checkItsName());
  }
}

// A tool that removes or renames the lock's file in a loop without pause:
// every take meanwhile finds the lock held, and the holder tells each cause
// once (not a line per removal); once the loop ends the file is its again.
TEST(InstanceLock, ALoopThatRemovesOrRenamesTheFileLetsNoSecondTakerIn) {
  for (const bool renames : {false, true}) {
    SCOPED_TRACE(renames ? "renamed" : "removed");
    QTemporaryDir dir;
    const QString folder = dir.path() + "/data/Oxbrill";
    const QByteArray lock = QFile::encodeName(lockFileOf(folder)), moved = lock + ".moved";
    KeeperLog log;
    const InstanceLock holder = InstanceLock::take(folder.toStdString());
    ASSERT_TRUE(holder.held()) << holder.error().value_or("");
    holder.keepAtItsName(log.sink(), std::chrono::milliseconds(50));
    std::atomic<bool> stop{false};
    std::atomic<int> changes{0};
    std::thread loop([&] {
      while (!stop.load())
        if ((renames ? ::rename(lock, moved) : ::unlink(lock)) == 0) ++changes;
    });
    int held = 0, refused = 0;
    for (int i = 0; i < 400 || changes.load() < 50; ++i) {
      const InstanceLock second = InstanceLock::take(folder.toStdString());
      held += second.held();
      refused += second.otherHolder().has_value();
    }
    stop = true;
    loop.join();
    EXPECT_EQ(held, 0) << "a second holder beside the first";
    EXPECT_GT(refused, 0);
    EXPECT_TRUE(test::waitUntil([&] { return holder.checkItsName(); }, 30000));
    const std::vector<std::string> lines = log.lines();
    const auto taken = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.find("took the lock again there") != std::string::npos;
    });
    std::string told;
    for (const std::string& l : lines) told += l + "\n";
    EXPECT_GE(taken, 1) << told;
    // Each cause once, not a line per change.
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), lines.size()) << told;
    EXPECT_LE(lines.size(), 4u) << changes.load() << " changes:\n" << told;
  }
}

// The built program's holder: each change to the lock's file while it runs,
// a start at once, then what the holder's log tells followed: never a second
// program.
TEST(InstanceLock, AChangedLockFileNeverLetsASecondProgramIn) {
  for (const NameChange& c : nameChanges()) {
    SCOPED_TRACE(c.what);
    QTemporaryDir home;
    const QString folder = home.path() + "/data/Oxbrill", lock = lockFileOf(folder);
    outsideFile(home.path() + "/precious.txt");
    ProgramStart first(home.path(), {});
    const QString launched = first.waitForOutput("[APP] launch");
    ASSERT_TRUE(launched.contains("[APP] launch")) << launched.toStdString();
    c.change(lock, home.path() + "/precious.txt");
    {
      ProgramStart meanwhile(home.path(), {});
      const QString out = meanwhile.waitForOutput("[APP] Oxbrill is already running");
      EXPECT_TRUE(out.contains("[APP] Oxbrill is already running with the user data in " + folder)) << out.toStdString();
      EXPECT_EQ(meanwhile.exitCode(), 1);
    }
    if (c.oddAs) {
      const QString out = first.waitForOutput(lock + " is " + c.oddAs);
      ASSERT_TRUE(out.contains(lock + " is " + c.oddAs)) << out.toStdString();
      QFile::remove(lock);  // as told
    }
    if (c.retaken || c.oddAs) {
      const QString out = first.waitForOutput("took the lock again there");
      ASSERT_TRUE(out.contains("[APP] the one-program lock file " + lock + " was removed or replaced; took the lock again there"))
          << out.toStdString();
    }
    ProgramStart second(home.path(), {});
    const QString out = second.waitForOutput("[APP] Oxbrill is already running");
    EXPECT_TRUE(out.contains("[APP] Oxbrill is already running with the user data in " + folder)) << out.toStdString();
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_TRUE(first.running());
  }
}

// A drive that shows modes it doesn't keep (exFAT through FUSE, as a desktop
// mounts a card): the lock file's mode says nothing there; the data folder on
// it starts once and refuses the second start.
TEST(InstanceLock, ADataFolderOnADriveWithoutModesStartsOnceAndRefusesTheSecond) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a drive needs root";
  for (const char* tool : {"/usr/sbin/mkfs.exfat", "/usr/sbin/mount.exfat-fuse", "/usr/sbin/losetup"})
    if (!QFileInfo(tool).isExecutable()) GTEST_SKIP() << tool << " is not installed (exfatprogs, exfat-fuse)";
  QTemporaryDir home;
  const QString image = home.path() + "/card.img", mount = home.path() + "/card";
  QDir().mkpath(mount);
  const auto run = [](const QString& program, const QStringList& args, QString* out = nullptr) {
    QProcess p;
    p.start(program, args);
    const bool ok = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (out) *out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    return ok;
  };
  {
    QFile f(image);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.resize(64 << 20));
  }
  ASSERT_TRUE(run("/usr/sbin/mkfs.exfat", {image}));
  QString device;
  if (!run("/usr/sbin/losetup", {"-f", "--show", image}, &device)) GTEST_SKIP() << "no loop device here";
  struct Unmount {
    QString mount, device;
    std::function<bool(const QString&, const QStringList&, QString*)> run;
    ~Unmount() {
      run("/usr/bin/umount", {mount}, nullptr);
      run("/usr/sbin/losetup", {"-d", device}, nullptr);
    }
  } unmount{mount, device, run};
  if (!run("/usr/sbin/mount.exfat-fuse", {device, mount})) GTEST_SKIP() << "FUSE can't mount here";
  const QString data = mount + "/data", folder = data + "/Oxbrill";
  ASSERT_TRUE(QDir().mkpath(folder));
  // The drive shows every file open to all, and a chmod changes nothing.
  std::optional<InstanceLock> lock = InstanceLock::take(folder.toStdString());
  ASSERT_TRUE(lock->held()) << lock->error().value_or("");
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(lockFileOf(folder)), &st), 0);
  EXPECT_NE(st.st_mode & 077, 0u) << "a drive that keeps modes";
  const InstanceLock second = InstanceLock::take(folder.toStdString());
  EXPECT_FALSE(second.held());
  EXPECT_EQ(second.otherHolder(), InstanceLock::Activity::running);
  EXPECT_FALSE(second.error()) << second.error().value_or("");
  lock.reset();
  // The built program on it: starts once, refuses the second.
  ProgramStart first(home.path(), {}, data);
  const QString launched = first.waitForOutput("[APP] launch");
  ASSERT_TRUE(launched.contains("[APP] launch")) << launched.toStdString();
  ProgramStart again(home.path(), {}, data);
  const QString out = again.waitForOutput("[APP] Oxbrill is already running");
  EXPECT_TRUE(out.contains("[APP] Oxbrill is already running with the user data in " + folder)) << out.toStdString();
  EXPECT_EQ(again.exitCode(), 1);
}

}  // namespace
}  // namespace ox
