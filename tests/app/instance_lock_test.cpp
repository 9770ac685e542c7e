// The one-program lock: a second taker (another open of the lock file, as
// another process makes) is refused and told what the holder is doing,
// whatever the data folder and the runtime folder hold; the lock lives only
// where this user alone may enter, and nothing is written through what
// stands in its way.
#include "app/instance_lock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>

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

TEST(InstanceLock, ASecondTakerIsRefusedAndToldWhatTheHolderDoes) {
  OwnRuntimeDir runtime;
  QTemporaryDir dir;
  const std::string folder = (dir.path() + "/data/Oxbrill").toStdString();
  const InstanceLock first = InstanceLock::take(folder);
  ASSERT_TRUE(first.held()) << first.error().value_or("");
  EXPECT_FALSE(first.otherHolder());
  EXPECT_EQ(QFileInfo(QString::fromStdString(first.path())).path(), runtime.dir.path());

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
    if (!f.isSymLink() && file.open(QIODevice::ReadOnly)) bytes = file.readAll();
    struct stat st {};
    ::lstat(QFile::encodeName(f.filePath()).constData(), &st);
    out[f.filePath()] = bytes + " @" + QByteArray::number(qint64(st.st_mtim.tv_sec)) + "." +
                        QByteArray::number(qint64(st.st_mtim.tv_nsec));
  }
  return out;
}

// Takes the lock of `folder` twice: the first holds it, the second is refused
// and told, and a take after the first has gone holds it again.
void expectOneHolderAtATime(const QString& folder, std::string* where = nullptr) {
  {
    const InstanceLock first = InstanceLock::take(folder.toStdString());
    ASSERT_TRUE(first.held()) << first.error().value_or("");
    if (where) *where = first.path();
    first.note(InstanceLock::Activity::finishingTake);
    const InstanceLock second = InstanceLock::take(folder.toStdString());
    EXPECT_FALSE(second.held());
    EXPECT_EQ(second.otherHolder(), InstanceLock::Activity::finishingTake);
  }
  const InstanceLock after = InstanceLock::take(folder.toStdString());
  EXPECT_TRUE(after.held()) << "taken once the first has gone";
}

