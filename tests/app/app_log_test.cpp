/*
 * Tests the log's pieces. LineSplitter cuts read chunks into whole lines and keeps the unfinished
 * rest pending, with a byte cap on overlong lines. pruneOldLogs deletes only lowercase .log files
 * past 14 days. createLogFile gives a second file of the same second a numbered name. A death test
 * checks that exit() called from inside the event loop still leaves every printed line in the
 * file.
 */
#include "app/app_log.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdlib>
#include <optional>
#include <unistd.h>

#include "base/print.h"
#include "test_app.h"

namespace ox {
namespace {

TEST(LineSplitter, CutsChunksIntoCompleteLines) {
  struct Case {
    const char* what;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
    std::string pending;
  };
  // 40001 bytes, fed as 16384 + 16384 + 7233, so no single chunk holds the line feed until the
  // last.
  const std::string longLine = std::string(40000, 'x') + "\n";
  const Case cases[] = {
      {"two lines in one chunk", {"a\nb\n"}, {"a\n", "b\n"}, ""},
      {"line across chunks", {"ab", "c\nd"}, {"abc\n"}, "d"},
      {"no line feed yet", {"partial"}, {}, "partial"},
      {"empty line", {"\n"}, {"\n"}, ""},
      {"long line in 16 KiB reads",
       {longLine.substr(0, 16384), longLine.substr(16384, 16384), longLine.substr(32768)},
       {longLine},
       ""},
  };
  for (const auto& c : cases) {
    // A fresh splitter per case, so one case's pending rest can't leak into the next.
    LineSplitter s;
    std::vector<std::string> got;
    for (const auto& chunk : c.chunks) {
      for (auto& l : s.push(chunk)) got.push_back(l);
    }
    EXPECT_EQ(got, c.lines) << c.what;
    EXPECT_EQ(s.pending(), c.pending) << c.what;
  }
}

TEST(LineSplitter, OverlongLinesAreCutWithAMarker) {
  const std::size_t cap = LineSplitter::kMaxLineBytes;
  const std::string marker(LineSplitter::kCutMarker);
  // 20 MB through 16 KiB reads: one cut line, then the next line whole.
  LineSplitter s;
  std::vector<std::string> got;
  const std::string chunk(16384, 'n');
  // 20 x 64 chunks of 16384 bytes is 20 MiB with no line feed, far past the cap.
  for (int i = 0; i < 20 * 64; ++i)
    for (auto& l : s.push(chunk)) got.push_back(std::move(l));
  // "tail" still belongs to the overlong line and goes with its cut part. The line after it comes
  // out whole.
  for (auto& l : s.push("tail\n[APP] next\n")) got.push_back(std::move(l));
  ASSERT_EQ(got.size(), 2u);
  // The cut line keeps its first cap bytes, followed by the marker in place of the rest.
  EXPECT_EQ(got[0], std::string(cap, 'n') + marker);
  EXPECT_EQ(got[1], "[APP] next\n");
  EXPECT_EQ(s.pending(), "");

  struct Case {
    const char* what;
    std::string line;
    std::string want;
  };
  const std::string euro = "\xE2\x82\xAC";
  // A line of cap bytes plus its line feed is whole. One more byte cuts it. cap - 1 bytes plus a
  // three-byte character is cap + 2 bytes, and the cut keeps only cap - 1 rather than split the
  // character.
  const Case cases[] = {
      {"exactly at the limit", std::string(cap, 'a') + "\n", std::string(cap, 'a') + "\n"},
      {"one byte over", std::string(cap + 1, 'a') + "\n", std::string(cap, 'a') + marker},
      // A three-byte character across the limit goes whole.
      {"character on the limit", std::string(cap - 1, 'a') + euro + "\n", std::string(cap - 1, 'a') + marker},
  };
  for (const auto& c : cases) {
    LineSplitter one;
    const auto lines = one.push(c.line);
    ASSERT_EQ(lines.size(), 1u) << c.what;
    EXPECT_EQ(lines[0], c.want) << c.what;
  }
}

// The file is written, then reopened, because setFileTime needs an open file.
void touch(const QString& path, const QDateTime& modified) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("x\n");
  f.close();
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  ASSERT_TRUE(f.setFileTime(modified, QFileDevice::FileModificationTime));
}

TEST(AppLog, PruningDeletesOnlyLogFilesOlderThan14Days) {
  QTemporaryDir dir;
  const QDateTime now = QDateTime::currentDateTime();
  struct Case {
    const char* name;
    int ageDays;
    bool kept;
  };
  // 15 days old with .log is deleted, 13 days is kept, and another suffix or an upper-case .LOG is
  // kept whatever its age.
  const Case cases[] = {
      {"old.log", 15, false}, {"recent.log", 13, true}, {"old.txt", 15, true},
      {"OLD.LOG", 15, true},  {"new.log", 0, true},
  };
  for (const auto& c : cases) touch(dir.filePath(c.name), now.addDays(-c.ageDays));
  // The same now is passed in, so each age is measured from the instant the files were stamped.
  AppLog::pruneOldLogs(dir.path(), now);
  for (const auto& c : cases) EXPECT_EQ(QFile::exists(dir.filePath(c.name)), c.kept) << c.name;
}

TEST(AppLog, SecondFileOfTheSameSecondKeepsTheFirst) {
  QTemporaryDir dir;
  // A fixed time makes the expected file names exact.
  const QDateTime start(QDate(2026, 3, 4), QTime(5, 6, 7));
  QString first, second;
  const int fd1 = AppLog::createLogFile(dir.path(), start, &first);
  ASSERT_GE(fd1, 0);
  // Content written to the first file shows that the second creation did not truncate or reuse it.
  ASSERT_EQ(::write(fd1, "kept\n", 5), 5);
  ::close(fd1);
  const int fd2 = AppLog::createLogFile(dir.path(), start, &second);
  ASSERT_GE(fd2, 0);
  ::close(fd2);
  EXPECT_EQ(QFileInfo(first).fileName(), "Oxbrill_2026-03-04_05-06-07.log");
  EXPECT_EQ(QFileInfo(second).fileName(), "Oxbrill_2026-03-04_05-06-07_2.log");
  QFile f(first);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), "kept\n");
}

