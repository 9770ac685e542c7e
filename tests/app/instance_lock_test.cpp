// The one-program lock: a second taker (another bind of the name, as another
// process makes) is refused and told what the holder is doing, whatever the
// data folder holds; nothing is written into it or through it.
#include "app/instance_lock.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdlib>
#include <functional>
#include <map>

namespace ox {
namespace {

TEST(InstanceLock, ASecondTakerIsRefusedAndToldWhatTheHolderDoes) {
  QTemporaryDir dir;
  const std::string folder = (dir.path() + "/data/Oxbrill").toStdString();
  const InstanceLock first = InstanceLock::take(folder);
  ASSERT_TRUE(first.held()) << first.error().value_or("");
  EXPECT_FALSE(first.otherHolder());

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
  QTemporaryDir dir;
  const QString folder = dir.path() + "/data/Oxbrill";
  const InstanceLock lock = InstanceLock::take(folder.toStdString(), false);
  EXPECT_FALSE(lock.held());
  EXPECT_FALSE(lock.otherHolder());
  EXPECT_FALSE(QDir(dir.path() + "/data").exists());
}

// Every file under `root` with its bytes and modification time.
std::map<QString, QByteArray> filesUnder(const QString& root) {
  std::map<QString, QByteArray> out;
  const QFileInfoList entries = QDir(root).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  for (const QFileInfo& f : entries) {
    if (f.isDir() && !f.isSymLink()) {
      for (auto& [k, v] : filesUnder(f.filePath())) out[k] = v;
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

// Whatever stands under the old lock file's name, or however the folder
// can't be written: a first start runs, a second is refused while it does,
// a start after it runs, and no file in or outside the folder changes.
TEST(InstanceLock, WhateverTheDataFolderHoldsOneRunsAndNothingIsWritten) {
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
    const auto before = filesUnder(dir.path());
    {
      const InstanceLock first = InstanceLock::take(folder.toStdString());
      ASSERT_TRUE(first.held()) << first.error().value_or("");
      first.note(InstanceLock::Activity::finishingTake);
      const InstanceLock second = InstanceLock::take(folder.toStdString());
      EXPECT_FALSE(second.held());
      EXPECT_EQ(second.otherHolder(), InstanceLock::Activity::finishingTake);
    }
    const InstanceLock after = InstanceLock::take(folder.toStdString());
    EXPECT_TRUE(after.held()) << "starts once the first has gone";
    EXPECT_EQ(filesUnder(dir.path()), before) << "no file in or outside the folder changed";
    if (c.undo) c.undo(folder);
  }
}

}  // namespace
}  // namespace ox