// Whatever stands under the old lock file's name, or however the folder
// can't be written: a first start runs, a second is refused while it does,
// a start after it runs, and no file in or outside the folder changes.
TEST(InstanceLock, WhateverTheDataFolderHoldsOneRunsAndNothingIsWritten) {
  OwnRuntimeDir runtime;
  QTemporaryDir dir;
  const QString outside = dir.path() + "/outside";
  QDir().mkpath(outside);
  QFile out(outside + "/precious.txt");
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write("the first 32 bytes of this file are the user's own, not a note");
  out.close();
  struct Case {
    const char* what;
    std::function<bool(const QString& folder)> plant;  // false: can't be made here (skipped)
    std::function<void(const QString& folder)> undo;
  };
  const auto lockPath = [](const QString& folder) { return QFile::encodeName(folder + "/Oxbrill.lock"); };
  const auto chattr = [&](const char* flag, const QString& folder) {
    const std::string command =
        std::string("chattr ") + flag + " '" + lockPath(folder).toStdString() + "' 2>/dev/null";
    return std::system(command.c_str()) == 0;
  };
  const Case cases[] = {
      {"a directory", [&](const QString& f) { return QDir().mkpath(f + "/Oxbrill.lock"); }, {}},
      {"a symlink to an outside file",
       [&](const QString& f) { return ::symlink(QFile::encodeName(outside + "/precious.txt"), lockPath(f)) == 0; }, {}},
      {"a dangling symlink",
       [&](const QString& f) { return ::symlink(QFile::encodeName(outside + "/nothing"), lockPath(f)) == 0; }, {}},
      {"a hard link to an outside file",
       [&](const QString& f) { return ::link(QFile::encodeName(outside + "/precious.txt"), lockPath(f)) == 0; }, {}},
      {"an immutable file",
       [&](const QString& f) {
         QFile lock(f + "/Oxbrill.lock");
         if (!lock.open(QIODevice::WriteOnly)) return false;
         lock.write("old");
         lock.close();
         // Root on a file system with attributes only.
         return ::geteuid() == 0 && chattr("+i", f);
       },
       [&](const QString& f) { chattr("-i", f); }},
      {"a read-only data folder",
       [&](const QString& f) { return ::chmod(QFile::encodeName(f), 0500) == 0; },
       [&](const QString& f) { ::chmod(QFile::encodeName(f), 0700); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString folder = dir.path() + "/data-" + QString::fromUtf8(c.what).replace(' ', '-') + "/Oxbrill";
    ASSERT_TRUE(QDir().mkpath(folder));
    if (!c.plant(folder)) {
      if (c.undo) c.undo(folder);
      std::printf("[  SKIPPED ] %s: can't be made here\n", c.what);
      continue;
    }
    const auto before = lockTestFilesUnder(dir.path());
    expectOneHolderAtATime(folder);
    EXPECT_EQ(lockTestFilesUnder(dir.path()), before) << "no file in or outside the folder changed";
    if (c.undo) c.undo(folder);
  }
}

// The lock goes only into a folder that this user owns and no one else may
// enter, and only into a plain file of this user's alone: whatever the
// runtime folder is, or whatever stands at the lock's name there, one taker
// holds it at a time, in such a folder, and nothing is written through what
// stood there.
TEST(InstanceLock, TheLockLivesOnlyWhereThisUserAloneMayEnter) {
  QTemporaryDir dir;
  const QString outside = dir.path() + "/outside/precious.txt";
  QDir().mkpath(dir.path() + "/outside");
  QFile precious(outside);
  ASSERT_TRUE(precious.open(QIODevice::WriteOnly));
  precious.write("the user's own words, not a note");
  precious.close();
  // The lock's name for `folder`, as a clean runtime folder shows it.
  const auto lockNameOf = [](const QString& folder) {
    OwnRuntimeDir runtime;
    return QFileInfo(QString::fromStdString(InstanceLock::take(folder.toStdString()).path())).fileName();
  };
  struct Case {
    const char* what;
    // Makes the runtime folder (empty: the variable unset) and what it holds
    // at `lock`; false: can't be made here (skipped).
    std::function<bool(const QString& runtime, const QString& lock)> plant;
    bool lockInRuntime;
  };
  const auto privateDir = [](const QString& path) {
    return QDir().mkpath(path) && ::chmod(QFile::encodeName(path), 0700) == 0;
  };
  const Case cases[] = {
      {"a runtime folder of this user's alone", [&](const QString& r, const QString&) { return privateDir(r); }, true},
      {"no runtime folder named", [](const QString&, const QString&) { return true; }, false},
      {"a runtime folder that is missing", [](const QString&, const QString&) { return true; }, false},
      {"a runtime folder others may enter",
       [&](const QString& r, const QString&) { return QDir().mkpath(r) && ::chmod(QFile::encodeName(r), 0755) == 0; },
       false},
      {"a runtime folder of another user's",
       [&](const QString& r, const QString&) {
         return ::geteuid() == 0 && privateDir(r) && ::chown(QFile::encodeName(r), kNobody, kNobody) == 0;
       },
       false},
      {"a file for a runtime folder",
       [&](const QString& r, const QString&) {
         QFile f(r);
         return f.open(QIODevice::WriteOnly);
       },
       false},
      {"a folder at the lock's name",
       [&](const QString& r, const QString& l) { return privateDir(r) && QDir().mkpath(l); }, false},
      {"a symlink to an outside file at the lock's name",
       [&](const QString& r, const QString& l) {
         return privateDir(r) && ::symlink(QFile::encodeName(outside), QFile::encodeName(l)) == 0;
       },
       false},
      {"a hard link to an outside file at the lock's name",
       [&](const QString& r, const QString& l) {
         return privateDir(r) && ::link(QFile::encodeName(outside), QFile::encodeName(l)) == 0;
       },
       false},
      {"a FIFO at the lock's name",
       [&](const QString& r, const QString& l) { return privateDir(r) && ::mkfifo(QFile::encodeName(l), 0600) == 0; },
       false},
      {"a file others may read at the lock's name",
       [&](const QString& r, const QString& l) {
         QFile f(l);
         return privateDir(r) && f.open(QIODevice::WriteOnly) && ::chmod(QFile::encodeName(l), 0644) == 0;
       },
       false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString runtime = dir.path() + "/runtime-" + QString::number(++n);
    // Each case its own data folder: the fallback inside it is fresh too.
    const QString folder = dir.path() + "/data-" + QString::number(n) + "/Oxbrill";
    const QString lock = runtime + "/" + lockNameOf(folder);
    if (!c.plant(runtime, lock)) {
      std::printf("[  SKIPPED ] %s: can't be made here\n", c.what);
      continue;
    }
    const RuntimeDirVariable variable(std::strcmp(c.what, "no runtime folder named") == 0 ? QString() : runtime);
    const auto before = lockTestFilesUnder(dir.path() + "/outside");
    std::string where;
    expectOneHolderAtATime(folder, &where);
    const QString at = QString::fromStdString(where);
    EXPECT_EQ(at.startsWith(runtime + "/"), c.lockInRuntime) << where;
    EXPECT_EQ(lockTestFilesUnder(dir.path() + "/outside"), before) << "nothing written through";
    struct stat folderStat {}, fileStat {};
    ASSERT_EQ(::lstat(QFile::encodeName(QFileInfo(at).path()).constData(), &folderStat), 0) << where;
    ASSERT_EQ(::lstat(QFile::encodeName(at).constData(), &fileStat), 0) << where;
    EXPECT_TRUE(S_ISDIR(folderStat.st_mode) && folderStat.st_uid == ::geteuid() && (folderStat.st_mode & 077) == 0)
        << where;
    EXPECT_TRUE(S_ISREG(fileStat.st_mode) && fileStat.st_uid == ::geteuid() && (fileStat.st_mode & 077) == 0)
        << where;
  }
}

// Another user can't open the lock's file, so can neither take it nor keep
// this user from taking it: in the runtime folder, or in the fallback when
// there is none, in a data folder others may enter.
TEST(InstanceLock, AnotherUserCanNeitherTakeNorHoldIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "becoming another user needs root";
  for (const bool runtimeNamed : {true, false}) {
    SCOPED_TRACE(runtimeNamed ? "in the runtime folder" : "no runtime folder named");
    QTemporaryDir runtimeDir;
    const RuntimeDirVariable variable(runtimeNamed ? runtimeDir.path() : QString());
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
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << lockPath << " (2: couldn't become nobody; 3: took the lock; 4: opened it)";
    EXPECT_FALSE(InstanceLock::take(folder.toStdString()).held()) << "still held by this user";
  }
}

}  // namespace
}  // namespace ox