// Qt calls exit() from inside the event loop when the X server goes away:
// the run must end with its exit status, not an abort, and every line
// printed before it must be in the file.
TEST(AppLogDeathTest, ExitFromInsideTheEventLoopKeepsTheQueuedLines) {
  // The threadsafe style runs the child by re-executing the test binary, not by forking the parent
  // mid-run.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs this test again from the start: it finds the folder the
  // parent made in the environment it inherited.
  constexpr const char* kFolderVariable = "OXBRILL_EXIT_LOG_TEST_FOLDER";
  std::optional<QTemporaryDir> made;
  QString folder = qEnvironmentVariable(kFolderVariable);
  // Only the parent finds the variable empty: it makes the folder and exports it, and the child
  // reuses it.
  if (folder.isEmpty()) {
    made.emplace();
    folder = made->path();
    qputenv(kFolderVariable, folder.toUtf8());
  }
  const QByteArray oldState = qgetenv("XDG_STATE_HOME");
  // The log is written under this folder, in Oxbrill/logs, and the old value is restored
  // afterwards.
  qputenv("XDG_STATE_HOME", folder.toUtf8());
  constexpr int kLines = 3000;
  EXPECT_EXIT(
      {
        test::ensureApp();
        AppLog::start();
        QTimer::singleShot(0, [] {
          for (int i = 0; i < kLines; ++i) printLine("[TEST] queued line " + std::to_string(i));
          printLine("[TEST] last line before exit");
          std::exit(1);
        });
        QCoreApplication::exec();
      },
      ::testing::ExitedWithCode(1), "");
  qputenv("XDG_STATE_HOME", oldState);
  qunsetenv(kFolderVariable);
  const QString logs = folder + "/Oxbrill/logs";
  const QStringList files = QDir(logs).entryList({"Oxbrill_*.log"}, QDir::Files);
  // Exactly one log file means the child made its own and nothing else wrote there.
  ASSERT_EQ(files.size(), 1) << files.join(", ").toStdString();
  QFile f(logs + "/" + files[0]);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray text = f.readAll();
  EXPECT_TRUE(text.contains("[APP] launch"));
  EXPECT_EQ(text.count("[TEST] queued line "), kLines);
  EXPECT_TRUE(text.contains("[TEST] queued line " + QByteArray::number(kLines - 1) + "\n"));
  // The log ending with the last line printed shows that every queued line reached the file before
  // exit.
  EXPECT_TRUE(text.endsWith("[TEST] last line before exit\n")) << text.right(200).toStdString();
}

}  // namespace
}  // namespace ox
